#pragma once
// Internals of the OpenCL front: the vendor runtime's behaviour on top of the ICD loader.
//
// Product code calls the plain OpenCL names. The linker redirects the entry points listed in
// CMakeLists.txt to the __wrap_ functions of this folder (GNU ld --wrap); the originals stay
// reachable as __real_. Code in this folder calls the __real_ name of every wrapped function,
// never the plain one. The front is a shared library: programs that link it get the wrap
// options and bind their __wrap_ references to its exports, and the library itself is linked
// with the same options, so its __real_ references bind to the ICD loader's functions.
//
// Images are made over host memory the front owns (CL_MEM_USE_HOST_PTR). PoCL on the CPU
// works in that memory directly, so views of an image (the vendor's image functions) and
// images shared from Direct3D objects are new OpenCL objects over the same bytes. Every image
// or buffer the front makes has a record: the format the caller asked for, the geometry, the
// bytes and what keeps them alive. A record goes when PoCL destroys its object (destructor
// callback), and the bytes go with the last record over them. The front counts the
// application's references to each, to tell the objects it holds from those only the runtime
// still holds for its commands.
#include <CL/cl.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "cl_d3d_sharing.h"
#include "compat_opencl.h"

extern "C" {
cl_int __real_clGetPlatformInfo(cl_platform_id, cl_platform_info, size_t, void*, size_t*);
cl_int __real_clGetDeviceIDs(cl_platform_id, cl_device_type, cl_uint, cl_device_id*, cl_uint*);
cl_int __real_clGetDeviceInfo(cl_device_id, cl_device_info, size_t, void*, size_t*);
cl_context __real_clCreateContext(const cl_context_properties*, cl_uint, const cl_device_id*,
                                  void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*, cl_int*);
cl_context __real_clCreateContextFromType(const cl_context_properties*, cl_device_type,
                                          void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*,
                                          cl_int*);
cl_int __real_clReleaseContext(cl_context);
cl_int __real_clRetainContext(cl_context);
void* __real_clGetExtensionFunctionAddressForPlatform(cl_platform_id, const char*);
cl_mem __real_clCreateImage(cl_context, cl_mem_flags, const cl_image_format*, const cl_image_desc*, void*, cl_int*);
cl_int __real_clGetImageInfo(cl_mem, cl_image_info, size_t, void*, size_t*);
cl_int __real_clGetMemObjectInfo(cl_mem, cl_mem_info, size_t, void*, size_t*);
cl_int __real_clEnqueueFillImage(cl_command_queue, cl_mem, const void*, const size_t*, const size_t*, cl_uint,
                                 const cl_event*, cl_event*);
cl_int __real_clEnqueueCopyImage(cl_command_queue, cl_mem, cl_mem, const size_t*, const size_t*, const size_t*,
                                 cl_uint, const cl_event*, cl_event*);
cl_program __real_clCreateProgramWithBinary(cl_context, cl_uint, const cl_device_id*, const size_t*,
                                            const unsigned char**, cl_int*, cl_int*);
cl_int __real_clEnqueueReadImage(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, size_t, size_t,
                                 void*, cl_uint, const cl_event*, cl_event*);
cl_int __real_clEnqueueWriteImage(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, size_t, size_t,
                                  const void*, cl_uint, const cl_event*, cl_event*);
void* __real_clEnqueueMapImage(cl_command_queue, cl_mem, cl_bool, cl_map_flags, const size_t*, const size_t*, size_t*,
                               size_t*, cl_uint, const cl_event*, cl_event*, cl_int*);
cl_int __real_clEnqueueCopyImageToBuffer(cl_command_queue, cl_mem, cl_mem, const size_t*, const size_t*, size_t,
                                         cl_uint, const cl_event*, cl_event*);
cl_int __real_clEnqueueCopyBufferToImage(cl_command_queue, cl_mem, cl_mem, size_t, const size_t*, const size_t*,
                                         cl_uint, const cl_event*, cl_event*);
cl_int __real_clRetainMemObject(cl_mem);
cl_int __real_clReleaseMemObject(cl_mem);
}

// The wrapped entry points, exported from the front's shared library: the programs that link
// the front call these in place of the plain names.
#pragma GCC visibility push(default)
extern "C" {
cl_int __wrap_clGetPlatformInfo(cl_platform_id, cl_platform_info, size_t, void*, size_t*);
cl_int __wrap_clGetDeviceIDs(cl_platform_id, cl_device_type, cl_uint, cl_device_id*, cl_uint*);
cl_int __wrap_clGetDeviceInfo(cl_device_id, cl_device_info, size_t, void*, size_t*);
cl_context __wrap_clCreateContext(const cl_context_properties*, cl_uint, const cl_device_id*,
                                  void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*, cl_int*);
cl_context __wrap_clCreateContextFromType(const cl_context_properties*, cl_device_type,
                                          void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*,
                                          cl_int*);
cl_int __wrap_clReleaseContext(cl_context);
cl_int __wrap_clRetainContext(cl_context);
void* __wrap_clGetExtensionFunctionAddressForPlatform(cl_platform_id, const char*);
cl_mem __wrap_clCreateImage(cl_context, cl_mem_flags, const cl_image_format*, const cl_image_desc*, void*, cl_int*);
cl_int __wrap_clGetImageInfo(cl_mem, cl_image_info, size_t, void*, size_t*);
cl_int __wrap_clGetMemObjectInfo(cl_mem, cl_mem_info, size_t, void*, size_t*);
cl_int __wrap_clEnqueueFillImage(cl_command_queue, cl_mem, const void*, const size_t*, const size_t*, cl_uint,
                                 const cl_event*, cl_event*);
cl_int __wrap_clEnqueueCopyImage(cl_command_queue, cl_mem, cl_mem, const size_t*, const size_t*, const size_t*,
                                 cl_uint, const cl_event*, cl_event*);
cl_program __wrap_clCreateProgramWithBinary(cl_context, cl_uint, const cl_device_id*, const size_t*,
                                            const unsigned char**, cl_int*, cl_int*);
cl_int __wrap_clEnqueueReadImage(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, size_t, size_t,
                                 void*, cl_uint, const cl_event*, cl_event*);
cl_int __wrap_clEnqueueWriteImage(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, size_t, size_t,
                                  const void*, cl_uint, const cl_event*, cl_event*);
void* __wrap_clEnqueueMapImage(cl_command_queue, cl_mem, cl_bool, cl_map_flags, const size_t*, const size_t*, size_t*,
                               size_t*, cl_uint, const cl_event*, cl_event*, cl_int*);
cl_int __wrap_clEnqueueCopyImageToBuffer(cl_command_queue, cl_mem, cl_mem, const size_t*, const size_t*, size_t,
                                         cl_uint, const cl_event*, cl_event*);
cl_int __wrap_clEnqueueCopyBufferToImage(cl_command_queue, cl_mem, cl_mem, size_t, const size_t*, const size_t*,
                                         cl_uint, const cl_event*, cl_event*);
cl_int __wrap_clRetainMemObject(cl_mem);
cl_int __wrap_clReleaseMemObject(cl_mem);
}
#pragma GCC visibility pop

namespace clfront {

// ---- settings (test hooks in compat_opencl.h) -------------------------------------------------
bool FunctionsEnabled(compat_opencl_functions group);
compat_opencl_device_support DeviceSupport();
bool RefuseDx9Surfaces();

// The platform that reports the vendor's identity; null when the loader has none at the
// configured index.
cl_platform_id VendorPlatform();
bool IsVendorPlatform(cl_platform_id platform);

// Answers a clGet*Info query with `value` the way OpenCL does: the size is reported when asked
// for, and a too small buffer is CL_INVALID_VALUE.
cl_int AnswerInfo(const void* value, size_t value_size, size_t param_value_size, void* param_value,
                  size_t* param_value_size_ret);

// ---- memory behind images ---------------------------------------------------------------------
// Owns (or holds a reference to) the bytes that one or more OpenCL objects work in.
class Backing {
public:
    virtual ~Backing() = default;
};

// A host block of `size` bytes owned by the front; null when out of memory.
std::shared_ptr<Backing> AllocateHostBlock(size_t size, unsigned char** bytes);

// What Direct3D object an image shares memory with, and whether it is acquired for OpenCL.
// Views made from a Direct3D 11 image carry the same object, so acquiring or releasing one
// of them acquires or releases them all.
struct SharedResource {
    enum class Kind { kD3D11, kDX9 };
    Kind kind;
    void* resource;       // ID3D11Resource* or IDirect3DSurface9*; the image's Backing holds the reference
    void* shared_handle;  // Direct3D 9 shared handle, as the caller named it
    cl_context context;
    std::atomic<bool> acquired{false};
};

// ---- records of the objects the front made ------------------------------------------------
struct MemRecord {
    cl_context context = nullptr;
    bool is_buffer = false;
    cl_image_format format{};  // as the caller asked for it
    bool emulated = false;     // a two-channel format made in 16-bit channels (see CreateImageOver)
    size_t width = 0;          // texels
    size_t height = 0;
    size_t row_pitch = 0;      // bytes; a buffer's size is row_pitch * height
    unsigned char* bytes = nullptr;
    // An NV12 picture in the image's bytes (images shared from NV12 textures): the luma plane
    // and the interleaved chroma plane, each at its offset from `bytes`, in samples.
    struct Plane {
        size_t offset = 0, width = 0, height = 0;
    };
    bool has_nv12_planes = false;
    Plane nv12_planes[2];
    std::shared_ptr<Backing> backing;
    std::shared_ptr<SharedResource> shared;
    // The references the application holds: one from the making, one more for each retain, one
    // less for each release. The runtime may hold the object on after this is 0.
    cl_uint app_references = 0;
};

// A copy of the object's record; false for an object the front did not make.
bool FindRecord(cl_mem mem, MemRecord* out);

// Bytes per texel of a format, 0 for an unknown one.
size_t ElementSize(const cl_image_format& format);

// Creates a 2-D image of `spec.format` over `spec.bytes` (CL_MEM_USE_HOST_PTR, whatever host
// flags `flags` holds) and records it. Two-channel 8-bit formats are made as CL_R /
// CL_UNSIGNED_INT16, CL_RG / CL_UNSIGNED_INT32 as CL_RGBA / CL_UNSIGNED_INT16 (8 bytes a texel). `spec.context`, `spec.width`, `spec.height`, `spec.row_pitch` give the
// geometry.
cl_mem CreateImageOver(cl_mem_flags flags, const MemRecord& spec, cl_int* errcode_ret);

// Creates a buffer of `size` bytes over `bytes` and records it with `backing`.
cl_mem CreateBufferOver(cl_context context, unsigned char* bytes, size_t size, std::shared_ptr<Backing> backing,
                        cl_int* errcode_ret);

// The access flags a shared image may be made with.
inline bool IsAccessFlag(cl_mem_flags flags) {
    return flags == CL_MEM_READ_WRITE || flags == CL_MEM_READ_ONLY || flags == CL_MEM_WRITE_ONLY;
}

inline void SetError(cl_int* errcode_ret, cl_int error) {
    if (errcode_ret != nullptr) *errcode_ret = error;
}

// ---- sharing with Direct3D -------------------------------------------------------------------
// Creates the image `image` describes (context, format, geometry, bytes) over the pixel memory of
// a Direct3D object and records what it is shared from: `object` is kept alive while any image
// over its memory lives, `resource` and `shared_handle` are what the resource queries answer.
cl_mem CreateSharedImage(cl_mem_flags flags, MemRecord image, SharedResource::Kind kind, IUnknown* object,
                         void* resource, void* shared_handle, cl_int* errcode_ret);

// Hands shared objects to OpenCL (acquire) or back to Direct3D (release) with the rules and
// error codes of the sharing extension of `kind`. A release waits for the commands before it,
// since Direct3D reads the same bytes on the host as soon as it has them back.
cl_int EnqueueHandOver(SharedResource::Kind kind, bool acquire, cl_command_queue queue, cl_uint count,
                       const cl_mem* objects, cl_uint wait_count, const cl_event* wait_list, cl_event* event);

// clEnqueueAcquire/ReleaseD3D11ObjectsKHR and clEnqueueAcquire/ReleaseDX9MediaSurfacesKHR.
template <SharedResource::Kind kind, bool acquire>
cl_int CL_API_CALL EnqueueHandOverOf(cl_command_queue queue, cl_uint count, const cl_mem* objects, cl_uint wait_count,
                                     const cl_event* wait_list, cl_event* event) {
    return EnqueueHandOver(kind, acquire, queue, count, objects, wait_count, wait_list, event);
}

// ---- contexts ---------------------------------------------------------------------------------
// The properties the runtime underneath does not know, remembered per context.
struct ContextRecord {
    ID3D11Device* d3d11_device = nullptr;  // named by CL_CONTEXT_D3D11_DEVICE_KHR; no reference held
    bool offline_devices = false;  // CL_CONTEXT_OFFLINE_DEVICES_ZRV
};
bool FindContext(cl_context context, ContextRecord* out);

// ---- extension functions ------------------------------------------------------------------
// The vendor's image functions, as clGetExtensionFunctionAddressForPlatform serves them.
cl_mem CL_API_CALL GetPlaneFromImage(cl_context context, cl_mem image, cl_uint plane, cl_int* errcode_ret);
cl_mem CL_API_CALL ConvertImage(cl_context context, cl_mem image, const cl_image_format* format, cl_int* errcode_ret);
cl_mem CL_API_CALL CreateBufferFromImage(cl_context context, cl_mem image, cl_int* errcode_ret);

// The Direct3D 11 and DX9 media sharing functions.
cl_int CL_API_CALL GetDeviceIDsFromD3D11(cl_platform_id platform, cl_d3d11_device_source_khr source, void* object,
                                         cl_d3d11_device_set_khr set, cl_uint entries, cl_device_id* devices,
                                         cl_uint* found);
cl_mem CL_API_CALL CreateFromD3D11Texture2D(cl_context context, cl_mem_flags flags, ID3D11Texture2D* texture,
                                            UINT subresource, cl_int* errcode_ret);
cl_int CL_API_CALL GetDeviceIDsFromDX9MediaAdapter(cl_platform_id platform, cl_uint adapter_count,
                                                   cl_dx9_media_adapter_type_khr* adapter_types, void* adapters,
                                                   cl_dx9_media_adapter_set_khr set, cl_uint entries,
                                                   cl_device_id* devices, cl_uint* found);
cl_mem CL_API_CALL CreateFromDX9MediaSurface(cl_context context, cl_mem_flags flags,
                                             cl_dx9_media_adapter_type_khr adapter_type, void* surface_info,
                                             cl_uint plane, cl_int* errcode_ret);

}  // namespace clfront
