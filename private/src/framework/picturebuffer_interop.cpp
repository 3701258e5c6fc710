// The picture buffer's zero-copy sharing of Direct3D 11 textures and Direct3D 9 surfaces as
// OpenCL images, and GetMemory, which chooses between sharing and copying.
//
// A sharing step that fails part-way rolls back: the images and views it made are released, the
// shared images handed back to Direct3D, and the Direct3D object returns to the native memory
// pointer with its memory type, so that Free releases every reference exactly once and never
// takes an OpenCL object for a COM object.
#include <algorithm>

#include "framework/picturebufferimpl.h"
#include "framework/resourcesimpl.h"
#include "framework/resourceslock.h"
#include "platform/trace.h"

namespace neb {
namespace {

// Moves a picture between a Direct3D texture or surface and OpenCL images in place, with GetMemory
// as the way in. For each direction a conversion method builds the new images in local variables,
// and only when all of them exist does it switch m_memory, m_planeImages and m_memType together.
// The Direct3D object is then kept in m_dx11Source or m_dx9Source, which is what lets the way back
// find it again. A Direct3D 9 picture also keeps its acquired images in m_sharedPlaneImages, apart
// from the images it hands out. NEB_NOT_IMPLEMENTED from a conversion is not an error but a signal
// that sends GetMemory on to NEBBufferImpl.
const wchar_t kScope[] = L"NEBPictureBufferImpl";

// Compares the two fields one by one; the conversions use it to skip making a view when the
// runtime already reports the layout the picture format asks for.
bool SameLayout(const cl_image_format& a, const cl_image_format& b) {
    return a.image_channel_order == b.image_channel_order && a.image_channel_data_type == b.image_channel_data_type;
}

cl_image_format LayoutOf(cl_mem image) {
    // Starts from zeros, so if the query wrote nothing the result would match no real channel
    // layout and a caller would ask for a view.
    cl_image_format layout{};
    clGetImageInfo(image, CL_IMAGE_FORMAT, sizeof(layout), &layout, nullptr);
    return layout;
}

// Callers are compiled only without NEB_BUILD_STORE, hence maybe_unused. A null event counts as
// already finished; otherwise the event is released whether or not the wait succeeded, so the
// caller must not use it again.
[[maybe_unused]] cl_int WaitAndRelease(cl_event event) {
    if (!event) return CL_SUCCESS;
    const cl_int status = clWaitForEvents(1, &event);
    clReleaseEvent(event);
    return status;
}

#ifndef NEB_BUILD_STORE
// Copies one image into another through a temporary buffer, which works between images whose
// channel layouts differ (an image copy needs equal layouts); rows of the shorter side's bytes.
cl_int CopyThroughBuffer(cl_context context, cl_command_queue queue, cl_mem from, cl_mem to) {
    size_t width[2] = {0, 0}, height[2] = {0, 0}, element[2] = {1, 1};
    const cl_mem images[2] = {from, to};
    for (int i = 0; i < 2; ++i) {
        clGetImageInfo(images[i], CL_IMAGE_WIDTH, sizeof(width[i]), &width[i], nullptr);
        clGetImageInfo(images[i], CL_IMAGE_HEIGHT, sizeof(height[i]), &height[i], nullptr);
        clGetImageInfo(images[i], CL_IMAGE_ELEMENT_SIZE, sizeof(element[i]), &element[i], nullptr);
        // Element sizes are divisors below, so a zero must not get through.
        if (element[i] == 0) element[i] = 1;
    }
    // Works in bytes because the two images may split the same row into different texels. With a
    // source of 1920 one-byte texels and a target of 960 two-byte texels, row_bytes is min(1920,
    // 1920) = 1920, from_region is 1920 wide and to_region 960. Heights of 1088 and 1080 give 1080
    // rows.
    const size_t row_bytes = std::min(width[0] * element[0], width[1] * element[1]);
    const size_t rows = std::min(height[0], height[1]);
    // An empty overlap is success with nothing to do; OpenCL would refuse a buffer of size zero.
    if (row_bytes == 0 || rows == 0) return CL_SUCCESS;
    const size_t origin[3] = {0, 0, 0};
    const size_t from_region[3] = {row_bytes / element[0], rows, 1};
    const size_t to_region[3] = {row_bytes / element[1], rows, 1};
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, row_bytes * rows, nullptr, &status);
    if (status != CL_SUCCESS) return status;
    cl_event event = nullptr;
    // Each copy is waited for before going on, so the second reads a filled buffer even if the
    // queue may reorder commands, and the target holds its pixels when the function returns. The
    // buffer is tightly packed, row_bytes * rows bytes from offset 0, which both copies assume.
    status = clEnqueueCopyImageToBuffer(queue, from, buffer, origin, from_region, 0, 0, nullptr, &event);
    if (status == CL_SUCCESS) status = WaitAndRelease(event);
    // WaitAndRelease has already released the first event, so the variable is cleared before it is
    // used again.
    event = nullptr;
    if (status == CL_SUCCESS) status = clEnqueueCopyBufferToImage(queue, buffer, to, 0, origin, to_region, 0, nullptr, &event);
    if (status == CL_SUCCESS) status = WaitAndRelease(event);
    clReleaseMemObject(buffer);
    return status;
}
#endif

}  // namespace

// Picks a conversion from the pair of current and wanted memory type. The in-place conversions
// change the picture itself and do not touch the memory argument, which only the base class call
// receives. Pairs not listed here, and pictures without resources or loaded interop functions, go
// straight to the base class.
NEB_ERROR NEBPictureBufferImpl::GetMemory(NEB_MEMORY_TYPE memType, void** memory) {
#ifndef NEB_BUILD_STORE
    const NEBOpenCLDX9Functions* dx9 = m_resources ? m_resources->GetDX9InteropFunctions() : nullptr;
    if (dx9 && dx9->IsLoaded()) {
        if (m_memType == NEBMT_SURFACEDX9 && memType == NEBMT_IMAGEOPENCL) {
            // Any result other than NEB_NOT_IMPLEMENTED is final, real failures included; only
            // that one value lets the request fall through to the base class.
            const NEB_ERROR result = InteropFromDX9ToImageOpenCL();
            if (result != NEB_NOT_IMPLEMENTED) return result;
        }
        if (m_memType == NEBMT_IMAGEOPENCL && memType == NEBMT_SURFACEDX9) {
            const NEB_ERROR result = InteropFromImageOpenCLToDX9();
            if (result != NEB_NOT_IMPLEMENTED) return result;
        }
    }
#endif
    const NEBOpenCLDX11Functions* dx11 = m_resources ? m_resources->GetDX11InteropFunctions() : nullptr;
    if (dx11 && dx11->IsLoaded()) {
        // Unlike the other three directions, this one has no fallback: whatever the conversion
        // returns goes to the caller.
        if (m_memType == NEBMT_SURFACEDX11 && memType == NEBMT_IMAGEOPENCL) return ConvertFromDX11ToImageOpenCL();
        if (m_memType == NEBMT_IMAGEOPENCL && memType == NEBMT_SURFACEDX11) {
            const NEB_ERROR result = InteropFromImageOpenCLToDX11();
            if (result != NEB_NOT_IMPLEMENTED) return result;
        }
    }
    return NEBBufferImpl::GetMemory(memType, memory);
}

// ---- Direct3D 11 ------------------------------------------------------------------------------------

NEB_ERROR NEBPictureBufferImpl::InteropFromDX11ToOpenCLImage(ID3D11Texture2D* texture, cl_mem* image) {
    // m_resources must be set here; GetMemory gets this far only after obtaining the interop
    // functions through it.
    const NEBOpenCLDX11Functions* functions = m_resources->GetDX11InteropFunctions();
    if (!functions || !functions->IsLoaded()) return NEB_FAIL;
    NEB_CHECK_CONDITION(texture != nullptr && image != nullptr, NEB_INVALID_PARAM, kScope,
                        L"InteropFromDX11ToOpenCLImage() - Invalid Param");
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCL(&context), kScope, L"InteropFromDX11ToOpenCLImage() - GetOpenCLQueue failed");
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"InteropFromDX11ToOpenCLImage() - GetOpenCLCommandQueue failed");
    uint32_t slice = 0;
    UINT size = sizeof(slice);
    // The slice index is read from private data attached to the texture. Without that data, or
    // with data of another size, slice 0 is used, which is right for a texture that is not an
    // array. OpenCL expects a subresource index, and that equals the slice when the texture has
    // one mip level.
    if (FAILED(texture->GetPrivateData(NEB_DX11_ARRAY_SLICE_GUID, &size, &slice)) || size != sizeof(slice)) slice = 0;
    cl_int status = CL_SUCCESS;
    cl_mem shared = functions->clCreateFromD3D11Texture2DKHR(context, CL_MEM_READ_WRITE, texture, slice, &status);
    NEB_CHECK_OPENCL(status, kScope, L"\tInteropFromDX11ToOpenCLImage() clCreateFromD3D11Texture2DKHR() failed");
    // An image that is not acquired would refuse every command; it is not handed out.
    status = functions->clEnqueueAcquireD3D11ObjectsKHR(queue, 1, &shared, 0, nullptr, nullptr);
    // Released before the check, because the check leaves the function and the image would have no
    // owner.
    if (status != CL_SUCCESS) clReleaseMemObject(shared);
    NEB_CHECK_OPENCL(status, kScope, L"\tclEnqueueAcquireD3D11ObjectsKHR() failed");
    *image = shared;
    return NEB_OK;
}

// Turns m_memory from a texture into an acquired OpenCL image of the same texture. A picture with
// one plane may get a view with the expected channel layout instead; one with two or more planes
// keeps the whole image in m_memory and adds an image for each plane in m_planeImages. Call it
// only while m_memType is NEBMT_SURFACEDX11, since m_memory is cast to a texture unchecked.
NEB_ERROR NEBPictureBufferImpl::ConvertFromDX11ToImageOpenCL() {
    cl_context context = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCL(&context), kScope, L"ConvertFromDX11ToImageOpenCL() - GetOpenCLQueue failed");
    ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(m_memory);
    cl_mem image = nullptr;
    NEB_CHECK_RESULT(InteropFromDX11ToOpenCLImage(texture, &image), kScope,
                     L"ConvertFromDX11ToImageOpenCL() - InteropFromDX11ToOpenCLImage failed");

    // Everything past the sharing step is built aside and committed at the end, so that a
    // failure leaves the Direct3D 11 picture as it was.
    const NEBOpenCLDX11Functions* dx11 = m_resources->GetDX11InteropFunctions();
    const NEBOpenCLImageFunctions* images = m_resources->GetImageFunctions();
    const bool can_convert = images && images->clConvertImageZRV;
    const int32_t planes = GetPlaneCount();
    neb_vector<cl_mem> plane_images;
    // Captures image by reference, so it gives back whichever object is current, the shared image
    // or the view that replaced it. Plane images go first, then the image they were taken from,
    // and that one goes through the release helper because it is still acquired.
    const auto fail = [&](cl_int status, const wchar_t* message) {
        for (cl_mem plane : plane_images) {
            if (plane) clReleaseMemObject(plane);
        }
        ReleaseInteropFromDX11ToOpenCLImage(image);
        nebGatedAssert("exp_res==0", __FILE__, __LINE__);
        nebTrace(0, kScope, L"OpenCL Failed: err=%d", static_cast<int>(status));
        nebTrace(0, kScope, message);
        nebTrace(0, kScope, L"%hs %d", __FILE__, __LINE__);
        return NEB_OPENCL_FAILED;
    };
    cl_image_format expected{};
    // A format without an OpenCL layout is no error here: the shared image is then used with the
    // layout the runtime gave it.
    if (planes == 1 && can_convert && NEBPictureFormatToCLImageFormat(m_format, 0, &expected) == NEB_OK &&
        !SameLayout(LayoutOf(image), expected)) {
        cl_int status = CL_SUCCESS;
        cl_mem view = images->clConvertImageZRV(context, image, &expected, &status);
        if (status != CL_SUCCESS) return fail(status, L"\tclConvertImageZRV() failed");
        // The view answers for the texture and hands the acquire back once, as the image would.
        clReleaseMemObject(image);
        image = view;
    }
    if (planes >= 2) {
        // Filled with nulls up front so that a failure at plane 1 releases plane 0 and skips the
        // entries not yet made.
        plane_images.resize(planes, nullptr);
        for (int32_t i = 0; i < planes; ++i) {
            cl_int status = CL_SUCCESS;
            cl_mem plane = dx11->clGetPlaneFromImageZRV(context, image, static_cast<cl_uint>(i), &status);
            // A null plane reported with a success status is traced as CL_INVALID_VALUE, so the
            // log does not show an error of 0.
            if (status != CL_SUCCESS || !plane) return fail(status ? status : CL_INVALID_VALUE, L"\tclGetPlaneFromImageZRV() failed");
            cl_image_format layout{};
            if (can_convert && NEBPictureFormatToCLImageFormat(m_format, i, &layout) == NEB_OK &&
                !SameLayout(LayoutOf(plane), layout)) {
                cl_mem view = images->clConvertImageZRV(context, plane, &layout, &status);
                // Released before the status is checked: the plane is not yet in plane_images, so
                // fail would not find it.
                clReleaseMemObject(plane);
                if (status != CL_SUCCESS) return fail(status, L"\tclConvertImageZRV() failed");
                plane = view;
            }
            plane_images[i] = plane;
        }
    }
    // Commit: the picture's reference to the texture moves to the source member, replacing the
    // one a previous round trip left there.
    if (m_dx11Source) ReleaseDX11Texture(m_dx11Source);
    // No AddRef here: the reference m_memory held is handed over, and m_memory is overwritten on
    // the next line.
    m_dx11Source = texture;
    m_memory = image;
    m_planeImages.swap(plane_images);
    // After the swap this vector holds the plane images the picture had before, and those are what
    // is released.
    for (cl_mem plane : plane_images) {
        if (plane) clReleaseMemObject(plane);
    }
    m_memType = NEBMT_IMAGEOPENCL;
    return NEB_OK;
}

// Hands the image back to Direct3D and makes the texture the picture's memory again. It works only
// for an image that came from this picture's own texture; for others it returns
// NEB_NOT_IMPLEMENTED and GetMemory turns to the base class.
NEB_ERROR NEBPictureBufferImpl::InteropFromImageOpenCLToDX11() {
    if (m_memory == nullptr) return NEB_NOT_IMPLEMENTED;
    ID3D11Resource* resource = nullptr;
    // Asks the image itself which Direct3D 11 resource lies behind it. An unknown query or a null
    // resource means there is none to go back to.
    const cl_int queried = clGetMemObjectInfo(static_cast<cl_mem>(m_memory), CL_MEM_D3D11_RESOURCE_KHR,
                                              sizeof(resource), &resource, nullptr);
    if (queried == CL_INVALID_VALUE || (queried == CL_SUCCESS && resource == nullptr)) return NEB_NOT_IMPLEMENTED;
    NEB_CHECK_OPENCL(queried, kScope, L"\tclGetMemObjectInfo() failed");
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCL(&context), kScope, L"InteropFromImageOpenCLToDX11() - GetOpenCL failed");
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"InteropFromImageOpenCLToDX11() - GetOpenCLCommandQueue failed");
    // Up to here nothing has been changed, so an image shared from some other texture leaves the
    // picture intact.
    NEB_CHECK_CONDITION(resource == m_dx11Source, NEB_NOT_IMPLEMENTED, kScope,
                        L"InteropFromImageOpenCLToDX11() - the image is not shared from this picture's texture");
    NEB_CHECK_RESULT(ReleaseInteropFromDX11ToOpenCLImage(static_cast<cl_mem>(m_memory)), kScope,
                     L"\tReleaseInteropFromDX11ToOpenCLImage() failed");
    for (cl_mem plane : m_planeImages) {
        if (plane) clReleaseMemObject(plane);
    }
    m_planeImages.clear();
    ID3D11Texture2D* texture = m_dx11Source;
    // m_dx11Source keeps its reference and m_memory gets one of its own. Traced over a round trip:
    // one reference after sharing, two after coming back, and one again after the next sharing,
    // which releases the old source and moves m_memory's reference into its place.
    AddRefDX11Texture(texture);
    m_memory = texture;
    m_memType = NEBMT_SURFACEDX11;
    return NEB_OK;
}

// ---- Direct3D 9 -------------------------------------------------------------------------------------

#ifndef NEB_BUILD_STORE
NEB_ERROR NEBPictureBufferImpl::InteropFromDX9ToOpenCLImage(IDirect3DSurface9* surface, int32_t plane, cl_mem* image) {
    const NEBOpenCLDX9Functions* functions = m_resources->GetDX9InteropFunctions();
    if (!functions || !functions->IsLoaded()) return NEB_FAIL;
    NEB_CHECK_CONDITION(surface != nullptr && image != nullptr, NEB_INVALID_PARAM, kScope,
                        L"InteropFromDX9ToOpenCLImage() - Invalid Param");
    // Held for the whole call; both go on every way out.
    struct Hold {
        IDirect3DSurface9* surface;
        ~Hold() { surface->Release(); }
    } hold{surface};
    // Balances the Release in Hold's destructor; no return may be put between the two.
    surface->AddRef();
    NEBResourcesDX9Lock lock(m_resources);
    IDirect3DDevice9* device = nullptr;
    // The adapter type has to match the device that owns the surface, so it starts as plain
    // Direct3D 9 and is raised to 9Ex only if the device answers for that interface. The
    // QueryInterface succeeds with a new reference, which is dropped at once because only the
    // answer matters.
    cl_uint adapter = CL_ADAPTER_D3D9_KHR;
    if (m_resources->GetDX9(&device) == NEB_OK && device) {
        IDirect3DDevice9Ex* extended = nullptr;
        if (SUCCEEDED(device->QueryInterface(__uuidof(IDirect3DDevice9Ex), reinterpret_cast<void**>(&extended))) &&
            extended) {
            adapter = CL_ADAPTER_D3D9EX_KHR;
            extended->Release();
        }
        device->Release();
    }
    cl_command_queue queue = nullptr;
    cl_context context = nullptr;
    m_resources->GetOpenCLCommandQueue(&queue);
    const NEB_ERROR result = m_resources->GetOpenCL(&context);
    // The handle travels as 4 bytes: a small number from the runtime's table.
    uint32_t handle = 0;
    DWORD size = sizeof(handle);
    // Missing data or another size gives 0, which reaches OpenCL as a null shared handle. The
    // value is widened through uintptr_t, so in a 64-bit build the upper half is zero.
    if (FAILED(surface->GetPrivateData(NEB_DX9_SHARED_HANDLE_GUID, &handle, &size)) || size != sizeof(handle)) handle = 0;
    cl_dx9_surface_info_khr info{surface, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle))};
    cl_int status = CL_SUCCESS;
    cl_mem shared = functions->clCreateFromDX9MediaSurfaceKHR(context, CL_MEM_READ_WRITE, adapter, &info,
                                                              static_cast<cl_uint>(plane), &status);
    // Reported without a trace, since it makes GetMemory fall back rather than fail.
    if (status == CL_INVALID_DEVICE_TYPE) return NEB_NOT_IMPLEMENTED;
    NEB_CHECK_OPENCL(status, kScope, L"\tclCreateFromDX9MediaSurfaceKHR() failed");
    cl_event event = nullptr;
    status = functions->clEnqueueAcquireDX9MediaSurfacesKHR(queue, 1, &shared, 0, nullptr, &event);
    // Keeps two failures apart. If the acquire was never queued, the image only needs releasing;
    // if it was queued and the wait failed, the image must also be handed back to Direct3D, which
    // the release helper does. waited stays CL_SUCCESS in the first case, so only one of the two
    // checks below reports.
    const cl_int waited = status == CL_SUCCESS ? WaitAndRelease(event) : CL_SUCCESS;
    if (status != CL_SUCCESS) {
        clReleaseMemObject(shared);
    } else if (waited != CL_SUCCESS) {
        ReleaseInteropFromDX9ToOpenCLImage(shared);
    }
    NEB_CHECK_OPENCL(status, kScope, L"\tclEnqueueAcquireDX9MediaSurfacesKHR() failed");
    NEB_CHECK_OPENCL(waited, kScope, L"\tclWaitForEvents() failed");
    *image = shared;
    return result;
}

// Shares each plane of the surface as an acquired image, then makes the images the picture hands
// out: views where clConvertImageZRV exists, copies otherwise. With one plane that image becomes
// m_memory; with two or more they go to m_planeImages and m_memory is null. The shared images must
// live as long as the picture stays in OpenCL, because the way back needs them.
NEB_ERROR NEBPictureBufferImpl::InteropFromDX9ToImageOpenCL() {
    cl_context context = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCL(&context), kScope, L"FromDX9ToImageOpenCL() - GetOpenCLQueue failed");
    IDirect3DSurface9* surface = static_cast<IDirect3DSurface9*>(m_memory);
    const int32_t planes = GetPlaneCount();
    neb_vector<cl_mem> shared(planes, nullptr);
    neb_vector<cl_mem> own;
    cl_mem single = nullptr;
    // Gives back everything made so far; the picture keeps its surface.
    const auto roll_back = [&]() {
        // The picture's own images go before the shared ones they were made from. Shared images
        // are acquired, so they need the release helper and not a plain clReleaseMemObject.
        for (cl_mem image : own) {
            if (image) clReleaseMemObject(image);
        }
        if (single) clReleaseMemObject(single);
        for (cl_mem image : shared) {
            if (image) ReleaseInteropFromDX9ToOpenCLImage(image);
        }
    };
    for (int32_t i = 0; i < planes; ++i) {
        const NEB_ERROR result = InteropFromDX9ToOpenCLImage(surface, i, &shared[i]);
        if (result != NEB_OK) {
            roll_back();
            // Passes the result on unchanged, so that NEB_NOT_IMPLEMENTED from the sharing step
            // still reaches GetMemory as a request to fall back.
            return result;
        }
    }
    const NEBOpenCLImageFunctions* images = m_resources->GetImageFunctions();
    uint32_t size = 0;
    if (planes >= 2) own.resize(planes, nullptr);
    if (images && images->clConvertImageZRV) {
        // The picture's images are views of the shared images: nothing is copied.
        for (int32_t j = 0; j < planes; ++j) {
            cl_image_format layout{};
            // A format without an OpenCL layout is turned into an OpenCL status, so it takes the
            // same failure path as a refused view.
            cl_int status = NEBPictureFormatToCLImageFormat(m_format, j, &layout) == NEB_OK ? CL_SUCCESS
                                                                                              : CL_INVALID_IMAGE_FORMAT_DESCRIPTOR;
            cl_mem view = status == CL_SUCCESS ? images->clConvertImageZRV(context, shared[j], &layout, &status) : nullptr;
            if (status != CL_SUCCESS) {
                roll_back();
                nebGatedAssert("exp_res==0", __FILE__, __LINE__);
                nebTrace(0, kScope, L"OpenCL Failed: err=%d", static_cast<int>(status));
                nebTrace(0, kScope, L"\tclConvertImageZRV() failed");
                nebTrace(0, kScope, L"%hs %d", __FILE__, __LINE__);
                return NEB_OPENCL_FAILED;
            }
            (planes == 1 ? single : own[j]) = view;
            size_t bytes = 0;
            clGetMemObjectInfo(view, CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
            // Adds up the bytes of the images; the total becomes m_size at the commit.
            size += static_cast<uint32_t>(bytes);
        }
    } else {
        // The picture's images are copies, made through a buffer of the picture's size.
        NEB_ERROR result = NEB_OK;
        cl_command_queue queue = nullptr;
        cl_device_id device = nullptr;
        result = m_resources->GetOpenCLCommandQueue(&queue);
        if (result == NEB_OK) result = m_resources->GetOpenCLDevice(&device);
        if (result != NEB_OK) {
            // Must come before the check, which returns from the function.
            roll_back();
            NEB_CHECK_RESULT(result, kScope, L"FromDX9ToImageOpenCL() - GetOpenCLCommandQueue failed");
        }
        cl_int status = CL_SUCCESS;
        for (int32_t k = 0; k < planes && status == CL_SUCCESS; ++k) {
            cl_image_format layout{};
            size_t width = 0, height = 0;
            // The copy takes its size from the shared image and not from the picture, so it also
            // fits planes smaller than the picture.
            clGetImageInfo(shared[k], CL_IMAGE_WIDTH, sizeof(width), &width, nullptr);
            clGetImageInfo(shared[k], CL_IMAGE_HEIGHT, sizeof(height), &height, nullptr);
            NEBPictureFormatToCLImageFormat(m_format, k, &layout);
            cl_image_desc desc{};
            desc.image_type = CL_MEM_OBJECT_IMAGE2D;
            desc.image_width = width;
            desc.image_height = height;
            cl_mem target = nullptr;
            if (NEBResourcesImpl::CreateCLImage(m_resources->GetImageFunctions(), context, device, queue, CL_MEM_READ_WRITE, &layout, &desc, nullptr,
                                                nullptr, &target) != NEB_OK) {
                // CreateCLImage does not report an OpenCL status, so one is set here to reach the
                // roll back after the loop.
                status = CL_OUT_OF_RESOURCES;
                break;
            }
            (planes == 1 ? single : own[k]) = target;
            size_t bytes = 0;
            clGetMemObjectInfo(target, CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
            size += static_cast<uint32_t>(bytes);
            // The target is already stored in single or own at this point, so a failed copy still
            // gets it released by roll_back.
            status = CopyThroughBuffer(context, queue, shared[k], target);
        }
        if (status != CL_SUCCESS) {
            roll_back();
            NEB_CHECK_OPENCL(status, kScope, L"\tclEnqueueCopyImage() failed");
        }
    }
    // Commit: the surface reference moves to the source member (replacing a previous trip's).
    if (m_dx9Source) ReleaseDX9Surface(m_dx9Source);
    m_dx9Source = surface;
    // Remembers the surface's size, because m_size is about to hold the size of the OpenCL images;
    // the way back restores it.
    m_dx9SourceSize = m_size;
    m_memory = single;
    m_planeImages.swap(own);
    m_sharedPlaneImages.swap(shared);
    // The swap left the picture's earlier shared images here, if it had any, and they are still to
    // be handed back to Direct3D.
    for (cl_mem image : shared) {
        if (image) ReleaseInteropFromDX9ToOpenCLImage(image);
    }
    m_size = size;
    m_memType = NEBMT_IMAGEOPENCL;
    return NEB_OK;
}

// Writes the picture's images into the shared ones, hands those back and makes the surface the
// picture's memory again. Needs the shared images and the source surface left by
// InteropFromDX9ToImageOpenCL; a picture that began as an OpenCL image has neither and gets
// NEB_NOT_IMPLEMENTED.
NEB_ERROR NEBPictureBufferImpl::InteropFromImageOpenCLToDX9() {
    if (m_sharedPlaneImages.empty() || m_dx9Source == nullptr) return NEB_NOT_IMPLEMENTED;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCL(&context), kScope, L"InteropFromImageOpenCLToDX9() - GetOpenCL failed");
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"InteropFromImageOpenCLToDX9() - GetOpenCLCommandQueue failed");
    // Views share the surface's bytes; copies are written back.
    const int32_t planes = GetPlaneCount();
    for (int32_t i = 0; i < planes && static_cast<size_t>(i) < m_sharedPlaneImages.size(); ++i) {
        // Finds the plane where the sharing step put it: m_memory for one plane, m_planeImages for
        // more. A pair with either side missing is skipped.
        cl_mem source = planes == 1 ? static_cast<cl_mem>(m_memory)
                                    : (static_cast<size_t>(i) < m_planeImages.size() ? m_planeImages[i] : nullptr);
        cl_mem target = m_sharedPlaneImages[i];
        if (!source || !target) continue;
        // Runs before any image is released, so a failed copy leaves the picture in OpenCL with
        // all its images. It also has to come before the shared images are handed back, as OpenCL
        // may write to them only while they are acquired.
        NEB_CHECK_OPENCL(CopyThroughBuffer(context, queue, source, target), kScope, L"\tclEnqueueCopyImageToBuffer() failed");
    }
    if (planes == 1) {
        if (m_memory) clReleaseMemObject(static_cast<cl_mem>(m_memory));
    }
    for (cl_mem image : m_planeImages) {
        if (image) clReleaseMemObject(image);
    }
    m_planeImages.clear();
    for (cl_mem image : m_sharedPlaneImages) ReleaseInteropFromDX9ToOpenCLImage(image);
    m_sharedPlaneImages.clear();
    // A second reference for m_memory; m_dx9Source keeps its own until the next sharing replaces
    // it.
    AddRefDX9Surface(m_dx9Source);
    m_memory = m_dx9Source;
    m_size = m_dx9SourceSize;
    m_memType = NEBMT_SURFACEDX9;
    return NEB_OK;
}
#endif

}  // namespace neb
