// The black-border detector: its three kernels against the CPU reference, the per-frame verdicts
// on letterboxed, pillarboxed, full and dark planes, the hysteresis of the smoothed verdict, the
// change measure and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "StillpixVer2/BorderDetect/borderdetectfilter.h"
#include "StillpixVer2/BorderDetect/borderdetectkernels.h"
#include "border_reference.h"
#include "me_test_support.h"
#include "vq_test_support.h"

namespace {

using neb::NEBFloatRect;
using neb::NEBRefPtr;
using neb::compute::NEBCBorderPlane;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCPlane;
using neb::compute::TalvorBorderDetectFilter;
using neb::compute::TalvorBorderDetectFilterVer2;
using neb_test::MeRefPlane;

const uint8_t kBlack = 16;

// A plane of video black with a blurred texture in columns [x0, x1) of rows [y0, y1), plus
// `lift` on every content sample.
MeRefPlane Picture(int32_t width, int32_t height, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                   int32_t lift = 0, uint32_t seed = 5) {
    const MeRefPlane texture = metest::Texture(width, height, seed);
    MeRefPlane plane(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const bool content = x >= x0 && x < x1 && y >= y0 && y < y1;
            plane.At(x, y) = content ? static_cast<uint8_t>(std::min(255, texture.At(x, y) + lift)) : kBlack;
        }
    return plane;
}

MeRefPlane Full(int32_t width, int32_t height, int32_t lift = 0) {
    return Picture(width, height, 0, width, 0, height, lift);
}

// The plane with its bytes as they stand, row padding included (written through the plane's
// buffer view: an image copy writes only the picture).
NEBRefPtr<NEBCPlane> Upload(neb::compute::NEBCDevice* device, const MeRefPlane& plane) {
    NEBRefPtr<NEBCPlane> out;
    EXPECT_EQ(device->GetMemoryFactory()->CreatePlane(neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT8,
                                                      plane.width, plane.height, 0, 0, nullptr, &out),
              neb::NEB_OK);
    if (!out) return out;
    EXPECT_EQ(out->GetHPitch(), plane.pitch);
    if (out->GetHPitch() != plane.pitch) return nullptr;
    NEBRefPtr<NEBCBuffer> bytes;
    EXPECT_EQ(out->ToBuffer(&bytes), neb::NEB_OK);
    if (!bytes) return nullptr;
    EXPECT_EQ(bytes->CopyFromSystemMemory(static_cast<uint32_t>(plane.bytes.size()), plane.bytes.data(), true),
              neb::NEB_OK);
    return out;
}

// What the column kernel reads: every byte of every row, through the buffer view.
MeRefPlane Download(NEBCPlane* plane) {
    MeRefPlane out(plane->GetWidth(), plane->GetHeight());
    NEBRefPtr<NEBCBuffer> bytes;
    EXPECT_EQ(plane->ToBuffer(&bytes), neb::NEB_OK);
    if (!bytes) return out;
    const std::vector<uint8_t> data = metest::Read<uint8_t>(bytes);
    EXPECT_GE(data.size(), out.bytes.size());
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), out.bytes.size())),
              out.bytes.begin());
    return out;
}

struct Edges {
    float left, top, right, bottom;
};

Edges EdgesOf(const NEBFloatRect& rect) { return {rect.GetLeft(), rect.GetTop(), rect.GetRight(), rect.GetBottom()}; }

bool operator==(const Edges& a, const Edges& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::ostream& operator<<(std::ostream& os, const Edges& e) {
    return os << "(" << e.left << ", " << e.top << ", " << e.right << ", " << e.bottom << ")";
}

// The smoothing detector fed with one frame's analysis again and again, as identical frames
// would give it, without running the kernels for each.
class ReplayedBorderDetect : public TalvorBorderDetectFilterVer2 {
public:
    struct Analysis {
        int32_t width, height, left, right, top, bottom, meanLuma;
        bool detected, anyValid;
    };

    ReplayedBorderDetect(neb::compute::NEBCDevice* device) : TalvorBorderDetectFilterVer2(device, nullptr) {}

    // The per-frame analysis of `plane` alone.
    Analysis Analyse(NEBCPlane* plane) {
        EXPECT_EQ(Init(), neb::NEB_OK);
        EXPECT_EQ(TalvorBorderDetectFilter::Execute(NEBCBorderPlane(plane)), neb::NEB_OK);
        return {m_currWidth, m_currHeight, m_left, m_right, m_top, m_bottom, m_meanLuma, m_borderDetected,
                m_anyValid};
    }

    // `frames` frames with that analysis; the count at which the held verdict first equals `on`
    // (-1 when it never does).
    int32_t Replay(const Analysis& a, int32_t frames, bool on) {
        int32_t reached = -1;
        for (int32_t i = 1; i <= frames; ++i) {
            m_currWidth = a.width;
            m_currHeight = a.height;
            m_left = a.left;
            m_right = a.right;
            m_top = a.top;
            m_bottom = a.bottom;
            m_meanLuma = a.meanLuma;
            m_borderDetected = a.detected;
            m_anyValid = a.anyValid;
            m_updated = true;
            Smooth();
            if (reached < 0 && m_borderDetected == on) reached = i;
        }
        return reached;
    }

    Edges Held() {
        bool detected = false;
        NEBFloatRect rect;
        float value = -1.0f;
        GetBorder(detected, rect, value);
        EXPECT_EQ(value, 0.0f);
        return EdgesOf(rect);
    }
};

class BorderDetectTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }

    static bool On(TalvorBorderDetectFilterVer2& filter) {
        bool detected = false;
        NEBFloatRect rect;
        float value = -1.0f;
        filter.GetBorder(detected, rect, value);
        return detected;
    }

    // Frames of `plane` until the smoothed verdict equals `on`, at most `limit`; the count.
    static int32_t FramesUntil(TalvorBorderDetectFilterVer2& filter, NEBCPlane* plane, bool on, int32_t limit) {
        for (int32_t i = 1; i <= limit; ++i) {
            EXPECT_EQ(filter.Execute(NEBCBorderPlane(plane)), neb::NEB_OK);
            if (On(filter) == on) return i;
        }
        return -1;
    }
};

// ---- kernels -----------------------------------------------------------------------------------

TEST_F(BorderDetectTest, KernelsEqualTheReference) {
    struct Case {
        const char* name;
        int32_t width, height;
    };
    const Case cases[] = {
        {"226 x 128", 226, 128}, {"192 x 128", 192, 128}, {"160 x 120", 160, 120},
        {"256 x 128, the largest", 256, 128}, {"20 x 9", 20, 9},
    };
    neb::compute::BorderDetectGPU kernels(device_, nullptr);
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bands of random level and texture amplitude, so that every flag occurs; the row
        // padding is random too, as the column kernel reads it.
        MeRefPlane plane(c.width, c.height);
        for (uint8_t& byte : plane.bytes) byte = static_cast<uint8_t>(random());
        std::vector<int32_t> rowLevel(static_cast<size_t>(c.height)), columnLevel(static_cast<size_t>(c.width));
        for (int32_t y = 0; y < c.height; ++y)
            rowLevel[static_cast<size_t>(y)] = y % 3 == 0 ? static_cast<int32_t>(random() % 120) : rowLevel[y - 1];
        for (int32_t x = 0; x < c.width; ++x)
            columnLevel[static_cast<size_t>(x)] = x % 5 == 0 ? static_cast<int32_t>(random() % 100) : columnLevel[x - 1];
        for (int32_t y = 0; y < c.height; ++y) {
            const int32_t amplitude = static_cast<int32_t>(random() % 40);
            for (int32_t x = 0; x < c.width; ++x) {
                const int32_t noise = amplitude ? static_cast<int32_t>(random() % (2 * amplitude + 1)) - amplitude : 0;
                plane.At(x, y) = static_cast<uint8_t>(std::clamp(rowLevel[y] + columnLevel[x] + noise, 0, 255));
            }
        }
        if (c.width == 256) {
            for (int32_t x = 0; x < c.width; ++x) plane.At(x, 0) = 255;  // the largest row sum
        }
        NEBRefPtr<NEBCPlane> device = Upload(device_, plane);
        ASSERT_TRUE(device);
        const MeRefPlane bytes = Download(device);

        const int32_t columns = 16 * ((c.width + 15) / 16);
        NEBRefPtr<NEBCBuffer> rowProc = metest::Buffer(device_, std::vector<uint32_t>(4 * c.height, 0xA5A5A5A5u));
        NEBRefPtr<NEBCBuffer> colProc = metest::Buffer(device_, std::vector<uint32_t>(2 * columns, 0xA5A5A5A5u));
        NEBRefPtr<NEBCBuffer> rowScan = metest::Buffer(device_, std::vector<uint32_t>(c.height, 0xA5A5A5A5u));
        NEBRefPtr<NEBCBuffer> colScan = metest::Buffer(device_, std::vector<uint32_t>(columns, 0xA5A5A5A5u));
        ASSERT_EQ(kernels.HStatScan(device, rowProc), neb::NEB_OK);
        ASSERT_EQ(kernels.VStatScan(device, colProc), neb::NEB_OK);
        ASSERT_EQ(kernels.StatScan(rowProc, rowScan, columns, c.height, 35, 70, 16, 70, true), neb::NEB_OK);
        ASSERT_EQ(kernels.StatScan(colProc, colScan, columns, c.height, 35, 70, 16, 70, false), neb::NEB_OK);

        const std::vector<uint32_t> rows = neb_test::RefBorderRowProc(bytes);
        EXPECT_EQ(metest::Read<uint32_t>(rowProc), rows);
        const std::vector<uint32_t> cols = neb_test::RefBorderColProc(bytes);
        EXPECT_EQ(metest::Read<uint32_t>(colProc), cols);
        // Every row and column has its flag byte; the words past them are untouched.
        std::vector<uint32_t> rowFlags = neb_test::RefBorderStatScan(rows, c.height);
        rowFlags.resize(static_cast<size_t>(c.height), 0xA5A5A5A5u);
        EXPECT_EQ(metest::Read<uint32_t>(rowScan), rowFlags);
        std::vector<uint32_t> colFlags = neb_test::RefBorderStatScan(cols, columns);
        colFlags.resize(static_cast<size_t>(columns), 0xA5A5A5A5u);
        EXPECT_EQ(metest::Read<uint32_t>(colScan), colFlags);
        // The content differs enough for each flag to occur.
        uint32_t seen = 0;
        for (int32_t e = 0; e < c.height; ++e) seen |= neb_test::RefBorderFlag(rowFlags, e);
        if (c.height > 100) {
            EXPECT_EQ(seen, 7u);
        }
    }
}

// ---- per-frame verdicts and the smoothed verdict -----------------------------------------------

TEST_F(BorderDetectTest, VerdictsOfTypicalPictures) {
    struct Case {
        const char* name;
        MeRefPlane plane;
        bool detected, anyValid;  // of one frame
        Edges edges;              // of one frame
        bool on;                  // after 80 frames
        Edges held;               // after 80 frames
    };
    // 226 x 128 is a 16:9 level; a 2.35:1 picture in it is 96 rows high, a 4:3 one 170 wide.
    const Edges full = {0, 0, 225, 127};
    const std::vector<Case> cases = {
        {"2.35:1 letterbox", Picture(226, 128, 0, 226, 16, 112), true, true, {0, 16, 225, 111}, true,
         {0, 16, 225, 111}},
        {"4:3 pillarbox", Picture(226, 128, 28, 198, 0, 128), true, true, {28, 0, 197, 127}, true, {28, 0, 197, 127}},
        {"1.85:1 letterbox", Picture(226, 128, 0, 226, 3, 125), true, true, {0, 3, 225, 124}, true, {0, 3, 225, 124}},
        // Balanced, but 1.5:1 is none of the standard ratios.
        {"1.5:1 pillarbox", Picture(226, 128, 17, 209, 0, 128), true, true, {17, 0, 208, 127}, false, full},
        {"full-frame content", Full(226, 128), false, true, full, false, full},
        {"dark flat frame", Picture(226, 128, 0, 0, 0, 0), false, false, full, false, full},
        // A band of 10 % at the left and none at the right is not balanced.
        {"band at the left only", Picture(226, 128, 23, 226, 0, 128), false, true, {23, 0, 225, 127}, false, full},
        // Two dark columns at the right are tolerated.
        {"two dark columns at the right", Picture(226, 128, 0, 224, 0, 128), false, true, {0, 0, 223, 127}, false,
         full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NEBRefPtr<NEBCPlane> plane = Upload(device_, c.plane);
        ASSERT_TRUE(plane);

        TalvorBorderDetectFilter single(device_, nullptr);
        ASSERT_EQ(single.Init(), neb::NEB_OK);
        ASSERT_EQ(single.Execute(NEBCBorderPlane(plane)), neb::NEB_OK);
        bool detected = false, anyValid = false;
        NEBFloatRect rect;
        single.GetBorderRect(detected, rect, anyValid);
        EXPECT_EQ(detected, c.detected);
        EXPECT_EQ(anyValid, c.anyValid);
        EXPECT_EQ(EdgesOf(rect), c.edges);
        bool valid = false;
        single.GetAnalysedRect(rect, valid);
        EXPECT_TRUE(valid);
        EXPECT_EQ(EdgesOf(rect), full);

        // The same frame 80 times: the smoothed verdict switches on at the 80th when it is on.
        ReplayedBorderDetect smoothed(device_);
        const ReplayedBorderDetect::Analysis analysis = smoothed.Analyse(plane);
        EXPECT_EQ(smoothed.Replay(analysis, 80, true), c.on ? 80 : -1);
        EXPECT_EQ(smoothed.Held(), c.held);
    }
}

TEST_F(BorderDetectTest, HysteresisCounts) {
    NEBRefPtr<NEBCPlane> letterbox = Upload(device_, Picture(226, 128, 0, 226, 16, 112));
    NEBRefPtr<NEBCPlane> full = Upload(device_, Full(226, 128));
    NEBRefPtr<NEBCPlane> dark = Upload(device_, Picture(226, 128, 0, 0, 0, 0));
    ASSERT_TRUE(letterbox && full && dark);
    const Edges letterboxEdges = {0, 16, 225, 111}, fullEdges = {0, 0, 225, 127};

    // Frames through Execute: from confidence 0, 80 bordered frames switch on (0.8014), and
    // from there 24 unbordered ones switch off.
    TalvorBorderDetectFilterVer2 filter(device_, nullptr);
    ASSERT_EQ(filter.Init(), neb::NEB_OK);
    EXPECT_EQ(FramesUntil(filter, letterbox, true, 90), 80);
    EXPECT_EQ(FramesUntil(filter, full, false, 30), 24);

    // The same steps replayed, and the longer runs.
    ReplayedBorderDetect replayed(device_);
    const ReplayedBorderDetect::Analysis bordered = replayed.Analyse(letterbox);
    const ReplayedBorderDetect::Analysis unbordered = replayed.Analyse(full);
    const ReplayedBorderDetect::Analysis darkFlat = replayed.Analyse(dark);
    EXPECT_FALSE(darkFlat.anyValid);
    EXPECT_LE(darkFlat.meanLuma, 60);
    EXPECT_EQ(replayed.Replay(bordered, 80, true), 80);
    EXPECT_EQ(replayed.Held(), letterboxEdges);
    EXPECT_EQ(replayed.Replay(unbordered, 24, false), 24);
    EXPECT_EQ(replayed.Held(), fullEdges);
    // Dark frames change neither the confidence nor the state, in either state.
    replayed.Replay(darkFlat, 100, true);
    const int32_t again = replayed.Replay(bordered, 100, true);
    EXPECT_GT(again, 0);
    EXPECT_LT(again, 80);
    EXPECT_EQ(replayed.Replay(darkFlat, 100, false), -1);
    EXPECT_EQ(replayed.Held(), letterboxEdges);
    // Saturated by a long run of bordered frames, it takes 35 unbordered ones to switch off.
    replayed.Replay(bordered, 1000, false);
    EXPECT_EQ(replayed.Replay(unbordered, 40, false), 35);
}

TEST_F(BorderDetectTest, ANewBorderAfterASwitchOffCountsOnlyFreshAverages) {
    // 192 x 128: a 4:3 pillarbox (170 columns) and a 16:9 letterbox (108 rows). The area common
    // to both, 170 x 108, has no standard ratio: averages of the old border mixed into the new
    // one fail the aspect test, and the confidence sinks further before it rises.
    NEBRefPtr<NEBCPlane> pillarbox = Upload(device_, Picture(192, 128, 11, 181, 0, 128));
    NEBRefPtr<NEBCPlane> letterbox = Upload(device_, Picture(192, 128, 0, 192, 10, 118));
    NEBRefPtr<NEBCPlane> full = Upload(device_, Full(192, 128));
    ASSERT_TRUE(pillarbox && letterbox && full);

    ReplayedBorderDetect filter(device_);
    const ReplayedBorderDetect::Analysis first = filter.Analyse(pillarbox);
    const ReplayedBorderDetect::Analysis second = filter.Analyse(letterbox);
    const ReplayedBorderDetect::Analysis none = filter.Analyse(full);
    ASSERT_EQ(filter.Replay(first, 80, true), 80);
    EXPECT_EQ(filter.Held(), (Edges{11, 0, 180, 127}));
    ASSERT_EQ(filter.Replay(none, 24, false), 24);
    // The confidence from where the switch-off left it, every letterbox frame passing.
    float confidence = 0.0f;
    for (int32_t i = 0; i < 80; ++i) confidence = confidence + 0.02f * (1.0f - confidence);
    for (int32_t i = 0; i < 24; ++i) confidence = confidence + 0.02f * (0.0f - confidence);
    int32_t expected = 0;
    while (confidence < 0.8f) {
        confidence = confidence + 0.02f * (1.0f - confidence);
        ++expected;
    }
    EXPECT_EQ(filter.Replay(second, 100, true), expected);
    EXPECT_EQ(filter.Held(), (Edges{0, 10, 191, 117}));
}

// ---- plane sizes -------------------------------------------------------------------------------

TEST_F(BorderDetectTest, EachPlaneIsAnalysedAtItsOwnSize) {
    struct Step {
        const char* name;
        MeRefPlane plane;
        bool detected;
        Edges edges;
    };
    // 226, 200 and 240 wide share a row pitch of 256 bytes; 160 x 120 has rows past the last
    // multiple of 16.
    const std::vector<Step> steps = {
        {"226 x 128 letterbox", Picture(226, 128, 0, 226, 16, 112), true, {0, 16, 225, 111}},
        {"200 x 128 full", Full(200, 128), false, {0, 0, 199, 127}},
        {"240 x 128 pillarbox", Picture(240, 128, 20, 220, 0, 128), true, {20, 0, 219, 127}},
        {"226 x 128 full", Full(226, 128), false, {0, 0, 225, 127}},
        {"160 x 120 full", Full(160, 120), false, {0, 0, 159, 119}},
        {"160 x 120 letterbox of 6 rows", Picture(160, 120, 0, 160, 6, 114), true, {0, 6, 159, 113}},
        {"160 x 120 band of 8 rows at the bottom", Picture(160, 120, 0, 160, 0, 112), false, {0, 0, 159, 111}},
    };
    TalvorBorderDetectFilter filter(device_, nullptr);
    ASSERT_EQ(filter.Init(), neb::NEB_OK);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        NEBRefPtr<NEBCPlane> plane = Upload(device_, step.plane);
        ASSERT_TRUE(plane);
        ASSERT_EQ(filter.Execute(NEBCBorderPlane(plane)), neb::NEB_OK);
        bool detected = false, anyValid = false, valid = false;
        NEBFloatRect rect, analysed;
        filter.GetBorderRect(detected, rect, anyValid);
        filter.GetAnalysedRect(analysed, valid);
        EXPECT_TRUE(valid);
        EXPECT_EQ(EdgesOf(analysed), (Edges{0, 0, static_cast<float>(step.plane.width - 1),
                                            static_cast<float>(step.plane.height - 1)}));
        EXPECT_EQ(detected, step.detected);
        EXPECT_TRUE(anyValid);
        EXPECT_EQ(EdgesOf(rect), step.edges);
    }
}

// ---- change measure ----------------------------------------------------------------------------

TEST_F(BorderDetectTest, ChangeValueFollowsMeanAndDeviation) {
    TalvorBorderDetectFilter filter(device_, nullptr);
    int32_t value = 0;
    filter.GetChangeValue(value);
    EXPECT_EQ(value, 1023);
    ASSERT_EQ(filter.Init(), neb::NEB_OK);
    struct Frame {
        const char* name;
        MeRefPlane plane;
        int32_t change;
    };
    // Lifting every sample by 10 keeps the deviation and moves the mean by 10: 7 x 10 - 7.
    const std::vector<Frame> frames = {
        {"first frame", Full(192, 128), 1023},
        {"the same", Full(192, 128), 0},
        {"lifted by 10", Full(192, 128, 10), 63},
        // Against the last frame the mean moves by 10, against the one before it by 0: the
        // smaller counts.
        {"back", Full(192, 128), 0},
        {"dark and flat", Picture(192, 128, 0, 0, 0, 0), 1023},
    };
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.name);
        NEBRefPtr<NEBCPlane> plane = Upload(device_, frame.plane);
        ASSERT_TRUE(plane);
        ASSERT_EQ(filter.Execute(NEBCBorderPlane(plane)), neb::NEB_OK);
        filter.GetChangeValue(value);
        EXPECT_EQ(value, frame.change);
    }
}

// ---- bad input ---------------------------------------------------------------------------------

TEST_F(BorderDetectTest, BadInputIsRefusedAndReportsNothing) {
    TalvorBorderDetectFilterVer2 filter(device_, nullptr);
    EXPECT_EQ(filter.GetMaxWidth(), 256);
    EXPECT_EQ(filter.GetMaxHeight(), 128);
    NEBRefPtr<NEBCPlane> good = Upload(device_, Full(64, 32));
    ASSERT_TRUE(good);
    EXPECT_EQ(filter.Execute(NEBCBorderPlane(good)), neb::NEB_NOT_INITIALIZED);
    EXPECT_TRUE(Traced(L"TalvorBorderDetectFilter", L"TalvorBorderDetectFilter::Execute called before Init"));
    ASSERT_EQ(filter.Init(), neb::NEB_OK);
    EXPECT_EQ(filter.Execute(NEBCBorderPlane()), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"TalvorBorderDetectFilter", L"TalvorBorderDetectFilter::Execute invalid param"));
    const int32_t sizes[][2] = {{257, 128}, {256, 129}};
    for (const auto& size : sizes) {
        NEBRefPtr<NEBCPlane> large = Upload(device_, Full(size[0], size[1]));
        ASSERT_TRUE(large);
        EXPECT_EQ(filter.Execute(NEBCBorderPlane(large)), neb::NEB_INVALID_PARAM);
    }
    EXPECT_TRUE(Traced(L"TalvorBorderDetectFilter",
                       L"TalvorBorderDetectFilter::Execute plane of 256 x 129 outside 1..256 x 1..128"));
    // Nothing analysed yet: no verdict, no analysed rectangle, no change value.
    bool detected = true, anyValid = true, valid = true;
    NEBFloatRect rect(1.0f, 1.0f);
    filter.GetBorderState(detected, anyValid);
    EXPECT_FALSE(detected);
    EXPECT_FALSE(anyValid);
    filter.GetAnalysedRect(rect, valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(EdgesOf(rect), (Edges{0, 0, 0, 0}));
    int32_t value = 0;
    filter.GetChangeValue(value);
    EXPECT_EQ(value, 1023);
    // Terminate releases everything; Init makes the holder again and the next plane its buffers.
    EXPECT_EQ(filter.Terminate(), neb::NEB_OK);
    EXPECT_EQ(filter.Execute(NEBCBorderPlane(good)), neb::NEB_NOT_INITIALIZED);
    ASSERT_EQ(filter.Init(), neb::NEB_OK);
    EXPECT_EQ(filter.Execute(NEBCBorderPlane(good)), neb::NEB_OK);
    filter.GetAnalysedRect(rect, valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(EdgesOf(rect), (Edges{0, 0, 63, 31}));
}

}  // namespace
