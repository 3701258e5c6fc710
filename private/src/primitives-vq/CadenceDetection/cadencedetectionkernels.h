#pragma once
// The kernel steps of cadence detection: the measurement of three fields and the weave of two
// fields into a frame. One holder per kernel type; the OpenCL one is the only implementation.
#include <cstddef>
#include <cstdint>

#include "CadenceDetection/fieldsstack.h"
#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "compute/computeplane.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

class CadenceDetectionKernels {
public:
    CadenceDetectionKernels(NEBCDevice* device, NEBPerformanceCounter* counter)
        : m_pDevice(device), m_pPerformanceCounter(counter) {}
    virtual ~CadenceDetectionKernels() {}

    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Release() = 0;
    // Adds the measurement of `curr` between `prev` and `next` (the same parity, two fields
    // apart) to `results`, four 32-bit words: [0] largest difference, [1] threshold count,
    // [2] wave count, [3] reserved. The words are zeroed first.
    virtual NEB_ERROR ExecuteDetection(const CadenceField* prev, const CadenceField* curr, const CadenceField* next,
                                       NEBCBuffer* results) = 0;
    // Writes the even rows of `top` and the odd rows of `bottom` into `out` (width in texels,
    // height in rows, rows `pitch` bytes apart).
    virtual NEB_ERROR ExecuteReconstruct(NEBCPlane*, NEBCPlane*, NEBCPlane*, int32_t, int32_t, int32_t, int32_t) {
        return NEB_OK;
    }

protected:
    NEBRefPtr<NEBCDevice> m_pDevice;
    NEBRefPtr<NEBPerformanceCounter> m_pPerformanceCounter;
};

class CadenceDetectionKernelsGPU : public CadenceDetectionKernels {
public:
    CadenceDetectionKernelsGPU(NEBCDevice* device, NEBPerformanceCounter* counter)
        : CadenceDetectionKernels(device, counter) {}

    NEB_ERROR Init() override;
    NEB_ERROR Release() override;
    NEB_ERROR ExecuteDetection(const CadenceField* prev, const CadenceField* curr, const CadenceField* next,
                               NEBCBuffer* results) override;
    NEB_ERROR ExecuteReconstruct(NEBCPlane* top, NEBCPlane* bottom, NEBCPlane* out, int32_t width, int32_t height,
                                 int32_t offset, int32_t pitch) override;

    // The launches: the measurement over `width` samples (four a work item) and `height` field
    // rows in groups of 16 x 16; the weave over whole 32-bit words of a row of `rowBytes` bytes (a
    // partial last word included), `local` being the kernel's work-group size.
    static void GetDetectionWorkSize(int32_t width, int32_t height, size_t local[3], size_t global[3]);
    static void GetReconstructWorkSize(int32_t rowBytes, int32_t height, size_t local[3], size_t global[3]);

private:
    NEBRefPtr<NEBCKernel> m_pCadenceDetectionKernel;
    NEBRefPtr<NEBCKernel> m_pCadenceReconstructKernel;
    NEBRefPtr<NEBCBuffer> m_pZeroBuffer;
};

}  // namespace compute
}  // namespace neb
