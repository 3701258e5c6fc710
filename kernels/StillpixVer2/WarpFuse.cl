// The stabilising warp of one plane: every output word (four luma pixels or two chroma pairs)
// is sampled bilinearly from the held frame at the position the transform maps it to. Black and
// Edge clamp that position into the rectangle that may be sampled, Mirror reflects it about the
// rectangle's edges; Black also blackens the pixel pairs whose source lies outside it. Output
// words within `crop` of the rectangle's edges are black. The pixel-coordinate forms at the end
// (WarpFuseY, WarpFuseUV, FrameShiftY) are kept for callers that work in whole pixels.
#include "neb_warp.h"

__constant sampler_t rd_samplerf = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP | CLK_FILTER_LINEAR;
__constant sampler_t rd_samplerfMirr = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_MIRRORED_REPEAT | CLK_FILTER_LINEAR;
__constant sampler_t rd_sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

#define BORDER_BLACK 0
#define BORDER_EDGE 1
#define BORDER_MIRROR 2

static inline float ReadLuma(read_only image2d_t image, float2 p, float4 rect, int mode) {
    if (mode == BORDER_MIRROR) return read_imagef(image, rd_samplerfMirr, neb_warp_mirror_into_rect(p, rect)).x;
    return read_imagef(image, rd_samplerf, neb_warp_clamp_to_rect(p, rect)).x;
}

static inline float2 ReadChroma(read_only image2d_t image, float2 p, float4 rect, int mode) {
    if (mode == BORDER_MIRROR)
        return neb_sample_chroma_linear_mirrored_normalized(image, neb_warp_mirror_into_rect(p, rect));
    return neb_sample_chroma_linear_border_normalized(image, neb_warp_clamp_to_rect(p, rect));
}

// True when the unnormalised position (x, y), converted toward zero, lies outside the
// rectangle's bounds (also converted toward zero).
static inline int OutsideRect(int x, int y, int4 bounds) {
    return x < bounds.x || x >= bounds.z || y < bounds.y || y >= bounds.w;
}

// The rectangle's bounds in texels converted toward zero; `shift` halves them (arithmetically)
// for the luma test on the chroma grid.
static inline int4 UnnormRect(float4 rect, float w, float h, int shift) {
    const int4 r = (int4)((int)(rect.x * w - 0.5f), (int)(rect.y * h - 0.5f), (int)(rect.z * w - 0.5f),
                          (int)(rect.w * h - 0.5f));
    return r >> shift;
}

// One output word: four luma pixels or two chroma pairs.
static inline void Warp(int pitch4, read_only image2d_t srcImage, __global uint* restrict dstImage, uint crop, float a11,
                        float a12, float a21, float a22, float shx, float shy, float dpix, float dpiy, float ration,
                        float4 rect, int mode, int chroma) {
    const int gx = (int)get_global_id(0), gy = (int)get_global_id(1);
    const float W = (float)get_image_width(srcImage), H = (float)get_image_height(srcImage);
    const float perWord = chroma ? 2.0f : 4.0f;
    const float width = W / perWord, height = H;
    if (gx >= pitch4 || (float)gy >= height) return;
    const float g = perWord * (float)gx;
    const float fcrop = (float)crop;
    uint word = chroma ? 0x80808080u : 0u;
    if (!(g < rect.x * W + fcrop || g >= rect.z * W - fcrop || (float)gy < rect.y * H + fcrop ||
          (float)gy >= rect.w * H - fcrop)) {
        const float2 src =
            neb_warp_source((float2)((float)gx / width, (float)gy / height), ration, a11, a12, a21, a22, shx, shy);
        const float2 dpi = (float2)(dpix, dpiy);
        // Loops rather than repeated reads: each read is a large inlined sampler, and the program
        // builds in a fraction of the time.
        float lanes[4];
        if (chroma) {
            for (int j = 0; j < 2; ++j) {
                const float2 uv = ReadChroma(srcImage, src + (float)j * dpi, rect, mode);
                lanes[2 * j] = uv.x;
                lanes[2 * j + 1] = uv.y;
            }
        } else {
            for (int j = 0; j < 4; ++j) lanes[j] = ReadLuma(srcImage, src + (float)j * dpi, rect, mode);
        }
        float4 v = (float4)(lanes[0], lanes[1], lanes[2], lanes[3]);
        if (mode == BORDER_BLACK) {
            // Luma is tested on the chroma grid, in pairs of pixels.
            const int shift = chroma ? 0 : 1;
            const int4 bounds = UnnormRect(rect, W, H, shift);
            const int x = (int)(src.x * W - 0.5f), y = (int)(src.y * H - 0.5f);
            const float black = chroma ? 0.5f : 0.0f;
            if (OutsideRect(x >> shift, y >> shift, bounds)) v.xy = (float2)(black);
            if (OutsideRect((x + (chroma ? 1 : 2)) >> shift, y >> shift, bounds)) v.zw = (float2)(black);
        }
        word = neb_warp_pack(v);
    }
    dstImage[gy * pitch4 + gx] = word;
}

#define WARP_KERNEL(name, chroma, mode)                                                                          \
    __kernel __attribute__((reqd_work_group_size(8, 8, 1))) void name(                                         \
        int pitch4, read_only image2d_t srcImage, __global uint* restrict dstImage, uint crop, float a11,      \
        float a12, float a21, float a22, float shx, float shy, float dpix, float dpiy, float ration,           \
        float rectSrcLeft, float rectSrcTop, float rectSrcRight, float rectSrcBottom) {                        \
        Warp(pitch4, srcImage, dstImage, crop, a11, a12, a21, a22, shx, shy, dpix, dpiy, ration,               \
             (float4)(rectSrcLeft, rectSrcTop, rectSrcRight, rectSrcBottom), mode, chroma);                    \
    }

WARP_KERNEL(WarpFuseYNormalizedBlack, 0, BORDER_BLACK)
WARP_KERNEL(WarpFuseYNormalizedEdge, 0, BORDER_EDGE)
WARP_KERNEL(WarpFuseYNormalizedMirror, 0, BORDER_MIRROR)
WARP_KERNEL(WarpFuseUVNormalizedBlack, 1, BORDER_BLACK)
WARP_KERNEL(WarpFuseUVNormalizedEdge, 1, BORDER_EDGE)
WARP_KERNEL(WarpFuseUVNormalizedMirror, 1, BORDER_MIRROR)

// ---- pixel-coordinate forms ---------------------------------------------------------------------

// Work items beyond the plane compute and store the word of column 0 or row 0 once more.
static inline int2 PixelPosition(int pitch4, read_only image2d_t srcImage) {
    int2 p = (int2)((int)get_global_id(0), (int)get_global_id(1));
    if (p.x >= pitch4) p.x = 0;
    if (p.y >= get_image_height(srcImage)) p.y = 0;
    return p;
}

static inline float2 PixelSource(int2 p, float a11, float a12, float a21, float a22, float cntrx, float cntry,
                          float centreScale) {
    const float2 f = convert_float2(p) - (float2)(cntrx, cntry);
    return (float2)(dot(f, (float2)(a11, a21)), dot(f, (float2)(a12, a22))) + (float2)(centreScale * cntrx, cntry);
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void WarpFuseY(
    int pitch4, read_only image2d_t srcImage, __global uint* restrict dstImage, float a11, float a12, float a21,
    float a22, float dx0, float dy0, float dx1, float dy1, float dx2, float dy2, float dx3, float dy3, float cntrx,
    float cntry) {
    const int2 p = PixelPosition(pitch4, srcImage);
    const float2 s = PixelSource(p, a11, a12, a21, a22, cntrx, cntry, 4.0f);
    const float4 v = (float4)((float)read_imageui(srcImage, rd_sampler, s + (float2)(dx0, dy0)).x,
                              (float)read_imageui(srcImage, rd_sampler, s + (float2)(dx1, dy1)).x,
                              (float)read_imageui(srcImage, rd_sampler, s + (float2)(dx2, dy2)).x,
                              (float)read_imageui(srcImage, rd_sampler, s + (float2)(dx3, dy3)).x);
    dstImage[p.y * pitch4 + p.x] = neb_warp_pack255(v);
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void WarpFuseUV(
    int pitch4, read_only image2d_t srcImage, __global uint* restrict dstImage, float a11, float a12, float a21,
    float a22, float dx0, float dy0, float dx1, float dy1, float cntrx, float cntry) {
    const int2 p = PixelPosition(pitch4, srcImage);
    const float2 s = PixelSource(p, a11, a12, a21, a22, cntrx, cntry, 2.0f);
    const uchar2 uv0 = neb_read_chroma_border(srcImage, s + (float2)(dx0, dy0));
    const uchar2 uv1 = neb_read_chroma_border(srcImage, s + (float2)(dx1, dy1));
    dstImage[p.y * pitch4 + p.x] = neb_warp_pack255(convert_float4((uchar4)(uv0, uv1)));
}

// A shift by whole groups of four pixels (floor of xShift / 4, so left for a negative shift) and
// by whole rows; what lies outside the source is 0. The rest of xShift is not applied.
__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void FrameShiftY(int pitch4, read_only image2d_t srcImage,
                                                                          __global uint* restrict dstImage,
                                                                          int xShift, int yShift) {
    const int2 p = PixelPosition(pitch4, srcImage);
    const int groups = xShift >= 0 ? xShift / 4 : -((-xShift + 3) / 4);
    const uint4 t = read_imageui(srcImage, rd_sampler, p + (int2)(groups, yShift));
    dstImage[p.y * pitch4 + p.x] = (t.x & 0xFFu) | ((t.y & 0xFFu) << 8) | ((t.z & 0xFFu) << 16) | ((t.w & 0xFFu) << 24);
}
