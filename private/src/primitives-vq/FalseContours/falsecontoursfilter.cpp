// The banding-removal filter: properties, block maps, the order of the kernel passes.
#include "FalseContours/falsecontoursfilter.h"

#include <iterator>
#include <memory>
#include <vector>

#include "FalseContours/fcdithering.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {

using compute::NEBCBuffer;
using compute::NEBCPlane;
using compute::NEBCSurface;

namespace {

// Serves both as the trace scope and as the metric name: Init adds it to the performance counter,
// and Execute times its passes under the same string, so the two uses have to stay identical.
const wchar_t kScope[] = L"FalseContoursRemovalFilter";

// One table for all five kernel-type properties. The entry with -1 and a null name ends the list,
// so new kernel types go before it.
const NEBEnumDescriptionEntry kKernelTypes[] = {
    {kFCKernelTypeOpenCL, "OpenCL kernel", nullptr},
    {-1, nullptr, nullptr},
};

using vq::Failed;

// A failed step: the debug assertion on the result, then the trace line.
void TraceStepFailure(const wchar_t* text) {
    // The callers have already decided that the step failed, either by Failed() or because an
    // object or plane came back null. Nothing is tested here, and the error code is chosen by the
    // caller.
    nebGatedAssert("exp_res==neb::NEB_OK || exp_res==neb::NEB_REPEAT", __FILE__, __LINE__);
    nebTrace(0, kScope, text);
}

// A plane whose pass is off goes out as it came in; a failed copy is traced.
NEB_ERROR CopyPlane(NEBCPlane* in, NEBCPlane* out, const wchar_t* failText) {
    const NEB_ERROR err = in->CopyTo(out, 0, 0, 0, 0);
    if (Failed(err)) TraceStepFailure(failText);
    return err;
}

// A filtered plane moves from its kernel buffer into the output surface; a failure is traced.
NEB_ERROR StorePlane(NEBCPlane* out, NEBCBuffer* buffer, int32_t pitch, const wchar_t* failText) {
    // The pitch has to be the one the removal kernel was given for this buffer. Execute passes the
    // output plane's own row pitch to both, so the rows line up when they are moved.
    const NEB_ERROR err = out->FromBuffer(buffer, pitch);
    if (Failed(err)) TraceStepFailure(failText);
    return err;
}

// Makes the object when its kernel-type property differs from the type it was made for, or when
// there is none; a failure is traced with `failText` and returned.
template <class Interface>
NEB_ERROR MakeObject(compute::NEBCFilterImpl* filter, const wchar_t* property, int32_t* type,
                     NEBRefPtr<Interface>* object, const wchar_t* failText, bool* created) {
    // Starts from the type in use, which the property value then replaces.
    int32_t wanted = *type;
    filter->GetProperty(property, &wanted);
    // Both conditions matter. After a failed creation the type is already recorded but the object
    // is null, so the next call tries again instead of taking the matching type for success.
    if (wanted == *type && *object) return NEB_OK;
    *type = wanted;
    *object = nullptr;
    *created = true;
    // The old object is released before the new one is made, so a refused type leaves no object
    // behind; Execute detects that by the null pointer.
    const NEB_ERROR err = Interface::Create(*type, filter->GetDevice(), filter->GetPerformanceCounter(), &(*object));
    if (Failed(err)) TraceStepFailure(failText);
    return err;
}

}  // namespace

FalseContoursRemovalFilter::FalseContoursRemovalFilter(compute::NEBCDevice* device) : NEBCFilterImpl(device) {
    // The table is static, so it is built once, with the first filter, and passed to
    // RegisterProperties by every instance. ReadParams reads all of these properties except
    // "Skip".
    static NEBPropertyInfoImpl s_properties[] = {
        {L"FilterEnable", L"Enable", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(true), NEBVariant(),
         NEBVariant(), true, nullptr},
        {L"SliderValue", L"Slider value", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT,
         NEBVariant(static_cast<int64_t>(50)), NEBVariant(static_cast<int64_t>(0)),
         NEBVariant(static_cast<int64_t>(100)), false, nullptr},
        {L"FCDetectUVKernelType", L"FCDetectUV kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(static_cast<int64_t>(kFCKernelTypeOpenCL)), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"FCLowPassFilterKernelType", L"FCLowPassFilter kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(static_cast<int64_t>(kFCKernelTypeOpenCL)), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"FCDetectYKernelType", L"FCDetectY kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(static_cast<int64_t>(kFCKernelTypeOpenCL)), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"FCRemoveUVKernelType", L"FCRemoveUV kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(static_cast<int64_t>(kFCKernelTypeOpenCL)), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"FCRemoveYKernelType", L"FCRemoveY kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(static_cast<int64_t>(kFCKernelTypeOpenCL)), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"UseY", L"Process luminance", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(true), NEBVariant(),
         NEBVariant(), true, nullptr},
        {L"UseUV", L"Process chrominance", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(true),
         NEBVariant(), NEBVariant(), true, nullptr},
        {L"Skip", L"Skip", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false), NEBVariant(),
         NEBVariant(), true, nullptr},
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
}

FalseContoursRemovalFilter::~FalseContoursRemovalFilter() {
    // Queued work has to end before the kernel objects and the buffers it may still use are
    // released below.
    FinishQueuedCommands();
    m_pDetectUV = nullptr;
    m_pLowPassFilter = nullptr;
    m_pDetectY = nullptr;
    m_pRemoveUV = nullptr;
    m_pRemoveY = nullptr;
    m_pFCMapUV = nullptr;
    m_pLPFFCMapY = nullptr;
    m_pFCMapY = nullptr;
    m_pDitheringKernel = nullptr;
}

// Bytes per map row: one 4-byte cell per four luma columns, with the row rounded up to a multiple
// of 256 bytes (64 cells). A width of 1920 gives 480 cells, 8 blocks and a pitch of 2048; a width
// of 1366 gives 342 cells, 6 blocks and a pitch of 1536.
int32_t FalseContoursRemovalFilter::MapPitch(int32_t width) {
    const int32_t cells = (width + 3) / 4;
    return 256 * ((cells + 63) / 64);
}

// One map row per four luma rows, a last partial group included: 1920 x 1080 gives 2048 * 270 =
// 552960 bytes.
uint32_t FalseContoursRemovalFilter::LumaMapSize(int32_t width, int32_t height) {
    return static_cast<uint32_t>(MapPitch(width)) * static_cast<uint32_t>((height + 3) / 4);
}

uint32_t FalseContoursRemovalFilter::ChromaMapSize(int32_t width, int32_t height) {
    // Whole rows: with an odd number of luma map rows, half the luma size would end inside the
    // last row that the chroma removal reads.
    const uint32_t rows = static_cast<uint32_t>(((height + 3) / 4 + 1) / 2);
    // For 1920 x 1084 the luma map has 271 rows, so this gives 136 rows or 278528 bytes, where
    // half of the luma size would be 277504 and stop in the middle of row 136.
    return static_cast<uint32_t>(MapPitch(width)) * rows;
}

// Brings the settings and the five kernel objects up to date; called by Init and at the start of
// every Execute, so a property change takes effect with the next frame. The first refused object
// ends the call: the objects after it are not tried, and the slider and the two plane switches
// keep their earlier values. The enable flag is read before that, so it is current even then.
NEB_ERROR FalseContoursRemovalFilter::ReadParams() {
    GetProperty(L"FilterEnable", &m_filterEnable);
    NEB_ERROR err = NEB_OK;
    bool created = false;
    err = MakeObject(this, L"FCDetectUVKernelType", &m_detectUVType, std::addressof(m_pDetectUV),
                     L"FalseContoursRemovalFilter:: - Can't create FCDetectUV kernel", &created);
    if (Failed(err)) return err;
    // Keeps the code of the latest creation that did not fail, which may be something other than
    // NEB_OK. An object that was merely kept does not change it.
    NEB_ERROR last = created ? err : NEB_OK;
    created = false;
    err = MakeObject(this, L"FCLowPassFilterKernelType", &m_lowPassFilterType, std::addressof(m_pLowPassFilter),
                     L"FalseContoursRemovalFilter:: - Can't create FCLowPassFilter kernel", &created);
    if (Failed(err)) return err;
    if (created) last = err;
    created = false;
    err = MakeObject(this, L"FCDetectYKernelType", &m_detectYType, std::addressof(m_pDetectY),
                     L"FalseContoursRemovalFilter:: - Can't create FCDetectY kernel", &created);
    if (Failed(err)) return err;
    if (created) last = err;
    created = false;
    err = MakeObject(this, L"FCRemoveUVKernelType", &m_removeUVType, std::addressof(m_pRemoveUV),
                     L"FalseContoursRemovalFilter:: - Can't create FCRemoveUV kernel", &created);
    if (Failed(err)) return err;
    if (created) last = err;
    created = false;
    err = MakeObject(this, L"FCRemoveYKernelType", &m_removeYType, std::addressof(m_pRemoveY),
                     L"FalseContoursRemovalFilter:: - Can't create FCRemoveY kernel", &created);
    if (Failed(err)) return err;
    if (created) last = err;
    GetProperty(L"SliderValue", &m_sliderValue);
    GetProperty(L"UseY", &m_useY);
    GetProperty(L"UseUV", &m_useUV);
    return last;
}

NEB_ERROR FalseContoursRemovalFilter::Init() {
    // Initializing twice is refused rather than repeated; Terminate has to come between two calls.
    if (m_initialized) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Init: Second call Init function without terminate");
        return NEB_FAIL;
    }
    // The maps are dropped and their recorded sizes zeroed, so the first frame allocates them in
    // InitResource, once the picture size is known.
    m_pFCMapUV = nullptr;
    m_pLPFFCMapY = nullptr;
    m_pFCMapY = nullptr;
    m_pDitheringKernel = nullptr;
    m_pitchY = 0;
    m_vpitchY = 0;
    m_mapSizeY = 0;
    if (NEBPerformanceCounter* counter = GetPerformanceCounter()) counter->AddMetric(kScope);
    // A failure is traced there; Execute reports it for the frames that need the object.
    ReadParams();
    m_initialized = true;
    return NEB_OK;
}

NEB_ERROR FalseContoursRemovalFilter::Terminate() {
    // Runs even when the filter is not initialized, and before any release, because queued passes
    // may still use the maps and kernels.
    FinishQueuedCommands();
    if (!m_initialized) return NEB_OK;
    m_pLPFFCMapY = nullptr;
    m_pFCMapY = nullptr;
    m_pDitheringKernel = nullptr;
    m_pFCMapUV = nullptr;
    m_pitchY = 0;
    m_vpitchY = 0;
    m_mapSizeY = 0;
    // The recorded kernel types stay as they are. The null objects are enough to make ReadParams
    // create them again after the next Init.
    m_pDetectUV = nullptr;
    m_pLowPassFilter = nullptr;
    m_pDetectY = nullptr;
    m_pRemoveUV = nullptr;
    m_pRemoveY = nullptr;
    m_initialized = false;
    return NEB_OK;
}

// Makes the three maps and the dithering buffer that the passes share, or keeps those of an
// earlier frame. Execute calls it only after it has found the luma plane, which is used here
// without a null check.
NEB_ERROR FalseContoursRemovalFilter::InitResource(NEBCSurface* in) {
    NEBRefPtr<NEBCPlane> luma = in->GetPlane(compute::NEBC_PLANE_Y);
    const int32_t pitch = luma->GetHPitch(), vpitch = luma->GetVPitch();
    const int32_t width = luma->GetWidth(), height = luma->GetHeight();
    const uint32_t size = LumaMapSize(width, height);
    // The buffers are kept while both plane pitches are the same, the luma map needs no more than
    // was allocated, and all four exist. A smaller map therefore does not cause a new allocation.
    if (pitch == m_pitchY && vpitch == m_vpitchY && size <= m_mapSizeY && m_pFCMapY && m_pLPFFCMapY &&
        m_pDitheringKernel && m_pFCMapUV) {
        return NEB_OK;
    }
    m_pitchY = pitch;
    m_vpitchY = vpitch;
    // Stays zero until all four buffers exist, so a set that was only partly made cannot pass the
    // test above on the next frame.
    m_mapSizeY = 0;
    NEBRefPtr<compute::NEBCMemoryFactory> memory = GetDevice()->GetMemoryFactory();
    // Zero-filled: map cells that no detection writes (beyond the last whole window) read as
    // "not computed" instead of whatever a reused buffer held.
    const std::vector<uint8_t> zeros(size, 0);
    // Never more than the luma map size, since half the rows rounded up is at most all of them;
    // the one zero vector can therefore fill all three maps.
    const uint32_t chromaSize = ChromaMapSize(width, height);
    struct {
        NEBRefPtr<NEBCBuffer>* buffer;
        uint32_t size;
        const void* data;
    } const buffers[] = {
        {std::addressof(m_pFCMapY), size, zeros.data()},
        {std::addressof(m_pLPFFCMapY), size, zeros.data()},
        {std::addressof(m_pDitheringKernel), static_cast<uint32_t>(sizeof(kFCDitheringTable)), kFCDitheringTable},
        {std::addressof(m_pFCMapUV), chromaSize, zeros.data()},
    };
    for (const auto& entry : buffers) {
        *entry.buffer = nullptr;
        // A missing memory factory takes the same failure path as a refused allocation.
        const NEB_ERROR err = memory ? memory->CreateBuffer(entry.size, entry.data, &(*entry.buffer)) : NEB_NOT_INITIALIZED;
        if (Failed(err) || !*entry.buffer) {
            TraceStepFailure(L"NEBFalseContoursFilter::Execute - CreateBuffer m_pOutputBuffer Failed");
            m_pitchY = 0;
            m_vpitchY = 0;
            // A call that reports success but delivers no buffer still has to fail the frame, so
            // it gets a code of its own.
            return Failed(err) ? err : NEB_NOT_ALLOCATED;
        }
    }
    m_mapSizeY = size;
    return NEB_OK;
}

// Runs one frame: settings, checks, buffers, a new output surface, then the passes. Luma goes
// through detection into m_pFCMapY, low-pass filtering into m_pLPFFCMapY and removal guided by the
// filtered map; chroma goes from detection straight to removal. A plane that is switched off is
// copied. *out is set only for a disabled filter or at the very end, so the error returns in
// between leave it untouched.
NEB_ERROR FalseContoursRemovalFilter::Execute(NEBCSurface* in, NEBCSurface** out) {
    if (in == nullptr || out == nullptr) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Execute: Invalid param");
        return NEB_INVALID_PARAM;
    }
    const NEB_ERROR params = ReadParams();
    if (!m_filterEnable) {
        nebTrace(2, kScope, L"Execute: Skip any processing");
        // The caller gets the input surface itself as output and will own a reference to it, as it
        // does with a new surface. Without this extra reference, its release would take away one
        // that belongs to the input.
        in->Acquire();
        *out = in;
        return NEB_OK;
    }
    // A frame that needs an object the factory refused gets the factory's code.
    const bool missingY = m_useY && (!m_pDetectY || !m_pLowPassFilter || !m_pRemoveY);
    // Chroma needs two objects where luma needs three, because its map is not low-pass filtered.
    const bool missingUV = m_useUV && (!m_pDetectUV || !m_pRemoveUV);
    if (missingY || missingUV) return Failed(params) ? params : NEB_NOT_ALLOCATED;

    // The planes first: the maps and the output are sized from the luma plane.
    NEBRefPtr<NEBCPlane> lumaIn = in->GetPlane(compute::NEBC_PLANE_Y);
    if (!lumaIn) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"FalseContoursFilter - GetPlane Y Failed");
        return NEB_NO_INTERFACE;
    }
    NEBRefPtr<NEBCPlane> chromaIn = in->GetPlane(compute::NEBC_PLANE_UV);
    if (!chromaIn) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"FalseContoursFilter - GetPlane UV Failed");
        return NEB_NO_INTERFACE;
    }

    NEB_ERROR err = InitResource(in);
    if (Failed(err)) {
        TraceStepFailure(L"Execute: InitResource Failed");
        return err;
    }

    const int32_t width = lumaIn->GetWidth(), height = lumaIn->GetHeight();
    // The output is a picture of the input's width, and the kernels keep their reads inside it,
    // which may end inside the planes' last texel; the maps cover the whole plane either way.
    const int32_t pictureWidth = vq::PictureWidth(in, lumaIn);
    NEBRefPtr<NEBCSurface> output;
    err = GetDevice()->GetMemoryFactory()->CreateSurface(compute::NEBC_SURFACE_NV12, compute::NEBC_UNSIGNED_INT8,
                                                          pictureWidth, height, lumaIn->GetHPitch(), 0, nullptr,
                                                          &output);
    if (Failed(err) || !output) {
        TraceStepFailure(L"Execute: Can't create output surface");
        return Failed(err) ? err : NEB_NOT_ALLOCATED;
    }
    NEBRefPtr<NEBCPlane> lumaOut = output->GetPlane(compute::NEBC_PLANE_Y);
    NEBRefPtr<NEBCPlane> chromaOut = output->GetPlane(compute::NEBC_PLANE_UV);
    NEBRefPtr<NEBCBuffer> lumaBuffer, chromaBuffer;
    // The planes are tested before they are bound. If one is missing, err still holds the earlier
    // success, which is why the return below substitutes NEB_NO_INTERFACE.
    if (!lumaOut || !chromaOut || Failed(err = lumaOut->ToBuffer(&lumaBuffer)) ||
        Failed(err = chromaOut->ToBuffer(&chromaBuffer))) {
        TraceStepFailure(L"Execute: Can't bind the output planes");
        return Failed(err) ? err : NEB_NO_INTERFACE;
    }

    // Taken from the plane width, as in InitResource, and not from the picture width, so the
    // kernels step through the maps with the row size they were allocated for.
    const int32_t fcPitch = MapPitch(width);
    NEB_ERROR kernelErr = NEB_OK;
    auto note = [&kernelErr](NEB_ERROR result) {
        // Keeps the first code that is not NEB_OK. The later passes still run, and the frame is
        // rejected after both planes are done.
        if (kernelErr == NEB_OK && result != NEB_OK) kernelErr = result;
    };
    NEB_ERROR result = NEB_OK;
    {
        NEBPerformanceScope scope(GetPerformanceCounter(), kScope);
        if (m_useY) {
            const int32_t outPitch = lumaOut->GetHPitch();
            // The order is fixed: each pass reads the map that the one before it wrote.
            note(m_pDetectY->Execute(lumaIn, m_pFCMapY, pictureWidth, height, fcPitch, m_sliderValue));
            note(m_pLowPassFilter->Execute(m_pFCMapY, m_pLPFFCMapY, pictureWidth, height, fcPitch));
            note(m_pRemoveY->Execute(lumaIn, m_pLPFFCMapY, lumaBuffer, m_pDitheringKernel, pictureWidth, height,
                                     fcPitch, m_sliderValue, 0, 0, pictureWidth, height, 0, outPitch, 0));
            result = StorePlane(lumaOut, lumaBuffer, outPitch, L"GetPlane(NEBC_PLANE_Y) FromBuffer failed");
        } else {
            result = CopyPlane(lumaIn, lumaOut, L"Execute: Can't copy NEBC_PLANE_Y");
            // An early return releases the unfinished output through its reference pointer.
            if (Failed(result)) return result;
        }
        if (m_useUV) {
            // The interleaved chroma rows are W bytes long.
            const int32_t outPitch = chromaOut->GetHPitch();
            // NV12 chroma has half as many rows as luma, hence height / 2, while the map pitch is
            // the one used for luma.
            note(m_pDetectUV->Execute(chromaIn, m_pFCMapUV, pictureWidth, height / 2, fcPitch));
            note(m_pRemoveUV->Execute(chromaIn, m_pFCMapUV, chromaBuffer, m_pDitheringKernel, pictureWidth,
                                      height / 2, fcPitch, m_sliderValue, 0, 0, pictureWidth, height, 0, outPitch, 0));
            result = StorePlane(chromaOut, chromaBuffer, outPitch, L"GetPlane(NEBC_PLANE_UV) FromBuffer failed");
        } else {
            result = CopyPlane(chromaIn, chromaOut, L"Execute: Can't copy NEBC_PLANE_UV");
            if (Failed(result)) return result;
        }
    }
    // A pass that could not run leaves its plane unwritten: the frame fails instead of passing
    // on undefined pixels.
    if (kernelErr != NEB_OK) {
        nebTrace(0, kScope, L"Execute: a kernel pass failed with err=%d", static_cast<int>(kernelErr));
        return kernelErr;
    }
    *out = output.Detach();
    return result;
}

}  // namespace neb
