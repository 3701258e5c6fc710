// Bilinear scaling and rotation of one NV12 plane into a linear destination: FMT_8 writes four
// luma pixels of one row per work item, FMT_8_8 two chroma pairs. The source position of a
// destination pixel centre comes from the texture transform (origin and 2 x 2 matrix over
// normalised coordinates); the host moved the source rectangle half a texel on before forming
// it, which is taken off again here, so 1:1 copies and rotations hit texel centres.
//
// The source plane is read through its buffer view (`srcWidth` x `srcHeight` texels, rows
// `srcPitch` bytes apart) and filtered in fixed point. The texture transform spans the plane's
// `srcWidth` texels, but only the first `srcInPicture` of a row hold the picture: a plane is whole
// four-byte texels wide, and the bytes of its last texel right of the picture (a luma pixel or a
// U,V pair) are row padding that nothing writes. Reads are clamped to the picture, so a position
// right of it takes the row's last pixel or pair. The work item is written in scalar lanes
// without an early exit or a conditional store (see neb_blt.h: each pixel is clamped into the
// part of the launch it writes), so that PoCL can run neighbouring work items side by side in
// vector registers. The host launches it only when that part is not empty.
#include "neb_blt.h"
#include "neb_blt_rgb.h"

#ifdef FMT_8
#define COPYBLT_SIZE 1
#define COPYBLT_PIXELS 4
#else
#define COPYBLT_SIZE 2
#define COPYBLT_PIXELS 2
#endif

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void CopyBlt(
    __global const uchar* restrict src, __global uint* restrict dst, uint width, uint height, uint pitch,
    float originU, float originV, float m00, float m01, float m10, float m11, float left, float top, float right,
    float bottom, uint srcWidth, uint srcHeight, uint srcPitch, uint srcInPicture) {
    const int sw = (int)srcInPicture, sh = (int)srcHeight, sp = (int)srcPitch;
    int xFirst, xLast, y;
    const int xStart =
        neb_blt_written_part(left, top, right, bottom, width, height, COPYBLT_PIXELS, &xFirst, &xLast, &y);
    const int x0 = xStart + COPYBLT_PIXELS * (int)get_global_id(0);
    __global uchar* row = (__global uchar*)dst + y * (int)pitch;
    const float yn = ((float)y + 0.5f) / (float)height;
    // Each pixel after the one before it (see neb_blt_after).
    const int zero = neb_blt_opaque_zero(srcWidth);
    int previous = 0;
#pragma unroll
    for (int k = 0; k < COPYBLT_PIXELS; ++k) {
        const int x = clamp(neb_blt_after(x0 + k, previous, zero), xFirst, xLast);
        // The texture transform of neb_blt_transform, lane by lane.
        const float xn = ((float)x + 0.5f) / (float)width;
        const float px = (originU + m00 * xn + m01 * yn) * (float)srcWidth - 0.5f;
        const float py = (originV + m10 * xn + m11 * yn) * (float)srcHeight - 0.5f;
#pragma unroll
        for (int c = 0; c < COPYBLT_SIZE; ++c) {
            const uchar value = neb_blt_code_fixed(neb_blt_linear_at(src, sw, sh, sp, COPYBLT_SIZE, c, px, py));
            row[COPYBLT_SIZE * x + c] = value;
            previous = value;
        }
    }
}
