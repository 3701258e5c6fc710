// The vendor's image functions: new OpenCL objects over an image's bytes, never copies.
// A view keeps the bytes alive (it shares the image's Backing), so it may outlive the image.
#include "front.h"

namespace clfront {
namespace {

// The record of an image the front made in `context`, or the error the vendor's runtime gives.
cl_int SourceImage(cl_context context, cl_mem image, MemRecord* record) {
    if (context == nullptr) return CL_INVALID_CONTEXT;
    if (image == nullptr || !FindRecord(image, record) || record->is_buffer) return CL_INVALID_MEM_OBJECT;
    if (record->context != context) return CL_INVALID_CONTEXT;
    return CL_SUCCESS;
}

// A view inherits the bytes and, for Direct3D 11, the texture it is shared from: the vendor's
// runtime answers the texture for such views and hands the acquire of the whole group back
// once. Direct3D 9 views are plain images; only the shared images themselves answer.
MemRecord ViewOf(const MemRecord& source) {
    MemRecord view;
    view.context = source.context;
    view.row_pitch = source.row_pitch;
    view.height = source.height;
    view.bytes = source.bytes;
    view.backing = source.backing;
    if (source.shared && source.shared->kind == SharedResource::Kind::kD3D11) view.shared = source.shared;
    return view;
}

}  // namespace

cl_mem CL_API_CALL GetPlaneFromImage(cl_context context, cl_mem image, cl_uint plane, cl_int* errcode_ret) {
    MemRecord source;
    const cl_int status = SourceImage(context, image, &source);
    if (status != CL_SUCCESS) {
        SetError(errcode_ret, status);
        return nullptr;
    }
    if (!source.has_nv12_planes || plane > 1) {
        SetError(errcode_ret, CL_INVALID_VALUE);
        return nullptr;
    }
    MemRecord view = ViewOf(source);
    view.format = plane == 0 ? cl_image_format{CL_R, CL_UNORM_INT8} : cl_image_format{CL_RG, CL_UNORM_INT8};
    view.bytes = source.bytes + source.nv12_planes[plane].offset;
    view.width = source.nv12_planes[plane].width;
    view.height = source.nv12_planes[plane].height;
    return CreateImageOver(CL_MEM_READ_WRITE, view, errcode_ret);
}

cl_mem CL_API_CALL ConvertImage(cl_context context, cl_mem image, const cl_image_format* format,
                                cl_int* errcode_ret) {
    MemRecord source;
    const cl_int status = SourceImage(context, image, &source);
    if (status != CL_SUCCESS) {
        SetError(errcode_ret, status);
        return nullptr;
    }
    const size_t element_size = format != nullptr ? ElementSize(*format) : 0;
    if (element_size == 0) {
        SetError(errcode_ret, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
        return nullptr;
    }
    MemRecord view = ViewOf(source);
    view.format = *format;
    // The same row bytes in texels of the new size: a 32-bit view of 8-bit pixels is a quarter
    // as wide. A partial last texel counts when the row pitch holds it (always for the padded
    // rows of the front's own images), so the view covers the whole row; otherwise it is left out.
    const size_t row_bytes = source.width * ElementSize(source.format);
    view.width = row_bytes / element_size;
    if (row_bytes % element_size != 0 && (view.width + 1) * element_size <= source.row_pitch) ++view.width;
    view.has_nv12_planes = source.has_nv12_planes;
    view.nv12_planes[0] = source.nv12_planes[0];
    view.nv12_planes[1] = source.nv12_planes[1];
    if (view.width == 0) {
        SetError(errcode_ret, CL_INVALID_IMAGE_SIZE);
        return nullptr;
    }
    return CreateImageOver(CL_MEM_READ_WRITE, view, errcode_ret);
}

cl_mem CL_API_CALL CreateBufferFromImage(cl_context context, cl_mem image, cl_int* errcode_ret) {
    MemRecord source;
    const cl_int status = SourceImage(context, image, &source);
    if (status != CL_SUCCESS) {
        SetError(errcode_ret, status);
        return nullptr;
    }
    return CreateBufferOver(context, source.bytes, source.row_pitch * source.height, source.backing, errcode_ret);
}

}  // namespace clfront
