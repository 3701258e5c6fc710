// The resources context's OpenCL side: the vendor's platform, the device that shares the
// Direct3D device, the context, the command queue, the extension tables and the resource log.
#include <d3d11.h>
#include <d3d9.h>

#include <cstring>

#include "cl_d3d_sharing.h"
#include "cl_ext_zrv.h"
#include "framework/resourcesimpl.h"
#include "platform/error.h"
#include "platform/trace.h"
#include "resourcesimpl_internal.h"

namespace neb {

using resources::ComRef;
using resources::kScope;

namespace {

// CL_PLATFORM_VENDOR of the GPU vendor's OpenCL platform.
constexpr char kVendorName[] = "Quillon Semiconductor, Inc.";

// Looks the function up per platform, because several OpenCL implementations can be installed side
// by side and an address belongs to the platform it was asked from. The result is null when the
// platform does not know the name, so callers test it first. The cast is unchecked: Function must
// match the real signature.
template <class Function>
Function FetchExtension(cl_platform_id platform, const char* name) {
    return reinterpret_cast<Function>(clGetExtensionFunctionAddressForPlatform(platform, name));
}

// Fetches an entry point of a table unless the table has it already.
template <class Function>
void FetchIfMissing(cl_platform_id platform, const char* name, Function* entry) {
    // Function is deduced from the table's field, so the address is cast to exactly the type the
    // field declares.
    if (*entry == nullptr) *entry = FetchExtension<Function>(platform, name);
}

}  // namespace

// Takes the first platform whose vendor text equals kVendorName exactly. *platform is written only
// on a match, so after NEB_NOT_FOUND it still holds what the caller put there.
NEB_ERROR NEBResourcesImpl::FindVendorPlatform(cl_platform_id* platform) {
    NEB_CHECK_CONDITION(platform != nullptr, NEB_INVALID_PARAM, kScope, L"FindVendorPlatform() - Invalid Param");
    cl_uint count = 0;
    clGetPlatformIDs(0, nullptr, &count);
    // count starts at 0, so a first call that fails without writing it also ends here as not
    // found.
    if (count == 0) return NEB_NOT_FOUND;
    neb_vector<cl_platform_id> platforms(count);
    NEB_CHECK_OPENCL(clGetPlatformIDs(count, platforms.data(), nullptr), kScope, L"\tclGetPlatformIDs() failed");
    for (cl_platform_id candidate : platforms) {
        char vendor[1000] = {};
        NEB_CHECK_OPENCL(clGetPlatformInfo(candidate, CL_PLATFORM_VENDOR, sizeof(vendor), vendor, nullptr), kScope,
                         L"\tclGetPlatformInfo() failed");
        vendor[sizeof(vendor) - 1] = '\0';
        if (strcmp(vendor, kVendorName) == 0) {
            *platform = candidate;
            return NEB_OK;
        }
    }
    return NEB_NOT_FOUND;
}

// Finds the OpenCL device that sits on the adapter GetPreferredAdapter chooses, by asking each
// platform in turn to map that DXGI adapter. *device is written only on success, and the adapter
// reference is dropped on each way out.
NEB_ERROR NEBResourcesImpl::GetPreferredDevice(cl_device_id* device) {
    NEB_CHECK_CONDITION(device != nullptr, NEB_INVALID_PARAM, kScope, L"GetPreferredDevice() - Invalid Param");
    ComRef<IDXGIAdapter> adapter;
    NEB_CHECK_RESULT(GetPreferredAdapter(adapter.Out()), kScope, L"GetPreferredDevice: GetPreferredAdapter failed");
    cl_uint count = 0;
    NEB_CHECK_OPENCL(clGetPlatformIDs(0, nullptr, &count), kScope, L"\tclGetPlatformIDs() failed");
    neb_vector<cl_platform_id> platforms(count);
    // Asking for zero platforms is an error in OpenCL, so with none installed the call is skipped
    // and the loop below has nothing to visit.
    if (count != 0) {
        NEB_CHECK_OPENCL(clGetPlatformIDs(count, platforms.data(), nullptr), kScope, L"\tclGetPlatformIDs() failed");
    }
    // Any platform that can map the adapter will do, whoever its vendor.
    for (cl_platform_id platform : platforms) {
        auto getDevices = FetchExtension<clGetDeviceIDsFromD3D11KHR_fn>(platform, "clGetDeviceIDsFromD3D11KHR");
        // A platform without the Direct3D 11 sharing entry point cannot map an adapter, so the
        // search moves on.
        if (!getDevices) continue;
        cl_device_id found = nullptr;
        cl_uint foundCount = 0;
        const cl_int status = getDevices(platform, CL_D3D11_DXGI_ADAPTER_KHR, adapter.Get(),
                                         CL_PREFERRED_DEVICES_FOR_D3D11_KHR, 1, &found, &foundCount);
        // Failure is expected from a platform that does not drive this adapter, so it is traced
        // and the next one is asked.
        if (status != CL_SUCCESS) {
            nebTrace(0, kScope, L"GetPreferredDevice: clGetDeviceIDsFromD3D11KHR failed: err=%d",
                     static_cast<int>(status));
            continue;
        }
        if (foundCount >= 1 && found) {
            *device = found;
            return NEB_OK;
        }
    }
    return NEB_NOT_FOUND;
}

// Fills a list of key and value pairs ended by a zero. At most three pairs are written, so 7
// entries suffice: with a Direct3D 11 device the terminator lands at index 6, without one at index
// 4.
void NEBResourcesImpl::BuildContextProperties(cl_platform_id platform, cl_context_properties properties[7]) {
    int n = 0;
    ID3D11Device* dx11 = nullptr;
    // The member is tested first because GetDX11 can make a device, which OpenFallback relies on;
    // here only a device that exists already may be named.
    if (m_dx11Device && GetDX11(&dx11) == NEB_OK) {
        // The context keeps its own reference; the property names the device it holds.
        properties[n++] = CL_CONTEXT_D3D11_DEVICE_KHR;
        properties[n++] = reinterpret_cast<cl_context_properties>(dx11);
        dx11->Release();
    }
    // With user sync on, the runtime leaves ordering between OpenCL and Direct3D to the
    // application: work on a shared surface must be finished in one API before the other uses it.
    properties[n++] = CL_CONTEXT_INTEROP_USER_SYNC;
    properties[n++] = 1;
    properties[n++] = CL_CONTEXT_PLATFORM;
    properties[n++] = reinterpret_cast<cl_context_properties>(platform);
    properties[n] = 0;
}

// Tests the device in m_clDevice, which the caller must have set, for the vendor's video
// processing. It changes state on failure: the member is released and cleared, so no unsupported
// device stays behind.
bool NEBResourcesImpl::DeviceSupported() {
    cl_uint support = 0;
    const cl_int status =
        clGetDeviceInfo(m_clDevice, CL_DEVICE_VIDEO_PROCESSING_ZRV, sizeof(support), &support, nullptr);
    // A query that fails counts as unsupported too, which covers devices that do not know this
    // property.
    if (status == CL_SUCCESS && support != CL_VIDEO_PROCESSING_UNSUPPORTED_ZRV) return true;
    clReleaseDevice(m_clDevice);
    m_clDevice = nullptr;
    return false;
}

// A failed creation gives a null context, so m_clContext stays null. That is the sign by which
// GetOpenCL moves on to its next way of opening.
void NEBResourcesImpl::CreateContextOnDevice(const cl_context_properties* properties, cl_int* status) {
    m_clContext = clCreateContext(properties, 1, &m_clDevice, nullptr, nullptr, status);
}

// Opens a context on the device behind m_dx11Device. The result has three meanings for GetOpenCL:
// an error ends the attempt, NEB_OK with m_clContext set is success, and NEB_OK without a context
// lets the next way be tried. In the last case *platform stays set, and OpenFallback goes on from
// it.
NEB_ERROR NEBResourcesImpl::OpenThroughDX11(cl_platform_id* platform) {
    NEB_CHECK_RESULT(FindVendorPlatform(platform), kScope, L"Platform not found");
    cl_context_properties properties[7];
    BuildContextProperties(*platform, properties);
    auto getDevices = FetchExtension<clGetDeviceIDsFromD3D11KHR_fn>(*platform, "clGetDeviceIDsFromD3D11KHR");
    if (!getDevices) return NEB_OK;
    cl_device_id device = nullptr;
    // One device is asked for, so the count is not needed; a null device is treated like a failed
    // call.
    if (getDevices(*platform, CL_D3D11_DEVICE_KHR, m_dx11Device, CL_PREFERRED_DEVICES_FOR_D3D11_KHR, 1, &device,
                   nullptr) != CL_SUCCESS ||
        !device) {
        return NEB_OK;
    }
    m_clDevice = device;
    // This is an error rather than a fall through, so GetOpenCL stops here and does not try
    // another device.
    if (!DeviceSupported()) return NEB_NOT_SUPPORTED_ON_PLATFORM;
    cl_int status = CL_SUCCESS;
    CreateContextOnDevice(properties, &status);
    return NEB_OK;
}

#ifndef NEB_BUILD_STORE
// The Direct3D 9 counterpart of OpenThroughDX11, with the same three outcomes. It runs only while
// m_clContext is still null and m_dx9Device is set.
NEB_ERROR NEBResourcesImpl::OpenThroughDX9(cl_platform_id* platform) {
    NEB_CHECK_RESULT(FindVendorPlatform(platform), kScope, L"Platform not found");
    cl_context_properties properties[7];
    BuildContextProperties(*platform, properties);
    auto getDevices =
        FetchExtension<clGetDeviceIDsFromDX9MediaAdapterKHR_fn>(*platform, "clGetDeviceIDsFromDX9MediaAdapterKHR");
    if (!getDevices) return NEB_OK;
    ComRef<IDirect3DDevice9Ex> deviceEx;
    // The sharing call must be told which kind of device it gets. A device that answers for the Ex
    // interface is passed as D3D9EX, any other as plain D3D9; the queried reference serves only
    // this test and goes with deviceEx.
    cl_dx9_media_adapter_type_khr adapterType =
        SUCCEEDED(m_dx9Device->QueryInterface(__uuidof(IDirect3DDevice9Ex), deviceEx.OutVoid())) && deviceEx
            ? CL_ADAPTER_D3D9EX_KHR
            : CL_ADAPTER_D3D9_KHR;
    // Types and devices are parallel arrays, here with one entry each.
    IDirect3DDevice9* adapters[] = {m_dx9Device};
    cl_device_id device = nullptr;
    if (getDevices(*platform, 1, &adapterType, adapters, CL_PREFERRED_DEVICES_FOR_DX9_MEDIA_ADAPTER_KHR, 1, &device,
                   nullptr) != CL_SUCCESS ||
        !device) {
        return NEB_OK;
    }
    m_clDevice = device;
    if (!DeviceSupported()) return NEB_NOT_SUPPORTED_ON_PLATFORM;
    cl_int status = CL_SUCCESS;
    CreateContextOnDevice(properties, &status);
    return NEB_OK;
}
#endif

// Opens a context when no held Direct3D device led to one. A platform may come from the preferred
// device or from an earlier attempt, and then a GPU context is made on it by type. With no
// platform yet, the vendor's platform is searched and the context is made on the device that
// shares a Direct3D 11 device.
NEB_ERROR NEBResourcesImpl::OpenFallback(cl_platform_id* platform) {
    cl_device_id preferred = nullptr;
    // The lookup is made only when a device name was set. If it fails, preferred stays null and
    // the platform handed in is kept.
    if (!m_PreferredDeviceName.empty() && GetPreferredDevice(&preferred) == NEB_OK && preferred) {
        // The preferred device's own platform replaces one found earlier, since a context cannot
        // span platforms.
        clGetDeviceInfo(preferred, CL_DEVICE_PLATFORM, sizeof(*platform), platform, nullptr);
    }
    cl_context_properties properties[7];
    cl_int status = CL_SUCCESS;
    if (*platform) {
        BuildContextProperties(*platform, properties);
        m_clContext = clCreateContextFromType(properties, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &status);
    } else {
        cl_uint count = 0;
        clGetPlatformIDs(0, nullptr, &count);
        neb_vector<cl_platform_id> platforms(count);
        if (count != 0) {
            NEB_CHECK_OPENCL(clGetPlatformIDs(count, platforms.data(), nullptr), kScope,
                             L"\tclGetPlatformIDs() failed");
        }
        for (cl_platform_id candidate : platforms) {
            char vendor[1000] = {};
            NEB_CHECK_OPENCL(clGetPlatformInfo(candidate, CL_PLATFORM_VENDOR, sizeof(vendor), vendor, nullptr),
                             kScope, L"\tclGetPlatformInfo() failed");
            vendor[sizeof(vendor) - 1] = '\0';
            if (strcmp(vendor, kVendorName) == 0) {
                *platform = candidate;
                break;
            }
        }
        // No vendor platform is not reported here: m_clContext stays null, and GetOpenCL turns
        // that into NEB_OPENCL_FAILED.
        if (!*platform) return NEB_OK;
        // The Direct3D 11 device is made (on the preferred adapter) before the properties are
        // built, so that the context names it and can share its textures.
        ComRef<ID3D11Device> dx11;
        GetDX11(dx11.Out());
        BuildContextProperties(*platform, properties);
        auto getDevices = FetchExtension<clGetDeviceIDsFromD3D11KHR_fn>(*platform, "clGetDeviceIDsFromD3D11KHR");
        if (!getDevices) return NEB_OK;
        cl_device_id device = nullptr;
        getDevices(*platform, CL_D3D11_DEVICE_KHR, dx11.Get(), CL_PREFERRED_DEVICES_FOR_D3D11_KHR, 1, &device,
                   nullptr);
        m_clDevice = device;
        CreateContextOnDevice(properties, &status);
    }
    // Checks whichever of the two creation calls ran, as both write the same status.
    NEB_CHECK_OPENCL(status, kScope, L"\tclCreateContextFromType() failed");
    if (preferred) {
        m_clDevice = preferred;
    } else if (m_clContext) {
        // With no preferred device, m_clDevice becomes the context's first device. When the
        // context was made by type, this is the only place the member gets set, and the command
        // queue needs a device that belongs to the context.
        cl_uint deviceCount = 0;
        clGetContextInfo(m_clContext, CL_CONTEXT_NUM_DEVICES, sizeof(deviceCount), &deviceCount, nullptr);
        if (deviceCount != 0) {
            neb_vector<cl_device_id> devices(deviceCount);
            // The size is in bytes: two devices with 8-byte handles need 16.
            if (clGetContextInfo(m_clContext, CL_CONTEXT_DEVICES, deviceCount * sizeof(cl_device_id), devices.data(),
                                 nullptr) == CL_SUCCESS) {
                m_clDevice = devices[0];
            }
        }
    }
    return NEB_OK;
}

// Fills the three tables of entry points from the platform the context was opened on. Entries in
// the Direct3D tables that are already set are kept, while the two image functions are fetched
// anew each time.
void NEBResourcesImpl::LoadExtensionTables(cl_platform_id platform) {
    NEBOpenCLDX9Functions& dx9 = m_dx9Functions;
    FetchIfMissing(platform, "clCreateFromDX9MediaSurfaceKHR", &dx9.clCreateFromDX9MediaSurfaceKHR);
    FetchIfMissing(platform, "clEnqueueAcquireDX9MediaSurfacesKHR", &dx9.clEnqueueAcquireDX9MediaSurfacesKHR);
    FetchIfMissing(platform, "clEnqueueReleaseDX9MediaSurfacesKHR", &dx9.clEnqueueReleaseDX9MediaSurfacesKHR);
    // The flag is true only when all three functions were found, so one test of loaded covers
    // create, acquire and release together.
    dx9.loaded = dx9.clCreateFromDX9MediaSurfaceKHR && dx9.clEnqueueAcquireDX9MediaSurfacesKHR &&
                 dx9.clEnqueueReleaseDX9MediaSurfacesKHR;

    NEBOpenCLDX11Functions& dx11 = m_dx11Functions;
    FetchIfMissing(platform, "clCreateFromD3D11Texture2DKHR", &dx11.clCreateFromD3D11Texture2DKHR);
    FetchIfMissing(platform, "clEnqueueAcquireD3D11ObjectsKHR", &dx11.clEnqueueAcquireD3D11ObjectsKHR);
    FetchIfMissing(platform, "clEnqueueReleaseD3D11ObjectsKHR", &dx11.clEnqueueReleaseD3D11ObjectsKHR);
    FetchIfMissing(platform, "clGetPlaneFromImageZRV", &dx11.clGetPlaneFromImageZRV);
    // Here the plane function is required as well: a driver with Direct3D 11 sharing but without
    // clGetPlaneFromImageZRV leaves loaded false.
    dx11.loaded = dx11.clCreateFromD3D11Texture2DKHR && dx11.clEnqueueAcquireD3D11ObjectsKHR &&
                  dx11.clEnqueueReleaseD3D11ObjectsKHR && dx11.clGetPlaneFromImageZRV;

    // This flag does not depend on the lookups below, so either function pointer can be null while
    // it is true.
    m_imageFunctions.enabled = true;
    m_imageFunctions.clConvertImageZRV = FetchExtension<clConvertImageZRV_fn>(platform, "clConvertImageZRV");
    m_imageFunctions.clCreateBufferFromImageZRV =
        FetchExtension<clCreateBufferFromImageZRV_fn>(platform, "clCreateBufferFromImageZRV");
}

// Opens OpenCL on first use and returns the held context afterwards. The Direct3D 11 device is
// tried first, then the Direct3D 9 device, then the fallback, each only while m_clContext is null.
// The context is handed out without an extra reference, so a caller that keeps it beyond this
// object's hold must retain it.
NEB_ERROR NEBResourcesImpl::GetOpenCL(cl_context* context) {
    NEB_CHECK_CONDITION(context != nullptr, NEB_INVALID_PARAM, kScope, L"GetOpenCL() - Invalid Param");
    // The lock spans the whole opening, so two threads asking at once cannot both create a
    // context.
    NEBLock lock(&m_lock, INFINITE);
    if (!m_clContext) {
        cl_platform_id platform = nullptr;
        if (m_dx11Device) {
            const NEB_ERROR err = OpenThroughDX11(&platform);
            if (err != NEB_OK) return err;
        }
#ifndef NEB_BUILD_STORE
        if (!m_clContext && m_dx9Device) {
            const NEB_ERROR err = OpenThroughDX9(&platform);
            if (err != NEB_OK) return err;
        }
#endif
        if (!m_clContext) {
            const NEB_ERROR err = OpenFallback(&platform);
            if (err != NEB_OK) return err;
        }
        if (m_clContext) {
            // platform was filled in by whichever way succeeded, so the entry points come from the
            // same implementation as the context.
            LoadExtensionTables(platform);
            cl_int status = CL_SUCCESS;
            // Profiling is fixed when the queue is made, so m_profiling has to be set before the
            // first GetOpenCL call to have an effect here.
            m_clQueue = clCreateCommandQueue(m_clContext, m_clDevice, m_profiling ? CL_QUEUE_PROFILING_ENABLE : 0,
                                             &status);
            NEB_CHECK_OPENCL(status, kScope, L"\tclCreateCommandQueue() failed");
            LogResourceInformation();
        }
    }
    // Catches the ways that returned NEB_OK without making a context.
    NEB_CHECK_CONDITION(m_clContext != nullptr, NEB_OPENCL_FAILED, kScope, L"GetOpenCL() - OpenCL Failed");
    *context = m_clContext;
    return NEB_OK;
}

// Goes through GetOpenCL first, so asking for the queue is enough to open OpenCL. GetOpenCL takes
// the lock itself and lets it go before it is taken again here to read the queue.
NEB_ERROR NEBResourcesImpl::GetOpenCLCommandQueue(cl_command_queue* queue) {
    cl_context context = nullptr;
    NEB_CHECK_RESULT(GetOpenCL(&context), kScope, L"GetOpenCLCommandQueue()- GetOpenCL Failed");
    NEBLock lock(&m_lock, INFINITE);
    NEB_CHECK_CONDITION(queue != nullptr, NEB_INVALID_PARAM, kScope, L"GetOpenCLCommandQueue() - Invalid Param");
    // A context can be held without a queue, for instance after SetOpenCL was given a context
    // alone; GetOpenCL then succeeds and makes no queue.
    NEB_CHECK_CONDITION(m_clQueue != nullptr, NEB_OPENCL_FAILED, kScope, L"GetOpenCLCommandQueue() - OpenCL Failed");
    *queue = m_clQueue;
    return NEB_OK;
}

// Unlike the queue getter this does not open OpenCL, so it fails with NEB_OPENCL_FAILED until
// something has set m_clDevice.
NEB_ERROR NEBResourcesImpl::GetOpenCLDevice(cl_device_id* device) {
    NEBLock lock(&m_lock, INFINITE);
    NEB_CHECK_CONDITION(device != nullptr, NEB_INVALID_PARAM, kScope, L"GetOpenCLDevice() - Invalid Param");
    NEB_CHECK_CONDITION(m_clDevice != nullptr, NEB_OPENCL_FAILED, kScope, L"GetOpenCLDevice() - OpenCL Failed");
    *device = m_clDevice;
    return NEB_OK;
}

// Adopts handles made elsewhere and holds a reference of its own on each, so the caller keeps its
// references. A null argument leaves the matching member as it was.
NEB_ERROR NEBResourcesImpl::SetOpenCL(cl_context context, cl_command_queue queue) {
    // Each new handle is retained before the held one is released: handing back the handle
    // held already must not destroy it. A failed release undoes the retain.
    if (context) {
        // With the same handle given back at a count of 1, the retain makes 2 and the release
        // below returns it to 1; the other order would reach 0 and destroy it.
        clRetainContext(context);
        const cl_int status = m_clContext ? clReleaseContext(m_clContext) : CL_SUCCESS;
        if (status != CL_SUCCESS) clReleaseContext(context);
        NEB_CHECK_OPENCL(status, kScope, L"\tInitRuntimes() clReleaseContext() failed");
        m_clContext = context;
    }
    if (queue) {
        clRetainCommandQueue(queue);
        const cl_int status = m_clQueue ? clReleaseCommandQueue(m_clQueue) : CL_SUCCESS;
        if (status != CL_SUCCESS) clReleaseCommandQueue(queue);
        NEB_CHECK_OPENCL(status, kScope, L"\tclReleaseCommandQueue() failed");
        m_clQueue = queue;
    }
    return NEB_OK;
}

// These getters return the object's own tables and do not load them. LoadExtensionTables runs when
// GetOpenCL opens a context, so call that first and test the entries before use.
NEBOpenCLDX9Functions* NEBResourcesImpl::GetDX9InteropFunctions() { return &m_dx9Functions; }
NEBOpenCLDX11Functions* NEBResourcesImpl::GetDX11InteropFunctions() { return &m_dx11Functions; }
NEBOpenCLImageFunctions* NEBResourcesImpl::GetImageFunctions() { return &m_imageFunctions; }

// Wraps clCreateImage with the error reporting used here; the unnamed parameters have no influence
// on the result.
NEB_ERROR NEBResourcesImpl::CreateCLImage(NEBOpenCLImageFunctions* /*functions*/, cl_context context,
                                          cl_device_id /*device*/, cl_command_queue /*queue*/,
                                          cl_mem_flags flags, const cl_image_format* format,
                                          const cl_image_desc* desc, void* /*reserved*/, void* hostPtr,
                                          cl_mem* image) {
    NEB_CHECK_CONDITION(image != nullptr, NEB_INVALID_PARAM, kScope, L"CreateCLImage() - Invalid Param");
    // OpenCL accepts a host pointer only together with a flag that says how to use it. Copying
    // means the caller may free the memory once this returns, and it cannot be combined with
    // CL_MEM_USE_HOST_PTR, so callers that pass data must leave that flag out.
    if (hostPtr != nullptr) flags |= CL_MEM_COPY_HOST_PTR;
    cl_int status = CL_SUCCESS;
    *image = clCreateImage(context, flags, format, desc, hostPtr, &status);
    if (status != CL_SUCCESS) {
        nebGatedAssert("exp_res==0", __FILE__, __LINE__);
        nebTrace(0, kScope, L"OpenCL Failed: err=%d", static_cast<int>(status));
        nebTrace(0, kScope, L"\tCreateCLImage() failed on clCreateImage: err=%d", static_cast<int>(status));
        // __FILE__ is a narrow string, hence %hs in a wide format.
        nebTrace(0, kScope, L"%hs %d", __FILE__, __LINE__);
        return NEB_OPENCL_FAILED;
    }
    return NEB_OK;
}

}  // namespace neb
