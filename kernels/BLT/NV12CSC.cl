// NV12 to BGRA with bilinear filtering, rotation and colour conversion: four destination pixels
// of one row per work item, written into the BGRA image.
//
// Luma: the destination pixel centre through the texture transform, sampled bilinearly.
// Chroma: NV12 chroma sits horizontally on the left luma sample of each pair (and between the
// two rows vertically). The chroma delta pair is the displacement, in destination pixels, that
// moves a point half a source luma pixel along the source's horizontal axis, whatever the
// rotation; the chroma of a destination pixel is sampled bilinearly at its centre moved by the
// delta, which lands chroma texel i exactly on luma column 2i.
//
// Both planes are read through their buffer views (sizes in texels, rows `lumaPitch` and
// `chromaPitch` bytes apart) and filtered in fixed point; the colour step is the float one. The
// plane heights and vertical pitches describe planes stacked in one image; the planes here are
// views of their own, so the vertical pitches are not needed. Every work item computes its four
// pixels and writes those inside the rectangle, without an early exit.
#include "neb_blt.h"
#include "neb_blt_rgb.h"

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void NV12CSC(
    __global const uchar* restrict srcY, __global const uchar* restrict srcUV, write_only image2d_t imageDstBGRA,
    uint width, uint height, uint lumaHeight, uint lumaVPitch, uint chromaHeight, uint chromaVPitch, uint pitch,
    float originU, float originV, float m00, float m01, float m10, float m11, float deltaU, float deltaV, float left,
    float top, float right, float bottom, __global const float4* yuvToRgb, float gamma, uint lumaWidth,
    uint lumaPitch, uint chromaWidth, uint chromaPitch) {
    const float4 rect = (float4)(left, top, right, bottom);
    const float2 origin = (float2)(originU, originV);
    const float4 m = (float4)(m00, m01, m10, m11);
    const float2 srcSize = (float2)(lumaWidth, lumaHeight);
    const int y = (int)top + (int)get_global_id(1);
    const int x0 = ((int)left & ~3) + 4 * (int)get_global_id(0);
    for (int k = 0; k < 4; ++k) {
        const int x = x0 + k;
        const float cx = (float)x + 0.5f, cy = (float)y + 0.5f;
        const int luma = neb_blt_linear8(srcY, (int)lumaWidth, (int)lumaHeight, (int)lumaPitch,
                                         neb_blt_transform(cx, cy, width, height, origin, m, srcSize));
        const float2 chromaAt = neb_blt_transform(cx + deltaU, cy + deltaV, width, height, origin, m, srcSize) * 0.5f;
        const int2 chroma = neb_blt_linear8_8(srcUV, (int)chromaWidth, (int)chromaHeight, (int)chromaPitch, chromaAt);
        const float3 yuv = (float3)(neb_blt_normalised_fixed(luma), neb_blt_normalised_fixed(chroma.x),
                                    neb_blt_normalised_fixed(chroma.y));
        const uint4 bgra = neb_blt_yuv_to_bgra(yuv, yuvToRgb, gamma);
        if (neb_blt_inside(x, y, rect, width, height)) neb_blt_write_bgra(imageDstBGRA, (int2)(x, y), bgra);
    }
}
