/*
 * Holds what the warp paths share: the luma and chroma history rings, the bicubic weight table,
 * the argument checks and the conversion of matrices into coefficient records. Order matters: the
 * input has to be stored in its slot before the frame sequence is resolved, because an unusable
 * first entry falls back to that slot. A slot's plane is reused until the picture size changes or
 * Init or Terminate empties the rings.
 */
#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusekernels.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/trace.h"

namespace neb {
namespace compute {

namespace {

// Keys cubic convolution kernel.
float Keys(float x, float a) {
    const float ax = std::fabs(x);
    if (ax < 1.0f) return ((a + 2.0f) * ax - (a + 3.0f)) * x * x + 1.0f;
    // There is no cut-off beyond 2, where this cubic reaches zero, so callers have to keep |x|
    // within 2.
    return ((ax - 5.0f) * a * ax + 8.0f * a) * ax - 4.0f * a;
}

bool IsSlot(int32_t slot) { return slot >= 0 && slot < WarpFuseKernels::HistorySize; }

}  // namespace

WarpFuseKernels::WarpFuseKernels(NEBCDevice* device, NEBPerformanceCounter* counter)
    : NEBCObjectImpl_T<NEBCObject>(device, counter) {
    CalcFilterCoefs(m_bicubicCoef, BicubicTaps, BicubicPhases, 1.0f, 1.0f);
}

NEB_ERROR WarpFuseKernels::Init() {
    for (int32_t i = 0; i < HistorySize; ++i) {
        m_clInputImgsY[i] = nullptr;
        m_clInputImgsUV[i] = nullptr;
    }
    return NEB_OK;
}

NEB_ERROR WarpFuseKernels::Terminate() { return Init(); }

// Samples the cubic at every phase step, then deals the samples out as one row of taps per phase.
// With four taps, tap t lies at t - 1 - p / phases: phase 0 gives 0, 1, 0, 0, and at sharpness 1
// (a = -0.6) the half-way phase gives -0.075, 0.575, 0.575, -0.075.
void WarpFuseKernels::CalcFilterCoefs(float* coefs, int32_t taps, int32_t phases, float /*cutoff*/, float sharpness) {
    const int32_t n = taps * phases;
    // Both ends stay zero; the extra element is there because the last tap of phase 0 reads s[n].
    std::vector<float> s(static_cast<size_t>(n) + 1, 0.0f);
    const float a = -0.5f - 0.1f * sharpness;
    for (int32_t k = 1; k < n; ++k) s[k] = Keys(static_cast<float>(k - n / 2) / static_cast<float>(phases), a);
    for (int32_t p = 0; p < phases; ++p) {
        float sum = 0.0f;
        for (int32_t t = 0; t < taps; ++t) sum += s[phases * (t + 1) - p];
        // Dividing by the sum makes each phase add up to 1, so flat areas keep their level.
        for (int32_t t = 0; t < taps; ++t) coefs[taps * p + t] = s[phases * (t + 1) - p] / sum;
    }
}

void WarpFuseKernels::PrepareCoefs(const float* m, CoefForm form, int32_t width, int32_t height, float* record) {
    std::memset(record, 0, sizeof(float) * CoefCount);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // m is stored in rows of four, x from m[0], m[1], m[3] and y from m[4], m[5], m[7], with
    // shifts as fractions of the plane. The 0.5 terms evaluate it at pixel centres: identity at
    // width 1920 gives a shift of 0.5 / 1920, the centre of the first pixel.
    float normalized[8] = {m[0],
                           m[4],
                           m[1],
                           m[5],
                           m[3] + (m[0] + m[1]) * 0.5f / w,
                           m[7] + (m[4] + m[5]) * 0.5f / h,
                           m[0] / w,
                           m[4] / h};
    if (form == CoefsNormalized) {
        std::memcpy(record, normalized, sizeof(normalized));
        return;
    }
    record[0] = m[0];
    record[1] = m[4];
    record[2] = m[1];
    record[3] = m[5];
    // The shifts carry the same half-pixel terms as the normalised form, so that pixel centres
    // map to pixel centres: without them a zoom moves the bicubic frame by (m0 + m1 - 1) / 2
    // pixels against the frames sampled in the normalised form (a quarter pixel at zoom 2).
    record[4] = w * m[3] + 0.5f * (m[0] + m[1]) - 0.5f;
    record[5] = h * m[7] + 0.5f * (m[4] + m[5]) - 0.5f;
    record[6] = m[0];
    record[7] = m[4];
    record[8] = w / 8.0f;
    record[9] = h / 2.0f;
    // The sign of m[4] decides which of these two exceeds 1: 0.05 gives 1.8 and 1, -0.05 gives 1
    // and 1.8, and 0 gives 1 for both.
    record[10] = m[4] > 0.0f ? 16.0f * m[4] + 1.0f : 1.0f;
    record[11] = m[4] < 0.0f ? 1.0f - 16.0f * m[4] : 1.0f;
    for (int32_t i = 0; i < 4; ++i) record[12 + i] = normalized[4 + i];
}

int32_t WarpFuseKernels::CalcCropDst(float crop, int32_t height, bool chroma) {
    // Single precision in this order, so that 10 % of 1080 rows is just under 108.
    float band = crop * 0.01f * static_cast<float>(height);
    if (chroma) band = band * 2.0f;
    // Truncated, then rounded up to whole output words: 10 % of 1080 rows gives 107, 27 quarters
    // and a luma band of 108. Chroma with 540 rows was doubled first, so it reaches the same 27
    // and returns 54, matching the luma band.
    const int32_t t = static_cast<int32_t>(band);
    const int32_t quarters = (t + 3) / 4;
    return chroma ? 2 * quarters : 4 * quarters;
}

// The matrices are n x n in row order. c must not overlap a or b, since it is written while they
// are still being read.
void WarpFuseKernels::MultiplyMatrices(const float* a, const float* b, float* c, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (int32_t k = 0; k < n; ++k) sum += a[i * n + k] * b[k * n + j];
            c[i * n + j] = sum;
        }
}

// Null stands for both an out-of-range slot and an empty one, so dtiSeq entries can be passed in
// unchecked. The ring keeps ownership.
NEBCPlane* WarpFuseKernels::GetHistoryPlane(bool chroma, int32_t slot) const {
    if (!IsSlot(slot)) return nullptr;
    return chroma ? m_clInputImgsUV[slot] : m_clInputImgsY[slot];
}

NEB_ERROR WarpFuseKernels::StoreInputImage(int32_t slot, NEBCPlane* in, bool chroma) {
    if (!IsSlot(slot) || !in) return NEB_INVALID_PARAM;
    NEBRefPtr<NEBCMemoryFactory> factory = GetDevice()->GetMemoryFactory();
    return SafeCopyTo(factory, in, chroma ? m_clInputImgsUV[slot] : m_clInputImgsY[slot]);
}

NEB_ERROR WarpFuseKernels::SafeCopyTo(NEBCMemoryFactory* factory, NEBCPlane* in, NEBRefPtr<NEBCPlane>& slot) {
    // A size change replaces only this slot; the others keep their old planes until they are
    // stored to again.
    if (slot && (slot->GetHeight() != in->GetHeight() || slot->GetWidth() != in->GetWidth())) slot = nullptr;
    if (!slot) {
        if (!factory) return NEB_FAIL;
        const NEB_ERROR result = factory->CreatePlane(in->GetType(), in->GetChannelType(), in->GetWidth(),
                                                      in->GetHeight(), 0, 0, nullptr, &slot);
        if (result != NEB_OK && result != NEB_REPEAT) {
            nebTrace(0, L"SafeCopyTo", L"CreatePlane failed with error %d", static_cast<int>(result));
            slot = nullptr;
            return result;
        }
        // A new slot starts black, row padding included: the kernels' views of a plane whose rows
        // are not whole 32-bit units are wider than the picture, so at its right edge they sample
        // those bytes, which must not be whatever the memory held.
        NEBRefPtr<NEBCBuffer> rows;
        if (slot->ToBuffer(&rows) == NEB_OK && rows) {
            const uint8_t zero = 0;
            rows->Fill(&zero, 1, 0, rows->GetSize());
        }
    }
    return in->CopyTo(slot, 0, 0, 0, 0);
}

NEB_ERROR WarpFuseKernels::CheckArguments(const wchar_t* scope, NEBCPlane* in, NEBCPlane* out, bool chroma,
                                          const int32_t* dtiSeq, int32_t currIndex, const float* coeffs) {
    const NEBC_PLANE_TYPE type = chroma ? NEBC_PLANE_UV : NEBC_PLANE_Y;
    if (!in || !out) {
        nebTrace(0, scope, L"invalid param: no input or output plane");
        return NEB_INVALID_PARAM;
    }
    if (!dtiSeq || !coeffs) {
        nebTrace(0, scope, L"invalid param: no frame sequence or coefficients");
        return NEB_INVALID_PARAM;
    }
    if (!IsSlot(currIndex)) {
        nebTrace(0, scope, L"invalid param: history slot %d", static_cast<int>(currIndex));
        return NEB_INVALID_PARAM;
    }
    for (NEBCPlane* plane : {in, out}) {
        if (plane->GetType() != type || plane->GetChannelType() != NEBC_UNSIGNED_INT8) {
            nebTrace(0, scope, L"invalid param: plane type %d, channel type %d", static_cast<int>(plane->GetType()),
                     static_cast<int>(plane->GetChannelType()));
            return NEB_INVALID_PARAM;
        }
    }
    if (in->GetWidth() != out->GetWidth() || in->GetHeight() != out->GetHeight() || in->GetWidth() <= 0 ||
        in->GetHeight() <= 0) {
        nebTrace(0, scope, L"invalid param: input %dx%d, output %dx%d", static_cast<int>(in->GetWidth()),
                 static_cast<int>(in->GetHeight()), static_cast<int>(out->GetWidth()),
                 static_cast<int>(out->GetHeight()));
        return NEB_INVALID_PARAM;
    }
    return NEB_OK;
}

int32_t WarpFuseKernels::FirstSlot(bool chroma, const int32_t* dtiSeq, int32_t currIndex) const {
    if (GetHistoryPlane(chroma, dtiSeq[0])) return dtiSeq[0];
    if (GetHistoryPlane(chroma, currIndex)) return currIndex;
    return -1;
}

// The run ends at the first entry without a plane: {3, 2, -1, 0, ...} with slots 3 and 2 filled
// returns 2, and slot 0 is left out even if it holds a frame. Later positions repeat frameSeq[0]
// with zero records, so they can still be bound. dtiSeq needs HistorySize entries.
int32_t WarpFuseKernels::PrepareSequence(bool chroma, const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                         int32_t width, int32_t height, CoefForm firstForm,
                                         int32_t frameSeq[HistorySize], float records[HistorySize * CoefCount]) const {
    std::memset(records, 0, sizeof(float) * HistorySize * CoefCount);
    frameSeq[0] = FirstSlot(chroma, dtiSeq, currIndex);
    PrepareCoefs(coeffs, firstForm, width, height, records);
    int32_t numHist = 1;
    bool filling = true;
    for (int32_t i = 1; i < HistorySize; ++i) {
        frameSeq[i] = frameSeq[0];
        if (!filling || dtiSeq[i] < 0 || !GetHistoryPlane(chroma, dtiSeq[i])) {
            filling = false;
            continue;
        }
        frameSeq[i] = dtiSeq[i];
        PrepareCoefs(coeffs + CoefCount * i, CoefsNormalized, width, height, records + CoefCount * i);
        ++numHist;
    }
    return numHist;
}

}  // namespace compute
}  // namespace neb
