// The stabilization records: their initial values and the interface of the motion-vector
// object. Their layouts are checked where they are declared.
#include <gtest/gtest.h>

#include "StillpixVer2/stabilizationrecords.h"
#include "platform/refptr.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::MEParams;
using neb::compute::MEPlan;
using neb::compute::SADInfo;
using neb::compute::STRUCT_ME;

TEST(StabilizationRecordsTest, ParametersStartWithTheirInitialValues) {
    // A const object declared without an initializer compiles only if its type supplies the
    // initial values itself, so these checks read the type's own defaults and nothing set by the
    // test.
    const MEParams params;
    EXPECT_EQ(params.me.levelsToSearch, 3);
    EXPECT_EQ(params.me.sadMin, 32);
    EXPECT_FALSE(params.me.drawMV);
    EXPECT_EQ(params.stabilization.version, 2);
    EXPECT_EQ(params.stabilization.tp_min_max_sad, 8192);
    EXPECT_EQ(params.stabilization.prune_poor_fits, 1);
    EXPECT_FLOAT_EQ(params.stabilization.sceneCutSensitivity, 4.0f);
    EXPECT_FLOAT_EQ(params.stabilization.zoomFactor, 1.0f);
    EXPECT_FLOAT_EQ(params.reservedScale0, 1.0f);
    EXPECT_EQ(params.bbd.Enable, 0);

    const MEPlan plan;
    EXPECT_EQ(plan.hsr, 32);
    EXPECT_EQ(plan.vsr, 32);
    EXPECT_EQ(plan.blockSizeX, 32u);
    EXPECT_EQ(plan.localSizeX, 8);
    EXPECT_EQ(plan.localSizeY, 32);
    EXPECT_TRUE(plan.halfRangeOffset);
}

TEST(StabilizationRecordsTest, MotionVectorsAnswerTheirOwnAndTheRootIdentifier) {
    NEBRefPtr<STRUCT_ME> vectors = new STRUCT_ME();
    struct Case {
        const char* iid;
        neb::NEB_ERROR result;
    };
    // The last name differs from the first only by a trailing space, so a comparison by prefix
    // would wrongly accept it.
    const Case cases[] = {{"STRUCT_ME", neb::NEB_OK}, {"NEBUnknown", neb::NEB_OK}, {"NEBCObject", neb::NEB_NO_INTERFACE},
                          {"STRUCT_ME ", neb::NEB_NO_INTERFACE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iid);
        void* out = nullptr;
        // Read afresh on each pass, so the checks below are relative and don't depend on how many
        // references the pointer itself holds.
        const int32_t before = vectors->GetRefCount();
        EXPECT_EQ(vectors->QueryInterface(c.iid, &out), c.result);
        if (c.result == neb::NEB_OK) {
            // `out` is untyped, so it is compared with the address of the interface base, which
            // need not be the address of the whole object.
            EXPECT_EQ(out, static_cast<neb::NEBInterface*>(static_cast<STRUCT_ME*>(vectors)));
            EXPECT_EQ(vectors->GetRefCount(), before + 1);
            // Gives back the reference the successful query added; without it the object would
            // outlive `vectors`.
            vectors->Release();
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(vectors->GetRefCount(), before);
        }
    }
}

TEST(StabilizationRecordsTest, SharedRecordsOutliveTheObject) {
    // The trailing parentheses value-initialise the three records.
    std::shared_ptr<SADInfo[]> records(new SADInfo[3]());
    records[2].dx = -5;
    {
        NEBRefPtr<STRUCT_ME> vectors = new STRUCT_ME();
        vectors->saddata = records;
    }
    EXPECT_EQ(records[2].dx, -5);
    // The count returns to 1 only if the object died with the block and dropped its share; a
    // leaked object would leave 2.
    EXPECT_EQ(records.use_count(), 1);
}

}  // namespace
