#pragma once
// The resources context as the objects that allocate frames or run kernels see it: one
// pipeline's Direct3D and OpenCL devices, their locks, the kernel programs and the buffer
// cache. OpenCL handles it gives out are borrowed: callers never release them.
//
// The three extension-function records are held inside the context, zeroed at construction
// and filled when it opens OpenCL; each entry point is what
// clGetExtensionFunctionAddressForPlatform returned, or null.
#include <CL/cl.h>

#include <cstdint>

#include "cl_d3d_sharing.h"
#include "cl_ext_zrv.h"
#include "framework/buffercache.h"
#include "platform/refptr.h"

namespace neb {

class OpenCLProgramCache;

// Progress of CompileOpenCLPrograms: the caller's context and a percentage.
typedef void (*NEBCompileProgressCallback)(void* context, int32_t percent);

struct NEBOpenCLDX11Functions {
    bool loaded;   // all four entry points are present
    clCreateFromD3D11Texture2DKHR_fn clCreateFromD3D11Texture2DKHR;
    clEnqueueAcquireD3D11ObjectsKHR_fn clEnqueueAcquireD3D11ObjectsKHR;
    clEnqueueReleaseD3D11ObjectsKHR_fn clEnqueueReleaseD3D11ObjectsKHR;
    clGetPlaneFromImageZRV_fn clGetPlaneFromImageZRV;

    bool IsLoaded() const { return loaded; }
};

struct NEBOpenCLDX9Functions {
    bool loaded;   // all three entry points are present
    clCreateFromDX9MediaSurfaceKHR_fn clCreateFromDX9MediaSurfaceKHR;
    clEnqueueAcquireDX9MediaSurfacesKHR_fn clEnqueueAcquireDX9MediaSurfacesKHR;
    clEnqueueReleaseDX9MediaSurfacesKHR_fn clEnqueueReleaseDX9MediaSurfacesKHR;

    bool IsLoaded() const { return loaded; }
};

// Users test each entry point for null and take their copying path when one is missing.
struct NEBOpenCLImageFunctions {
    clConvertImageZRV_fn clConvertImageZRV;
    clCreateBufferFromImageZRV_fn clCreateBufferFromImageZRV;
    bool enabled;   // set by every load
};

class NEBResources : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBResources)

    // Direct3D devices, adapters, locks and profiling.
    virtual NEB_ERROR InitRuntimes(cl_context context, cl_command_queue queue,
                                   IDirect3DDevice9* dx9, ID3D11Device* dx11) = 0;
    virtual NEB_ERROR Terminate() = 0;
    virtual NEB_ERROR GetDeviceCount(int32_t* count) = 0;
    virtual NEB_ERROR GetDeviceName(int32_t index, wchar_t* name, int32_t* length) = 0;
    virtual NEB_ERROR SetPreferredDevice(const wchar_t* description, int32_t index) = 0;
    virtual NEBRefPtr<NEBBufferCache> GetBufferCache() = 0;
    virtual void EnableProfiling(bool enable) = 0;
    virtual bool IsProfilingEnabled() = 0;
    // The OpenCL runtime, opened on first demand.
    virtual NEB_ERROR GetOpenCL(cl_context* context) = 0;
    virtual NEB_ERROR GetOpenCLCommandQueue(cl_command_queue* queue) = 0;
    virtual NEB_ERROR GetOpenCLDevice(cl_device_id* device) = 0;
    // Kernel programs.
    virtual NEB_ERROR GetOpenCLKernel(const char* name, int64_t programId, cl_kernel* kernel,
                                      int64_t* stamp) = 0;
    virtual NEB_ERROR GetOpenCLProgram(int64_t programId, int64_t* stamp) = 0;
    virtual OpenCLProgramCache* GetOpenCLProgramCache() = 0;
    virtual NEB_ERROR CompileOpenCLPrograms(const wchar_t* deviceName,
                                            NEBCompileProgressCallback callback,
                                            void* callbackContext) = 0;
    // 0 when every registered program has its binary for the context's device in the cache.
    virtual int32_t NeedsCompileOpenCLPrograms() = 0;
    virtual NEB_ERROR LockOpenCL() = 0;
    virtual NEB_ERROR UnlockOpenCL() = 0;
    virtual NEBOpenCLDX9Functions* GetDX9InteropFunctions() = 0;
    virtual NEBOpenCLDX11Functions* GetDX11InteropFunctions() = 0;
    virtual NEBOpenCLImageFunctions* GetImageFunctions() = 0;
    virtual NEB_ERROR GetDX9(IDirect3DDevice9** device) = 0;
    virtual NEB_ERROR SetDX9(IDirect3DDevice9* device) = 0;
    virtual bool IsDX9Initialized() = 0;
    virtual NEB_ERROR LockDX9() = 0;
    virtual NEB_ERROR UnlockDX9() = 0;
    virtual NEB_ERROR GetDX11(ID3D11Device** device) = 0;
    virtual NEB_ERROR SetDX11(ID3D11Device* device) = 0;
    virtual bool IsDX11Initialized() = 0;
    virtual NEB_ERROR LockDX11() = 0;
    virtual NEB_ERROR UnlockDX11() = 0;

    // The process-wide program registry: each gives the id of the program registered under the
    // same lookup name and build options (null options count as ""), registering it first when
    // there is none. A binary is named by its data address, a multi-binary by the address of its
    // binaries array (whose three parallel arrays end at the first null name, size or binary),
    // the file kinds by their path. Bytes are copied.
    static NEB_ERROR RegisterKernelBinary(int64_t* programId, size_t size, const void* data,
                                          const char* options);
    static NEB_ERROR RegisterKernelMultiBinary(int64_t* programId, const char* const* deviceNames,
                                               const size_t* sizes, const void* const* binaries,
                                               const char* options);
    static NEB_ERROR RegisterKernelBinaryFile(int64_t* programId, const wchar_t* path,
                                              const char* options);
    static NEB_ERROR RegisterKernelSourceFile(int64_t* programId, const wchar_t* path,
                                              const char* options);
};

}  // namespace neb
