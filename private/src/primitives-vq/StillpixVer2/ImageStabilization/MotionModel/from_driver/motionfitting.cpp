// The fitting kernels both model versions share, and version 1's clustering of a frame's
// vectors into motion objects.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imagestabilization.h"

namespace neb {
namespace compute {

namespace {

// Adds (sign +1) or removes (sign -1) one record's terms.
void AddRecord(MomentSums* s, const MotionVectorRecord& r, float sign) {
    // The sign goes into the weight, so a removal subtracts exactly the terms an addition put in,
    // apart from float rounding.
    const float w = r.confidence * sign;
    // Weak records still enter the sums but are not counted in n, which SolveSimilarity reads to
    // decide whether rotation and zoom can be fitted.
    if (r.confidence > 0.05f) s->n += sign > 0 ? 1 : -1;
    s->W += w;
    s->Sx += w * r.x0;
    s->Sy += w * r.y0;
    s->Su += w * r.x1;
    s->Sv += w * r.y1;
    s->Sxx += w * r.x0 * r.x0;
    s->Syy += w * r.y0 * r.y0;
    s->Sxy += w * r.x0 * r.y0;
    s->Sxu += w * r.x0 * r.x1;
    s->Syu += w * r.y0 * r.x1;
    s->Sxv += w * r.x0 * r.y1;
    s->Syv += w * r.y0 * r.y1;
}

void Apply(const SimilarityTransform& t, float x, float y, float* u, float* v) {
    *u = t.m00 * x + t.m01 * y + t.tx;
    *v = t.m10 * x + t.m11 * y + t.ty;
}

float SquaredDistance(float ax, float ay, float bx, float by) {
    return (ax - bx) * (ax - bx) + (ay - by) * (ay - by);
}

}  // namespace

void SubtractRecord(MomentSums* sums, const MotionVectorRecord& record) { AddRecord(sums, record, -1.0f); }

void IdentityTransform(SimilarityTransform* out) {
    *out = SimilarityTransform{0, 0, 1, 0, 0, 1, 1, 0};
}

void AccumulateMoments(const MotionVectorRecord* records, uint32_t count, uint32_t mask, MomentSums* out) {
    *out = MomentSums{};
    for (uint32_t i = 0; i < count; ++i) {
        // A record belongs to the sum when its object bit is in the mask, so a mask with several
        // bits gathers several objects in one pass.
        if (records[i].valid && (records[i].objectMask & mask)) AddRecord(out, records[i], 1.0f);
    }
}

// Least-squares fit from the sums alone, so the cost does not depend on the number of records. It
// solves a free 2x2 matrix first, reduces it to one zoom and one angle, and takes the translation
// last from the weighted means.
void SolveSimilarity(const MomentSums* in, SimilarityTransform* out, bool translationOnly) {
    IdentityTransform(out);
    const float W = in->W;
    // No weight means nothing to fit and a division by zero below; the caller gets the identity.
    if (W == 0) return;
    if (!translationOnly && in->n > 1) {
        // A to G are the covariances of the positions multiplied by W squared, which removes the
        // mean without dividing.
        const float A = W * in->Syy - in->Sy * in->Sy;
        const float B = W * in->Sxy - in->Sx * in->Sy;
        const float C = W * in->Syu - in->Sy * in->Su;
        const float D = W * in->Sxx - in->Sx * in->Sx;
        const float E = W * in->Sxu - in->Sx * in->Su;
        const float F = W * in->Syv - in->Sy * in->Sv;
        const float G = W * in->Sxv - in->Sx * in->Sv;
        const float eps = 0.0001f;
        // Without spread in both x and y the matrix cannot be determined. The identity matrix then
        // stays and the result is a pure translation.
        if (std::fabs(A) > eps && std::fabs(D) > eps) {
            // This reaches zero when the points lie on a slanted line. The matrix terms then fall
            // back to their identity values, 1 and 0.
            const float denomX = D - B * B / A;
            const float denomY = A - B * B / D;
            const float m00 = std::fabs(denomX) > eps ? (E - C * B / A) / denomX : 1.0f;
            const float m01 = std::fabs(denomY) > eps ? (C - E * B / D) / denomY : 0.0f;
            const float m10 = std::fabs(denomX) > eps ? (G - F * B / A) / denomX : 0.0f;
            const float m11 = std::fabs(denomY) > eps ? (F - G * B / D) / denomY : 1.0f;
            // Averaging the diagonal and the antisymmetric part gives the nearest rotation with
            // zoom. With m00 = m11 = 1, m10 = 0.1 and m01 = -0.1 the parts are 1 and 0.1, so the
            // scale is about 1.005 and the angle about 0.1.
            const float cosPart = (m00 + m11) / 2, sinPart = (m10 - m01) / 2;
            out->scale = std::sqrt(cosPart * cosPart + sinPart * sinPart);
            out->angle = std::atan2(m10 - m01, m00 + m11);
            out->m00 = out->m11 = out->scale * std::cos(out->angle);
            out->m10 = out->scale * std::sin(out->angle);
            out->m01 = -out->scale * std::sin(out->angle);
        }
    }
    // Must follow the matrix step, because it maps the weighted mean of the start points onto that
    // of the end points using the final matrix.
    out->tx = (in->Su - in->Sx * out->m00 - in->Sy * out->m01) / W;
    out->ty = (in->Sv - in->Sx * out->m10 - in->Sy * out->m11) / W;
}

// Measures how far the records lie from the fit and, if the worst is too far, invalidates the
// outliers and takes them out of the sums. The return value tells FitObject that the fit was not
// good enough. The sums must have been gathered with the same mask.
bool TalvorImageStabilizationFilter::RejectOutliers(MotionVectorRecord* records, const SimilarityTransform* t,
                                                    uint32_t count, uint32_t mask, MomentSums* sums) {
    float largest = -1, sum = 0;
    uint32_t worstIndex = 0, m = 0;
    for (uint32_t i = 0; i < count; ++i) {
        MotionVectorRecord& r = records[i];
        if (!r.valid || !(r.objectMask & mask)) continue;
        float u, v;
        Apply(*t, r.x0, r.y0, &u, &v);
        // The residual stays squared; the mean and deviation below are those of squared distances,
        // and just the worst one is converted to pixels.
        r.residual = SquaredDistance(r.x1, r.y1, u, v);
        if (r.residual > largest) largest = r.residual, worstIndex = i;
        sum += r.residual;
        ++m;
    }
    // An object without records counts as a failed fit, which FitObject turns into no motion.
    if (m == 0) return true;
    const float worst = std::sqrt(largest) * float(m_normWidth);  // pixels of the level
    const bool needed = worst > scenecutsensitivity;
    if (!needed) return false;

    const float mean = sum / float(m);
    // With a single record there is no spread: only the worst goes.
    bool haveSpread = m > 1;
    float sd = 0;
    if (haveSpread) {
        float squares = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const MotionVectorRecord& r = records[i];
            if (r.valid && (r.objectMask & mask)) squares += (r.residual - mean) * (r.residual - mean);
        }
        sd = std::sqrt(squares / float(m - 1));
    }
    for (uint32_t i = 0; i < count; ++i) {
        MotionVectorRecord& r = records[i];
        if (!r.valid || !(r.objectMask & mask)) continue;
        // The worst record goes whatever the deviation says, so a failing pass always removes
        // something and the next fit differs.
        if (i == worstIndex || (haveSpread && std::fabs(r.residual - mean) > outliersdthreshold * sd)) {
            r.valid = false;
            SubtractRecord(sums, r);
        }
    }
    return true;
}

// Alternates solving and rejecting until the worst residual is acceptable, too little weight is
// left or the pass limit is reached. Rejected records stay invalid in m_records after the return.
ObjectMotion TalvorImageStabilizationFilter::FitObject(uint32_t mask, bool zeroMotion, bool translationOnly,
                                                       MomentSums* sums) {
    MotionVectorRecord* records = m_records.get();
    SimilarityTransform t;
    bool needed, enough;
    float weight;
    int32_t n;
    int32_t passes = 0;
    do {
        if (zeroMotion) {
            IdentityTransform(&t);
        } else {
            SolveSimilarity(sums, &t, translationOnly);
        }
        // Weight and count are read before RejectOutliers changes the sums, so they describe the
        // records that this pass's transform was fitted to.
        enough = float(m_recordCount) * gooddatapercentage < sums->W;
        weight = sums->W;
        n = sums->n;
        needed = RejectOutliers(records, &t, m_recordCount, mask, sums);
        ++passes;
    } while (needed && enough && passes < transformiterationlimit);
    // A fit that still needs a pass has failed: no motion.
    if (needed) IdentityTransform(&t);
    // Zoom is stored as the difference from 1, so an object without motion has zero in all four
    // parameters.
    return ObjectMotion{t.scale - 1, t.angle, t.tx, t.ty, weight, n, needed, enough};
}

// A k-means over motions: spread the starting motions apart, then assign records and refit in
// turn. With more than one object, object 0 stays at the identity and collects what stands still.
void TalvorImageStabilizationFilter::ClusterVectors(DriverDevice* device) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(m_records != nullptr, "(0 != m_pMotionVectors)") ||
        !IMST_CHECK(m_prevRecords != nullptr, "(0 != m_pPrevMotionVectors)"))
        return;
    const uint32_t K = std::min(std::max(numobjects, 1u), kImstObjects);
    MotionVectorRecord* records = m_records.get();
    const uint32_t N = m_recordCount;
    const float w = float(m_levelWidth);

    SimilarityTransform objects[kImstObjects];
    for (uint32_t k = 0; k < K; ++k) IdentityTransform(&objects[k]);
    for (uint32_t k = 1; k < K; ++k) {
        float bestScore = -1;
        bool seeded = false;
        for (uint32_t i = 0; i < N; ++i) {
            const MotionVectorRecord& r = records[i];
            if (!r.valid || !(r.confidence > 0.1f)) continue;
            // Each new seed is the vector farthest from its nearest existing seed, weighted by
            // confidence, so a distant but doubtful vector can lose to a closer, surer one.
            float nearest = INFINITY;
            for (uint32_t j = 0; j < k; ++j) {
                const float ex = (objects[j].tx - (r.x1 - r.x0)) * w, ey = (objects[j].ty - (r.y1 - r.y0)) * w;
                nearest = std::min(nearest, ex * ex + ey * ey);
            }
            // Squared pixels: a vector within 2 pixels of an existing seed cannot start another
            // object.
            if (!(nearest >= 4.0f)) continue;
            const float score = std::sqrt(nearest) * r.confidence;
            if (score > bestScore) {
                bestScore = score;
                objects[k].tx = r.x1 - r.x0;
                objects[k].ty = r.y1 - r.y0;
                seeded = true;
            }
        }
        if (!seeded) {
            // Nothing stood out, so the seed is set off from the previous one to keep the two from
            // being identical.
            objects[k].tx = objects[k - 1].tx + 0.1f;
            objects[k].ty = objects[k - 1].ty + 0.1f;
        }
    }

    const MotionVectorRecord* prev = m_prevRecords.get();
    for (uint32_t pass = 0; pass < kmeaniterationlimit; ++pass) {
        // On the first pass with a history, the fit counts for a hundredth, so the labels of
        // nearby earlier records dominate and objects tend to keep their index between frames.
        const float lambda = (pass == 0 && m_prevRecordCount > 0) ? 0.01f : 1.0f;
        bool changed = false;
        for (uint32_t i = 0; i < N; ++i) {
            MotionVectorRecord& r = records[i];
            if (!r.valid) continue;
            uint32_t best = 0;
            float bestScore = -INFINITY;
            for (uint32_t k = 0; k < K; ++k) {
                float prior = 0;
                for (uint32_t j = 0; j < m_prevRecordCount; ++j) {
                    if (prev[j].objectMask != (1u << k)) continue;
                    const float d2 = SquaredDistance(prev[j].x0, prev[j].y0, r.x1, r.y1);
                    prior += FastExp(-d2 / pastmvproximity) * r.confidence * prev[j].confidence;
                }
                float u, v;
                Apply(objects[k], r.x0, r.y0, &u, &v);
                float e2 = SquaredDistance(r.x1, r.y1, u, v);
                // The still object has to match better than the others: at one squared pixel of
                // error the exponent is -2 instead of -1, about 0.14 against 0.37.
                if (K > 1 && k == 0) e2 *= 2;
                const float score = prior * 1.0f + FastExp(-e2 * w * w) * lambda;
                if (score > bestScore) bestScore = score, best = k;
            }
            if (r.objectMask != (1u << best)) {
                r.objectMask = 1u << best;
                changed = true;
            }
        }
        if (!changed) break;
        for (uint32_t k = 0; k < K; ++k) {
            MomentSums sums;
            AccumulateMoments(records, N, 1u << k, &sums);
            // A cluster with weight 0.5 or less keeps its last transform, since a fit to so little
            // would be erratic.
            if (K == 1 || (k > 0 && sums.W > 0.5f)) SolveSimilarity(&sums, &objects[k], false);
        }
    }

    // Copied before the final fits, because FitObject clears the valid flag of the records it
    // rejects.
    std::copy(records, records + N, m_prevRecords.get());
    m_prevRecordCount = N;
    m_totalWeight = 0;
    for (uint32_t k = 0; k < K; ++k) {
        MomentSums sums;
        AccumulateMoments(records, N, 1u << k, &sums);
        // Added up before rejection, so the total also holds the weight of records that FitObject
        // then drops.
        m_totalWeight += sums.W;
        m_objects[k] = FitObject(1u << k, K > 1 && k == 0, false, &sums);
    }
}

}  // namespace compute
}  // namespace neb
