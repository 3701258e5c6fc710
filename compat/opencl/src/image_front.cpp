// Images: made over the front's own host memory, with the two-channel formats PoCL lacks carried
// in 16-bit channels of the same bytes, and queried with the format that was asked for.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "front.h"

namespace clfront {
namespace {

// Row alignment of the images whose memory the front allocates, in bytes.
const size_t kRowAlignment = 64;

// The images the front makes itself: 2-D images not made over a buffer, in a format whose
// element size is known. Everything else goes to the runtime unchanged.
bool TakesOver(const cl_image_format* format, const cl_image_desc* desc) {
    return format != nullptr && desc != nullptr && desc->image_type == CL_MEM_OBJECT_IMAGE2D &&
           desc->buffer == nullptr && ElementSize(*format) != 0;
}

// The errors OpenCL defines for a request the front takes over; PoCL lets some of them pass.
cl_int CheckRequest(cl_mem_flags flags, const cl_image_format& format, const cl_image_desc& desc,
                    const void* host_ptr) {
    const size_t element = ElementSize(format);
    if (desc.image_width == 0 || desc.image_height == 0) return CL_INVALID_IMAGE_DESCRIPTOR;
    const bool wants_host = (flags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR)) != 0;
    if (wants_host != (host_ptr != nullptr)) return CL_INVALID_HOST_PTR;
    if (desc.image_width > SIZE_MAX / element) return CL_INVALID_IMAGE_SIZE;
    const size_t min_pitch = desc.image_width * element;
    if (desc.image_row_pitch != 0 &&
        (host_ptr == nullptr || desc.image_row_pitch < min_pitch || desc.image_row_pitch % element != 0)) {
        return CL_INVALID_IMAGE_DESCRIPTOR;
    }
    const size_t pitch = desc.image_row_pitch != 0 ? desc.image_row_pitch : min_pitch;
    if (desc.image_height > SIZE_MAX / pitch) return CL_INVALID_IMAGE_SIZE;
    return CL_SUCCESS;
}

// Whether some device of the context can hold the image: checked before the front allocates
// its memory, so an impossible request costs no allocation.
cl_int CheckDeviceLimits(cl_context context, size_t width, size_t height, size_t bytes) {
    size_t size = 0;
    if (context == nullptr || clGetContextInfo(context, CL_CONTEXT_DEVICES, 0, nullptr, &size) != CL_SUCCESS) {
        return CL_INVALID_CONTEXT;
    }
    std::vector<cl_device_id> devices(size / sizeof(cl_device_id));
    if (clGetContextInfo(context, CL_CONTEXT_DEVICES, size, devices.data(), nullptr) != CL_SUCCESS) {
        return CL_INVALID_CONTEXT;
    }
    for (cl_device_id device : devices) {
        size_t max_width = 0, max_height = 0;
        cl_ulong max_bytes = 0;
        if (__real_clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof(max_width), &max_width, nullptr) ==
                CL_SUCCESS &&
            __real_clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_HEIGHT, sizeof(max_height), &max_height, nullptr) ==
                CL_SUCCESS &&
            __real_clGetDeviceInfo(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(max_bytes), &max_bytes, nullptr) ==
                CL_SUCCESS &&
            width <= max_width && height <= max_height && bytes <= max_bytes) {
            return CL_SUCCESS;
        }
    }
    return CL_INVALID_IMAGE_SIZE;
}

// The fill colour of a two-channel image in the 16-bit channels it is made of: the caller gives
// it in the form of the format it asked for (floats for CL_UNORM_INT8, unsigned integers
// otherwise). A pair of 32-bit values becomes four 16-bit channels, low half first.
void EmulatedFillColour(const MemRecord& record, const void* colour, cl_uint packed[4]) {
    if (record.format.image_channel_data_type == CL_UNSIGNED_INT32) {
        const cl_uint* pair = static_cast<const cl_uint*>(colour);
        for (int i = 0; i < 2; ++i) {
            packed[2 * i] = pair[i] & 0xFFFFu;
            packed[2 * i + 1] = pair[i] >> 16;
        }
        return;
    }
    uint32_t channel[2];
    for (int i = 0; i < 2; ++i) {
        if (record.format.image_channel_data_type == CL_UNORM_INT8) {
            const float f = static_cast<const float*>(colour)[i];
            const float clamped = std::isnan(f) ? 0.0f : std::min(std::max(f, 0.0f), 1.0f);
            channel[i] = static_cast<uint32_t>(std::nearbyint(clamped * 255.0f));  // to nearest even, as OpenCL converts
        } else {
            channel[i] = std::min<uint32_t>(static_cast<const cl_uint*>(colour)[i], 255u);
        }
    }
    packed[0] = channel[0] | (channel[1] << 8);
    packed[1] = packed[2] = 0;
    packed[3] = 1;
}

cl_int AskedFormat(cl_mem image, cl_image_format* format) {
    MemRecord record;
    if (FindRecord(image, &record)) {
        *format = record.format;
        return CL_SUCCESS;
    }
    return __real_clGetImageInfo(image, CL_IMAGE_FORMAT, sizeof(*format), format, nullptr);
}

}  // namespace
}  // namespace clfront

using namespace clfront;

extern "C" {

cl_mem __wrap_clCreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                            const cl_image_desc* desc, void* host_ptr, cl_int* errcode_ret) {
    if (!TakesOver(format, desc)) return __real_clCreateImage(context, flags, format, desc, host_ptr, errcode_ret);
    const cl_int status = CheckRequest(flags, *format, *desc, host_ptr);
    if (status != CL_SUCCESS) {
        SetError(errcode_ret, status);
        return nullptr;
    }
    MemRecord spec;
    spec.context = context;
    spec.format = *format;
    spec.width = desc->image_width;
    spec.height = desc->image_height;
    const size_t min_pitch = desc->image_width * ElementSize(*format);
    if (flags & CL_MEM_USE_HOST_PTR) {
        // The caller's own memory: the caller keeps it alive, as with any runtime.
        spec.row_pitch = desc->image_row_pitch != 0 ? desc->image_row_pitch : min_pitch;
        spec.bytes = static_cast<unsigned char*>(host_ptr);
        return CreateImageOver(flags, spec, errcode_ret);
    }
    // Memory of the front's own: rows padded as a GPU driver pads them, so that code written
    // for the vendor's runtime (whole-word column reads, 16-byte views of a row) stays inside
    // each row and never learns to assume tight rows.
    if (min_pitch > SIZE_MAX - (kRowAlignment - 1)) {
        SetError(errcode_ret, CL_INVALID_IMAGE_SIZE);
        return nullptr;
    }
    spec.row_pitch = (min_pitch + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    if (spec.height > SIZE_MAX / spec.row_pitch) {
        SetError(errcode_ret, CL_INVALID_IMAGE_SIZE);
        return nullptr;
    }
    const cl_int fits = CheckDeviceLimits(context, spec.width, spec.height, spec.row_pitch * spec.height);
    if (fits != CL_SUCCESS) {
        SetError(errcode_ret, fits);
        return nullptr;
    }
    spec.backing = AllocateHostBlock(spec.row_pitch * spec.height, &spec.bytes);
    if (!spec.backing) {
        SetError(errcode_ret, CL_OUT_OF_HOST_MEMORY);
        return nullptr;
    }
    if (flags & CL_MEM_COPY_HOST_PTR) {
        const size_t source_pitch = desc->image_row_pitch != 0 ? desc->image_row_pitch : min_pitch;
        const unsigned char* source = static_cast<const unsigned char*>(host_ptr);
        for (size_t row = 0; row < spec.height; ++row) {
            std::memcpy(spec.bytes + row * spec.row_pitch, source + row * source_pitch, min_pitch);
        }
    }
    return CreateImageOver(flags, spec, errcode_ret);
}

cl_int __wrap_clGetImageInfo(cl_mem image, cl_image_info name, size_t size, void* value, size_t* size_ret) {
    MemRecord record;
    if (name == CL_IMAGE_FORMAT && FindRecord(image, &record) && !record.is_buffer) {
        return AnswerInfo(&record.format, sizeof(record.format), size, value, size_ret);
    }
    return __real_clGetImageInfo(image, name, size, value, size_ret);
}

// Images shared from Direct3D name their resource; every other object answers as the runtime
// does (CL_INVALID_VALUE for these queries).
cl_int __wrap_clGetMemObjectInfo(cl_mem mem, cl_mem_info name, size_t size, void* value, size_t* size_ret) {
    MemRecord record;
    if ((name == CL_MEM_D3D11_RESOURCE_KHR || name == CL_MEM_DX9_MEDIA_SURFACE_INFO_KHR) && FindRecord(mem, &record) &&
        record.shared) {
        if (name == CL_MEM_D3D11_RESOURCE_KHR && record.shared->kind == SharedResource::Kind::kD3D11) {
            ID3D11Resource* resource = static_cast<ID3D11Resource*>(record.shared->resource);
            return AnswerInfo(&resource, sizeof(resource), size, value, size_ret);
        }
        if (name == CL_MEM_DX9_MEDIA_SURFACE_INFO_KHR && record.shared->kind == SharedResource::Kind::kDX9) {
            const cl_dx9_surface_info_khr info{static_cast<IDirect3DSurface9*>(record.shared->resource),
                                               record.shared->shared_handle};
            return AnswerInfo(&info, sizeof(info), size, value, size_ret);
        }
    }
    return __real_clGetMemObjectInfo(mem, name, size, value, size_ret);
}

cl_int __wrap_clEnqueueFillImage(cl_command_queue queue, cl_mem image, const void* colour, const size_t* origin,
                                 const size_t* region, cl_uint wait_count, const cl_event* wait_list,
                                 cl_event* event) {
    MemRecord record;
    if (colour != nullptr && FindRecord(image, &record) && record.emulated) {
        cl_uint packed[4];
        EmulatedFillColour(record, colour, packed);
        return __real_clEnqueueFillImage(queue, image, packed, origin, region, wait_count, wait_list, event);
    }
    return __real_clEnqueueFillImage(queue, image, colour, origin, region, wait_count, wait_list, event);
}

// An image shared from Direct3D (or a view of one) refuses commands while Direct3D owns it,
// as the vendor's runtime does: it must be acquired first.
static bool HeldByDirect3D(cl_mem mem) {
    MemRecord record;
    return FindRecord(mem, &record) && record.shared && !record.shared->acquired.load();
}

cl_int __wrap_clEnqueueReadImage(cl_command_queue queue, cl_mem image, cl_bool blocking, const size_t* origin,
                                 const size_t* region, size_t row_pitch, size_t slice_pitch, void* host,
                                 cl_uint wait_count, const cl_event* wait_list, cl_event* event) {
    if (HeldByDirect3D(image)) return CL_INVALID_OPERATION;
    return __real_clEnqueueReadImage(queue, image, blocking, origin, region, row_pitch, slice_pitch, host, wait_count,
                                     wait_list, event);
}

cl_int __wrap_clEnqueueWriteImage(cl_command_queue queue, cl_mem image, cl_bool blocking, const size_t* origin,
                                  const size_t* region, size_t row_pitch, size_t slice_pitch, const void* host,
                                  cl_uint wait_count, const cl_event* wait_list, cl_event* event) {
    if (HeldByDirect3D(image)) return CL_INVALID_OPERATION;
    return __real_clEnqueueWriteImage(queue, image, blocking, origin, region, row_pitch, slice_pitch, host, wait_count,
                                      wait_list, event);
}

void* __wrap_clEnqueueMapImage(cl_command_queue queue, cl_mem image, cl_bool blocking, cl_map_flags flags,
                               const size_t* origin, const size_t* region, size_t* row_pitch, size_t* slice_pitch,
                               cl_uint wait_count, const cl_event* wait_list, cl_event* event, cl_int* errcode_ret) {
    if (HeldByDirect3D(image)) {
        if (errcode_ret) *errcode_ret = CL_INVALID_OPERATION;
        return nullptr;
    }
    return __real_clEnqueueMapImage(queue, image, blocking, flags, origin, region, row_pitch, slice_pitch, wait_count,
                                    wait_list, event, errcode_ret);
}

cl_int __wrap_clEnqueueCopyImageToBuffer(cl_command_queue queue, cl_mem image, cl_mem buffer, const size_t* origin,
                                         const size_t* region, size_t offset, cl_uint wait_count,
                                         const cl_event* wait_list, cl_event* event) {
    if (HeldByDirect3D(image)) return CL_INVALID_OPERATION;
    return __real_clEnqueueCopyImageToBuffer(queue, image, buffer, origin, region, offset, wait_count, wait_list, event);
}

cl_int __wrap_clEnqueueCopyBufferToImage(cl_command_queue queue, cl_mem buffer, cl_mem image, size_t offset,
                                         const size_t* origin, const size_t* region, cl_uint wait_count,
                                         const cl_event* wait_list, cl_event* event) {
    if (HeldByDirect3D(image)) return CL_INVALID_OPERATION;
    return __real_clEnqueueCopyBufferToImage(queue, buffer, image, offset, origin, region, wait_count, wait_list, event);
}

// Two images copy only between equal formats; the formats compared are the ones asked for, so a
// two-channel image does not copy into a 16-bit one because both are 16-bit underneath.
cl_int __wrap_clEnqueueCopyImage(cl_command_queue queue, cl_mem source, cl_mem destination, const size_t* source_origin,
                                 const size_t* destination_origin, const size_t* region, cl_uint wait_count,
                                 const cl_event* wait_list, cl_event* event) {
    if (HeldByDirect3D(source) || HeldByDirect3D(destination)) return CL_INVALID_OPERATION;
    cl_image_format from{}, to{};
    if (AskedFormat(source, &from) == CL_SUCCESS && AskedFormat(destination, &to) == CL_SUCCESS &&
        (from.image_channel_order != to.image_channel_order ||
         from.image_channel_data_type != to.image_channel_data_type)) {
        return CL_IMAGE_FORMAT_MISMATCH;
    }
    return __real_clEnqueueCopyImage(queue, source, destination, source_origin, destination_origin, region,
                                     wait_count, wait_list, event);
}

}  // extern "C"
