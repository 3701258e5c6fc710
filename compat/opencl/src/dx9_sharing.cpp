// DX9 media sharing: an image over one plane of a Direct3D 9 surface's pixel memory, without
// copying. Any context of the platform may share surfaces: the vendor's runtime asks for no
// Direct3D 9 context property.
#include "compat_d3d.h"
#include "front.h"

namespace clfront {
namespace {

// D3DFORMAT has no enumerators for these two FOURCC codes, so they are cast here and compared
// ahead of the switch in PlaneFormat.
const D3DFORMAT kFourccNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));
const D3DFORMAT kFourccI420 = static_cast<D3DFORMAT>(MAKEFOURCC('I', '4', '2', '0'));

// The OpenCL format of one plane of a surface of `format`, or false when none fits.
// NV12 has the luma and the interleaved chroma, I420 three 8-bit planes; a UYVY texel holds two
// pixels.
bool PlaneFormat(D3DFORMAT format, cl_uint plane, cl_image_format* out, size_t* pixels_per_texel) {
    *pixels_per_texel = 1;
    // Only plane 0 is told apart from the rest, so the plane must already have been checked
    // against plane_count, as CreateFromDX9MediaSurface does.
    if (format == kFourccNV12) {
        *out = plane == 0 ? cl_image_format{CL_R, CL_UNORM_INT8} : cl_image_format{CL_RG, CL_UNORM_INT8};
        return true;
    }
    if (format == kFourccI420) {
        *out = {CL_R, CL_UNORM_INT8};
        return true;
    }
    // Direct3D 9 names list channels from the high bits down, while OpenCL orders follow memory,
    // so on a little-endian machine A8R8G8B8 is BGRA and A8B8G8R8 is RGBA.
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8: *out = {CL_BGRA, CL_UNORM_INT8}; return true;
        case D3DFMT_A8B8G8R8: *out = {CL_RGBA, CL_UNORM_INT8}; return true;
        case D3DFMT_A16B16G16R16F: *out = {CL_RGBA, CL_HALF_FLOAT}; return true;
        case D3DFMT_L8: *out = {CL_R, CL_UNORM_INT8}; return true;
        case D3DFMT_L16: *out = {CL_R, CL_UNORM_INT16}; return true;
        // The four bytes U, Y0, V, Y1 become one RGBA texel, so a kernel finds the two luma
        // samples in green and alpha.
        case D3DFMT_UYVY:
            *out = {CL_RGBA, CL_UNORM_INT8};
            *pixels_per_texel = 2;
            return true;
        default: return false;
    }
}

bool ValidAdapterType(cl_dx9_media_adapter_type_khr type) {
    return type == CL_ADAPTER_D3D9_KHR || type == CL_ADAPTER_D3D9EX_KHR || type == CL_ADAPTER_DXVA_KHR;
}

}  // namespace

// The adapter types are validated and the adapters pointer is tested for null, but neither narrows
// the answer: the platform's whole device list is returned.
cl_int CL_API_CALL GetDeviceIDsFromDX9MediaAdapter(cl_platform_id platform, cl_uint adapter_count,
                                                   cl_dx9_media_adapter_type_khr* adapter_types, void* adapters,
                                                   cl_dx9_media_adapter_set_khr set, cl_uint entries,
                                                   cl_device_id* devices, cl_uint* found) {
    if (!IsVendorPlatform(platform)) return CL_INVALID_PLATFORM;
    if (adapter_count == 0 || adapter_types == nullptr || adapters == nullptr ||
        (set != CL_PREFERRED_DEVICES_FOR_DX9_MEDIA_ADAPTER_KHR && set != CL_ALL_DEVICES_FOR_DX9_MEDIA_ADAPTER_KHR) ||
        (entries == 0 && devices != nullptr) || (devices == nullptr && found == nullptr)) {
        return CL_INVALID_VALUE;
    }
    // One unknown type fails the whole call, before anything is written to `devices` or `found`.
    for (cl_uint i = 0; i < adapter_count; ++i) {
        if (!ValidAdapterType(adapter_types[i])) return CL_INVALID_VALUE;
    }
    return __real_clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, entries, devices, found);
}

cl_mem CL_API_CALL CreateFromDX9MediaSurface(cl_context context, cl_mem_flags flags,
                                             cl_dx9_media_adapter_type_khr adapter_type, void* surface_info,
                                             cl_uint plane, cl_int* errcode_ret) {
    if (context == nullptr) {
        SetError(errcode_ret, CL_INVALID_CONTEXT);
        return nullptr;
    }
    if (!IsAccessFlag(flags) ||
        !ValidAdapterType(adapter_type) || surface_info == nullptr) {
        SetError(errcode_ret, CL_INVALID_VALUE);
        return nullptr;
    }
    // This test setting is consulted after the argument checks, so a bad flag, adapter type or
    // null pointer still gets its own error, and before the surface is looked at.
    if (RefuseDx9Surfaces()) {
        SetError(errcode_ret, CL_INVALID_DEVICE_TYPE);
        return nullptr;
    }
    const cl_dx9_surface_info_khr info = *static_cast<const cl_dx9_surface_info_khr*>(surface_info);
    compat_d3d_pixels pixels;
    // A null shared_handle skips the handle comparison; any other value must equal the surface's
    // own handle.
    if (info.resource == nullptr || FAILED(compat_d3d9_surface_pixels(info.resource, &pixels)) ||
        (info.shared_handle != nullptr && info.shared_handle != pixels.shared_handle)) {
        SetError(errcode_ret, CL_INVALID_DX9_MEDIA_SURFACE_KHR);
        return nullptr;
    }
    // Must precede the indexing of pixels.planes below. A surface with two planes accepts 0 and 1,
    // and plane 2 gives CL_INVALID_VALUE.
    if (plane >= pixels.plane_count) {
        SetError(errcode_ret, CL_INVALID_VALUE);
        return nullptr;
    }
    MemRecord image;
    size_t pixels_per_texel = 1;
    if (!PlaneFormat(pixels.d3d9_format, plane, &image.format, &pixels_per_texel)) {
        SetError(errcode_ret, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
        return nullptr;
    }
    const compat_d3d_plane& layout = pixels.planes[plane];
    image.context = context;
    // Rounds up to whole texels: a UYVY width of 1921 gives (1921 + 2 - 1) / 2 = 961. With one
    // pixel per texel the width is unchanged.
    image.width = (layout.width + pixels_per_texel - 1) / pixels_per_texel;
    image.height = layout.height;
    image.row_pitch = layout.row_pitch;
    // The plane's offset is already applied here, so has_nv12_planes stays false and an NV12
    // surface needs one call for each plane.
    image.bytes = pixels.data + layout.offset;
    // The surface is passed twice: once as the object to keep alive, once as the answer to
    // resource queries. The handle recorded is the caller's, so it stays null when none was given,
    // even if the surface has one.
    return CreateSharedImage(flags, image, SharedResource::Kind::kDX9, info.resource, info.resource,
                             info.shared_handle, errcode_ret);
}

}  // namespace clfront
