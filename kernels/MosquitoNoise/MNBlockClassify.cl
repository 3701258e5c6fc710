// Block classification: the statistics of every 8 x 8 block of the edge map and the frame's
// adaptive strength. One item takes one block (edge words 2i and 2i + 1 of rows 8j to 8j + 7,
// both clamped to the picture): the block map gets the block's largest range, and the block
// counts as a mosquito block (many detailed and many medium values), an edge block (detailed
// only) or a texture block (medium only). Groups add their counts to the shared record and the
// last group to finish turns the frame's totals into a strength, kept in a ring of four frames.
#include "neb_mn.h"

__kernel __attribute__((reqd_work_group_size(64, 4, 1))) void MNBlockClassify(
    __global const uint* pMapEdges, __global float* pOutMax, int width, int height, int pitchEdges, int pitchMax,
    float flatThresh, float detailThresh, int edgeCountThreshold, int textureCountThreshold,
    float mosquitoToTextureThreshold, float mosquitoToTextureDev, float edgedBlocksCountThreshold,
    float edgedBlocksCountDev, __global int* pTextureOut) {
    __local int mosquitoes[256], edges[256], textures[256];
    const int i = (int)get_global_id(0), j = (int)get_global_id(1);
    const int lid = (int)(get_local_id(1) * get_local_size(0) + get_local_id(0));

    int detail = 0, flat = 0;
    uint largest = 0u;
    for (int r = 0; r < 8; ++r) {
        __global const uint* row = pMapEdges + (size_t)min(8 * j + r, height - 1) * (size_t)pitchEdges;
        for (int w = 0; w < 2; ++w) {
            const uint word = row[min(2 * i + w, width - 1)];
            for (int b = 0; b < 4; ++b) {
                const uint v = mn_byte(word, b);
                detail += (float)v > detailThresh;
                flat += (float)v < flatThresh;
                largest = max(largest, v);
            }
        }
    }
    const int mid = 64 - detail - flat;
    const bool inside = 2 * i < width && 8 * j < height;
    if (inside) pOutMax[(size_t)j * (size_t)pitchMax + (size_t)i] = (float)largest;
    const bool edge = detail > edgeCountThreshold;
    const bool texture = mid > textureCountThreshold;
    mosquitoes[lid] = inside && edge && texture;
    edges[lid] = inside && edge && !texture;
    textures[lid] = inside && texture && !edge;
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int span = 128; span > 0; span >>= 1) {
        if (lid < span) {
            mosquitoes[lid] += mosquitoes[lid + span];
            edges[lid] += edges[lid + span];
            textures[lid] += textures[lid + span];
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    if (lid != 0) return;

    atomic_add(&pTextureOut[MN_STATE_MOSQUITO], mosquitoes[0]);
    atomic_add(&pTextureOut[MN_STATE_EDGE], edges[0]);
    atomic_add(&pTextureOut[MN_STATE_TEXTURE], textures[0]);
    // The counts and the finished-group count are only ever touched by atomic operations, which
    // the runtime performs in program order (sequentially consistent), so the group that counts
    // last finds every other group's additions done. No separate fence: the runtime's kernel
    // library for compiled programs has none.
    const int groups = (int)(get_num_groups(0) * get_num_groups(1));
    if (atomic_inc(&pTextureOut[MN_STATE_FINISHED]) != groups - 1) return;

    // The last group: every other group's additions are done.
    const int M = atomic_add(&pTextureOut[MN_STATE_MOSQUITO], 0);
    const int E = atomic_add(&pTextureOut[MN_STATE_EDGE], 0);
    const int T = atomic_add(&pTextureOut[MN_STATE_TEXTURE], 0);
    const int blocks = ((width + 1) / 2) * ((height + 7) / 8);
    const float ratio = (float)T / (1.8f * (float)M + 0.001f);
    const float textureStrength =
        clamp(1.0f - (ratio - (mosquitoToTextureThreshold - mosquitoToTextureDev)) / (2.0f * mosquitoToTextureDev + 0.001f),
              0.3f, 1.0f);
    const float edgePercent = 100.0f * (float)E / (float)blocks;
    const float edgeStrength =
        clamp(1.0f - (edgePercent - (edgedBlocksCountThreshold - edgedBlocksCountDev)) / (2.0f * edgedBlocksCountDev + 0.001f),
              0.3f, 1.0f);
    const int index = pTextureOut[MN_STATE_RING_INDEX] & 3;
    pTextureOut[MN_STATE_RING + index] = as_int(min(textureStrength, edgeStrength));
    pTextureOut[MN_STATE_RING_INDEX] = (index + 1) & 3;
    const float sum = as_float(pTextureOut[MN_STATE_RING]) + as_float(pTextureOut[MN_STATE_RING + 1]) +
                      as_float(pTextureOut[MN_STATE_RING + 2]) + as_float(pTextureOut[MN_STATE_RING + 3]);
    pTextureOut[MN_STATE_STRENGTH] = as_int(sum / 4.0f);
}
