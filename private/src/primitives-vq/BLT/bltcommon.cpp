// The blit toolbox: rectangles, texture transform, coefficient generators, output surface.
#include "BLT/bltcommon.h"

#include <cmath>

#include "compute/computeplane.h"
#include "platform/trace.h"

namespace neb {

namespace {

const wchar_t kScope[] = L"BltCommon";
// What Create answers for a format other than NV12 and BGRA.
const NEB_ERROR kUnsupportedOutputFormat = static_cast<NEB_ERROR>(47);
// A picture-buffer provider's answer when it has no buffer to give now.
const NEB_ERROR kProviderHasNoBuffer = static_cast<NEB_ERROR>(66);
const float kPi = 3.1415927f;

// The cut-off factors of the Lanczos downscaler: a key row of gains in dB, then one row per
// ratio q/8 (q = 1 ... 8).
const float kLanczosGainKeys[11] = {6.021f, 4.0f, 2.0f, 0.0f, -1.0f, -2.0f, -4.0f, -6.021f, -8.0f, -10.0f, -12.041f};
const float kLanczosDownscaleCutoffTable[8][11] = {
    {1.4309f, 1.4309f, 1.4309f, 1.0f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f},
    {1.4309f, 1.4309f, 1.4309f, 1.0f, 0.631104f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f},
    {1.4309f, 1.4309f, 1.4309f, 1.0f, 0.852667f, 0.683285f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f},
    {1.4309f, 1.4309f, 1.211063f, 1.0f, 0.911794f, 0.823094f, 0.632013f, 0.371977f, 0.01f, 0.01f, 0.01f},
    {1.4309f, 1.4309f, 1.147498f, 1.0f, 0.937014f, 0.877198f, 0.760127f, 0.644078f, 0.525f, 0.388752f, 0.203904f},
    {1.4309f, 1.308486f, 1.117958f, 1.0f, 0.949518f, 0.901692f, 0.813452f, 0.73117f, 0.656033f, 0.584572f, 0.515552f},
    {1.4309f, 1.25766f, 1.104867f, 1.0f, 0.95505f, 0.913236f, 0.836873f, 0.76794f, 0.707312f, 0.65209f, 0.601553f},
    {1.4309f, 1.244853f, 1.100741f, 1.0f, 0.95668f, 0.916528f, 0.84358f, 0.778528f, 0.721578f, 0.670147f, 0.624064f},
};
// Rows count from 1, so that row q stands for ratio q/8, while columns count from 0 as in the key
// row. Nothing is checked here: LanczosCutoff has to keep row within 1 to 8 and column within 0 to
// 10.
float CutoffAt(int row, int column) { return kLanczosDownscaleCutoffTable[row - 1][column]; }

// The two pieces of the cubic convolution kernel with parameter A.
double CubicInner(double x, double a) { return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0; }
// Equals a·(x - 1)·(x - 2)², so it is 0 at both ends of its span, x from 1 to 2. CubicInner falls
// from 1 at x = 0 to 0 at x = 1, so the two pieces meet without a jump.
double CubicOuter(double x, double a) { return ((x - 5.0) * a * x + 8.0 * a) * x - 4.0 * a; }

// Angles are matched exactly, not wrapped: 360 and -90 are traced with the caller's text and
// become 0. The callers' switches therefore leave 0 to their default case.
int32_t CheckedAngle(BltRotationAngle angle, const wchar_t* text) {
    const int32_t degrees = angle.Get();
    if (degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270) return degrees;
    nebTrace(0, kScope, text);
    return 0;
}

}  // namespace

const BltColorAdjustment kDefaultBltColorAdjustment = {0.0f, 1.0f, 0.0f, 1.0f, 1.0f, BltDynamicRange(-1)};

void NormalizeRect(uint32_t width, uint32_t height, NEBFloatRect* rect) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    rect->SetLeft(rect->GetLeft() / w).SetRight(rect->GetRight() / w);
    rect->SetTop(rect->GetTop() / h).SetBottom(rect->GetBottom() / h);
}

void Rotate(BltRotationAngle angle, const NEBFloatRect* src, const NEBFloatRect* dst, float origin[2],
            float matrix[2][2]) {
    const float sw = src->GetWidth(), sh = src->GetHeight();
    const float dw = dst->GetWidth(), dh = dst->GetHeight();
    switch (CheckedAngle(angle, L"Rotate() - unexpected angle value. Using default value 0.")) {
    case 90:
        // The destination's top left corner shows the source's bottom left: u grows with y and v
        // falls as x grows. The axes swap, which is why the source width is divided by the
        // destination height.
        origin[0] = src->GetLeft() - (sw / dh) * dst->GetTop();
        origin[1] = src->GetBottom() + (sh / dw) * dst->GetLeft();
        matrix[0][0] = 0.0f;
        matrix[0][1] = sw / dh;
        matrix[1][0] = -(sh / dw);
        matrix[1][1] = 0.0f;
        break;
    case 180:
        origin[0] = src->GetRight() + (sw / dw) * dst->GetLeft();
        origin[1] = src->GetBottom() + (sh / dh) * dst->GetTop();
        matrix[0][0] = -(sw / dw);
        matrix[0][1] = 0.0f;
        matrix[1][0] = 0.0f;
        matrix[1][1] = -(sh / dh);
        break;
    case 270:
        origin[0] = src->GetRight() + (sw / dh) * dst->GetTop();
        origin[1] = src->GetTop() - (sh / dw) * dst->GetLeft();
        matrix[0][0] = 0.0f;
        matrix[0][1] = -(sw / dh);
        matrix[1][0] = sh / dw;
        matrix[1][1] = 0.0f;
        break;
    default:
        origin[0] = src->GetLeft() - (sw / dw) * dst->GetLeft();
        origin[1] = src->GetTop() - (sh / dh) * dst->GetTop();
        matrix[0][0] = sw / dw;
        matrix[0][1] = 0.0f;
        matrix[1][0] = 0.0f;
        matrix[1][1] = sh / dh;
        break;
    }
}

void SetupTextureTransform(uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth, uint32_t dstHeight,
                           NEBFloatRect* srcRect, NEBFloatRect* dstRect, BltRotationAngle angle, float origin[2],
                           float matrix[2][2]) {
    NormalizeRect(dstWidth, dstHeight, dstRect);
    NormalizeRect(srcWidth, srcHeight, srcRect);
    Rotate(angle, srcRect, dstRect, origin, matrix);
}

// The step is half of b's extent over a's width, in one component only. With a 100 wide and b 50
// wide, angle 0 gives 0.25 and angle 180 gives -0.25 in delta[0]; at 90 and 270 the step moves to
// delta[1] and uses b's height.
void AdjustDeltaUVValues(const NEBFloatRect* a, const NEBFloatRect* b, BltRotationAngle angle, float delta[2]) {
    const float wa = a->GetWidth(), wb = b->GetWidth(), hb = b->GetHeight();
    switch (CheckedAngle(angle, L"AdjustDeltaUVValues() - unexpected angle value. Using default value 0.")) {
    case 90:
        delta[0] = 0.0f;
        delta[1] = 0.5f * hb / wa;
        break;
    case 180:
        delta[0] = -0.5f * wb / wa;
        delta[1] = -0.0f;
        break;
    case 270:
        delta[0] = -0.0f;
        delta[1] = -0.5f * hb / wa;
        break;
    default:
        delta[0] = 0.5f * wb / wa;
        delta[1] = 0.0f;
        break;
    }
}

// Samples one symmetric kernel in steps of 1/phases pixel, then picks the weights of each row from
// it, phases entries apart. The rows stop at phases / 2 because row phases - p would be row p read
// backwards. For 4 taps and 16 phases, out receives 9 × 4 = 36 floats.
void GenerateFilterCoefficients(int32_t taps, int32_t phases, float cutoff, float sharpness, float* out) {
    int32_t n = taps * phases;
    if (n % 2 != 0) ++n;
    // Enlarging gives ratios above 1; the clamp makes them exactly 1, which the equality test for
    // the cubic kernel relies on.
    if (cutoff >= 1.0f) cutoff = 1.0f;
    const int32_t half = n / 2;

    // The loop below fills entries 1 to n - 1 and the parentheses zero the two ends. Entry n is
    // read by the last tap of row 0 when taps × phases is even, so it has to be there and be 0.
    float* kernel = new float[n + 1]();
    kernel[n] = 0.0f;
    const bool cubic = cutoff == 1.0f && taps == 4;
    const float a = -0.5f - 0.1f * sharpness;
    const float w = kPi * cutoff / static_cast<float>(phases);
    const float w16 = w / 16.0f;
    const float wn = 2.0f * kPi / static_cast<float>(n);
    for (int32_t i = 1 - half; i <= half - 1; ++i) {
        float value;
        if (cubic) {
            const float x = std::fabs(static_cast<float>(i) / static_cast<float>(phases));
            value = x < 1.0f ? ((a + 2.0f) * x - (a + 3.0f)) * x * x + 1.0f
                             : ((x - 5.0f) * a * x + 8.0f * a) * x - 4.0f * a;
        } else if (i == 0) {
            value = 1.0f - sharpness * 0.01f;  // every sinc factor is 1 at the centre
        } else {
            const float fi = static_cast<float>(i);
            const float s1 = static_cast<float>(std::sin(static_cast<double>(fi * w))) / (fi * w);
            const float s2 = static_cast<float>(std::sin(static_cast<double>(fi * w16))) / (fi * w16);
            const float s3 = static_cast<float>(std::sin(static_cast<double>(fi * wn))) / (fi * wn);
            // Sharpening subtracts a sinc sixteen times as wide, weighted in percent: sharpness 4
            // takes off 0.04 of it, in line with the centre value of 0.96. s3 is the window that
            // fades to 0 at the kernel's ends.
            value = (s1 - s2 * sharpness * 0.01f) * s3;
        }
        kernel[i + half] = value;
    }
    for (int32_t p = 0; p <= phases / 2; ++p) {
        float sum = 0.0f;
        // With 4 taps and 16 phases, row 0 reads entries 16, 32, 48 and 64, which puts the centre
        // (32) on tap 1; row 8 reads 8, 24, 40 and 56, evenly spaced around the centre. Dividing
        // by the sum keeps flat areas at their level.
        for (int32_t t = 0; t < taps; ++t) sum += kernel[(t + 1) * phases - p];
        const float reciprocal = 1.0f / sum;
        for (int32_t t = 0; t < taps; ++t) out[taps * p + t] = kernel[(t + 1) * phases - p] * reciprocal;
    }
    delete[] kernel;
}

void GenerateAdaptiveTables(float* out, float ratioH, float ratioV) {
    // A ratio of 1 or more ends in the cubic kernel with A = -0.5 - 0.1 × 4 = -0.9, a smaller one
    // in the sinc cut off at that ratio; each axis is decided on its own.
    GenerateFilterCoefficients(4, 16, ratioH, 4.0f, out);
    GenerateFilterCoefficients(4, 16, ratioV, 4.0f, out + 36);
}

uint32_t GetAdaptiveTablesSize() { return 72; }

void GenerateBicubicTable(float* out, float sharpness) {
    const double a = static_cast<double>(-0.5f - sharpness * 0.1f);
    for (int k = 0; k < 128; ++k) {
        const double t = k / 128.0;
        // The arguments are the distances from the sample to pixels i - 1 to i + 2. For t = 0.5
        // and A = -0.9 the weights are -0.1125, 0.6125, 0.6125 and -0.1125, which add up to 1.
        const double w[4] = {CubicOuter(1.0 + t, a), CubicInner(t, a), CubicInner(1.0 - t, a), CubicOuter(2.0 - t, a)};
        const double sum = w[0] + w[1] + w[2] + w[3];
        for (int j = 0; j < 4; ++j) out[4 * k + j] = static_cast<float>(w[j] / sum);
    }
    // A last row equal to phase 0 brings the block to 516 floats, the offset at which
    // GenerateBicubicTables puts the second block.
    out[512] = 0.0f;
    out[513] = 1.0f;
    out[514] = 0.0f;
    out[515] = 0.0f;
}

void GenerateBicubicTables(float* out) {
    GenerateBicubicTable(out, 4.0f);
    GenerateBicubicTable(out + 516, 4.0f);
}

uint32_t GetBicubicTablesSize() { return 1032; }

void LanczosFilterGenerator::GenerateLanczosTables(const NEBFloatRect* src, const NEBFloatRect* dst, float* out) {
    GenerateLanczosTable(out, LanczosCutoff(dst->GetWidth() / src->GetWidth()));
    GenerateLanczosTable(out + 516, LanczosCutoff(dst->GetHeight() / src->GetHeight()));
}

uint32_t LanczosFilterGenerator::GetLanczosTablesSize() { return 1032; }

void LanczosFilterGenerator::GenerateLanczosTable(float* out, float cutoff) {
    // The angle a advances by π over two source pixels, so a cut-off of 1 needs s = 2 for the
    // second sinc to cross 0 at whole pixels.
    const float s = cutoff * 4.0f * 0.5f;
    float values[128][4];
    for (int n = 0; n < 512; ++n) {
        const float a = (2.0f * static_cast<float>(n) / 512.0f - 1.0f) * kPi;
        // The 512 samples cover four pixel intervals of 128 phases each. Reversing the tap index
        // puts the centre, n = 256, on tap 1 of row 0; with cut-off 1 that row comes out as 0, 1,
        // 0, 0 up to rounding.
        values[n % 128][3 - n / 128] = LanczosKernel(a, s);
    }
    for (int j = 0; j < 128; ++j) {
        const float sum = values[j][0] + values[j][1] + values[j][2] + values[j][3];
        for (int t = 0; t < 4; ++t) out[4 * j + t] = values[j][t] / sum;
    }
}

// Interpolates the table twice: between two rows for the ratio, then between two columns for the
// gain. Ratio 0.5 has gain -6.0206, hence columns 6 and 7, and falls on row 4, whose 0.632013 and
// 0.371977 give about 0.372.
float LanczosFilterGenerator::LanczosCutoff(float ratio) {
    if (ratio >= 1.0f) return 1.0f;
    float gain = -6.0206f;
    if (ratio >= 0.8f) {
        gain = LinearMap(ratio, 0.8f, 1.0f, -6.0206f, 0.0f);
        gain = std::fmin(std::fmax(gain, -12.041f), 6.021f);
    }
    // The keys fall from left to right, so the search stops at the first key not above the gain,
    // or at the last column. Column - 1 is read below, hence the minimum of 1.
    int column = 0;
    while (column < 10 && kLanczosGainKeys[column] > gain) ++column;
    if (column == 0) column = 1;

    // r is the nearest eighth, and the comparison tells on which side of it the ratio lies: 0.55
    // gives r = 4 and 0.6 gives r = 5, yet both end up between rows 4 and 5.
    const int r = static_cast<int>(ratio * 8.0f + 0.5f);
    int low, high;
    if (ratio > static_cast<float>(r) / 8.0f) {
        low = r;
        high = r + 1;
        if (high > 8) {
            low = 7;
            high = 8;
        }
    } else {
        low = r - 1;
        high = r;
    }
    // Below 1/16 either branch would name a row 0, which the table does not have (its rows stand
    // for 1/8 to 8/8): the two lowest rows bracket every smaller ratio.
    if (low < 1) {
        // For ratios below 1/8 LinearMap extends the line past row 1, but the result stays at
        // 0.01, since rows 1 and 2 both hold 0.01 in columns 6 and 7.
        low = 1;
        high = 2;
    }
    const float lowRatio = static_cast<float>(low) / 8.0f, highRatio = static_cast<float>(high) / 8.0f;
    const float vLow = LinearMap(ratio, lowRatio, highRatio, CutoffAt(low, column - 1), CutoffAt(high, column - 1));
    const float vHigh = LinearMap(ratio, lowRatio, highRatio, CutoffAt(low, column), CutoffAt(high, column));
    return LinearMap(gain, kLanczosGainKeys[column - 1], kLanczosGainKeys[column], vLow, vHigh);
}

float LanczosFilterGenerator::LanczosKernel(float a, float s) { return Sinc(a) * Sinc(s * a); }

float LanczosFilterGenerator::Sinc(float value) {
    const double v = value;
    if (std::fabs(v) > 5e-20) return static_cast<float>(std::sin(v) / v);
    return 1.0f;
}

// Does not clamp: a value outside the two bounds is extrapolated. The bounds may fall, as the gain
// keys do, but must differ.
float LanczosFilterGenerator::LinearMap(float value, float from, float to, float low, float high) {
    return (value - from) * ((high - low) / (to - from)) + low;
}

// ---- BltOutputSurface ------------------------------------------------------------------------

NEB_ERROR BltOutputSurface::ViewPlane(compute::NEBC_PLANE_TYPE type, NEBRefPtr<compute::NEBCBuffer>& buffer,
                                      const wchar_t* failure) {
    NEBRefPtr<compute::NEBCPlane> plane = m_pSurface->GetPlane(type);
    NEBRefPtr<compute::NEBCBuffer> view;
    const NEB_ERROR err = plane ? plane->ToBuffer(&view) : NEB_FAIL;
    // Assigned before the check, so that after a failure the member no longer holds the view of an
    // earlier surface.
    buffer = view;
    if (err != NEB_OK) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, failure);
    }
    return err;
}

NEB_ERROR BltOutputSurface::Create(int32_t width, int32_t height, int32_t format, int32_t channelType,
                                   compute::NEBCDevice* device, int32_t hpitch, NEBInterface* surfaceProvider) {
    using namespace compute;
    if (format != NEBC_SURFACE_BGRA && format != NEBC_SURFACE_NV12) return kUnsupportedOutputFormat;
    if (!device) return NEB_INVALID_PARAM;
    NEBRefPtr<NEBCMemoryFactory> factory = device->GetMemoryFactory();
    if (!factory) return NEB_FAIL;
    const NEBC_CHANNEL_TYPE channel = static_cast<NEBC_CHANNEL_TYPE>(channelType);

    NEBRefPtr<NEBCSurface> surface;
    NEB_ERROR err;
    if (format == NEBC_SURFACE_BGRA) {
        // Only BGRA takes its image through the provider; for NV12 the argument is ignored.
        NEBRefPtr<NEBPictureBufferProvider> provider(surfaceProvider);
        err = factory->CreateSurfaceEx(provider, NEBC_SURFACE_BGRA, channel, width, height, hpitch, 0, nullptr,
                                       &surface);
        // A provider without a buffer to give now is an expected answer, not a fault.
        if (err == kProviderHasNoBuffer) return err;
    } else {
        err = factory->CreateSurface(NEBC_SURFACE_NV12, channel, width, height, hpitch, 0, nullptr, &surface);
    }
    // NEB_REPEAT counts as success, and Create then returns the result of the plane views instead.
    // Up to here no member has changed, so a failed call leaves an earlier surface in place.
    if (err != NEB_OK && err != NEB_REPEAT) {
        nebGatedAssert("exp_res==neb::NEB_OK || exp_res==neb::NEB_REPEAT", __FILE__, __LINE__);
        return err;
    }
    m_pSurface = surface;
    // BGRA has no second plane; without this, an object used again after NV12 would still hand out
    // the old UV buffer.
    m_pOutputBufferUV = nullptr;
    // A buffer the kernels cannot write would lose the frame without a word: its failure is the
    // result of Create.
    if (format == NEBC_SURFACE_BGRA)
        return ViewPlane(NEBC_PLANE_BGRA, m_pOutputBuffer, L"GetPlane(NEBC_PLANE_BGRA) ToBuffer failed");
    RETURN_IF_FAILED(ViewPlane(NEBC_PLANE_Y, m_pOutputBuffer, L"GetPlane(NEBC_PLANE_Y) ToBuffer failed"));
    return ViewPlane(NEBC_PLANE_UV, m_pOutputBufferUV, L"GetPlane(m_pOutputBufferUV) ToBuffer failed");
}

NEBRefPtr<compute::NEBCBuffer> BltOutputSurface::GetBuffer(int32_t index) {
    return index == 0 ? m_pOutputBuffer : index == 1 ? m_pOutputBufferUV : NEBRefPtr<compute::NEBCBuffer>();
}

int32_t BltOutputSurface::GetFormat() { return m_pSurface->GetFormat(); }

int32_t BltOutputSurface::GetPlanePitch(int32_t planeIndex) { return m_pSurface->GetPlane(planeIndex)->GetHPitch(); }

int32_t BltOutputSurface::GetWidth() { return m_pSurface->GetPlane(0)->GetWidth(); }

int32_t BltOutputSurface::GetHeight() { return m_pSurface->GetPlane(0)->GetHeight(); }

// A failed copy is traced but does not change the result. copyBack needs a surface, because the
// format is read from it; without copyBack a missing surface gives a null *out.
NEB_ERROR BltOutputSurface::ToSurface(bool copyBack, compute::NEBCSurface** out) {
    using namespace compute;
    if (copyBack) {
        const int32_t format = GetFormat();
        if (format == NEBC_SURFACE_BGRA) {
            if (m_pSurface->GetPlane(NEBC_PLANE_BGRA)->FromBuffer(m_pOutputBuffer, GetPlanePitch(0)) != NEB_OK) {
                nebGatedAssert("exp_res", __FILE__, __LINE__);
                nebTrace(0, kScope, L"GetPlane(NEBC_PLANE_BGRA) FromBuffer failed");
            }
        } else if (format == NEBC_SURFACE_NV12) {
            if (m_pSurface->GetPlane(NEBC_PLANE_Y)->FromBuffer(m_pOutputBuffer, GetPlanePitch(0)) != NEB_OK) {
                nebGatedAssert("exp_res", __FILE__, __LINE__);
                nebTrace(0, kScope, L"GetPlane(NEBC_PLANE_Y) FromBuffer failed");
            }
            if (m_pSurface->GetPlane(NEBC_PLANE_UV)->FromBuffer(m_pOutputBufferUV, GetPlanePitch(1)) != NEB_OK) {
                nebGatedAssert("exp_res", __FILE__, __LINE__);
                nebTrace(0, kScope, L"GetPlane(NEBC_PLANE_UV) FromBuffer failed");
            }
        }
    }
    compute::NEBCSurface* surface = m_pSurface;
    // The caller gets a raw pointer with a reference of its own, so the surface outlives this
    // object, whose member keeps a separate one.
    if (surface) surface->Acquire();
    *out = surface;
    return NEB_OK;
}

}  // namespace neb
