// Colour adjustment of an NV12 picture into another of the same size, inside a rectangle: eight
// luma pixels of two rows and their four chroma pairs per work item. NV12AdjustColorsFast applies
// the composite matrix C (YUV to VUY) in one step; NV12AdjustColors converts with A to RGB,
// clamps, applies gamma and converts back with D (rows V, U, Y over B, G, R). Each luma takes
// its own result; each chroma pair the mean of its 2 x 2 block's results (luma beyond the
// picture's right edge read as 0, rows below its last as the last).
//
// The work item is written in scalar lanes for PoCL's vectoriser (see neb_blt.h): every luma
// pixel and every chroma pair is clamped into the part of the launch that its plane writes and
// stored unconditionally, a chroma pair computing the results of its own block; gamma goes
// without a library call. The host launches it only when both parts are not empty.
#include "neb_blt.h"

// (Y, U, V) out, normalised, of normalised (y, u, v) in. Matrices are three rows of four floats.
static inline __attribute__((always_inline)) void adjust_pixel(float y, float u, float v,
                                                               const __global float* restrict first,
                                                               const __global float* restrict second, float gamma,
                                                               bool fast, int zero, float* outY, float* outU,
                                                               float* outV) {
    float r0 = first[0] * y + first[1] * u + first[2] * v + first[3];
    float r1 = first[4] * y + first[5] * u + first[6] * v + first[7];
    float r2 = first[8] * y + first[9] * u + first[10] * v + first[11];
    if (!fast) {
        // r0, r1, r2 are R, G, B; D takes them as (B, G, R). One channel after the other (see
        // neb_blt_after).
        const float red = neb_blt_pow01(clamp(r0, 0.0f, 1.0f), gamma);
        const float green = neb_blt_pow01(neb_blt_after_f(clamp(r1, 0.0f, 1.0f), as_int(red), zero), gamma);
        const float blue = neb_blt_pow01(neb_blt_after_f(clamp(r2, 0.0f, 1.0f), as_int(green), zero), gamma);
        r0 = second[0] * blue + second[1] * green + second[2] * red + second[3];
        r1 = second[4] * blue + second[5] * green + second[6] * red + second[7];
        r2 = second[8] * blue + second[9] * green + second[10] * red + second[11];
    }
    *outY = r2;
    *outU = r1;
    *outV = r0;
}

// The luma byte of (x, row), 0 beyond the picture's right edge.
static inline uchar adjust_luma(const __global uchar* restrict plane, int pitch, int x, int row, int width) {
    const uchar value = plane[row * pitch + min(x, width - 1)];
    return x < width ? value : (uchar)0;
}

static inline __attribute__((always_inline)) void adjust(
    __global uchar* restrict dstY, uint dstPitchY, __global uchar* restrict dstUV, uint dstPitchUV,
    const __global uchar* restrict srcY, uint srcPitchY, const __global uchar* restrict srcUV, uint srcPitchUV,
    uint width, uint height, const __global float* restrict first, const __global float* restrict second,
    float gamma, bool fast, float left, float top, float right, float bottom) {
    const int w = (int)width, h = (int)height, chromaWidth = w / 2;
    const int zero = neb_blt_opaque_zero(width);
    // The parts of the launch each plane writes, edge after edge (see neb_blt_after).
    const int xStart = (int)clamp(left, -NEB_BLT_FAR, NEB_BLT_FAR) & ~7;
    const int yStart = (int)clamp(top, -NEB_BLT_FAR, NEB_BLT_FAR) & ~1;
    const int xReach = 8 * (int)get_global_size(0), yReach = 2 * (int)get_global_size(1);
    const int lxFirst = max(neb_blt_first_inside(left), xStart);
    const int lxLast = min(neb_blt_last_inside(neb_blt_after_f(right, lxFirst, zero), width), xStart + xReach - 1);
    const int lyFirst = max(neb_blt_first_inside(neb_blt_after_f(top, lxLast, zero)), yStart);
    const int lyLast = min(neb_blt_last_inside(neb_blt_after_f(bottom, lyFirst, zero), height), yStart + yReach - 1);
    const int cxFirst = max(neb_blt_first_inside(neb_blt_after_f(left * 0.5f, lyLast, zero)), xStart / 2);
    const int cxLast = min(neb_blt_last_inside(neb_blt_after_f(right * 0.5f, cxFirst, zero), width / 2),
                           xStart / 2 + xReach / 2 - 1);
    const int cyFirst = max(neb_blt_first_inside(neb_blt_after_f(top * 0.5f, cxLast, zero)), yStart / 2);
    const int cyLast = min(neb_blt_last_inside(neb_blt_after_f(bottom * 0.5f, cyFirst, zero), height / 2),
                           yStart / 2 + yReach / 2 - 1);
    const int x0 = xStart + 8 * (int)get_global_id(0);
    const int y0 = yStart + 2 * (int)get_global_id(1);
    const int pitchY = (int)srcPitchY, pitchUV = (int)srcPitchUV;
    int previous = cyLast;

    // Luma: each pixel its own result, with the chroma pair of its column and row pair.
#pragma unroll
    for (int r = 0; r < 2; ++r) {
        const int y = clamp(neb_blt_after(y0 + r, previous, zero), lyFirst, lyLast);
        const int chromaRow = (y / 2) * pitchUV;
#pragma unroll
        for (int k = 0; k < 8; ++k) {
            const int x = clamp(neb_blt_after(x0 + k, previous, zero), lxFirst, lxLast);
            const int pair = min(x / 2, chromaWidth - 1) * 2;
            const uchar byteU = srcUV[chromaRow + pair];
            const float u = (float)byteU, v = (float)srcUV[neb_blt_after(chromaRow + pair + 1, byteU, zero)];
            float outY, outU, outV;
            adjust_pixel((float)srcY[y * pitchY + x] / 255.0f, u / 255.0f, v / 255.0f, first, second, gamma, fast,
                         zero, &outY, &outU, &outV);
            const uchar value = convert_uchar_sat_rte(outY * 255.0f);
            dstY[y * (int)dstPitchY + x] = value;
            previous = value;
        }
    }

    // Chroma: each pair the mean of the results of its 2 x 2 block.
    const int cy = clamp(neb_blt_after(y0 / 2, previous, zero), cyFirst, cyLast);
    const int chromaRow = cy * pitchUV;
#pragma unroll
    for (int j = 0; j < 4; ++j) {
        const int cx = clamp(neb_blt_after(x0 / 2 + j, previous, zero), cxFirst, cxLast);
        const uchar byteU = srcUV[chromaRow + 2 * cx];
        const float u = (float)byteU / 255.0f;
        const float v = (float)srcUV[neb_blt_after(chromaRow + 2 * cx + 1, byteU, zero)] / 255.0f;
        float sumU = 0.0f, sumV = 0.0f;
        int link = byteU;
#pragma unroll
        for (int r = 0; r < 2; ++r) {
#pragma unroll
            for (int i = 0; i < 2; ++i) {
                const int row = min(neb_blt_after(2 * cy + r, link, zero), h - 1);
                const uchar luma = adjust_luma(srcY, pitchY, neb_blt_after(2 * cx + i, link, zero), row, w);
                float outY, outU, outV;
                adjust_pixel((float)luma / 255.0f, u, v, first, second, gamma, fast, zero, &outY, &outU, &outV);
                link = as_int(outV);
                sumU += outU;
                sumV += outV;
            }
        }
        const uchar valueU = convert_uchar_sat_rte(sumU * (255.0f / 4.0f));
        const uchar valueV = convert_uchar_sat_rte(neb_blt_after_f(sumV * (255.0f / 4.0f), valueU, zero));
        dstUV[cy * (int)dstPitchUV + 2 * cx] = valueU;
        dstUV[neb_blt_after(cy * (int)dstPitchUV + 2 * cx + 1, valueU, zero)] = valueV;
        previous = valueV;
    }
}

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void NV12AdjustColorsFast(
    __global uint2* dstY, uint dstPitchY, __global uint2* dstUV, uint dstPitchUV, __global uint2* srcY, uint srcPitchY,
    __global uint2* srcUV, uint srcPitchUV, uint width, uint height, __global const float4* matrixC, float left,
    float top, float right, float bottom) {
    const __global float* c = (const __global float*)matrixC;
    adjust((__global uchar*)dstY, dstPitchY, (__global uchar*)dstUV, dstPitchUV, (const __global uchar*)srcY,
           srcPitchY, (const __global uchar*)srcUV, srcPitchUV, width, height, c, c, 1.0f, true, left, top, right,
           bottom);
}

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void NV12AdjustColors(
    __global uint2* dstY, uint dstPitchY, __global uint2* dstUV, uint dstPitchUV, __global uint2* srcY, uint srcPitchY,
    __global uint2* srcUV, uint srcPitchUV, uint width, uint height, __global const float4* matrixA,
    __global const float4* matrixD, float gamma, float left, float top, float right, float bottom) {
    adjust((__global uchar*)dstY, dstPitchY, (__global uchar*)dstUV, dstPitchUV, (const __global uchar*)srcY,
           srcPitchY, (const __global uchar*)srcUV, srcPitchUV, width, height, (const __global float*)matrixA,
           (const __global float*)matrixD, gamma, false, left, top, right, bottom);
}
