#pragma once
// The five kernel objects of the banding (false-contour) removal, one per OpenCL kernel: luma
// and chroma detection, the low-pass of the luma block map, luma and chroma removal. Each is a
// counted compute object made by its static Create for a kernel type; each Execute fetches its
// kernel from the device's kernel factory, binds the arguments, sets the work sizes and
// launches without waiting.
//
// Block maps hold one float per 4 x 4 block, rows fcPitch bytes apart: a value in [0, 1] is the
// banding strength, 1.0 a flat window, +infinity an excluded window, a negative value a window
// excluded by the neighbourhood test, 0 a window not computed (frame edge).
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computeplane.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "toolkit/compute.h"

namespace neb {

// The only kernel type: the OpenCL implementation ("OpenCL kernel").
constexpr int32_t kFCKernelTypeOpenCL = 1;

// Every factory: a null `out`, device or counter gives NEB_INVALID_PARAM with the trace
// "<interface>::Create invalid param" (scope "FalseContoursRemovalFilterKernel"); a type other
// than kFCKernelTypeOpenCL gives NEB_INVALID_PARAM without a trace. *out is written only on
// NEB_OK, with one reference for the caller.

// Luma detection of an 8-bit luma plane (frameWidth x frameHeight pixels) into `map`.
class FCDetectYKernel : public compute::NEBCObject {
public:
    NEB_DECLARE_IID(FCDetectYKernel)
    virtual NEB_ERROR Execute(compute::NEBCPlane* plane, compute::NEBCBuffer* map, int32_t frameWidth,
                              int32_t frameHeight, int32_t fcPitch, int32_t slider) = 0;
    static NEB_ERROR Create(const int32_t& type, compute::NEBCDevice* device, NEBPerformanceCounter* counter,
                            FCDetectYKernel** out);
};

// Chroma detection of an interleaved chroma plane: frameWidth is its row length in bytes,
// frameHeight its rows. U and V cells alternate along a map row.
class FCDetectUVKernel : public compute::NEBCObject {
public:
    NEB_DECLARE_IID(FCDetectUVKernel)
    virtual NEB_ERROR Execute(compute::NEBCPlane* plane, compute::NEBCBuffer* map, int32_t frameWidth,
                              int32_t frameHeight, int32_t fcPitch) = 0;
    static NEB_ERROR Create(const int32_t& type, compute::NEBCDevice* device, NEBPerformanceCounter* counter,
                            FCDetectUVKernel** out);
};

// The 4 x 4 mean of the luma map of a frameWidth x frameHeight picture, into `output`.
class FCLowPassFilterKernel : public compute::NEBCObject {
public:
    NEB_DECLARE_IID(FCLowPassFilterKernel)
    virtual NEB_ERROR Execute(compute::NEBCBuffer* input, compute::NEBCBuffer* output, int32_t frameWidth,
                              int32_t frameHeight, int32_t fcPitch) = 0;
    static NEB_ERROR Create(const int32_t& type, compute::NEBCDevice* device, NEBPerformanceCounter* counter,
                            FCLowPassFilterKernel** out);
};

// Luma removal: the plane smoothed where `map` marks banding, written as rows of `outPitch`
// bytes from `dstOffset` on into `output`. Blocks outside [left, right) x [top, bottom) (block
// columns against right, pixel rows against bottom) are not written. `tweak` has no effect.
class FCRemoveYKernel : public compute::NEBCObject {
public:
    NEB_DECLARE_IID(FCRemoveYKernel)
    virtual NEB_ERROR Execute(compute::NEBCPlane* plane, compute::NEBCBuffer* map, compute::NEBCBuffer* output,
                              compute::NEBCBuffer* dithering, int32_t frameWidth, int32_t frameHeight, int32_t fcPitch,
                              int32_t slider, int32_t left, int32_t top, int32_t right, int32_t bottom,
                              int32_t dstOffset, int32_t outPitch, int32_t tweak) = 0;
    static NEB_ERROR Create(const int32_t& type, compute::NEBCDevice* device, NEBPerformanceCounter* counter,
                            FCRemoveYKernel** out);
};

// Chroma removal, as the luma removal on an interleaved chroma plane; a non-zero `tweak` writes
// 128 everywhere.
class FCRemoveUVKernel : public compute::NEBCObject {
public:
    NEB_DECLARE_IID(FCRemoveUVKernel)
    virtual NEB_ERROR Execute(compute::NEBCPlane* plane, compute::NEBCBuffer* map, compute::NEBCBuffer* output,
                              compute::NEBCBuffer* dithering, int32_t frameWidth, int32_t frameHeight, int32_t fcPitch,
                              int32_t slider, int32_t left, int32_t top, int32_t right, int32_t bottom,
                              int32_t dstOffset, int32_t outPitch, int32_t tweak) = 0;
    static NEB_ERROR Create(const int32_t& type, compute::NEBCDevice* device, NEBPerformanceCounter* counter,
                            FCRemoveUVKernel** out);
};

// The OpenCL implementations. They hold nothing but the device and the counter: the kernel is
// fetched by every Execute. A step that fails is traced under the class name and the launch
// goes on where it can; Execute returns the launch's result, or the failure that left nothing
// to launch (no kernel, no plane view, a missing argument).
class FCDetectYKernelGPU : public compute::NEBCObjectImpl_T<FCDetectYKernel> {
public:
    FCDetectYKernelGPU(compute::NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T(device, counter) {}
    NEB_ERROR Execute(compute::NEBCPlane* plane, compute::NEBCBuffer* map, int32_t frameWidth, int32_t frameHeight,
                      int32_t fcPitch, int32_t slider) override;
};

class FCDetectUVKernelGPU : public compute::NEBCObjectImpl_T<FCDetectUVKernel> {
public:
    FCDetectUVKernelGPU(compute::NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T(device, counter) {}
    NEB_ERROR Execute(compute::NEBCPlane* plane, compute::NEBCBuffer* map, int32_t frameWidth, int32_t frameHeight,
                      int32_t fcPitch) override;
};

class FCLowPassFilterKernelGPU : public compute::NEBCObjectImpl_T<FCLowPassFilterKernel> {
public:
    FCLowPassFilterKernelGPU(compute::NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T(device, counter) {}
    NEB_ERROR Execute(compute::NEBCBuffer* input, compute::NEBCBuffer* output, int32_t frameWidth,
                      int32_t frameHeight, int32_t fcPitch) override;
};

class FCRemoveYKernelGPU : public compute::NEBCObjectImpl_T<FCRemoveYKernel> {
public:
    FCRemoveYKernelGPU(compute::NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T(device, counter) {}
    NEB_ERROR Execute(compute::NEBCPlane* plane, compute::NEBCBuffer* map, compute::NEBCBuffer* output,
                      compute::NEBCBuffer* dithering, int32_t frameWidth, int32_t frameHeight, int32_t fcPitch,
                      int32_t slider, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t dstOffset,
                      int32_t outPitch, int32_t tweak) override;
};

class FCRemoveUVKernelGPU : public compute::NEBCObjectImpl_T<FCRemoveUVKernel> {
public:
    FCRemoveUVKernelGPU(compute::NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T(device, counter) {}
    NEB_ERROR Execute(compute::NEBCPlane* plane, compute::NEBCBuffer* map, compute::NEBCBuffer* output,
                      compute::NEBCBuffer* dithering, int32_t frameWidth, int32_t frameHeight, int32_t fcPitch,
                      int32_t slider, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t dstOffset,
                      int32_t outPitch, int32_t tweak) override;
};

}  // namespace neb
