// Shared pieces of the colour-management kernels: byte access and packing of 32-bit texels, the
// hue and region functions of the colour-stretch tables, the final pass's stretch and blue
// stretch, and the skin-tone histogram and correction functions. Floating-point contraction is
// off so that every kernel rounds as written and as the host model does.
//
// A region record is 24 floats: the luma window (slots 0-4), the hue window (5-9) and the
// saturation window (10-14), each four ascending breakpoints and a divisor; then the hue centre
// (15), the saturation boost (16), the luma boost (17), the hue rotation (18), the hue-keeping
// factor (19) and two chroma offsets (20, 21).
#ifndef NEB_CM_H
#define NEB_CM_H

#pragma OPENCL FP_CONTRACT OFF
#pragma OPENCL EXTENSION cl_khr_fp64 : enable

#define CM_REGION_FLOATS 24
#define CM_REGIONS 6
#define CM_PI 3.141593f
#define CM_TWO_PI 6.283185f
#define CM_DEGREES 57.29578f

// The planes are read with whole coordinates; a texel outside the image reads as 0.
__constant sampler_t cm_sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

// Single-precision quotient and square root, each rounded once to the nearest float (as IEEE
// arithmetic gives them), where OpenCL would allow a few units in the last place: the region
// weights, histogram bins and truncated factors follow them to the last bit.
static inline float cm_div(float a, float b) { return (float)((double)a / (double)b); }
static inline float cm_sqrt(float x) { return (float)sqrt((double)x); }

static inline float cm_unpack(uint texel, int index) { return (float)((texel >> (8 * index)) & 0xFFu); }

// Four values into a texel, first value in byte 0: each rounded to the nearest integer and
// saturated to 0 ... 255.
static inline uint cm_pack(float a, float b, float c, float d) {
    return (uint)convert_uchar_sat_rte(a) | (uint)convert_uchar_sat_rte(b) << 8 |
           (uint)convert_uchar_sat_rte(c) << 16 | (uint)convert_uchar_sat_rte(d) << 24;
}

// The piecewise-linear window of `w` (four breakpoints, then a divisor applied to x when not 0):
// rising from b0 to b1, flat at 1 up to b2, falling to b3, 0 elsewhere and for NaN.
static inline float PicewiseWindow(float x, __global const float* w) {
    const float v = w[4] != 0.0f ? cm_div(x, w[4]) : x;
    float r = 0.0f;
    r = (v >= w[0] && v < w[1]) ? cm_div(v - w[0], w[1] - w[0]) : r;
    r = (v >= w[1] && v < w[2]) ? 1.0f : r;
    r = (v >= w[2] && v < w[3]) ? 1.0f - cm_div(v - w[2], w[3] - w[2]) : r;
    return r;
}

// The angle of (u, v) = (U, V) in (-pi, pi], through asin. The arcsine is taken in double
// precision and rounded once, so that the angle is the nearest float, as the host's is: the
// region weights, and the truncated blending factor made of them, follow it to the last bit.
static inline float atan2_new(float v, float u) {
    const float c = cm_div(v, u);
    const float a = (float)asin((double)cm_div(c, cm_sqrt(1.0f + c * c)));
    float r = u > 0.0f ? a : (v < 0.0f ? a - CM_PI : a + CM_PI);
    r = u == 0.0f ? (v > 0.0f ? 1.570796f : (v < 0.0f ? -1.570796f : 0.0f)) : r;
    return r;
}

// The weight of a hue and saturation in a region; a hue window that misses tries once round the
// circle each way.
static inline float CheckRegion(float hue, float saturation, __global const float* region) {
    const float centre = region[15];
    float w = PicewiseWindow(hue - centre, region + 5);
    if (w == 0.0f)
        w = PicewiseWindow(hue - centre - CM_TWO_PI, region + 5) + PicewiseWindow(hue - centre + CM_TWO_PI, region + 5);
    return w * PicewiseWindow(saturation, region + 10);
}

// The corrected chroma pair of (U, V) over the six regions and the companion entry: the
// strongest and second strongest region (255 for none), their blending factor and the
// luma-boost code (127 for no change).
static inline void Correction(float U, float V, __global const float* regions, float* outU, float* outV,
                              uchar4* companion) {
    const float u = U - 128.0f, v = V - 128.0f;
    const float s = cm_sqrt(u * u + v * v);
    const float h = atan2_new(v, u);
    float rotation = 0.0f, boost = 1.0f, lumaBoost = 1.0f, offset = 0.0f;
    int first = 255, second = 255, blend = 0;
    float firstWeight = 0.0f, secondWeight = 0.0f;
    for (int i = 0; i < CM_REGIONS; ++i) {
        __global const float* region = regions + CM_REGION_FLOATS * i;
        const float w = CheckRegion(h, s, region);
        float d = h - region[15];
        d = d > CM_PI ? d - CM_TWO_PI : d;
        d = d < -CM_PI ? d + CM_TWO_PI : d;
        rotation += w * (region[18] + (1.0f - region[19]) * d);
        boost *= w * (region[16] - 1.0f) + 1.0f;
        lumaBoost *= w * (region[17] - 1.0f) + 1.0f;
        offset += w * region[20] + w * region[21];
        if (w > firstWeight) {
            second = first;
            first = i;
            blend = (int)cm_div(w * 255.0f, w + firstWeight);
            secondWeight = firstWeight;
            firstWeight = w;
        } else if (w > secondWeight) {
            second = i;
            blend = (int)cm_div(firstWeight * 255.0f, firstWeight + w);
            secondWeight = w;
        }
    }
    const float a = h + rotation, r = s * boost;
    *outU = min(255.0f, max(0.0f, r * cos(a) + 128.0f + offset));
    *outV = min(255.0f, max(0.0f, r * sin(a) + 128.0f));
    const int code = (int)((lumaBoost - 1.0f) * 127.0f + 127.0f);
    *companion = (uchar4)((uchar)first, (uchar)second, (uchar)blend, (uchar)code);
}

// The stretched value of one chroma component and the luma factor of its block, from the block
// luma, the table's value and the companion entry. Returns the power of the table.
static inline float ColorStretchPower(float y, uint companion, __global const float* regions) {
    const uint first = companion & 0xFFu, second = (companion >> 8) & 0xFFu;
    const float blend = cm_unpack(companion, 2);
    const int firstIndex = (int)min(first, (uint)(CM_REGIONS - 1));
    const int secondIndex = (int)min(second, (uint)(CM_REGIONS - 1));
    const float p1 = PicewiseWindow(y, regions + CM_REGION_FLOATS * firstIndex);
    const float p2 = second < (uint)CM_REGIONS ? PicewiseWindow(y, regions + CM_REGION_FLOATS * secondIndex) : 1.0f;
    const float power = p2 + (p1 - p2) * blend / 255.0f;
    return first < (uint)CM_REGIONS ? power : 1.0f;
}

static inline float ColorStretch(float value, float table, float power) { return value + (table - value) * power; }

static inline float ColorStretchLuma(uint companion, float power) {
    return 1.0f + (cm_unpack(companion, 3) / 127.0f - 1.0f) * power;
}

// Blue stretch of one chroma pair of block luma y: bright, weakly saturated pairs move towards
// blue.
#define YThreshold0Def 150.0f
#define YThreshold1Def 192.0f
#define UVThreshold0Def 0.2f
#define UVThreshold1Def 0.6f
#define MoveBoostDef 0.7f
static inline float2 bluestretchKernel(float y, float U, float V) {
    const float nU = (U / 256.0f - 0.5f) * 256.0f / 112.0f;
    const float nV = (V / 256.0f - 0.5f) * 256.0f / 112.0f;
    const float lumaWeight = clamp((y - YThreshold0Def) / (YThreshold1Def - YThreshold0Def), 0.0f, 1.0f);
    const float saturation = sqrt(nU * nU + nV * nV);
    const float saturationWeight =
        clamp(1.0f - (saturation - UVThreshold0Def) / (UVThreshold1Def - UVThreshold0Def), 0.0f, 1.0f);
    const float w = min(lumaWeight, saturationWeight);
    return (float2)((nU * 0.5f + 0.5f + MoveBoostDef * 0.03125f * w) * 224.0f + 16.0f,
                    (nV * 0.5f + 0.5f + MoveBoostDef * -0.0087890625f * w) * 224.0f + 16.0f);
}

// Saturation and hue in degrees (-180 ... 180) of a chroma pair.
static inline void GetRadial(float U, float V, float* saturation, float* hue) {
    const float u = U - 128.0f, v = V - 128.0f;
    *saturation = cm_sqrt(u * u + v * v);
    *hue = atan2_new(v, u) * CM_DEGREES;
}

// Counts a pair of block luma y into the local luma, hue and saturation histograms.
static inline void AddHistValue(float y, float hue, float saturation, __local uint* lumaHist, __local uint* hueHist,
                                __local uint* saturationHist) {
    const bool lumaIn = y > 72.0f && y < 184.0f;
    const bool skinHue = hue > 105.0f && hue < 149.0f;
    const bool skinSaturation = saturation > 22.0f && saturation < 48.0f;
    if (skinHue && skinSaturation && lumaIn) atomic_inc(&lumaHist[(int)y]);
    if (skinHue && saturation >= 0.0f && saturation < 128.0f && lumaIn) atomic_inc(&saturationHist[(int)saturation]);
    if (hue >= 0.0f && hue < 256.0f && skinSaturation && lumaIn) atomic_inc(&hueHist[(int)hue]);
}

// A skin-tone model: position (bin), amplitude, variance, error.
typedef struct {
    float position;
    float amplitude;
    float variance;
    float error;
} SkinToneGaussian;

// The mean of three neighbouring bins of a normalised 256-bin histogram; bins outside read the
// edge bin.
static inline float cm_hist3(__global const ushort* hist, int b) {
    return (float)hist[clamp(b - 1, 0, 255)] + (float)hist[clamp(b, 0, 255)] + (float)hist[clamp(b + 1, 0, 255)];
}

// The skin-tone correction of the table entry (U, V): moves hues near the skin model towards
// 128 degrees and the radius towards the model's saturation. `hist` is the normalised buffer
// (hue histogram, then saturation histogram), f its normalisation factor, g the strength and k
// the scale.
static inline float2 CorrectionSymmetric(float U, float V, SkinToneGaussian A, SkinToneGaussian B,
                                         __global const ushort* hist, float f, float g, float k) {
    const float2 unchanged = (float2)(U, V);
    const bool model = A.position != 0.0f && A.variance != 0.0f && B.position != 0.0f && B.variance != 0.0f;
    const float u = U - 128.0f, v = V - 128.0f;
    const float s = sqrt(u * u + v * v);
    const float h = atan2_new(v, u);
    const float c = A.position / CM_DEGREES;
    const float hw = A.variance * 1.2f / CM_DEGREES;
    const bool inside = h > c - hw && h < c + hw;

    const float ds = B.position * 1.1f - s;
    const float Ls = exp(-(ds * ds) / (B.variance * 1.5f * 2.0f));
    const float dh = A.position - h / CM_PI * 180.0f;
    const float Lh = exp(-(dh * dh) / (A.variance * 3.0f * (28.0f / B.position) * 2.0f));
    const float tA = clamp(1.0f - max(0.0f, A.error - 0.5f) / 0.3f, 0.0f, 1.0f);

    const float hH = f * cm_hist3(hist, (int)(h / 0.01745329f)) / 3.0f;
    const float qH = clamp(1.0f - fabs(hH / A.amplitude - Lh) * (1.0f - Lh), 0.0f, 1.0f);
    const float hS = f * cm_hist3(hist + 256, (int)s) / 3.0f;
    const float qS = clamp(1.0f - fabs(hS / B.amplitude - Ls) * (1.0f - Ls), 0.0f, 1.0f);

    const float t = min(1.0f, sqrt(Ls * Lh) * g) * tA * sqrt(qS) * sqrt(qH);
    const float delta = clamp(t * (c - 128.0f / CM_DEGREES), -0.1745329f, 0.1745329f);
    const float angle = h - delta;
    const float shift = clamp(B.position - k * 28.0f, -0.3f * s, 0.3f * s);
    const float radius = s - t * shift / 2.0f;
    const float2 corrected = (float2)(radius * cos(angle) + 128.0f, radius * sin(angle) + 128.0f);
    return (model && inside && t >= 0.1f) ? corrected : unchanged;
}

#endif
