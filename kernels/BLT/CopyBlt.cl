// Bilinear scaling and rotation of one NV12 plane into a linear destination: FMT_8 writes four
// luma pixels of one row per work item, FMT_8_8 two chroma pairs. The source position of a
// destination pixel centre comes from the texture transform (origin and 2 x 2 matrix over
// normalised coordinates); the host moved the source rectangle half a texel on before forming
// it, which is taken off again here, so 1:1 copies and rotations hit texel centres.
//
// The source plane is read through its buffer view (`srcWidth` x `srcHeight` texels, rows
// `srcPitch` bytes apart) and filtered in fixed point. Every work item computes its pixels and
// stores only those inside the rectangle, so the loop over work items has no early exit.
#include "neb_blt.h"

static inline float2 copyblt_source(int x, int y, uint width, uint height, float2 origin, float4 m, float2 srcSize) {
    return neb_blt_transform((float)x + 0.5f, (float)y + 0.5f, width, height, origin, m, srcSize);
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void CopyBlt(
    __global const uchar* restrict src, __global uint* restrict dst, uint width, uint height, uint pitch,
    float originU, float originV, float m00, float m01, float m10, float m11, float left, float top, float right,
    float bottom, uint srcWidth, uint srcHeight, uint srcPitch) {
    const float4 rect = (float4)(left, top, right, bottom);
    const float2 origin = (float2)(originU, originV);
    const float4 m = (float4)(m00, m01, m10, m11);
    const float2 srcSize = (float2)(srcWidth, srcHeight);
    const int sw = (int)srcWidth, sh = (int)srcHeight, sp = (int)srcPitch;
    const int y = (int)top + (int)get_global_id(1);
    __global uchar* row = (__global uchar*)dst + (size_t)y * pitch;
#ifdef FMT_8
    const int x0 = ((int)left & ~3) + 4 * (int)get_global_id(0);
    const int4 inside = (int4)(neb_blt_inside(x0, y, rect, width, height), neb_blt_inside(x0 + 1, y, rect, width, height),
                               neb_blt_inside(x0 + 2, y, rect, width, height),
                               neb_blt_inside(x0 + 3, y, rect, width, height));
    uchar4 value;
    value.x = neb_blt_code_fixed(neb_blt_linear8(src, sw, sh, sp, copyblt_source(x0, y, width, height, origin, m, srcSize)));
    value.y =
        neb_blt_code_fixed(neb_blt_linear8(src, sw, sh, sp, copyblt_source(x0 + 1, y, width, height, origin, m, srcSize)));
    value.z =
        neb_blt_code_fixed(neb_blt_linear8(src, sw, sh, sp, copyblt_source(x0 + 2, y, width, height, origin, m, srcSize)));
    value.w =
        neb_blt_code_fixed(neb_blt_linear8(src, sw, sh, sp, copyblt_source(x0 + 3, y, width, height, origin, m, srcSize)));
    if (any(inside != 0)) neb_blt_store4(row, x0, value, inside);
#elif defined(FMT_8_8)
    const int x0 = ((int)left & ~1) + 2 * (int)get_global_id(0);
    const int in0 = neb_blt_inside(x0, y, rect, width, height);
    const int in1 = neb_blt_inside(x0 + 1, y, rect, width, height);
    const int2 a = neb_blt_linear8_8(src, sw, sh, sp, copyblt_source(x0, y, width, height, origin, m, srcSize));
    const int2 b = neb_blt_linear8_8(src, sw, sh, sp, copyblt_source(x0 + 1, y, width, height, origin, m, srcSize));
    const uchar4 value =
        (uchar4)(neb_blt_code_fixed(a.x), neb_blt_code_fixed(a.y), neb_blt_code_fixed(b.x), neb_blt_code_fixed(b.y));
    if (in0 || in1) neb_blt_store4(row, 2 * x0, value, (int4)(in0, in0, in1, in1));
#endif
}
