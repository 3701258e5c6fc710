#pragma once
// The colour-management filter: skin-tone correction, colour stretch or colour vibrance (never
// both) and blue stretch on an NV12 frame, in one final pass into the output surface. With every
// switch off the frame passes through as the same object.
//
// Properties, read at the start of every Execute: "SkinToneEnable", "SkinToneGain" (0 to 100),
// "ColorStretchEnable", "BlueStretchEnable", "ColorVibranceEnable", "ColorVibranceGain" (0 to
// 100), "ColorManagementKernelType" (0, the OpenCL kernels) and "Skip" (read by the primitive
// adapter only). Setting stretch or vibrance on sets the other off.
#include <cstdint>

#include "BLT/computefilter.h"
#include "ColorManagement/colorstretch.h"
#include "ColorManagement/skintone.h"
#include "compute/computesurface.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

class NEBColorManagementFilter : public NEBCFilterImpl {
public:
    explicit NEBColorManagementFilter(NEBCDevice* device);
    ~NEBColorManagementFilter() override;

    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    // The output surface in *out: the input itself, acquired, when every switch is off; else
    // the caller's surface in *out, written in place, or a new one. NEB_INVALID_PARAM for a null
    // input, NEB_FORMAT_NOT_SUPPORTED for a surface that is not NV12.
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;
    void OnPropertyChanged(const wchar_t* name) override;

    SkinToneAlgorithm* GetSkinTone() const { return m_pSkinTone; }
    ColorStretchAlgorithm* GetColorStretch() const { return m_pColorStretch; }
    NEBCTypedBuffer<uint16_t> GetUVLut() const { return m_UVLut; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }

private:
    NEB_ERROR InitResource(NEBCSurface* in);

    int32_t m_width = 0;
    int32_t m_height = 0;
    SkinToneAlgorithm* m_pSkinTone;
    ColorStretchAlgorithm* m_pColorStretch;
    NEBCTypedBuffer<uint16_t> m_UVLut;
};

// The hue angle of a chroma pair (a, b), in single precision, in (-pi, pi]: atan(c) with c = a / b,
// taken as asin(c / sqrt(c^2 + 1)), when b > 0; moved by +pi when b < 0 and a >= 0, by -pi when
// b < 0 and a < 0; on b = 0, pi / 2 for a > 0, -pi / 2 for a < 0 and 0 for a = 0. The filter's
// own passes take the hue on the device; this is the host's.
float HueAngle(float a, float b);

}  // namespace compute
}  // namespace neb
