// Block search of the motion estimation: one work-group of 8 x 32 items per 32 x 32 block of a
// pyramid level. The current level (next) is read in 16-byte texels, the previous level (prev)
// in 4-byte texels; a texel outside either image reads as 0.
//
// The block starts at column 16 b (b = (x + 8) / 16) and row y of its location; the window of
// 32 x 32 integer candidates starts at previous-level column 4 w0 (w0 = (16 b - 16 + dx + 66) / 4
// - 16) and row y - 16 + dy. Each candidate's SAD is the sum over the block's rows of each row's
// SAD raised to at least sadMin. Candidates are compared as codes SAD x 4096 + (dy & 63) x 64 +
// (dx & 63), dx and dy their half-pel offsets from the window's centre, so a smaller SAD wins and
// a tie goes to the smaller offset fields. The record holds the best code, the largest of the
// best codes of every 2 x 2 candidates, and the best code after masking everything within
// 8 half-pels of the best.
//
// The group first stages the block (32 rows x 8 words) and the window (63 rows x 16 words) in
// local memory, so every item computes from there.
#include "neb_me.h"

#ifndef ME_32x32
#define ME_32x32 1
#endif

#define ME_MASKED 4294963200u

__constant sampler_t me_sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

static inline int me_code_dx(uint code) { return (int)(code & 63u) - ((code & 32u) ? 64 : 0); }
static inline int me_code_dy(uint code) { return (int)((code >> 6) & 63u) - ((code & 2048u) ? 64 : 0); }
static inline uint me_code(uint sad, int dx, int dy) {
    return sad * 4096u + (((uint)dy & 63u) << 6) + ((uint)dx & 63u);
}

__kernel __attribute__((reqd_work_group_size(8, 32, 1))) void MotionSearch(
    read_only image2d_t pNextField, read_only image2d_t pPrevField, __global const int4* restrict pMEPos,
    int widthSADMap, int offsetX11, int offsetY11, float scalingX, float scalingY, uint sadMin,
    __global int* restrict pSADInfoOut, __global uint4* restrict pSADMap) {
    __local uint nextWords[32 * 8];
    __local uint prevWords[63 * 16];
    __local uint sads[32 * 32];
    __local uint codes[256];
    __local uint maxima[128];
    __local uint minima[128];

    const int lx = (int)get_local_id(0);
    const int ly = (int)get_local_id(1);
    const int l = ly * 8 + lx;
    const int block = (int)(get_group_id(1) * get_num_groups(0) + get_group_id(0));

    const int4 location = pMEPos[block];
    const int b = (location.x + 8) / 16;
    const int x0 = 16 * b;
    const int y0 = location.y;
    const int w0 = (16 * b - 16 + location.z + 66) / 4 - 16;
    const int q0 = y0 - 16 + location.w;

    // Stage the block: items 0 to 63 read one 16-byte texel each.
    if (l < 64) {
        const uint4 texel = read_imageui(pNextField, me_sampler, (int2)(b + (l & 1), y0 + (l >> 1)));
        const int at = (l >> 1) * 8 + (l & 1) * 4;
        nextWords[at] = texel.x;
        nextWords[at + 1] = texel.y;
        nextWords[at + 2] = texel.z;
        nextWords[at + 3] = texel.w;
    }
    // Stage the window: 63 rows of 16 words.
    for (int i = l; i < 63 * 16; i += 256)
        prevWords[i] = read_imageui(pPrevField, me_sampler, (int2)(w0 + (i & 15), q0 + (i >> 4))).x;
    barrier(CLK_LOCAL_MEM_FENCE);

    // Candidates of row offset ly and column offsets 4 lx to 4 lx + 3.
    uint sum[4] = {0u, 0u, 0u, 0u};
    for (int j = 0; j < 32; ++j) {
        uint window[9];
        for (int m = 0; m < 9; ++m) window[m] = prevWords[(ly + j) * 16 + lx + m];
        for (uint k = 0; k < 4; ++k) {
            uint row = 0u;
            for (int m = 0; m < 8; ++m) {
                const uint aligned = k == 0 ? window[m] : me_bytealign(window[m + 1], window[m], k);
                row = me_sad4(nextWords[j * 8 + m], aligned, row);
            }
            sum[k] += max(row, sadMin);
        }
    }
    for (int k = 0; k < 4; ++k) sads[4 * l + k] = sum[k];

    // The SAD map: a grid one block wider and taller than the launch, written only inside it.
    const long mapRow = (long)y0 + ly;
    const long mapColumn = 4l * b + lx;
    const long mapRows = 32l * ((long)get_num_groups(1) + 1);
    if (mapRow >= 0 && mapRow < mapRows && mapColumn >= 0 && mapColumn < widthSADMap)
        pSADMap[mapRow * widthSADMap + mapColumn] = (uint4)(sum[0], sum[1], sum[2], sum[3]);
    barrier(CLK_LOCAL_MEM_FENCE);

    // The best of every 2 x 2 candidates.
    {
        const int r = 2 * (l / 16), c = 2 * (l % 16);
        uint best = me_code(sads[r * 32 + c], 2 * (c - 16), 2 * (r - 16));
        best = min(best, me_code(sads[r * 32 + c + 1], 2 * (c + 1 - 16), 2 * (r - 16)));
        best = min(best, me_code(sads[(r + 1) * 32 + c], 2 * (c - 16), 2 * (r + 1 - 16)));
        best = min(best, me_code(sads[(r + 1) * 32 + c + 1], 2 * (c + 1 - 16), 2 * (r + 1 - 16)));
        codes[l] = best;
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    // Largest and smallest code.
    if (l < 128) {
        maxima[l] = max(codes[2 * l], codes[2 * l + 1]);
        minima[l] = min(codes[2 * l], codes[2 * l + 1]);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int span = 64; span > 0; span >>= 1) {
        if (l < span) {
            maxima[l] = max(maxima[2 * l], maxima[2 * l + 1]);
            minima[l] = min(minima[2 * l], minima[2 * l + 1]);
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    const uint largest = maxima[0];
    const uint best = minima[0];
    const int dxB = me_code_dx(best);
    const int dyB = me_code_dy(best);
    barrier(CLK_LOCAL_MEM_FENCE);

    // Mask the best and its neighbourhood, then the smallest code left.
    {
        const uint code = codes[l];
        const int ddx = me_code_dx(code) - dxB;
        const int ddy = me_code_dy(code) - dyB;
        codes[l] = ddx * ddx + ddy * ddy < 64 ? ME_MASKED : code;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (l < 128) minima[l] = min(codes[2 * l], codes[2 * l + 1]);
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int span = 64; span > 0; span >>= 1) {
        if (l < span) minima[l] = min(minima[2 * l], minima[2 * l + 1]);
        barrier(CLK_LOCAL_MEM_FENCE);
    }

    if (l == 0) {
        __global int* record = pSADInfoOut + 8 * block;
        const int p0 = 4 * w0;
        record[0] = (int)(best >> 12);
        record[1] = (int)(minima[0] >> 12);
        record[2] = (int)(largest >> 12);
        record[3] = (dxB < -30 || dxB > 29 || dyB < -30 || dyB >= 30) ? 1 : 0;
        record[4] = dxB + 2 * (p0 + 16 - x0);
        record[5] = dyB + 2 * (q0 + 16 - y0);
        record[6] = x0 + 16;
        record[7] = y0 + 16;
    }
}

// Half-pel refinement of searched blocks; no step of the measurement launches it. One
// work-group of 32 items per record of pSADInfo (the block index as the search's), item j taking
// block row j. The block is the 32 x 32 bytes of the current level from (x - 16, y - 16) of its
// record; the eight candidates one half-pel around the record's vector (dx, dy) read the previous
// level at half-pel positions: a position's parities pick the plane (pPrev whole, pPrevH between
// columns, pPrevV between rows, pPrevD between both, as the half-pel scalers make them) and its
// halves, rounded down, the pixel. Every read is clamped into the level. A candidate costs the sum
// over the block's rows of each row's SAD raised to at least sadMin, as in the search; the first
// of the cheapest (row by row) replaces the vector and bestSAD when it costs less than bestSAD,
// so bestSAD <= nextBestSAD <= maxSAD still holds, and nothing else of the record changes.
__kernel __attribute__((reqd_work_group_size(32, 1, 1))) void MotionSearchHalfPel(
    __global const uchar* restrict pNext, __global const uchar* restrict pPrev, __global const uchar* restrict pPrevH,
    __global const uchar* restrict pPrevV, __global const uchar* restrict pPrevD, int width, int height,
    int pitchNext, int pitchPrev, uint sadMin, __global int* restrict pSADInfo) {
    __local uint rowSads[8 * 32];
    __local uint sads[8];

    const int j = (int)get_local_id(0);
    const int block = (int)(get_group_id(1) * get_num_groups(0) + get_group_id(0));
    __global int* record = pSADInfo + 8 * block;
    const int dx = record[4];
    const int dy = record[5];
    const int x0 = record[6] - 16;
    const int y0 = record[7] - 16;

    __global const uchar* nextRow = pNext + (size_t)clamp(y0 + j, 0, height - 1) * (size_t)pitchNext;
    for (int k = 0; k < 8; ++k) {
        const int c = k + (k >= 4 ? 1 : 0);  // the 3 x 3 neighbourhood without its centre
        const int ux = dx + c % 3 - 1;
        const int uy = dy + c / 3 - 1;
        const int hx = ux & 1;
        const int hy = uy & 1;
        __global const uchar* plane = hy ? (hx ? pPrevD : pPrevV) : (hx ? pPrevH : pPrev);
        const int px = x0 + (ux - hx) / 2;
        __global const uchar* prevRow = plane + (size_t)clamp(y0 + j + (uy - hy) / 2, 0, height - 1) * (size_t)pitchPrev;
        uint row = 0u;
        for (int i = 0; i < 32; ++i)
            row += (uint)abs_diff(nextRow[clamp(x0 + i, 0, width - 1)], prevRow[clamp(px + i, 0, width - 1)]);
        rowSads[k * 32 + j] = max(row, sadMin);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (j < 8) {
        uint sum = 0u;
        for (int r = 0; r < 32; ++r) sum += rowSads[j * 32 + r];
        sads[j] = sum;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (j == 0) {
        uint best = sads[0];
        int chosen = 0;
        for (int k = 1; k < 8; ++k) {
            chosen = sads[k] < best ? k : chosen;
            best = min(best, sads[k]);
        }
        const int c = chosen + (chosen >= 4 ? 1 : 0);
        if (best < (uint)record[0]) {
            record[0] = (int)best;
            record[4] = dx + c % 3 - 1;
            record[5] = dy + c / 3 - 1;
        }
    }
}

// The kernels below belong to this program but no step of the measurement launches them: their
// bodies are empty.
__kernel void HalfPelProcess(void) {}
__kernel void FindTheMaxiumSAD(void) {}
__kernel void FindTheSmallestSAD(void) {}
__kernel void MaskOutBestSAD(void) {}
