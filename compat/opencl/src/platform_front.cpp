// The vendor's platform: its identity, its devices answering as GPUs, the context properties
// and device query its runtime adds, and the extension functions it serves by name.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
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

// The last release of a context frees its compiler state. PoCL does it when the last object
// holding the context goes, and the last holders are often the events of finished commands,
// which its worker threads drop some time after the commands complete. A context the
// application released just before it exits could thus be destroyed on a worker thread while
// the exit runs, or after the exit has torn down static state the runtime and its compiler
// library set up during the context's work; either corrupts the heap. The front
// therefore keeps the application's last reference to a context (the context is "parked")
// until nothing else holds it, and makes the final release itself: at once when nothing else
// holds it any more, else at a later context call or at the exit. The tables are guarded by
// g_contexts_lock and never destroyed, as other threads may reach them during the exit.

// The references the application holds to each context the front made.
std::map<cl_context, cl_uint>& AppReferences() {
    static auto* references = new std::map<cl_context, cl_uint>();
    return *references;
}
// Contexts the application has released whose last reference the front still holds.
std::set<cl_context>& Parked() {
    static auto* parked = new std::set<cl_context>();
    return *parked;
}

// Makes the final release of every parked context nothing else holds any more. Returns whether
// contexts stay parked.
bool ReleaseUnheldContexts() {
    std::vector<cl_context> unheld;
    bool left = false;
    {
        std::lock_guard<std::mutex> lock(g_contexts_lock);
        for (auto it = Parked().begin(); it != Parked().end();) {
            cl_uint references = 0;
            if (clGetContextInfo(*it, CL_CONTEXT_REFERENCE_COUNT, sizeof(references), &references, nullptr) ==
                    CL_SUCCESS &&
                references == 1) {
                unheld.push_back(*it);
                Contexts().erase(*it);
                it = Parked().erase(it);
            } else {
                ++it;
            }
        }
        left = !Parked().empty();
    }
    for (cl_context context : unheld) __real_clReleaseContext(context);
    return left;
}

// Long enough for PoCL's threads to drop the events of finished commands; a context held by
// objects the application never released stays parked, and the exit does not wait longer.
constexpr std::chrono::seconds kExitWait{5};

void ReleaseParkedContextsAtExit() {
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    while (ReleaseUnheldContexts() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Counts the application's first reference to a new context.
void CountNewContext(cl_context context) {
    std::lock_guard<std::mutex> lock(g_contexts_lock);
    AppReferences()[context] = 1;
}

// Parks a context the application has released, and makes the final release of the parked
// contexts nothing else holds. Should some stay held, the exit is to release them: the hook is
// registered now, after whatever the runtime and its compiler library set up for the context's
// work registered for the exit, so that it runs before their teardown.
void Park(cl_context context) {
    {
        std::lock_guard<std::mutex> lock(g_contexts_lock);
        Parked().insert(context);
    }
    if (ReleaseUnheldContexts()) std::atexit(ReleaseParkedContextsAtExit);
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
        {
            std::lock_guard<std::mutex> lock(g_contexts_lock);
            Contexts()[context] = record;
        }
        CountNewContext(context);
        ReleaseUnheldContexts();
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

// The application's last release of a context the front made parks it (see Parked); a
// context the front did not make goes straight to the runtime.
cl_int __wrap_clReleaseContext(cl_context context) {
    enum { kNotMade, kStillHeld, kParked } kind = kNotMade;
    {
        std::lock_guard<std::mutex> lock(g_contexts_lock);
        // A release more than the application held would take the front's reference.
        if (Parked().count(context) != 0) return CL_INVALID_CONTEXT;
        auto it = AppReferences().find(context);
        if (it != AppReferences().end()) {
            kind = --it->second > 0 ? kStillHeld : kParked;
            if (kind == kParked) AppReferences().erase(it);
        }
    }
    if (kind == kParked) {
        Park(context);
        return CL_SUCCESS;
    }
    return __real_clReleaseContext(context);
}

cl_int __wrap_clRetainContext(cl_context context) {
    std::lock_guard<std::mutex> lock(g_contexts_lock);
    auto it = AppReferences().find(context);
    const cl_int status = __real_clRetainContext(context);
    if (status == CL_SUCCESS && it != AppReferences().end()) ++it->second;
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
