// The cadence detection filter on its own: pass-through, the filling of the field history, the
// first outputs and their time, the end of the stream, the threshold set, 24p mode and the
// refusals.
#include "CadenceDetection/cadencedetectionfilter.h"

#include <gtest/gtest.h>

#include <vector>

#include "cadence_reference.h"
#include "cadence_test_support.h"
#include "platform/propertystorage.h"

namespace {

using cliptest::Plane;
using neb::NEBRefPtr;
using neb::compute::CadenceDetectionFilter;
using neb::compute::NEBCSurface;

const int32_t kEvenFirst = neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST;

class CadenceFilterTest : public cadencetest::CadenceTest {
protected:
    void SetUp() override {
        CadenceTest::SetUp();
        filter_ = new CadenceDetectionFilter(device_);
        ASSERT_EQ(filter_->Init(), neb::NEB_OK);
    }
    void TearDown() override {
        if (filter_) filter_->Terminate();
        filter_ = nullptr;
        CadenceTest::TearDown();
    }
    // Does one call; the output, if any, goes to `out`.
    neb::NEB_ERROR Call(NEBCSurface* in, NEBRefPtr<NEBCSurface>& out) {
        out = nullptr;
        return filter_->Execute(in, &out);
    }
    static bool CadenceResult(NEBCSurface* surface, bool* value) {
        NEBRefPtr<neb::NEBPropertyStorage> properties(surface);
        if (!properties || !properties->HasProperty(L"cadence_result")) return false;
        properties->GetProperty(L"cadence_result", value);
        return true;
    }

    NEBRefPtr<CadenceDetectionFilter> filter_;
};

TEST_F(CadenceFilterTest, ProgressiveInputPassesUnchanged) {
    NEBRefPtr<NEBCSurface> in = PictureSurface(Plane(32, 8, 90), neb::NEBFT_FRAME_PROGRESSIVE, 100, 40);
    NEBRefPtr<NEBCSurface> out;
    EXPECT_EQ(Call(in, out), neb::NEB_OK);
    EXPECT_EQ(static_cast<NEBCSurface*>(out), static_cast<NEBCSurface*>(in));
    bool flag = false;
    EXPECT_FALSE(CadenceResult(out, &flag));
    EXPECT_EQ(filter_->GetFieldCount(), 0);
}

// The first two frames store their first field only; from the third on both fields are stored.
// Each call decides on the field two calls back and shows that field's frame: the first decisions
// (on empty measurements) weave nothing, so the third call gives a copy of the first frame and
// the fourth one of the second, each with its frame's whole time. The end of the stream hands on
// the third frame, never measured, the same way, and leaves the history empty.
TEST_F(CadenceFilterTest, EachCallShowsTheFrameOfTheFieldTwoCallsBack) {
    for (bool evenFirst : {true, false}) {
        SCOPED_TRACE(evenFirst);
        ASSERT_EQ(filter_->SetProperty(L"FieldInterleavedEvenFirst", neb::NEBVariant(evenFirst)), neb::NEB_OK);
        ASSERT_EQ(filter_->Init(), neb::NEB_OK);
        const int32_t type = evenFirst ? kEvenFirst : neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST;
        std::vector<Plane> frames, chroma;
        std::vector<NEBRefPtr<NEBCSurface>> inputs;
        for (int k = 0; k < 3; ++k) {
            frames.push_back(cliptest::BlurredTexture(32, 8, 40 + k, 1, 1));
            chroma.push_back(cliptest::BlurredTexture(32, 4, 50 + k, 1, 1));
            inputs.push_back(PictureSurface(frames[k], type, 1000 * k, 1000, &chroma[k]));
        }
        std::vector<NEBRefPtr<NEBCSurface>> shown;
        NEBRefPtr<NEBCSurface> out;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(Call(inputs[k], out), neb::NEB_OK);
            EXPECT_FALSE(out);
            EXPECT_EQ(filter_->GetFieldCount(), k + 1);
            EXPECT_EQ(filter_->GetField(0)->isOdd, !evenFirst);
        }
        ASSERT_EQ(Call(inputs[2], out), neb::NEB_REPEAT);
        EXPECT_EQ(filter_->GetFieldCount(), 3);
        shown.push_back(out);
        ASSERT_EQ(Call(inputs[2], out), neb::NEB_OK);
        EXPECT_EQ(filter_->GetFieldCount(), 4);
        EXPECT_EQ(filter_->GetField(0)->isOdd, evenFirst);
        EXPECT_EQ(filter_->GetField(1)->isOdd, !evenFirst);
        shown.push_back(out);
        out = nullptr;
        ASSERT_EQ(filter_->Drain(&out), neb::NEB_REPEAT);
        shown.push_back(out);
        out = nullptr;
        EXPECT_EQ(filter_->Drain(&out), neb::NEB_OK);
        EXPECT_FALSE(out);
        EXPECT_EQ(filter_->GetFieldCount(), 0);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(shown[k]);
            EXPECT_NE(static_cast<NEBCSurface*>(shown[k]), static_cast<NEBCSurface*>(inputs[k]));
            EXPECT_EQ(deinterlacetest::FirstDifference(ReadLuma(shown[k]), frames[k]), "");
            EXPECT_EQ(deinterlacetest::FirstDifference(ReadChroma(shown[k]), chroma[k]), "");
            EXPECT_EQ(shown[k]->GetFrameType(), type);
            EXPECT_EQ(shown[k]->GetPts(), 1000 * k);
            EXPECT_EQ(shown[k]->GetDuration(), 1000);
            bool flag = true;
            ASSERT_TRUE(CadenceResult(shown[k], &flag));
            EXPECT_FALSE(flag);
        }
    }
}

// An interleaved frame's type names the order its fields are taken in, as the deinterlacer takes
// them, whatever "FieldInterleavedEvenFirst" says, and the order may change from frame to frame;
// the property orders only interlaced frames whose type names no order.
TEST_F(CadenceFilterTest, TheFrameTypeOrdersTheFieldsAndThePropertyOnlyWhereItNamesNone) {
    const int32_t kOddFirst = neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST;
    const int32_t kUnordered = neb::NEBFT_INTERLEAVED_BIT;
    const struct {
        const char* name;
        bool evenFirstProperty;
        std::vector<int32_t> types;  // of the frames in turn
        std::vector<bool> odd;       // the parities the history holds at the end, oldest first
    } rows[] = {
        {"top first against the property", false, {kEvenFirst, kEvenFirst, kEvenFirst}, {false, false, false, true}},
        {"bottom first against the property", true, {kOddFirst, kOddFirst, kOddFirst}, {true, true, true, false}},
        {"no order, the property's", true, {kUnordered, kUnordered, kUnordered}, {false, false, false, true}},
        {"no order, the property's bottom first", false, {kUnordered, kUnordered, kUnordered},
         {true, true, true, false}},
        {"top first, then bottom first", true, {kEvenFirst, kEvenFirst, kEvenFirst, kOddFirst},
         {false, true, true, false}},
        {"bottom first, then top first", false, {kOddFirst, kOddFirst, kOddFirst, kEvenFirst},
         {true, false, false, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(filter_->SetProperty(L"FieldInterleavedEvenFirst", neb::NEBVariant(row.evenFirstProperty)),
                  neb::NEB_OK);
        ASSERT_EQ(filter_->Init(), neb::NEB_OK);
        for (size_t k = 0; k < row.types.size(); ++k) {
            NEBRefPtr<NEBCSurface> in =
                PictureSurface(cliptest::BlurredTexture(32, 8, 70 + k, 1, 1), row.types[k], 1000 * k, 1000);
            NEBRefPtr<NEBCSurface> out;
            for (neb::NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT;) {
                result = Call(in, out);
                ASSERT_TRUE(result == neb::NEB_OK || result == neb::NEB_REPEAT) << result;
            }
        }
        std::vector<bool> odd;
        for (int i = filter_->GetFieldCount() - 1; i >= 0; --i) odd.push_back(filter_->GetField(i)->isOdd);
        EXPECT_EQ(odd, row.odd);
    }
}

// The end of a stream that follows no cadence hands on every frame the history holds unmeasured,
// in order, as copies, whatever the stream's length; a Reset (a flush) forgets them instead.
TEST_F(CadenceFilterTest, TheEndHandsOnTheFramesNeverMeasuredAndAResetForgetsThem) {
    const struct {
        int frames;
        bool reset;
        std::vector<int64_t> drained;  // the times of the frames the end hands on
    } rows[] = {{1, false, {0}}, {2, false, {0, 1000}}, {4, false, {3000}}, {2, true, {}}, {4, true, {}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.frames << (row.reset ? " frames and a reset" : " frames"));
        ASSERT_EQ(filter_->Init(), neb::NEB_OK);
        for (int k = 0; k < row.frames; ++k) {
            NEBRefPtr<NEBCSurface> in = PictureSurface(cliptest::BlurredTexture(32, 8, 60 + k, 1, 1), kEvenFirst,
                                                       1000 * k, 1000);
            NEBRefPtr<NEBCSurface> out;
            for (neb::NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT;) result = Call(in, out);
        }
        if (row.reset) {
            EXPECT_EQ(filter_->Reset(), neb::NEB_OK);
        }
        std::vector<int64_t> drained;
        for (int calls = 0; calls < 4; ++calls) {
            NEBRefPtr<NEBCSurface> out;
            const neb::NEB_ERROR result = filter_->Drain(&out);
            if (out) drained.push_back(out->GetPts());
            if (result == neb::NEB_OK) break;
            ASSERT_EQ(result, neb::NEB_REPEAT);
        }
        EXPECT_EQ(drained, row.drained);
        EXPECT_EQ(filter_->GetFieldCount(), 0);
    }
}

// Each decision takes the measurement that the previous call started, on the three fields that
// were newest then: the read-back has arrived by the time it is used.
TEST_F(CadenceFilterTest, DecidesOnTheMeasurementOfThePreviousCall) {
    const std::vector<Plane> source = cliptest::Pan(128, 64, 12, 3, 21, 1, 1);
    std::vector<Plane> frames;
    for (int k = 0; k < 6; ++k) frames.push_back(cliptest::Interlace(source[2 * k], source[2 * k + 1], true));
    std::vector<cadenceref::Field> fields;  // what the filter's history holds, oldest first
    int checked = 0;
    uint32_t waves = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        NEBRefPtr<NEBCSurface> in = PictureSurface(frames[k], kEvenFirst, 1000 * k, 1000);
        neb::NEB_ERROR result = neb::NEB_REPEAT;
        for (bool odd = false; result == neb::NEB_REPEAT; odd = true) {
            NEBRefPtr<NEBCSurface> out;
            result = Call(in, out);
            ASSERT_TRUE(result == neb::NEB_OK || result == neb::NEB_REPEAT);
            fields.push_back({&frames[k], odd});
            const size_t n = fields.size();
            if (n < 4) continue;
            const cadenceref::Measurement m = cadenceref::CalcDiffAndWave(fields[n - 4], fields[n - 3], fields[n - 2]);
            SCOPED_TRACE(testing::Message() << "frame " << k << " field " << odd);
            EXPECT_EQ(filter_->GetDecision().prevWave, static_cast<int32_t>(m.words[2]));
            EXPECT_EQ(filter_->GetDecision().prevThreshCount, static_cast<int32_t>(m.words[1]));
            waves += m.words[2];
            ++checked;
        }
    }
    EXPECT_GE(checked, 6);
    EXPECT_GT(waves, 0u);
}

TEST_F(CadenceFilterTest, SizeAbove1024SelectsTheHDThresholds) {
    struct Case {
        int width, height;
        bool hd;
    };
    const Case cases[] = {{1025, 8, true}, {16, 1025, true}, {1024, 8, false}, {16, 1024, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        ASSERT_EQ(filter_->Init(), neb::NEB_OK);
        NEBRefPtr<NEBCSurface> in = PictureSurface(Plane(c.width, c.height, 60), kEvenFirst, 0, 1000);
        NEBRefPtr<NEBCSurface> out;
        for (int call = 0; call < 3; ++call) ASSERT_TRUE(Call(in, out) == neb::NEB_OK || call == 2);
        EXPECT_EQ(filter_->GetDecision().hdMode, c.hd);
    }
}

// 24p mode drops every weave that follows a pair code 1 and changes nothing else: run beside a
// filter without it on one telecined clip.
TEST_F(CadenceFilterTest, Generate24pDropsAWeaveAfterPairCode1) {
    NEBRefPtr<CadenceDetectionFilter> plain = new CadenceDetectionFilter(device_);
    ASSERT_EQ(plain->Init(), neb::NEB_OK);
    ASSERT_EQ(filter_->SetProperty(L"Generate24p", neb::NEBVariant(true)), neb::NEB_OK);
    const std::vector<Plane> frames = cliptest::Telecine32(cliptest::Pan(720, 480, 16, 3, 5, 1, 2), true);
    int dropped = 0, weaves = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        NEBRefPtr<NEBCSurface> in = PictureSurface(frames[k], kEvenFirst, 1000 * k, 1000);
        for (bool again = true; again;) {
            const int32_t before = plain->GetLastDecision();
            NEBRefPtr<NEBCSurface> plainOut, out;
            const neb::NEB_ERROR plainResult = plain->Execute(in, &plainOut);
            ASSERT_EQ(Call(in, out), plainResult);
            const bool weave = plainOut && plainOut->GetFrameType() == neb::NEBFT_FRAME_PROGRESSIVE;
            weaves += weave;
            if (weave && before == 1) {
                EXPECT_FALSE(out) << "frame " << k;
                ++dropped;
            } else {
                EXPECT_EQ(static_cast<bool>(out), static_cast<bool>(plainOut)) << "frame " << k;
            }
            again = plainResult == neb::NEB_REPEAT;
        }
    }
    EXPECT_GT(weaves, 0);
    EXPECT_GT(dropped, 0);
    // The end of the stream weaves the last frame's fields as the cadence says, first with
    // second (pair code 1) and second with first: 24p mode drops the second.
    const auto drain = [](CadenceDetectionFilter* drained) {
        std::vector<NEBRefPtr<NEBCSurface>> outputs;
        for (neb::NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT && outputs.size() < 4;) {
            NEBRefPtr<NEBCSurface> out;
            result = drained->Drain(&out);
            EXPECT_TRUE(result == neb::NEB_OK || result == neb::NEB_REPEAT) << result;
            if (out) outputs.push_back(out);
        }
        return outputs;
    };
    const std::vector<NEBRefPtr<NEBCSurface>> plainEnd = drain(plain), end = drain(filter_);
    ASSERT_EQ(plainEnd.size(), 2u);
    ASSERT_EQ(end.size(), 1u);
    for (NEBCSurface* out : {plainEnd[0], plainEnd[1], end[0]})
        EXPECT_EQ(out->GetFrameType(), neb::NEBFT_FRAME_PROGRESSIVE);
    EXPECT_EQ(end[0]->GetPts(), plainEnd[0]->GetPts());
    EXPECT_EQ(deinterlacetest::FirstDifference(ReadLuma(end[0]), ReadLuma(plainEnd[0])), "");
    plain->Terminate();
}

TEST_F(CadenceFilterTest, RefusesInputItCannotWorkOn) {
    NEBRefPtr<NEBCSurface> out;
    EXPECT_EQ(filter_->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"CadenceDetectionFilter", L"Execute invalid param"));

    // A surface without the picture behind it.
    trace_.traces.clear();
    NEBRefPtr<NEBCSurface> bare = Surface(Plane(32, 8, 1), nullptr, kEvenFirst);
    ASSERT_EQ(bare->SetPictureBuffer(nullptr), neb::NEB_OK);
    EXPECT_EQ(Call(bare, out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"CadenceDetectionFilter", L"Execute invalid param"));

    // An interlaced BGRA picture: its working copy is not NV12.
    NEBRefPtr<NEBCSurface> bgra = PictureSurface(Plane(32, 8, 1), kEvenFirst, -1, -1, nullptr, neb::NEBPF_BGRA);
    ASSERT_TRUE(bgra);
    EXPECT_EQ(Call(bgra, out), neb::NEB_FORMAT_NOT_SUPPORTED);
    EXPECT_FALSE(out);
    EXPECT_EQ(filter_->GetFieldCount(), 0);
}

TEST_F(CadenceFilterTest, PropertiesAndDefaults) {
    struct Case {
        const wchar_t* name;
        bool isBool;
        int64_t value;
    };
    const Case cases[] = {
        {L"FieldInterleavedEvenFirst", true, 1}, {L"FrameTargetEnabled", true, 1}, {L"Generate24p", true, 0},
        {L"KernelDetectiontype", false, 0},      {L"KernelReconstructType", false, 0}, {L"Skip", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<const void*>(c.name));
        if (c.isBool) {
            bool value = !c.value;
            EXPECT_EQ(filter_->GetProperty(c.name, &value), neb::NEB_OK);
            EXPECT_EQ(value, c.value != 0);
        } else {
            int64_t value = -1;
            EXPECT_EQ(filter_->GetProperty(c.name, &value), neb::NEB_OK);
            EXPECT_EQ(value, c.value);
            // The only kernel type is the OpenCL one.
            EXPECT_NE(filter_->SetProperty(c.name, neb::NEBVariant(static_cast<int64_t>(1))), neb::NEB_OK);
        }
    }
}

}  // namespace
