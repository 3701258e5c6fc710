// Single-pixel reads of a picture buffer in every kind of memory, and the two helpers they use:
// a component's byte offset in one allocation and the largest subsampling of a format.
//
// Every path gives the same values: 8-bit samples as 0 to 255, 16-bit samples (S16,
// YUV444P16LE) as little-endian 0 to 65,535. Device memory is read through a small temporary
// picture from the buffer cache that receives the pixel (or the smallest block holding all its
// samples) and is brought into host memory; the caller's picture is never converted.
#include <algorithm>

#include "framework/buffercache.h"
#include "framework/picturebufferimpl.h"
#include "framework/resources.h"
#include "platform/refptr.h"
#include "platform/trace.h"
#include "toolkit/picturebufferaccessor.h"

namespace neb {
namespace {

const wchar_t kScope[] = L"NEBPictureBufferImpl";
// One text serves both the missing cache and the missing buffer face, so a trace alone doesn't
// tell them apart; the returned code does, NEB_NOT_INITIALIZED for the first and NEB_NO_INTERFACE
// for the second.
const wchar_t kTemporaryFailed[] = L"GetPixel: GetPlaneMemory() - GetComponentSubsamplingRegion failed";

// The sample index of a pixel coordinate in a plane of `extent` samples. 4:2:0 planar chroma
// planes round down (w / 2), so the last column or row of an odd-sized picture maps one past
// them: that pixel shares the last sample. False when the plane has no sample at all.
bool SampleIndex(int32_t coordinate, int32_t subsampling, int32_t extent, int32_t* index) {
    // Without this test an extent of 0 would clamp to index -1. With 2 samples, subsampling 2 and
    // coordinate 4, the division gives 2 and the clamp gives 1; coordinate 3 gives 1 directly. On
    // false `index` is left as it was.
    if (extent <= 0) return false;
    *index = std::min(coordinate / subsampling, extent - 1);
    return true;
}

// Subsampling of one component, 1 x 1 unless the picture says otherwise.
NEB_ERROR ComponentSubsampling(NEBPictureBuffer* picture, NEB_COMPONENT component, int32_t* across, int32_t* down) {
    *across = *down = 1;
    // The error goes up to the caller: the host and OpenCL buffer reads stop on it, while
    // GetMaxSubsamplingRegion asks the picture itself and carries on with 1 x 1.
    return picture->GetComponentSubsamplingRegion(component, across, down);
}

// Shared exit for a pixel that SampleIndex could not map. The host and OpenCL buffer reads may
// already have stored some components by then, and their `*count` tells how many.
NEB_ERROR NoSample() {
    nebGatedAssert("exp_res", __FILE__, __LINE__);
    nebTrace(0, kScope, L"GetPixel: the picture has no sample of a component at this pixel");
    return NEB_FAIL;
}

// T has to match the component's byte size as GetComponentLocation reports it. T is unsigned, so a
// 16-bit sample with the bits of -1 comes out as 65,535 and is not sign-extended into the 32-bit
// result. The accessor takes the row first, then the column.
template <class T>
uint32_t ReadHostSample(NEBPictureBuffer* picture, NEB_COMPONENT component, int32_t row, int32_t col) {
    NEBBuffer2DAccessor<T> accessor(picture, component);
    return static_cast<T>(accessor(row, col));
}

// A picture of `kind` from the context's cache, to read a pixel of another through a copy; its
// buffer face comes with it.
NEB_ERROR AllocTemporary(NEBResources* resources, NEB_MEMORY_TYPE kind, NEB_PICTURE_FORMAT format, int32_t width,
                         int32_t height, NEBRefPtr<NEBPictureBuffer>& picture, NEBRefPtr<NEBBuffer>& buffer) {
    NEBRefPtr<NEBBufferCache> cache = resources->GetBufferCache();
    NEB_CHECK_CONDITION(cache, NEB_NOT_INITIALIZED, kScope, kTemporaryFailed);
    // The two zeros stand where Duplicate passes its pitches: the temporary asks for none of its
    // own, and later reads take the pitch from the temporary itself.
    NEB_CHECK_RESULT(cache->AllocPictureBuffer(kind, format, width, height, 0, 0, &picture), kScope,
                     kTemporaryFailed);
    // Both faces are needed: GetMemory, which moves the temporary into host memory, is called on
    // the buffer face, and GetPixel on the picture face.
    buffer = NEBRefPtr<NEBBuffer>(picture);
    NEB_CHECK_CONDITION(buffer, NEB_NO_INTERFACE, kScope, kTemporaryFailed);
    return NEB_OK;
}

}  // namespace

// ---- helpers ---------------------------------------------------------------------------------

int32_t NEBPictureBufferImpl::GetOffset(NEBPictureBuffer* picture, NEB_COMPONENT component, int32_t x, int32_t y) {
    int32_t plane = 0, position = 0;
    // An absent component is traced but not reported to the caller: the offset returned is then
    // computed for plane 0 at position 0, so a caller has to pass a component that the picture
    // has.
    if (picture->GetComponentLocation(component, &plane, &position, nullptr) != NEB_OK) {
        nebTrace(0, kScope, L"GetOffset: Picture buffer does have requested color component");
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        plane = 0;
        position = 0;
    }
    // x and y count samples of the component's plane, not picture pixels, so a caller divides by
    // the subsampling first. With pitch 64, plane offset 4096, position 1 and pixel size 2, sample
    // (3, 2) lies at 2 * 64 + 4096 + 1 + 3 * 2 = 4231.
    return y * picture->GetPlaneHPitch(plane) + picture->GetPlaneOffset(plane) + position +
           x * picture->GetPlanePixelSize(plane);
}

// Takes the largest value of each axis separately over the components, so a 4:2:0 picture with 1 x
// 1 luma and 2 x 2 chroma gives 2 x 2. The result is never below 1 on either axis, which the
// callers need because they divide by it and take remainders.
void NEBPictureBufferImpl::GetMaxSubsamplingRegion(NEBPictureBuffer* picture, int32_t* width, int32_t* height) {
    int32_t across = 1, down = 1;
    const int32_t count = picture->GetComponentCount();
    if (count > 0) {
        neb_vector<NEB_COMPONENT> components(static_cast<size_t>(count));
        // Goes in as the capacity of the array and comes back as the number of components listed,
        // which then bounds the loop.
        uint32_t listed = static_cast<uint32_t>(count);
        // A failed listing leaves nothing to visit, and the answer falls back to 1 x 1.
        if (picture->GetComponents(&listed, components.data()) != NEB_OK) listed = 0;
        for (uint32_t i = 0; i < listed; ++i) {
            int32_t w = 1, h = 1;
            picture->GetComponentSubsamplingRegion(components[i], &w, &h);
            // The two axes may come from different components: 2 x 1 and 1 x 2 together give 2 x
            // 2.
            across = std::max(across, w);
            down = std::max(down, h);
        }
    }
    // Either output may be null when the caller wants only the other axis.
    if (width) *width = across;
    if (height) *height = down;
}

// ---- GetPixel --------------------------------------------------------------------------------

NEB_ERROR NEBPictureBufferImpl::GetPixel(int32_t x, int32_t y, uint32_t* componentValues,
                                         NEB_COMPONENT* componentIDs, uint32_t* count) {
    NEB_CHECK_CONDITION(componentValues != nullptr, NEB_INVALID_PARAM, kScope, L"GetPixel - puComponentValues invalid");
    NEB_CHECK_CONDITION(componentIDs != nullptr, NEB_INVALID_PARAM, kScope, L"GetPixel - peComponentIDs invalid");
    // `count` carries the capacity, so without it nothing can be checked or reported.
    NEB_CHECK_CONDITION(count != nullptr, NEB_INVALID_PARAM, kScope, L"GetPixel - pCount invalid");
    // `count` is the capacity on entry and the number of components on return. With four
    // components and a capacity of 3 the call fails before anything is written, and `*count` keeps
    // the caller's value. The per-memory reads below don't check the capacity again.
    NEB_CHECK_CONDITION(*count >= static_cast<uint32_t>(GetComponentCount()), NEB_NO_MEMORY, kScope,
                        L"GetPixel - memory is insufficient");
    // Coordinates are those of the full-size picture, from 0 to width - 1, whatever the
    // subsampling of its planes; each read scales them per component or plane.
    NEB_CHECK_CONDITION(x >= 0 && x < GetWidth(), NEB_INVALID_PARAM, kScope, L"GetPixel: x is invalid");
    NEB_CHECK_CONDITION(y >= 0 && y < GetHeight(), NEB_INVALID_PARAM, kScope, L"GetPixel: y is invalid");

    // A format without components has nothing to read, in whatever memory it is.
    if (GetComponentCount() == 0) {
        *count = 0;
        return NEB_OK;
    }

    // Device memory is read with the context's queue, devices and buffer cache.
    NEB_CHECK_CONDITION(m_memType == NEBMT_HOST || m_resources != nullptr, NEB_NOT_INITIALIZED, kScope,
                        L"GetPixel - no resources context");
    int32_t bw = 1, bh = 1;
    GetMaxSubsamplingRegion(this, &bw, &bh);
    // A 1 x 1 picture of a 4:2:0 format is smaller than its 2 x 2 block, so no whole block can be
    // copied out of it. Host pictures must stay out of this branch: the helper calls GetPixel on a
    // host copy of the same size, which would come back here and duplicate again without end.
    if (m_memType != NEBMT_HOST && (GetWidth() < bw || GetHeight() < bh)) {
        return GetPixelFromHostCopy(x, y, componentValues, componentIDs, count);
    }
    switch (m_memType) {
        case NEBMT_HOST:
            return GetPixelHost(x, y, componentValues, componentIDs, count);
        case NEBMT_OPENCL:
            return GetPixelBufferOpenCL(x, y, componentValues, componentIDs, count);
#ifndef NEB_BUILD_STORE
        case NEBMT_SURFACEDX9:
            return GetPixelDX9(x, y, componentValues, componentIDs, count);
#endif
        case NEBMT_SURFACEDX11:
            return GetPixelDX11(x, y, componentValues, componentIDs, count);
        case NEBMT_IMAGEOPENCL:
            return GetPixelImageOpenCL(x, y, componentValues, componentIDs, count);
        // Reached by memory types without a read of their own, and by Direct3D 9 surfaces when
        // NEB_BUILD_STORE is defined, since their case is then compiled out.
        default:
            return NEB_NOT_IMPLEMENTED;
    }
}

// Copies the whole picture to host memory to read one pixel, so the cost grows with the picture;
// it is kept for pixels whose block does not fit. The copy has the same size and format, so x and
// y stay valid for it, and its GetPixel takes the host path.
NEB_ERROR NEBPictureBufferImpl::GetPixelFromHostCopy(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids,
                                                     uint32_t* count) {
    NEBRefPtr<NEBBuffer> copy;
    NEB_CHECK_RESULT(Duplicate(NEBMT_HOST, &copy), kScope, L"GetPixel_DX9() - Duplicate Failed");
    NEBRefPtr<NEBPictureBuffer> picture(copy);
    NEB_CHECK_CONDITION(picture, NEB_NO_INTERFACE, kScope, L"GetPixel_DX9() - Duplicate Failed");
    return picture->GetPixel(x, y, values, ids, count);
}

// Reads one sample per component straight from host memory. `values` and `ids` are filled in step,
// in the order of the format's component list, and `*count` is raised only after both entries are
// stored, so it is right on an early return too.
NEB_ERROR NEBPictureBufferImpl::GetPixelHost(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids,
                                             uint32_t* count) {
    *count = 0;
    for (NEB_COMPONENT component : PictureFormatsDescription::Instance().GetComponentList(m_format)) {
        int32_t across = 1, down = 1, plane = 0, size = 1;
        NEB_CHECK_RESULT(ComponentSubsampling(this, component, &across, &down), kScope,
                         L"GetPixel: GetPlaneMemory() - GetComponentSubsamplingRegion failed");
        GetComponentLocation(component, &plane, nullptr, &size);
        int32_t row = 0, col = 0;
        if (!SampleIndex(x, across, GetPlaneWidth(plane), &col) || !SampleIndex(y, down, GetPlaneHeight(plane), &row))
            return NoSample();
        // Two-byte components are read as 16-bit samples; any other size is read as one byte.
        values[*count] = size == 2 ? ReadHostSample<uint16_t>(this, component, row, col)
                                   : ReadHostSample<uint8_t>(this, component, row, col);
        ids[*count] = component;
        ++*count;
    }
    return NEB_OK;
}

// Follows the same steps as the host read, but fetches each component with its own blocking
// transfer of one or two bytes. Nothing is mapped and no temporary picture is needed.
NEB_ERROR NEBPictureBufferImpl::GetPixelBufferOpenCL(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids,
                                                     uint32_t* count) {
    *count = 0;
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"GetPixel_ImageOpenCL() - Cannot acquire cl command queue");
    for (NEB_COMPONENT component : PictureFormatsDescription::Instance().GetComponentList(m_format)) {
        int32_t across = 1, down = 1, plane = 0, size = 1;
        NEB_CHECK_RESULT(ComponentSubsampling(this, component, &across, &down), kScope,
                         L"GetPixel: GetPlaneMemory() - GetComponentSubsamplingRegion failed");
        GetComponentLocation(component, &plane, nullptr, &size);
        int32_t row = 0, col = 0;
        if (!SampleIndex(x, across, GetPlaneWidth(plane), &col) || !SampleIndex(y, down, GetPlaneHeight(plane), &row))
            return NoSample();
        // `col` and `row` are already plane samples, as GetOffset expects; passing x and y here
        // would point too far into a subsampled plane.
        const size_t offset = static_cast<size_t>(GetOffset(this, component, col, row));
        uint8_t bytes[2] = {0, 0};
        const size_t length = size == 2 ? 2 : 1;
        // The read has to block: `bytes` lives on the stack and is used right after the call.
        NEB_CHECK_OPENCL(clEnqueueReadBuffer(queue, static_cast<cl_mem>(m_memory), CL_TRUE, offset, length, bytes, 0,
                                             nullptr, nullptr),
                         kScope, L"\tGetPixel_BufferOpenCL() - clEnqueueReadBuffer failed");
        // The low byte comes first: 0x34 followed by 0x12 gives 0x1234, or 4660. Building the
        // value from bytes keeps it independent of the host's own byte order.
        values[*count] = length == 2 ? static_cast<uint32_t>(bytes[0] | (bytes[1] << 8)) : bytes[0];
        ids[*count] = component;
        ++*count;
    }
    return NEB_OK;
}

#ifndef NEB_BUILD_STORE
NEB_ERROR NEBPictureBufferImpl::GetPixelDX9(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids,
                                            uint32_t* count) {
    // The block of samples that holds the pixel; one that reaches past the picture cannot be
    // copied as a rectangle, so that pixel comes from a copy of the whole picture.
    int32_t bw = 1, bh = 1;
    // With a 2 x 2 block, pixel (5, 3) has its block at left 4, top 2, right 6, bottom 4, and is
    // later read at (1, 1) of the temporary. RECT's right and bottom are exclusive. In a picture 5
    // wide, pixel x = 4 also needs right = 6, which exceeds the width and leads to the host copy.
    GetMaxSubsamplingRegion(this, &bw, &bh);
    const int32_t left = x - x % bw, top = y - y % bh;
    const RECT block = {left, top, left + bw, top + bh};
    if (GetWidth() < block.right || GetHeight() < block.bottom) {
        return GetPixelFromHostCopy(x, y, values, ids, count);
    }
    NEBRefPtr<NEBPictureBuffer> temporary;
    NEBRefPtr<NEBBuffer> temporaryBuffer;
    const NEB_ERROR allocated =
        AllocTemporary(m_resources, NEBMT_SURFACEDX9, m_format, bw, bh, temporary, temporaryBuffer);
    if (allocated != NEB_OK) return allocated;

    // Each GetMemory hands out a reference of the caller's own; these hold them on every way out.
    struct SurfaceRef {
        IDirect3DSurface9* p = nullptr;
        ~SurfaceRef() {
            if (p) p->Release();
        }
    } source, destination;
    struct DeviceRef {
        IDirect3DDevice9* p = nullptr;
        ~DeviceRef() {
            if (p) p->Release();
        }
    } device;
    void* memory = nullptr;
    NEB_CHECK_RESULT(GetMemory(NEBMT_SURFACEDX9, &memory), kScope, L"GetPixel_DX9() - Get NEBMT_SURFACEDX9 Failed");
    // Stored in the holder at once, so that any later failing check releases the surface on its
    // way out.
    source.p = static_cast<IDirect3DSurface9*>(memory);
    memory = nullptr;
    NEB_CHECK_RESULT(temporaryBuffer->GetMemory(NEBMT_SURFACEDX9, &memory), kScope,
                     L"GetPixel_DX9() - Get NEBMT_SURFACEDX9 Failed");
    destination.p = static_cast<IDirect3DSurface9*>(memory);
    NEB_CHECK_RESULT(m_resources->GetDX9(&device.p), kScope, L"GetPixel_DX9() - Pipeline GetDX9 failed");
    NEB_CHECK_CONDITION(device.p != nullptr, NEB_NOT_INITIALIZED, kScope, L"GetPixel_DX9() - Pipeline GetDX9 failed");

    // Source block and temporary have the same size, so nothing is scaled, and point filtering
    // keeps samples from being blended. The null target rectangle means the whole temporary
    // surface.
    const HRESULT copied = device.p->StretchRect(source.p, &block, destination.p, nullptr, D3DTEXF_POINT);
    if (FAILED(copied)) {
        nebGatedAssert("SUCCEEDED(hr)", __FILE__, __LINE__);
        nebTrace(0, kScope, L"pDX9Device->StretchRect failed %x", static_cast<unsigned>(copied));
        return NEB_DIRECTX_FAILED;
    }
    memory = nullptr;
    // Called for its effect: it brings the temporary into host memory, and the pointer is not
    // used. The GetPixel that follows then takes the host path instead of entering this function
    // again.
    NEB_CHECK_RESULT(temporaryBuffer->GetMemory(NEBMT_HOST, &memory), kScope,
                     L"GetPixel_DX9() - Pipeline GetDX9 failed");
    return temporary->GetPixel(x % bw, y % bh, values, ids, count);
}
#endif

NEB_ERROR NEBPictureBufferImpl::GetPixelDX11(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids,
                                             uint32_t* count) {
    // BGRA has one plane and no samples shared between pixels, so a 1 x 1 temporary holds
    // everything the pixel needs.
    if (m_format != NEBPF_BGRA) return NEB_NOT_IMPLEMENTED;
    NEBRefPtr<NEBPictureBuffer> temporary;
    NEBRefPtr<NEBBuffer> temporaryBuffer;
    const NEB_ERROR allocated =
        AllocTemporary(m_resources, NEBMT_SURFACEDX11, m_format, 1, 1, temporary, temporaryBuffer);
    if (allocated != NEB_OK) return allocated;

    // Holds a COM reference through its IUnknown base and releases it on every return. The typed
    // pointers beside it own nothing; they serve only for the calls.
    struct ComRef {
        IUnknown* p = nullptr;
        ~ComRef() {
            if (p) p->Release();
        }
    } source, destination, device, context;
    void* memory = nullptr;
    NEB_CHECK_RESULT(GetMemory(NEBMT_SURFACEDX11, &memory), kScope, L"GetPixel_DX9() - Get NEBMT_SURFACEDX11 Failed");
    ID3D11Texture2D* sourceTexture = static_cast<ID3D11Texture2D*>(memory);
    source.p = sourceTexture;
    memory = nullptr;
    NEB_CHECK_RESULT(temporaryBuffer->GetMemory(NEBMT_SURFACEDX11, &memory), kScope,
                     L"GetPixel_DX9() - Get NEBMT_SURFACEDX11 for pixel Failed");
    ID3D11Texture2D* destinationTexture = static_cast<ID3D11Texture2D*>(memory);
    destination.p = destinationTexture;
    ID3D11Device* dx11 = nullptr;
    NEB_CHECK_RESULT(m_resources->GetDX11(&dx11), kScope, L"GetPixel_DX9() - Pipeline GetDX11 failed");
    device.p = dx11;
    NEB_CHECK_CONDITION(dx11 != nullptr, NEB_NOT_INITIALIZED, kScope, L"GetPixel_DX9() - Pipeline GetDX11 failed");
    ID3D11DeviceContext* immediate = nullptr;
    // GetImmediateContext adds a reference, which `context` gives back.
    dx11->GetImmediateContext(&immediate);
    context.p = immediate;
    NEB_CHECK_CONDITION(immediate != nullptr, NEB_DIRECTX_FAILED, kScope,
                        L"GetPixel_DX9() - Pipeline GetDX11 failed");
    // Right, bottom and back are exclusive, so each is one more than its start. A box with back
    // equal to front would be empty and copy nothing, even for a 2D texture.
    const D3D11_BOX box = {static_cast<UINT>(x), static_cast<UINT>(y), 0, static_cast<UINT>(x) + 1,
                           static_cast<UINT>(y) + 1, 1};
    // Subresource 0 is read, which in a texture array is the first slice. The call returns no
    // status, so a failed copy cannot be noticed at this point.
    immediate->CopySubresourceRegion(destinationTexture, 0, 0, 0, 0, sourceTexture, 0, &box);
    memory = nullptr;
    NEB_CHECK_RESULT(temporaryBuffer->GetMemory(NEBMT_HOST, &memory), kScope,
                     L"GetPixel_DX11() - Pipeline Get System failed");
    return temporary->GetPixel(0, 0, values, ids, count);
}

NEB_ERROR NEBPictureBufferImpl::GetPixelImageOpenCL(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids,
                                                    uint32_t* count) {
    // As large as the subsampling block: 4:2:0 planar chroma planes round down, so a 1 x 1
    // picture of those formats has no chroma sample to receive one.
    int32_t bw = 1, bh = 1;
    GetMaxSubsamplingRegion(this, &bw, &bh);
    NEBRefPtr<NEBPictureBuffer> temporary;
    NEBRefPtr<NEBBuffer> temporaryBuffer;
    const NEB_ERROR allocated =
        AllocTemporary(m_resources, NEBMT_IMAGEOPENCL, m_format, bw, bh, temporary, temporaryBuffer);
    if (allocated != NEB_OK) return allocated;
    const int32_t planes = GetPlaneCount();
    // If execution continues after the assertion, the loop below is bounded by both plane counts,
    // so neither picture is asked for a plane it doesn't have.
    if (planes != temporary->GetPlaneCount())
        compat_raise_assert("planeCount == pPixelBuffer->GetPlaneCount()", __FILE__, __LINE__, nullptr);
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"GetPixel_ImageOpenCL() - Cannot acquire cl command queue");

    for (int32_t i = 0; i < planes && i < temporary->GetPlaneCount(); ++i) {
        void* memory = nullptr;
        NEB_CHECK_RESULT(GetPlaneMemory(i, &memory), kScope, L"GetPixel_ImageOpenCL() - Cannot get [%d] plane of this",
                         static_cast<int>(i));
        cl_mem source = static_cast<cl_mem>(memory);
        memory = nullptr;
        NEB_CHECK_RESULT(temporary->GetPlaneMemory(i, &memory), kScope,
                         L"GetPixel_ImageOpenCL() - Cannot get [%d] plane of pixel buffer", static_cast<int>(i));
        cl_mem destination = static_cast<cl_mem>(memory);
        int32_t across = 1, down = 1;
        GetComponentSubsamplingRegion(i, &across, &down);
        // The image's own extent bounds the texel: chroma planes that round down end before the
        // last column or row of an odd-sized picture.
        size_t width = 0, height = 0;
        // Both sizes start at 0, so a failed query leaves no extent and ends in NoSample instead
        // of a copy from an unknown position.
        clGetImageInfo(source, CL_IMAGE_WIDTH, sizeof(width), &width, nullptr);
        clGetImageInfo(source, CL_IMAGE_HEIGHT, sizeof(height), &height, nullptr);
        int32_t col = 0, row = 0;
        if (!SampleIndex(x, across, static_cast<int32_t>(width), &col) ||
            !SampleIndex(y, down, static_cast<int32_t>(height), &row))
            return NoSample();
        // Each plane's texel lands at (0, 0) of the matching temporary plane. Reading pixel (0, 0)
        // at the end therefore finds every component, since 0 divided by any subsampling is still
        // 0.
        const size_t from[3] = {static_cast<size_t>(col), static_cast<size_t>(row), 0};
        const size_t to[3] = {0, 0, 0};
        const size_t region[3] = {1, 1, 1};
        cl_event event = nullptr;
        NEB_CHECK_OPENCL(clEnqueueCopyImage(queue, source, destination, from, to, region, 0, nullptr, &event), kScope,
                         L"\tGetPixel_ImageOpenCL() - clEnqueueCopyImage failed");
        // The event is released before the result is checked, so a failed wait does not leak it.
        // Waiting per plane also means all texels have arrived before the temporary goes to host
        // memory.
        const cl_int waited = clWaitForEvents(1, &event);
        clReleaseEvent(event);
        NEB_CHECK_OPENCL(waited, kScope, L"\tGetPixel_ImageOpenCL() - clWaitForEvents failed");
    }
    void* memory = nullptr;
    NEB_CHECK_RESULT(temporaryBuffer->GetMemory(NEBMT_HOST, &memory), kScope,
                     L"GetPixel_DX11() - Pipeline Get System failed");
    return temporary->GetPixel(0, 0, values, ids, count);
}

}  // namespace neb
