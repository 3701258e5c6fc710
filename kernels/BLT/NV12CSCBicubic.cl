// NV12 to BGRA with a 4-tap table (bicubic, Lanczos or adaptive), rotation and colour
// conversion: four destination pixels of one row per work item, written into the BGRA picture.
//
// The source position of a destination pixel centre comes from the texture transform (the
// source rectangle is not moved half a texel here). Luma is filtered with the table (phase =
// floor(fraction x phases), tap t weighs sample i - 1 + t, indices clamped to the plane).
// Chroma is the nearest pair: the one under the position. The plane heights and vertical
// pitches describe planes stacked in one image and are not needed here.
//
// Both planes are read through their buffer views, rows `lumaPitch` and `chromaPitch` bytes
// apart; `lumaViewWidth` is the luma image row in whole four-sample groups and `chromaWidth` the
// chroma image's width in pairs, which the texture transform spans. Reads are clamped to the
// picture's `lumaInPicture` pixels and `pairsInPicture` U,V pairs of a row: the bytes of a last
// texel right of the picture are row padding that nothing writes, so a position right of the
// picture takes its last pixel or pair. The picture is written through its buffer view too (`pitch`
// bytes a row, bytes B, G, R, A). The work item is written in scalar lanes without an early exit
// or a conditional store (see neb_blt.h), so that PoCL runs neighbouring work items side by side
// in vector registers.
#include "neb_blt_bicubic.h"

// In chroma texels.
#define kEdgeBias (1.0f / 512.0f)

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void NV12CSCBicubic(
    __global const uchar* restrict srcY, __global const uchar* restrict srcUV, uint lumaViewWidth,
    uint lumaViewHeight, __global uchar* restrict dstBGRA, uint width, uint height, uint lumaHeight, uint lumaVPitch,
    uint chromaHeight, uint chromaVPitch, uint pitch, float originU, float originV, float m00, float m01, float m10,
    float m11, float left, float top, float right, float bottom, __constant float* restrict yuvToRgb,
    __global const float* restrict coefficients, float gamma, int filterPhases, uint chromaWidth, uint lumaPitch,
    uint chromaPitch, uint lumaInPicture, uint pairsInPicture) {
    // The width the texture transform spans, in luma samples.
    const int chromaRows = (int)chromaHeight;
    const int lumaWidth = min(2 * (int)chromaWidth, (int)lumaViewWidth);
    const int lumaLast = (int)lumaInPicture - 1, pairLast = (int)pairsInPicture - 1;
    const int lumaRows = (int)lumaViewHeight;
    const __global float* vertical =
        (const __global float*)neb_blt_vertical_block((const __global float4*)coefficients, filterPhases);
    // The pixels this launch writes: inside the rectangle and the picture, and reached by a work
    // item (see neb_blt.h on unconditional stores).
    int xFirst, xLast, y;
    const int xStart = neb_blt_written_part(left, top, right, bottom, width, height, 4, &xFirst, &xLast, &y);
    const int x0 = xStart + 4 * (int)get_global_id(0);
    __global uint* out = (__global uint*)(dstBGRA + (size_t)y * pitch);
    const float yn = ((float)y + 0.5f) / (float)height;
#pragma unroll
    for (int k = 0; k < 4; ++k) {
        const int x = clamp(x0 + k, xFirst, xLast);
        // The texture transform of neb_blt_transform, lane by lane, without the half-texel move.
        const float xn = ((float)x + 0.5f) / (float)width;
        const float px = (originU + m00 * xn + m01 * yn) * (float)lumaWidth - 0.5f + 0.5f;
        const float py = (originV + m10 * xn + m11 * yn) * (float)lumaRows - 0.5f + 0.5f;
        float wx0, wx1, wx2, wx3, wy0, wy1, wy2, wy3;
        const int ix = neb_blt_taps4(px, coefficients, filterPhases, &wx0, &wx1, &wx2, &wx3);
        const int iy = neb_blt_taps4(py, vertical, filterPhases, &wy0, &wy1, &wy2, &wy3);
        const int c0 = clamp(ix - 1, 0, lumaLast), c1 = clamp(ix, 0, lumaLast);
        const int c2 = clamp(ix + 1, 0, lumaLast), c3 = clamp(ix + 2, 0, lumaLast);
        float luma = 0.0f;
#pragma unroll
        for (int r = 0; r < 4; ++r) {
            const __global uchar* row = srcY + clamp(iy - 1 + r, 0, lumaRows - 1) * (int)lumaPitch;
            const float line = nv12bicubic_across(row, c0, c1, c2, c3, wx0, wx1, wx2, wx3);
            luma += (r == 0 ? wy0 : r == 1 ? wy1 : r == 2 ? wy2 : wy3) * line;
        }
        // Positions that fall exactly on a pair's edge (frequent at simple ratios) take the pair
        // right of or below the edge, whatever the float rounding of the transform.
        const int pairX = clamp(neb_blt_floor_int(px * 0.5f + kEdgeBias), 0, pairLast);
        const int pairY = clamp(neb_blt_floor_int(py * 0.5f + kEdgeBias), 0, chromaRows - 1);
        const __global uchar* uv = srcUV + pairY * (int)chromaPitch + 2 * pairX;
        const float u = (float)uv[0] * (1.0f / 255.0f), v = (float)uv[1] * (1.0f / 255.0f);
        const float l = luma / 255.0f;
        const uint b = neb_blt_rgb_code(yuvToRgb[8], yuvToRgb[9], yuvToRgb[10], yuvToRgb[11], l, u, v, gamma);
        const uint g = neb_blt_rgb_code(yuvToRgb[4], yuvToRgb[5], yuvToRgb[6], yuvToRgb[7], l, u, v, gamma);
        const uint r = neb_blt_rgb_code(yuvToRgb[0], yuvToRgb[1], yuvToRgb[2], yuvToRgb[3], l, u, v, gamma);
        out[x] = neb_blt_bgra_word(b, g, r);
    }
}
