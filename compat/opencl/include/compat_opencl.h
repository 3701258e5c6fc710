#pragma once
// Test hooks of the OpenCL front. Tests only: product code never includes this header.
// Every setting is process-wide and starts at the default named beside it.
#include <CL/cl.h>

#include <cstddef>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)

// The function groups that clGetExtensionFunctionAddressForPlatform serves (all on by
// default). A group switched off is answered with null, so callers take their other paths.
enum compat_opencl_functions {
    COMPAT_OPENCL_D3D11_SHARING,        // clGetDeviceIDsFromD3D11KHR, clCreateFromD3D11Texture2DKHR,
                                        // clEnqueueAcquire/ReleaseD3D11ObjectsKHR
    COMPAT_OPENCL_DX9_MEDIA_SHARING,    // clGetDeviceIDsFromDX9MediaAdapterKHR, clCreateFromDX9MediaSurfaceKHR,
                                        // clEnqueueAcquire/ReleaseDX9MediaSurfacesKHR
    COMPAT_OPENCL_PLANE_FROM_IMAGE,     // clGetPlaneFromImageZRV
    COMPAT_OPENCL_CONVERT_IMAGE,        // clConvertImageZRV
    COMPAT_OPENCL_BUFFER_FROM_IMAGE,    // clCreateBufferFromImageZRV
};
void compat_opencl_enable_functions(compat_opencl_functions group, bool enabled);

// The platform, by its index in clGetPlatformIDs, that reports the vendor's identity
// (default 0).
void compat_opencl_set_vendor_platform(cl_uint index);

// The answer to the device query CL_DEVICE_VIDEO_PROCESSING_ZRV (default: supported).
enum compat_opencl_device_support {
    COMPAT_OPENCL_DEVICE_SUPPORTED,     // CL_VIDEO_PROCESSING_SUPPORTED_ZRV
    COMPAT_OPENCL_DEVICE_UNSUPPORTED,   // CL_VIDEO_PROCESSING_UNSUPPORTED_ZRV
    COMPAT_OPENCL_DEVICE_QUERY_FAILS,   // CL_INVALID_VALUE, as a runtime without the query answers
};
void compat_opencl_set_device_support(compat_opencl_device_support answer);

// When on, clCreateFromDX9MediaSurfaceKHR refuses every surface with CL_INVALID_DEVICE_TYPE,
// the way the runtime answers surfaces it cannot share (default off).
void compat_opencl_refuse_dx9_surfaces(bool refuse);

// Host memory blocks the front allocated for images and still holds: a block goes when the
// last image, view or buffer over it is destroyed.
size_t compat_opencl_live_host_blocks();

// Memory objects the front made and still records: images, views, planes, buffers over images
// and images shared from Direct3D objects. One goes when the runtime destroys it, which may be a
// moment after the application's last release: a command that used it holds it until the
// runtime's own thread has finished with the command, which can be after clFinish or the
// command's event has returned.
size_t compat_opencl_live_mem_objects();

// Of those, the objects the application (product code and tests alike) holds: made and not yet
// released as often as made and retained. The runtime's holds do not count, so this changes only
// with the application's own calls.
size_t compat_opencl_held_mem_objects();

// Waits, at most `timeout_ms`, until the runtime has destroyed every recorded object the
// application has released entirely, and the memory of those has been freed. Returns how many of
// them are not gone yet: 0, unless at the timeout. Objects the application still holds are not
// waited for; one that a live object is made over (a buffer under an image) goes only with it.
size_t compat_opencl_wait_released_mem_objects(unsigned timeout_ms);

#pragma GCC visibility pop
