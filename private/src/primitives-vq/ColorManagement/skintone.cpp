// Skin-tone correction: histograms on the GPU, the model fit on the host, the table on the GPU.
#include "ColorManagement/skintone.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "ColorManagement/kernelholders.h"
#include "platform/trace.h"
#include "toolkit/computehostbuffer.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

namespace {

using vq::Failed;

const wchar_t kAlgorithmScope[] = L"SkinToneAlgorithm";
const wchar_t kKernelsScope[] = L"SkinToneKernelsGPU";
// 1.0 - 0.9 in single precision: below it the model is held steady.
const float kSteadyWeight = 1.0f - 0.9f;
// Passed to UVCorrection as the row pitch in bytes: 256 entries of 16 bits each make 512.
const int32_t kTableRowBytes = 512;

// A bin index from a float: truncated, and 0 for a value that is not a number or beyond the
// integers.
int32_t ToBin(float value) {
    // The negated comparison is also true for NaN, whose comparisons all fail, so the cast below
    // never meets a value int32_t cannot hold, which would be undefined behaviour.
    if (!(std::fabs(value) < 2147483520.0f)) return 0;
    return static_cast<int32_t>(value);
}

// Bin i of a 256-bin histogram; bins outside read the nearest edge bin.
float Bin(const float* v, int32_t i) { return v[std::clamp(i, 0, 255)]; }

}  // namespace

// ---- OpenCL holder -------------------------------------------------------------------------------

NEB_ERROR SkinToneKernelsGPU::Init() {
    NEBRefPtr<NEBCKernelFactory> factory = m_pDevice ? m_pDevice->GetKernelFactory() : nullptr;
    if (!factory) {
        vq::TraceFailure(kKernelsScope, NEB_NOT_INITIALIZED, L"Init - GetKernel Failed");
        return NEB_NOT_INITIALIZED;
    }
    const KernelFetch fetches[] = {
        {std::addressof(m_pHistogramCollectionKernel), "HistogramCollection", ProgramIdHistogramCollection},
        {std::addressof(m_pHistNormKernel), "HistNorm", ProgramIdHistNorm},
        {std::addressof(m_pUVCorrectionKernel), "UVCorrection", ProgramIdUVCorrection},
    };
    return FetchKernels(factory, m_pCounter, fetches, kKernelsScope);
}

// Only drops the kernel references and reports NEB_OK, so TerminateKernelHolders goes on to delete
// this holder.
NEB_ERROR SkinToneKernelsGPU::Terminate() {
    m_pHistogramCollectionKernel = nullptr;
    m_pHistNormKernel = nullptr;
    m_pUVCorrectionKernel = nullptr;
    return NEB_OK;
}

NEB_ERROR SkinToneKernelsGPU::Launch(NEBCKernel* kernel, uint32_t width, uint32_t height, uint32_t localX,
                                     uint32_t localY) {
    return LaunchKernel2D(kernel, width, height, localX, localY, kKernelsScope, L"SetExecutionSettings() failed",
                          L"Execute() failed");
}

NEB_ERROR SkinToneKernelsGPU::HistogramCollection(NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> uvView,
                                                  NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> yView,
                                                  NEBCTypedBuffer<uint32_t> counters, int32_t startX, int32_t stopX,
                                                  int32_t startY, int32_t stopY) {
    NEBCKernel* kernel = m_pHistogramCollectionKernel;
    if (!kernel || !uvView) return NEB_NOT_INITIALIZED;
    kernel->SetArgBuffer(0, counters);
    kernel->SetArgPlane(1, uvView);
    kernel->SetArgPlane(2, yView);
    kernel->SetArgInt32(3, startX);
    kernel->SetArgInt32(4, stopX);
    kernel->SetArgInt32(5, startY);
    kernel->SetArgInt32(6, stopY);
    // The global size is rounded up to whole 32 x 8 groups: a view 1000 items wide launches 1024,
    // so some items can lie past the view's edge.
    return Launch(kernel, static_cast<uint32_t>(uvView->GetWidth()), static_cast<uint32_t>(uvView->GetHeight()), 32,
                  8);
}

NEB_ERROR SkinToneKernelsGPU::HistNorm(NEBCTypedBuffer<uint32_t> counters, NEBCTypedBuffer<uint16_t> normalised,
                                       int32_t factor) {
    NEBCKernel* kernel = m_pHistNormKernel;
    if (!kernel) return NEB_NOT_INITIALIZED;
    kernel->SetArgBuffer(0, counters);
    kernel->SetArgBuffer(1, normalised);
    kernel->SetArgInt32(2, factor);
    // 768 counters in groups of 256 make three work-groups, one for each histogram.
    return Launch(kernel, kSkinToneCounters, 1, 256, 1);
}

NEB_ERROR SkinToneKernelsGPU::UVCorrection(NEBCTypedBuffer<uint16_t> table, NEBCTypedBuffer<uint16_t> normalised,
                                           int32_t factor, int32_t count, float gain, float scale,
                                           SkinToneGaussian modelA, SkinToneGaussian modelB) {
    NEBCKernel* kernel = m_pUVCorrectionKernel;
    if (!kernel) return NEB_NOT_INITIALIZED;
    kernel->SetArgBuffer(0, table);
    kernel->SetArgBuffer(1, normalised);
    kernel->SetArgInt32(2, factor);
    // The pitch goes over in 32-bit units: 512 / 4 = 128. The launch width below is the same 128
    // written as a constant, so a change of table width must touch both.
    kernel->SetArgInt32(3, count / 4);
    kernel->SetArgFloat(4, gain);
    kernel->SetArgFloat(5, scale);
    kernel->SetArgBlob(6, sizeof(modelA), &modelA);
    kernel->SetArgBlob(7, sizeof(modelB), &modelB);
    return Launch(kernel, 128, 256, 32, 8);
}

// ---- algorithm -----------------------------------------------------------------------------------

SkinToneAlgorithm::~SkinToneAlgorithm() { vq::ReleaseKernelHolders(m_pKernels, false); }

// An index outside the three slots gives null just as an empty slot does, and Execute turns that
// null into NEB_NOT_INITIALIZED.
SkinToneKernels* SkinToneAlgorithm::GetKernels(int32_t type) const {
    return type >= 0 && type < static_cast<int32_t>(std::size(m_pKernels)) ? m_pKernels[type] : nullptr;
}

SkinToneModelState SkinToneAlgorithm::GetState() const {
    // The values must stay in the declaration order of SkinToneModelState. After Execute, m_flip
    // has already been switched, so it names the buffer that the next frame will read.
    return {m_modelA, m_modelB, m_weight, m_keep, m_scale, m_backgroundB, m_normFactor, m_flip};
}

// May be called again: the model and running histograms start afresh and the kernel holder is
// replaced, while GPU buffers that already exist are kept as they are.
NEB_ERROR SkinToneAlgorithm::Init(NEBCDevice* device, NEBPerformanceCounter* counter) {
    m_searchLow = 105.0f;
    m_searchHigh = 149.0f;
    m_bandLow = 22.0f;
    m_bandHigh = 48.0f;
    m_scaleLow = 72.0f;
    m_scaleHigh = 184.0f;
    // The fields the first frame replaces (by a weight of 1) start at 0, so that they stay finite.
    m_modelA = {128.0f, 0.0f, 0.0f, 0.5f};
    m_modelB = {0.0f, 0.0f, 0.0f, 0.5f};
    m_backgroundB = 0.0f;
    // Lower limit of the blending ratio as an inverse: 1/128, which UpdateModel then squares to
    // 1/16384.
    m_minWeightInverse = 128.0f;
    // m_weight and m_keep add up to 1; UpdateModel keeps that so for the blends that use them.
    m_weight = 1.0f;
    m_keep = 0.0f;
    m_fallbackB = 28.0f;
    m_gain = 50.0f;
    m_scale = 1.0f;
    m_boxRadius = 1.0f;
    m_normFactor = 1;
    m_flip = 0;
    std::fill(std::begin(m_histA), std::end(m_histA), uint16_t{0});
    std::fill(std::begin(m_histB), std::end(m_histB), uint16_t{0});
    std::fill(std::begin(m_runA), std::end(m_runA), 0.0f);
    std::fill(std::begin(m_runB), std::end(m_runB), 0.0f);
    std::fill(std::begin(m_filtA), std::end(m_filtA), 0.0f);
    m_pPerformanceCounter = counter;

    delete m_pKernels[0];
    m_pKernels[0] = new SkinToneKernelsGPU(device, counter);
    const NEB_ERROR result = m_pKernels[0]->Init();
    if (vq::TraceFailure(kAlgorithmScope, result, L"Init - Init CPU kernels Failed")) return result;

    NEBRefPtr<NEBCMemoryFactory> memory = device ? device->GetMemoryFactory() : nullptr;
    if (!memory) return NEB_NOT_INITIALIZED;
    // Sized for the larger buffer, 768 x 4 = 3072 bytes, and used again as the source of the two
    // smaller ones of 2 x 256 x 2 = 1024 bytes.
    const std::vector<uint8_t> zeros(kSkinToneCounters * sizeof(uint32_t), 0);
    if (!m_histBuffer) {
        const NEB_ERROR err = memory->CreateBuffer(kSkinToneCounters * sizeof(uint32_t), zeros.data(), &m_histBuffer);
        if (vq::TraceFailure(kAlgorithmScope, err, L"Init - CreateBuffer Failed")) return err;
    }
    // Testing the first buffer is enough for the pair, because a failure below clears both again.
    if (!m_normBuffers[0]) {
        for (NEBCTypedBuffer<uint16_t>& buffer : m_normBuffers) {
            const NEB_ERROR err = memory->CreateBuffer(2 * kSkinToneBins * sizeof(uint16_t), zeros.data(), &buffer);
            if (vq::TraceFailure(kAlgorithmScope, err, L"Init - CreateBuffer Failed")) {
                m_normBuffers[0] = m_normBuffers[1] = NEBCTypedBuffer<uint16_t>();
                return err;
            }
        }
    }
    return result;
}

NEB_ERROR SkinToneAlgorithm::Terminate() {
    const NEB_ERROR result = TerminateKernelHolders(m_pKernels, kAlgorithmScope);
    // On failure the buffers stay. A repeated call skips holders already deleted, since their
    // slots are null.
    if (vq::Failed(result)) return result;
    m_histBuffer = NEBCTypedBuffer<uint32_t>();
    m_normBuffers[0] = m_normBuffers[1] = NEBCTypedBuffer<uint16_t>();
    m_pPerformanceCounter = nullptr;
    return result;
}

// The two normalised buffers take turns: this frame's histograms go into 1 - m_flip, while the
// host fit and the table both use m_flip, filled one frame earlier. The model update must come
// before UVCorrection, which is handed the new models. The first failing kernel step stops the
// later ones through r, but the model update and the switch of buffers still take place.
NEB_ERROR SkinToneAlgorithm::Execute(NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> uvView,
                                     NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> yView,
                                     NEBCTypedBuffer<uint16_t> table) {
    if (!uvView || !yView) return NEB_INVALID_PARAM;
    SkinToneKernels* kernels = GetKernels(m_kernelType);
    NEB_ERROR r = kernels ? kernels->HistogramCollection(uvView, yView, m_histBuffer, 0, yView->GetHPitch() / 2, 0,
                                                         yView->GetHeight() / 2)
                          : NEB_NOT_INITIALIZED;
    const uint32_t units = static_cast<uint32_t>(uvView->GetHeight()) * static_cast<uint32_t>(uvView->GetHPitch() / 2);
    // Chosen so that a count as large as units fits 16 bits once divided by it: 540 rows at a
    // pitch of 1920 give 518400 units, 518400 / 65535 = 7.9, so factor 8, and 518400 / 8 = 64800.
    // UpdateModel multiplies the bins by it again.
    m_normFactor = static_cast<uint32_t>(std::ceil(static_cast<float>(units) / 65535.0f));
    // kernels cannot be null here or at UVCorrection, as a null holder has already set r to
    // NEB_NOT_INITIALIZED.
    if (r == NEB_OK) r = kernels->HistNorm(m_histBuffer, m_normBuffers[1 - m_flip], static_cast<int32_t>(m_normFactor));

    // The previous frame's histograms; nothing is changed, so nothing is written back.
    {
        NEBCHostBuffer<uint16_t> host(m_normBuffers[m_flip].Get(), false);
        // Without data, m_histA and m_histB keep the last values read, and the model is updated
        // from those. The enclosing block ends the host object's life before the same buffer goes
        // to UVCorrection.
        if (const uint16_t* data = host.GetData()) {
            std::copy_n(data, kSkinToneBins, m_histA);
            std::copy_n(data + kSkinToneBins, kSkinToneBins, m_histB);
        }
    }
    UpdateModel(m_histA, m_histB, m_normFactor);

    if (r == NEB_OK)
        r = kernels->UVCorrection(table, m_normBuffers[m_flip], static_cast<int32_t>(m_normFactor), kTableRowBytes,
                                  m_gain, m_scale, m_modelA, m_modelB);
    m_flip = static_cast<uint8_t>(1 - m_flip);
    return r;
}

double SkinToneAlgorithm::FastExp(double x) {
    // In a double's upper word the exponent starts at bit 20, so adding 1048576 doubles the value,
    // and x rising by ln 2 adds about that much. The bits below interpolate linearly, which makes
    // the result approximate: x = 0 gives about 0.971, not 1.
    const double t = 1512775.0 * x + 1072632447.0;
    // The integer must give a finite double of positive sign: 0 to 0x7FEFFFFF.
    const double largest = static_cast<double>(0x7FEFFFFF);
    // Also catches NaN. Negative t begins at x below about -709.05.
    if (!(t >= 0.0)) return 0.0;
    // Clamped before the cast, so the integer conversion stays in range and the exponent field
    // never reaches the pattern of infinity.
    const uint64_t upper = t > largest ? 0x7FEFFFFFu : static_cast<uint64_t>(static_cast<uint32_t>(t));
    const uint64_t bits = upper << 32;
    double value;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Dividing by a makes errors comparable between peaks of different height. An empty histogram with
// a = 0 gives 0 / 0, a NaN, which the callers' comparisons pass over.
float SkinToneAlgorithm::GaussError(const float* v, int32_t c, float a, float s) {
    double sum = 0.0;
    // Near the ends the window is cut, so fewer terms are summed: c = 5 starts at k = -5. At the
    // top c + k can reach 256, which Bin reads as bin 255.
    for (int32_t k = std::max(-16, -c); k <= std::min(16, 256 - c); ++k) {
        const double d = static_cast<double>(a) * FastExp(-static_cast<double>(k * k) / (2.0 * s)) - Bin(v, c + k);
        sum += d * d;
    }
    return static_cast<float>(std::sqrt(sum) / a);
}

float SkinToneAlgorithm::Stability(int32_t bin) const {
    // m_weight is already squared at this point, so the first condition needs a change ratio below
    // about 0.32. The error is model A's even when peak B is being searched.
    if (m_weight < kSteadyWeight && m_modelA.error < 1.0f) return std::sqrt(m_modelA.position - static_cast<float>(bin));
    return 1.0f;
}

// A weight of 1 replaces the old values entirely. The error is left out because UpdateModel treats
// it differently for the two models.
void SkinToneAlgorithm::FollowFit(const Fit& fit, SkinToneGaussian* model) const {
    model->position = model->position * m_keep + fit.position * m_weight;
    model->amplitude = model->amplitude * m_keep + fit.amplitude * m_weight;
    model->variance = model->variance * m_keep + fit.variance * m_weight;
}

// Tries the bins from centre - half to centre + half - 1, with the mean of three bins as
// amplitude, and halves the variance range lo to hi for each. The caller presets best with a huge
// error, so that the first usable fit replaces it.
void SkinToneAlgorithm::Refine(const float* v, int32_t centre, int32_t half, float lo, float hi, Fit* best) const {
    for (int32_t i = centre - half; i < centre + half; ++i) {
        const float m = (Bin(v, i - 1) + Bin(v, i) + Bin(v, i + 1)) / 3.0f;
        float low = lo, high = hi;
        float eLo = GaussError(v, i, m, low), eHi = GaussError(v, i, m, high);
        float mid = 0.0f, e = 0.0f, change = 0.0f;
        // change starts at 0, hence the separate test that lets the first round run. Six rounds
        // shrink a range of 11 to 52 to about 0.64.
        for (int round = 0; round < 6 && (round == 0 || change > 0.001f); ++round) {
            mid = (low + high) / 2.0f;
            e = GaussError(v, i, m, mid);
            // The end with the larger error moves to the middle: from 11 and 52 the middle is
            // 31.5, and if 11 fits worse the next middle is 41.75.
            if (eLo > eHi) {
                change = std::fabs(eHi - e);
                eLo = e;
                low = mid;
            } else {
                change = std::fabs(eLo - e);
                eHi = e;
                high = mid;
            }
        }
        // Strict, so a tie keeps the earlier bin and a NaN error leaves best untouched.
        if (best->error > e) *best = {e, m, mid, static_cast<float>(i)};
    }
}

// The order matters: the weights come from comparing the new histogram with the running one before
// it is updated, and the filtered histogram, background and both fits then build on the updated
// running values.
void SkinToneAlgorithm::UpdateModel(const uint16_t histA[256], const uint16_t histB[256], uint32_t normFactor) {
    // Running update.
    float change = 0.0f, total = 0.0f;
    for (uint32_t i = 0; i < kSkinToneBins; ++i) {
        const float h = static_cast<float>(static_cast<uint32_t>(histA[i]) * normFactor);
        change += std::fabs(m_runA[i] - h);
        total += h;
    }
    // Replacing zeros by 1 avoids 0 / 0. With an empty first histogram the ratio is 1 / 1, so the
    // weight becomes 1 and the starting values are fully replaced.
    if (change == 0.0f) change = 1.0f;
    if (total == 0.0f) total = 1.0f;
    // Relative change of the hue histogram: a change of 400 in a total of 1000 gives 0.4, squared
    // below to a weight of 0.16 and a keep of 0.84. Ratios above 0.9 count as a new scene and take
    // a weight of 1.
    float v = std::max(change / total, 1.0f / m_minWeightInverse);
    if (v > 1.0f) v = 1.0f;
    m_weight = v;
    if (v > 0.9f) m_weight = 1.0f;
    m_weight = m_weight * m_weight;
    m_keep = 1.0f - m_weight;
    for (uint32_t i = 0; i < kSkinToneBins; ++i) {
        m_runA[i] = m_runA[i] * m_keep + static_cast<float>(static_cast<uint32_t>(histA[i]) * normFactor) * m_weight;
        // The saturation histogram follows the weight found from the hue histogram, so both run at
        // the same pace.
        m_runB[i] = m_runB[i] * m_keep + static_cast<float>(static_cast<uint32_t>(histB[i]) * normFactor) * m_weight;
    }

    // Statistics.
    for (int32_t i = 1; i <= 254; ++i) {
        const int32_t from = static_cast<int32_t>(std::floor(std::max(0.0f, static_cast<float>(i) - m_boxRadius)));
        const int32_t to = std::min(
            255, static_cast<int32_t>(std::floor(std::min(256.0f, static_cast<float>(i) + m_boxRadius))));
        float sum = 0.0f;
        for (int32_t j = from; j <= to; ++j) sum += m_runA[j];
        // Favours the middle bins: the factor is 1 at bin 128 and 0.875 at bin 64.
        const float centred = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(i - 128) / 256.0f) / 2.0f));
        m_filtA[i] = sum / (2.0f * m_boxRadius + 1.0f) * centred;
    }
    float band = 0.0f;
    for (int32_t i = ToBin(m_bandLow); i < ToBin(m_bandHigh); ++i) band += m_runB[i];
    // With the limits 22 and 48 the loop sums bins 22 to 47, so dividing by 26 gives their mean.
    m_backgroundB = band / (m_bandHigh - m_bandLow);

    const float inf = std::numeric_limits<float>::infinity();
    // Peak A: the first bin of smallest error.
    int32_t keptA = 0;
    float bestA = inf;
    // With the values from Init this covers bins 105 to 148, using a fixed trial variance of 16;
    // Refine then looks for the variance itself. If no error compares smaller, keptA stays 0.
    for (int32_t i = ToBin(std::max(16.0f, m_searchLow)); static_cast<float>(i) < std::min(240.0f, m_searchHigh);
         ++i) {
        const float e = GaussError(m_filtA, i, m_filtA[i], 16.0f) * Stability(i);
        if (e < bestA) {
            bestA = e;
            keptA = i;
        }
    }
    Fit fitA = {FLT_MAX, FLT_MAX, 0.0f, 0.0f};
    Refine(m_filtA, keptA, 3, 11.0f, 52.0f, &fitA);
    FollowFit(fitA, &m_modelA);
    // The error is measured between fit and smoothed model when they are close: a fit at 122 and a
    // model at 120.6 give (122 + 120) / 2 = 121. Further apart, the model's own position is used.
    const int32_t at = std::fabs(fitA.position - m_modelA.position) < 3.0f
                           ? (ToBin(std::floor(fitA.position)) + ToBin(std::floor(m_modelA.position))) / 2
                           : ToBin(std::floor(m_modelA.position));
    float errorA = GaussError(m_filtA, at, m_modelA.amplitude, m_modelA.variance);
    // Rejects NaN, infinity and 0 alike. On an all-zero first frame the error comes out as 0,
    // which would look like a perfect fit, so 1 is used.
    if (!(errorA > 0.0f) || !(errorA < FLT_MAX)) errorA = 1.0f;
    m_modelA.error = m_modelA.error * m_keep + errorA * m_weight;

    // Scale.
    const float t = std::clamp(std::fabs((0.0f - m_scaleLow) / (m_scaleHigh - m_scaleLow)) + 0.5f, 0.5f, 1.5f);
    m_scale = m_scale * m_keep + t * m_weight;

    // Peak B: the window's centre of mass above the background.
    const float top = std::min((m_bandHigh + 20.0f) * m_scale, 256.0f);
    const float bottom = std::max(0.0f, (m_bandLow - 4.0f) * m_scale);
    float moment = 0.0f, mass = 0.0f;
    for (int32_t j = ToBin(std::floor(top - 1.0f)); static_cast<float>(j) >= bottom && j >= 0; --j) {
        const float g = std::max(0.0f, Bin(m_runB, j) - m_backgroundB);
        // Squaring the excess over the background lets high bins outweigh a wide, low spread.
        moment += static_cast<float>(j) * g * g;
        mass += g * g;
    }
    if (mass == 0.0f) mass = 1.0f;
    int32_t s = ToBin(std::floor(moment / mass));
    // An empty window gives moment / mass = 0 and so ends here too, with the fallback of 28. s is
    // then at least 5, which keeps the candidates below at bin 2 or higher.
    if (s < 5) s = ToBin(std::floor(m_fallbackB));
    int32_t keptB = 0;
    float bestB = inf;
    for (int32_t k = s - 3; k <= s + 2; ++k) {
        const float m = (Bin(m_runB, k - 1) + Bin(m_runB, k) + Bin(m_runB, k + 1)) / 3.0f;
        const float e = GaussError(m_runB, k, m, 32.0f) * Stability(k);
        if (e < bestB) {
            bestB = e;
            keptB = k;
        }
    }
    Fit fitB = {FLT_MAX, FLT_MAX, 0.0f, 0.0f};
    Refine(m_runB, keptB, 1, 24.0f, 48.0f, &fitB);
    FollowFit(fitB, &m_modelB);
    // Taken straight from this frame's fit, unlike model A's error, which is blended over time.
    m_modelB.error = fitB.error;

    // A saturation peak that barely rises above its background makes the hue model less credible:
    // background 50 and amplitude 40 add 1.25 - 0.3 = 0.95. The addition is capped at 1, which
    // also covers an amplitude of 0.
    if ((1.0f + 0.3f) * m_backgroundB > m_modelB.amplitude)
        m_modelA.error += std::min(m_backgroundB / m_modelB.amplitude - 0.3f, 1.0f);
    // Comes last so that it overrides the blended error and the addition above. An error of 1 also
    // keeps Stability at 1 for the next frame's peak A search.
    if (m_modelA.amplitude < 20.0f) m_modelA.error = 1.0f;
}

}  // namespace compute
}  // namespace neb
