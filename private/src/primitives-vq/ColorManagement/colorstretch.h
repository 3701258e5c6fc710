#pragma once
// Colour stretch and colour vibrance, and the final pass of colour management. The algorithm
// keeps two sets of six hue-sector records (stretch and vibrance) and one global record; when a
// switch that is on, or the vibrance gain, changes, the kernel "LUTGeneration" turns the active
// set into a 256 x 256 chroma table and its companion table; every frame "ApplyLut" reads the
// input planes, both tables and the skin-tone table and writes the output planes' buffers.
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "compute/computeplane.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

// The kernels' region record: 24 floats. Slots 0-4 the luma window, 5-9 the hue window, 10-14
// the saturation window (four breakpoints and a divisor each), 15 the hue centre, 16 the
// saturation boost, 17 the luma boost, 18 the hue rotation, 19 the hue-keeping factor, 20-21
// chroma offsets; 22-23 carry nothing.
struct ColorSectorParams {
    float slot[24];
};
static_assert(sizeof(ColorSectorParams) == 96, "the kernels read 24 floats a record");

const int32_t kColorSectors = 6;
const uint32_t kColorLutEntries = 256 * 256;

// Holder of the colour-stretch kernels, one implementation per kernel type.
class ColorStretchKernels {
public:
    ColorStretchKernels(NEBCDevice* device, NEBPerformanceCounter* counter) : m_pDevice(device), m_pCounter(counter) {}
    virtual ~ColorStretchKernels() = default;
    ColorStretchKernels(const ColorStretchKernels&) = delete;
    ColorStretchKernels& operator=(const ColorStretchKernels&) = delete;

    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Terminate() = 0;
    // Both tables from six sector records.
    virtual NEB_ERROR GenerateLUT(NEBCTypedBuffer<uint16_t> lut16, NEBCTypedBuffer<uint32_t> lut32,
                                  const ColorSectorParams* sectors) = 0;
    // The final pass. Pitches and startX/stopX in bytes; the rows from startY to stopY of the
    // chroma view.
    virtual NEB_ERROR ApplyLUT(NEBCTypedBuffer<uint32_t> outputUV, NEBCTypedBuffer<uint32_t> outputY, int32_t yPitch,
                               int32_t uvPitch, NEBCTypedBuffer<uint16_t> skinToneLut,
                               NEBCTypedBuffer<uint16_t> lut16, NEBCTypedBuffer<uint32_t> lut32,
                               const ColorSectorParams* sectors, ColorSectorParams globalParams,
                               NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> uvView,
                               NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> yView, bool skinTone, bool table,
                               bool blueStretch, int32_t startX, int32_t stopX, int32_t startY, int32_t stopY) = 0;

protected:
    NEBRefPtr<NEBCDevice> m_pDevice;
    NEBRefPtr<NEBPerformanceCounter> m_pCounter;
};

class ColorStretchKernelsGPU : public ColorStretchKernels {
public:
    ColorStretchKernelsGPU(NEBCDevice* device, NEBPerformanceCounter* counter) : ColorStretchKernels(device, counter) {}

    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    NEB_ERROR GenerateLUT(NEBCTypedBuffer<uint16_t> lut16, NEBCTypedBuffer<uint32_t> lut32,
                          const ColorSectorParams* sectors) override;
    NEB_ERROR ApplyLUT(NEBCTypedBuffer<uint32_t> outputUV, NEBCTypedBuffer<uint32_t> outputY, int32_t yPitch,
                       int32_t uvPitch, NEBCTypedBuffer<uint16_t> skinToneLut, NEBCTypedBuffer<uint16_t> lut16,
                       NEBCTypedBuffer<uint32_t> lut32, const ColorSectorParams* sectors,
                       ColorSectorParams globalParams, NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> uvView,
                       NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> yView, bool skinTone, bool table,
                       bool blueStretch, int32_t startX, int32_t stopX, int32_t startY, int32_t stopY) override;

private:
    NEBRefPtr<NEBCKernel> m_pLUTGenerationKernel;
    NEBRefPtr<NEBCKernel> m_pApplyLutKernel;
    NEBRefPtr<NEBCBuffer> m_pSectorBuffer;
    NEBRefPtr<NEBCBuffer> m_pGlobalBuffer;
};

class ColorStretchAlgorithm {
public:
    ColorStretchAlgorithm() = default;
    ~ColorStretchAlgorithm();
    ColorStretchAlgorithm(const ColorStretchAlgorithm&) = delete;
    ColorStretchAlgorithm& operator=(const ColorStretchAlgorithm&) = delete;

    // Writes the records, makes the OpenCL holder and both tables. A table that cannot be made
    // returns its code.
    NEB_ERROR Init(NEBCDevice* device, NEBPerformanceCounter* counter);
    NEB_ERROR Terminate();
    void SetKernelType(int32_t type) { m_kernelType = type; }
    // Keeps the switches and the gain (0 to 1) and regenerates the tables when a switch or the
    // vibrance gain changed. A failed generation is tried again on the next call.
    NEB_ERROR GenerateLUT(bool stretch, bool vibrance, float gain);
    NEB_ERROR ApplyLUT(NEBCTypedBuffer<uint32_t> outputUV, NEBCTypedBuffer<uint32_t> outputY, int32_t yPitch,
                       int32_t uvPitch, NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> uvView,
                       NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> yView, NEBCTypedBuffer<uint16_t> skinToneLut,
                       bool skinTone, bool blueStretch);

    const ColorSectorParams* GetStretchSectors() const { return m_stretchSectors; }
    const ColorSectorParams* GetVibranceSectors() const { return m_vibranceSectors; }
    const ColorSectorParams& GetGlobalParams() const { return m_globalParams; }
    NEBCTypedBuffer<uint16_t> GetLut16() const { return m_Lut16; }
    NEBCTypedBuffer<uint32_t> GetLut32() const { return m_Lut32; }
    // The holder of a kernel type, null when none exists.
    ColorStretchKernels* GetKernels(int32_t type) const;

private:
    ColorStretchKernels* m_pKernels[3] = {};
    int32_t m_kernelType = 0;
    NEBCTypedBuffer<uint16_t> m_Lut16;
    NEBCTypedBuffer<uint32_t> m_Lut32;
    ColorSectorParams m_stretchSectors[kColorSectors] = {};
    ColorSectorParams m_vibranceSectors[kColorSectors] = {};
    ColorSectorParams m_globalParams = {};
    bool m_bStretch = false;
    bool m_bVibrance = false;
    float m_vibranceGain = 0.5f;
    // Whether the tables hold what the switches and gain ask for.
    bool m_bTablesValid = false;
};

}  // namespace compute
}  // namespace neb
