// The final pass of colour management: every chroma texel (two pairs) with its two luma texels
// (the 2 x 2 blocks of both pairs) through the skin-tone table, the colour-stretch tables and
// blue stretch, each when its flag is set, into the linear output buffers (pitches in 32-bit
// units). With every flag off the output is the input.
#include "neb_cm.h"

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void ApplyLut(
    __global uint* restrict pOutputUV, __global uint* restrict pOutputY, __global const uchar2* restrict pInLUT,
    __global const uchar2* restrict pPrevLUT, __global const uint* restrict pAddLUT,
    __global const float* restrict pRegions, __global const float* restrict pBlueStretch, read_only image2d_t imageUV,
    read_only image2d_t imageY, int flagSkinTone, int flagColorStretch, int flagBlueStretch, int outputUVPitch,
    int outputYPitch, int startX, int stopX, int startY, int stopY) {
    (void)pBlueStretch;
    const int x = (int)get_global_id(0), y = (int)get_global_id(1);
    const uint uv = read_imageui(imageUV, cm_sampler, (int2)(x, y)).x;
    const uint top = read_imageui(imageY, cm_sampler, (int2)(x, 2 * y)).x;
    const uint bottom = read_imageui(imageY, cm_sampler, (int2)(x, 2 * y + 1)).x;

    float T[4], B[4], C[4];
    for (int i = 0; i < 4; ++i) {
        T[i] = cm_unpack(top, i);
        B[i] = cm_unpack(bottom, i);
        C[i] = cm_unpack(uv, i);
    }
    const float Y[2] = {(T[0] + T[1] + B[0] + B[1]) / 4.0f, (T[2] + T[3] + B[2] + B[3]) / 4.0f};

    for (int p = 0; p < 2; ++p) {
        if (flagSkinTone != 0) {
            const uchar2 skin = pPrevLUT[(int)C[2 * p] * 256 + (int)C[2 * p + 1]];
            C[2 * p] = (float)skin.x;
            C[2 * p + 1] = (float)skin.y;
        }
        if (flagColorStretch != 0) {
            const int entry = (int)C[2 * p] * 256 + (int)C[2 * p + 1];
            const uchar2 table = pInLUT[entry];
            const uint companion = pAddLUT[entry];
            const float power = ColorStretchPower(Y[p], companion, pRegions);
            C[2 * p] = ColorStretch(C[2 * p], (float)table.x, power);
            C[2 * p + 1] = ColorStretch(C[2 * p + 1], (float)table.y, power);
            const float factor = ColorStretchLuma(companion, power);
            for (int i = 2 * p; i < 2 * p + 2; ++i) {
                T[i] = clamp(T[i] * factor, 0.0f, 255.0f);
                B[i] = clamp(B[i] * factor, 0.0f, 255.0f);
            }
        }
        if (flagBlueStretch != 0) {
            const float2 moved = bluestretchKernel(Y[p], C[2 * p], C[2 * p + 1]);
            C[2 * p] = moved.x;
            C[2 * p + 1] = moved.y;
        }
    }

    if (x >= startX && x < stopX && y >= startY && y < stopY) {
        pOutputUV[(size_t)y * (size_t)outputUVPitch + (size_t)x] = cm_pack(C[0], C[1], C[2], C[3]);
        pOutputY[(size_t)(2 * y) * (size_t)outputYPitch + (size_t)x] = cm_pack(T[0], T[1], T[2], T[3]);
        pOutputY[(size_t)(2 * y + 1) * (size_t)outputYPitch + (size_t)x] = cm_pack(B[0], B[1], B[2], B[3]);
    }
}
