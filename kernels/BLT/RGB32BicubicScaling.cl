// BGRA to BGRA with a 4-tap table (bicubic, Lanczos or adaptive): one destination pixel per work
// item. The source is read through its buffer view, four bytes a pixel in rows `srcPitch` bytes
// apart; the destination is the BGRA picture's buffer view (`pitchPixels` pixels a row). The
// source position of a destination pixel centre comes from the texture transform (no half-texel
// move); phase = floor(fraction x phases), tap t weighs pixel i - 1 + t, indices clamped to the
// plane. Each channel is filtered alone; alpha is written as 255. The work item is written in
// scalar lanes without an early exit or a conditional store (see neb_blt.h), so that PoCL runs
// neighbouring work items side by side in vector registers.
#include "neb_blt.h"
#include "neb_blt_rgb.h"

__kernel void RGB32BicubicScaling(const __global uchar* restrict src, uint srcWidth, uint srcHeight,
                                  __global uchar* restrict dst, uint width, uint height, uint pitchPixels,
                                  float originU, float originV, float m00, float m01, float m10, float m11,
                                  float left, float top, float right, float bottom,
                                  __global const float* restrict coefficients, int filterPhases, uint srcPitch) {
    const int sw = (int)srcWidth, sh = (int)srcHeight;
    const __global float* vertical =
        (const __global float*)neb_blt_vertical_block((const __global float4*)coefficients, filterPhases);
    // The pixels this launch writes (see neb_blt.h on unconditional stores).
    int xFirst, xLast, y;
    const int xStart = neb_blt_written_part(left, top, right, bottom, width, height, 1, &xFirst, &xLast, &y);
    const int x = clamp(xStart + (int)get_global_id(0), xFirst, xLast);
    // The texture transform of neb_blt_transform without the half-texel move.
    const float xn = ((float)x + 0.5f) / (float)width, yn = ((float)y + 0.5f) / (float)height;
    const float px = (originU + m00 * xn + m01 * yn) * (float)srcWidth - 0.5f + 0.5f;
    const float py = (originV + m10 * xn + m11 * yn) * (float)srcHeight - 0.5f + 0.5f;
    float wx0, wx1, wx2, wx3, wy0, wy1, wy2, wy3;
    const int ix = neb_blt_taps4(px, coefficients, filterPhases, &wx0, &wx1, &wx2, &wx3);
    const int iy = neb_blt_taps4(py, vertical, filterPhases, &wy0, &wy1, &wy2, &wy3);
    const int c0 = 4 * clamp(ix - 1, 0, sw - 1), c1 = 4 * clamp(ix, 0, sw - 1);
    const int c2 = 4 * clamp(ix + 1, 0, sw - 1), c3 = 4 * clamp(ix + 2, 0, sw - 1);
    float b = 0.0f, g = 0.0f, r = 0.0f;
#pragma unroll
    for (int k = 0; k < 4; ++k) {
        const __global uchar* row = src + clamp(iy - 1 + k, 0, sh - 1) * (int)srcPitch;
        const float w = k == 0 ? wy0 : k == 1 ? wy1 : k == 2 ? wy2 : wy3;
        float lb = 0.0f, lg = 0.0f, lr = 0.0f;
        lb += wx0 * (float)row[c0];
        lg += wx0 * (float)row[c0 + 1];
        lr += wx0 * (float)row[c0 + 2];
        lb += wx1 * (float)row[c1];
        lg += wx1 * (float)row[c1 + 1];
        lr += wx1 * (float)row[c1 + 2];
        lb += wx2 * (float)row[c2];
        lg += wx2 * (float)row[c2 + 1];
        lr += wx2 * (float)row[c2 + 2];
        lb += wx3 * (float)row[c3];
        lg += wx3 * (float)row[c3 + 1];
        lr += wx3 * (float)row[c3 + 2];
        b += w * lb;
        g += w * lg;
        r += w * lr;
    }
    __global uchar* out = dst + ((size_t)y * pitchPixels + (size_t)x) * 4;
    out[0] = convert_uchar_sat_rte(b);
    out[1] = convert_uchar_sat_rte(g);
    out[2] = convert_uchar_sat_rte(r);
    out[3] = 255;
}
