// Colour adjustment of an NV12 picture into another of the same size, inside a rectangle: eight
// luma pixels of two rows and their four chroma pairs per work item. NV12AdjustColorsFast applies
// the composite matrix C (YUV to VUY) in one step; NV12AdjustColors converts with A to RGB,
// clamps, applies gamma and converts back with D (rows V, U, Y over B, G, R). Each luma takes
// its own result; each chroma pair the mean of its 2 x 2 block's results.
#include "neb_blt.h"

static inline float3 adjust_apply(const __global float4* m, float3 x) {
    return (float3)(dot(m[0].xyz, x) + m[0].w, dot(m[1].xyz, x) + m[1].w, dot(m[2].xyz, x) + m[2].w);
}

// (Y, U, V) out, normalised.
static inline float3 adjust_pixel(float3 yuv, const __global float4* first, const __global float4* second, float gamma,
                           bool fast) {
    float3 vuy;
    if (fast) {
        vuy = adjust_apply(first, yuv);
    } else {
        float3 rgb = clamp(adjust_apply(first, yuv), 0.0f, 1.0f);
        rgb = pow(rgb, (float3)(gamma));
        vuy = adjust_apply(second, rgb.zyx);
    }
    return vuy.zyx;
}

static inline uchar8 adjust_load8(const __global uchar* row, int x, int width) {
    if (x + 8 <= width) return vload8(0, row + x);
    uchar bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = x + k < width ? row[x + k] : 0;
    return (uchar8)(bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
}

static inline void adjust_store8(__global uchar* row, int x, uchar8 value, int8 inside) {
    neb_blt_store4(row, x, value.lo, inside.lo);
    neb_blt_store4(row, x + 4, value.hi, inside.hi);
}

static inline void adjust(__global uint2* dstY, uint dstPitchY, __global uint2* dstUV, uint dstPitchUV, __global uint2* srcY,
                   uint srcPitchY, __global uint2* srcUV, uint srcPitchUV, uint width, uint height,
                   const __global float4* first, const __global float4* second, float gamma, bool fast, float4 rect) {
    const int x0 = ((int)rect.x & ~7) + 8 * (int)get_global_id(0);
    const int y0 = ((int)rect.y & ~1) + 2 * (int)get_global_id(1);
    if (x0 >= (int)width || y0 >= (int)height) return;
    const int cy = y0 / 2;

    const float8 uv = convert_float8(
        adjust_load8((const __global uchar*)srcUV + (size_t)cy * srcPitchUV, x0, 2 * ((int)width / 2)));
    const float uvValues[8] = {uv.s0, uv.s1, uv.s2, uv.s3, uv.s4, uv.s5, uv.s6, uv.s7};
    float sumU[4] = {0.0f, 0.0f, 0.0f, 0.0f}, sumV[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int r = 0; r < 2; ++r) {
        const int y = y0 + r;
        const int rowY = min(y, (int)height - 1);
        const float8 luma =
            convert_float8(adjust_load8((const __global uchar*)srcY + (size_t)rowY * srcPitchY, x0, width));
        const float lumaValues[8] = {luma.s0, luma.s1, luma.s2, luma.s3, luma.s4, luma.s5, luma.s6, luma.s7};
        float out[8];
        int inside[8];
        for (int k = 0; k < 8; ++k) {
            const int j = k / 2;
            const float3 yuv = (float3)(lumaValues[k], uvValues[2 * j], uvValues[2 * j + 1]) / 255.0f;
            const float3 result = adjust_pixel(yuv, first, second, gamma, fast);
            out[k] = result.x;
            sumU[j] += result.y;
            sumV[j] += result.z;
            inside[k] = neb_blt_inside(x0 + k, y, rect, width, height);
        }
        const uchar8 value =
            convert_uchar8_sat_rte((float8)(out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]) * 255.0f);
        adjust_store8((__global uchar*)dstY + (size_t)y * dstPitchY, x0, value,
                      (int8)(inside[0], inside[1], inside[2], inside[3], inside[4], inside[5], inside[6], inside[7]));
    }
    const float4 chromaRect = rect * 0.5f;
    const int cx = x0 / 2;
    const uint chromaWidth = width / 2, chromaHeight = height / 2;
    const float8 pairs = (float8)(sumU[0], sumV[0], sumU[1], sumV[1], sumU[2], sumV[2], sumU[3], sumV[3]) * (255.0f / 4.0f);
    int inside[4];
    for (int j = 0; j < 4; ++j) inside[j] = neb_blt_inside(cx + j, cy, chromaRect, chromaWidth, chromaHeight);
    adjust_store8((__global uchar*)dstUV + (size_t)cy * dstPitchUV, x0, convert_uchar8_sat_rte(pairs),
                  (int8)(inside[0], inside[0], inside[1], inside[1], inside[2], inside[2], inside[3], inside[3]));
}

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void NV12AdjustColorsFast(
    __global uint2* dstY, uint dstPitchY, __global uint2* dstUV, uint dstPitchUV, __global uint2* srcY, uint srcPitchY,
    __global uint2* srcUV, uint srcPitchUV, uint width, uint height, __global const float4* matrixC, float left,
    float top, float right, float bottom) {
    adjust(dstY, dstPitchY, dstUV, dstPitchUV, srcY, srcPitchY, srcUV, srcPitchUV, width, height, matrixC, matrixC,
           1.0f, true, (float4)(left, top, right, bottom));
}

__kernel __attribute__((reqd_work_group_size(16, 16, 1))) void NV12AdjustColors(
    __global uint2* dstY, uint dstPitchY, __global uint2* dstUV, uint dstPitchUV, __global uint2* srcY, uint srcPitchY,
    __global uint2* srcUV, uint srcPitchUV, uint width, uint height, __global const float4* matrixA,
    __global const float4* matrixD, float gamma, float left, float top, float right, float bottom) {
    adjust(dstY, dstPitchY, dstUV, dstPitchUV, srcY, srcPitchY, srcUV, srcPitchUV, width, height, matrixA, matrixD,
           gamma, false, (float4)(left, top, right, bottom));
}
