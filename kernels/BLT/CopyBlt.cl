// Bilinear scaling and rotation of one NV12 plane into a linear destination: FMT_8 writes four
// luma pixels of one row per work item, FMT_8_8 two chroma pairs. The source position of a
// destination pixel centre comes from the texture transform (origin and 2 x 2 matrix over
// normalised coordinates); the host moved the source rectangle half a texel on before forming
// it, which is taken off again here, so 1:1 copies and rotations hit texel centres.
#include "neb_blt.h"
#include "neb_chroma.h"

static inline float2 copyblt_source(int x, int y, uint width, uint height, float2 origin, float4 m, float2 srcSize) {
    return neb_blt_transform((float)x + 0.5f, (float)y + 0.5f, width, height, origin, m, srcSize);
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void CopyBlt(
    read_only image2d_t imageSrc, __global uint* dst, uint width, uint height, uint pitch, float originU,
    float originV, float m00, float m01, float m10, float m11, float left, float top, float right, float bottom) {
    const float4 rect = (float4)(left, top, right, bottom);
    const float2 origin = (float2)(originU, originV);
    const float4 m = (float4)(m00, m01, m10, m11);
    const float2 srcSize = (float2)(get_image_width(imageSrc), get_image_height(imageSrc));
    const int y = (int)top + (int)get_global_id(1);
    __global uchar* row = (__global uchar*)dst + (size_t)y * pitch;
#ifdef FMT_8
    const int x0 = ((int)left & ~3) + 4 * (int)get_global_id(0);
    const int4 inside = (int4)(neb_blt_inside(x0, y, rect, width, height), neb_blt_inside(x0 + 1, y, rect, width, height),
                               neb_blt_inside(x0 + 2, y, rect, width, height),
                               neb_blt_inside(x0 + 3, y, rect, width, height));
    if (!any(inside != 0)) return;
    uchar4 value;
    value.x = neb_blt_code(neb_blt_sample_linear(imageSrc, copyblt_source(x0, y, width, height, origin, m, srcSize)));
    value.y = neb_blt_code(neb_blt_sample_linear(imageSrc, copyblt_source(x0 + 1, y, width, height, origin, m, srcSize)));
    value.z = neb_blt_code(neb_blt_sample_linear(imageSrc, copyblt_source(x0 + 2, y, width, height, origin, m, srcSize)));
    value.w = neb_blt_code(neb_blt_sample_linear(imageSrc, copyblt_source(x0 + 3, y, width, height, origin, m, srcSize)));
    neb_blt_store4(row, x0, value, inside);
#elif defined(FMT_8_8)
    const int x0 = ((int)left & ~1) + 2 * (int)get_global_id(0);
    const bool in0 = neb_blt_inside(x0, y, rect, width, height);
    const bool in1 = neb_blt_inside(x0 + 1, y, rect, width, height);
    if (!in0 && !in1) return;
    const float2 a = neb_sample_chroma_linear(imageSrc, copyblt_source(x0, y, width, height, origin, m, srcSize));
    const float2 b =
        neb_sample_chroma_linear(imageSrc, copyblt_source(x0 + 1, y, width, height, origin, m, srcSize));
    const uchar2 ca = convert_uchar2_sat_rte(a * 255.0f), cb = convert_uchar2_sat_rte(b * 255.0f);
    neb_blt_store4(row, 2 * x0, (uchar4)(ca, cb), (int4)(in0, in0, in1, in1));
#endif
}
