// The motion estimation filter: its property table, the result it attaches to each frame, bad
// input, and the quality of its vectors on synthetic pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "StillpixVer2/MotionEstimation/motionestimation.h"
#include "framework/pictureformat.h"
#include "me_test_support.h"
#include "vq_test_support.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::MotionEstimation;
using neb::compute::NEBCSurface;
using neb::compute::STRUCT_ME;

// Each test gets a fresh filter that is created but not yet initialised, because the property test
// has to write its settings before Init. Tests call Init themselves, then pass frames through Run
// in order: the filter measures a frame against the one before it, so a result needs two calls.
class MotionEstimationTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
        estimation_ = new MotionEstimation(device_);
    }
    void TearDown() override {
        // SetUp can stop at its assertion before the filter exists, and gtest still calls TearDown
        // then, hence the check. The filter is terminated and released before the base class tears
        // down its own part.
        if (estimation_) estimation_->Terminate();
        estimation_ = nullptr;
        VQTest::TearDown();
    }
    // Runs one frame; the output surface, which must be the input.
    NEBRefPtr<NEBCSurface> Run(NEBCSurface* in, neb::NEB_ERROR expected = neb::NEB_OK) {
        NEBCSurface* out = nullptr;
        // EXPECT rather than ASSERT, since a fatal assertion cannot leave a function that returns
        // a value. A wrong error code is recorded and the test goes on with whatever surface came
        // back.
        EXPECT_EQ(estimation_->Execute(in, &out), expected);
        NEBRefPtr<NEBCSurface> output;
        if (out) {
            EXPECT_EQ(out, in);
            output = out;
            // Execute hands its caller a reference. The smart pointer has taken its own by now, so
            // this one is dropped, or each frame would leak a surface.
            out->Release();
        }
        return output;
    }

    NEBRefPtr<MotionEstimation> estimation_;
};

TEST_F(MotionEstimationTest, TheTableHas28RowsWithTheirRanges) {
    EXPECT_EQ(estimation_->GetPropertiesInfoCount(), 28u);
    struct Row {
        uint32_t index;
        const wchar_t* name;
        neb::NEB_VARIANT_TYPE type;
        double defaultValue;
    };
    // A sample of the 28 rows, found by index for name and type and by name for the value. Integer
    // and boolean rows are read as double too, so that one column of defaults serves them all.
    const Row rows[] = {
        {0, L"Type", neb::NEB_VARIANT_INT64, 1},
        {3, L"ME.Version", neb::NEB_VARIANT_INT64, 5},
        {4, L"ME.levelToStart", neb::NEB_VARIANT_INT64, 3},
        {5, L"ME.levelsToSearch", neb::NEB_VARIANT_INT64, 4},
        {7, L"ME.drawMV", neb::NEB_VARIANT_BOOL, 1},
        {10, L"IMST.tp_min_max_sad", neb::NEB_VARIANT_INT64, 8192},
        {12, L"IMST.sceneCutSensitivity", neb::NEB_VARIANT_DOUBLE, 4.0},
        {19, L"IncludeExpensiveHalfPelPosition", neb::NEB_VARIANT_BOOL, 0},
        {27, L"deepness_scale_fact", neb::NEB_VARIANT_INT64, 32},
    };
    for (const Row& row : rows) {
        const neb::NEBPropertyInfo* info = nullptr;
        ASSERT_EQ(estimation_->GetPropertyInfo(row.index, &info), neb::NEB_OK);
        EXPECT_EQ(std::wstring(info->name), row.name);
        EXPECT_EQ(std::wstring(info->description), row.name);
        EXPECT_EQ(info->type, row.type);
        double value = -1;
        ASSERT_EQ(estimation_->GetProperty(row.name, &value), neb::NEB_OK);
        EXPECT_EQ(value, row.defaultValue) << std::string(row.name, row.name + wcslen(row.name));
    }
    struct Write {
        double value;
        bool accepted;
    };
    // The range 0 to 100 includes both ends. The order matters for the check after Init: 0.0 is
    // the last value accepted, and the refused -0.5 must leave it in place.
    for (const Write& write : {Write{100.5, false}, Write{100.0, true}, Write{0.0, true}, Write{-0.5, false}}) {
        const neb::NEB_ERROR err = estimation_->SetProperty(L"IMST.sceneCutSensitivity", write.value);
        EXPECT_EQ(err == neb::NEB_OK, write.accepted) << write.value;
    }
    ASSERT_EQ(estimation_->SetProperty(L"IMST.tp_min_max_sad", int64_t{4096}), neb::NEB_OK);
    ASSERT_EQ(estimation_->Init(), neb::NEB_OK);
    // The parameters are read after Init and must show both the written values (4096 and 0.0) and
    // the untouched defaults.
    EXPECT_EQ(estimation_->GetParams().stabilization.tp_min_max_sad, 4096);
    EXPECT_FLOAT_EQ(estimation_->GetParams().stabilization.sceneCutSensitivity, 0.0f);
    EXPECT_TRUE(estimation_->GetParams().me.drawMV);
    EXPECT_EQ(estimation_->GetParams().me.levelToStart, 3);
}

TEST_F(MotionEstimationTest, TheSecondFrameCarriesTheMeasurement) {
    ASSERT_EQ(estimation_->Init(), neb::NEB_OK);
    // The texture is 16 pixels larger each way, which leaves room to move the crop. Its left edge
    // goes from 8 to 4, so the content moves 4 pixels to the right between the frames.
    const neb_test::MeRefPlane texture = metest::LargeTexture(1920 + 16, 1080 + 16, 21);
    NEBRefPtr<NEBCSurface> first = metest::Frame(device_, metest::Crop(texture, 1920, 1080, 8, 8));
    NEBRefPtr<NEBCSurface> second = metest::Frame(device_, metest::Crop(texture, 1920, 1080, 4, 8));
    const NEBRefPtr<neb::NEBPropertyStorage> properties(second);
    // A property the caller has set on the surface must still be there after the filter attaches
    // its own.
    ASSERT_EQ(properties->SetProperty(L"Keep", int64_t{7}), neb::NEB_OK);

    NEBRefPtr<NEBCSurface> out = Run(first);
    bool present = false;
    // The first frame has no predecessor: the property is attached but holds no vectors, which
    // differs from a refused frame, where it is absent.
    EXPECT_FALSE(metest::MotionVectors(out, &present));
    EXPECT_TRUE(present);

    out = Run(second);
    NEBRefPtr<STRUCT_ME> vectors = metest::MotionVectors(out);
    ASSERT_TRUE(vectors);
    int64_t kept = 0;
    EXPECT_EQ(properties->GetProperty(L"Keep", &kept), neb::NEB_OK);
    EXPECT_EQ(kept, 7);
    EXPECT_EQ(vectors->blockWidth, 135);
    EXPECT_EQ(vectors->blockHeight, 135);
    // A level of 452 x 256 holds 13 x 7 blocks of 32 once a margin of 16 is kept on each side:
    // (452 - 32) / 32 = 13.1 and (256 - 32) / 32 = 7.
    EXPECT_EQ(vectors->blockCountX, 13);
    EXPECT_EQ(vectors->blockCountY, 7);
    EXPECT_EQ(vectors->levelWidth, 452);
    EXPECT_EQ(vectors->levelHeight, 256);
    EXPECT_EQ(vectors->frameWidth, 1920);
    EXPECT_EQ(vectors->frameHeight, 1080);
    EXPECT_EQ(vectors->frameType, 2);
    EXPECT_EQ(vectors->hsr, 32);
    EXPECT_EQ(vectors->minDx, -267);
    EXPECT_EQ(vectors->maxDx, 263);
    EXPECT_EQ(vectors->minDy, -265);
    EXPECT_EQ(vectors->maxDy, 261);
    EXPECT_EQ(vectors->startLevel, 4);
    EXPECT_EQ(vectors->endLevel, 2);
    // Level 2 is the end level, the one the attached records belong to: 13 * 7 = 91.
    EXPECT_EQ(vectors->plans[2].blockCountTotal, 91u);
    ASSERT_TRUE(vectors->saddata);
    for (int32_t i = 0; i < 91; ++i) {
        const neb::compute::SADInfo& r = vectors->saddata[i];
        EXPECT_LE(r.bestSAD, r.nextBestSAD);
        EXPECT_LE(r.nextBestSAD, r.maxSAD);
        // Records lie row by row and hold block centres: the origin 32 * column + 16 plus half a
        // block. Record 14 is column 1, row 1, so its centre is (64, 64).
        EXPECT_EQ(r.x, (i % 13) * 32 + 32);
        EXPECT_EQ(r.y, (i / 13) * 32 + 32);
    }
    NEBRefPtr<neb::compute::NEBCPlane> pyramid[neb::compute::kMELevelCount];
    estimation_->GetPyramid(pyramid);
    // Level 0 has the frame's size and level 4 is the coarsest here, 256 / 4 = 64 rows high. The
    // slots above the start level stay empty.
    ASSERT_TRUE(pyramid[0] && pyramid[4]);
    EXPECT_EQ(pyramid[0]->GetWidth(), 1920);
    EXPECT_EQ(pyramid[4]->GetHeight(), 64);
    EXPECT_FALSE(pyramid[5]);
}

TEST_F(MotionEstimationTest, BadInputIsRefusedOrConverted) {
    ASSERT_EQ(estimation_->Init(), neb::NEB_OK);
    neb::compute::NEBCSurface* out = nullptr;
    EXPECT_EQ(estimation_->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(out, nullptr);

    for (const neb::compute::NEBC_SURFACE_FORMAT format : {neb::compute::NEBC_SURFACE_BGRA, neb::compute::NEBC_SURFACE_YUY2}) {
        NEBRefPtr<NEBCSurface> other;
        ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(format, neb::compute::NEBC_UNSIGNED_INT8, 64, 64, 0, 0,
                                                             nullptr, &other),
                  neb::NEB_OK);
        EXPECT_EQ(estimation_->Execute(other, &out), neb::NEB_FORMAT_NOT_SUPPORTED);
        EXPECT_EQ(out, nullptr);
        // Starts as true, so that the check below passes only if the lookup really reports the
        // property as absent.
        bool present = true;
        metest::MotionVectors(other, &present);
        EXPECT_FALSE(present);
    }
    EXPECT_TRUE(Traced(L"MotionEstimation", L"Process() - Format not supported (should be YUV420P)"));

    // An unknown frame type is measured as progressive.
    const neb_test::MeRefPlane luma = metest::Texture(320, 240, 4);
    // Two rounds, because only the second frame has a predecessor and so carries vectors. The
    // correction is written back to the input surface itself, which is why the frame's own type is
    // read after the run.
    for (int32_t i = 0; i < 2; ++i) {
        NEBRefPtr<NEBCSurface> frame = metest::Frame(device_, luma);
        frame->SetFrameType(neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST);
        NEBRefPtr<NEBCSurface> output = Run(frame);
        EXPECT_EQ(frame->GetFrameType(), neb::NEBFT_FRAME_PROGRESSIVE);
        if (i == 1) {
            NEBRefPtr<STRUCT_ME> vectors = metest::MotionVectors(output);
            ASSERT_TRUE(vectors);
            EXPECT_EQ(vectors->frameType, 2);
        }
    }
    EXPECT_TRUE(Traced(L"MotionEstimation",
                       L"Process() - Frame Type is not supported, converted to NEBFT_FRAME_PROGRESSIVE"));

    // A size whose levels hold no whole block: refused before anything is queued.
    const neb_test::MeRefPlane tall = metest::Texture(64, 256, 4);
    // The first frame of a size passes, as there is nothing to measure yet; the refusal comes with
    // the second. A refused size still hands the input surface back, unlike a refused format.
    Run(metest::Frame(device_, tall));
    NEBRefPtr<NEBCSurface> refused = Run(metest::Frame(device_, tall), neb::NEB_FORMAT_NOT_SUPPORTED);
    EXPECT_FALSE(metest::MotionVectors(refused));
    // The refusal names the frame's own size, not its plane's whole texels (36 for 34 pixels).
    const neb_test::MeRefPlane small = metest::Texture(34, 18, 4);
    Run(metest::Frame(device_, small));
    EXPECT_EQ(Run(metest::Frame(device_, small), neb::NEB_FORMAT_NOT_SUPPORTED)->GetPlane(0)->GetWidth(), 36);
    EXPECT_TRUE(Traced(L"MotionEstimation", L"Process() - frame size 34x18 not supported: a level holds no whole block"));
}

// Shifts of the content from one frame to the next, in pixels (halves allowed).
struct Shift {
    double x, y;
};

TEST_F(MotionEstimationTest, VectorsFollowTheShiftOfTheContent) {
    struct Case {
        int32_t width, height;
        std::vector<Shift> shifts;
    };
    const Case cases[] = {
        {640, 360, {{3, -2}, {-7.5, 4.5}, {12, -11.5}, {0.5, 0}}},
        // Full HD once, with half pixels: the second-frame test measures a whole-pixel shift.
        {1920, 1080, {{-10.5, 8}}},
    };
    ASSERT_EQ(estimation_->Init(), neb::NEB_OK);
    for (const Case& c : cases) {
        // The crop starts at 16 in a texture 32 pixels larger, so shifts must stay below 16 either
        // way: 12 gives an offset of 4, and -11.5 gives 27.5.
        const neb_test::MeRefPlane texture = c.width > 1000 ? metest::LargeTexture(c.width + 32, c.height + 32, 17)
                                                            : metest::Texture(c.width + 32, c.height + 32, 17);
        for (const Shift& shift : c.shifts) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " shift " << shift.x << ", " << shift.y);
            Run(metest::Frame(device_, metest::Crop(texture, c.width, c.height, 16, 16)));
            // Content moving right: the frame shows the texture from further left.
            NEBRefPtr<NEBCSurface> out =
                Run(metest::Frame(device_, metest::Crop(texture, c.width, c.height, 16 - shift.x, 16 - shift.y)));
            NEBRefPtr<STRUCT_ME> vectors = metest::MotionVectors(out);
            ASSERT_TRUE(vectors);
            const neb::compute::MEPlan& plan = vectors->plans[vectors->endLevel];
            // Vectors count half pixels of the end level and point back to where the content came
            // from, hence the factor -2. Full HD has about 4.25 frame pixels per level pixel, so a
            // shift of -10.5 gives 21 / 4.25, about 4.9.
            const double expectedX = -2.0 * shift.x / plan.scalingX, expectedY = -2.0 * shift.y / plan.scalingY;
            int32_t inside = 0, good = 0;
            // The outermost blocks are left out, as content enters the picture there that the
            // previous frame does not show.
            for (int32_t by = 1; by + 1 < vectors->blockCountY; ++by)
                for (int32_t bx = 1; bx + 1 < vectors->blockCountX; ++bx) {
                    const neb::compute::SADInfo& r = vectors->saddata[by * vectors->blockCountX + bx];
                    ++inside;
                    // A tolerance of 2 half pixels is one pixel of the level. Both components must
                    // keep to it for the block to count.
                    good += std::fabs(r.dx - expectedX) <= 2.0 && std::fabs(r.dy - expectedY) <= 2.0;
                }
            // Without an inner block the share below would compare 0 with 0 and pass. With 13 x 7
            // blocks there are 11 * 5 = 55 inner ones, of which at least 53 must be good.
            ASSERT_GT(inside, 0);
            EXPECT_GE(good, 0.95 * inside) << good << " of " << inside;
            // A new pair for the next shift: start afresh.
            estimation_->Terminate();
            ASSERT_EQ(estimation_->Init(), neb::NEB_OK);
        }
    }
}

// On a flat picture all candidates differ equally little, so the result depends on how ties are
// broken alone: the zero vector has to win, at the borders too.
TEST_F(MotionEstimationTest, AFlatPairGivesZeroVectors) {
    ASSERT_EQ(estimation_->Init(), neb::NEB_OK);
    neb_test::MeRefPlane flat(640, 360);
    std::fill(flat.bytes.begin(), flat.bytes.end(), 100);
    Run(metest::Frame(device_, flat));
    NEBRefPtr<STRUCT_ME> vectors = metest::MotionVectors(Run(metest::Frame(device_, flat)));
    ASSERT_TRUE(vectors);
    for (int32_t i = 0; i < vectors->blockCountX * vectors->blockCountY; ++i) {
        EXPECT_EQ(vectors->saddata[i].dx, 0) << i;
        EXPECT_EQ(vectors->saddata[i].dy, 0) << i;
    }
}

}  // namespace
