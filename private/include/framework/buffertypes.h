#pragma once
// Where a buffer's memory lives and what kind of buffer object holds it. Both are plain
// signed 32-bit values: they travel through interfaces, property values and the buffer
// cache's keys.
#include <cstdint>

namespace neb {

enum NEB_MEMORY_TYPE : int32_t {
    NEBMT_UNKNOWN = -1,       // nothing allocated
    NEBMT_HOST = 0,           // host memory from neb_virtual_alloc
    NEBMT_OPENCL = 1,         // one OpenCL buffer object
    // 2 names no kind of memory; requests for it fail like other kinds a class cannot allocate
    NEBMT_SURFACEDX9 = 3,     // a Direct3D 9 surface
    NEBMT_SURFACEDX11 = 4,    // a Direct3D 11 two-dimensional texture
    NEBMT_IMAGEOPENCL = 5,    // OpenCL images, one per picture plane (picture buffers only)
};

enum NEB_BUFFER_TYPE : int32_t {
    NEBBT_BUFFER = 0,    // plain buffer
    NEBBT_PICTURE = 1,   // picture buffer
    NEBBT_AUDIO = 2,     // audio buffer
};

}  // namespace neb
