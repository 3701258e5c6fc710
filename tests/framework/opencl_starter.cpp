// A second process for the kernel program lock's tests: it starts the OpenCL runtime (the first
// platform and its devices) and ends. Starting, the runtime makes its kernel cache folder, as the
// environment it was given names it, and leaves a file there, so the test sees which folder a
// runtime started in that environment uses. 0 when the runtime started, else 1.
#include <CL/cl.h>

int main() {
    cl_platform_id platform = nullptr;
    cl_uint devices = 0;
    if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS) return 1;
    return clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices) == CL_SUCCESS && devices > 0 ? 0 : 1;
}
