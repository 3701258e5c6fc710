// The global motion model driver: the pyramid level the border detector runs on, the border in
// frame pixels, what the model is handed, the reset of the first frame, the model the first
// Configure chooses, the settings it passes on, and the frames it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "StillpixVer2/ImageStabilization/MotionModel/motionmodeldriver.h"
#include "imst_test_support.h"
#include "me_test_support.h"
#include "vq_test_support.h"

namespace {

using neb::NEB_ERROR;
using neb::NEBFloatRect;
using neb::NEBRefPtr;
using namespace neb::compute;

// The text ends in its newline: the reset test compares the first captured line with it as a
// whole, so both must stay identical.
const char* const kResetLine = "TalvorMotionEstimationFilter::Execute reset, IMST switched on\n";

struct Size {
    int32_t width, height;
};

// Three levels of a 640 x 360 frame; only the last fits the border detector.
const std::vector<Size> kPyramid = {{640, 360}, {320, 180}, {160, 90}};

// Stands in for the detector: records the planes it is given and reports what the test sets.
class FakeBorderDetector : public TalvorBorderDetectFilterVer2 {
public:
    // Both base arguments are null because Execute and the getters below are overridden and answer
    // from plain fields, without a device.
    FakeBorderDetector() : TalvorBorderDetectFilterVer2(nullptr, nullptr) {}
    NEB_ERROR Execute(const NEBCBorderPlane& plane) override {
        // The raw pointer is noted without a reference of its own. The fixture's planes_ keep the
        // planes alive while a test compares against this list.
        seen.push_back(plane.Get());
        return result;
    }
    // The rectangle is handed over as the test set it, in pixels of the analysed level, so any
    // scaling seen in the output is the driver's work.
    void GetBorder(bool& detected, NEBFloatRect& rect, float& value) override {
        detected = found, rect = border, value = borderValue;
    }
    void GetAnalysedRect(NEBFloatRect& rect, bool& valid) override { rect = analysed, valid = analysedValid; }
    void GetChangeValue(int32_t& value) override { value = change; }

    std::vector<NEBCPlane*> seen;
    // Execute returns this, but a failure clears none of the fields below: the getters go on
    // answering, which the failed-detector case relies on.
    NEB_ERROR result = neb::NEB_OK;
    bool found = false;
    NEBFloatRect border;
    float borderValue = 0.0f;
    NEBFloatRect analysed;
    bool analysedValid = false;
    // The driver passes this on to the model as sceneValue.
    int32_t change = 1023;
};

// The version-2 model, noting the arguments of every Process.
class RecordingModel : public TalvorImageStabilizationFilterVer2 {
public:
    // One entry per Process call. perLevel copies the pointers and not the records, so a test can
    // check which buffer each level was given.
    struct Call {
        uint32_t width, height;
        std::vector<SADInfo*> perLevel;  // levels 0 ... lastLevel
        uint32_t firstLevel, lastLevel;
        bool reset, borderFound, analysedValid;
        int32_t sceneValue;
        bool shakeDetect;
    };
    int32_t Process(DriverDevice* device, uint32_t width, uint32_t height, SADInfo* perLevel[], MEPlan plans[],
                    uint32_t firstLevel, uint32_t lastLevel, MotionModelOutput* output, bool reset, bool borderFound,
                    bool analysedValid, int32_t sceneValue, bool shakeDetect) override {
        // lastLevel is inclusive, so lastLevel + 1 pointers are read: a lastLevel of 1 copies
        // entries 0 and 1. The caller must have filled every entry from 0 on, also those below
        // firstLevel.
        calls.push_back({width, height, std::vector<SADInfo*>(perLevel, perLevel + lastLevel + 1), firstLevel,
                         lastLevel, reset, borderFound, analysedValid, sceneValue, shakeDetect});
        // The real model still runs after the arguments are noted, so tests can also look at the
        // state it leaves, such as m_recordCount and m_normWidth.
        return TalvorImageStabilizationFilterVer2::Process(device, width, height, perLevel, plans, firstLevel,
                                                           lastLevel, output, reset, borderFound, analysedValid,
                                                           sceneValue, shakeDetect);
    }
    std::vector<Call> calls;
};

// The version-2 model answering every frame with the same shift, in frame widths, along both
// axes in all seven transforms.
class ShiftingModel : public TalvorImageStabilizationFilterVer2 {
public:
    explicit ShiftingModel(float widths) : m_widths(widths) {}
    int32_t Process(DriverDevice*, uint32_t, uint32_t, SADInfo*[], MEPlan[], uint32_t, uint32_t,
                    MotionModelOutput* output, bool, bool, bool, int32_t, bool) override {
        // Element 3 is the horizontal shift and element 7 the vertical one. The other elements
        // keep what the caller's output record held.
        for (float* transform : output->transforms) transform[3] = transform[7] = m_widths;
        return 0;
    }

private:
    float m_widths;
};

// The defaults choose the version-2 model with a zoom of 100, a delay of 1 and a strength of 3; a
// test passes just the values it is about.
StabilizationSettings Settings(int32_t version = 2, float zoom = 100, int32_t delay = 1, float strength = 3) {
    StabilizationSettings settings;
    settings.version = version, settings.zoomFactor = zoom, settings.videoDelay = delay;
    settings.shakeStrength = strength;
    return settings;
}

// Opens the driver's detector and model members to the tests, so that either can be replaced by a
// double while Execute and Configure stay the real ones.
class TestDriver : public MotionModelDriver {
public:
    explicit TestDriver(NEBCDevice* device) : MotionModelDriver(device, nullptr) {}
    void ConfigureDefaults() {
        const StabilizationSettings settings = Settings();
        Configure(&settings);
    }
    // Does not depend on the model, so it may be called without a Configure. The returned pointer
    // is for setting answers and reading `seen`; the object itself is held by the driver's member.
    FakeBorderDetector* UseFakeDetector() {
        auto* fake = new FakeBorderDetector();
        m_pBorderDetector = fake;
        return fake;
    }
    // Call after Configure, which creates the model.
    RecordingModel* UseRecordingModel() { return UseModel(new RecordingModel()); }
    template <class Model>
    Model* UseModel(Model* model) {
        // The old model gives its buffers back through the driver's device first, because reset
        // destroys it. This also needs a model to be there already.
        m_pImageStabilization->ReleaseBuffers(&m_device);
        m_pImageStabilization.reset(model);
        return model;
    }
    TalvorBorderDetectFilterVer2* Detector() { return m_pBorderDetector; }
};

// A measurement of a 640 x 360 frame with the given levels searched; its copy holds `records`
// records of the end level, whose plan asks for `blocks`.
NEBRefPtr<STRUCT_ME> Motion(int32_t startLevel, int32_t endLevel, uint32_t blocks = 12, int32_t records = 12) {
    // The arguments may contradict each other on purpose: bad levels and too few records are
    // stored as given, so that the driver has something to refuse.
    NEBRefPtr<STRUCT_ME> motion = new STRUCT_ME();
    for (int32_t l = 0; l < kMELevelCount; ++l) {
        motion->plans[l].level = l;
        // Each level halves the one before, rounding down: level 2 is 160 x 90 and level 3 is 80 x
        // 45.
        motion->plans[l].width = 640u >> l;
        motion->plans[l].height = 360u >> l;
    }
    // The index is clamped so that an end level of 10 or a negative one does not write outside
    // plans. The unclamped value still goes into motion->endLevel below.
    MEPlan& end = motion->plans[std::min(std::max(endLevel, 0), kMELevelCount - 1)];
    end.blockCountX = blocks, end.blockCountY = 1, end.blockCountTotal = blocks;
    // The copy's size is set apart from the plan's block count. 11 records against 12 blocks make
    // a short copy.
    motion->blockCountX = records, motion->blockCountY = 1;
    // At least one record is allocated, so a count of -12 still comes with a buffer and is refused
    // for its count and not for a missing copy.
    motion->saddata.reset(new SADInfo[static_cast<size_t>(std::max(records, 1))]);
    for (int32_t i = 0; i < std::max(records, 1); ++i)
        motion->saddata[static_cast<size_t>(i)] = imsttest::Record(48 + 32 * i, 48, 4, -2);
    // Stored unclamped. startLevel is the coarsest level searched and endLevel the finest, so a
    // normal search has startLevel >= endLevel.
    motion->startLevel = startLevel, motion->endLevel = endLevel;
    return motion;
}

// An output record whose border fields hold what the driver must overwrite.
MotionModelOutput Output() {
    MotionModelOutput out = imsttest::ResetOutput();
    // Sevens differ from the zeros expected when no detection runs, so a field the driver forgot
    // to write shows up as a failure.
    out.borderFound = 1, out.borderTop = 7, out.borderLeft = 7, out.borderValue = 7;
    return out;
}

class MotionModelDriverTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        // If no device can be made, the assertion below ends SetUp and gtest skips the test body,
        // so the tests may use device_ unchecked.
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }

    // Empty planes of the given sizes, from level 0 on; the levels above stay empty.
    void MakePyramid(const std::vector<Size>& sizes) {
        // Tests call this once per case. Without the clearing, a shorter pyramid would keep the
        // coarser planes of the case before it.
        for (auto& plane : planes_) plane = nullptr;
        // A failed ASSERT leaves just this helper, not the calling test; the failure is still
        // reported.
        for (size_t l = 0; l < sizes.size(); ++l)
            ASSERT_EQ(device_->GetMemoryFactory()->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, sizes[l].width,
                                                               sizes[l].height, 0, 0, nullptr, &planes_[l]),
                      neb::NEB_OK);
    }
    // The frame size is independent of the motion's plans and of the planes. Tests use this to run
    // a 1920 x 1080 frame over the 640 x 360 pyramid.
    NEB_ERROR Run(MotionModelDriver& driver, const STRUCT_ME* motion, MotionModelOutput* output,
                  uint32_t width = 640, uint32_t height = 360) {
        return driver.Execute(width, height, motion, planes_, output);
    }

    imsttest::PrintCapture print_;
    NEBRefPtr<NEBCPlane> planes_[kMELevelCount];
};

// The model's shifts are frame widths; the warp takes the horizontal one as a fraction of the
// width and the vertical one as a fraction of the height. A shift of the same number of pixels
// along either axis reaches the warp as such, whatever the frame's aspect.
TEST_F(MotionModelDriverTest, BothShiftsReachTheWarpAsTheSamePixels) {
    // Wide, square and tall frames. At 1920 x 1080 a shift of 0.01 widths is 19.2 pixels, so the
    // vertical fraction must become 19.2 / 1080, about 0.0178. At 360 x 640 it is 3.6 pixels, or
    // 3.6 / 640 = 0.005625. The square frame leaves both at 0.01.
    const Size sizes[] = {{640, 360}, {1920, 1080}, {480, 480}, {360, 640}};
    MakePyramid(kPyramid);
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        TestDriver driver(device_);
        driver.ConfigureDefaults();
        driver.UseFakeDetector();
        driver.UseModel(new ShiftingModel(0.01f));
        NEBRefPtr<STRUCT_ME> motion = Motion(2, 0);
        MotionModelOutput out = Output();
        ASSERT_EQ(Run(driver, motion, &out, uint32_t(size.width), uint32_t(size.height)), neb::NEB_OK);
        for (const float* transform : out.transforms) {
            EXPECT_FLOAT_EQ(transform[3] * float(size.width), 0.01f * float(size.width));
            // The right side uses the width on purpose: the model measures both axes in frame
            // widths, so the expected pixel count is the same as for the horizontal shift.
            EXPECT_FLOAT_EQ(transform[7] * float(size.height), 0.01f * float(size.width));
        }
    }
}

// Candidates are the levels from endLevel to startLevel, both included, that have a plane of at
// most 256 x 128. The widest wins, and of two equally wide ones the coarser: with 256 x 128 at
// level 1 and 256 x 120 at level 2, level 2 is taken.
TEST_F(MotionModelDriverTest, TheDetectorRunsOnTheWidestFittingLevel) {
    // The sizes are listed from level 0 on. 257 x 100 and 200 x 129 each miss one limit by a
    // single pixel. In "levels outside the search" the 160 x 90 plane would fit, but it is level 2
    // and the search starts at level 1.
    struct Case {
        const char* name;
        std::vector<Size> sizes;
        int32_t startLevel, endLevel;
        int32_t expected;  // -1: the detector does not run
    } cases[] = {
        {"only the coarsest fits", {{640, 360}, {320, 180}, {160, 90}}, 2, 0, 2},
        {"the wider of two fitting", {{640, 360}, {256, 128}, {128, 64}}, 2, 0, 1},
        {"the coarser on equal widths", {{512, 256}, {256, 128}, {256, 120}, {128, 60}}, 3, 0, 2},
        {"too tall", {{640, 360}, {200, 129}}, 1, 0, -1},
        {"too wide", {{640, 360}, {257, 100}}, 1, 0, -1},
        {"nothing fits", {{640, 360}, {320, 180}}, 1, 0, -1},
        {"levels outside the search", {{640, 360}, {320, 180}, {160, 90}, {80, 45}}, 1, 0, -1},
        {"start below end", {{640, 360}, {160, 90}}, 0, 1, -1},
        {"an empty level", {{640, 360}, {160, 90}}, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakePyramid(c.sizes);
        TestDriver driver(device_);
        driver.ConfigureDefaults();
        FakeBorderDetector* fake = driver.UseFakeDetector();
        // The fake reports a border in every case, so zeros in the output can come from the driver
        // alone, when it has not asked the detector.
        fake->found = true, fake->border = NEBFloatRect(1, 2, 3, 4), fake->borderValue = 0.5f;
        NEBRefPtr<STRUCT_ME> motion = Motion(c.startLevel, c.endLevel);
        MotionModelOutput out = Output();
        EXPECT_EQ(Run(driver, motion, &out), neb::NEB_OK);
        // Finding no fitting level is not an error: Execute still returns NEB_OK, but it has to
        // clear the border fields instead of leaving the old values.
        if (c.expected < 0) {
            EXPECT_TRUE(fake->seen.empty());
            EXPECT_EQ(out.borderFound, 0);
            EXPECT_EQ(out.borderTop, 0.0f);
            EXPECT_EQ(out.borderLeft, 0.0f);
            EXPECT_EQ(out.borderValue, 0.0f);
        } else {
            ASSERT_EQ(fake->seen.size(), 1u);
            EXPECT_EQ(fake->seen[0], static_cast<NEBCPlane*>(planes_[c.expected]));
            EXPECT_EQ(out.borderFound, 1);
            EXPECT_EQ(out.borderValue, 0.5f);
        }
    }
}

TEST_F(MotionModelDriverTest, TheBorderIsScaledToFramePixelsAndTheModelGetsTheDetectorsFindings) {
    // left and top are the expected output in frame pixels. The level is 160 wide, so a 1920-wide
    // frame scales by 12 and the border at (10, 12) becomes (120, 144); a 640-wide frame scales by
    // 4 and gives (40, 48).
    struct Case {
        const char* name;
        NEB_ERROR detectorResult;
        bool found, analysedValid;
        NEBFloatRect analysed;
        uint32_t width, height;
        float left, top;
        int32_t change;
    } cases[] = {
        {"1080p frame over 160 x 90", neb::NEB_OK, true, true, NEBFloatRect(0, 0, 159, 89), 1920, 1080, 120, 144, 42},
        {"640 x 360 frame over 160 x 90", neb::NEB_OK, true, true, NEBFloatRect(0, 0, 159, 89), 640, 360, 40, 48,
         1023},
        // The detector keeps what its last analysis found.
        {"the detector failed", neb::NEB_INVALID_PARAM, true, true, NEBFloatRect(0, 0, 159, 89), 640, 360, 40, 48,
         1023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakePyramid(kPyramid);
        TestDriver driver(device_);
        driver.ConfigureDefaults();
        RecordingModel* model = driver.UseRecordingModel();
        FakeBorderDetector* fake = driver.UseFakeDetector();
        // The rectangles are left, top, right, bottom with inclusive edges: an analysed right edge
        // of 159 stands for 160 columns. Scaling by 1920 / 159 would put the left border near
        // 120.75 instead of 120.
        fake->result = c.detectorResult, fake->found = c.found, fake->border = NEBFloatRect(10, 12, 149, 77);
        fake->borderValue = 0.25f, fake->analysed = c.analysed, fake->analysedValid = c.analysedValid;
        fake->change = c.change;
        NEBRefPtr<STRUCT_ME> motion = Motion(2, 0);
        MotionModelOutput out = Output();
        // The detector's error becomes the result of Execute, yet the output is filled in all the
        // same. A caller cannot take an error as a sign of an untouched record.
        EXPECT_EQ(Run(driver, motion, &out, c.width, c.height), c.detectorResult);
        EXPECT_EQ(out.borderFound, c.found ? 1 : 0);
        EXPECT_FLOAT_EQ(out.borderLeft, c.left);
        EXPECT_FLOAT_EQ(out.borderTop, c.top);
        EXPECT_EQ(out.borderValue, 0.25f);
        // The model runs even when the detection failed.
        ASSERT_EQ(model->calls.size(), 1u);
        const RecordingModel::Call& call = model->calls[0];
        EXPECT_EQ(call.width, c.width);
        EXPECT_EQ(call.height, c.height);
        // Both levels are the motion's endLevel. The start level of 2 bounds the choice of the
        // detector's plane and does not reach the model.
        EXPECT_EQ(call.firstLevel, 0u);
        EXPECT_EQ(call.lastLevel, 0u);
        EXPECT_EQ(call.borderFound, c.found);
        EXPECT_EQ(call.analysedValid, c.analysedValid);
        EXPECT_EQ(call.sceneValue, c.change);
        EXPECT_FALSE(call.shakeDetect);
    }
}

TEST_F(MotionModelDriverTest, EveryLevelTheModelReadsGetsTheEndLevelsRecords) {
    MakePyramid(kPyramid);
    TestDriver driver(device_);
    driver.ConfigureDefaults();
    RecordingModel* model = driver.UseRecordingModel();
    driver.UseFakeDetector();
    // An end level above 0 makes the model's array longer than one entry, so the entry below the
    // end level is checked as well.
    NEBRefPtr<STRUCT_ME> motion = Motion(3, 1);
    MotionModelOutput out = Output();
    EXPECT_EQ(Run(driver, motion, &out), neb::NEB_OK);
    ASSERT_EQ(model->calls.size(), 1u);
    EXPECT_EQ(model->calls[0].firstLevel, 1u);
    EXPECT_EQ(model->calls[0].lastLevel, 1u);
    // Two entries, for levels 0 and 1, and both point to the one buffer the measurement holds.
    EXPECT_EQ(model->calls[0].perLevel, std::vector<SADInfo*>(2, motion->saddata.get()));
    // The model fitted the frame's records, read at the end level's size.
    EXPECT_EQ(model->m_recordCount, 12u);
    // 640 >> 1 = 320: the width comes from the end level's plan, not from the 640-wide frame
    // passed to Execute.
    EXPECT_EQ(model->m_normWidth, 320);
}

TEST_F(MotionModelDriverTest, TheRealDetectorAnalysesTheChosenLevel) {
    MakePyramid({{640, 360}, {320, 180}});
    // Fills level 2, which MakePyramid left empty, with real picture content. Levels 0 and 1 are
    // too large, so this is the plane the detector has to get.
    planes_[2] = metest::Upload(device_, metest::Texture(160, 90, 3));
    ASSERT_TRUE(planes_[2]);
    TestDriver driver(device_);
    driver.ConfigureDefaults();
    NEBRefPtr<STRUCT_ME> motion = Motion(2, 0);
    MotionModelOutput out = Output();
    ASSERT_EQ(Run(driver, motion, &out, 1920, 1080), neb::NEB_OK);
    NEBFloatRect analysed;
    bool valid = false;
    driver.Detector()->GetAnalysedRect(analysed, valid);
    EXPECT_TRUE(valid);
    // The analysed area stays in pixels of the 160 x 90 level, with inclusive edges, although the
    // frame is 1920 x 1080.
    EXPECT_EQ(analysed.GetRight(), 159.0f);
    EXPECT_EQ(analysed.GetBottom(), 89.0f);
    // Full-frame content: no border, the active area starts at the origin.
    EXPECT_EQ(out.borderFound, 0);
    EXPECT_EQ(out.borderTop, 0.0f);
    EXPECT_EQ(out.borderLeft, 0.0f);
}

TEST_F(MotionModelDriverTest, OnlyTheFirstFrameResetsTheModel) {
    MakePyramid(kPyramid);
    TestDriver driver(device_);
    driver.ConfigureDefaults();
    RecordingModel* model = driver.UseRecordingModel();
    driver.UseFakeDetector();
    // Drops what was printed during setup, so that the first line left at the end belongs to the
    // frames run here.
    print_.lines.clear();
    // A refused frame is not the first: the reset waits for a frame the model sees.
    NEBRefPtr<STRUCT_ME> shortCopy = Motion(2, 0, 12, 11);
    MotionModelOutput out = Output();
    EXPECT_EQ(Run(driver, shortCopy, &out), neb::NEB_FAIL);
    EXPECT_EQ(print_.Count(kResetLine), 0);

    NEBRefPtr<STRUCT_ME> motion = Motion(2, 0);
    for (int frame = 0; frame < 3; ++frame) {
        out = Output();
        EXPECT_EQ(Run(driver, motion, &out), neb::NEB_OK);
        // The count stays at 1 through all three frames: the line is printed on the first and not
        // again.
        EXPECT_EQ(print_.Count(kResetLine), 1);
    }
    // Three calls for four Execute calls: the refused frame never got as far as the model.
    ASSERT_EQ(model->calls.size(), 3u);
    EXPECT_TRUE(model->calls[0].reset);
    EXPECT_FALSE(model->calls[1].reset);
    EXPECT_FALSE(model->calls[2].reset);
    EXPECT_EQ(print_.lines.front(), kResetLine);
}

TEST_F(MotionModelDriverTest, TheFirstConfigureChoosesTheModel) {
    struct Case {
        // The version given first decides: 0 takes the other model, while 2, 1 and -1 all lead to
        // version 2. The second version is there to show that it changes nothing.
        int32_t first, second;
        bool version2;
    } cases[] = {{0, 2, false}, {2, 0, true}, {1, 0, true}, {-1, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "versions " << c.first << ", " << c.second);
        MotionModelDriver driver(device_, nullptr);
        // There is no model before the first Configure, so callers have to check for null until
        // then.
        EXPECT_EQ(driver.GetImageStabilization(), nullptr);
        StabilizationSettings settings = Settings(c.first);
        driver.Configure(&settings);
        TalvorImageStabilizationFilter* model = driver.GetImageStabilization();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(dynamic_cast<TalvorImageStabilizationFilterVer2*>(model) != nullptr, c.version2);
        settings = Settings(c.second);
        driver.Configure(&settings);
        // The same object must survive, not just the same type: a new model would lose the state
        // gathered over earlier frames.
        EXPECT_EQ(driver.GetImageStabilization(), model);
    }
}

TEST_F(MotionModelDriverTest, ConfigurePassesZoomDelayAndStrengthToTheModel) {
    MakePyramid(kPyramid);
    TestDriver driver(device_);
    driver.UseFakeDetector();
    // Fetched before any Configure and read after each one, so the driver must update this object
    // in place. The three values below are the defaults that hold until then.
    Events* events = driver.GetDriverDevice()->GetEvents();
    EXPECT_EQ(events->GetZoomFactor(), 75.0f);
    EXPECT_EQ(events->GetVideoDelay(), 6.0f);
    EXPECT_EQ(events->GetShakeStrength(), 3.0f);
    NEBRefPtr<STRUCT_ME> motion = Motion(2, 0);
    // Two steps on one driver: the second shows that new settings also reach a model that already
    // exists and has processed a frame.
    struct Step {
        float zoom;
        int32_t delay;
        float strength;
    } steps[] = {{100, 1, 3}, {120, 4, 2}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "zoom " << s.zoom);
        StabilizationSettings settings = Settings(2, s.zoom, s.delay, s.strength);
        driver.Configure(&settings);
        EXPECT_EQ(events->GetZoomFactor(), s.zoom);
        EXPECT_EQ(events->GetVideoDelay(), float(s.delay));
        EXPECT_EQ(events->GetShakeStrength(), s.strength);
        // The events carry the new values straight after Configure; the model's own fields are
        // checked once a frame has run.
        MotionModelOutput out = Output();
        ASSERT_EQ(Run(driver, motion, &out), neb::NEB_OK);
        TalvorImageStabilizationFilter* model = driver.GetImageStabilization();
        // The setting is a percentage and the model keeps a factor: 120 becomes 1.2.
        EXPECT_FLOAT_EQ(model->camerashakezoomfactor, s.zoom / 100);
        EXPECT_EQ(model->videodelay, s.delay);
        EXPECT_EQ(model->strength, int32_t(s.strength));
    }
}

TEST_F(MotionModelDriverTest, RefusedFramesLeaveTheOutputAndTheModelAlone) {
    MakePyramid(kPyramid);
    struct Case {
        const char* name;
        bool configure;
        NEBRefPtr<STRUCT_ME> motion;
        bool outputGiven;
        NEB_ERROR expected;
        const wchar_t* trace;  // null: none expected
    };
    // The counts still say 12 x 1, so this frame is refused for the missing buffer alone.
    NEBRefPtr<STRUCT_ME> noCopy = Motion(2, 0);
    noCopy->saddata.reset();
    const Case cases[] = {
        {"no Configure", false, Motion(2, 0), true, neb::NEB_FAIL, nullptr},
        {"no motion", true, nullptr, true, neb::NEB_FAIL, nullptr},
        {"a short copy", true, Motion(2, 0, 12, 11), true, neb::NEB_FAIL,
         L"MotionModelDriver::Execute 11 x 1 motion records (copied), level 0 needs 12"},
        {"no copy", true, noCopy, true, neb::NEB_FAIL,
         L"MotionModelDriver::Execute 12 x 1 motion records (none), level 0 needs 12"},
        {"a negative count", true, Motion(1, 1, 12, -12), true, neb::NEB_FAIL,
         L"MotionModelDriver::Execute -12 x 1 motion records (copied), level 1 needs 12"},
        {"end level past the pyramid", true, Motion(2, 10), true, neb::NEB_FAIL,
         L"MotionModelDriver::Execute levels 2 to 10 outside 0..9"},
        {"negative start level", true, Motion(-1, 0), true, neb::NEB_FAIL,
         L"MotionModelDriver::Execute levels -1 to 0 outside 0..9"},
        {"no output", true, Motion(2, 0), false, neb::NEB_INVALID_PARAM, L"MotionModelDriver::Execute invalid param"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Traces pile up across the cases of the loop. Without clearing, an earlier case's message
        // could satisfy a later one.
        trace_.traces.clear();
        TestDriver driver(device_);
        if (c.configure) driver.ConfigureDefaults();
        FakeBorderDetector* fake = driver.UseFakeDetector();
        MotionModelOutput out;
        // A fixed byte pattern in the whole record lets the memcmp below notice a write to any
        // field, not just to the border.
        std::memset(&out, 0x5a, sizeof(out));
        MotionModelOutput before = out;
        EXPECT_EQ(Run(driver, c.motion, c.outputGiven ? &out : nullptr), c.expected);
        EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0);
        EXPECT_TRUE(fake->seen.empty());
        // Without a Configure there is no model to look at. Otherwise m_records must still be
        // null, which shows that no records were read in.
        if (driver.GetImageStabilization()) {
            EXPECT_EQ(driver.GetImageStabilization()->m_records, nullptr);
        }
        // A refused frame must not use up the reset, which belongs to the first frame that reaches
        // the model.
        EXPECT_EQ(print_.Count(kResetLine), 0);
        if (c.trace)
            EXPECT_TRUE(Traced(L"MotionModelDriver", c.trace));
        else
            EXPECT_TRUE(trace_.traces.empty());
    }
}

}  // namespace
