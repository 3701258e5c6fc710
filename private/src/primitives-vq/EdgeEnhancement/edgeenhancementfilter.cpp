// The edge-enhancement filter.
#include "EdgeEnhancement/edgeenhancementfilter.h"

#include <iterator>

#include "platform/propertyinfo.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"EdgeEnhancementFilter";
const wchar_t kMetric[] = L"EEKernel";

const NEBEnumDescriptionEntry kKernelTypes[] = {
    {0, "OpenCL kernel Ver1", nullptr},
    {1, "OpenCL kernel Ver2", nullptr},
    {-1, nullptr, nullptr},
};

bool TraceFailure(NEB_ERROR err, const wchar_t* text) { return vq::TraceFailure(kScope, err, text); }

NEB_ERROR Refuse(NEB_ERROR err, const wchar_t* text) {
    nebGatedAssert("exp_res", __FILE__, __LINE__);
    nebTrace(0, kScope, text);
    return err;
}

}  // namespace

EdgeEnhancementFilter::EdgeEnhancementFilter(NEBCDevice* device) : NEBCFilterImpl(device) {
    static NEBPropertyInfoImpl s_properties[] = {
        {L"Strength", L"Strength", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(int64_t{50}),
         NEBVariant(int64_t{1}), NEBVariant(int64_t{100}), true, nullptr},
        {L"EdgeEnhancementKernelType", L"Kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"Skip", L"Skip", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false), NEBVariant(),
         NEBVariant(), true, nullptr},
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
}

EdgeEnhancementFilter::~EdgeEnhancementFilter() {
    FinishQueuedCommands();
    vq::ReleaseKernelHolders(m_pKernels, false);
}

NEB_ERROR EdgeEnhancementFilter::Init() {
    if (NEBPerformanceCounter* counter = GetPerformanceCounter()) counter->AddMetric(kMetric);
    vq::ReleaseKernelHolders(m_pKernels, true);
    m_pKernels[0] = new EdgeEnhancementKernelsGPUVer1(GetDevice(), GetPerformanceCounter());
    // Without its kernel a holder could not run a frame: the filter does not start.
    NEB_ERROR err = m_pKernels[0]->Init();
    if (TraceFailure(err, L"Init - Init GPU kernels Failed")) return err;
    m_pKernels[1] = new EdgeEnhancementKernelsGPUVer2(GetDevice(), GetPerformanceCounter());
    err = m_pKernels[1]->Init();
    if (TraceFailure(err, L"Init - Init GPU kernels Failed")) return err;
    return NEB_OK;
}

NEB_ERROR EdgeEnhancementFilter::Terminate() {
    FinishQueuedCommands();
    vq::ReleaseKernelHolders(m_pKernels, true);
    return NEB_OK;
}

void EdgeEnhancementFilter::UpdateParams() {
    float strength = 50.0f;
    GetProperty(L"Strength", &strength);
    m_strength = (strength - 1.0f) / 99.0f;
    GetProperty(L"EdgeEnhancementKernelType", &m_kernelType);
}

NEB_ERROR EdgeEnhancementFilter::Execute(NEBCSurface* in, NEBCSurface** out) {
    if (!in || !out) return Refuse(NEB_INVALID_PARAM, L"Execute invalid param");
    if (in->GetFormat() != NEBC_SURFACE_NV12)
        return Refuse(NEB_FORMAT_NOT_SUPPORTED, L"Execute - the input surface is not NV12");
    NEBRefPtr<NEBCPlane> inLuma = in->GetPlane(NEBC_PLANE_Y);
    NEBRefPtr<NEBCPlane> inChroma = in->GetPlane(NEBC_PLANE_UV);
    if (!inLuma || !inChroma) return Refuse(NEB_FORMAT_NOT_SUPPORTED, L"Execute - the input surface is not NV12");

    UpdateParams();
    EdgeEnhancementKernels* kernels = GetKernels(m_kernelType);
    if (!kernels) return Refuse(NEB_INVALID_PARAM, L"Execute - no kernels of this kernel type");

    // Held for the frame: the luma stays bound while the kernel reads it.
    NEBRefPtr<NEBCBuffer> lumaBuffer;
    NEB_ERROR err = inLuma->ToBuffer(&lumaBuffer);
    if (TraceFailure(err, L"DeblockingFilter - PlaneToBuffer Y Failed")) return err;

    NEBRefPtr<NEBCMemoryFactory> memory = GetDevice() ? GetDevice()->GetMemoryFactory() : nullptr;
    if (!memory) return NEB_NOT_INITIALIZED;
    // The output and the kernels take the picture's width: the plane is whole texels wide (1368
    // for a picture of 1366), and the bytes of its last texel right of the picture are row padding
    // that nothing writes. The kernels read a neighbour right of the picture as the row's last
    // pixel.
    const int32_t width = vq::PictureWidth(in, inLuma);
    NEBRefPtr<NEBCPlane> first = in->GetPlane(static_cast<int32_t>(0));
    err = memory->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, width, first->GetHeight(), first->GetHPitch(),
                                0, nullptr, out);
    if (vq::Failed(err)) return err;
    NEBRefPtr<NEBCPlane> outLuma = *out ? (*out)->GetPlane(NEBC_PLANE_Y) : nullptr;
    NEBRefPtr<NEBCPlane> outChroma = *out ? (*out)->GetPlane(NEBC_PLANE_UV) : nullptr;
    if (!outLuma || !outChroma) return Refuse(NEB_FAIL, L"Execute - the output surface is not NV12");

    {
        NEBPerformanceScope timing(GetPerformanceCounter(), kMetric);
        // A failed run would leave the output luma unwritten: the frame fails.
        err = kernels->Execute(inLuma, outLuma, m_strength, width, inLuma->GetHeight(), inLuma->GetHPitch(),
                               outLuma->GetHPitch());
    }
    if (TraceFailure(err, L"Execute - the kernel run failed")) return err;

    err = inChroma->CopyTo(outChroma, 0, 0, 0, 0);
    TraceFailure(err, L"GetPlane(NEBC_PLANE_UV) CopyTo failed");
    return err;
}

}  // namespace compute
}  // namespace neb
