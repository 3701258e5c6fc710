// Deblocking of an NV12 picture in place, on the 8 x 8 grid of block-based compression.
//
// One work item per luma block (bx, by); W = width / 8 and H = height / 8 blocks. The planes
// come as linear buffers of 32-bit words (four samples each, the first in the lowest byte);
// pitches are in words, pixel positions are relative to (startX, startY) (chroma: halved).
// Maps are indexed by * W + bx.
//   DetectBlocks       measures the vertical boundary right of the block and the horizontal one
//                      below it: a weight and a filter class (0 none, 1 one pixel a side, 2 two);
//   DetectBlocksPass2  smooths the weights over the 3 x 3 blocks around each inner block;
//   VerticalRemoval    filters across the vertical boundaries, luma by the map, chroma (8 x 8
//                      blocks of sample pairs) by a decision of its own;
//   HorisontalRemoval  the same across the horizontal boundaries.
// Work items of one launch write disjoint samples, except the optional block outline, which
// shares its edge columns (rows) with the neighbouring item's filtering: the item that filters
// into an outlined neighbour draws that part of the outline again after its filtering, so the
// outline stands whichever item runs last.

// Flags and weights must match the host's float maths: no fused multiply-add.
#pragma OPENCL FP_CONTRACT OFF

#define DEBLOCK_WG __attribute__((reqd_work_group_size(8, 8, 1)))

// Ten lines along a boundary (k = 0 and 9 are the neighbours before and after the block's
// eight) of six samples across it; the boundary lies between c = 2 and c = 3.
typedef struct {
    int p[10][6];
} deblock_strip;

static inline float deblock_scharr(const deblock_strip* s, int k, int c) {
    const int gx = 3 * (s->p[k - 1][c + 1] - s->p[k - 1][c - 1]) + 10 * (s->p[k][c + 1] - s->p[k][c - 1]) +
                   3 * (s->p[k + 1][c + 1] - s->p[k + 1][c - 1]);
    const int gy = 3 * (s->p[k + 1][c - 1] - s->p[k - 1][c - 1]) + 10 * (s->p[k + 1][c] - s->p[k - 1][c]) +
                   3 * (s->p[k + 1][c + 1] - s->p[k - 1][c + 1]);
    return sqrt((float)(gx * gx + gy * gy));
}

static void deblock_measure(const deblock_strip* s, float threshold, float* weight, int* flag) {
    int sum1 = 0, dmax = 0, dmin = 255, in1 = 0, in2 = 0;
    int low1 = 255, high1 = 0, low2 = 255, high2 = 0;
    for (int k = 1; k <= 8; ++k) {
        const int d = (int)abs(s->p[k][2] - s->p[k][3]);
        sum1 += d;
        dmax = max(dmax, d);
        dmin = min(dmin, d);
        in1 += (int)abs(s->p[k][1] - s->p[k][2]);
        in2 += (int)abs(s->p[k][3] - s->p[k][4]);
        for (int c = 0; c < 3; ++c) {
            low1 = min(low1, s->p[k][c]);
            high1 = max(high1, s->p[k][c]);
            low2 = min(low2, s->p[k][c + 3]);
            high2 = max(high2, s->p[k][c + 3]);
        }
    }
    const float s1 = (float)sum1;
    float res = (float)(sum1 - in1 - in2);
    // One line carrying at least 40 % of the step, or an even step with little inside the
    // blocks, is a real edge rather than a block boundary.
    if (s1 > 0.001f && 0.4f * s1 - (float)dmax < 0.001f) res = -1234.0f;
    if (s1 > 80.0f && s1 < 300.0f && (float)(dmax - dmin) - 0.05f * s1 < 0.001f && res - 0.6f * s1 < 0.001f)
        res = -1234.0f;
    const float range1 = (float)(high1 - low1);
    const float range2 = (float)(high2 - low2);

    float edgeSum = 0.0f;
    int left = 0, right = 0;
    for (int k = 1; k <= 8; ++k) {
        const float el = fmax(0.0f, deblock_scharr(s, k, 2) - threshold) / 100.0f;
        const float er = fmax(0.0f, deblock_scharr(s, k, 3) - threshold) / 100.0f;
        edgeSum += el;
        edgeSum += er;
        left += (int)el > 0;
        right += (int)er > 0;
    }
    if ((float)left > 6.1f) edgeSum = 140.0f;
    if ((float)right > 6.1f) edgeSum = 140.0f;
    if ((float)(left + right) > 8.1f) edgeSum = 69.0f;

    const float t = fmax(range1, range2);
    const float minStep = t < 20.0f ? 15.0f : 30.0f;
    const float maxStep = fmin(256.0f, 100.0f + 3.0f * t);
    const float knee = t < 6.0f ? 80.0f : 600.0f;
    float a = fmax(0.0f, s1 - knee);
    a = a / (a + 0.1f * knee);
    float b = fmin(1.0f, edgeSum / 70.0f);
    b = b * b;

    int cls = 2;
    if (range1 > 20.0f) cls = 1;
    if (range2 > 20.0f) cls = 1;
    if (s1 > maxStep) cls = 1;
    if (edgeSum > 0.1f) cls = 1;
    if (edgeSum > 70.0f) cls = 0;
    if (res < -2.0f * s1) cls = 0;

    const float sig = 1.0f / (1.0f + exp(-25.0f * (res / (s1 + 1.0f) + 0.15f)));
    float w = fmax(0.0f, sig - (a + b));
    if (s1 < minStep) w = 0.0f;
    if (fabs(range1 - range2) > 100.0f) w = 0.0f;
    *weight = w;
    *flag = cls;
}

__kernel DEBLOCK_WG void DetectBlocks(__global const uint* yBuffer, __global int* vFlag, __global int* hFlag,
                                      __global float* weightsV, __global float* weightsH, int width, int height,
                                      int pitchY, int startX, int startY, int slider) {
    const int bx = get_global_id(0);
    const int by = get_global_id(1);
    const int W = width / 8;
    const int H = height / 8;
    if (bx >= W || by >= H) return;
    __global const uchar* luma = (__global const uchar*)yBuffer;
    const size_t pitch = (size_t)pitchY * 4u;
    const float threshold = (float)max(100, 18 * slider - 116);
    const int index = by * W + bx;
    deblock_strip s;

    if (bx < W - 1) {
        for (int k = 0; k < 10; ++k) {
            const int y = clamp(8 * by - 1 + k, 0, height - 1);
            __global const uchar* row = luma + (size_t)(startY + y) * pitch + startX + 8 * bx + 5;
            for (int c = 0; c < 6; ++c) s.p[k][c] = row[c];
        }
        float weight;
        int flag;
        deblock_measure(&s, threshold, &weight, &flag);
        weightsV[index] = weight;
        vFlag[index] = flag;
    }
    if (by < H - 1) {
        for (int k = 0; k < 10; ++k) {
            int x = 8 * bx - 1 + k;
            if (k == 0 && bx == 0) x = 8 * bx;
            if (k == 9 && bx == W - 1) x = 8 * bx + 7;
            __global const uchar* column = luma + (size_t)(startY + 8 * by + 5) * pitch + startX + x;
            for (int c = 0; c < 6; ++c) s.p[k][c] = column[(size_t)c * pitch];
        }
        float weight;
        int flag;
        deblock_measure(&s, threshold, &weight, &flag);
        weightsH[index] = weight;
        hFlag[index] = flag;
    }
}

__kernel DEBLOCK_WG void DetectBlocksPass2(__global const float* weightsVIn, __global const float* weightsHIn,
                                           __global float* weightsVOut, __global float* weightsHOut, int W, int H) {
    const int bx = get_global_id(0);
    const int by = get_global_id(1);
    if (bx >= W || by >= H) return;
    const int index = by * W + bx;
    float v = weightsVIn[index];
    float h = weightsHIn[index];
    if (bx > 0 && bx < W - 1 && by > 0 && by < H - 1) {
        v = 0.0f;
        h = 0.0f;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                v += weightsVIn[index + dy * W + dx];
                h += weightsHIn[index + dy * W + dx];
            }
        }
        v /= 9.0f;
        h /= 9.0f;
    }
    weightsVOut[index] = v;
    weightsHOut[index] = h;
}

// Six luma samples across one boundary, `step` bytes apart (L2 L1 L0 | R0 R1 R2), in place.
static inline void deblock_filter_luma(__global uchar* s, size_t step, int flag, float w) {
    const float d = 1.0f + 2.0f * w;
    const float l2 = s[0], l1 = s[step], l0 = s[2 * step], r0 = s[3 * step], r1 = s[4 * step], r2 = s[5 * step];
    const float newL0 = native_divide(l0 + w * r0 + w * l1, d);
    const float newR0 = native_divide(r0 + w * r1 + w * l0, d);
    s[2 * step] = convert_uchar_sat_rte(newL0);
    s[3 * step] = convert_uchar_sat_rte(newR0);
    if (flag == 2) {
        s[step] = convert_uchar_sat_rte(native_divide(l1 + w * newL0 + w * l2, d));
        s[4 * step] = convert_uchar_sat_rte(native_divide(r1 + w * r2 + w * newR0, d));
    }
}

// One channel across one chroma boundary: eight lines (`line` bytes apart) of four samples
// (`step` bytes apart: a b | c e), in place.
static void deblock_filter_chroma(__global uchar* s, size_t step, size_t line) {
    float sum = 0.0f, res = 0.0f;
    int low = 255, high = 0;
    for (int i = 0; i < 8; ++i) {
        __global const uchar* q = s + i * line;
        const int a = q[0], b = q[step], c = q[2 * step], e = q[3 * step];
        // abs of an int is unsigned in OpenCL C: back to int before subtracting.
        const int step = (int)abs(c - b);
        sum += (float)step;
        res += (float)(step - (int)abs(b - a) - (int)abs(e - c));
        low = min(low, min(b, c));
        high = max(high, max(b, c));
    }
    float w = (9.0f - sum < 0.0001f && res > 0.0001f) ? 1.0f : 0.0f;
    float m = fmax(0.0f, (float)(high - low) - 40.0f);
    m = m / (m + 5.0f);
    float sm = fmax(0.0f, sum - 100.0f);
    sm = sm / (sm + 12.5f);
    w = clamp(w - m - sm, 0.0f, 1.0f);
    const float d = 1.0f + 2.0f * w;
    for (int i = 0; i < 8; ++i) {
        __global uchar* q = s + i * line;
        const float a = q[0], b = q[step], c = q[2 * step], e = q[3 * step];
        q[step] = convert_uchar_sat_rte((b + w * c + w * a) / d);
        q[2 * step] = convert_uchar_sat_rte((c + w * b + w * e) / d);
    }
}

// The white outline of one block, byte by byte so that no neighbouring sample is rewritten.
static void deblock_outline(__global uchar* block, size_t pitch) {
    for (int i = 0; i < 8; ++i) {
        block[i] = 255;
        block[7 * pitch + i] = 255;
        block[i * pitch] = 255;
        block[i * pitch + 7] = 255;
    }
}

// The part of a block's outline that the filtering of the boundary before it reaches: its first
// three samples along `step` (1: columns, pitch: rows) in the two outline lines, and the whole
// outline line at 0. `across` is the other direction.
static void deblock_outline_leading(__global uchar* block, size_t step, size_t across) {
    for (int i = 0; i < 8; ++i) block[i * across] = 255;
    for (int i = 0; i < 3; ++i) {
        block[i * step] = 255;
        block[7 * across + i * step] = 255;
    }
}

// The luma half of one block's removal: the boundary after the block along `step` (1: the
// boundary on its right, the pitch: the boundary below it), eight lines `across` apart, then the
// block map's outline of this block and the leading part of the next block's. `pos` and `count`
// are the block's place and the number of blocks in that direction, `next` the index step to the
// next block; the last block has no boundary after it.
static inline void deblock_remove_luma(__global uchar* block, size_t step, size_t across, size_t pitch,
                                       __global const int* flags, __global const float* weights, int index,
                                       int next, int pos, int count, int drawBlockMap) {
    if (pos >= count - 1) return;
    const int flag = flags[index];
    const float w = flag == 0 ? 0.0f : weights[index];
    for (int i = 0; i < 8; ++i) deblock_filter_luma(block + i * across + 5 * step, step, flag, w);
    if (drawBlockMap && w > 0.1f) deblock_outline(block, pitch);
    if (drawBlockMap && pos + 1 < count - 1) {
        if (flags[index + next] != 0 && weights[index + next] > 0.1f)
            deblock_outline_leading(block + 8 * step, step, across);
    }
}

__kernel DEBLOCK_WG void VerticalRemoval(__global uint* yBuffer, __global uint* uvBuffer, __global const int* flags,
                                         __global const float* weights, int width, int height, int pitchY,
                                         int pitchUV, int startX, int startY, int drawBlockMap) {
    const int bx = get_global_id(0);
    const int by = get_global_id(1);
    const int W = width / 8;
    const int H = height / 8;
    if (bx >= W || by >= H) return;
    const size_t lumaPitch = (size_t)pitchY * 4u;
    const size_t chromaPitch = (size_t)pitchUV * 4u;
    __global uchar* block = (__global uchar*)yBuffer + (size_t)(startY + 8 * by) * lumaPitch + startX + 8 * bx;

    deblock_remove_luma(block, 1, lumaPitch, lumaPitch, flags, weights, by * W + bx, 1, bx, W, drawBlockMap);
    if (bx < W / 2 - 1 && by < H / 2) {
        __global uchar* chroma =
            (__global uchar*)uvBuffer + (size_t)(startY / 2 + 8 * by) * chromaPitch + 2 * (startX / 2 + 8 * bx + 6);
        deblock_filter_chroma(chroma, 2, chromaPitch);
        deblock_filter_chroma(chroma + 1, 2, chromaPitch);
    }
}

__kernel DEBLOCK_WG void HorisontalRemoval(__global uint* yBuffer, __global uint* uvBuffer, __global const int* flags,
                                           __global const float* weights, int width, int height, int pitchY,
                                           int pitchUV, int startX, int startY, int drawBlockMap) {
    const int bx = get_global_id(0);
    const int by = get_global_id(1);
    const int W = width / 8;
    const int H = height / 8;
    if (bx >= W || by >= H) return;
    const size_t lumaPitch = (size_t)pitchY * 4u;
    const size_t chromaPitch = (size_t)pitchUV * 4u;
    __global uchar* block = (__global uchar*)yBuffer + (size_t)(startY + 8 * by) * lumaPitch + startX + 8 * bx;

    deblock_remove_luma(block, lumaPitch, 1, lumaPitch, flags, weights, by * W + bx, W, by, H, drawBlockMap);
    if (by < H / 2 - 1 && bx < W / 2) {
        __global uchar* chroma =
            (__global uchar*)uvBuffer + (size_t)(startY / 2 + 8 * by + 6) * chromaPitch + 2 * (startX / 2 + 8 * bx);
        deblock_filter_chroma(chroma, chromaPitch, 2);
        deblock_filter_chroma(chroma + 1, chromaPitch, 2);
    }
}
