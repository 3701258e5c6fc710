#pragma once
// Helpers that the picture buffer's source files share.
#include <cstdint>

#include "framework/pictureformat.h"

namespace neb {

// Width of a plane's OpenCL image in texels: a YUYV422 texel holds two pixels (Y0 U Y1 V), as
// the compute layer's YUY2 planes and textures shared from Direct3D have it.
inline int32_t NEBPictureImageWidth(NEB_PICTURE_FORMAT format, int32_t plane, int32_t width) {
    if (format == NEBPF_YUYV422) return static_cast<int32_t>((int64_t{width} + 1) / 2);
    return NEBPictureFormatPlaneWidth(format, plane, width);
}

}  // namespace neb
