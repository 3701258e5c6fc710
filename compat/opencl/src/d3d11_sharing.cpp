// Direct3D 11 sharing: images over a texture's pixel memory, without copying.
#include "compat_d3d.h"
#include "front.h"

namespace clfront {
namespace {

// The OpenCL image of a whole texture slice of `format`, or false when no OpenCL format fits.
// An NV12 slice is one 8-bit image of its luma rows followed by its chroma rows; its planes are
// taken with clGetPlaneFromImageZRV. A YUY2 texel holds two pixels.
bool WholeImageOf(const compat_d3d_pixels& pixels, MemRecord* image) {
    // Plane 0 gives the geometry for most formats; the YUY2 and NV12 cases override one dimension,
    // while the pitch, being in bytes, stays as it is.
    image->width = pixels.planes[0].width;
    image->height = pixels.planes[0].height;
    image->row_pitch = pixels.planes[0].row_pitch;
    switch (pixels.dxgi_format) {
        // The sRGB variants map to plain UNORM, so kernels read the stored values without
        // linearisation, and the X8 byte shows up as alpha.
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        case DXGI_FORMAT_B8G8R8X8_UNORM:
            image->format = {CL_BGRA, CL_UNORM_INT8};
            return true;
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            image->format = {CL_RGBA, CL_UNORM_INT8};
            return true;
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
            image->format = {CL_RGBA, CL_HALF_FLOAT};
            return true;
        case DXGI_FORMAT_R8_UNORM:
            image->format = {CL_R, CL_UNORM_INT8};
            return true;
        case DXGI_FORMAT_R16_UNORM:
            image->format = {CL_R, CL_UNORM_INT16};
            return true;
        case DXGI_FORMAT_YUY2:
            image->format = {CL_RGBA, CL_UNORM_INT8};
            // Rounds up so that an odd last pixel keeps its texel: 5 pixels give (5 + 1) / 2 = 3
            // texels.
            image->width = (pixels.width + 1) / 2;
            return true;
        case DXGI_FORMAT_NV12:
            image->format = {CL_R, CL_UNORM_INT8};
            // The chroma offset, not the luma height, gives the rows before the chroma, so padding
            // rows between the planes are covered. With a pitch of 2048, chroma at 2048 * 1088 and
            // 540 chroma rows, the height is 1088 + 540 = 1628.
            image->height = pixels.planes[1].offset / pixels.planes[0].row_pitch + pixels.planes[1].height;
            image->has_nv12_planes = true;
            for (int i = 0; i < 2; ++i) {
                image->nv12_planes[i] = {pixels.planes[i].offset, pixels.planes[i].width, pixels.planes[i].height};
            }
            return true;
        default:
            return false;
    }
}

}  // namespace

cl_int CL_API_CALL GetDeviceIDsFromD3D11(cl_platform_id platform, cl_d3d11_device_source_khr source, void* object,
                                         cl_d3d11_device_set_khr set, cl_uint entries, cl_device_id* devices,
                                         cl_uint* found) {
    if (!IsVendorPlatform(platform)) return CL_INVALID_PLATFORM;
    if ((source != CL_D3D11_DEVICE_KHR && source != CL_D3D11_DXGI_ADAPTER_KHR) ||
        (set != CL_PREFERRED_DEVICES_FOR_D3D11_KHR && set != CL_ALL_DEVICES_FOR_D3D11_KHR)) {
        return CL_INVALID_VALUE;
    }
    // Only the device source has an error code of its own for a null object. A non-null object is
    // not examined.
    if (object == nullptr) return source == CL_D3D11_DEVICE_KHR ? CL_INVALID_D3D11_DEVICE_KHR : CL_INVALID_VALUE;
    if ((entries == 0 && devices != nullptr) || (devices == nullptr && found == nullptr)) return CL_INVALID_VALUE;
    // Every adapter is the vendor's here, and the platform's devices are its GPUs.
    return __real_clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, entries, devices, found);
}

cl_mem CL_API_CALL CreateFromD3D11Texture2D(cl_context context, cl_mem_flags flags, ID3D11Texture2D* texture,
                                            UINT subresource, cl_int* errcode_ret) {
    ContextRecord owner;
    // A context that was made without naming a Direct3D 11 device is refused too, even when it has
    // a record.
    if (context == nullptr || !FindContext(context, &owner) || owner.d3d11_device == nullptr) {
        SetError(errcode_ret, CL_INVALID_CONTEXT);
        return nullptr;
    }
    if (!IsAccessFlag(flags)) {
        SetError(errcode_ret, CL_INVALID_VALUE);
        return nullptr;
    }
    compat_d3d_pixels pixels;
    // The order matters: `pixels` is filled by the call before its device is compared. A texture
    // of another device than the context's is refused.
    if (texture == nullptr || FAILED(compat_d3d11_texture_pixels(texture, &pixels)) ||
        pixels.d3d11_device != owner.d3d11_device) {
        SetError(errcode_ret, CL_INVALID_D3D11_RESOURCE_KHR);
        return nullptr;
    }
    // The subresource serves as an array slice index: with an array_size of 4, 0 to 3 pass. This
    // check keeps the address computed below inside the texture's slices.
    if (subresource >= pixels.array_size) {
        SetError(errcode_ret, CL_INVALID_VALUE);
        return nullptr;
    }
    MemRecord image;
    if (!WholeImageOf(pixels, &image)) {
        SetError(errcode_ret, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
        return nullptr;
    }
    image.context = context;
    // The image starts at its slice, and the NV12 plane offsets count from there. Slice 2 with a
    // slice pitch of 3,000,000 starts 6,000,000 bytes in; size_t keeps the product from being
    // computed in 32 bits.
    image.bytes = pixels.data + size_t{subresource} * pixels.slice_pitch;
    // The cast comes before the pointer loses its type as void*, because SharedResource holds an
    // ID3D11Resource* for this kind.
    return CreateSharedImage(flags, image, SharedResource::Kind::kD3D11, texture, static_cast<ID3D11Resource*>(texture),
                             nullptr, errcode_ret);
}

}  // namespace clfront
