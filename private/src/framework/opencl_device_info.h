#pragma once
// The texts of an OpenCL device that name its program cache entries and files. Internal to the
// program cache.
#include <CL/cl.h>

#include "platform/allocator.h"

namespace neb {
namespace clinfo {

// CL_DEVICE_NAME read into 256 bytes, converted from the multibyte code page. The query's status.
cl_int ReadDeviceName(cl_device_id device, neb_wstring& name);
// CL_PLATFORM_VERSION of the device's platform, at its full length, converted the same way.
cl_int ReadPlatformVersion(cl_device_id device, neb_wstring& version);

}  // namespace clinfo
}  // namespace neb
