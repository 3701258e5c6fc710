// NV12 to BGRA with a 4-tap table (bicubic, Lanczos or adaptive), rotation and colour
// conversion: four destination pixels of one row per work item, written into the BGRA image.
//
// The source position of a destination pixel centre comes from the texture transform (the
// source rectangle is not moved half a texel here). Luma is filtered with the table (phase =
// floor(fraction x phases), tap t weighs sample i - 1 + t, indices clamped to the plane).
// Chroma is the nearest pair: the one under the position. The plane heights and vertical
// pitches describe planes stacked in one image and are not needed here.
//
// Both planes are read through their buffer views, rows `lumaPitch` and `chromaPitch` bytes
// apart; `lumaViewWidth` is the luma image row in whole four-sample groups and `chromaWidth` the
// chroma image's width in pairs. Every work item computes its four pixels and writes those
// inside the rectangle, without an early exit.
#include "neb_blt.h"
#include "neb_blt_rgb.h"

// In chroma texels.
#define kEdgeBias (1.0f / 512.0f)

static inline float nv12cscbicubic_luma(const __global uchar* plane, int pitch, float2 p, int lumaWidth,
                                        int lumaHeight, const __global float4* table, int phases) {
    float4 wx, wy;
    const int ix = neb_blt_taps(p.x, table, phases, &wx);
    const int iy = neb_blt_taps(p.y, neb_blt_vertical_block(table, phases), phases, &wy);
    float sum = 0.0f;
    for (int r = 0; r < 4; ++r) {
        const __global uchar* row = plane + clamp(iy - 1 + r, 0, lumaHeight - 1) * pitch;
        float line = 0.0f;
        for (int t = 0; t < 4; ++t) line += neb_blt_tap(wx, t) * (float)row[clamp(ix - 1 + t, 0, lumaWidth - 1)];
        sum += neb_blt_tap(wy, r) * line;
    }
    return sum;
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void NV12CSCBicubic(
    __global const uchar* restrict srcY, __global const uchar* restrict srcUV, uint lumaViewWidth,
    uint lumaViewHeight, write_only image2d_t imageDstBGRA, uint width, uint height, uint lumaHeight, uint lumaVPitch,
    uint chromaHeight, uint chromaVPitch, uint pitch, float originU, float originV, float m00, float m01, float m10,
    float m11, float left, float top, float right, float bottom, __global const float4* yuvToRgb,
    __global const float4* coefficients, float gamma, int filterPhases, uint chromaWidth, uint lumaPitch,
    uint chromaPitch) {
    const float4 rect = (float4)(left, top, right, bottom);
    const float2 origin = (float2)(originU, originV);
    const float4 m = (float4)(m00, m01, m10, m11);
    // The luma view is rounded up to whole texels; the chroma plane gives the true width.
    const int chromaRows = (int)chromaHeight;
    const int lumaWidth = min(2 * (int)chromaWidth, (int)lumaViewWidth);
    const int lumaRows = (int)lumaViewHeight;
    const float2 srcSize = (float2)(lumaWidth, lumaRows);
    const int y = (int)top + (int)get_global_id(1);
    const int x0 = ((int)left & ~3) + 4 * (int)get_global_id(0);
    for (int k = 0; k < 4; ++k) {
        const int x = x0 + k;
        // The transform without the half-texel move: add back what neb_blt_transform takes off.
        const float2 p = neb_blt_transform((float)x + 0.5f, (float)y + 0.5f, width, height, origin, m, srcSize) + 0.5f;
        const float luma =
            nv12cscbicubic_luma(srcY, (int)lumaPitch, p, lumaWidth, lumaRows, coefficients, filterPhases);
        // Positions that fall exactly on a pair's edge (frequent at simple ratios) take the pair
        // right of or below the edge, whatever the float rounding of the transform.
        const int2 pair = clamp(convert_int2(floor(p * 0.5f + kEdgeBias)), (int2)(0, 0),
                                (int2)((int)chromaWidth - 1, chromaRows - 1));
        const __global uchar* uv = srcUV + pair.y * (int)chromaPitch + 2 * pair.x;
        const float2 chroma = (float2)((float)uv[0], (float)uv[1]) * (1.0f / 255.0f);
        const uint4 bgra = neb_blt_yuv_to_bgra((float3)(luma / 255.0f, chroma.x, chroma.y), yuvToRgb, gamma);
        if (neb_blt_inside(x, y, rect, width, height)) neb_blt_write_bgra(imageDstBGRA, (int2)(x, y), bgra);
    }
}
