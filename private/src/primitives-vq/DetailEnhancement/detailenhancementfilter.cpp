// The detail-enhancement filter.
#include "DetailEnhancement/detailenhancementfilter.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include "platform/propertyinfo.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"DetailEnhancementFilter";
// Metric names: Init registers them, and Execute times its stages under them.
const wchar_t kInitResource[] = L"InitResource";
const wchar_t kSurface2Buffers[] = L"Surface2Buffers";
const wchar_t kCreateSurface[] = L"CreateSurface";
const wchar_t kDetailEnhancement[] = L"DetailEnhancement";
const wchar_t kBuffers2Surface[] = L"Buffers2Surface";
// Both the number of rows in the preset table and the upper limit of the "Preset" property, whose
// 0 stands for no preset.
const int32_t kPresets = 10;

const NEBEnumDescriptionEntry kBandCounts[] = {
    {1, "1 band", L"1 band"},
    {2, "2 bands", L"2 bands"},
    {3, "3 bands", L"3 bands"},
    {-1, nullptr, nullptr},
};
const NEBEnumDescriptionEntry kKernelTypes[] = {
    {0, "OpenCL kernel", nullptr},
    {-1, nullptr, nullptr},
};

// The settings of up to three bands, indexed by band. Overshoot and adjust are fractions here,
// whereas the properties give them in percent; amplify and noise are on the same scale as their
// properties.
struct Preset {
    float amplify[3], overshoot[3], noise[3], adjust[3];
};
// Preset n is row n - 1: preset 5 amplifies the bands by 6, 4 and 4, with an overshoot of 0.5 and
// a noise value of 16 for each.
const Preset kPresetRows[kPresets] = {
    {{1, 1, 1}, {0.25f, 0.25f, 0.25f}, {8, 8, 8}, {1, 1, 1}},
    {{2, 1, 1}, {0.25f, 0.25f, 0.25f}, {8, 8, 8}, {1, 1, 1}},
    {{3, 2, 1.5f}, {0.25f, 0.25f, 0.25f}, {8, 8, 8}, {1, 1, 1}},
    {{4, 2, 2}, {0.25f, 0.25f, 0.25f}, {8, 8, 8}, {1, 1, 1}},
    {{6, 4, 4}, {0.5f, 0.5f, 0.5f}, {16, 16, 16}, {1, 1, 1}},
    {{8, 6, 2}, {0.5f, 0.5f, 0.5f}, {16, 16, 16}, {1, 1, 1}},
    {{10, 8, 2.5f}, {0.75f, 0.75f, 0.5f}, {24, 24, 24}, {1, 1, 1}},
    {{12, 10, 3}, {0.9f, 0.8f, 0.6f}, {48, 24, 24}, {1, 1, 1}},
    {{16, 12, 3.5f}, {1, 0.9f, 0.75f}, {64, 48, 30}, {1, 1, 1}},
    {{20, 16, 4}, {1, 1, 0.75f}, {64, 48, 34}, {1, 1, 1}},
};

bool TraceFailure(NEB_ERROR err, const wchar_t* text) { return vq::TraceFailure(kScope, err, text); }

// Returns the error it was given, so a caller can trace and leave in a single statement.
NEB_ERROR Refuse(NEB_ERROR err, const wchar_t* text) {
    nebGatedAssert("exp_res", __FILE__, __LINE__);
    nebTrace(0, kScope, text);
    return err;
}

// The numbers are, in order, the default, the minimum and the maximum.
NEBPropertyInfoImpl IntRow(const wchar_t* name, const wchar_t* display, int64_t value, int64_t low, int64_t high) {
    return NEBPropertyInfoImpl(name, display, NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(value),
                               NEBVariant(low), NEBVariant(high), true, nullptr);
}
NEBPropertyInfoImpl AmplifyRow(const wchar_t* name, const wchar_t* display) {
    return NEBPropertyInfoImpl(name, display, NEB_VARIANT_DOUBLE, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(4.0),
                               NEBVariant(0.0), NEBVariant(100.0), true, nullptr);
}
NEBPropertyInfoImpl KernelRow(const wchar_t* name, const wchar_t* display) {
    return NEBPropertyInfoImpl(name, display, NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM, NEBVariant(int64_t{0}),
                               NEBVariant(), NEBVariant(), true, kKernelTypes);
}

}  // namespace

// The names ending in _0 to _2 must match the patterns that ReadEnhancementParams builds from the
// band index. There is no "adjustBand_0", because the first band's factor is fixed at 1.
DetailEnhancementFilter::DetailEnhancementFilter(NEBCDevice* device) : NEBCFilterImpl(device) {
    static NEBPropertyInfoImpl s_properties[] = {
        IntRow(L"Preset", L"Preset No", 0, 0, kPresets),
        NEBPropertyInfoImpl(L"scaleCount", L"Band Count", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
                            NEBVariant(int64_t{1}), NEBVariant(), NEBVariant(), true, kBandCounts),
        AmplifyRow(L"amplify_0", L"Amplify 1st band"),
        AmplifyRow(L"amplify_1", L"Amplify 2nd band"),
        AmplifyRow(L"amplify_2", L"Amplify 3rd band"),
        IntRow(L"controlOvershoot_0", L"De-overshoot (%) 1st band", 70, 0, 100),
        IntRow(L"controlOvershoot_1", L"De-overshoot (%) 2nd band", 70, 0, 100),
        IntRow(L"controlOvershoot_2", L"De-overshoot (%) 3rd band", 70, 0, 100),
        IntRow(L"controlNoise_0", L"Noise Control 1st band", 64, 1, 1024),
        IntRow(L"controlNoise_1", L"Noise Control 2nd band", 64, 1, 1024),
        IntRow(L"controlNoise_2", L"Noise Control 3rd band", 64, 1, 1024),
        IntRow(L"adjustBand_1", L"Adjust (%) 2nd band", 100, 0, 100),
        IntRow(L"adjustBand_2", L"Adjust (%) 3rd band", 100, 0, 100),
        KernelRow(L"FirstBandKernel", L"First Band Kernel"),
        KernelRow(L"SecondBandKernel", L"Second Band Kernel"),
        KernelRow(L"ThirdKernel", L"Third Kernel"),
        KernelRow(L"FinalizeKernel", L"Finalize Kernel"),
        NEBPropertyInfoImpl(L"Skip", L"Skip", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false),
                            NEBVariant(), NEBVariant(), true, nullptr),
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
}

DetailEnhancementFilter::~DetailEnhancementFilter() {
    // Queued work may still use the kernels, so it is finished before they are released.
    FinishQueuedCommands();
    vq::ReleaseKernelHolders(m_pKernels, false);
}

NEB_ERROR DetailEnhancementFilter::Init() {
    if (NEBPerformanceCounter* counter = GetPerformanceCounter()) {
        for (const wchar_t* metric :
             {kInitResource, kSurface2Buffers, kCreateSurface, kDetailEnhancement, kBuffers2Surface})
            counter->AddMetric(metric);
    }
    // Releases the holders of an earlier Init, so that calling Init again does not leak them.
    vq::ReleaseKernelHolders(m_pKernels, true);
    m_pKernels[0] = new DetailEnhancementKernelsGPU(GetDevice(), GetPerformanceCounter());
    // Every band needs its kernel: without them the filter does not start.
    const NEB_ERROR err = m_pKernels[0]->Init();
    if (TraceFailure(err, L"Init - Init GPU kernels Failed")) return err;
    // Execute rereads the properties on every second call only, so a first set has to be in place
    // before any frame arrives.
    ReadEnhancementParams();
    return NEB_OK;
}

// The queue is finished before the kernels and buffers go. With the size back at 0, the next
// AllocateResources creates all the buffers again.
NEB_ERROR DetailEnhancementFilter::Terminate() {
    FinishQueuedCommands();
    vq::ReleaseKernelHolders(m_pKernels, true);
    m_inputBuffer = m_band1Lopass = m_accumBuffer = nullptr;
    m_band1Max = m_band1Min = m_band2Max = m_band2Min = m_band2Lopass = nullptr;
    m_bufferSize = 0;
    return NEB_OK;
}

// Collects the settings in a local copy and stores them only at the end, so a preset out of range
// leaves the previous band settings in force. The kernel types are the exception: they are read
// straight into the members.
NEB_ERROR DetailEnhancementFilter::ReadEnhancementParams() {
    const wchar_t* kernelNames[4] = {L"FirstBandKernel", L"SecondBandKernel", L"ThirdKernel", L"FinalizeKernel"};
    for (int32_t i = 0; i < 4; ++i) GetProperty(kernelNames[i], &m_kernelType[i]);

    // On the path of individual properties, every value of a band in use is overwritten, with 0 if
    // it cannot be read. Only adjust[0] keeps its starting value of 1.
    Preset work = {{4, 4, 4}, {0.7f, 0.7f, 0.7f}, {64, 64, 64}, {1, 1, 1}};
    // An unreadable number counts as 0: the individual properties, or no band.
    int32_t preset = 0;
    if (vq::Failed(GetProperty(L"Preset", &preset))) {
        nebTrace(0, kScope, L"Cannot get presetNo parameter");
        preset = 0;
    }
    int32_t bands = 0;
    if (preset != 0) {
        if (preset < 0 || preset > kPresets) {
            nebGatedAssert("exp_res", __FILE__, __LINE__);
            nebTrace(0, kScope, L"Preset should be in range of [1 .. %d]", kPresets);
            return NEB_INVALID_PARAM;
        }
        // A preset always runs all three bands, whatever "scaleCount" says.
        bands = 3;
        work = kPresetRows[preset - 1];
    } else {
        if (vq::Failed(GetProperty(L"scaleCount", &bands))) {
            nebTrace(0, kScope, L"Cannot get scaleCount parameter");
            bands = 0;
        }
        // The band arrays have three entries, so a count outside 0 to 3 must not reach the loop or
        // the copies below.
        bands = std::clamp(bands, 0, 3);
        for (int32_t i = 0; i < bands; ++i) {
            wchar_t name[32];
            // One reader for float and integer values: it puts the band index into the name, as in
            // "amplify_1", and reads that property. The longest name, "controlOvershoot_2", has 18
            // characters and fits the 32 of the buffer.
            auto read = [&](const wchar_t* format, auto* value) {
                std::swprintf(name, std::size(name), format, i);
                if (!vq::Failed(GetProperty(name, value))) return true;
                nebTrace(0, kScope, L"Failed to get \"%ls\" parameter, set value to 0", name);
                *value = 0;
                return false;
            };
            float amplify = 0.0f;
            int32_t overshoot = 0, noise = 0, adjust = 0;
            read(L"amplify_%d", &amplify);
            work.amplify[i] = amplify;
            read(L"controlOvershoot_%d", &overshoot);
            // Percent to fraction: the default of 70 becomes 0.7.
            work.overshoot[i] = static_cast<float>(overshoot) / 100.0f;
            read(L"controlNoise_%d", &noise);
            work.noise[i] = static_cast<float>(noise);
            if (i >= 1) {
                read(L"adjustBand_%d", &adjust);
                work.adjust[i] = static_cast<float>(adjust) / 100.0f;
            }
        }
    }
    m_scaleCount = bands;
    // Copies only the bands in use; the entries of the other bands keep their old values, which
    // Execute does not read at this band count.
    std::copy_n(work.amplify, bands, m_amplify);
    std::copy_n(work.overshoot, bands, m_overshoot);
    std::copy_n(work.noise, bands, m_noise);
    std::copy_n(work.adjust, bands, m_adjust);
    m_adjust[0] = 1.0f;
    return NEB_OK;
}

// Sizes the band buffers by luma pitch times height and does nothing while that product is
// unchanged. A pitch of 2048 and 1080 rows give 2211840 bytes for each minimum and maximum buffer,
// and four times that for the accumulation and low-pass buffers. A pitch of 1024 with 2160 rows
// gives the same product and reuses them, which works because each kernel call is told the pitch
// and height.
NEB_ERROR DetailEnhancementFilter::AllocateResources(NEBCSurface* in) {
    NEBRefPtr<NEBCPlane> luma = in->GetPlane(NEBC_PLANE_Y);
    const int32_t size = luma->GetHPitch() * luma->GetHeight();
    if (size == m_bufferSize) return NEB_OK;
    NEBRefPtr<NEBCMemoryFactory> memory = GetDevice() ? GetDevice()->GetMemoryFactory() : nullptr;
    if (!memory) return NEB_NOT_INITIALIZED;
    // Stays 0 until every buffer exists. A failure half way therefore cannot pass for a finished
    // set when the next frame has the same size.
    m_bufferSize = 0;
    const uint32_t bytes = static_cast<uint32_t>(size);
    struct Made {
        NEBRefPtr<NEBCBuffer>* buffer;
        uint32_t bytes;
    };
    // std::addressof gives the address of the smart pointer itself; its own & operator gives the
    // address of the raw pointer inside, for calls that fill it.
    const Made made[] = {
        {std::addressof(m_band1Max), bytes},          {std::addressof(m_band1Min), bytes},
        {std::addressof(m_band2Max), bytes},          {std::addressof(m_band2Min), bytes},
        {std::addressof(m_accumBuffer), 4 * bytes},   {std::addressof(m_band1Lopass), 4 * bytes},
        {std::addressof(m_band2Lopass), 4 * bytes},
    };
    // A missing buffer would make the bands run on nothing: the frame fails and the next one
    // tries again.
    for (const Made& m : made) {
        *m.buffer = nullptr;
        // Here the overloaded & is wanted: *m.buffer is the smart pointer, and & yields the slot
        // that CreateBuffer fills.
        const NEB_ERROR err = memory->CreateBuffer(m.bytes, nullptr, &*m.buffer);
        if (vq::Failed(err)) return err;
    }
    m_bufferSize = size;
    return NEB_OK;
}

// Passes 0 to 2 are the three bands and pass 3 is the final step; each has its own kernel type. A
// type out of range or an empty slot gives null, which Execute reports as NEB_NOT_INITIALIZED.
DetailEnhancementKernels* DetailEnhancementFilter::Kernels(int32_t pass) const {
    const int32_t type = m_kernelType[pass];
    return type >= 0 && type < static_cast<int32_t>(std::size(m_pKernels)) ? m_pKernels[type] : nullptr;
}

// Runs the luma through up to three bands that build on one another in m_accumBuffer, then has
// Finalize produce the output luma from it. Chroma is copied unchanged. The buffers are members
// reused from frame to frame, so only one frame can be in work at a time.
NEB_ERROR DetailEnhancementFilter::Execute(NEBCSurface* in, NEBCSurface** out) {
    if (!in || !out) return Refuse(NEB_INVALID_PARAM, L"Execute invalid param");
    if (in->GetFormat() != NEBC_SURFACE_NV12)
        return Refuse(NEB_FORMAT_NOT_SUPPORTED, L"Execute - the input surface is not NV12");
    NEBRefPtr<NEBCPlane> inLuma = in->GetPlane(NEBC_PLANE_Y);
    NEBRefPtr<NEBCPlane> inChroma = in->GetPlane(NEBC_PLANE_UV);
    if (!inLuma || !inChroma) return Refuse(NEB_FORMAT_NOT_SUPPORTED, L"Execute - the input surface is not NV12");
    // The bands work on the picture's width: the plane is whole texels wide, and the bytes of its
    // last texel right of the picture are row padding that nothing writes; the first band fills
    // the lanes of the last quad past the width from the lanes inside.
    const int32_t W = vq::PictureWidth(in, inLuma), H = inLuma->GetHeight(), P = inLuma->GetHPitch();
    // The kernels address rows in 32-bit units, and the band buffers hold P x H bytes.
    if (P % 4 != 0 || P < W)
        return Refuse(NEB_FORMAT_NOT_SUPPORTED, L"Execute - the luma row pitch is not a multiple of 4");

    NEB_ERROR err = AllocateResources(in);
    if (TraceFailure(err, L"AllocateResources() failed")) return err;
    // Reads the properties on every second call, so a change may show one frame late.
    if (++m_frameCount % 2 == 0) {
        err = ReadEnhancementParams();
        if (TraceFailure(err, L"ReadEnhancementParams() failed")) return err;
    }
    {
        NEBPerformanceScope timing(GetPerformanceCounter(), kInitResource);
        err = AllocateResources(in);
    }
    if (TraceFailure(err, L"DeblockingFilter - InitResource Failed")) return err;
    {
        NEBPerformanceScope timing(GetPerformanceCounter(), kSurface2Buffers);
        // Lets go of the previous frame's buffer before ToBuffer stores the new one.
        m_inputBuffer = nullptr;
        err = inLuma->ToBuffer(&m_inputBuffer);
    }
    if (TraceFailure(err, L"DeblockingFilter - PlaneToBuffer Y Failed")) return err;

    auto missing = [](DetailEnhancementKernels* kernels) { return kernels ? NEB_OK : NEB_NOT_INITIALIZED; };
    // The order of the bands matters: this one fills the low-pass, maximum and minimum buffers
    // that the second band reads. The last argument is 0 because it stands for 1 - adjust, and the
    // first band's adjust is always 1.
    if (m_scaleCount > 0) {
        DetailEnhancementKernels* k = Kernels(0);
        err = k ? k->ProcessFirstBand(m_accumBuffer, m_band1Lopass, m_band1Max, m_band1Min, m_inputBuffer, W, H, P,
                                      m_amplify[0], m_overshoot[0], m_noise[0], 0.0f)
                : missing(k);
        if (TraceFailure(err, L"Execute() failed")) return err;
    }
    if (m_scaleCount > 1) {
        DetailEnhancementKernels* k = Kernels(1);
        // Reads the first band's three results and writes its own set for the third band. The last
        // argument is the complement of the adjust factor: 100 percent gives 0, and 75 percent
        // gives 0.25.
        err = k ? k->ProcessSecondBand(m_accumBuffer, m_band2Lopass, m_band2Max, m_band2Min, m_inputBuffer,
                                       m_band1Lopass, m_band1Max, m_band1Min, W, H, P, m_amplify[1], m_overshoot[1],
                                       m_noise[1], 1.0f - m_adjust[1])
                : missing(k);
        if (TraceFailure(err, L"Execute() failed")) return err;
    }
    if (m_scaleCount > 2) {
        DetailEnhancementKernels* k = Kernels(2);
        // Builds on the second band's results alone and, as the last band, has no low-pass or
        // range buffers of its own to fill.
        err = k ? k->ProcessThirdBand(m_accumBuffer, m_inputBuffer, m_band2Lopass, m_band2Max, m_band2Min, W, H, P,
                                      m_amplify[2], m_overshoot[2], m_noise[2], 1.0f - m_adjust[2])
                : missing(k);
        if (TraceFailure(err, L"Execute() failed")) return err;
    }

    NEBRefPtr<NEBCMemoryFactory> memory = GetDevice() ? GetDevice()->GetMemoryFactory() : nullptr;
    if (!memory) return NEB_NOT_INITIALIZED;
    {
        NEBPerformanceScope timing(GetPerformanceCounter(), kCreateSurface);
        NEBRefPtr<NEBCPlane> first = in->GetPlane(static_cast<int32_t>(0));
        // Asks for the input's pitch, because Finalize and FromBuffer below step through the
        // output rows by P.
        err = memory->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, W, first->GetHeight(), P, 0, nullptr, out);
    }
    if (vq::Failed(err)) return err;
    NEBRefPtr<NEBCPlane> outLuma = *out ? (*out)->GetPlane(NEBC_PLANE_Y) : nullptr;
    NEBRefPtr<NEBCPlane> outChroma = *out ? (*out)->GetPlane(NEBC_PLANE_UV) : nullptr;
    if (!outLuma || !outChroma) return Refuse(NEB_FAIL, L"Execute - the output surface is not NV12");

    // With no band in use, nothing has been written to m_accumBuffer for this frame, so Finalize
    // must not run on it.
    if (m_scaleCount > 0) {
        NEBRefPtr<NEBCBuffer> output;
        // Finalize writes to a buffer rather than to the plane, so the result is put back with
        // FromBuffer afterwards.
        err = outLuma->ToBuffer(&output);
        if (TraceFailure(err, L"GetPlane(NEBC_PLANE_Y) FromBuffer failed")) return err;
        DetailEnhancementKernels* k = Kernels(3);
        err = k ? k->Finalize(output, m_accumBuffer, W, H, P, static_cast<float>(m_clampMin),
                              static_cast<float>(m_clampMax))
                : missing(k);
        if (TraceFailure(err, L"Execute() failed")) return err;
        NEBPerformanceScope timing(GetPerformanceCounter(), kBuffers2Surface);
        TraceFailure(outLuma->FromBuffer(output, P), L"GetPlane(NEBC_PLANE_Y) FromBuffer failed");
    } else {
        // No band in use: the luma passes as it is rather than as an unwritten plane.
        NEBPerformanceScope timing(GetPerformanceCounter(), kBuffers2Surface);
        err = inLuma->CopyTo(outLuma, 0, 0, 0, 0);
        if (TraceFailure(err, L"GetPlane(NEBC_PLANE_Y) CopyTo failed")) return err;
    }
    // The bands work on luma alone, so the colour comes straight from the input. The result of
    // this copy is the result of the whole call.
    err = inChroma->CopyTo(outChroma, 0, 0, 0, 0);
    TraceFailure(err, L"GetPlane(NEBC_PLANE_UV) CopyTo failed");
    return err;
}

}  // namespace compute
}  // namespace neb
