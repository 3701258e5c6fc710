// The stabilising warp with border fill: each output word takes its colour from the newest
// frames of the history whose warped source covers it, each frame's weight fading to 0 over the
// last 2 % of the width before the edge of the rectangle that may be sampled; what no frame
// covers takes the colour of the frame whose sample lay farthest inside it. Up to five frames are
// fused. Reads reflect about the rectangle's edges. The bicubic form filters frame 0 with a 4 x 4
// bicubic kernel from a source tile staged in local memory.
#include "neb_warp.h"

__constant sampler_t rd_samplerf = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_MIRRORED_REPEAT | CLK_FILTER_LINEAR;
__constant sampler_t bicubic_sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

#define MAX_FUSED 5
#define RAMP 0.02f
#define TILE_PITCH 28
#define TILE_ROWS 27
#define TILE_TEXELS 7

typedef struct {
    float4 Y, Ynearest, Yres, tailWt;
    float nearestBorder;
} FuseState;

static inline void FuseInit(FuseState* s) {
    s->Y = s->Ynearest = s->Yres = (float4)(0.0f);
    s->tailWt = (float4)(1.0f);
    s->nearestBorder = -1.0f;
}

// The distance of the group's centre `c` to the nearest edge of the rectangle that may be sampled
// (in units of the width), its weight and the change of the weight per output pixel to the
// right. Beyond the rectangle a read is the reflection of a sample inside it, not the picture
// that lies there: the weight must be gone by the rectangle's edge, or the reflection shows in
// the band that older frames fill (a slanted edge there would bend back on itself).
static inline void EdgeWeights(float2 c, float4 rect, float ratio, float a12, float a22, float overlayPpx, float* wt,
                               float* wtHor, float* edgeDist) {
    const float left = c.x - rect.x, right = rect.z - c.x, top = c.y - rect.y, bottom = rect.w - c.y;
    const float dx = min(left, right), dy = min(top, bottom);
    *edgeDist = min(dx, dy / ratio);
    *wt = clamp(*edgeDist / RAMP, 0.0f, 1.0f);
    *wtHor = 0.0f;
    if (*wt > 0.0f && *wt < 1.0f) {
        if (dx <= dy / ratio)
            *wtHor = sign(right - left) * overlayPpx * a22;
        else
            *wtHor = sign(bottom - top) * overlayPpx * a12;
    }
}

static inline void ColorAndWeight(FuseState* s, float4 w, float edgeDist, int plane, float nPlanes) {
    const float4 take = fmin(s->tailWt, w);
    s->tailWt -= take;
    if (s->nearestBorder < edgeDist) s->Ynearest = s->Y;
    s->nearestBorder = max(s->nearestBorder, edgeDist);
    if ((float)plane < nPlanes) {
        s->Yres += s->Y * take;
    } else {
        s->Yres += s->Y * take + s->Ynearest * s->tailWt;
        s->tailWt = (float4)(0.0f);
    }
}

static inline float4 LumaLaneWeights(float wt, float wtHor) {
    return (float4)(wt - 1.5f * wtHor, wt - 0.5f * wtHor, wt + 0.5f * wtHor, wt + 1.5f * wtHor);
}

static inline float4 ChromaLaneWeights(float wt, float wtHor) {
    return (float4)(wt - 0.5f * wtHor, wt - 0.5f * wtHor, wt + 0.5f * wtHor, wt + 0.5f * wtHor);
}

static inline float ReadLuma(read_only image2d_t image, float2 p, float4 rect) {
    return read_imagef(image, rd_samplerf, neb_warp_mirror_into_rect(p, rect)).x;
}

static inline float2 ReadChroma(read_only image2d_t image, float2 p, float4 rect) {
    return neb_sample_chroma_linear_mirrored_normalized(image, neb_warp_mirror_into_rect(p, rect));
}

// Frame `plane` of a luma group at normalised position `fxy`, from its record.
static inline void TransformY(FuseState* s, float2 fxy, read_only image2d_t image, __constant float* c, float ratio,
                       float overlayPpx, float4 rect, float* wt, float* wtHor, float* edgeDist) {
    const float2 src = neb_warp_source(fxy, ratio, c[0], c[1], c[2], c[3], c[4], c[5]);
    const float2 dpi = (float2)(c[6], c[7]);
    float lanes[4];
    for (int j = 0; j < 4; ++j) lanes[j] = ReadLuma(image, src + (float)j * dpi, rect);
    s->Y = (float4)(lanes[0], lanes[1], lanes[2], lanes[3]);
    EdgeWeights(src + 1.5f * dpi, rect, ratio, c[1], c[3], overlayPpx, wt, wtHor, edgeDist);
}

static inline void TransformUV(FuseState* s, float2 fxy, read_only image2d_t image, __constant float* c, float ratio,
                        float overlayPpx, float4 rect, float* wt, float* wtHor, float* edgeDist) {
    const float2 src = neb_warp_source(fxy, ratio, c[0], c[1], c[2], c[3], c[4], c[5]);
    const float2 dpi = (float2)(c[6], c[7]);
    float2 pairs[2];
    for (int j = 0; j < 2; ++j) pairs[j] = ReadChroma(image, src + (float)j * dpi, rect);
    s->Y = (float4)(pairs[0], pairs[1]);
    EdgeWeights(src + 0.5f * dpi, rect, ratio, c[1], c[3], overlayPpx, wt, wtHor, edgeDist);
}

static inline int CropBand(float g, float gy, float W, float H, float fcrop, float4 rect) {
    return g < rect.x * W + fcrop || g >= rect.z * W - fcrop || gy < rect.y * H + fcrop || gy >= rect.w * H - fcrop;
}

static inline int Done(const FuseState* s) { return s->tailWt.x == 0.0f && s->tailWt.w == 0.0f; }

// One output word of the bilinear border fill: four luma pixels or two chroma pairs.
static inline void BorderFill(int pitch4, int nImgs, __constant float* lCoefs, uint crop, float ratio,
                              read_only image2d_t srcImg0, read_only image2d_t srcImg1, read_only image2d_t srcImg2,
                              read_only image2d_t srcImg3, read_only image2d_t srcImg4,
                              __global uint* restrict dstImage, float4 rect, int chroma) {
    const int gx = (int)get_global_id(0), gy = (int)get_global_id(1);
    const float W = (float)get_image_width(srcImg0), H = (float)get_image_height(srcImg0);
    const float g = (float)((chroma ? 2 : 4) * gx);
    if (g >= W || (float)gy >= H) return;
    if (CropBand(g, (float)gy, W, H, (float)crop, rect)) {
        dstImage[gy * pitch4 + gx] = chroma ? 0x80808080u : 0u;
        return;
    }
    const float nPlanes = (float)(nImgs - 1);
    const float overlayPpx = 1.0f / (W * RAMP);
    FuseState s;
    FuseInit(&s);
    const float2 fxy = (float2)(g / W, (float)gy / H);
    float wt, wtHor, edgeDist;
#define FUSE_PLANE(i)                                                                                         \
    if (chroma)                                                                                               \
        TransformUV(&s, fxy, srcImg##i, lCoefs + 16 * i, ratio, overlayPpx, rect, &wt, &wtHor, &edgeDist);   \
    else                                                                                                      \
        TransformY(&s, fxy, srcImg##i, lCoefs + 16 * i, ratio, overlayPpx, rect, &wt, &wtHor, &edgeDist);    \
    ColorAndWeight(&s, chroma ? ChromaLaneWeights(wt, wtHor) : LumaLaneWeights(wt, wtHor), edgeDist, i, nPlanes); \
    if (Done(&s)) {                                                                                           \
        dstImage[gy * pitch4 + gx] = neb_warp_pack(s.Yres);                                                   \
        return;                                                                                               \
    }
    FUSE_PLANE(0) FUSE_PLANE(1) FUSE_PLANE(2) FUSE_PLANE(3) FUSE_PLANE(4)
#undef FUSE_PLANE
    s.Yres += s.Ynearest * s.tailWt;
    dstImage[gy * pitch4 + gx] = neb_warp_pack(s.Yres);
}

#define BORDER_FILL_KERNEL(name, chroma)                                                                    \
    __kernel __attribute__((reqd_work_group_size(8, 8, 1))) void name(                                      \
        int pitch4, int nImgs, __constant float* lCoefs, int nCoefs, uint crop, float ratio,                \
        read_only image2d_t srcImg0, read_only image2d_t srcImg1, read_only image2d_t srcImg2,              \
        read_only image2d_t srcImg3, read_only image2d_t srcImg4, read_only image2d_t srcImg5,              \
        read_only image2d_t srcImg6, __global uint* restrict dstImage, float rectSrcLeft, float rectSrcTop, \
        float rectSrcRight, float rectSrcBottom) {                                                          \
        BorderFill(pitch4, nImgs, lCoefs, crop, ratio, srcImg0, srcImg1, srcImg2, srcImg3, srcImg4, dstImage, \
                   (float4)(rectSrcLeft, rectSrcTop, rectSrcRight, rectSrcBottom), chroma);                 \
    }

// Only frames 0 to 4 are fused; srcImg5 and srcImg6 are bound but never sampled.
BORDER_FILL_KERNEL(WarpFuseBorderFillYNormalized, 0)
BORDER_FILL_KERNEL(WarpFuseBorderFillUVNormalized, 1)

// ---- bicubic frame 0 --------------------------------------------------------------------------

// The source pixel (x) and row (y) of the first pixel of group column, row `q`, in the pixel-form
// record `e`.
static inline float2 PixelMap(float2 q, __constant float* e) {
    const float2 d = q - (float2)(e[8], e[9]);
    return (float2)(dot(d, (float2)(4.0f * e[0], e[2])), dot(d, (float2)(4.0f * e[1], e[3]))) +
           (float2)(4.0f * e[8], e[9]) + (float2)(e[4], e[5]);
}

static inline int Reflect(int i, float lo, float hi) {
    const float dLo = (float)i - lo, dHi = hi - (float)i - 1.0f;
    const float m = min(dLo, dHi);
    if (m >= 0.0f) return i;
    return i - (int)((2.0f * m + 1.0f) * sign(dHi - dLo));
}

static inline uint ReverseBytes(uint v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

__kernel __attribute__((reqd_work_group_size(4, 16, 1))) void WarpFuseBorderFillBicubicYLDS(
    int pitch4, int nImgs, __constant float4* lFilter, __constant float* lCoefs, int nCoefs, uint crop, float ratio,
    read_only image2d_t srcImg0, read_only image2d_t srcImg1, read_only image2d_t srcImg2,
    read_only image2d_t srcImg3, read_only image2d_t srcImg4, read_only image2d_t srcImg5,
    read_only image2d_t srcImg6, __global uint* restrict dstImage, float rectSrcLeft, float rectSrcTop,
    float rectSrcRight, float rectSrcBottom) {
    __local float tile[768];
    const int gx = (int)get_global_id(0), gy = (int)get_global_id(1);
    const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
    const int Wt = get_image_width(srcImg0), Hi = get_image_height(srcImg0);
    const float fW = (float)Wt, H = (float)Hi;
    const float4 rect = (float4)(rectSrcLeft, rectSrcTop, rectSrcRight, rectSrcBottom);
    __constant float* e = lCoefs;

    // The tile origin is the same for the whole group: that of its first work item.
    const float2 first = (float2)((float)(gx - lx), (float)(gy - ly));
    const float2 o = floor(PixelMap(first, e) - (float2)(e[10], e[11]));
    const int ox = (int)o.x, oy = (int)o.y;
    const int sub = ox - 4 * (int)floor(o.x / 4.0f);
    const int idx = ly * 4 + lx;
    if (idx < TILE_TEXELS * (TILE_ROWS / 3)) {
        const int c = idx % TILE_TEXELS, r = 3 * (idx / TILE_TEXELS);
        const int tx = (int)floor(o.x / 4.0f + (float)c);
        const int mxTx = Reflect(tx, rectSrcLeft * fW, rectSrcRight * fW);
        for (int k = 0; k < 3; ++k) {
            const int ty0 = oy + r;
            // The row distance of row ty0 + k, measured from the nearer edge of row ty0.
            const float dt = (float)ty0 - rectSrcTop * H, db = rectSrcBottom * H - (float)ty0 - 1.0f;
            const float sy = sign(db - dt);
            const float my = min(dt, db) + (float)k * sy;
            const int ty = my < 0.0f ? ty0 + k - (int)((2.0f * my + 1.0f) * sy) : ty0 + k;
            uint v = read_imageui(srcImg0, bicubic_sampler, (int2)(mxTx, ty)).x;
            if (mxTx != tx) v = ReverseBytes(v);
            __local float* at = tile + (r + k) * TILE_PITCH + 4 * c;
            at[0] = (float)(v & 0xFFu);
            at[1] = (float)((v >> 8) & 0xFFu);
            at[2] = (float)((v >> 16) & 0xFFu);
            at[3] = (float)(v >> 24);
        }
    }
    const float2 p0 = PixelMap((float2)((float)gx, (float)gy), e) - o + (float2)((float)sub, 0.0f);
    const float2 step = (float2)(e[6], e[7]);
    barrier(CLK_LOCAL_MEM_FENCE);

    float lanes[4];
    for (int j = 0; j < 4; ++j) {
        const float2 p = p0 + (float)j * step;
        const float2 base = floor(p);
        const float2 fr = p - base;
        const float4 filterH = lFilter[min((int)(fr.x * 128.0f), 127)];
        const float4 filterV = lFilter[min((int)(fr.y * 128.0f), 127)];
        // Taps that would leave the tile (strong zoom or rotation) are kept inside it.
        const int qx = clamp((int)base.x, 1, TILE_PITCH - 3);
        const int qy = clamp((int)base.y, 1, TILE_ROWS - 3);
        float4 rows;
        for (int t = 0; t < 4; ++t) {
            __local const float* row = tile + (qy - 1 + t) * TILE_PITCH + qx - 1;
            ((float*)&rows)[t] = dot(filterH, (float4)(row[0], row[1], row[2], row[3]));
        }
        lanes[j] = dot(rows, filterV) / 255.0f;
    }
    if (gx >= Wt || gy >= Hi) return;

    const float W = 4.0f * fW;
    const float nPlanes = (float)(nImgs - 1);
    const float overlayPpx = 1.0f / (W * RAMP);
    FuseState s;
    FuseInit(&s);
    s.Y = (float4)(lanes[0], lanes[1], lanes[2], lanes[3]);
    const float2 f = (float2)((float)gx / fW, (float)gy / H);
    float wt, wtHor, edgeDist;
    {
        const float2 src = neb_warp_source(f, ratio, e[0], e[1], e[2], e[3], e[12], e[13]);
        EdgeWeights(src + 1.5f * (float2)(e[14], e[15]), rect, ratio, e[1], e[3], overlayPpx, &wt, &wtHor, &edgeDist);
    }
    ColorAndWeight(&s, LumaLaneWeights(wt, wtHor), edgeDist, 0, nPlanes);
    if (CropBand((float)(4 * gx), (float)gy, W, H, (float)crop, rect)) {
        dstImage[gy * pitch4 + gx] = 0u;
        return;
    }
    if (Done(&s)) {
        dstImage[gy * pitch4 + gx] = neb_warp_pack(s.Yres);
        return;
    }
#define FUSE_PLANE(i)                                                                                      \
    TransformY(&s, f, srcImg##i, lCoefs + 16 * i, ratio, overlayPpx, rect, &wt, &wtHor, &edgeDist);        \
    ColorAndWeight(&s, LumaLaneWeights(wt, wtHor), edgeDist, i, nPlanes);                                  \
    if (Done(&s)) {                                                                                        \
        dstImage[gy * pitch4 + gx] = neb_warp_pack(s.Yres);                                                \
        return;                                                                                            \
    }
    FUSE_PLANE(1) FUSE_PLANE(2) FUSE_PLANE(3) FUSE_PLANE(4)
#undef FUSE_PLANE
    s.Yres += s.Ynearest * s.tailWt;
    dstImage[gy * pitch4 + gx] = neb_warp_pack(s.Yres);
}
