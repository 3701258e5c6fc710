// The stabilization filter: its property table, the source rectangle, default margin and warp
// sequence it hands the warp, the one-frame hold with its times, the restarts (a new luma size,
// a flush, a "Skip" period, a switch of warp object) and its failures. Frames are small and flat:
// each frame has one luma value, so the centre of an output tells which frame it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusegpu.h"
#include "StillpixVer2/stillpixver2filter.h"
#include "cadence_test_support.h"
#include "cm_test_support.h"
#include "fake_pipeline.h"
#include "imst_test_support.h"
#include "framework/picturebuffer.h"
#include "noise_test_support.h"
#include "toolkit/computefilterprimitiveadapter.h"

namespace {

using neb::NEB_ERROR;
using neb::NEBBuffer;
using neb::NEBRefPtr;
using neb::compute::MotionModelBase;
using neb::compute::MotionModelOutput;
using neb::compute::NEBCSurface;
using neb::compute::StillpixVer2Filter;

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 96;

// A model that fails every frame with its own code.
class FailingModel : public MotionModelBase {
public:
    FailingModel() : MotionModelBase(nullptr, nullptr) {}
    void Configure(const neb::compute::StabilizationSettings*) override {}
    NEB_ERROR Execute(uint32_t, uint32_t, const neb::compute::STRUCT_ME*,
                      const NEBRefPtr<neb::compute::NEBCPlane>[neb::compute::kMELevelCount],
                      MotionModelOutput*) override {
        return neb::NEB_OPENCL_FAILED;
    }
};

// The filter with its steps reachable and its model and read settings replaceable.
class TestFilter : public StillpixVer2Filter {
public:
    enum ModelKind { RealModel, NoModel, Failing };
    explicit TestFilter(neb::compute::NEBCDevice* device) : StillpixVer2Filter(device) {}

    using StillpixVer2Filter::BuildWarpSequence;
    using StillpixVer2Filter::SourceRect;
    int32_t& BorderMode() { return m_borderMode; }
    int32_t& Interpolation() { return m_interpolation; }
    float Crop() const { return m_crop; }
    int32_t& Delay() { return m_delay; }

    ModelKind model = RealModel;
    int32_t forcedInterpolation = -1;  // read in place of "Interpolation" when >= 0

protected:
    NEBRefPtr<MotionModelBase> CreateMotionModel() override {
        if (model == NoModel) return nullptr;
        if (model == Failing) return NEBRefPtr<MotionModelBase>(new FailingModel());
        return StillpixVer2Filter::CreateMotionModel();
    }
    NEB_ERROR ReadParams() override {
        const NEB_ERROR err = StillpixVer2Filter::ReadParams();
        if (forcedInterpolation >= 0) m_interpolation = forcedInterpolation;
        return err;
    }
};

typedef neb::NEBComputeFilterPrimitiveAdapter<StillpixVer2Filter> StillpixPrimitive;

class StillpixVer2FilterTest : public cadencetest::CadenceTest {
protected:
    void TearDown() override {
        if (filter_) filter_->Terminate();
        filter_ = nullptr;
        if (primitive_) {
            primitive_->Terminate();
            primitive_->Release();
            primitive_ = nullptr;
        }
        pipeline_ = nullptr;
        CadenceTest::TearDown();
    }

    // A filter on `device` (the test's own when null), initialised.
    void MakeFilter(TestFilter::ModelKind model = TestFilter::RealModel, neb::compute::NEBCDevice* device = nullptr) {
        filter_ = new TestFilter(device ? device : static_cast<neb::compute::NEBCDevice*>(device_));
        filter_->model = model;
        ASSERT_EQ(filter_->Init(), neb::NEB_OK);
    }

    // A flat NV12 frame over a picture, luma `value`.
    NEBRefPtr<NEBCSurface> Flat(uint8_t value, int64_t pts = -1, int32_t width = kWidth, int32_t height = kHeight) {
        return PictureSurface(cliptest::Plane(width, height, value), neb::NEBFT_FRAME_PROGRESSIVE, pts, pts < 0 ? -1 : 400000);
    }

    // One frame through the filter; the output, null for none.
    NEBRefPtr<NEBCSurface> Run(NEBCSurface* in, NEB_ERROR expected = neb::NEB_OK) {
        NEBCSurface* out = nullptr;
        EXPECT_EQ(filter_->Execute(in, &out), expected);
        NEBRefPtr<NEBCSurface> output(out);
        if (out) out->Release();
        return output;
    }

    static int CentreLuma(NEBCSurface* surface) {
        const cliptest::Plane luma = ReadLuma(surface);
        return luma.at(luma.width / 2, luma.height / 2);
    }

    // The primitive over a pipeline of the test's resources.
    void MakePrimitive() {
        pipeline_ = new neb_test::FakePipeline(resources_);
        primitive_ = neb::NEBCreateVQPrimitive<StillpixPrimitive>(pipeline_, L"stabilize");
        ASSERT_NE(primitive_, nullptr);
        primitive_->Acquire();
        ASSERT_EQ(primitive_->Init(), neb::NEB_OK);
    }
    NEBRefPtr<NEBBuffer> FlatPicture(uint8_t value, int64_t pts, int32_t width = kWidth, int32_t height = kHeight) {
        NEBRefPtr<neb::NEBPictureBuffer> picture = cadencetest::MakePicture(
            pipeline_->GetBufferCache(), cliptest::Plane(width, height, value), nullptr, neb::NEBFT_FRAME_PROGRESSIVE,
            pts, 400000);
        return NEBRefPtr<NEBBuffer>(picture);
    }
    NEB_ERROR Process(NEBBuffer* input, NEBRefPtr<NEBBuffer>& output, bool endOfStream = false) {
        return neb_test::ProcessOne(primitive_, input, output, endOfStream);
    }
    static int PictureCentreLuma(NEBBuffer* buffer, int32_t* width = nullptr) {
        const NEBRefPtr<neb::NEBPictureBuffer> picture(buffer);
        if (!picture) return -1;
        const cliptest::Plane luma = cadencetest::ReadPicturePlane(picture, 0);
        if (width) *width = luma.width;
        return luma.at(luma.width / 2, luma.height / 2);
    }

    imsttest::PrintCapture print_;  // the model's diagnostic lines
    NEBRefPtr<TestFilter> filter_;
    NEBRefPtr<neb_test::FakePipeline> pipeline_;
    neb::NEBPrimitive* primitive_ = nullptr;
};

std::string Narrow(const wchar_t* text) { return text ? std::string(text, text + wcslen(text)) : std::string(); }

TEST_F(StillpixVer2FilterTest, TheTableHasEightRowsAndItsEnumerationsInOrder) {
    filter_ = new TestFilter(device_);
    struct Row {
        const wchar_t* name;
        const wchar_t* description;
        neb::NEB_VARIANT_TYPE type;
        bool enumerated;
        double defaultValue, minValue, maxValue;
        bool access;
        std::vector<std::pair<int32_t, std::string>> entries;
    };
    const Row rows[] = {
        {L"zoomFactor", L"Zoom Factor", neb::NEB_VARIANT_INT64, false, 100, 90, 100, true, {}},
        {L"videoDelay", L"Video Delay", neb::NEB_VARIANT_INT64, false, 1, 0, 6, true, {}},
        {L"shakeStrength", L"Shake Strength", neb::NEB_VARIANT_INT64, false, 3, 0, 3, true, {}},
        {L"BorderMode", L"Border Mode", neb::NEB_VARIANT_INT64, true, 3, 0, 0, false,
         {{0, "Black"}, {1, "Clamp to Edge"}, {2, "Mirror"}, {3, "Border Fill with Mirror"}, {4, "Max Mode"}}},
        {L"Version", L"Version", neb::NEB_VARIANT_INT64, true, 0, 0, 0, false, {{0, "GPU"}, {2, "KVD"}, {1, "CPU"}}},
        {L"Interpolation", L"Interpolation", neb::NEB_VARIANT_INT64, true, 0, 0, 0, false,
         {{0, "BiLinear"}, {1, "BiCubic"}}},
        {L"Crop", L"Crop", neb::NEB_VARIANT_DOUBLE, false, 0.0, 0.0, 50.0, true, {}},
        {L"Skip", L"Skip", neb::NEB_VARIANT_BOOL, false, 0, 0, 0, true, {}},
    };
    ASSERT_EQ(filter_->GetPropertiesInfoCount(), 8u);
    for (uint32_t index = 0; index < 8; ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(Narrow(row.name));
        const neb::NEBPropertyInfo* info = nullptr;
        ASSERT_EQ(filter_->GetPropertyInfo(index, &info), neb::NEB_OK);
        EXPECT_EQ(std::wstring(info->name), row.name);
        EXPECT_EQ(std::wstring(info->description), row.description);
        EXPECT_EQ(info->type, row.type);
        EXPECT_EQ(info->contentType, row.enumerated ? neb::NEB_PROPERTY_CONTENT_ENUM : neb::NEB_PROPERTY_CONTENT_DEFAULT);
        EXPECT_EQ(info->access, row.access);
        double value = -1;
        ASSERT_EQ(filter_->GetProperty(row.name, &value), neb::NEB_OK);
        EXPECT_EQ(value, row.defaultValue);
        if (row.type != neb::NEB_VARIANT_BOOL && !row.enumerated) {
            auto Number = [](const neb::NEBVARIANT& v) {
                return v.type == neb::NEB_VARIANT_DOUBLE ? v.doubleVal : static_cast<double>(v.int64Val);
            };
            EXPECT_EQ(Number(info->minValue), row.minValue);
            EXPECT_EQ(Number(info->maxValue), row.maxValue);
        }
        std::vector<std::pair<int32_t, std::string>> entries;
        for (const neb::NEBEnumDescriptionEntry* e = info->enumTable; e && e->name; ++e) entries.emplace_back(e->value, e->name);
        EXPECT_EQ(entries, row.entries);
    }
    // A second filter shares the table; values outside the enumerations are refused.
    NEBRefPtr<TestFilter> second = new TestFilter(device_);
    EXPECT_EQ(second->GetPropertiesInfoCount(), 8u);
    EXPECT_NE(filter_->SetProperty(L"Version", int64_t{3}), neb::NEB_OK);
    EXPECT_NE(filter_->SetProperty(L"Interpolation", int64_t{2}), neb::NEB_OK);
    EXPECT_NE(filter_->SetProperty(L"zoomFactor", int64_t{89}), neb::NEB_OK);

    // The constructor gives the members the table's defaults; Init reads the properties into the
    // model's settings.
    EXPECT_EQ(filter_->BorderMode(), 3);
    EXPECT_EQ(filter_->Interpolation(), 0);
    ASSERT_EQ(filter_->SetProperty(L"Crop", 12.5), neb::NEB_OK);
    ASSERT_EQ(filter_->SetProperty(L"zoomFactor", int64_t{95}), neb::NEB_OK);
    ASSERT_EQ(filter_->Init(), neb::NEB_OK);
    ASSERT_EQ(filter_->Init(), neb::NEB_OK);  // again without Terminate: the earlier objects are released
    const neb::compute::StabilizationSettings& params = filter_->GetParams();
    EXPECT_EQ(params.reserved0, 1);
    EXPECT_EQ(params.version, 4);
    EXPECT_EQ(params.reserved3, 1);
    EXPECT_EQ(params.zoomFactor, 95.0f);
    EXPECT_EQ(params.videoDelay, 1);
    EXPECT_EQ(params.shakeStrength, 3.0f);
    EXPECT_EQ(filter_->Crop(), 12.5f);
    EXPECT_EQ(filter_->GetCurrIndex(), 0xFFFFFFFFu);
}

TEST_F(StillpixVer2FilterTest, DefaultMarginFollowsTheHeight) {
    const struct {
        float height, margin;
    } cases[] = {{1080, 24}, {720, 16}, {576, 14}, {480, 12}, {200, 6}, {0, 0},    {119, 0},
                 {120, 0},   {240, 8},  {360, 8},  {1079, 24}, {2160, 24}, {-5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(StillpixVer2Filter::GetDefaultMargin(neb::NEBFloatRect(0, 0, 640, c.height)), c.margin) << c.height;
    // Only the height counts, and the margin is always even and at most 24.
    EXPECT_EQ(StillpixVer2Filter::GetDefaultMargin(neb::NEBFloatRect(3, 100, 7, 676)), 14.0f);
    for (int h = 0; h <= 1200; ++h) {
        const float m = StillpixVer2Filter::GetDefaultMargin(neb::NEBFloatRect(0, 0, 100, static_cast<float>(h)));
        ASSERT_TRUE(m >= 0 && m <= 24 && std::fmod(m, 2.0f) == 0) << h << " gives " << m;
    }
}

TEST_F(StillpixVer2FilterTest, SourceRectangleFromBorderOrMargin) {
    filter_ = new TestFilter(device_);
    struct Case {
        const char* name;
        int32_t width, height, borderMode;
        bool found;
        float borderLeft, borderTop;
        float left, top, right, bottom;  // pixels, before normalisation
        float normalWidth;               // the luma width rounded up to a multiple of 4
    } cases[] = {
        {"border fill rounds inwards to 4", 1920, 1080, 3, true, 13.5f, 140.25f, 16, 140.25f, 1904, 939.75f, 1920},
        {"max mode as border fill", 1920, 1080, 4, true, 13.5f, 140.25f, 16, 140.25f, 1904, 939.75f, 1920},
        {"black keeps the fraction", 1920, 1080, 0, true, 13.5f, 140.25f, 13.5f, 140.25f, 1906.5f, 939.75f, 1920},
        {"mirror keeps the fraction", 1920, 1080, 2, true, 13.5f, 0, 13.5f, 0, 1906.5f, 1080, 1920},
        {"1080 lines: 24", 1920, 1080, 3, false, 0, 0, 24, 24, 1896, 1056, 1920},
        {"576 lines: 14 to 16", 720, 576, 0, false, 0, 0, 16, 16, 704, 560, 720},
        {"200 lines: 6 to 8", 354, 200, 3, false, 0, 0, 8, 8, 346, 192, 356},
        {"96 lines: none", 160, 96, 3, false, 0, 0, 0, 0, 160, 96, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filter_->BorderMode() = c.borderMode;
        MotionModelOutput output;
        StillpixVer2Filter::ResetModelOutput(output);
        output.borderFound = c.found;
        output.borderLeft = c.borderLeft;
        output.borderTop = c.borderTop;
        const neb::NEBFloatRect rect = filter_->SourceRect(c.width, c.height, output);
        EXPECT_FLOAT_EQ(rect.GetLeft(), c.left / c.normalWidth);
        EXPECT_FLOAT_EQ(rect.GetRight(), c.right / c.normalWidth);
        EXPECT_FLOAT_EQ(rect.GetTop(), c.top / c.height);
        EXPECT_FLOAT_EQ(rect.GetBottom(), c.bottom / c.height);
    }
}

TEST_F(StillpixVer2FilterTest, WarpSequenceCapsTheDelayByTheFramesSeen) {
    filter_ = new TestFilter(device_);
    // Transform k carries k in its x translation, so the copies tell which transform went where.
    auto Output = [](int32_t delay, int32_t zeroAt = -1) {
        MotionModelOutput output;
        StillpixVer2Filter::ResetModelOutput(output);
        for (int32_t k = 0; k < 7; ++k) output.transforms[k][3] = static_cast<float>(k);
        if (zeroAt >= 0) output.transforms[zeroAt][15] = 0.0f;
        output.videoDelay = delay;
        return output;
    };
    struct Step {
        int32_t delay, zeroAt;
        std::vector<int32_t> dtiSeq;
        int32_t validCount;
        std::vector<int32_t> transformOf;  // per usable position
    } steps[] = {
        // The first frame warped: slot 0, delay capped to 0.
        {2, -1, {0, -1, -1, -1, -1, -1, -1}, 1, {0}},
        // The second: the delay is capped to 1; position 0 names the frame before.
        {2, -1, {0, -1, -1, -1, -1, -1, -1}, 1, {1}},
        // The third uses the delay of 2.
        {2, -1, {0, -1, -1, -1, -1, -1, -1}, 1, {2}},
        {2, -1, {1, 0, -1, -1, -1, -1, -1}, 2, {2, 3}},
        // A zero element 15 makes its own position unusable and ends the leading run.
        {0, 2, {4, 3, -1, 1, 0, -1, -1}, 2, {0, 1, -1, 3, 4}},
        {1, -1, {4, 3, 2, 1, 0, -1, -1}, 5, {1, 2, 3, 4, 5}},
        {6, -1, {0, -1, -1, -1, -1, -1, -1}, 1, {6}},
        // No model gives a delay outside 0 ... 6: nothing is usable, nothing read out of range.
        {9, -1, {-1, -1, -1, -1, -1, -1, -1}, 0, {}},
        {-3, -1, {1, 0, 6, 5, 4, 3, 2}, 7, {0, 1, 2, 3, 4, 5, 6}},
        // With a delay, the element 15 that decides is that of the transform the position copies:
        // transform 2 is position 1's.
        {1, 2, {1, -1, 6, 5, 4, 3, -1}, 1, {1, -1, 3, 4, 5, 6}},
    };
    const int32_t previousLevel = nebTraceSetLevel(5);
    int32_t step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << step++);
        int32_t dtiSeq[7] = {};
        float coeffs[7][16] = {};
        ASSERT_EQ(filter_->BuildWarpSequence(Output(s.delay, s.zeroAt), dtiSeq, coeffs), neb::NEB_OK);
        EXPECT_EQ(std::vector<int32_t>(dtiSeq, dtiSeq + 7), s.dtiSeq);
        EXPECT_EQ(filter_->GetValidCount(), s.validCount);
        for (size_t i = 0; i < s.transformOf.size(); ++i)
            if (s.transformOf[i] >= 0) {
                EXPECT_EQ(coeffs[i][3], static_cast<float>(s.transformOf[i])) << i;
            }
    }
    nebTraceSetLevel(previousLevel);
    EXPECT_TRUE(Traced(L"ImageStabilization", L"Process() - No Interface"));
}

// Flat frames of their own values at 0, 400000, 800000, ...: whatever the video delay, every
// frame comes out once, in order, with its own time, the last ones at the end of the stream. The
// first frame only fills the history; while the run is younger than the delay, the picture to show
// stays the first one, and those calls give nothing.
TEST_F(StillpixVer2FilterTest, EveryFrameOnceWithItsTimeWhateverTheDelay) {
    const struct {
        int64_t delay;
        std::vector<bool> outputs;  // per input
    } rows[] = {{0, {false, true, true, true, true}},
                {1, {false, true, false, true, true}},
                {2, {false, true, false, false, true}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "delay " << row.delay);
        MakePrimitive();
        NEBRefPtr<neb::NEBPropertyStorage> properties(primitive_);
        ASSERT_EQ(properties->SetProperty(L"videoDelay", row.delay), neb::NEB_OK);
        std::vector<int64_t> times;
        std::vector<int> values;
        const auto keep = [&](NEBBuffer* out) {
            times.push_back(out->GetPts());
            values.push_back(PictureCentreLuma(out));
            EXPECT_EQ(out->GetDuration(), 400000);
        };
        for (int i = 0; i < 5; ++i) {
            NEBRefPtr<NEBBuffer> out;
            ASSERT_EQ(Process(FlatPicture(static_cast<uint8_t>(60 + 30 * i), 400000 * i), out), neb::NEB_OK);
            EXPECT_EQ(static_cast<bool>(out), row.outputs[i]) << i;
            if (out) keep(out);
        }
        const size_t before = times.size();
        for (neb::NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT;) {
            NEBRefPtr<NEBBuffer> out;
            result = Process(nullptr, out, true);
            EXPECT_EQ(static_cast<bool>(out), result == neb::NEB_REPEAT);
            if (out) keep(out);
            ASSERT_TRUE(result == neb::NEB_REPEAT || result == neb::NEB_EOF) << result;
        }
        EXPECT_EQ(times.size() - before, static_cast<size_t>(row.delay + 1));
        EXPECT_EQ(times, (std::vector<int64_t>{0, 400000, 800000, 1200000, 1600000}));
        EXPECT_EQ(values, (std::vector<int>{60, 90, 120, 150, 180}));
        primitive_->Terminate();
        primitive_->Release();
        primitive_ = nullptr;
    }
}

// After a size change, a flush and a "Skip" period the run starts again: the first frame gives no
// output, no output shows a frame from before, and output times never go back.
TEST_F(StillpixVer2FilterTest, RestartsShowNothingFromBefore) {
    enum Event { SizeChange, Flush, SkipPeriod };
    for (Event event : {SizeChange, Flush, SkipPeriod}) {
        SCOPED_TRACE(event);
        MakePrimitive();
        NEBRefPtr<neb::NEBPropertyStorage> properties(primitive_);
        int64_t pts = 0;
        int64_t lastTime = -1;
        int32_t width = kWidth, height = kHeight;
        std::set<int> after;
        auto Feed = [&](uint8_t value, bool expectOutput, bool afterEvent) {
            NEBRefPtr<NEBBuffer> out;
            ASSERT_EQ(Process(FlatPicture(value, pts, width, height), out), neb::NEB_OK);
            pts += 400000;
            if (afterEvent) after.insert(value);
            ASSERT_EQ(bool(out), expectOutput) << int(value);
            if (!out) return;
            EXPECT_GT(out->GetPts(), lastTime);
            lastTime = out->GetPts();
            int32_t outWidth = 0;
            const int centre = PictureCentreLuma(out, &outWidth);
            EXPECT_EQ(outWidth, width);
            if (afterEvent) {
                EXPECT_EQ(after.count(centre), 1u) << "shows " << centre;
            }
        };
        // With the default delay of one frame, the third frame of a run shows the first again and
        // gives nothing.
        for (uint8_t v : {30, 40, 50, 60}) Feed(v, v == 40 || v == 60, false);
        if (event == SizeChange) {
            width = 192, height = 112;
        } else if (event == Flush) {
            ASSERT_EQ(primitive_->Flush(0, 0, 0), neb::NEB_OK);
        } else {
            ASSERT_EQ(properties->SetProperty(L"Skip", true), neb::NEB_OK);
            for (uint8_t v : {80, 90}) Feed(v, true, true);  // passed by untouched
            ASSERT_EQ(properties->SetProperty(L"Skip", false), neb::NEB_OK);
        }
        Feed(150, false, true);
        for (uint8_t v : {160, 170, 180}) Feed(v, v != 170, true);
        primitive_->Terminate();
        primitive_->Release();
        primitive_ = nullptr;
    }
}

// Switching "Version" mid-stream starts the warp sequence again on the new object: no output
// samples a history slot that object left empty or filled in an earlier stretch. The delay (one
// frame by default) starts at none again and grows back, so a call after the switch may show
// again what was shown (it gives nothing) or pass over the frame still to come.
TEST_F(StillpixVer2FilterTest, VersionSwitchNeverShowsAnotherObjectsHistory) {
    MakeFilter();
    // Object 0 runs past a whole turn of its history, so that its slots hold frames of before
    // the switch when it comes back.
    const int64_t versions[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0};
    const bool outputs[] = {false, true, false, true, true, true, true, true, true, true, true, false, true, true};
    std::vector<uint8_t> given;
    size_t stretchStart = 0;
    for (size_t i = 0; i < std::size(versions); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        if (i > 0 && versions[i] != versions[i - 1]) {
            ASSERT_EQ(filter_->SetProperty(L"Version", versions[i]), neb::NEB_OK);
            stretchStart = given.size() - 1;  // the held frame is warped by the new object
        }
        const uint8_t value = static_cast<uint8_t>(20 + 12 * i);
        given.push_back(value);
        NEBRefPtr<NEBCSurface> out = Run(Flat(value));
        ASSERT_EQ(bool(out), outputs[i]);
        if (!out) continue;
        const int centre = CentreLuma(out);
        const std::vector<uint8_t> stretch(given.begin() + static_cast<std::ptrdiff_t>(stretchStart), given.end() - 1);
        EXPECT_NE(std::find(stretch.begin(), stretch.end(), centre), stretch.end()) << "shows " << centre;
    }
}

// Each failure gives its code and its trace; a missing model makes Init fail.
TEST_F(StillpixVer2FilterTest, FailuresGiveTheirTracesAndCodes) {
    noisetest::Faults faults;
    NEBRefPtr<neb::compute::NEBCDevice> faulty(new noisetest::FaultyDevice(device_, &faults));
    const std::wstring kDuplicate = L"StillpixVer2Filter::Execute - Duplicate surface Failed";
    const std::wstring kEstimation = L"StillpixVer2Filter::ExecuteMotionEstimation - Motion estimation Failed";
    const std::wstring kEstimationStep = L"StillpixVer2Filter::Execute - MotionEstimation Failed";
    const std::wstring kModel = L"StillpixVer2Filter::Execute - Motion model Failed";
    const std::wstring kRestartSurface = L"StillpixVer2Filter::Execute - Create surface Failed";
    struct Case {
        const char* name;
        TestFilter::ModelKind model;
        int framesBefore;        // good frames first
        int failSurfaceFrom;     // counted from the failing frame's start; -1 none
        const char* failKernel;  // the launches of that kernel fail
        int forcedInterpolation;
        int input;  // 0 NV12 picture, 1 uncopyable, 2 BGRA picture, 3 null
        NEB_ERROR result;
        std::vector<std::wstring> traces;
        const wchar_t* checked;  // in the expression the checking helper traced
        bool output;
    } cases[] = {
        {"null input", TestFilter::RealModel, 1, -1, nullptr, -1, 3, neb::NEB_INVALID_PARAM,
         {L"StillpixVer2Filter::Execute invalid param"}, nullptr, false},
        {"duplication", TestFilter::RealModel, 1, -1, nullptr, -1, 1, neb::NEB_NO_MEMORY, {kDuplicate}, nullptr, false},
        {"estimation", TestFilter::RealModel, 1, -1, nullptr, -1, 2, neb::NEB_FORMAT_NOT_SUPPORTED,
         {kEstimation, kEstimationStep}, nullptr, false},
        {"model", TestFilter::Failing, 2, -1, nullptr, -1, 0, neb::NEB_OPENCL_FAILED, {kModel}, nullptr, false},
        {"output surface", TestFilter::RealModel, 1, 0, nullptr, -1, 0, neb::NEB_SURFACE_CREATE_FAILED, {}, nullptr,
         false},
        {"restart surface", TestFilter::RealModel, 0, 0, nullptr, -1, 0, neb::NEB_SURFACE_CREATE_FAILED,
         {kRestartSurface}, nullptr, false},
        // A failed warp and a border fill asked for other than bilinear or bicubic: the output goes
        // back with the error.
        {"warp", TestFilter::RealModel, 1, -1, neb::compute::KernelIDDBWarpFuseBorderFillY, -1, 0,
         neb::NEB_OPENCL_FAILED, {}, L"WarpFuseWithBorderFill(", true},
        {"interpolation 2", TestFilter::RealModel, 1, -1, nullptr, 2, 0, neb::NEB_INVALID_PARAM, {},
         L"NEB_INVALID_PARAM", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        faults = noisetest::Faults();
        MakeFilter(c.model, faulty);
        for (int i = 0; i < c.framesBefore; ++i) Run(Flat(static_cast<uint8_t>(50 + i)));
        trace_.traces.clear();
        if (c.failSurfaceFrom >= 0) faults.failSurfaceFrom = faults.surfacesMade + c.failSurfaceFrom;
        if (c.failKernel) faults.failLaunchOf = c.failKernel;
        filter_->forcedInterpolation = c.forcedInterpolation;
        NEBRefPtr<NEBCSurface> input;
        if (c.input == 0) input = Flat(100);
        if (c.input == 1) {
            NEBRefPtr<cmtest::FaultySurface> uncopyable = new cmtest::FaultySurface(Flat(100));
            uncopyable->failDuplicate = true;
            input = uncopyable;
        }
        if (c.input == 2)
            input = PictureSurface(cliptest::Plane(kWidth, kHeight, 100), neb::NEBFT_FRAME_PROGRESSIVE, -1, -1, nullptr,
                                   neb::NEBPF_BGRA);
        NEBRefPtr<NEBCSurface> out = Run(input, c.result);
        EXPECT_EQ(bool(out), c.output);
        for (const std::wstring& line : c.traces) EXPECT_TRUE(Traced(L"ImageStabilization", line)) << Narrow(line.c_str());
        if (c.traces.empty()) {
            for (const auto& line : trace_.traces) EXPECT_NE(line.scope, L"ImageStabilization") << Narrow(line.message.c_str());
        }
        if (c.checked) {
            bool found = false;
            for (const auto& line : trace_.traces)
                found |= line.scope == L"RETURN_IF_FAILED" && line.message.find(c.checked) != std::wstring::npos;
            EXPECT_TRUE(found) << Narrow(c.checked);
        }
        filter_->Terminate();
        filter_ = nullptr;
    }

    filter_ = new TestFilter(device_);
    filter_->model = TestFilter::NoModel;
    EXPECT_EQ(filter_->Init(), neb::NEB_NO_MEMORY);
    EXPECT_TRUE(Traced(L"ImageStabilization", L"StillpixVer2Filter::Init - Motion model creation Failed"));
}

}  // namespace
