// The colour-space conversion filter.
#include "ColorspaceConverter/colorspaceconversion.h"

#include <cstring>
#include <iterator>
#include <string>

#include "platform/trace.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

namespace {

// Converts a compute surface into a new NV12 or BGRA surface with one device kernel and a 3 x 3
// colour matrix. Property changes rebuild the matrix in host memory; PrepareKernel copies it to
// the device and picks the kernel by the names of both formats, at Init and again when Execute
// meets a new output format. Execute then creates the output surface, binds the planes' buffer
// views, launches the kernel and copies the views back. Kernel, matrix buffer and recorded formats
// belong together, so Execute checks them before it touches a frame.
const wchar_t kScope[] = L"NEBColorSpaceConversion";

// [profile][output component][input component], in 1/256 units.
const double YUVToRGBCoefficients[2][3][3] = {
    {{256.0, 0.0, 350.901}, {256.0, -86.132, -178.738}, {256.0, 443.506, 0.0}},
    {{298.082, 0.0, 458.942}, {298.082, -54.592, -136.425}, {298.082, 540.775, 0.0}},
};
// The first row of 601 sums to 256, so white at 255 gives a luma of 255; that of 709 sums to
// 219.859, which gives 219. The other two rows sum to 0 in both profiles, so a grey input adds
// nothing to the chroma. Keep these sums when editing a weight.
const double RGBToYUVCoefficients[2][3][3] = {
    {{76.544, 150.272, 29.184}, {-44.182, -86.74, 130.922}, {130.922, -109.631, -21.291}},
    {{46.742, 157.243, 15.874}, {-25.765, -86.674, 112.439}, {112.439, -102.129, -10.31}},
};

// The table is handed to the property without a length, so the row of -1 and null names has to
// stay last.
const NEBEnumDescriptionEntry kOutputFormats[] = {
    {NEBC_SURFACE_BGRA, "BGRA", L"BGRA"},
    {NEBC_SURFACE_NV12, "NV12", L"NV12"},
    {NEBC_SURFACE_YUY2, "YUY2", L"YUY2"},
    {-1, nullptr, nullptr},
};
const NEBEnumDescriptionEntry kProfiles[] = {
    {0, "Profile 601", L"Profile 601"},
    {1, "Profile 709", L"Profile 709"},
    {-1, nullptr, nullptr},
};

// Gives -1 for a picture format that has no surface format here; PrepareKernel turns that into a
// failed Init.
NEBC_SURFACE_FORMAT SurfaceFormatOf(NEB_PICTURE_FORMAT format) {
    switch (format) {
        case NEBPF_BGRA: return NEBC_SURFACE_BGRA;
        case NEBPF_NV12: return NEBC_SURFACE_NV12;
        case NEBPF_YUYV422: return NEBC_SURFACE_YUY2;
        default: return static_cast<NEBC_SURFACE_FORMAT>(-1);
    }
}

// A multiple of 8 stays as it is and 0 stays 0; 541 becomes 544.
size_t RoundUp8(size_t value) { return (value + 7) / 8 * 8; }

}  // namespace

NEBColorSpaceConversion::NEBColorSpaceConversion(NEBCDevice* device) : NEBCFilterImpl(device) {
    // The array is static, so it is built once and shared by all instances. Its defaults, BGRA and
    // profile 0, match the initial member values; change both together.
    static NEBPropertyInfoImpl s_properties[] = {
        {L"OutputFormat", L"Output Format", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(static_cast<int64_t>(NEBC_SURFACE_BGRA)), NEBVariant(), NEBVariant(), false, kOutputFormats},
        {L"ColorProfile", L"Color Profile", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(static_cast<int64_t>(0)), NEBVariant(), NEBVariant(), false, kProfiles},
        {L"Skip", L"Skip", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false), NEBVariant(),
         NEBVariant(), true, nullptr},
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
    // Fills the matrix before any property changes. The output format already has its initial
    // value BGRA here, so this loads the YUV to RGB weights of 601.
    SetColorProfile(0);
}

NEBColorSpaceConversion::~NEBColorSpaceConversion() {
    // Queued kernels may still use the buffers, so the queue is finished before the references go.
    FinishQueuedCommands();
    for (auto& plane : m_outputPlanes) plane = nullptr;
    for (auto& buffer : m_planeBuffers) buffer = nullptr;
    m_pCoefficientsBuffer = nullptr;
    m_pKernel = nullptr;
}

// Any profile other than 0 or 1 is ignored and the former matrix stays. Only the host copy changes
// here; the kernel sees it after the next PrepareKernel.
void NEBColorSpaceConversion::SetColorProfile(int32_t profile) {
    if (profile != 0 && profile != 1) return;
    m_colorProfile = profile;
    // The loops below fill three of the four columns, so the last one stays zero.
    std::memset(m_coefficients, 0, sizeof(m_coefficients));
    // The output format alone selects the table, so this has to run again whenever that format
    // changes.
    const auto& table = GetOutputFormat() == NEBC_SURFACE_BGRA ? YUVToRGBCoefficients : RGBToYUVCoefficients;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The indices swap: the tables are [output][input], the matrix is [input][output]. For
            // 601 to BGRA, m_coefficients[2][0] is table[0][0][2] / 256 = 350.901 / 256, about
            // 1.371, the weight of the third input component in the first output component.
            m_coefficients[i][j] = static_cast<float>(table[profile][j][i] / static_cast<double>(m_coefficientScale));
        }
    }
}

void NEBColorSpaceConversion::OnPropertyChanged(const wchar_t* name) {
    if (!name) return;
    const std::wstring changed(name);
    if (changed == L"OutputFormat") {
        int32_t format = NEBC_SURFACE_BGRA;
        GetProperty(L"OutputFormat", &format);
        // The order matters: OnOutputFormatChanged may read the new format through
        // GetOutputFormat, and SetColorProfile picks its table by it. The profile itself is
        // unchanged, but its matrix differs for the new direction.
        SetOutputFormat(format);
        OnOutputFormatChanged();
        SetColorProfile(m_colorProfile);
    } else if (changed == L"ColorProfile") {
        int32_t profile = 0;
        GetProperty(L"ColorProfile", &profile);
        SetColorProfile(profile);
    }
}

// These strings are parts of the kernel names that PrepareKernel looks up, so they must match the
// kernel program. BGRA is therefore spelled differently here than in the property's list.
const char* NEBColorSpaceConversion::GetKernelFormatName(int32_t format) {
    switch (format) {
        case NEBC_SURFACE_NV12: return "NV12";
        case NEBC_SURFACE_BGRA: return "B8G8R8A8";
        case NEBC_SURFACE_YUY2: return "YUY2";
        default: return "Unsupported";
    }
}

void NEBColorSpaceConversion::GetWorkSize(int32_t viewWidth, int32_t viewHeight, size_t global[3], size_t local[3]) {
    // Half the rows rounded up: an odd last row still gets its work item.
    global[0] = RoundUp8(static_cast<size_t>(viewWidth > 0 ? viewWidth : 0));
    // A height of 1080 gives 540 row pairs, rounded up to 544. The surplus items lie outside the
    // picture, which is why the kernel is also given the real width and height.
    global[1] = RoundUp8(static_cast<size_t>(viewHeight > 0 ? (viewHeight + 1) / 2 : 0));
    global[2] = 1;
    local[0] = local[1] = 8;
    local[2] = 1;
}

NEB_ERROR NEBColorSpaceConversion::PrepareKernel(NEBC_SURFACE_FORMAT outputFormat) {
    // Both are dropped first, so a failure further down leaves no kernel and Execute answers
    // NEB_NOT_INITIALIZED instead of running with old arguments.
    m_pCoefficientsBuffer = nullptr;
    m_pKernel = nullptr;
    NEBRefPtr<NEBCMemoryFactory> memory = GetDevice() ? GetDevice()->GetMemoryFactory() : nullptr;
    NEBRefPtr<NEBCKernelFactory> kernels = GetDevice() ? GetDevice()->GetKernelFactory() : nullptr;
    if (!memory || !kernels) {
        nebTrace(0, kScope, L"Init() - no compute device");
        return NEB_NOT_INITIALIZED;
    }
    // The kernels cannot run without the coefficients.
    NEB_ERROR err = memory->CreateBuffer(sizeof(m_coefficients), m_coefficients, &m_pCoefficientsBuffer);
    if (err != NEB_OK || !m_pCoefficientsBuffer) {
        nebTrace(0, kScope, L"Init() - Create buffer failed");
        m_pCoefficientsBuffer = nullptr;
        return err != NEB_OK ? err : NEB_FAIL;
    }
    const NEBC_SURFACE_FORMAT inputFormat = SurfaceFormatOf(GetInputPictureFormat());
    if (inputFormat < 0) {
        nebTrace(0, kScope, L"Init() - input format is not supported.");
        return NEB_NOT_SUPPORTED_ON_PLATFORM;
    }
    if (inputFormat == NEBC_SURFACE_YUY2 || outputFormat == NEBC_SURFACE_YUY2) {
        nebTrace(0, kScope, L"Init() - no kernel converts %hs to %hs.", GetKernelFormatName(inputFormat),
                 GetKernelFormatName(outputFormat));
        return NEB_NOT_SUPPORTED_ON_PLATFORM;
    }
    // NV12 input and BGRA output give "NV12_to_B8G8R8A8".
    const std::string name =
        std::string(GetKernelFormatName(inputFormat)) + "_to_" + GetKernelFormatName(outputFormat);
    err = kernels->GetKernel(name.c_str(), ProgramIdColorSpaceConversion, &m_pKernel);
    // NEB_REPEAT counts as success here and in Execute, so callers of PrepareKernel have to accept
    // it too.
    if (err != NEB_OK && err != NEB_REPEAT) {
        nebTrace(0, kScope, L"Init() - GetKernel(%hs) failed with err=%d", name.c_str(), static_cast<int>(err));
        m_pKernel = nullptr;
        return err;
    }
    m_pKernel->SetPerformanceCounter(GetPerformanceCounter());
    // Recorded only once the kernel is in hand, because Execute compares each frame and the
    // current output format with these two.
    m_kernelInputFormat = inputFormat;
    m_kernelOutputFormat = outputFormat;
    return err;
}

NEB_ERROR NEBColorSpaceConversion::Init() { return PrepareKernel(GetOutputFormat()); }

NEB_ERROR NEBColorSpaceConversion::Terminate() {
    // The queue is finished before the kernel and its matrix are released. The plane views of the
    // last frame stay referenced until the next SetKernelParameters or the destructor.
    FinishQueuedCommands();
    m_pKernel = nullptr;
    m_pCoefficientsBuffer = nullptr;
    return NEB_OK;
}

// Every kernel reads and writes the planes' buffer views: the planes' own memory where the
// runtime can alias it, otherwise copies, which CopyViewsToOutput puts back into the output.
NEB_ERROR NEBColorSpaceConversion::SetKernelParameters(NEBC_SURFACE_FORMAT outputFormat, NEBCSurface* input,
                                                       NEBCSurface* output) {
    const NEBC_SURFACE_FORMAT inputFormat = input->GetFormat();
    if (outputFormat != NEBC_SURFACE_BGRA && outputFormat != NEBC_SURFACE_NV12) return NEB_NOT_IMPLEMENTED;
    // (surface, plane) of each buffer, in argument order.
    struct View {
        NEBCSurface* surface;
        NEBC_PLANE_TYPE plane;
    };
    View views[4] = {};
    int32_t count = 0;
    // All four slots are emptied because the pairs use three, two or four of them, and
    // CopyViewsToOutput visits every slot. A plane left over from an earlier frame would otherwise
    // be written again.
    for (auto& buffer : m_planeBuffers) buffer = nullptr;
    for (auto& plane : m_outputPlanes) plane = nullptr;
    // The order within each branch is the kernel's argument order and differs by pair: NV12 to
    // BGRA takes the output first, the others take the input first.
    if (outputFormat == NEBC_SURFACE_BGRA && inputFormat == NEBC_SURFACE_NV12) {
        views[count++] = {output, NEBC_PLANE_BGRA};
        views[count++] = {input, NEBC_PLANE_Y};
        views[count++] = {input, NEBC_PLANE_UV};
    } else if (outputFormat == NEBC_SURFACE_BGRA && inputFormat == NEBC_SURFACE_BGRA) {
        views[count++] = {input, NEBC_PLANE_BGRA};
        views[count++] = {output, NEBC_PLANE_BGRA};
    } else if (outputFormat == NEBC_SURFACE_NV12 && inputFormat == NEBC_SURFACE_NV12) {
        views[count++] = {input, NEBC_PLANE_Y};
        views[count++] = {input, NEBC_PLANE_UV};
        views[count++] = {output, NEBC_PLANE_Y};
        views[count++] = {output, NEBC_PLANE_UV};
    } else if (outputFormat == NEBC_SURFACE_NV12 && inputFormat == NEBC_SURFACE_BGRA) {
        views[count++] = {input, NEBC_PLANE_BGRA};
        views[count++] = {output, NEBC_PLANE_Y};
        views[count++] = {output, NEBC_PLANE_UV};
    } else {
        // No kernel exists for the pair: nothing may run.
        return NEB_NOT_SUPPORTED_ON_PLATFORM;
    }
    // The input's first plane (luma or the BGRA plane) gives the picture's size: its picture's
    // width, as its last texel may reach into the row padding.
    NEBRefPtr<NEBCPlane> picture = input->GetPlane(static_cast<int32_t>(0));
    if (!picture) return NEB_INVALID_PARAM;
    const int32_t width = vq::PictureWidth(input, picture);
    NEBRefPtr<NEBCPlane> planes[4];
    for (int32_t i = 0; i < count; ++i) {
        planes[i] = views[i].surface->GetPlane(views[i].plane);
        if (!planes[i]) return NEB_INVALID_PARAM;
        const NEB_ERROR err = planes[i]->ToBuffer(&m_planeBuffers[i]);
        if (err != NEB_OK) return err;
        // Only output planes are remembered, so CopyViewsToOutput skips the input's slots and does
        // not write into the source.
        if (views[i].surface == output) m_outputPlanes[i] = planes[i];
        m_pKernel->SetArgBuffer(static_cast<uint32_t>(i), m_planeBuffers[i]);
    }
    // The scalars follow the buffers, so their positions depend on the pair. For NV12 to BGRA,
    // count is 3: the matrix is argument 3, the float 4, the width 5, the height 6, and the
    // pitches of BGRA, Y and UV are 7 to 9.
    uint32_t next = static_cast<uint32_t>(count);
    m_pKernel->SetArgBuffer(next++, m_pCoefficientsBuffer);
    m_pKernel->SetArgFloat(next++, 0.0f);
    m_pKernel->SetArgInt32(next++, width);
    m_pKernel->SetArgInt32(next++, picture->GetHeight());
    for (int32_t i = 0; i < count; ++i) m_pKernel->SetArgInt32(next++, planes[i]->GetHPitch());
    // Four pixels across and a row pair per work item.
    m_launchWidth = (width + 3) / 4;
    m_launchHeight = picture->GetHeight();
    return NEB_OK;
}

NEB_ERROR NEBColorSpaceConversion::CopyViewsToOutput() {
    for (int32_t i = 0; i < 4; ++i) {
        // The buffer holds the plane's rows at its pitch; where it is the plane's own memory
        // this moves nothing.
        if (m_outputPlanes[i] && m_planeBuffers[i])
            m_outputPlanes[i]->FromBuffer(m_planeBuffers[i], m_outputPlanes[i]->GetHPitch());
    }
    return NEB_OK;
}

NEB_ERROR NEBColorSpaceConversion::Execute(NEBCSurface* surfaceIn, NEBCSurface** surfaceOut) {
    if (!surfaceIn || !surfaceOut) {
        nebTrace(0, kScope, L"Execute() - Invalid Param");
        return NEB_INVALID_PARAM;
    }
    // Read once, as the property may change during the call: the kernel, the new surface and the
    // arguments must all agree on one format.
    const NEBC_SURFACE_FORMAT outputFormat = GetOutputFormat();
    // A failed PrepareKernel leaves m_pKernel empty, so later calls skip this block and end at the
    // test below until Init succeeds.
    if (m_pKernel && outputFormat != m_kernelOutputFormat) {
        // The output format changed since Init: the kernel and its arguments follow it.
        const NEB_ERROR err = PrepareKernel(outputFormat);
        if (err != NEB_OK && err != NEB_REPEAT) return err;
    }
    if (!m_pKernel || !m_pCoefficientsBuffer) {
        nebTrace(0, kScope, L"Execute() - not initialized");
        return NEB_NOT_INITIALIZED;
    }
    if (surfaceIn->GetFormat() != m_kernelInputFormat) {
        // The kernel's arguments are laid out for the format chosen at Init.
        nebTrace(0, kScope, L"Execute() - input format %d, expected %d", static_cast<int>(surfaceIn->GetFormat()),
                 static_cast<int>(m_kernelInputFormat));
        return NEB_INVALID_PARAM;
    }
    NEBRefPtr<NEBCPlane> first = surfaceIn->GetPlane(static_cast<int32_t>(0));
    if (!first) {
        nebTrace(0, kScope, L"Execute() - input has no plane");
        return NEB_INVALID_PARAM;
    }
    // A kernel exists only if PrepareKernel found a device, so the device is not tested again.
    NEBRefPtr<NEBCMemoryFactory> memory = GetDevice()->GetMemoryFactory();
    // As wide as the input's picture: a plane whose last texel reaches into the row padding is
    // wider, and the padding is no part of the picture.
    NEB_ERROR err = memory->CreateSurface(outputFormat, NEBC_UNSIGNED_INT8, vq::PictureWidth(surfaceIn, first),
                                          first->GetHeight(), 0, 0, nullptr, surfaceOut);
    if (err != NEB_OK && err != NEB_REPEAT) {
        nebTrace(0, kScope, L"Execute() - Create surface failed");
        return err;
    }
    // The caller's pointer is already filled from here on, even if a later step returns an error,
    // so the caller has to release the surface in that case as well.
    NEBCSurface* output = *surfaceOut;
    err = SetKernelParameters(outputFormat, surfaceIn, output);
    if (err != NEB_OK && err != NEB_REPEAT) {
        nebTrace(0, kScope, L"Execute() - Set kernel parameters failed");
        return err;
    }
    size_t global[3] = {};
    size_t local[3] = {};
    // A 1920 x 1080 picture has a launch width of 480 and a height of 1080, which gives 480 x 544
    // items in groups of 8 x 8.
    GetWorkSize(m_launchWidth, m_launchHeight, global, local);
    m_pKernel->SetExecutionSettings(3, nullptr, global, local);
    err = m_pKernel->Execute();
    if (err != NEB_OK && err != NEB_REPEAT) {
        nebTrace(0, kScope, L"Execute() - Kernel execution failed");
        return err;
    }
    // Has to follow the kernel's launch: where a view is a copy, the output plane holds no result
    // until now.
    CopyViewsToOutput();
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
