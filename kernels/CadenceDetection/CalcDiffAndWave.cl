// Measures three fields of a stream for cadence detection: prev and next have the same parity,
// curr the other one and lies between them in time.
//
// Buffers hold 8-bit luma as 32-bit words (four samples a word, the first in the lowest bits);
// each field starts `offset` bytes into its buffer and its rows are `stride` bytes apart. Work
// item (gx, gy) handles word gx of field row gy; items on the border of the field only take
// part in the reduction.
//
// For every sample: diff, the difference of the horizontally smoothed samples of prev and next
// (what changed between the two fields of one parity), and the wave test, whether the rows of
// next and curr interleaved around the sample form a comb. The work group sums its threshold
// and wave counts and takes its largest difference, then adds them to results:
// [0] largest difference (atomic max), [1] samples with diff >= 20, [2] wave count.

#define GROUP_W 16
#define GROUP_H 16
#define GROUP_SIZE (GROUP_W * GROUP_H)
#define WAVE_LIMIT 60
#define DIFF_LIMIT 20.0f

// Sample j (-1..4) around word x of a row: the words on either side give the neighbours.
inline int sampleAt(__global const uint* row, int x, int j) {
    const int word = x + (j < 0 ? -1 : (j > 3 ? 1 : 0));
    const int byte = (j + 4) & 3;
    return (int)((row[word] >> (8 * byte)) & 0xffu);
}

inline int sum3(__global const uint* row, int x, int j) {
    return sampleAt(row, x, j - 1) + sampleAt(row, x, j) + sampleAt(row, x, j + 1);
}

inline int smooth3(__global const uint* row, int x, int j) {
    return sampleAt(row, x, j - 1) + 2 * sampleAt(row, x, j) + sampleAt(row, x, j + 1);
}

__kernel __attribute__((reqd_work_group_size(GROUP_W, GROUP_H, 1))) void CalcDiffAndWave(
    __global const uint* prev, __global const uint* curr, __global const uint* next, int prevOffset, int currOffset,
    int nextOffset, int width, int height, int stride, int isOddfield, __global uint* results) {
    __local uint threshCounts[GROUP_SIZE];
    __local uint maxDiffs[GROUP_SIZE];
    __local uint waveCounts[GROUP_SIZE];

    const int gx = get_global_id(0);
    const int gy = get_global_id(1);
    const int lid = get_local_id(1) * GROUP_W + get_local_id(0);

    uint threshCount = 0, maxDiff = 0, waveCount = 0;
    if (gx > 0 && gx < width / 4 - 1 && gy > 0 && gy < height - 1) {
        const int rowWords = stride / 4;
        const int top = rowWords * (gy - 1);
        const int central = top + rowWords;
        const int bottom = central + rowWords;
        __global const uint* p = prev + prevOffset / 4;
        __global const uint* c = curr + currOffset / 4;
        __global const uint* n = next + nextOffset / 4;

        __global const uint* nextTop = n + top;
        __global const uint* nextCentral = n + central;
        __global const uint* nextBottom = n + bottom;
        __global const uint* prevCentral = p + central;
        __global const uint* rowA = isOddfield ? c + central : c + top;
        __global const uint* rowB = isOddfield ? c + bottom : c + central;

        for (int j = 0; j < 4; ++j) {
            const float diff =
                fabs((float)(smooth3(prevCentral, gx, j) - smooth3(nextCentral, gx, j))) / 4.0f;
            const int nt = sum3(nextTop, gx, j);
            const int nc = sum3(nextCentral, gx, j);
            const int nb = sum3(nextBottom, gx, j);
            const int ra = sum3(rowA, gx, j);
            const int rb = sum3(rowB, gx, j);
            const int waveA = nt + nc - 2 * ra;
            const int waveB = ra + rb - 2 * nc;
            const int waveC = nc + nb - 2 * rb;
            if (abs(waveA) >= WAVE_LIMIT && abs(waveB) >= WAVE_LIMIT && abs(waveC) >= WAVE_LIMIT &&
                waveA * waveC > 0 && waveA * waveB < 0 && diff > DIFF_LIMIT)
                ++waveCount;
            if (diff >= DIFF_LIMIT) ++threshCount;
            maxDiff = max(maxDiff, (uint)diff);
        }
    }
    threshCounts[lid] = threshCount;
    maxDiffs[lid] = maxDiff;
    waveCounts[lid] = waveCount;
    barrier(CLK_LOCAL_MEM_FENCE);

    // A barrier at every step: a CPU runs no lock-step warps.
    for (int step = GROUP_SIZE / 2; step > 0; step >>= 1) {
        if (lid < step) {
            threshCounts[lid] += threshCounts[lid + step];
            maxDiffs[lid] = max(maxDiffs[lid], maxDiffs[lid + step]);
            waveCounts[lid] += waveCounts[lid + step];
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    if (lid == 0) {
        atomic_add(&results[2], waveCounts[0]);
        atomic_add(&results[1], threshCounts[0]);
        atomic_max(&results[0], maxDiffs[0]);
    }
}
