// The vendor's platform: its identity, its devices answering as GPUs, the context properties
// and device query its runtime adds, and the extension functions it serves by name.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "cl_ext_zrv.h"
#include "front.h"

namespace clfront {
namespace {

const char kVendorName[] = "Quillon Semiconductor, Inc.";

std::mutex g_contexts_lock;
std::map<cl_context, ContextRecord>& Contexts() {
    static auto* contexts = new std::map<cl_context, ContextRecord>();  // outlives every static destructor
    return *contexts;
}

// Splits a property list into what the runtime underneath knows and what the front keeps.
// Returns CL_SUCCESS or the error for a malformed list.
cl_int SplitProperties(const cl_context_properties* properties, std::vector<cl_context_properties>* passed,
                       ContextRecord* kept, cl_platform_id* platform) {
    passed->clear();
    *platform = nullptr;
    if (properties == nullptr) return CL_SUCCESS;
    for (const cl_context_properties* p = properties; *p != 0; p += 2) {
        const cl_context_properties name = p[0], value = p[1];
        if (name == CL_CONTEXT_D3D11_DEVICE_KHR) {
            if (value == 0) return CL_INVALID_D3D11_DEVICE_KHR;
            kept->d3d11_device = reinterpret_cast<ID3D11Device*>(value);
            continue;
        }
        if (name == CL_CONTEXT_OFFLINE_DEVICES_ZRV) {
            kept->offline_devices = value != 0;
            continue;
        }
        if (name == CL_CONTEXT_PLATFORM) *platform = reinterpret_cast<cl_platform_id>(value);
        passed->push_back(name);
        passed->push_back(value);
    }
    passed->push_back(0);
    return CL_SUCCESS;
}

// The platform a context of these properties is made on: the one named, else the loader's first.
cl_platform_id PlatformOf(cl_platform_id named) {
    if (named != nullptr) return named;
    cl_platform_id first = nullptr;
    return clGetPlatformIDs(1, &first, nullptr) == CL_SUCCESS ? first : nullptr;
}

// Makes a context with `create` (given the properties the runtime knows and the platform they
// name) and remembers the others for it. Every context made through the front gets its record,
// which replaces any record a destroyed context at the same address left behind.
template <class Create>
cl_context CreateRemembering(const cl_context_properties* properties, cl_int* errcode_ret, Create create) {
    std::vector<cl_context_properties> passed;
    ContextRecord record;
    cl_platform_id platform = nullptr;
    const cl_int status = SplitProperties(properties, &passed, &record, &platform);
    if (status != CL_SUCCESS) {
        SetError(errcode_ret, status);
        return nullptr;
    }
    cl_context context = create(passed.empty() ? nullptr : passed.data(), platform);
    if (context != nullptr) {
        std::lock_guard<std::mutex> lock(g_contexts_lock);
        Contexts()[context] = record;
    }
    return context;
}

cl_platform_id PlatformOfDevice(cl_device_id device) {
    cl_platform_id platform = nullptr;
    if (__real_clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof(platform), &platform, nullptr) != CL_SUCCESS) {
        return nullptr;
    }
    return platform;
}

struct ServedFunction {
    const char* name;
    compat_opencl_functions group;
    void* address;
};

// The address of `function`, which must have the type its callers cast the address to.
template <class Type>
void* Address(Type function) {
    return reinterpret_cast<void*>(function);
}

using SharedKind = SharedResource::Kind;
const ServedFunction kServedFunctions[] = {
    {"clGetDeviceIDsFromD3D11KHR", COMPAT_OPENCL_D3D11_SHARING,
     Address<clGetDeviceIDsFromD3D11KHR_fn>(&GetDeviceIDsFromD3D11)},
    {"clCreateFromD3D11Texture2DKHR", COMPAT_OPENCL_D3D11_SHARING,
     Address<clCreateFromD3D11Texture2DKHR_fn>(&CreateFromD3D11Texture2D)},
    {"clEnqueueAcquireD3D11ObjectsKHR", COMPAT_OPENCL_D3D11_SHARING,
     Address<clEnqueueAcquireD3D11ObjectsKHR_fn>(&EnqueueHandOverOf<SharedKind::kD3D11, true>)},
    {"clEnqueueReleaseD3D11ObjectsKHR", COMPAT_OPENCL_D3D11_SHARING,
     Address<clEnqueueReleaseD3D11ObjectsKHR_fn>(&EnqueueHandOverOf<SharedKind::kD3D11, false>)},
    {"clGetDeviceIDsFromDX9MediaAdapterKHR", COMPAT_OPENCL_DX9_MEDIA_SHARING,
     Address<clGetDeviceIDsFromDX9MediaAdapterKHR_fn>(&GetDeviceIDsFromDX9MediaAdapter)},
    {"clCreateFromDX9MediaSurfaceKHR", COMPAT_OPENCL_DX9_MEDIA_SHARING,
     Address<clCreateFromDX9MediaSurfaceKHR_fn>(&CreateFromDX9MediaSurface)},
    {"clEnqueueAcquireDX9MediaSurfacesKHR", COMPAT_OPENCL_DX9_MEDIA_SHARING,
     Address<clEnqueueAcquireDX9MediaSurfacesKHR_fn>(&EnqueueHandOverOf<SharedKind::kDX9, true>)},
    {"clEnqueueReleaseDX9MediaSurfacesKHR", COMPAT_OPENCL_DX9_MEDIA_SHARING,
     Address<clEnqueueReleaseDX9MediaSurfacesKHR_fn>(&EnqueueHandOverOf<SharedKind::kDX9, false>)},
    {"clGetPlaneFromImageZRV", COMPAT_OPENCL_PLANE_FROM_IMAGE, Address<clGetPlaneFromImageZRV_fn>(&GetPlaneFromImage)},
    {"clConvertImageZRV", COMPAT_OPENCL_CONVERT_IMAGE, Address<clConvertImageZRV_fn>(&ConvertImage)},
    {"clCreateBufferFromImageZRV", COMPAT_OPENCL_BUFFER_FROM_IMAGE,
     Address<clCreateBufferFromImageZRV_fn>(&CreateBufferFromImage)},
};

}  // namespace

bool FindContext(cl_context context, ContextRecord* out) {
    std::lock_guard<std::mutex> lock(g_contexts_lock);
    auto it = Contexts().find(context);
    if (it == Contexts().end()) return false;
    *out = it->second;
    return true;
}

}  // namespace clfront

using namespace clfront;

extern "C" {

cl_int __wrap_clGetPlatformInfo(cl_platform_id platform, cl_platform_info name, size_t size, void* value,
                                size_t* size_ret) {
    if (name == CL_PLATFORM_VENDOR && IsVendorPlatform(platform)) {
        return AnswerInfo(kVendorName, sizeof(kVendorName), size, value, size_ret);
    }
    return __real_clGetPlatformInfo(platform, name, size, value, size_ret);
}

// The vendor's devices are its GPUs: asking for GPUs gives every device of the platform.
cl_int __wrap_clGetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint count, cl_device_id* devices,
                             cl_uint* found) {
    if ((type & CL_DEVICE_TYPE_GPU) && IsVendorPlatform(platform)) type = CL_DEVICE_TYPE_ALL;
    return __real_clGetDeviceIDs(platform, type, count, devices, found);
}

cl_int __wrap_clGetDeviceInfo(cl_device_id device, cl_device_info name, size_t size, void* value, size_t* size_ret) {
    if (name == CL_DEVICE_VIDEO_PROCESSING_ZRV && IsVendorPlatform(PlatformOfDevice(device))) {
        const compat_opencl_device_support support = DeviceSupport();
        if (support == COMPAT_OPENCL_DEVICE_QUERY_FAILS) return CL_INVALID_VALUE;
        const cl_uint answer = support == COMPAT_OPENCL_DEVICE_SUPPORTED ? CL_VIDEO_PROCESSING_SUPPORTED_ZRV
                                                                         : CL_VIDEO_PROCESSING_UNSUPPORTED_ZRV;
        return AnswerInfo(&answer, sizeof(answer), size, value, size_ret);
    }
    return __real_clGetDeviceInfo(device, name, size, value, size_ret);
}

cl_context __wrap_clCreateContext(const cl_context_properties* properties, cl_uint device_count,
                                  const cl_device_id* devices,
                                  void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*), void* user_data,
                                  cl_int* errcode_ret) {
    return CreateRemembering(properties, errcode_ret, [&](const cl_context_properties* passed, cl_platform_id) {
        return __real_clCreateContext(passed, device_count, devices, notify, user_data, errcode_ret);
    });
}

// A GPU context on the vendor's platform holds all its devices; with the offline-devices
// property too, as the devices the compiler could build for are the platform's own here.
cl_context __wrap_clCreateContextFromType(const cl_context_properties* properties, cl_device_type type,
                                          void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*),
                                          void* user_data, cl_int* errcode_ret) {
    return CreateRemembering(properties, errcode_ret, [&](const cl_context_properties* passed, cl_platform_id named) {
        if ((type & CL_DEVICE_TYPE_GPU) && IsVendorPlatform(PlatformOf(named))) type = CL_DEVICE_TYPE_ALL;
        return __real_clCreateContextFromType(passed, type, notify, user_data, errcode_ret);
    });
}

// Objects made in a context hold it too, so the record of a context whose last release comes
// from an object stays until a new context takes its address (Remember replaces it).
cl_int __wrap_clReleaseContext(cl_context context) {
    cl_uint references = 0;
    const bool last = clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof(references), &references,
                                       nullptr) == CL_SUCCESS &&
                      references == 1;
    const cl_int status = __real_clReleaseContext(context);
    if (status == CL_SUCCESS && last) {
        std::lock_guard<std::mutex> lock(g_contexts_lock);
        Contexts().erase(context);
    }
    return status;
}

void* __wrap_clGetExtensionFunctionAddressForPlatform(cl_platform_id platform, const char* name) {
    if (name != nullptr && IsVendorPlatform(platform)) {
        for (const ServedFunction& f : kServedFunctions) {
            if (std::strcmp(f.name, name) == 0) return FunctionsEnabled(f.group) ? f.address : nullptr;
        }
    }
    return __real_clGetExtensionFunctionAddressForPlatform(platform, name);
}

}  // extern "C"
