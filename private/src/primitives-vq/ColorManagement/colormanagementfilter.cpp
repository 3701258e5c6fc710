// The colour-management filter.
#include "ColorManagement/colormanagementfilter.h"

#include <cmath>
#include <cwchar>
#include <iterator>

#include "platform/propertyinfo.h"
#include "platform/trace.h"
#include "toolkit/computehostbuffer.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

using vq::Failed;

// Corrects the colour of an NV12 frame by running a skin-tone step over a chroma table and then
// one final pass that writes both output planes. Init sets up the two algorithms and fills the
// shared chroma table, so it has to succeed before Execute has anything to work with. Execute
// reads its switches from the properties, checks the surfaces, binds the planes as 32-bit data,
// lets the skin-tone step work with the table, brings the colour tables up to date and launches
// the final pass. Terminate and the destructor wait for queued commands before they let go of what
// those commands may use.
const wchar_t kScope[] = L"NEBColorManagementFilter";
// One byte pair for each of the 256 x 256 entries: 131072 bytes, 512 to a row.
const uint32_t kUVLutBytes = 256 * 256 * 2;

// The entry with the value -1 and a null name ends the list.
const NEBEnumDescriptionEntry kKernelTypes[] = {
    {0, "OpenCL kernel", nullptr},
    {-1, nullptr, nullptr},
};

// Traces a failed step (NEB_OK and NEB_REPEAT succeed) with the step's assertion.
bool TraceFailure(NEB_ERROR err, const wchar_t* text) {
    // NEB_REPEAT falls through here as a success, so callers that return only on true carry on
    // after it.
    if (!Failed(err)) return false;
    nebGatedAssert("exp_res==neb::NEB_OK || exp_res==neb::NEB_REPEAT", __FILE__, __LINE__);
    nebTrace(0, kScope, text);
    return true;
}

}  // namespace

// Both algorithms are created here without a device; they receive it in Init. The filter owns them
// through raw pointers, which the destructor deletes.
NEBColorManagementFilter::NEBColorManagementFilter(NEBCDevice* device)
    : NEBCFilterImpl(device), m_pSkinTone(new SkinToneAlgorithm()), m_pColorStretch(new ColorStretchAlgorithm()) {
    // Static, so the table is built once, at the first construction, and outlives every filter
    // that registers it. In each row the default value comes first, then the minimum and the
    // maximum; the switches leave those two empty.
    static NEBPropertyInfoImpl s_properties[] = {
        {L"SkinToneEnable", L"Skin Tone Enable", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false),
         NEBVariant(), NEBVariant(), true, nullptr},
        {L"SkinToneGain", L"Skin Tone Strength", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT,
         NEBVariant(int64_t{50}), NEBVariant(int64_t{0}), NEBVariant(int64_t{100}), true, nullptr},
        {L"ColorStretchEnable", L"Color Stretch Enable", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT,
         NEBVariant(false), NEBVariant(), NEBVariant(), true, nullptr},
        {L"BlueStretchEnable", L"Blue Stretch Enable", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT,
         NEBVariant(false), NEBVariant(), NEBVariant(), true, nullptr},
        {L"ColorVibranceEnable", L"Color Vibrance Enable", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT,
         NEBVariant(false), NEBVariant(), NEBVariant(), true, nullptr},
        {L"ColorVibranceGain", L"Color Vibrance Strength", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT,
         NEBVariant(int64_t{50}), NEBVariant(int64_t{0}), NEBVariant(int64_t{100}), true, nullptr},
        {L"ColorManagementKernelType", L"Kernel Type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"Skip", L"Skip", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false), NEBVariant(),
         NEBVariant(), true, nullptr},
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
}

NEBColorManagementFilter::~NEBColorManagementFilter() {
    // Must come before the deletes: queued kernels may still be using buffers that the algorithms
    // hold.
    FinishQueuedCommands();
    delete m_pSkinTone;
    delete m_pColorStretch;
}

// Keeps stretch and vibrance from being on together. The new value is read back from the property,
// and only a switch that is now on clears the other. Turning stretch on sets vibrance to false; if
// that change is reported here too, it reads false and goes no further, so the two cannot call
// each other forever.
void NEBColorManagementFilter::OnPropertyChanged(const wchar_t* name) {
    if (!name) return;
    bool on = false;
    if (std::wcscmp(name, L"ColorStretchEnable") == 0 && GetProperty(L"ColorStretchEnable", &on) == NEB_OK && on)
        SetProperty(L"ColorVibranceEnable", false);
    if (std::wcscmp(name, L"ColorVibranceEnable") == 0 && GetProperty(L"ColorVibranceEnable", &on) == NEB_OK && on)
        SetProperty(L"ColorStretchEnable", false);
}

// Sets up skin tone, then colour stretch, then the chroma table, and stops at the first failure.
// On success the code returned is the one from the colour stretch, so a NEB_REPEAT from it reaches
// the caller.
NEB_ERROR NEBColorManagementFilter::Init() {
    NEB_ERROR err = m_pSkinTone->Init(GetDevice(), GetPerformanceCounter());
    if (TraceFailure(err, L"Init - Skin Tone Initialization Failed")) return err;
    const NEB_ERROR result = m_pColorStretch->Init(GetDevice(), GetPerformanceCounter());
    if (TraceFailure(result, L"Init - Color Stretch Initialization Failed")) return result;

    // An earlier buffer is dropped first, so a repeated Init starts from an empty holder.
    m_UVLut = NEBCTypedBuffer<uint16_t>();
    NEBRefPtr<NEBCMemoryFactory> memory = GetDevice() ? GetDevice()->GetMemoryFactory() : nullptr;
    // Without a device or its memory factory the step counts as not initialized and takes the same
    // failure path as a failed allocation.
    err = memory ? memory->CreateBuffer(kUVLutBytes, nullptr, &m_UVLut) : NEB_NOT_INITIALIZED;
    if (TraceFailure(err, L"Init - CreateBuffer Failed")) {
        m_UVLut = NEBCTypedBuffer<uint16_t>();
        return err;
    }
    // The identity table: entry (r, c) holds the pair (r, c).
    {
        // The inner block ends the host buffer's life before Init returns, so no host access to
        // the table is left open when kernels start to use it.
        NEBCHostBuffer<uint8_t> table(m_UVLut.Get(), true);
        uint8_t* bytes = table.GetData();
        if (!bytes) return NEB_NO_MEMORY;
        for (uint32_t r = 0; r < 256; ++r) {
            for (uint32_t c = 0; c < 256; ++c) {
                // A row is 256 pairs, hence 512 bytes. For r = 2 and c = 3 the pair starts at byte
                // 2 * 512 + 3 * 2 = 1030, which receives 2, and byte 1031 receives 3.
                bytes[r * 512 + c * 2] = static_cast<uint8_t>(r);
                bytes[r * 512 + c * 2 + 1] = static_cast<uint8_t>(c);
            }
        }
    }
    return result;
}

// Waits for queued work, then ends skin tone before colour stretch. A failure returns at once, and
// the table and the recorded size then stay as they were.
NEB_ERROR NEBColorManagementFilter::Terminate() {
    FinishQueuedCommands();
    NEB_ERROR err = m_pSkinTone->Terminate();
    if (TraceFailure(err, L"Terminate - Skin Tone Terminate Failed")) return err;
    err = m_pColorStretch->Terminate();
    if (TraceFailure(err, L"Terminate - Color Stretch Terminate Failed")) return err;
    m_UVLut = NEBCTypedBuffer<uint16_t>();
    // A zero size matches no real frame, so the next InitResource records its frame's size afresh.
    m_width = m_height = 0;
    return NEB_OK;
}

// Records the luma size of the current frame; it allocates nothing. The surface must not be null,
// which Execute has checked before it calls this.
NEB_ERROR NEBColorManagementFilter::InitResource(NEBCSurface* in) {
    NEBRefPtr<NEBCPlane> luma = in->GetPlane(NEBC_PLANE_Y);
    if (!luma) return NEB_FORMAT_NOT_SUPPORTED;
    if (luma->GetWidth() != m_width || luma->GetHeight() != m_height) {
        m_width = luma->GetWidth();
        m_height = luma->GetHeight();
    }
    return NEB_OK;
}

// The order matters: all reads and checks come before the first kernel, the skin-tone step before
// the final pass, and the table update before the pass that reads the tables. The output planes
// get their data only at the end, through FromBuffer.
NEB_ERROR NEBColorManagementFilter::Execute(NEBCSurface* in, NEBCSurface** out) {
    if (!in || !out) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Execute invalid param");
        return NEB_INVALID_PARAM;
    }
    bool skinTone = false, stretch = false, vibrance = false, blueStretch = false;
    struct Switch {
        const wchar_t* name;
        bool* value;
    };
    // Pairs each property with the local it fills, so that one loop reads them all and a failed
    // read returns before any surface is touched.
    const Switch switches[] = {
        {L"SkinToneEnable", &skinTone},
        {L"ColorStretchEnable", &stretch},
        {L"ColorVibranceEnable", &vibrance},
        {L"BlueStretchEnable", &blueStretch},
    };
    for (const Switch& s : switches) {
        const NEB_ERROR err = GetProperty(s.name, s.value);
        if (TraceFailure(err, L"Execute - GetProperty Failed")) return err;
    }
    if (!skinTone && !stretch && !vibrance && !blueStretch) {
        *out = in;
        // The caller receives its own reference, so it can release *out the same way whether the
        // frame was passed through or newly made.
        in->Acquire();
        return NEB_OK;
    }

    // Every plane is needed before anything is made.
    NEBRefPtr<NEBCPlane> inLuma = in->GetPlane(NEBC_PLANE_Y);
    NEBRefPtr<NEBCPlane> inChroma = in->GetPlane(NEBC_PLANE_UV);
    if (in->GetFormat() != NEBC_SURFACE_NV12 || !inLuma || !inChroma) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Execute - the input surface is not NV12");
        return NEB_FORMAT_NOT_SUPPORTED;
    }
    NEBRefPtr<NEBCMemoryFactory> memory = GetDevice() ? GetDevice()->GetMemoryFactory() : nullptr;
    if (!memory) return NEB_NOT_INITIALIZED;

    NEB_ERROR err = NEB_OK;
    // A new surface takes its height and pitches from plane 0 of the input. A surface supplied by
    // the caller keeps its own pitches, which is why the final pass is given the output's pitches
    // and not the input's.
    if (!*out) {
        NEBRefPtr<NEBCPlane> first = in->GetPlane(0);
        err = memory->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, vq::PictureWidth(in, first),
                                    first->GetHeight(), first->GetHPitch(), first->GetVPitch(), nullptr, out);
        if (TraceFailure(err, L"Execute - CreateSurface Failed")) return err;
    }
    NEBRefPtr<NEBCPlane> outLuma = *out ? (*out)->GetPlane(NEBC_PLANE_Y) : nullptr;
    NEBRefPtr<NEBCPlane> outChroma = *out ? (*out)->GetPlane(NEBC_PLANE_UV) : nullptr;
    // The final pass writes as many rows and texels as the input has.
    if (!outLuma || !outChroma || outLuma->GetWidth() != inLuma->GetWidth() ||
        outLuma->GetHeight() != inLuma->GetHeight() || outChroma->GetHeight() != inChroma->GetHeight()) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Execute - the output surface does not match the input");
        return NEB_INVALID_PARAM;
    }

    // A plane that cannot be bound would come back unwritten.
    NEBCTypedBuffer<uint32_t> outputY, outputUV;
    err = outLuma->ToBuffer(&outputY);
    if (TraceFailure(err, L"GetPlane(NEBC_PLANE_Y) FromBuffer failed")) return err;
    err = outChroma->ToBuffer(&outputUV);
    if (TraceFailure(err, L"GetPlane(NEBC_PLANE_Y) FromBuffer failed")) return err;

    // The interleaved chroma is viewed as a one-channel plane of 32-bit words, so one word holds
    // two UV pairs. The luma view below packs four samples to a word.
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> uvView(inChroma);
    if (TraceFailure(uvView.GetResult(), L"Execute - ToPlane Failed")) return uvView.GetResult();
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> yView(inLuma);
    if (TraceFailure(yView.GetResult(), L"Execute - ToPlane Failed")) return yView.GetResult();

    err = InitResource(in);
    if (TraceFailure(err, L"Execute - InitResource Failed")) return err;

    int32_t kernelType = 0;
    err = GetProperty(L"ColorManagementKernelType", &kernelType);
    if (TraceFailure(err, L"Execute - GetProperty Failed")) return err;
    // Set before either algorithm runs, because the colour stretch picks its kernel holder by this
    // type and reports NEB_NOT_INITIALIZED when there is none for it.
    m_pSkinTone->SetKernelType(kernelType);
    m_pColorStretch->SetKernelType(kernelType);

    uint32_t skinToneGain = 0;
    err = GetProperty(L"SkinToneGain", &skinToneGain);
    if (TraceFailure(err, L"Execute - GetProperty Failed")) return err;
    // Passed on in the property's own 0 to 100 scale, unlike the vibrance gain below, which is
    // divided by 100.
    m_pSkinTone->SetGain(static_cast<float>(skinToneGain));

    // Runs ahead of the final pass because both are handed the same chroma table. When it is
    // skipped, the final pass is told so by its skinTone argument.
    if (skinTone) {
        err = m_pSkinTone->Execute(uvView, yView, m_UVLut);
        if (TraceFailure(err, L"Execute - SkinTone->Execute Failed")) return err;
    }

    // Read even when vibrance is off; GenerateLUT looks at the gain only when vibrance is on. A
    // property value of 50 becomes 0.5.
    int32_t vibranceGain = 0;
    err = GetProperty(L"ColorVibranceGain", &vibranceGain);
    if (TraceFailure(err, L"Execute - GetProperty Failed")) return err;
    // Without its tables the final pass would correct through stale or unwritten ones.
    err = m_pColorStretch->GenerateLUT(stretch, vibrance, static_cast<float>(vibranceGain) / 100.0f);
    // No trace here, since GenerateLUT has already traced its own failure; the same goes for
    // ApplyLUT below.
    if (Failed(err)) return err;

    const int32_t yPitch = outLuma->GetHPitch(), uvPitch = outChroma->GetHPitch();
    err = m_pColorStretch->ApplyLUT(outputUV, outputY, yPitch, uvPitch, uvView, yView, m_UVLut, skinTone,
                                    blueStretch);
    if (Failed(err)) return err;

    // Back at the pitches the final pass wrote with: the output planes' own.
    const NEB_ERROR lumaErr = outLuma->FromBuffer(outputY, yPitch);
    TraceFailure(lumaErr, L"GetPlane(NEBC_PLANE_Y) FromBuffer failed");
    const NEB_ERROR chromaErr = outChroma->FromBuffer(outputUV, uvPitch);
    TraceFailure(chromaErr, L"GetPlane(NEBC_PLANE_Y) FromBuffer failed");
    // Both planes are attempted even if luma fails. The luma error takes precedence; otherwise the
    // chroma result is returned.
    return Failed(lumaErr) ? lumaErr : chromaErr;
}

// For a = 1 and b = -1, c is -1 and the arcsine gives -pi / 4; b is negative and a is not, so pi
// is added and the result is 3 pi / 4.
float HueAngle(float a, float b) {
    const float pi = 3.14159265f;
    const float halfPi = 1.5707964f;
    // Handled first because the division below needs a nonzero b.
    if (b == 0.0f) return a > 0.0f ? halfPi : (a < 0.0f ? -halfPi : 0.0f);
    const float c = a / b;
    // The root is larger than the magnitude of c, which keeps the argument within the range asin
    // accepts.
    const float angle = std::asin(c / std::sqrt(c * c + 1.0f));
    if (b > 0.0f) return angle;
    // The quotient is the same for (a, b) and (-a, -b), so the signs have to choose the half
    // circle. For a = b = -1 the arcsine gives pi / 4, and subtracting pi gives -3 pi / 4.
    return a >= 0.0f ? angle + pi : angle - pi;
}

}  // namespace compute
}  // namespace neb
