// Settings of the OpenCL front and their test hooks (compat_opencl.h).
#include <cstring>
#include <vector>

#include "front.h"

namespace clfront {
namespace {

// Keeps the front's switches in atomics, which the setters at the end store and the query
// functions load afresh on each call, so a change takes effect from the next query without a lock.
constexpr int kGroupCount = COMPAT_OPENCL_BUFFER_FROM_IMAGE + 1;

// Indexed by group; a group added without an initialiser here would start disabled.
std::atomic<bool> g_functions_enabled[kGroupCount] = {{true}, {true}, {true}, {true}, {true}};
std::atomic<cl_uint> g_vendor_platform_index{0};
std::atomic<int> g_device_support{COMPAT_OPENCL_DEVICE_SUPPORTED};
std::atomic<bool> g_refuse_dx9_surfaces{false};

}  // namespace

bool FunctionsEnabled(compat_opencl_functions group) {
    return group >= 0 && group < kGroupCount && g_functions_enabled[group].load();
}

compat_opencl_device_support DeviceSupport() {
    return static_cast<compat_opencl_device_support>(g_device_support.load());
}

bool RefuseDx9Surfaces() { return g_refuse_dx9_surfaces.load(); }

cl_platform_id VendorPlatform() {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS) return nullptr;
    const cl_uint index = g_vendor_platform_index.load();
    // An index past the platforms found, say 1 when there is one, gives null, and then no platform
    // counts as the vendor's.
    if (index >= count) return nullptr;
    std::vector<cl_platform_id> platforms(count);
    if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) return nullptr;
    return platforms[index];
}

// The null test matters because VendorPlatform() returns null on failure, which a null `platform`
// would otherwise match.
bool IsVendorPlatform(cl_platform_id platform) { return platform != nullptr && platform == VendorPlatform(); }

cl_int AnswerInfo(const void* value, size_t value_size, size_t param_value_size, void* param_value,
                  size_t* param_value_size_ret) {
    if (param_value != nullptr) {
        // A null `param_value` skips this check, so a caller can ask for the size first. A buffer
        // too small, such as 2 bytes for a 4-byte answer, leaves both outputs untouched.
        if (param_value_size < value_size) return CL_INVALID_VALUE;
        std::memcpy(param_value, value, value_size);
    }
    if (param_value_size_ret != nullptr) *param_value_size_ret = value_size;
    return CL_SUCCESS;
}

}  // namespace clfront

void compat_opencl_enable_functions(compat_opencl_functions group, bool enabled) {
    if (group >= 0 && group < clfront::kGroupCount) clfront::g_functions_enabled[group] = enabled;
}

void compat_opencl_set_vendor_platform(cl_uint index) { clfront::g_vendor_platform_index = index; }

void compat_opencl_set_device_support(compat_opencl_device_support answer) { clfront::g_device_support = answer; }

void compat_opencl_refuse_dx9_surfaces(bool refuse) { clfront::g_refuse_dx9_surfaces = refuse; }
