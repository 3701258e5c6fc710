// The video stabilization filter.
#include "StillpixVer2/stillpixver2filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>

#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusecpu.h"
#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusegpu.h"
#include "platform/perfmonitor.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

// Stabilizes a video with one frame of look-back: each call measures motion on the incoming frame,
// then warps the frame held from the call before and holds the new one. Execute drives this
// through the motion estimation, the motion model and WarpHeld, which calls WarpFrame and decides
// whether a picture is due. The warp history is a ring of slots, and the frame count, picture
// numbers and slot times must move in step with it; Restart sets them back. Init comes first, and
// at the end of a stream Drain is called until it stops answering NEB_REPEAT.
const wchar_t kScope[] = L"ImageStabilization";
const wchar_t kMetricME[] = L"ME";
const wchar_t kMetricIMST[] = L"IMST";

// An entry with value -1 and null names ends each of these tables. The numbers are what the code
// compares against, as FillsBorder does with 3 and 4, so they cannot be renumbered alone.
const NEBEnumDescriptionEntry kBorderModes[] = {
    {0, "Black", L"Black"},
    {1, "Clamp to Edge", L"Clamp to Edge"},
    {2, "Mirror", L"Mirror"},
    {3, "Border Fill with Mirror", L"Border Fill with Mirror"},
    {4, "Max Mode", L"Max Mode"},
    {-1, nullptr, nullptr},
};

// "KVD" is the second GPU warp object.
const NEBEnumDescriptionEntry kVersions[] = {
    {0, "GPU", L"GPU"},
    {2, "KVD", L"KVD"},
    {1, "CPU", L"CPU"},
    {-1, nullptr, nullptr},
};

// WarpFrame looks at this choice only in the border-filling modes, and there only for the luma
// plane.
const NEBEnumDescriptionEntry kInterpolations[] = {
    {0, "BiLinear", L"BiLinear"},
    {1, "BiCubic", L"BiCubic"},
    {-1, nullptr, nullptr},
};

// NEB_REPEAT counts as success here, so a test against NEB_OK alone is stricter than this one.
bool Succeeded(NEB_ERROR err) { return err == NEB_OK || err == NEB_REPEAT; }

// Border fill with mirror and max mode take the same road.
bool FillsBorder(int32_t borderMode) { return borderMode == 3 || borderMode == 4; }

}  // namespace

StillpixVer2Filter::StillpixVer2Filter(NEBCDevice* device) : NEBCFilterImpl(device), m_motionEstimation(device) {
    // The table is static and so built once for all filter objects. The upper limit of 6 for
    // videoDelay is tied to the seven transforms of MotionModelOutput: the delay is used as an
    // index into them.
    static NEBPropertyInfoImpl s_properties[] = {
        {L"zoomFactor", L"Zoom Factor", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(int64_t{100}),
         NEBVariant(int64_t{90}), NEBVariant(int64_t{100}), true, nullptr},
        {L"videoDelay", L"Video Delay", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(int64_t{1}),
         NEBVariant(int64_t{0}), NEBVariant(int64_t{6}), true, nullptr},
        {L"shakeStrength", L"Shake Strength", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(int64_t{3}),
         NEBVariant(int64_t{0}), NEBVariant(int64_t{3}), true, nullptr},
        {L"BorderMode", L"Border Mode", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM, NEBVariant(int64_t{3}),
         NEBVariant(), NEBVariant(), false, kBorderModes},
        {L"Version", L"Version", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM, NEBVariant(int64_t{0}), NEBVariant(),
         NEBVariant(), false, kVersions},
        {L"Interpolation", L"Interpolation", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM, NEBVariant(int64_t{0}),
         NEBVariant(), NEBVariant(), false, kInterpolations},
        {L"Crop", L"Crop", NEB_VARIANT_DOUBLE, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(0.0), NEBVariant(0.0),
         NEBVariant(50.0), true, nullptr},
        // Handled by the adapter: the frame passes unchanged.
        {L"Skip", L"Skip", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false), NEBVariant(),
         NEBVariant(), true, nullptr},
    };
    static_assert(std::size(s_properties) == 8, "the stabilization filter has 8 properties");
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
}

StillpixVer2Filter::~StillpixVer2Filter() {
    // Queued commands may still use the held surface, so they are finished before it is released.
    FinishQueuedCommands();
    m_pPrevSurface = nullptr;
    m_pPrevMotionVectors = nullptr;
}

NEBRefPtr<MotionModelBase> StillpixVer2Filter::CreateMotionModel() {
    return NEBRefPtr<MotionModelBase>(new (std::nothrow) MotionModelDriver(GetDevice(), GetPerformanceCounter()));
}

// Prepares the settings, the motion model, the three warp objects and the motion estimation, in
// that order, and stops at the first object that cannot be made. A failing motion estimation is
// reported last, when everything else already exists. An existing motion model is kept, while the
// warp objects are made anew.
NEB_ERROR StillpixVer2Filter::Init() {
    NEBPerformanceCounter* counter = GetPerformanceCounter();
    if (counter) {
        counter->AddMetric(kMetricME);
        counter->AddMetric(kMetricIMST);
    }
    // With the defaults back in place, ReadParams sees a change (zoomFactor is 1.0 here and 100 by
    // the property's default) and configures the model again, even one kept from an earlier Init.
    m_params = StabilizationSettings();
    m_params.reserved0 = 1;
    // Any non-zero version selects the version-2 stabilization model.
    m_params.version = 4;
    m_params.reserved3 = 1;
    if (!m_pMotionModel) {
        m_pMotionModel = CreateMotionModel();
        if (!m_pMotionModel) {
            nebTrace(0, kScope, L"StillpixVer2Filter::Init - Motion model creation Failed");
            return NEB_NO_MEMORY;
        }
        m_pMotionModel->Configure(&m_params);
    }
    (void)ReadParams();

    // Objects left from an earlier Init without Terminate are released, not leaked.
    for (NEBRefPtr<WarpFuseKernels>& warp : m_pWarpFuse) {
        if (warp) warp->Terminate();
        warp = nullptr;
    }
    // The array position is the value of the "Version" property: 0 GPU, 1 CPU, 2 KVD. WarpFrame
    // indexes with that value directly.
    m_pWarpFuse[0] = new (std::nothrow) WarpFuseGpu(GetDevice(), counter);
    m_pWarpFuse[1] = new (std::nothrow) WarpFuseCpu(GetDevice(), counter);
    m_pWarpFuse[2] = new (std::nothrow) WarpFuseGpu(GetDevice(), counter);
    for (NEBRefPtr<WarpFuseKernels>& warp : m_pWarpFuse) {
        if (!warp) {
            nebTrace(0, kScope, L"StillpixVer2Filter::Init - Warp object creation Failed");
            return NEB_NO_MEMORY;
        }
        warp->Init();
    }
    Restart();
    // No kernel choice equals -1, so the first warp always counts as a change of warp object.
    m_lastKernels = -1;
    const NEB_ERROR err = m_motionEstimation.Init();
    if (err != NEB_OK) nebTrace(0, kScope, L"StillpixVer2Filter::Init - Motion estimation Init Failed");
    return err;
}

NEB_ERROR StillpixVer2Filter::Terminate() {
    // The queue is emptied first because pending commands may still use the surfaces and warp
    // objects released below.
    FinishQueuedCommands();
    m_pMotionModel = nullptr;
    for (NEBRefPtr<WarpFuseKernels>& warp : m_pWarpFuse) {
        if (warp) warp->Terminate();
        warp = nullptr;
    }
    // AdvanceIndex adds 1 before taking the remainder; from this value the sum wraps to 0, so the
    // next run begins at slot 0.
    m_currIndex = 0xFFFFFFFFu;
    m_frameCount = 0;
    m_lastKernels = -1;
    m_pPrevSurface = nullptr;
    m_pPrevMotionVectors = nullptr;
    m_restartPending = false;
    m_motionEstimation.Terminate();
    return NEB_OK;
}

NEB_ERROR StillpixVer2Filter::Reset() {
    Restart();
    return NEB_OK;
}

// Reacts only to "Skip" being switched on. It merely raises a flag, and the next Execute or Drain
// does the restart, so the held frame and the counters are never changed from within a property
// call.
void StillpixVer2Filter::OnPropertyChanged(const wchar_t* name) {
    if (!name || std::wcscmp(name, L"Skip") != 0) return;
    bool skip = false;
    if (GetProperty(L"Skip", &skip) == NEB_OK && skip) m_restartPending = true;
}

void StillpixVer2Filter::Restart() {
    // The held frame would come out after frames of another size or time, and the motion
    // stored with it belongs to that frame: both go, and the warp sequence starts with no
    // earlier frame to look back to.
    m_pPrevSurface = nullptr;
    m_pPrevMotionVectors = nullptr;
    m_frameCount = 0;
    ResetModelOutput(m_lastOutput);
    // Picture numbers start at 0 and the last shown one at -1, so picture 0 already counts as new;
    // a negative m_drainLast means that no drain has begun. The ring index is left alone, since a
    // frame count of 0 is enough to shut out old slots.
    m_nextNumber = 0;
    m_lastShown = -1;
    m_drainLast = -1;
}

uint32_t StillpixVer2Filter::AdvanceIndex() {
    m_currIndex = (m_currIndex + 1u) % static_cast<uint32_t>(kSequenceLength);
    return m_currIndex;
}

// Reads the properties at Init and before every frame. Kernel choice, border mode, interpolation
// and crop take effect at once; the model is configured only when zoom, delay or strength differ
// from the stored values. A failed read ends the method early, and both callers go on with what is
// stored.
NEB_ERROR StillpixVer2Filter::ReadParams() {
    int64_t zoomFactor = 0;
    int64_t videoDelay = 0;
    int64_t shakeStrength = 0;
    RETURN_IF_FAILED(GetProperty(L"zoomFactor", &zoomFactor));
    RETURN_IF_FAILED(GetProperty(L"videoDelay", &videoDelay));
    RETURN_IF_FAILED(GetProperty(L"shakeStrength", &shakeStrength));
    RETURN_IF_FAILED(GetProperty(L"Version", &m_currentKernels));
    RETURN_IF_FAILED(GetProperty(L"BorderMode", &m_borderMode));
    RETURN_IF_FAILED(GetProperty(L"Interpolation", &m_interpolation));
    RETURN_IF_FAILED(GetProperty(L"Crop", &m_crop));
    if (m_params.zoomFactor == static_cast<float>(zoomFactor) && int64_t{m_params.videoDelay} == videoDelay &&
        m_params.shakeStrength == static_cast<float>(shakeStrength))
        return NEB_OK;
    m_params.zoomFactor = static_cast<float>(zoomFactor);
    m_params.videoDelay = static_cast<int32_t>(videoDelay);
    m_params.shakeStrength = static_cast<float>(shakeStrength);
    if (m_pMotionModel) m_pMotionModel->Configure(&m_params);
    return NEB_OK;
}

// Runs the motion estimation and takes the vectors from the "Motion Vectors" property of its
// output surface. On failure `mv` is null. It may also be null on success, when the property holds
// no object; the model is then skipped for that frame one call later.
NEB_ERROR StillpixVer2Filter::ExecuteMotionEstimation(NEBCSurface* in, NEBRefPtr<STRUCT_ME>& mv) {
    NEBPerformanceScope scope(GetPerformanceCounter(), kMetricME);
    mv = nullptr;
    NEBCSurface* measured = nullptr;
    NEB_ERROR err = m_motionEstimation.Execute(in, &measured);
    // The smart pointer holds its own reference, so the one handed over by the call is dropped
    // right away, before the error check, and no return path leaks it.
    const NEBRefPtr<NEBCSurface> estimatorOutput(measured);
    if (measured) measured->Release();
    if (!Succeeded(err)) {
        nebTrace(0, kScope, L"StillpixVer2Filter::ExecuteMotionEstimation - Motion estimation Failed");
        return err;
    }
    const NEBRefPtr<NEBPropertyStorage> properties(static_cast<NEBCSurface*>(estimatorOutput));
    NEBVariant value;
    err = properties ? properties->GetProperty(L"Motion Vectors", &value) : NEB_NO_INTERFACE;
    if (!Succeeded(err)) {
        nebTrace(0, kScope, L"StillpixVer2Filter::ExecuteMotionEstimation - Motion estimation Failed");
        return err;
    }
    NEBInterface* held = value;
    if (held) mv = NEBRefPtr<STRUCT_ME>(held);
    return err;
}

// Makes the held frame for the start of a run as a new NV12 surface with the luma plane's pitches.
// The caller must have checked that `cur` has a luma plane, because it is used here without a
// test.
NEB_ERROR StillpixVer2Filter::StoreRestartCopy(NEBCSurface* cur) {
    const NEBRefPtr<NEBCPlane> luma = cur->GetPlane(NEBC_PLANE_Y);
    NEBRefPtr<NEBCSurface> copy;
    NEBRefPtr<NEBCMemoryFactory> memory = GetDevice() ? GetDevice()->GetMemoryFactory() : nullptr;
    const NEB_ERROR err = memory ? memory->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, vq::PictureWidth(cur, luma),
                                                         luma->GetHeight(), luma->GetHPitch(), luma->GetVPitch(),
                                                         nullptr, &copy)
                                 : NEB_NOT_INITIALIZED;
    if (err != NEB_OK || !copy) {
        nebTrace(0, kScope, L"StillpixVer2Filter::Execute - Create surface Failed");
        return err != NEB_OK ? err : NEB_SURFACE_CREATE_FAILED;
    }
    const NEBRefPtr<NEBCPlane> chroma = cur->GetPlane(NEBC_PLANE_UV);
    (void)luma->CopyTo(copy->GetPlane(NEBC_PLANE_Y), 0, 0, luma->GetWidth(), luma->GetHeight());
    if (chroma) (void)chroma->CopyTo(copy->GetPlane(NEBC_PLANE_UV), 0, 0, chroma->GetWidth(), chroma->GetHeight());
    // The copy is output next with its own time, as every other output is.
    copy->SetPts(cur->GetPts());
    copy->SetDuration(cur->GetDuration());
    m_pPrevSurface = copy;
    return NEB_OK;
}

NEB_ERROR StillpixVer2Filter::Execute(NEBCSurface* in, NEBCSurface** out) {
    if (!in || !out) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"StillpixVer2Filter::Execute invalid param");
        return NEB_INVALID_PARAM;
    }
    // "Skip" was switched on since the last frame: what is held is from before the gap.
    if (m_restartPending.exchange(false)) Restart();

    NEBCSurface* duplicated = nullptr;
    // The filter works on its own duplicate, since this surface becomes the held frame and
    // outlives the call.
    const NEB_ERROR duplicate = in->Duplicate(&duplicated);
    const NEBRefPtr<NEBCSurface> cur(duplicated);
    if (duplicated) duplicated->Release();
    NEB_CHECK_RESULT(duplicate, kScope, L"StillpixVer2Filter::Execute - Duplicate surface Failed");
    NEB_CHECK_CONDITION(cur, NEB_FAIL, kScope, L"StillpixVer2Filter::Execute - Duplicate surface Failed");

    (void)ReadParams();

    NEBRefPtr<STRUCT_ME> mv;
    const NEB_ERROR estimated = ExecuteMotionEstimation(cur, mv);
    NEB_CHECK_RESULT(estimated, kScope, L"StillpixVer2Filter::Execute - MotionEstimation Failed");

    const NEBRefPtr<NEBCPlane> luma = cur->GetPlane(NEBC_PLANE_Y);
    NEB_CHECK_CONDITION(luma, NEB_INVALID_PARAM, kScope, L"StillpixVer2Filter::Execute invalid param");
    const NEBRefPtr<NEBCPlane> prevLuma = m_pPrevSurface ? m_pPrevSurface->GetPlane(NEBC_PLANE_Y) : nullptr;
    if (!prevLuma || prevLuma->GetWidth() != luma->GetWidth() || prevLuma->GetHeight() != luma->GetHeight()) {
        // A first frame, or one of another size: nothing to show yet, and nothing of the old size
        // is shown or warped with later.
        Restart();
        const NEB_ERROR stored = StoreRestartCopy(cur);
        // `out` stays untouched here. Restart also dropped the vectors, and this frame's are not
        // stored, so the model first runs on the third frame: the second call shows frame 1
        // uncorrected, the third corrects frame 2 with the vectors measured on frame 2.
        return stored != NEB_OK ? stored : estimated;
    }

    const NEBRefPtr<NEBCSurface> prev = m_pPrevSurface;
    const NEBRefPtr<STRUCT_ME> prevMV = m_pPrevMotionVectors;
    // The vectors just measured belong to `cur`, which is warped on the next call; the ones
    // fetched above belong to the frame warped now.
    m_pPrevMotionVectors = mv;
    const uint32_t width = static_cast<uint32_t>(prevLuma->GetWidth());
    const uint32_t height = static_cast<uint32_t>(prevLuma->GetHeight());

    MotionModelOutput output;
    // Without earlier vectors the model is skipped and this identity result goes to the warp as it
    // stands.
    ResetModelOutput(output);
    if (prevMV) {
        NEBRefPtr<NEBCPlane> planes[kMELevelCount];
        m_motionEstimation.GetPyramid(planes);
        const NEB_ERROR modelled = m_pMotionModel ? m_pMotionModel->Execute(width, height, prevMV, planes, &output)
                                                  : NEB_NOT_INITIALIZED;
        NEB_CHECK_RESULT(modelled, kScope, L"StillpixVer2Filter::Execute - Motion model Failed");
    }

    // WarpHeld advances m_nextNumber only once it has tried the warp, even if that warp failed. An
    // unchanged number therefore means that no output surface was made.
    const int32_t warpedBefore = m_nextNumber;
    const NEB_ERROR result = WarpHeld(output, out);
    // Without an output surface nothing was warped, and the held frame stays.
    if (m_nextNumber == warpedBefore) return result;
    m_pPrevSurface = cur;
    return result;
}

// Warps the held frame into the history and hands out a picture only if one is due. It leaves
// m_pPrevSurface alone, which lets Drain put the same frame in several times.
NEB_ERROR StillpixVer2Filter::WarpHeld(const MotionModelOutput& output, NEBCSurface** out) {
    const NEBRefPtr<NEBCSurface> prev = m_pPrevSurface;
    const NEBRefPtr<NEBCPlane> prevLuma = prev->GetPlane(NEBC_PLANE_Y);
    NEBRefPtr<NEBCMemoryFactory> memory = GetDevice()->GetMemoryFactory();
    NEBRefPtr<NEBCSurface> made;
    const NEB_ERROR created = memory->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, vq::PictureWidth(prev, prevLuma),
                                                    prevLuma->GetHeight(), 0, 0, nullptr, &made);
    if (!Succeeded(created)) return created;
    if (!made) return NEB_SURFACE_CREATE_FAILED;

    {
        const NEBRefPtr<NEBPropertyStorage> from(static_cast<NEBCSurface*>(prev));
        const NEBRefPtr<NEBPropertyStorage> to(static_cast<NEBCSurface*>(made));
        NEBVariant vectors;
        if (from && to && from->GetProperty(L"Motion Vectors", &vectors) == NEB_OK)
            (void)to->SetProperty(L"Motion Vectors", vectors);
    }
    if (m_currentKernels != m_lastKernels) {
        // The other warp object's history holds nothing of this run.
        m_frameCount = 0;
        m_lastKernels = m_currentKernels;
    }
    const NEB_ERROR result = WarpFrame(prev, made, output);
    m_lastOutput = output;
    // The ring slot was advanced inside WarpFrame, so the times are stored after it, under the
    // slot that the warp has just filled.
    m_slotTimes[m_currIndex % kSequenceLength] = {prev->GetPts(), prev->GetDuration()};
    // While the delay builds up, the same picture comes up repeatedly. With a delay of 2, warps 0,
    // 1 and 2 all give picture 0 and only the first is handed out; warp 3 gives picture 1.
    const int32_t shown = m_nextNumber++ - m_sequenceDelay;
    if (shown <= m_lastShown) return result;
    m_lastShown = shown;
    // The picture shown is m_sequenceDelay frames old, so it takes the times of that earlier slot
    // and not those of the frame just put in. The ring length is added first to keep the unsigned
    // difference from wrapping.
    const uint32_t slot = (m_currIndex + kSequenceLength - static_cast<uint32_t>(m_sequenceDelay)) % kSequenceLength;
    made->SetPts(m_slotTimes[slot].pts);
    made->SetDuration(m_slotTimes[slot].duration);
    *out = made.Detach();
    return result;
}

namespace {

// The 2-D affine part of a correction (output position to source position, x' = m0 x + m1 y + m3,
// y' = m4 x + m5 y + m7) as a 3 x 3 row-major matrix, and back into the correction's slots.
void AffineOf(const float* m, double a[9]) {
    const double v[9] = {m[0], m[1], m[3], m[4], m[5], m[7], 0.0, 0.0, 1.0};
    std::memcpy(a, v, sizeof(v));
}

void SetAffine(const double a[9], float* m) {
    // Only these six elements are written; element 15, the mark of a usable position, keeps its
    // value.
    m[0] = static_cast<float>(a[0]);
    m[1] = static_cast<float>(a[1]);
    m[3] = static_cast<float>(a[2]);
    m[4] = static_cast<float>(a[3]);
    m[5] = static_cast<float>(a[4]);
    m[7] = static_cast<float>(a[5]);
}

// Gives c = a b, which applies b first and then a. `c` must be a separate array, because it is
// written while `a` and `b` are still being read.
void Multiply3(const double a[9], const double b[9], double c[9]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

// The inverse of an affine 3 x 3 matrix; false when it has none.
bool InvertAffine(const double a[9], double inverse[9]) {
    const double det = a[0] * a[4] - a[1] * a[3];
    if (std::fabs(det) < 1e-12) return false;
    inverse[0] = a[4] / det;
    inverse[1] = -a[1] / det;
    inverse[3] = -a[3] / det;
    inverse[4] = a[0] / det;
    // The inverse shift is the negated shift passed through the inverted linear part: a scale of 2
    // with a shift of 10 becomes a scale of 0.5 with a shift of -5.
    inverse[2] = -(inverse[0] * a[2] + inverse[1] * a[5]);
    inverse[5] = -(inverse[3] * a[2] + inverse[4] * a[5]);
    inverse[6] = inverse[7] = 0.0;
    inverse[8] = 1.0;
    return true;
}

}  // namespace

MotionModelOutput StillpixVer2Filter::ShiftedByOneFrame(const MotionModelOutput& output) const {
    // At the end of a stream the held frame goes in once more: every frame of the history moves one
    // position back, and the frame now shown keeps the last correction it would have been shown
    // with. Every other frame's correction follows the shown frame's, so that the band the border
    // fill takes from the history stays where the picture has it: with M the corrections,
    // d the delay and B = M[d - 1]^-1 M[d], position i takes M[i - 1] B (position 0, the frame put
    // in again, M[0] B).
    MotionModelOutput shifted = output;
    // The limits keep both d - 1 and d inside the transforms.
    const int32_t d = std::min(std::max(m_sequenceDelay, 0), kSequenceLength - 1);
    double b[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (d > 0) {
        double before[9], inverse[9], shown[9];
        AffineOf(output.transforms[d - 1], before);
        AffineOf(output.transforms[d], shown);
        // If the matrix has no inverse, or the delay is 0, B stays the identity and the
        // corrections only move back one position.
        if (InvertAffine(before, inverse)) Multiply3(inverse, shown, b);
    }
    for (int32_t i = 0; i < kSequenceLength; ++i) {
        const float* from = output.transforms[i > 0 ? i - 1 : 0];
        // The full copy takes element 15 along, so an unusable frame stays marked at its new
        // position. SetAffine then replaces the affine part: with d = 2, position 2 gets M[1]
        // M[1]^-1 M[2] = M[2], the last shown correction.
        std::memcpy(shifted.transforms[i], from, sizeof(shifted.transforms[i]));
        double m[9], moved[9];
        AffineOf(from, m);
        Multiply3(m, b, moved);
        SetAffine(moved, shifted.transforms[i]);
    }
    return shifted;
}

// Gives out the pictures still inside the delay, one per call with NEB_REPEAT, then restarts and
// answers NEB_OK. `*out` must be null on entry, because a set pointer is taken as a finished
// picture.
NEB_ERROR StillpixVer2Filter::Drain(NEBCSurface** out) {
    if (!out) {
        nebTrace(0, kScope, L"StillpixVer2Filter::Drain invalid param");
        return NEB_INVALID_PARAM;
    }
    // "Skip" was switched on since the last frame: what is held is from before the gap.
    if (m_restartPending.exchange(false)) Restart();
    if (!m_pPrevSurface) return NEB_OK;
    // The held frame is warped again as if it came once more, until its own picture is out.
    if (m_drainLast < 0) m_drainLast = m_nextNumber;
    while (m_lastShown < m_drainLast) {
        const NEB_ERROR result = WarpHeld(ShiftedByOneFrame(m_lastOutput), out);
        if (result != NEB_OK) {
            Restart();
            return result;
        }
        if (*out) return NEB_REPEAT;
    }
    Restart();
    return NEB_OK;
}

// Sets every history position to an uncorrected, usable transform: ones at 0 and 5 leave the
// picture in place, and a non-zero element 15 keeps BuildWarpSequence from rejecting the position.
void StillpixVer2Filter::ResetModelOutput(MotionModelOutput& output) {
    std::memset(&output, 0, sizeof(output));
    for (float* transform : output.transforms) {
        transform[0] = 1.0f;
        transform[5] = 1.0f;
        transform[15] = 1.0f;
    }
    output.shakeDetected = 0;
    output.zoomFactor = 1.0f;
    output.videoDelay = 0;
    output.borderTop = 0.0f;
    output.borderLeft = 0.0f;
    output.borderFound = 0;
    output.borderValue = 0.0f;
}

// Looks up the margin for the picture height, interpolating between table points and making the
// result even. A height of 540 lies between 480 and 720 and gives 12 + 4 / 240 * 60 = 13, raised
// to 14; from 1080 upwards it is 24.
float StillpixVer2Filter::GetDefaultMargin(const NEBFloatRect& rect) {
    static const float x[] = {0, 120, 240, 360, 480, 720, 1080};
    static const float y[] = {0, 0, 8, 8, 12, 16, 24};
    const float h = std::min(rect.GetBottom() - rect.GetTop(), 1080.0f);
    int32_t i = 0;
    for (int32_t k = 1; k <= 6; ++k)
        if (h >= x[k]) i = k;
    const int32_t j = std::min(i + 1, 6);
    float v = y[6];
    // At the last table point i equals j, and interpolating would divide by zero; the value set
    // above is used instead.
    if (i != j) v = std::floor(y[i] + (y[j] - y[i]) / (x[j] - x[i]) * (h - x[i]));
    if (static_cast<int32_t>(v) % 2 != 0) v += 1.0f;
    return std::min(std::max(v, 0.0f), 24.0f);
}

// Gives the part of the source that holds picture, as fractions of its size. A border found by the
// model sets the inset; otherwise the default margin is taken off all four sides.
NEBFloatRect StillpixVer2Filter::SourceRect(int32_t width, int32_t height, const MotionModelOutput& output) const {
    float left = 0.0f;
    float top = 0.0f;
    float right = static_cast<float>(width);
    float bottom = static_cast<float>(height);
    if (output.borderFound) {
        if (FillsBorder(m_borderMode)) {
            const int32_t l = static_cast<int32_t>(left + output.borderLeft);
            const int32_t r = static_cast<int32_t>(right - output.borderLeft);
            left = static_cast<float>(static_cast<int32_t>(Utility::AlignValue(static_cast<uint32_t>(std::max(l, 0)), 4)));
            // The right edge is lowered to a multiple of 4, 1910 to 1908 for example. The double
            // remainder keeps this correct for a negative edge as well.
            right = static_cast<float>(r - ((r % 4) + 4) % 4);
        } else {
            left += output.borderLeft;
            right -= output.borderLeft;
        }
        top += output.borderTop;
        bottom -= output.borderTop;
    } else {
        const int32_t margin = static_cast<int32_t>(GetDefaultMargin(NEBFloatRect(left, top, right, bottom)));
        const float m = static_cast<float>(Utility::AlignValue(static_cast<uint32_t>(margin), 4));
        left += m;
        top += m;
        right -= m;
        bottom -= m;
    }
    // Horizontal fractions are relative to the width aligned to 4, not to the picture width
    // itself.
    const float alignedWidth = static_cast<float>(Utility::AlignValue(static_cast<uint32_t>(std::max(width, 0)), 4));
    const float h = static_cast<float>(height);
    return NEBFloatRect(left / alignedWidth, top / h, right / alignedWidth, bottom / h);
}

// Lists the ring slots the warp may use, from the shown frame backwards, with the correction for
// each; -1 marks an unusable position. It also advances the ring and sets the sequence delay, so
// it must run exactly once per warp.
NEB_ERROR StillpixVer2Filter::BuildWarpSequence(const MotionModelOutput& output, int32_t dtiSeq[kSequenceLength],
                                                float warpFuseCoeffs[kSequenceLength][kCoefCount]) {
    int32_t d = m_frameCount;
    ++m_frameCount;
    m_delay = output.videoDelay;
    // The delay cannot exceed the number of frames already in the history: the first frame of a
    // run gets 0, the second at most 1.
    if (d >= m_delay) d = m_delay;
    // A delay the model cannot give would index outside the seven transforms.
    d = std::max(d, 0);
    m_sequenceDelay = d;
    const int32_t c = static_cast<int32_t>(AdvanceIndex());
    m_validCount = 0;
    for (int32_t i = 0; i < kSequenceLength; ++i) {
        // The remainder of a negative number is negative in C++, hence the added length. With
        // seven slots, c = 1 and d = 2, position 0 is slot 6 and position 1 is slot 5.
        dtiSeq[i] = ((c - d - i) % kSequenceLength + kSequenceLength) % kSequenceLength;
        // The transform copied for position i is the model's position i + d: its element 15 says
        // whether that frame is tied to the output frame.
        const float* transform = output.transforms[(i + d) % kSequenceLength];
        // Position 0 is exempt from the element 15 test because it is the shown frame itself. The
        // other two limits exclude slots not yet filled in this run and positions whose model
        // index would wrap round.
        const bool unusable = (i > 0 && transform[15] == 0.0f) || i >= m_frameCount - d || i >= kSequenceLength - d;
        if (unusable) {
            dtiSeq[i] = -1;
            continue;
        }
        std::memcpy(warpFuseCoeffs[i], transform, sizeof(float) * kCoefCount);
    }
    // Counts only the unbroken run from position 0; usable positions behind a gap are left out.
    for (int32_t i = 0; i < kSequenceLength - d && dtiSeq[i] >= 0; ++i) ++m_validCount;
    if (m_validCount == 0) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(5, kScope, L"Process() - No Interface");
    }
    return NEB_OK;
}

NEB_ERROR StillpixVer2Filter::WarpFrame(NEBCSurface* pSurfaceIn, NEBCSurface* pSurfaceOut,
                                        const MotionModelOutput& output) {
    NEBPerformanceScope scope(GetPerformanceCounter(), kMetricIMST);
    const NEBRefPtr<NEBCPlane> luma = pSurfaceIn->GetPlane(NEBC_PLANE_Y);
    const NEBFloatRect rectSrc = SourceRect(luma->GetWidth(), luma->GetHeight(), output);

    int32_t dtiSeq[kSequenceLength] = {};
    float warpFuseCoeffs[kSequenceLength][kCoefCount] = {};
    // This comes before the check of the warp object because WarpHeld reads the delay and the ring
    // index even when the warp fails.
    BuildWarpSequence(output, dtiSeq, warpFuseCoeffs);

    if (m_currentKernels < 0 || m_currentKernels >= kWarpObjectCount || !m_pWarpFuse[m_currentKernels]) {
        nebTrace(0, kScope, L"StillpixVer2Filter::WarpFrame - no warp object %d", static_cast<int>(m_currentKernels));
        return NEB_NOT_INITIALIZED;
    }
    if (FillsBorder(m_borderMode)) {
        if (m_interpolation == 0) {
            RETURN_IF_FAILED(m_pWarpFuse[m_currentKernels]->WarpFuseWithBorderFill(
                NEBCPlaneInY(pSurfaceIn->GetPlane(compute::NEBC_PLANE_Y)),
                NEBCPlaneOutY(pSurfaceOut->GetPlane(compute::NEBC_PLANE_Y)), m_crop, dtiSeq, GetCurrIndex(),
                &warpFuseCoeffs[0][0], rectSrc));
        } else if (m_interpolation == 1) {
            RETURN_IF_FAILED(m_pWarpFuse[m_currentKernels]->WarpFuseWithBorderFillBicubic(
                NEBCPlaneInY(pSurfaceIn->GetPlane(compute::NEBC_PLANE_Y)),
                NEBCPlaneOutY(pSurfaceOut->GetPlane(compute::NEBC_PLANE_Y)), m_crop, dtiSeq, GetCurrIndex(),
                &warpFuseCoeffs[0][0], rectSrc));
        } else {
            RETURN_IF_FAILED(NEB_INVALID_PARAM);
        }
        // Chroma takes this call for both interpolation choices; bicubic applies to luma only.
        RETURN_IF_FAILED(m_pWarpFuse[m_currentKernels]->WarpFuseWithBorderFill(
            NEBCPlaneInUV(pSurfaceIn->GetPlane(compute::NEBC_PLANE_UV)),
            NEBCPlaneOutUV(pSurfaceOut->GetPlane(compute::NEBC_PLANE_UV)), m_crop, dtiSeq, GetCurrIndex(),
            &warpFuseCoeffs[0][0], rectSrc));
        return NEB_OK;
    }
    // The remaining border modes are passed on to the warp object as a number, and the
    // interpolation choice is not consulted.
    RETURN_IF_FAILED(m_pWarpFuse[m_currentKernels]->WarpFuse(
        NEBCPlaneInY(pSurfaceIn->GetPlane(compute::NEBC_PLANE_Y)),
        NEBCPlaneOutY(pSurfaceOut->GetPlane(compute::NEBC_PLANE_Y)), m_crop, dtiSeq, GetCurrIndex(), m_borderMode,
        &warpFuseCoeffs[0][0], rectSrc));
    RETURN_IF_FAILED(m_pWarpFuse[m_currentKernels]->WarpFuse(
        NEBCPlaneInUV(pSurfaceIn->GetPlane(compute::NEBC_PLANE_UV)),
        NEBCPlaneOutUV(pSurfaceOut->GetPlane(compute::NEBC_PLANE_UV)), m_crop, dtiSeq, GetCurrIndex(), m_borderMode,
        &warpFuseCoeffs[0][0], rectSrc));
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
