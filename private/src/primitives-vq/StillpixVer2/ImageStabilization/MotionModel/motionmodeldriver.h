#pragma once
// The global motion model of the stabilization filter. Once per output frame the filter hands it
// the frame's luma size, the frame's motion-search result and the pyramid of the frame just
// measured; the driver runs the black-border detector on the widest pyramid level it accepts,
// writes the border (in frame pixels) into the output record and lets the image stabilization
// model fill in the correction transforms.
//
// Single-threaded: the pipeline thread calls Configure and Execute; nothing takes a lock.
#include <cstdint>
#include <memory>

#include "StillpixVer2/BorderDetect/borderdetectfilter.h"
#include "StillpixVer2/ImageStabilization/MotionModel/from_driver/driverdevice.h"
#include "StillpixVer2/ImageStabilization/MotionModel/from_driver/imagestabilization.h"
#include "StillpixVer2/stabilizationrecords.h"
#include "platform/error.h"
#include "platform/refptr.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

class MotionModelBase : public NEBCObjectImpl_T<NEBCObject> {
public:
    MotionModelBase(NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T<NEBCObject>(device, counter) {}

    // Takes the user settings (zoom, delay, strength) and, on the first call, the model version.
    virtual void Configure(const StabilizationSettings* settings) = 0;
    // Fills `output` (reset by the caller) for the frame of `width` x `height` luma pixels whose
    // motion is `motion`; `planes` is the pyramid of the frame just measured, index = level.
    virtual NEB_ERROR Execute(uint32_t width, uint32_t height, const STRUCT_ME* motion,
                              const NEBRefPtr<NEBCPlane> planes[kMELevelCount], MotionModelOutput* output) = 0;
};

class MotionModelDriver : public MotionModelBase {
public:
    // Makes the border detector; no device work.
    MotionModelDriver(NEBCDevice* device, NEBPerformanceCounter* counter);
    // Frees the model's buffers and the detector's device objects.
    ~MotionModelDriver() override;

    // Sets the device's events from the settings; the first call also creates the model: the
    // version-1 model for version 0, else version 2. Later calls keep that model, so the model's
    // history survives a settings change. A null argument is refused with a trace.
    void Configure(const StabilizationSettings* settings) override;
    // NEB_FAIL before the first Configure, for no motion result, levels outside 0 ... 9, or a
    // record copy shorter than the end level's block count (the output then stays untouched);
    // NEB_INVALID_PARAM for a null output or pyramid. Otherwise the border detector's result
    // when it ran, else NEB_OK; the model runs either way. The first successful call resets the
    // model's history.
    NEB_ERROR Execute(uint32_t width, uint32_t height, const STRUCT_ME* motion,
                      const NEBRefPtr<NEBCPlane> planes[kMELevelCount], MotionModelOutput* output) override;

    // For inspection.
    TalvorImageStabilizationFilter* GetImageStabilization() const { return m_pImageStabilization.get(); }
    DriverDevice* GetDriverDevice() { return &m_device; }

protected:
    // The level whose plane the detector analyses: of the levels startLevel down to endLevel that
    // fit the detector, the widest, the coarser among equal widths; -1 when none fits.
    int32_t ChooseBorderLevel(const STRUCT_ME& motion, const NEBRefPtr<NEBCPlane> planes[kMELevelCount]);
    bool FitsBorderDetector(NEBCPlane* plane);

    // Owned; the detector is replaceable by a derived class (tests) before the first Execute.
    std::unique_ptr<TalvorImageStabilizationFilter> m_pImageStabilization;
    NEBRefPtr<TalvorBorderDetectFilterVer2> m_pBorderDetector;
    DriverDevice m_device;
    bool m_imstOn = false;
};

}  // namespace compute
}  // namespace neb
