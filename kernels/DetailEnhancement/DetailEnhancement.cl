// Detail enhancement of a luma plane in up to three bands, and the final pass back to bytes.
// Band k low-passes the previous level with the 7-tap binomial filter (1 6 15 20 15 6 1) / 64
// whose taps lie 1, 2 or 4 samples apart, tracks the local maximum and minimum, and adds the
// difference between the two levels, weighted by gain maps made of the extremes, to the float
// result. All kernels work on quads of four samples: quad c of row r is element r * quads + c of
// the packed band buffers and sample column 4c of row r of the luma planes (row pitch in 32-bit
// units). A row index outside the picture is reflected, as often as it takes, without repeating
// the edge row.
#include "neb_cm.h"

#define DE_GROUP 256
#define DE_EPS 1.1920929e-7f
#define DE_TWO_PI 6.2831855f

typedef struct {
    int width;
    int height;
    int quads;  // (width + 3) / 4
    int pitch;  // row pitch / 4
} de_geometry;

typedef struct {
    float amplify;
    float overshoot;
    float noise;
    float adjust;
} de_control;

typedef struct {
    float lowest;
    float highest;
} de_range;

static inline int de_row(int y, int height) {
    if (height == 1) return 0;
    const int period = 2 * (height - 1);
    const int m = (int)abs(y) % period;
    return m >= height ? period - m : m;
}

static inline float4 de_binomial(float4 a3, float4 a2, float4 a1, float4 a0, float4 b1, float4 b2, float4 b3) {
    return 0.015625f * (a3 + b3) + 0.09375f * (a2 + b2) + 0.234375f * (a1 + b1) + 0.3125f * a0;
}

static inline float de_binomial1(__local const float* x, int s) {
    return 0.015625f * (x[-3 * s] + x[3 * s]) + 0.09375f * (x[-2 * s] + x[2 * s]) + 0.234375f * (x[-s] + x[s]) +
           0.3125f * x[0];
}

// The detail term of the lanes: amplify x detail x overshoot map x noise map x band map, damped
// by the window's minimum against its maximum (nothing where the window holds a 0).
static inline float4 de_term(float4 v, float4 M, float4 m, float4 D, de_control control, float4 mapB) {
    const float4 range = M - m;
    const float4 mapE = 1.0f - (0.5f * control.overshoot) * (1.0f + native_cos(DE_TWO_PI * (v - m + DE_EPS) / (range + DE_EPS)));
    const float4 q = range / control.noise;
    const float4 mapN = fmin((float4)(1.0f), q * q);
    return control.amplify * D * mapE * mapN * mapB * m / (M + DE_EPS);
}

// The lanes of the last quad of a row past the picture's width, taken from lanes inside it.
#define DE_FILL_LANES(T)                                                          \
    static inline T de_fill_##T(T value, int width) {                             \
        const int rest = width & 3;                                              \
        if (rest == 1) return (T)(value.x, value.x, value.x, value.x);          \
        if (rest == 2) return (T)(value.x, value.y, value.y, value.x);          \
        if (rest == 3) return (T)(value.x, value.y, value.z, value.z);          \
        return value;                                                            \
    }
DE_FILL_LANES(float4)
DE_FILL_LANES(uchar4)

// Whether this item writes quad c: the items inside the group's overlap of k quads on each
// side, and in the first group the first k items.
static inline bool de_writes(int l, int k, int c, int quads) {
    return c < quads && ((l >= k && l < DE_GROUP - k) || (get_group_id(0) == 0 && l < k));
}

// The horizontal pass of an interior quad at local index l: the binomial low-pass over taps s
// samples apart and the extrema over the seven taps (every tap, s = 1) or over the outer two and
// the centre.
static inline void de_horizontal(int l, int s, __local const float* l_vpass, __local const uchar* l_max,
                                 __local const uchar* l_min, float4* L, uchar4* M, uchar4* m) {
    float lp[4];
    uchar mx[4], mn[4];
    for (int i = 0; i < 4; ++i) {
        const int at = 4 * l + i;
        lp[i] = de_binomial1(l_vpass + at, s);
        uchar a = max(max(l_max[at - 3 * s], l_max[at]), l_max[at + 3 * s]);
        uchar b = min(min(l_min[at - 3 * s], l_min[at]), l_min[at + 3 * s]);
        for (int d = -2; s == 1 && d <= 2; ++d) {
            a = max(a, l_max[at + d]);
            b = min(b, l_min[at + d]);
        }
        mx[i] = a;
        mn[i] = b;
    }
    *L = (float4)(lp[0], lp[1], lp[2], lp[3]);
    *M = (uchar4)(mx[0], mx[1], mx[2], mx[3]);
    *m = (uchar4)(mn[0], mn[1], mn[2], mn[3]);
}

__kernel __attribute__((reqd_work_group_size(DE_GROUP, 1, 1))) void ProcessFirstBand(
    __global float4* restrict result, __global float4* restrict lopass, __global uchar4* restrict maxLocal,
    __global uchar4* restrict minLocal, __global const uchar* restrict image, de_geometry binfo, de_control control) {
    __local float l_vpass[DE_GROUP * 4];
    __local uchar l_max[DE_GROUP * 4], l_min[DE_GROUP * 4];
    const int k = 1;
    const int l = (int)get_local_id(0);
    const int c = (int)get_group_id(0) * (DE_GROUP - 2 * k) + l;
    const int W = binfo.width, H = binfo.height, Q = binfo.quads, pitch = binfo.pitch * 4;
    const int first = 2 * (int)get_global_id(1);
    for (int r = first; r < first + 2; ++r) {
        float4 vpass = (float4)(0.0f);
        uchar4 vmax = (uchar4)(0), vmin = (uchar4)(0), v = (uchar4)(0);
        if (c < Q) {
            uchar4 x[7];
            for (int d = 0; d < 7; ++d) x[d] = vload4(c, image + de_row(r + d - 3, H) * pitch);
            vmax = x[0];
            vmin = x[0];
            for (int d = 1; d < 7; ++d) {
                vmax = max(vmax, x[d]);
                vmin = min(vmin, x[d]);
            }
            vpass = de_binomial(convert_float4(x[0]), convert_float4(x[1]), convert_float4(x[2]), convert_float4(x[3]),
                                convert_float4(x[4]), convert_float4(x[5]), convert_float4(x[6]));
            v = x[3];
            if (c == Q - 1) {
                vpass = de_fill_float4(vpass, W);
                vmax = de_fill_uchar4(vmax, W);
                vmin = de_fill_uchar4(vmin, W);
                v = de_fill_uchar4(v, W);
            }
        }
        vstore4(vpass, l, l_vpass);
        vstore4(vmax, l, l_max);
        vstore4(vmin, l, l_min);
        barrier(CLK_LOCAL_MEM_FENCE);
        if (r < H && de_writes(l, k, c, Q)) {
            float4 L = vpass;
            uchar4 M = vmax, m = vmin;
            if (c >= k && c < Q - k) de_horizontal(l, 1, l_vpass, l_max, l_min, &L, &M, &m);
            const float4 fv = convert_float4(v);
            const int at = r * Q + c;
            result[at] = fv + de_term(fv, convert_float4(M), convert_float4(m), fv - L, control, (float4)(1.0f));
            lopass[at] = L;
            maxLocal[at] = M;
            minLocal[at] = m;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }
}

// The second and third bands: spacing s (2 or 4) over the previous band's low-pass values and
// extrema; the third band writes no buffer of its own (next buffers null).
static inline void de_later_band(int k, int s, __global float4* restrict result, __global float4* restrict nextLopass,
                                 __global uchar4* restrict nextMax, __global uchar4* restrict nextMin,
                                 __global const uchar* restrict image, __global const float4* restrict prevLopass,
                                 __global const uchar4* restrict prevMax, __global const uchar4* restrict prevMin,
                                 de_geometry binfo, de_control control, __local float* l_vpass, __local uchar* l_max,
                                 __local uchar* l_min) {
    const int l = (int)get_local_id(0);
    const int c = (int)get_group_id(0) * (DE_GROUP - 2 * k) + l;
    const int H = binfo.height, Q = binfo.quads;
    const int r = (int)get_global_id(1);
    float4 vpass = (float4)(0.0f);
    uchar4 vmax = (uchar4)(0), vmin = (uchar4)(0), centreMax = (uchar4)(0), centreMin = (uchar4)(0);
    if (c < Q) {
        const int reach = 3 * s;
        centreMax = prevMax[r * Q + c];
        centreMin = prevMin[r * Q + c];
        vmax = max(max(prevMax[de_row(r - reach, H) * Q + c], centreMax), prevMax[de_row(r + reach, H) * Q + c]);
        vmin = min(min(prevMin[de_row(r - reach, H) * Q + c], centreMin), prevMin[de_row(r + reach, H) * Q + c]);
        float4 x[7];
        for (int d = 0; d < 7; ++d) x[d] = prevLopass[de_row(r + (d - 3) * s, H) * Q + c];
        vpass = de_binomial(x[0], x[1], x[2], x[3], x[4], x[5], x[6]);
    }
    vstore4(vpass, l, l_vpass);
    vstore4(vmax, l, l_max);
    vstore4(vmin, l, l_min);
    barrier(CLK_LOCAL_MEM_FENCE);
    if (r < H && de_writes(l, k, c, Q)) {
        float4 L = vpass;
        uchar4 M = vmax, m = vmin;
        if (c >= k && c < Q - k) de_horizontal(l, s, l_vpass, l_max, l_min, &L, &M, &m);
        const int at = r * Q + c;
        const float4 v = convert_float4(vload4(c, image + r * binfo.pitch * 4));
        const float4 fM = convert_float4(M), fm = convert_float4(m);
        const float4 mapB =
            1.0f - (1.0f - control.adjust) * convert_float4(convert_int4(centreMax) - convert_int4(centreMin)) /
                       ((fM - fm) + DE_EPS);
        result[at] += de_term(v, fM, fm, prevLopass[at] - L, control, mapB);
        if (nextLopass) {
            nextLopass[at] = L;
            nextMax[at] = M;
            nextMin[at] = m;
        }
    }
}

__kernel __attribute__((reqd_work_group_size(DE_GROUP, 1, 1))) void ProcessSecondBand(
    __global float4* restrict result, __global float4* restrict nextLopass, __global uchar4* restrict nextMax,
    __global uchar4* restrict nextMin, __global const uchar* restrict image, __global const float4* restrict prevLopass,
    __global const uchar4* restrict prevMax, __global const uchar4* restrict prevMin, de_geometry binfo,
    de_control control) {
    __local float l_vpass[DE_GROUP * 4];
    __local uchar l_max[DE_GROUP * 4], l_min[DE_GROUP * 4];
    de_later_band(2, 2, result, nextLopass, nextMax, nextMin, image, prevLopass, prevMax, prevMin, binfo, control,
                  l_vpass, l_max, l_min);
}

__kernel __attribute__((reqd_work_group_size(DE_GROUP, 1, 1))) void ProcessThirdBand(
    __global float4* restrict result, __global const uchar* restrict image, __global const float4* restrict prevLopass,
    __global const uchar4* restrict prevMax, __global const uchar4* restrict prevMin, de_geometry binfo,
    de_control control) {
    __local float l_vpass[DE_GROUP * 4];
    __local uchar l_max[DE_GROUP * 4], l_min[DE_GROUP * 4];
    de_later_band(3, 4, result, 0, 0, 0, image, prevLopass, prevMax, prevMin, binfo, control, l_vpass, l_max, l_min);
}

// Each lane of the result rounded to the nearest level (half up) within the output range; the
// whole last quad of a row is written, its lanes past the width included.
__kernel __attribute__((reqd_work_group_size(DE_GROUP, 1, 1))) void Finalize(__global uchar* restrict output,
                                                                            __global const float4* restrict result,
                                                                            de_geometry binfo, de_range range) {
    const uint i = (uint)get_global_id(0);
    const uint Q = (uint)binfo.quads;
    const uint row = i / Q, quad = i % Q;
    if (row >= (uint)binfo.height) return;
    const float4 value = clamp(result[i] + 0.5f, range.lowest, range.highest);
    vstore4(convert_uchar4_sat(value), quad, output + row * (uint)binfo.pitch * 4);
}
