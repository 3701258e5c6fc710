#pragma once
// The two interfaces that compute buffers, planes and surfaces call back into: the compute
// device (the OpenCL handles of one pipeline's resources context, and the factories) and its
// memory factory (the only maker of buffers, planes and surfaces on that device). Objects made
// by a factory hold plain pointers to the device and the factory, so both must outlive them.
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computeplane.h"
#include "compute/computesurface.h"
#include "compute/computetypes.h"
#include "framework/buffertypes.h"
#include "framework/pictureformat.h"
#include "framework/resources.h"
#include "platform/interface.h"
#include "platform/refptr.h"

namespace neb {

class NEBPictureBuffer;

// A source of picture buffers that the caller of CreateSurfaceEx chooses.
class NEBPictureBufferProvider : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBPictureBufferProvider)

    // A picture buffer of that memory type, format and geometry, acquired for the caller.
    virtual NEB_ERROR GetBuffer(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format, int32_t width, int32_t height,
                                int32_t hpitch, int32_t vpitch, NEBPictureBuffer** picture) = 0;
};

namespace compute {

class NEBCKernel;
class NEBCMemoryFactory;

// Hands out kernels by name and program id, and registers programs with the process-wide
// program registry. Program ids are process-wide: an id is valid with every device's factory.
class NEBCKernelFactory : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBCKernelFactory)

    // A new kernel acquired for the caller. A program that cannot be built is not reported here
    // but at the kernel's first Execute or GetCompileWorkgroupSize.
    virtual NEB_ERROR GetKernel(const char* name, int64_t programId, NEBCKernel** kernel) = 0;

    // The registration entries of the program registry (see NEBResources), after a check of
    // their pointer arguments.
    static NEB_ERROR RegisterKernelBinary(int64_t* programId, size_t size, const void* data, const char* options);
    static NEB_ERROR RegisterKernelMultiBinary(int64_t* programId, const char* const* deviceNames,
                                               const size_t* sizes, const void* const* binaries,
                                               const char* options);
    static NEB_ERROR RegisterKernelBinaryFile(int64_t* programId, const wchar_t* path, const char* options);
    static NEB_ERROR RegisterKernelSourceFile(int64_t* programId, const wchar_t* path, const char* options);
};

class NEBCDevice : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBCDevice)

    // Flush or wait for the device's command queue.
    virtual NEB_ERROR Flush() = 0;
    virtual NEB_ERROR Finish() = 0;
    virtual NEBRefPtr<NEBCMemoryFactory> GetMemoryFactory() = 0;
    virtual NEBRefPtr<NEBCKernelFactory> GetKernelFactory() = 0;
    // Borrowed handles of the resources context: callers never release them.
    virtual NEB_ERROR GetNativeDevice(cl_device_id* device) = 0;
    virtual NEB_ERROR GetNativeContext(cl_context* context) = 0;
    virtual NEB_ERROR GetNativeQueue(cl_command_queue* queue) = 0;
    virtual bool IsProfilingEnabled() = 0;
    virtual NEBOpenCLImageFunctions* GetOpenCLImageFunctions() = 0;
};

// Out parameters receive an object acquired for the caller.
class NEBCMemoryFactory : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBCMemoryFactory)

    // A surface over existing images, one per plane of the format; `planeCount` is the length of
    // `images` and of the optional `heights` and `vpitches` (null arrays stand for zeros).
    virtual NEB_ERROR CreateSurfaceFromNative(NEBC_SURFACE_FORMAT format, int32_t planeCount, const cl_mem* images,
                                              const int32_t* heights, const int32_t* vpitches,
                                              NEBCSurface** surface) = 0;
    // A surface whose planes live in a new picture buffer in OpenCL images, from `provider` or,
    // when it is null, from the resources context's buffer cache.
    virtual NEB_ERROR CreateSurfaceEx(NEBPictureBufferProvider* provider, NEBC_SURFACE_FORMAT format,
                                      NEBC_CHANNEL_TYPE channelType, int32_t width, int32_t height, int32_t hpitch,
                                      int32_t vpitch, const void* hostData, NEBCSurface** surface) = 0;
    virtual NEB_ERROR CreateSurface(NEBC_SURFACE_FORMAT format, NEBC_CHANNEL_TYPE channelType, int32_t width,
                                    int32_t height, int32_t hpitch, int32_t vpitch, const void* hostData,
                                    NEBCSurface** surface) = 0;
    // A buffer wrapping an existing OpenCL buffer (retained; never pooled).
    virtual NEB_ERROR CreateBufferFromNative(cl_mem buffer, NEBCBuffer** out) = 0;
    // A pooled buffer of exactly `size` bytes; `hostData`, when given, holds its contents.
    virtual NEB_ERROR CreateBuffer(uint32_t size, const void* hostData, NEBCBuffer** out) = 0;
    // A plane with a new image; a plane that could get no image is still made.
    virtual NEB_ERROR CreatePlane(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, int32_t width, int32_t height,
                                  int32_t hpitch, int32_t vpitch, const void* hostData, NEBCPlane** plane) = 0;
    // Takes back a factory-made buffer whose last reference was just released; called by the
    // buffer itself only.
    virtual NEB_ERROR OnBufferRelease(NEBCBuffer* buffer) = 0;
};

}  // namespace compute
}  // namespace neb
