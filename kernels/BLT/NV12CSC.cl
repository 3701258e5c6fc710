// NV12 to BGRA with bilinear filtering, rotation and colour conversion: four destination pixels
// of one row per work item, written into the BGRA picture.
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
// texture transform spans the planes, but reads are clamped to the picture's `lumaInPicture`
// pixels and `pairsInPicture` U,V pairs of a row: the planes are whole four-byte texels wide, and
// the bytes of a last texel right of the picture are row padding that nothing writes, so a
// position right of the picture takes its last pixel or pair. The
// image is written through its buffer view too (`pitch` bytes a row, bytes B, G, R, A, one word
// a pixel). The
// plane heights and vertical pitches describe planes stacked in one image; the planes here are
// views of their own, so the vertical pitches are not needed. The work item is written in scalar
// lanes without an early exit or a conditional store (see neb_blt.h), so that PoCL runs
// neighbouring work items side by side in vector registers.
#include "neb_blt.h"
#include "neb_blt_rgb.h"

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void NV12CSC(
    __global const uchar* restrict srcY, __global const uchar* restrict srcUV, __global uchar* restrict dstBGRA,
    uint width, uint height, uint lumaHeight, uint lumaVPitch, uint chromaHeight, uint chromaVPitch, uint pitch,
    float originU, float originV, float m00, float m01, float m10, float m11, float deltaU, float deltaV, float left,
    float top, float right, float bottom, __constant float* restrict yuvToRgb, float gamma, uint lumaWidth,
    uint lumaPitch, uint chromaWidth, uint chromaPitch, uint lumaInPicture, uint pairsInPicture) {
    // The pixels this launch writes: inside the rectangle and the picture, and reached by a work
    // item (see neb_blt.h on unconditional stores).
    int xFirst, xLast, y;
    const int xStart = neb_blt_written_part(left, top, right, bottom, width, height, 4, &xFirst, &xLast, &y);
    const int x0 = xStart + 4 * (int)get_global_id(0);
    __global uint* row = (__global uint*)(dstBGRA + (size_t)y * pitch);
    const float cy = (float)y + 0.5f;
    const float yn = cy / (float)height, ynChroma = (cy + deltaV) / (float)height;
    // Unrolled, so that the work-item loop is the innermost loop PoCL's vectoriser sees.
#pragma unroll
    for (int k = 0; k < 4; ++k) {
        const int x = clamp(x0 + k, xFirst, xLast);
        const float cx = (float)x + 0.5f;
        // The texture transform of neb_blt_transform, lane by lane, at the centre and at the
        // centre moved by the chroma delta (halved into chroma texels).
        const float xn = cx / (float)width, xnChroma = (cx + deltaU) / (float)width;
        const float px = (originU + m00 * xn + m01 * yn) * (float)lumaWidth - 0.5f;
        const float py = (originV + m10 * xn + m11 * yn) * (float)lumaHeight - 0.5f;
        const float qx = ((originU + m00 * xnChroma + m01 * ynChroma) * (float)lumaWidth - 0.5f) * 0.5f;
        const float qy = ((originV + m10 * xnChroma + m11 * ynChroma) * (float)lumaHeight - 0.5f) * 0.5f;
        const float luma = neb_blt_normalised_fixed(
            neb_blt_linear_at(srcY, (int)lumaInPicture, (int)lumaHeight, (int)lumaPitch, 1, 0, px, py));
        const float u = neb_blt_normalised_fixed(
            neb_blt_linear_at(srcUV, (int)pairsInPicture, (int)chromaHeight, (int)chromaPitch, 2, 0, qx, qy));
        const float v = neb_blt_normalised_fixed(
            neb_blt_linear_at(srcUV, (int)pairsInPicture, (int)chromaHeight, (int)chromaPitch, 2, 1, qx, qy));
        const uint b = neb_blt_rgb_code(yuvToRgb[8], yuvToRgb[9], yuvToRgb[10], yuvToRgb[11], luma, u, v, gamma);
        const uint g = neb_blt_rgb_code(yuvToRgb[4], yuvToRgb[5], yuvToRgb[6], yuvToRgb[7], luma, u, v, gamma);
        const uint r = neb_blt_rgb_code(yuvToRgb[0], yuvToRgb[1], yuvToRgb[2], yuvToRgb[3], luma, u, v, gamma);
        row[x] = neb_blt_bgra_word(b, g, r);
    }
}
