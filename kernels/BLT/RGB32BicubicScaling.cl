// BGRA to BGRA with a 4-tap table (bicubic, Lanczos or adaptive): one destination pixel per work
// item. The source is read through its buffer view, four bytes a pixel in rows `srcPitch` bytes
// apart; the destination is a four-byte view of the BGRA plane. The source position of a destination pixel centre comes from the texture
// transform (no half-texel move); phase = floor(fraction x phases), tap t weighs pixel i - 1 + t,
// indices clamped to the plane. Each channel is filtered alone; alpha is written as 255.
#include "neb_blt.h"
#include "neb_blt_rgb.h"

__kernel void RGB32BicubicScaling(const __global uchar* restrict src, uint srcWidth, uint srcHeight,
                                  write_only image2d_t imageDstRGBA, uint width, uint height, uint pitchPixels,
                                  float originU, float originV, float m00, float m01, float m10, float m11,
                                  float left, float top, float right, float bottom,
                                  __global const float4* coefficients, int filterPhases, uint srcPitch) {
    const int x = (int)left + (int)get_global_id(0);
    const int y = (int)top + (int)get_global_id(1);
    const float2 p = neb_blt_transform((float)x + 0.5f, (float)y + 0.5f, width, height, (float2)(originU, originV),
                                       (float4)(m00, m01, m10, m11), (float2)(srcWidth, srcHeight)) +
                     0.5f;
    float4 wx, wy;
    const int ix = neb_blt_taps(p.x, coefficients, filterPhases, &wx);
    const int iy = neb_blt_taps(p.y, neb_blt_vertical_block(coefficients, filterPhases), filterPhases, &wy);
    float4 sum = (float4)(0.0f);
    for (int r = 0; r < 4; ++r) {
        const __global uchar* row = src + clamp(iy - 1 + r, 0, (int)srcHeight - 1) * (int)srcPitch;
        float4 line = (float4)(0.0f);
        for (int t = 0; t < 4; ++t) {
            const __global uchar* pixel = row + 4 * clamp(ix - 1 + t, 0, (int)srcWidth - 1);
            const float4 bgra = convert_float4((uint4)(pixel[0], pixel[1], pixel[2], 0u));
            line += neb_blt_tap(wx, t) * bgra;
        }
        sum += neb_blt_tap(wy, r) * line;
    }
    uint4 out = convert_uint4_sat_rte(sum);
    out.w = 255u;
    if (neb_blt_inside(x, y, (float4)(left, top, right, bottom), width, height))
        neb_blt_write_bgra(imageDstRGBA, (int2)(x, y), out);
}
