// Colour stretch, colour vibrance and the final pass of colour management.
#include "ColorManagement/colorstretch.h"

#include <iterator>
#include <memory>

#include "ColorManagement/kernelholders.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

namespace {

using vq::Failed;

// Builds the parameter records for colour stretch and colour vibrance, turns them into lookup
// tables on the device, and runs the final pass that applies those tables. The algorithm object
// holds the records, the tables and the last requested switches, while the kernel holder owns the
// kernels and the buffers that carry the records to the device. Init has to come first; then, for
// each frame, GenerateLUT stores the switches and refreshes the tables when needed, and ApplyLUT
// relies on what it stored. A failed generation is remembered, so that the following call tries
// again.
const wchar_t kAlgorithmScope[] = L"ColorStretchAlgorithm";
const wchar_t kKernelsScope[] = L"ColorStretchKernelsGPU";
const float kPi = 3.1415927f;

// The sector records' hue centre: ((60 k + 103.45) pi) / 180, not wrapped.
float HueCentre(int32_t k) { return ((60.0f * static_cast<float>(k) + 103.45f) * kPi) / 180.0f; }

// Fills four neighbouring slots. The callers start at 0, 5 and 10, which leaves slots 4, 9 and 14
// between the groups for SetCommon. No bounds are checked, so `first` must leave room for four.
void SetSlots(ColorSectorParams* record, int32_t first, float a, float b, float c, float d) {
    record->slot[first] = a;
    record->slot[first + 1] = b;
    record->slot[first + 2] = c;
    record->slot[first + 3] = d;
}

// Slots 4, 9, 14 and 16 to 21 of every record.
void SetCommon(ColorSectorParams* record, float centre, float saturationBoost, float offsetU, float offsetV) {
    record->slot[4] = 256.0f;
    record->slot[9] = 0.0f;
    record->slot[14] = 128.0f;
    // The centre is in radians and grows by 60 degrees a sector: sector 0 is at 103.45 degrees,
    // about 1.806, and sector 5 at 403.45 degrees, about 7.042, which is past a full turn.
    record->slot[15] = centre;
    // For the vibrance records this is only the starting value; GenerateLUT rewrites the slot when
    // the gain changes.
    record->slot[16] = saturationBoost;
    record->slot[17] = 1.0f;
    record->slot[18] = 0.0f;
    record->slot[19] = 1.0f;
    record->slot[20] = offsetU;
    record->slot[21] = offsetV;
}

}  // namespace

// ---- OpenCL holder -------------------------------------------------------------------------------

NEB_ERROR ColorStretchKernelsGPU::Init() {
    // A null device leaves both factories null, so one test below covers a missing device and a
    // missing factory alike.
    NEBRefPtr<NEBCKernelFactory> factory = m_pDevice ? m_pDevice->GetKernelFactory() : nullptr;
    NEBRefPtr<NEBCMemoryFactory> memory = m_pDevice ? m_pDevice->GetMemoryFactory() : nullptr;
    if (!factory || !memory) {
        vq::TraceFailure(kKernelsScope, NEB_NOT_INITIALIZED, L"Init - GetKernel Failed");
        return NEB_NOT_INITIALIZED;
    }
    // std::addressof gives the address of the smart pointer object itself even where its class
    // overloads the & operator, so the fetch can fill the member in place.
    const KernelFetch fetches[] = {
        {std::addressof(m_pLUTGenerationKernel), "LUTGeneration", ProgramIdLUTGeneration},
        {std::addressof(m_pApplyLutKernel), "ApplyLut", ProgramIdApplyLut},
    };
    NEB_ERROR err = FetchKernels(factory, m_pCounter, fetches, kKernelsScope);
    if (err != NEB_OK) return err;
    // Room for one record per sector, and below for the single global record. Both are allocated
    // once and refilled at the launches, so no launch has to allocate.
    err = memory->CreateBuffer(sizeof(ColorSectorParams) * kColorSectors, nullptr, &m_pSectorBuffer);
    if (vq::TraceFailure(kKernelsScope, err, L"Init - CreateBuffer Failed")) return err;
    err = memory->CreateBuffer(sizeof(ColorSectorParams), nullptr, &m_pGlobalBuffer);
    if (vq::TraceFailure(kKernelsScope, err, L"Init - CreateBuffer Failed")) return err;
    return NEB_OK;
}

// Only drops the references. Afterwards GenerateLUT and ApplyLUT find null members and return
// NEB_NOT_INITIALIZED until Init has run again.
NEB_ERROR ColorStretchKernelsGPU::Terminate() {
    m_pLUTGenerationKernel = nullptr;
    m_pApplyLutKernel = nullptr;
    m_pSectorBuffer = nullptr;
    m_pGlobalBuffer = nullptr;
    return NEB_OK;
}

// Uploads one set of sector records and launches the kernel that is given both tables, over 256 x
// 256 items in groups of 8 x 8. `sectors` must point to kColorSectors records, since that many are
// copied whatever the caller passes.
NEB_ERROR ColorStretchKernelsGPU::GenerateLUT(NEBCTypedBuffer<uint16_t> lut16, NEBCTypedBuffer<uint32_t> lut32,
                                              const ColorSectorParams* sectors) {
    NEBCKernel* kernel = m_pLUTGenerationKernel;
    if (!kernel || !m_pSectorBuffer) return NEB_NOT_INITIALIZED;
    kernel->SetArgBuffer(0, lut16);
    kernel->SetArgBuffer(1, lut32);
    // Waited for: the next generation rewrites the records.
    m_pSectorBuffer->CopyFromSystemMemory(sizeof(ColorSectorParams) * kColorSectors, sectors, true);
    kernel->SetArgBuffer(2, m_pSectorBuffer);
    return LaunchKernel2D(kernel, 256, 256, 8, 8, kKernelsScope, L"GenerateLUT - SetExecutionSettings Failed",
                    L"GenerateLUT - Execute Failed");
}

// Binds the outputs, tables, records and views by argument index, then launches over the chroma
// view. The indices must match the kernel's parameter list, so a changed order here needs the same
// change there.
NEB_ERROR ColorStretchKernelsGPU::ApplyLUT(NEBCTypedBuffer<uint32_t> outputUV, NEBCTypedBuffer<uint32_t> outputY,
                                           int32_t yPitch, int32_t uvPitch, NEBCTypedBuffer<uint16_t> skinToneLut,
                                           NEBCTypedBuffer<uint16_t> lut16, NEBCTypedBuffer<uint32_t> lut32,
                                           const ColorSectorParams* sectors, ColorSectorParams globalParams,
                                           NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> uvView,
                                           NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> yView, bool skinTone,
                                           bool table, bool blueStretch, int32_t startX, int32_t stopX,
                                           int32_t startY, int32_t stopY) {
    NEBCKernel* kernel = m_pApplyLutKernel;
    // The chroma view is tested because its width and height set the launch size further down.
    if (!kernel || !m_pSectorBuffer || !m_pGlobalBuffer || !uvView) return NEB_NOT_INITIALIZED;
    kernel->SetArgBuffer(0, outputUV);
    kernel->SetArgBuffer(1, outputY);
    kernel->SetArgBuffer(2, lut16);
    kernel->SetArgBuffer(3, skinToneLut);
    kernel->SetArgBuffer(4, lut32);
    // Both waited for: the global record is a copy that ends with this call.
    m_pSectorBuffer->CopyFromSystemMemory(sizeof(ColorSectorParams) * kColorSectors, sectors, true);
    kernel->SetArgBuffer(5, m_pSectorBuffer);
    m_pGlobalBuffer->CopyFromSystemMemory(sizeof(ColorSectorParams), &globalParams, true);
    kernel->SetArgBuffer(6, m_pGlobalBuffer);
    kernel->SetArgPlane(7, uvView);
    kernel->SetArgPlane(8, yView);
    // The switches go over as the integers 1 and 0, since an OpenCL kernel cannot take a bool
    // argument.
    kernel->SetArgInt32(9, skinTone ? 1 : 0);
    kernel->SetArgInt32(10, table ? 1 : 0);
    kernel->SetArgInt32(11, blueStretch ? 1 : 0);
    // The outputs are bound as 32-bit words, so byte pitches are divided by four: a pitch of 2048
    // bytes becomes 512 words. A pitch that is not a multiple of four would be rounded down.
    kernel->SetArgInt32(12, uvPitch / 4);
    kernel->SetArgInt32(13, yPitch / 4);
    kernel->SetArgInt32(14, startX / 4);
    // The horizontal limits arrive in bytes and are turned into words as well; the vertical limits
    // below are already rows and go over unchanged.
    kernel->SetArgInt32(15, stopX / 4);
    kernel->SetArgInt32(16, startY);
    kernel->SetArgInt32(17, stopY);
    // The size comes from the chroma view, which in NV12 has half the luma rows: a 1080-row
    // picture is launched over 540 rows.
    return LaunchKernel2D(kernel, static_cast<uint32_t>(uvView->GetWidth()), static_cast<uint32_t>(uvView->GetHeight()),
                          8, 8, kKernelsScope, L"ApplyLUT - SetExecutionSettings Failed", L"ApplyLUT - Execute Failed");
}

// ---- algorithm -----------------------------------------------------------------------------------

ColorStretchAlgorithm::~ColorStretchAlgorithm() { vq::ReleaseKernelHolders(m_pKernels, false); }

// A type outside the holder array gives null instead of an out-of-bounds read. Both callers turn
// null into NEB_NOT_INITIALIZED, so an unknown kernel type ends as an error code.
ColorStretchKernels* ColorStretchAlgorithm::GetKernels(int32_t type) const {
    return type >= 0 && type < static_cast<int32_t>(std::size(m_pKernels)) ? m_pKernels[type] : nullptr;
}

// Resets the remembered state, fills all the records on the host, then creates the kernel holder
// and finally the tables. The tables are only allocated here; their contents come from the first
// GenerateLUT that has a switch on.
NEB_ERROR ColorStretchAlgorithm::Init(NEBCDevice* device, NEBPerformanceCounter* counter) {
    m_bStretch = m_bVibrance = false;
    // Tables kept from an earlier Init count as out of date, so their old contents are not taken
    // for current ones.
    m_bTablesValid = false;
    m_vibranceGain = 0.5f;

    struct Stretch {
        float luma[4], hue[4], saturation[4];
    };
    // One row per sector, each with three groups of four values in non-decreasing order. The hue
    // values are in radians, two below zero and two above it in every row.
    const Stretch stretch[kColorSectors] = {
        {{0.0f, 0.05f, 0.7f, 1.0f}, {-kPi / 4, -kPi / 12, kPi / 6, kPi / 3}, {0.025f, 0.15f, 0.75f, 1.2f}},
        {{0.0f, 0.5f, 0.95f, 1.0f}, {-kPi / 6, -kPi / 12, kPi / 12, kPi / 6}, {0.025f, 0.1f, 0.65f, 1.2f}},
        {{0.0f, 0.0f, 0.85f, 1.0f}, {-kPi / 3, -kPi / 6, kPi / 4, kPi / 3}, {0.025f, 0.1f, 0.65f, 1.2f}},
        {{0.0f, 0.2f, 0.95f, 1.0f}, {-kPi / 6, -kPi / 36, kPi / 36, kPi / 6}, {0.025f, 0.15f, 0.65f, 1.1f}},
        {{0.0f, 0.0f, 0.75f, 1.0f}, {-2 * kPi / 5, -kPi / 4, kPi / 6, kPi / 3}, {0.025f, 0.1f, 0.7f, 1.1f}},
        {{0.0f, 0.1f, 0.95f, 1.0f}, {-kPi / 4, -kPi / 7, kPi / 6, kPi / 3}, {0.025f, 0.15f, 0.75f, 1.3f}},
    };
    for (int32_t k = 0; k < kColorSectors; ++k) {
        ColorSectorParams& s = m_stretchSectors[k];
        // The three groups land in slots 0 to 3, 5 to 8 and 10 to 13; SetCommon then fills the
        // remaining slots up to 21.
        SetSlots(&s, 0, stretch[k].luma[0], stretch[k].luma[1], stretch[k].luma[2], stretch[k].luma[3]);
        SetSlots(&s, 5, stretch[k].hue[0], stretch[k].hue[1], stretch[k].hue[2], stretch[k].hue[3]);
        SetSlots(&s, 10, stretch[k].saturation[0], stretch[k].saturation[1], stretch[k].saturation[2],
                 stretch[k].saturation[3]);
        SetCommon(&s, HueCentre(k), 1.0f, 0.0f, 0.0f);

        // The vibrance records share one luma and one saturation group. Only hue differs: sector 0
        // ends at pi / 9 (20 degrees) on the positive side and sector 1 starts at -pi / 9 on the
        // negative side, where the others reach pi / 3 (60 degrees).
        ColorSectorParams& v = m_vibranceSectors[k];
        SetSlots(&v, 0, 0.0f, 0.5f, 0.85f, 0.94f);
        if (k == 0)
            SetSlots(&v, 5, -kPi / 3, -kPi / 6, kPi / 18, kPi / 9);
        else if (k == 1)
            SetSlots(&v, 5, -kPi / 9, -kPi / 18, kPi / 6, kPi / 3);
        else
            SetSlots(&v, 5, -kPi / 3, -kPi / 6, kPi / 6, kPi / 3);
        SetSlots(&v, 10, 0.0f, 0.1f, 0.4f, 0.7f);
        SetCommon(&v, HueCentre(k), 1.1f, 0.0f, 0.0f);
    }
    // The global record spans the whole circle, -pi to pi, around a centre of 0. It is also the
    // only record with nonzero values in slots 20 and 21.
    SetSlots(&m_globalParams, 0, 0.5f, 0.94f, 1.0f, 1.0f);
    SetSlots(&m_globalParams, 5, -kPi, -kPi, kPi, kPi);
    SetSlots(&m_globalParams, 10, 0.0f, 0.0f, 0.02f, 0.08f);
    SetCommon(&m_globalParams, 0.0f, 1.0f, 10.0f, -5.0f);

    // Frees the holder of an earlier Init; deleting null does nothing, so the first call passes
    // through here too.
    delete m_pKernels[0];
    // Stored before its own Init runs, so a holder that fails to initialize is still owned by the
    // array and released with it.
    m_pKernels[0] = new ColorStretchKernelsGPU(device, counter);
    const NEB_ERROR result = m_pKernels[0]->Init();
    if (vq::TraceFailure(kAlgorithmScope, result, L"Init - Init GPU kernels Failed")) return result;

    NEBRefPtr<NEBCMemoryFactory> memory = device ? device->GetMemoryFactory() : nullptr;
    if (!memory) return NEB_NOT_INITIALIZED;
    // Allocated only when empty, so a repeated Init reuses the tables. Both have the same number
    // of entries, at two bytes each here and four bytes each in the next one.
    if (!m_Lut16) {
        const NEB_ERROR err = memory->CreateBuffer(kColorLutEntries * 2, nullptr, &m_Lut16);
        if (vq::TraceFailure(kAlgorithmScope, err, L"Init - CreateBuffer Failed")) return err;
    }
    if (!m_Lut32) {
        const NEB_ERROR err = memory->CreateBuffer(kColorLutEntries * 4, nullptr, &m_Lut32);
        if (vq::TraceFailure(kAlgorithmScope, err, L"Init - CreateBuffer Failed")) return err;
    }
    return result;
}

// Ends the kernel holders first. If that fails, the tables and their valid flag are left
// untouched.
NEB_ERROR ColorStretchAlgorithm::Terminate() {
    const NEB_ERROR result = TerminateKernelHolders(m_pKernels, kAlgorithmScope);
    if (vq::Failed(result)) return result;
    m_Lut16 = NEBCTypedBuffer<uint16_t>();
    m_Lut32 = NEBCTypedBuffer<uint32_t>();
    m_bTablesValid = false;
    return result;
}

// Notes what is asked for and runs the kernel only if something changed or the last generation
// failed. A repeated call with the same switches and gain costs two comparisons and no launch.
NEB_ERROR ColorStretchAlgorithm::GenerateLUT(bool stretch, bool vibrance, float gain) {
    bool changed = false;
    // The gain counts only while vibrance is on. A change made while it is off is picked up by the
    // comparison once vibrance is switched on.
    if (vibrance && !(gain == m_vibranceGain)) {
        m_vibranceGain = gain;
        // Maps a gain of 0 to 1 onto a boost of 1.0 to 1.25: a gain of 0.8 gives 0.25 * 0.8 + 1 =
        // 1.2.
        for (ColorSectorParams& sector : m_vibranceSectors) sector.slot[16] = (1.25f - 1.0f) * gain + 1.0f;
        changed = true;
    }
    if (stretch != m_bStretch || vibrance != m_bVibrance) {
        m_bStretch = stretch;
        m_bVibrance = vibrance;
        changed = true;
    }
    // Unchanged, and the tables hold what is asked (or no table is used): nothing to run.
    if (!changed && (m_bTablesValid || !(m_bStretch || m_bVibrance))) return NEB_OK;

    ColorStretchKernels* kernels = GetKernels(m_kernelType);
    // If both switches have just gone off, neither branch below runs and the result stays NEB_OK.
    // The tables then count as valid although they hold the earlier setting; that does no harm,
    // because switching either one on again is a change and regenerates them.
    NEB_ERROR result = NEB_OK;
    // Both branches write the same two tables. Should both switches be set, vibrance runs last and
    // its contents stay, which agrees with ApplyLUT choosing the vibrance records.
    if (m_bStretch) result = kernels ? kernels->GenerateLUT(m_Lut16, m_Lut32, m_stretchSectors) : NEB_NOT_INITIALIZED;
    if (!Failed(result) && m_bVibrance)
        result = kernels ? kernels->GenerateLUT(m_Lut16, m_Lut32, m_vibranceSectors) : NEB_NOT_INITIALIZED;
    // A failed generation leaves the tables unwritten or stale: the next call tries again.
    m_bTablesValid = !Failed(result);
    if (vq::TraceFailure(kAlgorithmScope, result, L"GenerateLUT - GenerateLUT Failed")) return result;
    return result;
}

// Takes stretch and vibrance from the members and not from arguments, so GenerateLUT must have
// been called with the current switches beforehand. The remaining switches, skin tone and blue
// stretch, are passed in for each call.
NEB_ERROR ColorStretchAlgorithm::ApplyLUT(NEBCTypedBuffer<uint32_t> outputUV, NEBCTypedBuffer<uint32_t> outputY,
                                          int32_t yPitch, int32_t uvPitch,
                                          NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> uvView,
                                          NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> yView,
                                          NEBCTypedBuffer<uint16_t> skinToneLut, bool skinTone, bool blueStretch) {
    // With both switches off this still points at the stretch records, because the holder uploads
    // a set every time; the `table` flag then tells the kernel that no table is in use.
    const ColorSectorParams* sectors = m_bVibrance ? m_vibranceSectors : m_stretchSectors;
    const bool table = m_bStretch || m_bVibrance;
    ColorStretchKernels* kernels = GetKernels(m_kernelType);
    // The horizontal range runs from 0 to the whole luma pitch in bytes, row padding included, and
    // the holder divides it into words: a pitch of 2048 gives 0 to 512. The vertical range is
    // counted in chroma rows, and is 0 for a null view, which the holder then rejects.
    const NEB_ERROR result =
        kernels ? kernels->ApplyLUT(outputUV, outputY, yPitch, uvPitch, skinToneLut, m_Lut16, m_Lut32, sectors,
                                    m_globalParams, uvView, yView, skinTone, table, blueStretch, 0, yPitch, 0,
                                    uvView ? uvView->GetHeight() : 0)
                : NEB_NOT_INITIALIZED;
    // Only traces; the code is returned unchanged, so the filter can stop before it copies the
    // buffers back to the output planes.
    vq::TraceFailure(kAlgorithmScope, result, L"ApplyLUT - ApplyLUT Failed");
    return result;
}

}  // namespace compute
}  // namespace neb
