// The skin-tone table: work item (x, y) corrects the entries (U = y, V = 2x) and (y, 2x + 1)
// towards the skin model and writes both pairs as one 32-bit unit of row y (`outputPitch` units a
// row). With both model amplitudes 0 nothing is written.
#include "neb_cm.h"

__kernel __attribute__((reqd_work_group_size(32, 8, 1))) void UVCorrection(
    __global uint* restrict outputUV, __global const ushort* restrict hist, int scaleFactor, int outputPitch,
    float gain, float lumaFactor, float4 hueModel, float4 satModel) {
    // Each model is (position, amplitude, variance, error).
    const SkinToneGaussian hueGauss = {hueModel.x, hueModel.y, hueModel.z, hueModel.w};
    const SkinToneGaussian satGauss = {satModel.x, satModel.y, satModel.z, satModel.w};
    const int x = (int)get_global_id(0), y = (int)get_global_id(1);
    const float f = (float)scaleFactor;
    const float2 first =
        CorrectionSymmetric((float)y, (float)(2 * x), hueGauss, satGauss, hist, f, gain, lumaFactor);
    const float2 second =
        CorrectionSymmetric((float)y, (float)(2 * x + 1), hueGauss, satGauss, hist, f, gain, lumaFactor);
    if (hueGauss.amplitude != 0.0f || satGauss.amplitude != 0.0f)
        outputUV[(size_t)y * (size_t)outputPitch + (size_t)x] = cm_pack(first.x, first.y, second.x, second.y);
}
