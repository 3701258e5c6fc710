#pragma once
// The resources context of one pipeline: its Direct3D 9 and Direct3D 11 devices, the display
// adapter it prefers, its OpenCL context, device and single command queue, the tables of OpenCL
// extension entry points, its program table and its buffer cache.
//
// Devices come in three ways: adopted from the host (InitRuntimes), set into an empty place
// (SetDX9, SetDX11), or created on first demand on the preferred adapter (GetDX9, GetDX11).
// OpenCL is opened on the first GetOpenCL and released, all together, by ReleaseOpenCLPrograms:
// when the profiling switch changes, when the preferred adapter changes, on Terminate and at
// destruction. The adapter is named by its description and its index among the adapters of the
// same description, so that two identical cards can be told apart.
//
// Ownership: one reference to each Direct3D device held, the OpenCL handles, the program objects
// of the table and the buffer cache. The buffer cache points back at the context without a
// reference, so the context must outlive every buffer made for it. The program cache is
// process-wide and not owned.
//
// Locks: four re-entrant critical sections. The resources lock guards the device members and
// the whole OpenCL build and is re-entered by the same thread (GetOpenCL calls GetDX11). The
// Direct3D 9, Direct3D 11 and OpenCL locks are never taken by the context itself: callers take
// them around their own work on a device. The profiling switch, the preferred adapter and the
// adapter list are changed without a lock, before the pipeline plays.
#include <CL/cl.h>

#include <cstdint>

#include "framework/openclprogramcache.h"
#include "framework/resources.h"
#include "platform/allocator.h"
#include "platform/refptr.h"
#include "platform/sync.h"

struct IDXGIAdapter;

namespace neb {

class NEBResourcesImpl : public NEBInterfaceImpl<NEBResources> {
public:
    NEBResourcesImpl();
    // Terminates (clearing the buffer cache before the devices go) under a temporary reference,
    // so that nothing it releases can destroy the context a second time.
    ~NEBResourcesImpl() override;
    NEBResourcesImpl(const NEBResourcesImpl&) = delete;
    NEBResourcesImpl& operator=(const NEBResourcesImpl&) = delete;

    // ---- Direct3D devices, adapters, locks and profiling ----------------------------------
    // Adopts the OpenCL handles (SetOpenCL, result not looked at) and the devices given; a
    // Direct3D 9 device sets the preferred adapter, a Direct3D 11 device does so only when no
    // Direct3D 9 device came with it. A failure leaves the devices already adopted in place.
    NEB_ERROR InitRuntimes(cl_context context, cl_command_queue queue, IDirect3DDevice9* dx9,
                           ID3D11Device* dx11) override;
    // Clears the buffer cache, then ReleaseRuntimes.
    NEB_ERROR Terminate() override;
    NEB_ERROR GetDeviceCount(int32_t* count) override;
    // Copies at most *length - 1 characters and a terminator into name when name is given and
    // *length is not 0, then sets *length to the description's length plus one. A negative
    // index or length is refused.
    NEB_ERROR GetDeviceName(int32_t index, wchar_t* name, int32_t* length) override;
    // A pair other than the present one releases every device-bound object first.
    NEB_ERROR SetPreferredDevice(const wchar_t* description, int32_t index) override;
    NEBRefPtr<NEBBufferCache> GetBufferCache() override;
    // A changed value releases the OpenCL objects, so that the next queue has the new setting.
    void EnableProfiling(bool enable) override;
    bool IsProfilingEnabled() override;

    // ---- OpenCL runtime --------------------------------------------------------------------
    // Builds platform, device, context, queue and extension tables on first use and writes the
    // resource log. The handles are borrowed: callers never release them.
    NEB_ERROR GetOpenCL(cl_context* context) override;
    NEB_ERROR GetOpenCLCommandQueue(cl_command_queue* queue) override;
    // Does not build: callers call GetOpenCL first.
    NEB_ERROR GetOpenCLDevice(cl_device_id* device) override;

    // ---- kernel programs (see the program operations' source) ------------------------------
    NEB_ERROR GetOpenCLKernel(const char* name, int64_t programId, cl_kernel* kernel,
                              int64_t* stamp) override;
    NEB_ERROR GetOpenCLProgram(int64_t programId, int64_t* stamp) override;
    OpenCLProgramCache* GetOpenCLProgramCache() override;
    NEB_ERROR CompileOpenCLPrograms(const wchar_t* deviceName, NEBCompileProgressCallback callback,
                                    void* callbackContext) override;
    int32_t NeedsCompileOpenCLPrograms() override;

    NEB_ERROR LockOpenCL() override;
    NEB_ERROR UnlockOpenCL() override;
    NEBOpenCLDX9Functions* GetDX9InteropFunctions() override;
    NEBOpenCLDX11Functions* GetDX11InteropFunctions() override;
    NEBOpenCLImageFunctions* GetImageFunctions() override;
    // Create the device on first demand; each successful call hands out one new reference.
    NEB_ERROR GetDX9(IDirect3DDevice9** device) override;
    // Only into an empty place: NEB_ALREADY_INITIALIZED when a device is held. Null is refused.
    NEB_ERROR SetDX9(IDirect3DDevice9* device) override;
    bool IsDX9Initialized() override;
    NEB_ERROR LockDX9() override;
    NEB_ERROR UnlockDX9() override;
    NEB_ERROR GetDX11(ID3D11Device** device) override;
    NEB_ERROR SetDX11(ID3D11Device* device) override;
    bool IsDX11Initialized() override;
    NEB_ERROR LockDX11() override;
    NEB_ERROR UnlockDX11() override;

    // The registry behind NEBResources' registration entries (see kernelprogramregistry.h).
    static NEB_ERROR RegisterKernelBinary(int64_t* programId, size_t size, const void* data,
                                          const char* options);
    static NEB_ERROR RegisterKernelMultiBinary(int64_t* programId, const char* const* deviceNames,
                                               const size_t* sizes, const void* const* binaries,
                                               const char* options);
    static NEB_ERROR RegisterKernelBinaryFile(int64_t* programId, const wchar_t* path,
                                              const char* options);
    static NEB_ERROR RegisterKernelSourceFile(int64_t* programId, const wchar_t* path,
                                              const char* options);
    // Reads a whole file, looked for as given (a relative path from the current folder), then
    // below the process executable's folder.
    static NEB_ERROR LoadFileIntoMemory(const wchar_t* path, NEBByteVector& bytes);

    // ---- operations of the implementation ----------------------------------------------------
    // Holds the given context and queue (null arguments change nothing), each retained before
    // the one held is released, so that handing back the held handle keeps it alive. A failed
    // release keeps the old handle and gives NEB_OPENCL_FAILED.
    virtual NEB_ERROR SetOpenCL(cl_context context, cl_command_queue queue);
    // Releases the queue, the program objects, the context and the device.
    virtual NEB_ERROR ReleaseOpenCLPrograms();

    // Flushes the program cache when a device is held, releases the OpenCL objects and both
    // Direct3D devices.
    NEB_ERROR ReleaseRuntimes();
    // Appends the description of every display adapter to the adapter list.
    NEB_ERROR GatherDeviceNames();
    // The adapter of the preferred description and index, with one reference.
    NEB_ERROR GetPreferredAdapter(IDXGIAdapter** adapter);
    // Create the device (on the preferred adapter when one is named) and hold it; NEB_FAIL
    // when every attempt failed. Run under the resources lock.
    NEB_ERROR InitDX11();
#ifndef NEB_BUILD_STORE
    NEB_ERROR InitDX9();
#endif
    // The OpenCL device of the preferred adapter, on any platform that can map it.
    NEB_ERROR GetPreferredDevice(cl_device_id* device);
    // The GPU vendor's platform; NEB_NOT_FOUND when no platform has its vendor text.
    static NEB_ERROR FindVendorPlatform(cl_platform_id* platform);
    // The folder of the process's executable, '/' and fileName.
    static neb_wstring MakeProcessFolderPath(const wchar_t* fileName);
    // Writes the device's properties, the OpenCL library's version and the driver's registry
    // values to the trace under "ResourceInformation"; nothing without a device. The Store
    // edition writes the device's properties only.
    void LogResourceInformation();
#ifndef NEB_BUILD_STORE
    // The product version of a library known by its Windows name, as "a.b.c.d"; empty when the
    // library cannot be loaded or has no version.
    neb_wstring GetLibraryVersion(const wchar_t* fileName);
    void LogDriverVersions();
#endif

    // clCreateImage over (context, flags, format, desc, hostPtr); a host pointer adds
    // CL_MEM_COPY_HOST_PTR. The table, device, queue and `reserved` are not read. The image
    // (or null) is always written to *image, and the caller owns it.
    static NEB_ERROR CreateCLImage(NEBOpenCLImageFunctions* functions, cl_context context,
                                   cl_device_id device, cl_command_queue queue,
                                   cl_mem_flags flags, const cl_image_format* format,
                                   const cl_image_desc* desc, void* reserved, void* hostPtr,
                                   cl_mem* image);

private:
    typedef neb_map<uint64_t, cl_program> ProgramTable;

    // The lookup of GetOpenCLProgram and GetOpenCLKernel, under the registry lock: builds the
    // program for this context when needed and gives its object, which stays in the table.
    NEB_ERROR LookUpProgram(int64_t programId, int64_t* stamp, cl_program* program);

    // Sets the preferred adapter from an adopted device.
#ifndef NEB_BUILD_STORE
    NEB_ERROR AdoptDX9Adapter();
#endif
    NEB_ERROR AdoptDX11Adapter();
    // One D3D11CreateDevice call into m_dx11Device, with its immediate context released.
    bool CreateDX11Device(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, const D3D_FEATURE_LEVEL* levels,
                          UINT levelCount);
    // The context properties for a platform: the Direct3D 11 device when one is held, user
    // synchronisation, the platform, 0.
    void BuildContextProperties(cl_platform_id platform, cl_context_properties properties[7]);
    // Refuses m_clDevice (released and cleared) when the vendor's query fails or says it cannot
    // run the video kernels.
    bool DeviceSupported();
    // The Direct3D ways of GetOpenCL: a device that shares the held Direct3D device and a
    // context on it. Leave the context null when the way is not open.
    NEB_ERROR OpenThroughDX11(cl_platform_id* platform);
#ifndef NEB_BUILD_STORE
    NEB_ERROR OpenThroughDX9(cl_platform_id* platform);
#endif
    // The fallback of GetOpenCL: a context for the preferred adapter's platform, or for the
    // vendor's platform and the Direct3D 11 device.
    NEB_ERROR OpenFallback(cl_platform_id* platform);
    // Creates a context on m_clDevice with the properties and keeps it when made.
    void CreateContextOnDevice(const cl_context_properties* properties, cl_int* status);
    void LoadExtensionTables(cl_platform_id platform);

    IDirect3DDevice9* m_dx9Device = nullptr;
    NEBCriticalSection m_dx9Lock;
    ID3D11Device* m_dx11Device = nullptr;
    NEBCriticalSection m_dx11Lock;
    bool m_profiling = false;
    cl_context m_clContext = nullptr;
    cl_command_queue m_clQueue = nullptr;
    cl_device_id m_clDevice = nullptr;
    NEBCriticalSection m_openclLock;
    ProgramTable m_programs;
    OpenCLProgramCache* m_programCache;
    NEBOpenCLDX9Functions m_dx9Functions{};
    NEBOpenCLDX11Functions m_dx11Functions{};
    NEBOpenCLImageFunctions m_imageFunctions{};
    NEBCriticalSection m_lock;
    neb_wstring m_PreferredDeviceName;
    int32_t m_PreferredDeviceIndex = 0;
    neb_vector<neb_wstring> m_deviceNames;
    NEBRefPtr<NEBBufferCache> m_bufferCache;
};

}  // namespace neb
