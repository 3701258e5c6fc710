// The colour-management reference: each kernel's per-work-item rules as plain loops.
#include "cm_reference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace neb_test {
namespace {

// The constants the kernels write out in single precision.
constexpr float kPi = 3.141593f;
constexpr float kTwoPi = 6.283185f;
constexpr float kDegreesPerRadian = 57.29578f;

// The records' own pi, and the angles as pi over whole numbers in float.
constexpr float kRecordPi = 3.1415927f;

// Clamps as the kernels' float clamp does; a NaN gives the lower bound, as fmax ignores it.
float ClampF(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

// A truncating float-to-integer conversion that is defined for every float: the records the host
// writes never leave the integer range, other records must not make the reference undefined.
int32_t Truncate(float x) {
    // Only a NaN differs from itself.
    if (!(x == x)) return 0;
    // This is the largest float below 2^31, so any greater value would not fit an int32_t. The
    // bound itself also gives the maximum.
    if (x >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// For non-negative a and positive b: RoundUp(9, 8) is 16 and RoundUp(8, 8) is 8.
int32_t RoundUp(int32_t a, int32_t b) { return (a + b - 1) / b * b; }

// Texel (x, y) of an image, with clamp addressing.
uint32_t Texel(const CmRefImage& image, int32_t x, int32_t y) {
    // The kernels' ranges are rounded up past the image, so coordinates beyond an edge must repeat
    // the edge texel. The image needs at least one texel in each direction.
    x = std::min(std::max(x, 0), image.width - 1);
    y = std::min(std::max(y, 0), image.height - 1);
    // The pitch counts bytes, while x counts texels of four bytes.
    const uint8_t* p = image.data + static_cast<size_t>(y) * image.pitch + static_cast<size_t>(x) * 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Writes the low byte first, the order Texel reads; `texel` is an index in four-byte units, not a
// byte offset.
void Store(std::vector<uint8_t>* bytes, size_t texel, uint32_t value) {
    for (size_t b = 0; b < 4; ++b) (*bytes)[texel * 4 + b] = static_cast<uint8_t>(value >> (8 * b));
}

// Never shrinks and leaves existing bytes alone, so texels outside a kernel's range keep what the
// caller put there.
void Grow(std::vector<uint8_t>* bytes, size_t size) {
    if (bytes->size() < size) bytes->resize(size, 0);
}

// The two block lumas of a chroma texel: the mean of the 2 x 2 luma samples of each pair.
void BlockLumas(const float* top, const float* bottom, float* ya, float* yb) {
    *ya = (top[0] + top[1] + bottom[0] + bottom[1]) / 4.0f;
    *yb = (top[2] + top[3] + bottom[2] + bottom[3]) / 4.0f;
}

void UnpackAll(uint32_t texel, float* out) {
    for (int32_t n = 0; n < 4; ++n) out[n] = RefCMUnpack(texel, n);
}

// A histogram bin of the normalised buffer; bins beyond either end of a histogram hold nothing
// (the hue window around a low model position can reach negative hues, whose bins lie before the
// buffer).
float Bin(const uint16_t* histogram, int32_t bin) { return bin < 0 || bin > 255 ? 0.0f : histogram[bin]; }

// The mean of three bins around `bin`, scaled back to counts.
float ScaledMean(const uint16_t* histogram, int32_t bin, int32_t scaleFactor) {
    // A neighbour outside the histogram adds 0 but the divisor stays 3, so the end bins come out
    // lower. The scale factor undoes the division made in RefCMHistNorm.
    const float sum = Bin(histogram, bin - 1) + Bin(histogram, bin) + Bin(histogram, bin + 1);
    return static_cast<float>(scaleFactor) * sum / 3.0f;
}

// Slots 0, 5 and 10 each start a five-value window for RefCMPicewiseWindow: four bounds, then a
// divisor for the input. Luma is divided by 256 and saturation by 128, while the hue divisor of 0
// means its bounds are used in radians as they are.
CmRefSectorParams Sector(const float* luma, const float* hue, const float* saturation, int32_t k, float boost) {
    CmRefSectorParams p;
    for (int32_t i = 0; i < 4; ++i) {
        p.slot[i] = luma[i];
        p.slot[5 + i] = hue[i];
        p.slot[10 + i] = saturation[i];
    }
    p.slot[4] = 256.0f;
    p.slot[9] = 0.0f;
    p.slot[14] = 128.0f;
    // The centres are not wrapped: the last lies beyond a full turn.
    p.slot[15] = ((60.0f * static_cast<float>(k) + 103.45f) * kRecordPi) / 180.0f;
    // RefCMCorrection multiplies saturation by slot 16 and luma by slot 17, adds slot 18 to the
    // hue, and uses slot 19 to scale a pull on the hue difference. The values 1, 0 and 1 in the
    // last three leave luma and hue unchanged.
    p.slot[16] = boost;
    p.slot[17] = 1.0f;
    p.slot[18] = 0.0f;
    p.slot[19] = 1.0f;
    return p;
}

}  // namespace

// ---- records ----------------------------------------------------------------------------------

std::vector<CmRefSectorParams> RefCMStretchSectors() {
    const float pi = kRecordPi;
    const float luma[6][4] = {{0.0f, 0.05f, 0.7f, 1.0f}, {0.0f, 0.5f, 0.95f, 1.0f}, {0.0f, 0.0f, 0.85f, 1.0f},
                              {0.0f, 0.2f, 0.95f, 1.0f}, {0.0f, 0.0f, 0.75f, 1.0f}, {0.0f, 0.1f, 0.95f, 1.0f}};
    // Hue bounds are offsets from the sector's own centre in slot 15, so the negative ones lie
    // before it.
    const float hue[6][4] = {{-pi / 4, -pi / 12, pi / 6, pi / 3},       {-pi / 6, -pi / 12, pi / 12, pi / 6},
                             {-pi / 3, -pi / 6, pi / 4, pi / 3},        {-pi / 6, -pi / 36, pi / 36, pi / 6},
                             {-2 * pi / 5, -pi / 4, pi / 6, pi / 3},    {-pi / 4, -pi / 7, pi / 6, pi / 3}};
    // The upper bounds may pass 1 because saturation is a distance from (128, 128): a corner of
    // the chroma plane lies about 181 away, or 1.41 after the division by 128.
    const float saturation[6][4] = {{0.025f, 0.15f, 0.75f, 1.2f}, {0.025f, 0.1f, 0.65f, 1.2f},
                                    {0.025f, 0.1f, 0.65f, 1.2f},  {0.025f, 0.15f, 0.65f, 1.1f},
                                    {0.025f, 0.1f, 0.7f, 1.1f},   {0.025f, 0.15f, 0.75f, 1.3f}};
    std::vector<CmRefSectorParams> sectors;
    for (int32_t k = 0; k < kCmRefSectors; ++k) sectors.push_back(Sector(luma[k], hue[k], saturation[k], k, 1.0f));
    return sectors;
}

std::vector<CmRefSectorParams> RefCMVibranceSectors(float vibranceBoost) {
    const float pi = kRecordPi;
    const float luma[4] = {0.0f, 0.5f, 0.85f, 0.94f};
    const float saturation[4] = {0.0f, 0.1f, 0.4f, 0.7f};
    std::vector<CmRefSectorParams> sectors;
    for (int32_t k = 0; k < kCmRefSectors; ++k) {
        float hue[4] = {-pi / 3, -pi / 6, pi / 6, pi / 3};
        // The facing sides of sectors 0 and 1 are cut to 20 degrees. With centres at 103.45 and
        // 163.45 degrees, hues from 123.45 to 143.45 get no weight from either, and the windows of
        // sectors 5 and 2 do not reach them, so vibrance leaves that band alone.
        if (k == 0) {
            hue[2] = pi / 18;
            hue[3] = pi / 9;
        } else if (k == 1) {
            hue[0] = -pi / 9;
            hue[1] = -pi / 18;
        }
        sectors.push_back(Sector(luma, hue, saturation, k, vibranceBoost));
    }
    return sectors;
}

CmRefSectorParams RefCMGlobalParams() {
    const float pi = kRecordPi;
    const float luma[4] = {0.5f, 0.94f, 1.0f, 1.0f};
    const float hue[4] = {-pi, -pi, pi, pi};
    const float saturation[4] = {0.0f, 0.0f, 0.02f, 0.08f};
    // Sector supplies the slot layout; the hue window spans a full turn, so the centre it computed
    // is replaced by 0 below.
    CmRefSectorParams p = Sector(luma, hue, saturation, 0, 1.0f);
    p.slot[15] = 0.0f;
    // RefCMCorrection adds these two under the same weight, so a record with them moves U by 10 -
    // 5 = 5 at full weight.
    p.slot[20] = 10.0f;
    p.slot[21] = -5.0f;
    return p;
}

// ---- helpers ----------------------------------------------------------------------------------

uint8_t RefCMPackByte(float value) {
    // Written as a negation so that a NaN also gives 0.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    // A tie goes to the even byte: 2.5 packs to 2 and 3.5 to 4.
    return static_cast<uint8_t>(std::nearbyint(value));  // the default mode: nearest, ties to even
}

uint32_t RefCMPack(float b0, float b1, float b2, float b3) {
    return static_cast<uint32_t>(RefCMPackByte(b0)) | static_cast<uint32_t>(RefCMPackByte(b1)) << 8 |
           static_cast<uint32_t>(RefCMPackByte(b2)) << 16 | static_cast<uint32_t>(RefCMPackByte(b3)) << 24;
}

float RefCMUnpack(uint32_t texel, int32_t n) { return static_cast<float>((texel >> (8 * n)) & 0xFFu); }

// A trapezoid: 0 outside the bounds, a linear rise, a plateau of 1, a linear fall. With bounds 0,
// 0.5, 0.85, 0.94 and divisor 256, a luma of 64 scales to 0.25 and weighs 0.5.
float RefCMPicewiseWindow(float x, const float* window) {
    const float xs = window[4] != 0.0f ? x / window[4] : x;
    // A NaN fails this comparison and weighs 0.
    if (!(xs >= window[0])) return 0.0f;
    // Equal first bounds cannot divide by zero: a value that passed the test above is then not
    // below window[1]. The falling side is protected in the same way.
    if (xs < window[1]) return (xs - window[0]) / (window[1] - window[0]);
    if (xs < window[2]) return 1.0f;
    if (xs < window[3]) return 1.0f - (xs - window[2]) / (window[3] - window[2]);
    return 0.0f;
}

// Angle of (u, v) in radians, from -pi to pi, with 0 for the origin.
float RefCMAtan2New(float v, float u) {
    if (u < 0.0f || u > 0.0f) {
        const float c = v / u;
        // asin(c / sqrt(1 + c * c)) equals atan(c), which covers only the right half plane, so a
        // negative u needs half a turn more. For v = 1, u = -1 it gives -pi/4, and adding pi gives
        // 3pi/4.
        const float a = std::asin(c / std::sqrt(1.0f + c * c));
        if (u > 0.0f) return a;
        return v < 0.0f ? a - kPi : a + kPi;
    }
    if (v > 0.0f) return 1.570796f;
    if (v < 0.0f) return -1.570796f;
    return 0.0f;
}

// The luma window plays no part here, because the result goes into a table indexed by U and V
// alone; RefCMColorStretch applies it later per pixel.
float RefCMCheckRegion(float hue, float saturation, const CmRefSectorParams& region) {
    const float* hueWindow = &region.slot[5];
    const float d = hue - region.slot[15];
    float w = RefCMPicewiseWindow(d, hueWindow);
    // Centres run up to 403.45 degrees while hues stay within a half turn of 0, so a match may be
    // a whole turn away. A hue of 40 degrees differs from the last centre by -363.45, and one
    // added turn makes it -3.45, on the plateau.
    if (w == 0.0f) w = RefCMPicewiseWindow(d - kTwoPi, hueWindow) + RefCMPicewiseWindow(d + kTwoPi, hueWindow);
    return w * RefCMPicewiseWindow(saturation, &region.slot[10]);
}

// Blends all sectors' effects for one chroma point and records the two strongest sectors with
// their relative share. The caller stores both: the moved colour as a table entry, the sector
// numbers for the luma weighting at apply time.
CmRefCorrection RefCMCorrection(float /*y*/, float u, float v, const CmRefSectorParams* regions) {
    const float uu = u - 128.0f;
    const float vv = v - 128.0f;
    const float s = std::sqrt(uu * uu + vv * vv);
    const float h = RefCMAtan2New(vv, uu);
    float rotation = 0.0f, boost = 1.0f, lumaBoost = 1.0f, uOffset = 0.0f;
    float firstWeight = 0.0f, secondWeight = 0.0f;
    CmRefCorrection out;
    for (int32_t i = 0; i < kCmRefSectors; ++i) {
        const float* p = regions[i].slot;
        const float w = RefCMCheckRegion(h, s, regions[i]);
        // One turn of wrapping, as for a hue difference; a centre beyond a full turn can leave d
        // outside -pi ... pi, which only the hue-keeping factor (1 in every record) would weigh.
        float d = h - p[15];
        if (d > kPi)
            d -= kTwoPi;
        else if (d < -kPi)
            d += kTwoPi;
        rotation += w * (p[18] + (1.0f - p[19]) * d);
        // The weight interpolates between no change and the full factor: w = 0.5 with slot 16 at
        // 1.4 multiplies by 1.2. Overlapping sectors multiply rather than add.
        boost *= w * (p[16] - 1.0f) + 1.0f;
        lumaBoost *= w * (p[17] - 1.0f) + 1.0f;
        uOffset += w * p[20] + w * p[21];
        // Keeps a running top two; the old leader moves to second place before it is overwritten.
        // The blend is the leader's share in 255ths: weights 0.25, then 0.75, give 0.75 * 255 / 1
        // = 191 after truncation. A tie leaves the earlier sector in front, and with no weight at
        // all the defaults of CmRefCorrection stand.
        if (w > firstWeight) {
            out.secondRegion = out.firstRegion;
            out.firstRegion = i;
            out.blend = Truncate(w * 255.0f / (w + firstWeight));
            secondWeight = firstWeight;
            firstWeight = w;
        } else if (w > secondWeight) {
            out.secondRegion = i;
            // The leader is unchanged, but its share has to be recomputed against the new
            // runner-up.
            out.blend = Truncate(firstWeight * 255.0f / (firstWeight + w));
            secondWeight = w;
        }
    }
    // Back from polar form with the hue turned and the radius scaled.
    const float a = h + rotation;
    const float r = s * boost;
    out.u = std::fmin(255.0f, std::fmax(0.0f, r * std::cos(a) + 128.0f + uOffset));
    out.v = std::fmin(255.0f, std::fmax(0.0f, r * std::sin(a) + 128.0f));
    // Code 127 stands for a factor of 1, matching the division by 127 in RefCMColorStretch. A
    // factor of 1.2 gives 152.4, stored as 152.
    out.lumaCode = Truncate((lumaBoost - 1.0f) * 127.0f + 127.0f);
    return out;
}

// Moves a pixel from its input colour towards the table's colour by a strength that depends on
// luma. At power 0 the input passes unchanged; at power 1 the table value is taken whole.
CmRefStretch RefCMColorStretch(float y, float u, float v, const uint8_t* tableUV, const uint8_t* companion,
                               const CmRefSectorParams* regions) {
    const int32_t first = companion[0];
    const int32_t second = companion[1];
    float power = 1.0f;
    // A first sector outside the range means that none claimed this colour, so the table entry
    // applies at full strength.
    if (first < kCmRefSectors) {
        const float p1 = RefCMPicewiseWindow(y, &regions[first].slot[0]);
        const float p2 = second < kCmRefSectors ? RefCMPicewiseWindow(y, &regions[second].slot[0]) : 1.0f;
        power = p2 + (p1 - p2) * static_cast<float>(companion[2]) / 255.0f;
    }
    CmRefStretch out;
    out.u = u + (static_cast<float>(tableUV[0]) - u) * power;
    out.v = v + (static_cast<float>(tableUV[1]) - v) * power;
    out.lumaFactor = 1.0f + (static_cast<float>(companion[3]) / 127.0f - 1.0f) * power;
    return out;
}

// Shifts bright, weakly coloured pixels by a fixed chroma offset, in place. Results are not
// clamped here; RefCMPack does that when the texel is stored.
void RefCMBlueStretch(float ya, float yb, float* chroma) {
    const float yThreshold0 = 150.0f, yThreshold1 = 192.0f;
    const float uvThreshold0 = 0.2f, uvThreshold1 = 0.6f;
    const float moveBoost = 0.7f;
    const float k[2] = {0.03125f, -0.0087890625f};
    float n[4];
    // This reduces to (chroma - 128) / 112, so 240 becomes 1 and 16 becomes -1. The write at the
    // end inverts it, which leaves the chroma as it was, up to rounding, when w is 0.
    for (int32_t c = 0; c < 4; ++c) n[c] = (chroma[c] / 256.0f - 0.5f) * 256.0f / 112.0f;
    const float lumas[2] = {ya, yb};
    for (int32_t pair = 0; pair < 2; ++pair) {
        // Rises from 0 at luma 150 to 1 at 192; 171 gives 0.5.
        const float lumaWeight = ClampF((lumas[pair] - yThreshold0) / (yThreshold1 - yThreshold0), 0.0f, 1.0f);
        const float nu = n[2 * pair], nv = n[2 * pair + 1];
        const float saturation = std::sqrt(nu * nu + nv * nv);
        const float saturationWeight =
            ClampF(1.0f - (saturation - uvThreshold0) / (uvThreshold1 - uvThreshold0), 0.0f, 1.0f);
        // Both conditions must hold, so the smaller weight decides. At w = 1 the shift is 0.7 *
        // 0.03125 * 224 = 4.9 for U and about -1.38 for V.
        const float w = std::fmin(lumaWeight, saturationWeight);
        for (int32_t c = 0; c < 2; ++c)
            chroma[2 * pair + c] = (n[2 * pair + c] * 0.5f + 0.5f + moveBoost * k[c] * w) * 224.0f + 16.0f;
    }
}

// Polar form around (128, 128), with the hue in degrees because RefCMAddHistValue uses it directly
// as a bin number.
void RefCMGetRadial(float u, float v, float* hue, float* saturation) {
    const float uu = u - 128.0f;
    const float vv = v - 128.0f;
    *saturation = std::sqrt(uu * uu + vv * vv);
    *hue = RefCMAtan2New(vv, uu) * kDegreesPerRadian;
}

// Fills three histograms of 256 bins in one array: hue at 0, saturation at 256, luma at 512. Each
// is gated by the skin ranges of the other two quantities. Luma 100, hue 120 and saturation 30
// raise counters 120, 286 and 612.
void RefCMAddHistValue(float y, float hue, float saturation, uint32_t* counters) {
    const bool skinLuma = y > 72.0f && y < 184.0f;
    const bool skinHue = hue > 105.0f && hue < 149.0f;
    const bool skinSaturation = saturation > 22.0f && saturation < 48.0f;
    if (skinHue && skinSaturation && skinLuma) ++counters[512 + Truncate(y)];
    if (skinHue && saturation >= 0.0f && saturation < 128.0f && skinLuma) ++counters[256 + Truncate(saturation)];
    // Negative hues are dropped here, since they would index before the array.
    if (hue >= 0.0f && hue < 256.0f && skinSaturation && skinLuma) ++counters[Truncate(hue)];
}

// Pulls one chroma point inside the modelled skin cluster towards a hue of 128 degrees and a
// saturation of 28 * lumaFactor. The strength t combines how well the point fits both Gaussians
// with how well the measured histograms agree with them. The input is copied to the output first,
// so each early return leaves the colour unchanged.
void RefCMCorrectionSymmetric(float u, float v, const CmRefGaussian& hueGauss, const CmRefGaussian& satGauss,
                              float gain, float lumaFactor, int32_t scaleFactor, const uint16_t* hist, float* outU,
                              float* outV) {
    *outU = u;
    *outV = v;
    const float pA = hueGauss.position, aA = hueGauss.amplitude, vA = hueGauss.variance, eA = hueGauss.error;
    const float pB = satGauss.position, aB = satGauss.amplitude, vB = satGauss.variance;
    // These values act as divisors or anchors below; a zero means that there is no usable model.
    if (pA == 0.0f || vA == 0.0f || pB == 0.0f || vB == 0.0f) return;

    const float uu = u - 128.0f;
    const float vv = v - 128.0f;
    const float s = std::sqrt(uu * uu + vv * vv);
    const float h = RefCMAtan2New(vv, uu);
    const float centre = pA / kDegreesPerRadian;
    // The variance value sets the gate in degrees: position 120 and variance 10 accept hues from
    // 108 to 132.
    const float halfWidth = vA * 1.2f / kDegreesPerRadian;
    if (!(h > centre - halfWidth && h < centre + halfWidth)) return;

    // The saturation likelihood peaks at 1.1 times the model position, not at the position itself.
    const float ds = pB * 1.1f - s;
    const float likelihoodS = std::exp(-(ds * ds) / (vB * 1.5f * 2.0f));
    const float dh = pA - h / kPi * 180.0f;
    // The hue spread scales with 28 / pB: a model at saturation 14 tolerates twice the squared hue
    // distance of one at 28.
    const float likelihoodH = std::exp(-(dh * dh) / (vA * 3.0f * (28.0f / pB) * 2.0f));

    // Full trust up to a fit error of 0.5, none from 0.8 on; 0.65 gives 0.5.
    const float trustA = ClampF(1.0f - std::fmax(0.0f, eA - 0.5f) / 0.3f, 0.0f, 1.0f);

    // Dividing by the radians in one degree gives the hue bin; saturation below indexes its own
    // histogram, 256 entries further on.
    const float histH = ScaledMean(hist, Truncate(h / 0.01745329f), scaleFactor);
    // The mismatch counts less where the model expects many samples. A measured ratio of 0.6
    // against a likelihood of 0.2 gives 1 - 0.4 * 0.8 = 0.68.
    const float agreeH = ClampF(1.0f - std::fabs(histH / aA - likelihoodH) * (1.0f - likelihoodH), 0.0f, 1.0f);
    const float histS = ScaledMean(hist + 256, Truncate(s), scaleFactor);
    const float agreeS = ClampF(1.0f - std::fabs(histS / aB - likelihoodS) * (1.0f - likelihoodS), 0.0f, 1.0f);

    // The gain acts inside the cap of 1, so a large gain widens the region of full strength but
    // cannot outweigh poor trust or agreement.
    const float t = std::fmin(1.0f, std::sqrt(likelihoodS * likelihoodH) * gain) * trustA * std::sqrt(agreeS) *
                    std::sqrt(agreeH);

    // The turn is proportional to the cluster's distance from 128 degrees, not the point's own,
    // and is limited to 10 degrees. A model at 138 with t = 0.5 turns the hue back by 5.
    const float delta = ClampF(t * (centre - 128.0f / kDegreesPerRadian), -0.1745329f, 0.1745329f);
    const float angle = h - delta;
    // The radius changes by at most 30% of s before weighting. With pB = 38, lumaFactor = 1 and s
    // = 30, the difference of 10 is cut to 9, and t = 1 gives a radius of 25.5.
    const float shift = ClampF(pB - lumaFactor * 28.0f, -0.3f * s, 0.3f * s);
    const float radius = s - t * shift / 2.0f;
    // Weak corrections are dropped entirely, so t = 0.1 is the smallest strength that has an
    // effect.
    if (t < 0.1f) return;
    *outU = radius * std::cos(angle) + 128.0f;
    *outV = radius * std::sin(angle) + 128.0f;
}

// ---- kernels ----------------------------------------------------------------------------------

void RefCMLUTGeneration(std::vector<uint8_t>* outputLUT, std::vector<uint8_t>* outputAddLUT,
                        const CmRefSectorParams* regions) {
    Grow(outputLUT, kCmRefLutBytes);
    Grow(outputAddLUT, kCmRefAddLutBytes);
    for (int32_t v = 0; v < 256; ++v)
        for (int32_t u = 0; u < 256; ++u) {
            // The luma argument is a placeholder that RefCMCorrection ignores.
            const CmRefCorrection c =
                RefCMCorrection(-1.0f, static_cast<float>(u), static_cast<float>(v), regions);
            // U selects the row and V the entry in it. RefCMApplyLut looks both tables up with
            // this index, so the order has to match there.
            const size_t entry = static_cast<size_t>(u) * 256 + static_cast<size_t>(v);
            // U' and V' lie in 0 ... 255, so adding a half and truncating rounds to nearest.
            (*outputLUT)[entry * 2] = static_cast<uint8_t>(c.u + 0.5f);
            (*outputLUT)[entry * 2 + 1] = static_cast<uint8_t>(c.v + 0.5f);
            // Integer to byte keeps the low eight bits; every record the host writes gives values
            // inside the byte.
            (*outputAddLUT)[entry * 4] = static_cast<uint8_t>(c.firstRegion);
            (*outputAddLUT)[entry * 4 + 1] = static_cast<uint8_t>(c.secondRegion);
            (*outputAddLUT)[entry * 4 + 2] = static_cast<uint8_t>(c.blend);
            (*outputAddLUT)[entry * 4 + 3] = static_cast<uint8_t>(c.lumaCode);
        }
}

void RefCMApplyLut(std::vector<uint8_t>* outputUV, std::vector<uint8_t>* outputY, const uint8_t* inLUT,
                   const uint8_t* prevLUT, const uint8_t* addLUT, const CmRefSectorParams* regions,
                   const CmRefImage& imageUV, const CmRefImage& imageY, int32_t flagSkinTone, int32_t flagColorStretch,
                   int32_t flagBlueStretch, int32_t outputUVPitch, int32_t outputYPitch, int32_t startX, int32_t stopX,
                   int32_t startY, int32_t stopY) {
    // Whole groups of 8 are processed: 13 texels across give 16, and the last three read the
    // repeated edge texel.
    const int32_t x0 = std::max(startX, 0), x1 = std::min(stopX, RoundUp(imageUV.width, 8));
    const int32_t y0 = std::max(startY, 0), y1 = std::min(stopY, RoundUp(imageUV.height, 8));
    // An empty range must stop here, before y1 - 1 is used for a size and before Texel clamps
    // against an image without texels.
    if (x0 >= x1 || y0 >= y1 || imageY.width <= 0 || imageY.height <= 0) return;
    // The last row needs room only up to x1, not a full pitch. The pitches count texels: y1 = 2,
    // x1 = 3 and a pitch of 8 need (8 + 3) * 4 = 44 bytes.
    Grow(outputUV, (static_cast<size_t>(y1 - 1) * outputUVPitch + static_cast<size_t>(x1)) * 4);
    Grow(outputY, (static_cast<size_t>(2 * y1 - 1) * outputYPitch + static_cast<size_t>(x1)) * 4);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            // One chroma texel holds two U, V pairs and covers a block of 4 x 2 luma samples, two
            // columns for each pair.
            float chroma[4], top[4], bottom[4];
            UnpackAll(Texel(imageUV, x, y), chroma);
            UnpackAll(Texel(imageY, x, 2 * y), top);
            UnpackAll(Texel(imageY, x, 2 * y + 1), bottom);
            // Both later steps weigh by the block lumas of the input, before any luma factor.
            float ya, yb;
            BlockLumas(top, bottom, &ya, &yb);
            for (int32_t pair = 0; pair < 2; ++pair) {
                float& u = chroma[2 * pair];
                float& v = chroma[2 * pair + 1];
                // The skin correction comes first, and its output is what the stretch below looks
                // up. Table bytes are whole numbers from 0 to 255, so the second index stays in
                // range.
                if (flagSkinTone != 0) {
                    const size_t entry = static_cast<size_t>(u) * 256 + static_cast<size_t>(v);
                    u = prevLUT[entry * 2];
                    v = prevLUT[entry * 2 + 1];
                }
                if (flagColorStretch != 0) {
                    const size_t entry = static_cast<size_t>(u) * 256 + static_cast<size_t>(v);
                    const CmRefStretch st =
                        RefCMColorStretch(pair == 0 ? ya : yb, u, v, inLUT + entry * 2, addLUT + entry * 4, regions);
                    // The table pointers and the call above use the old u and v, so these are
                    // replaced only once the result is complete.
                    u = st.u;
                    v = st.v;
                    for (float* row : {top, bottom})
                        for (int32_t n = 2 * pair; n < 2 * pair + 2; ++n)
                            row[n] = ClampF(row[n] * st.lumaFactor, 0.0f, 255.0f);
                }
            }
            // Runs once for both pairs, after the stretch, and changes chroma only.
            if (flagBlueStretch != 0) RefCMBlueStretch(ya, yb, chroma);
            Store(outputUV, static_cast<size_t>(y) * outputUVPitch + x,
                  RefCMPack(chroma[0], chroma[1], chroma[2], chroma[3]));
            Store(outputY, static_cast<size_t>(2 * y) * outputYPitch + x, RefCMPack(top[0], top[1], top[2], top[3]));
            Store(outputY, static_cast<size_t>(2 * y + 1) * outputYPitch + x,
                  RefCMPack(bottom[0], bottom[1], bottom[2], bottom[3]));
        }
}

// Adds to the counters without clearing them, so calls over separate ranges accumulate until
// RefCMHistNorm resets them.
void RefCMHistogramCollection(uint32_t* hist, const CmRefImage& imageUV, const CmRefImage& imageY, int32_t startX,
                              int32_t stopX, int32_t startY, int32_t stopY) {
    // Groups are 32 wide here, and the repeated edge texels are counted too: with a width of 40
    // the range ends at 64, so column 39 counts 25 times.
    const int32_t x0 = std::max(startX, 0), x1 = std::min(stopX, RoundUp(imageUV.width, 32));
    const int32_t y0 = std::max(startY, 0), y1 = std::min(stopY, RoundUp(imageUV.height, 8));
    if (imageY.width <= 0 || imageY.height <= 0) return;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            float chroma[4], top[4], bottom[4];
            UnpackAll(Texel(imageUV, x, y), chroma);
            UnpackAll(Texel(imageY, x, 2 * y), top);
            UnpackAll(Texel(imageY, x, 2 * y + 1), bottom);
            float lumas[2];
            BlockLumas(top, bottom, &lumas[0], &lumas[1]);
            // Each pair is one sample, judged with the mean luma of its own 2 x 2 block.
            for (int32_t pair = 0; pair < 2; ++pair) {
                float hue, saturation;
                RefCMGetRadial(chroma[2 * pair], chroma[2 * pair + 1], &hue, &saturation);
                RefCMAddHistValue(lumas[pair], hue, saturation, hist);
            }
        }
}

void RefCMHistNorm(uint32_t* input, uint16_t* output, int32_t scaleFactor) {
    // The host's factor is at least 1 for any picture; a smaller one divides by 1 instead of
    // trapping.
    const uint32_t divisor = scaleFactor < 1 ? 1u : static_cast<uint32_t>(scaleFactor);
    for (int32_t i = 0; i < kCmRefNormEntries; ++i) {
        // Integer division drops the remainder: 1000 counts at a factor of 300 become 3.
        // ScaledMean later multiplies by the factor again.
        output[i] = static_cast<uint16_t>(input[i] / divisor);
        input[i] = 0;
    }
    // Counters beyond the normalised entries are not output, but must be zeroed as well for the
    // next collection.
    for (int32_t i = kCmRefNormEntries; i < kCmRefCounters; ++i) input[i] = 0;
}

// Builds a table for every U, V pair that RefCMApplyLut can take as its skin-tone table.
void RefCMUVCorrection(std::vector<uint8_t>* outputUV, const uint16_t* hist, int32_t scaleFactor, int32_t outputPitch,
                       float gain, float lumaFactor, const CmRefGaussian& hueGauss, const CmRefGaussian& satGauss) {
    // Without either amplitude there is no model, and the output is neither grown nor written.
    if (hueGauss.amplitude == 0.0f && satGauss.amplitude == 0.0f) return;
    // A row narrower than the 128 units of a table row would overlap the next one.
    if (outputPitch < 128) return;
    Grow(outputUV, static_cast<size_t>(256) * outputPitch * 4);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 128; ++x) {
            float out[4];
            // Row y is U, and each unit holds the results for V = 2x and 2x + 1. At a pitch of 128
            // this is the layout RefCMLUTGeneration writes, with entry U * 256 + V at two bytes
            // each.
            for (int32_t e = 0; e < 2; ++e)
                RefCMCorrectionSymmetric(static_cast<float>(y), static_cast<float>(2 * x + e), hueGauss, satGauss,
                                         gain, lumaFactor, scaleFactor, hist, &out[2 * e], &out[2 * e + 1]);
            Store(outputUV, static_cast<size_t>(y) * outputPitch + x, RefCMPack(out[0], out[1], out[2], out[3]));
        }
}

}  // namespace neb_test
