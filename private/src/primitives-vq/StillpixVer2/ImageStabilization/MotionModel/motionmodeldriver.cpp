// The global motion model driver.
#include "StillpixVer2/ImageStabilization/MotionModel/motionmodeldriver.h"

#include <algorithm>
#include <vector>

#include "compute/computeplane.h"
#include "platform/trace.h"

namespace neb {
namespace compute {

namespace {

const wchar_t* const kScope = L"MotionModelDriver";

bool ValidLevel(int32_t level) { return level >= 0 && level < kMELevelCount; }

}  // namespace

MotionModelDriver::MotionModelDriver(NEBCDevice* device, NEBPerformanceCounter* counter)
    : MotionModelBase(device, counter) {
    m_pBorderDetector = new TalvorBorderDetectFilterVer2(GetDevice(), GetPerformanceCounter());
}

MotionModelDriver::~MotionModelDriver() {
    if (m_pImageStabilization) {
        m_pImageStabilization->ReleaseBuffers(&m_device);
        m_pImageStabilization.reset();
    }
    if (m_pBorderDetector) {
        m_pBorderDetector->Terminate();
        m_pBorderDetector = nullptr;
    }
}

void MotionModelDriver::Configure(const StabilizationSettings* settings) {
    if (!settings) {
        nebTrace(0, kScope, L"MotionModelDriver::Configure invalid param");
        return;
    }
    Events* events = m_device.GetEvents();
    events->SetZoomFactor(settings->zoomFactor);
    events->SetVideoDelay(static_cast<float>(settings->videoDelay));
    events->SetShakeStrength(settings->shakeStrength);
    if (!m_pImageStabilization) {
        if (settings->version == 0)
            m_pImageStabilization.reset(new TalvorImageStabilizationFilter());
        else
            m_pImageStabilization.reset(new TalvorImageStabilizationFilterVer2());
    }
    // A detector without its kernels refuses each frame with its own code, which Execute returns.
    m_pBorderDetector->Init();
}

bool MotionModelDriver::FitsBorderDetector(NEBCPlane* plane) {
    // The typed view the detector takes accepts only 8-bit luma planes.
    return plane && plane->GetType() == NEBC_PLANE_Y && plane->GetChannelType() == NEBC_UNSIGNED_INT8 &&
           plane->GetWidth() <= m_pBorderDetector->GetMaxWidth() &&
           plane->GetHeight() <= m_pBorderDetector->GetMaxHeight();
}

int32_t MotionModelDriver::ChooseBorderLevel(const STRUCT_ME& motion,
                                             const NEBRefPtr<NEBCPlane> planes[kMELevelCount]) {
    int32_t chosen = -1;
    for (int32_t level = motion.startLevel; level >= motion.endLevel; --level) {
        NEBCPlane* plane = planes[level];
        if (!FitsBorderDetector(plane)) continue;
        // Coarse to fine: a finer level replaces the choice only when it is strictly wider.
        if (chosen < 0 || plane->GetWidth() > planes[chosen]->GetWidth()) chosen = level;
    }
    return chosen;
}

NEB_ERROR MotionModelDriver::Execute(uint32_t width, uint32_t height, const STRUCT_ME* motion,
                                     const NEBRefPtr<NEBCPlane> planes[kMELevelCount], MotionModelOutput* output) {
    if (!m_pImageStabilization || !motion) return NEB_FAIL;
    if (!planes || !output) {
        nebTrace(0, kScope, L"MotionModelDriver::Execute invalid param");
        return NEB_INVALID_PARAM;
    }
    if (!ValidLevel(motion->startLevel) || !ValidLevel(motion->endLevel)) {
        nebTrace(0, kScope, L"MotionModelDriver::Execute levels %d to %d outside 0..%d", motion->startLevel,
                 motion->endLevel, kMELevelCount - 1);
        return NEB_FAIL;
    }
    // The model reads blockCountTotal records of the end level from the copy: a shorter copy
    // would be read past its end.
    const uint32_t needed = motion->plans[motion->endLevel].blockCountTotal;
    const int64_t records = motion->saddata ? int64_t(std::max(motion->blockCountX, 0)) *
                                                  int64_t(std::max(motion->blockCountY, 0))
                                            : 0;
    if (records < int64_t(needed)) {
        nebTrace(0, kScope, L"MotionModelDriver::Execute %d x %d motion records (%ls), level %d needs %u",
                 motion->blockCountX, motion->blockCountY, motion->saddata ? L"copied" : L"none", motion->endLevel,
                 needed);
        return NEB_FAIL;
    }

    const bool shakeDetect = m_device.GetTweakingParams()->GetBool(TWEAK_KEY("ShakeDetect_enable"), false);
    bool reset = false;
    if (!m_imstOn) {
        m_imstOn = true;
        reset = true;
        ImstPrint(0, 0, "TalvorMotionEstimationFilter::Execute reset, IMST switched on\n");
    }

    NEB_ERROR result = NEB_OK;
    bool found = false;
    NEBFloatRect active(0.0f, 0.0f, 0.0f, 0.0f);
    NEBFloatRect analysed(0.0f, 0.0f, 0.0f, 0.0f);
    bool analysedValid = false;
    float value = 0.0f;
    int32_t sceneValue = 0;
    const int32_t level = ChooseBorderLevel(*motion, planes);
    if (level >= 0) {
        result = m_pBorderDetector->Execute(NEBCBorderPlane(planes[level]));
        m_pBorderDetector->GetBorder(found, active, value);
        m_pBorderDetector->GetAnalysedRect(analysed, analysedValid);
        // The analysed rectangle's edges are inclusive pixel indices.
        active.Scale(static_cast<float>(width) / (analysed.GetWidth() + 1.0f),
                     static_cast<float>(height) / (analysed.GetHeight() + 1.0f));
        m_pBorderDetector->GetChangeValue(sceneValue);
    }
    output->borderFound = found;
    output->borderTop = active.GetTop();
    output->borderLeft = active.GetLeft();
    output->borderValue = value;

    // The copy holds the end level's records; every level the model may index gets them.
    std::vector<SADInfo*> perLevel(static_cast<size_t>(std::max(motion->startLevel, motion->endLevel)) + 1,
                                   motion->saddata.get());
    // The model takes writable plans; the frame's record stays as it was attached.
    MEPlan plans[kMELevelCount];
    std::copy(std::begin(motion->plans), std::end(motion->plans), plans);
    const uint32_t endLevel = static_cast<uint32_t>(motion->endLevel);
    m_pImageStabilization->Process(&m_device, width, height, perLevel.data(), plans, endLevel, endLevel, output,
                                   reset, output->borderFound != 0, analysedValid, sceneValue, shakeDetect);
    // The model measures both shifts in frame widths; the warp reads the vertical one as a
    // fraction of the height. Unconverted, every vertical correction would fall short by the
    // aspect ratio (to 56 % at 16:9) and leave that much more of the shake in the picture.
    if (height > 0) {
        const float widthsPerHeight = static_cast<float>(width) / static_cast<float>(height);
        for (float* transform : output->transforms) transform[7] *= widthsPerHeight;
    }
    return result;
}

}  // namespace compute
}  // namespace neb
