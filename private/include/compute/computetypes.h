#pragma once
// The enumerations of the compute layer: plane types, channel types and surface formats. All
// three are signed 32-bit, as they travel through interfaces.
#include <cstdint>

namespace neb {
namespace compute {

// What one plane of a picture holds; fixes the OpenCL channel order of its image.
enum NEBC_PLANE_TYPE : int32_t {
    NEBC_PLANE_Y = 0,     // CL_R, luma
    NEBC_PLANE_UV = 1,    // CL_RG, interleaved chroma
    NEBC_PLANE_U = 2,     // CL_R
    NEBC_PLANE_V = 3,     // CL_R
    NEBC_PLANE_BGRA = 4,  // CL_BGRA
    NEBC_PLANE_YUY2 = 5,  // CL_RGBA, one texel holds two pixels
    NEBC_PLANE_RGBA = 6,  // CL_RGBA
};

// The OpenCL image channel data type minus 0x10D0.
enum NEBC_CHANNEL_TYPE : int32_t {
    NEBC_SNORM_INT8 = 0,
    NEBC_SNORM_INT16 = 1,
    NEBC_UNORM_INT8 = 2,
    NEBC_UNORM_INT16 = 3,
    NEBC_UNORM_SHORT_565 = 4,
    NEBC_UNORM_SHORT_555 = 5,
    NEBC_UNORM_INT_101010 = 6,
    NEBC_SIGNED_INT8 = 7,
    NEBC_SIGNED_INT16 = 8,
    NEBC_SIGNED_INT32 = 9,
    NEBC_UNSIGNED_INT8 = 10,
    NEBC_UNSIGNED_INT16 = 11,
    NEBC_UNSIGNED_INT32 = 12,
    NEBC_HALF_FLOAT = 13,
    NEBC_FLOAT = 14,
};

// The layout of a surface's planes.
enum NEBC_SURFACE_FORMAT : int32_t {
    NEBC_SURFACE_NV12 = 0,     // Y, UV
    NEBC_SURFACE_YUV420P = 1,  // Y, U, V
    NEBC_SURFACE_BGRA = 2,     // BGRA
    NEBC_SURFACE_Y = 3,        // Y
    NEBC_SURFACE_YUY2 = 4,     // YUY2
};

}  // namespace compute
}  // namespace neb
