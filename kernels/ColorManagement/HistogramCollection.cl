// The skin-tone histograms of a frame: per chroma pair of the start/stop range, its hue (whole
// degrees), its saturation (chroma radius) and its block's luma, each counted under the skin
// conditions, added into `hist` (hue bins 0-255, saturation 256-511, luma 512-767). Each
// 32 x 8 group counts into local histograms and adds each bin to `hist` once.
#include "neb_cm.h"

__kernel __attribute__((reqd_work_group_size(32, 8, 1))) void HistogramCollection(
    __global uint* restrict hist, read_only image2d_t imageUV, read_only image2d_t imageY, int startX, int stopX,
    int startY, int stopY) {
    __local uint lumaHist[256], hueHist[256], saturationHist[256];
    const int lid = (int)(get_local_id(1) * get_local_size(0) + get_local_id(0));
    lumaHist[lid] = 0u;
    hueHist[lid] = 0u;
    saturationHist[lid] = 0u;
    barrier(CLK_LOCAL_MEM_FENCE);

    const int x = (int)get_global_id(0), y = (int)get_global_id(1);
    if (x >= startX && x < stopX && y >= startY && y < stopY) {
        const uint uv = read_imageui(imageUV, cm_sampler, (int2)(x, y)).x;
        const uint top = read_imageui(imageY, cm_sampler, (int2)(x, 2 * y)).x;
        const uint bottom = read_imageui(imageY, cm_sampler, (int2)(x, 2 * y + 1)).x;
        for (int p = 0; p < 2; ++p) {
            const float luma = (cm_unpack(top, 2 * p) + cm_unpack(top, 2 * p + 1) + cm_unpack(bottom, 2 * p) +
                                cm_unpack(bottom, 2 * p + 1)) /
                               4.0f;
            float saturation, hue;
            GetRadial(cm_unpack(uv, 2 * p), cm_unpack(uv, 2 * p + 1), &saturation, &hue);
            AddHistValue(luma, hue, saturation, lumaHist, hueHist, saturationHist);
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    const uint hue = hueHist[lid], saturation = saturationHist[lid], luma = lumaHist[lid];
    if (hue != 0u) atomic_add(&hist[lid], hue);
    if (saturation != 0u) atomic_add(&hist[256 + lid], saturation);
    if (luma != 0u) atomic_add(&hist[512 + lid], luma);
}
