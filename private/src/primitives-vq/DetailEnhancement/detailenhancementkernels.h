#pragma once
// The kernel holder of detail enhancement: the three band kernels and the final pass of the
// program "DetailEnhancement", launched over quads of four luma samples. The band buffers are
// packed (quad c of row r at r * quads + c); the luma planes are addressed at their row pitch,
// which must be a multiple of 4.
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

// The records the kernels take by value.
struct DetailEnhancementGeometry {
    int32_t width;
    int32_t height;
    int32_t quads;  // (width + 3) / 4
    int32_t pitch;  // row pitch / 4
};
struct DetailEnhancementControl {
    float amplify;
    float overshoot;
    float noise;
    float adjust;
};
struct DetailEnhancementRange {
    float lowest;
    float highest;
};
static_assert(sizeof(DetailEnhancementGeometry) == 16 && sizeof(DetailEnhancementControl) == 16 &&
                  sizeof(DetailEnhancementRange) == 8,
              "the kernels read these records as they are");

class DetailEnhancementKernels {
public:
    DetailEnhancementKernels(NEBCDevice* device, NEBPerformanceCounter* counter)
        : m_pDevice(device), m_pCounter(counter) {}
    virtual ~DetailEnhancementKernels() = default;
    DetailEnhancementKernels(const DetailEnhancementKernels&) = delete;
    DetailEnhancementKernels& operator=(const DetailEnhancementKernels&) = delete;

    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Terminate() = 0;
    // W, H and P are the luma's width, height and row pitch in bytes.
    virtual NEB_ERROR ProcessFirstBand(NEBCBuffer* accum, NEBCBuffer* lopass, NEBCBuffer* maxLocal,
                                       NEBCBuffer* minLocal, NEBCBuffer* image, int32_t W, int32_t H, int32_t P,
                                       float amplify, float overshoot, float noise, float unused) = 0;
    // t is 1 - the band's adjustment.
    virtual NEB_ERROR ProcessSecondBand(NEBCBuffer* accum, NEBCBuffer* nextLopass, NEBCBuffer* nextMax,
                                        NEBCBuffer* nextMin, NEBCBuffer* image, NEBCBuffer* prevLopass,
                                        NEBCBuffer* prevMax, NEBCBuffer* prevMin, int32_t W, int32_t H, int32_t P,
                                        float amplify, float overshoot, float noise, float t) = 0;
    virtual NEB_ERROR ProcessThirdBand(NEBCBuffer* accum, NEBCBuffer* image, NEBCBuffer* prevLopass,
                                       NEBCBuffer* prevMax, NEBCBuffer* prevMin, int32_t W, int32_t H, int32_t P,
                                       float amplify, float overshoot, float noise, float t) = 0;
    virtual NEB_ERROR Finalize(NEBCBuffer* output, NEBCBuffer* accum, int32_t W, int32_t H, int32_t P, float lowest,
                               float highest) = 0;

protected:
    NEBRefPtr<NEBCDevice> m_pDevice;
    NEBRefPtr<NEBPerformanceCounter> m_pCounter;
};

class DetailEnhancementKernelsGPU : public DetailEnhancementKernels {
public:
    DetailEnhancementKernelsGPU(NEBCDevice* device, NEBPerformanceCounter* counter)
        : DetailEnhancementKernels(device, counter) {}

    // Fails with the fetch's code when a kernel cannot be had.
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    NEB_ERROR ProcessFirstBand(NEBCBuffer* accum, NEBCBuffer* lopass, NEBCBuffer* maxLocal, NEBCBuffer* minLocal,
                               NEBCBuffer* image, int32_t W, int32_t H, int32_t P, float amplify, float overshoot,
                               float noise, float unused) override;
    NEB_ERROR ProcessSecondBand(NEBCBuffer* accum, NEBCBuffer* nextLopass, NEBCBuffer* nextMax, NEBCBuffer* nextMin,
                                NEBCBuffer* image, NEBCBuffer* prevLopass, NEBCBuffer* prevMax, NEBCBuffer* prevMin,
                                int32_t W, int32_t H, int32_t P, float amplify, float overshoot, float noise,
                                float t) override;
    NEB_ERROR ProcessThirdBand(NEBCBuffer* accum, NEBCBuffer* image, NEBCBuffer* prevLopass, NEBCBuffer* prevMax,
                               NEBCBuffer* prevMin, int32_t W, int32_t H, int32_t P, float amplify, float overshoot,
                               float noise, float t) override;
    NEB_ERROR Finalize(NEBCBuffer* output, NEBCBuffer* accum, int32_t W, int32_t H, int32_t P, float lowest,
                       float highest) override;

private:
    NEB_ERROR Launch(NEBCKernel* kernel, uint32_t dimensions, const size_t global[3], const size_t local[3]);

    NEBRefPtr<NEBCKernel> m_pFirstBandKernel;
    NEBRefPtr<NEBCKernel> m_pSecondBandKernel;
    NEBRefPtr<NEBCKernel> m_pThirdBandKernel;
    NEBRefPtr<NEBCKernel> m_pFinalizeKernel;
};

}  // namespace compute
}  // namespace neb
