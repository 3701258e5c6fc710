#include "CadenceDetection/cadencedetectionfilter.h"

#include <algorithm>
#include <iterator>

#include "compute/picturesurfacehelpers.h"
#include "framework/buffer.h"
#include "framework/picturebuffer.h"
#include "framework/pictureformat.h"
#include "platform/propertyinfo.h"
#include "platform/propertystorage.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"CadenceDetectionFilter";
const wchar_t kDetectionMetric[] = L"Detection";
const wchar_t kReconstructMetric[] = L"Reconstruct";
const wchar_t kEvenFirstProperty[] = L"FieldInterleavedEvenFirst";
const wchar_t kGenerate24pProperty[] = L"Generate24p";
const wchar_t kDetectionTypeProperty[] = L"KernelDetectiontype";
const wchar_t kReconstructTypeProperty[] = L"KernelReconstructType";
const wchar_t kCadenceResult[] = L"cadence_result";
const wchar_t kFieldAlone[] = L"cadence_field_alone";
const uint32_t kResultsSize = 16;
// Above this width or height the decision takes its HD thresholds.
const int32_t kHDLimit = 1024;

const NEBEnumDescriptionEntry kKernelTypeNames[] = {
    {0, "OpenCL kernel", nullptr},
    {-1, nullptr, nullptr},
};

NEBPropertyInfoImpl Flag(const wchar_t* name, const wchar_t* description, bool value, bool access) {
    return NEBPropertyInfoImpl(name, description, NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(value),
                               NEBVariant(), NEBVariant(), access, nullptr);
}

NEBPropertyInfoImpl KernelType(const wchar_t* name, const wchar_t* description) {
    return NEBPropertyInfoImpl(name, description, NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
                               NEBVariant(static_cast<int64_t>(0)), NEBVariant(), NEBVariant(), true,
                               kKernelTypeNames);
}

}  // namespace

CadenceDetectionFilter::CadenceDetectionFilter(NEBCDevice* device) : NEBCFilterImpl(device) {
    static NEBPropertyInfoImpl s_properties[] = {
        Flag(kEvenFirstProperty, L"Even is first?", true, true),
        Flag(L"FrameTargetEnabled", L"Enable target", true, true),
        Flag(kGenerate24pProperty, L"Enable 24p mode", false, false),
        KernelType(kDetectionTypeProperty, L"KernelDetectionType"),
        KernelType(kReconstructTypeProperty, L"KernelReconstructType"),
        Flag(L"Skip", L"Skip", false, true),
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
    m_decision.Reset();
}

CadenceDetectionFilter::~CadenceDetectionFilter() {
    // The queued read targets m_results.
    FinishQueuedCommands();
    WaitForResults();
    ReleaseKernels();
}

void CadenceDetectionFilter::ReleaseKernels() {
    for (CadenceDetectionKernels*& holder : m_pKernels) {
        if (!holder) continue;
        holder->Release();
        delete holder;
        holder = nullptr;
    }
}

void CadenceDetectionFilter::WaitForResults() {
    if (!m_resultsPending) return;
    if (GetDevice()) GetDevice()->Finish();
    m_resultsPending = false;
}

NEB_ERROR CadenceDetectionFilter::Init() {
    WaitForResults();
    if (GetPerformanceCounter()) {
        GetPerformanceCounter()->AddMetric(kDetectionMetric);
        GetPerformanceCounter()->AddMetric(kReconstructMetric);
    }
    ResetStream();
    m_generate24p = false;
    m_evenFirst = true;
    NEB_CHECK_CONDITION(GetDevice(), NEB_NOT_INITIALIZED, kScope, L"Init no compute device");
    m_pResults = nullptr;
    if (GetDevice()->GetMemoryFactory()->CreateBuffer(kResultsSize, nullptr, &m_pResults) != NEB_OK || !m_pResults) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        return NEB_NO_MEMORY;
    }
    ReleaseKernels();
    m_pKernels[0] = new CadenceDetectionKernelsGPU(GetDevice(), GetPerformanceCounter());
    m_pKernels[0]->Init();
    return NEB_OK;
}

NEB_ERROR CadenceDetectionFilter::Terminate() {
    FinishQueuedCommands();
    WaitForResults();
    m_fields.Release();
    ReleaseKernels();
    m_pResults = nullptr;
    return NEB_OK;
}

NEB_ERROR CadenceDetectionFilter::Reset() {
    ResetStream();
    return NEB_OK;
}

void CadenceDetectionFilter::ResetStream() {
    // A read still queued would land in m_results afterwards.
    WaitForResults();
    m_fields.Release();
    m_decision.Reset();
    m_lastDecision = 0;
    m_secondField = false;
    m_copyEmitted = false;
    m_drainCount = 0;
    m_drainPlanned = false;
    m_drained = 0;
    for (uint32_t& value : m_results) value = 0;
}

void CadenceDetectionFilter::ReadParams() {
    GetProperty(kEvenFirstProperty, &m_evenFirst);
    GetProperty(kGenerate24pProperty, &m_generate24p);
    GetProperty(kDetectionTypeProperty, &m_detectionKernelType);
    GetProperty(kReconstructTypeProperty, &m_reconstructKernelType);
}

bool CadenceDetectionFilter::EvenFirst(int32_t frameType) const {
    // The deinterlacer takes an interleaved frame's fields in the order its type names, so its
    // fields are measured and woven in that order too; the property can only fill in where the
    // type names none.
    if (frameType == NEBFT_FIELD_INTERLEAVED_EVEN_FIRST) return true;
    if (frameType == NEBFT_FIELD_INTERLEAVED_ODD_FIRST) return false;
    return m_evenFirst;
}

NEB_ERROR CadenceDetectionFilter::MakeWorkingCopy(NEBCSurface* in, NEBCSurface** work) {
    NEBRefPtr<NEBInterface> source;
    in->GetPictureBuffer(&source);
    const NEBRefPtr<NEBBuffer> buffer(source);
    // Every surface made from a picture carries it; a bare surface cannot be copied here.
    NEB_CHECK_CONDITION(buffer, NEB_INVALID_PARAM, kScope, L"Execute invalid param");
    NEBRefPtr<NEBBuffer> duplicate;
    NEB_ERROR err = buffer->Duplicate(buffer->GetMemoryType(), &duplicate);
    const NEBRefPtr<NEBPictureBuffer> picture(duplicate);
    if (err == NEB_OK && !picture) err = NEB_FORMAT_NOT_SUPPORTED;
    if (err == NEB_OK) {
        const NEBRefPtr<NEBPropertyStorage> from(buffer);
        const NEBRefPtr<NEBPropertyStorage> to(duplicate);
        if (from && to) {
            from->AddTo(to, true, false);
            // The copy holds no reference to the host's media buffer.
            to->SetProperty(L"MFMediaBuffer", NEBVariant(static_cast<int64_t>(0)));
        }
        err = NEBCFromPictureToSurface(GetDevice(), picture, work);
    }
    if (err != NEB_OK) {
        nebTrace(0, kScope, L"Process() - NEBFromPictureToSurface() failed with err=%d", static_cast<int>(err));
        RETURN_IF_FAILED(err);
    }
    return NEB_OK;
}

NEB_ERROR CadenceDetectionFilter::CreateOutput(NEBCSurface* work, NEBCSurface** out) {
    const NEBRefPtr<NEBCPlane> luma = work->GetPlane(0);
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8,
                                                                    vq::PictureWidth(work, luma), luma->GetHeight(),
                                                                    luma->GetHPitch(), luma->GetVPitch(), nullptr,
                                                                    out));
    return NEB_OK;
}

NEB_ERROR CadenceDetectionFilter::CopyOfFrame(const CadenceField& field, NEBCSurface** out) {
    NEBCSurface* frame = field.frame;
    NEB_CHECK_CONDITION(frame, NEB_INVALID_PARAM, kScope, L"CopyOfFrame no frame");
    NEBRefPtr<NEBCSurface> made;
    RETURN_IF_FAILED(CreateOutput(frame, &made));
    frame->GetPlane(NEBC_PLANE_Y)->CopyTo(made->GetPlane(NEBC_PLANE_Y), 0, 0, 0, 0);
    frame->GetPlane(NEBC_PLANE_UV)->CopyTo(made->GetPlane(NEBC_PLANE_UV), 0, 0, 0, 0);
    made->SetFrameType(frame->GetFrameType());
    made->SetPts(field.pts);
    made->SetDuration(field.duration);
    *out = made.Detach();
    return NEB_OK;
}

NEB_ERROR CadenceDetectionFilter::CopyForFieldAlone(const CadenceField& field, NEBCSurface** out) {
    NEBRefPtr<NEBCSurface> made;
    RETURN_IF_FAILED(CopyOfFrame(field, &made));
    // The field order this filter took the fields in, so that the field is the frame's second.
    made->SetFrameType(field.isOdd ? NEBFT_FIELD_INTERLEAVED_EVEN_FIRST : NEBFT_FIELD_INTERLEAVED_ODD_FIRST);
    int64_t pts, duration;
    FieldTime(field, &pts, &duration);
    made->SetPts(pts);
    made->SetDuration(duration);
    const NEBRefPtr<NEBPropertyStorage> properties(made);
    if (properties) properties->SetProperty(kFieldAlone, NEBVariant(true));
    *out = made.Detach();
    return NEB_OK;
}

void CadenceDetectionFilter::FieldTime(const CadenceField& field, int64_t* pts, int64_t* duration) {
    const int64_t t = field.pts;
    const int64_t half = field.duration != -1 ? field.duration / 2 : -1;
    *duration = half;
    *pts = t == -1 || field.firstOfFrame ? t : t + (half != -1 ? half : 0);
}

NEB_ERROR CadenceDetectionFilter::Execute(NEBCSurface* in, NEBCSurface** out) {
    NEB_CHECK_CONDITION(in && out, NEB_INVALID_PARAM, kScope, L"Execute invalid param");
    if (in->GetFrameType() == NEBFT_FRAME_PROGRESSIVE) {
        in->Acquire();
        *out = in;
        return NEB_OK;
    }
    NEBRefPtr<NEBCSurface> work;
    const NEB_ERROR copied = MakeWorkingCopy(in, &work);
    if (copied != NEB_OK) return copied;
    if (work->GetFormat() != NEBC_SURFACE_NV12) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        return NEB_FORMAT_NOT_SUPPORTED;
    }
    ReadParams();

    const bool firstCall = !m_secondField;
    const bool isOdd = m_secondField == EvenFirst(in->GetFrameType());
    m_secondField = !m_secondField;

    int32_t pair = CadenceDecision::kNoWeave;
    bool locked = false;
    int32_t code;
    {
        NEBPerformanceScope scope(GetPerformanceCounter(), kDetectionMetric);
        code = DetectField(work, isOdd, firstCall, in->GetPts(), in->GetDuration(), &pair, &locked);
    }
    if (code == kFilling) m_secondField = false;
    m_drainPlanned = false;
    m_drained = 0;

    // The field the decision is about, two calls back, and what it shows.
    const CadenceField* measured = m_fields.Get(2);
    if (measured && measured->firstOfFrame) m_copyEmitted = false;
    NEBRefPtr<NEBCSurface> made;
    if (code == kDecided && measured) {
        if (pair != CadenceDecision::kNoWeave) {
            RETURN_IF_FAILED(WeaveField(2, pair, &made));
            if (!made) {
                pair = CadenceDecision::kNoWeave;
                locked = false;
            }
        }
        if (pair == CadenceDecision::kNoWeave) {
            locked = false;
            if (measured->firstOfFrame) {
                // The copy stands for the whole frame; the deinterlacer splits it in two.
                RETURN_IF_FAILED(CopyOfFrame(*measured, &made));
                m_copyEmitted = true;
            } else if (!m_copyEmitted) {
                // The first field went out woven (or was dropped in 24p mode), and this one has no
                // partner: without an output of its own its time would be lost.
                RETURN_IF_FAILED(CopyForFieldAlone(*measured, &made));
            }
        }
        if (!measured->firstOfFrame && m_copyEmitted) made = nullptr;
    }

    if (made) {
        const NEBRefPtr<NEBPropertyStorage> properties(made);
        if (properties) properties->SetProperty(kCadenceResult, NEBVariant(locked));
        *out = made.Detach();
    }
    return m_secondField ? NEB_REPEAT : NEB_OK;
}

NEB_ERROR CadenceDetectionFilter::WeaveField(int measured, int32_t pair, NEBCSurface** out) {
    const CadenceField* field = m_fields.Get(measured);
    NEB_CHECK_CONDITION(field, NEB_INVALID_PARAM, kScope, L"WeaveField no field");
    NEBRefPtr<NEBCSurface> made;
    RETURN_IF_FAILED(CreateOutput(field->frame, &made));
    bool woven;
    {
        NEBPerformanceScope scope(GetPerformanceCounter(), kReconstructMetric);
        woven = ReconstructFrame(pair, measured, made);
    }
    if (!woven) return NEB_OK;
    // Two fields of one picture: progressive, and standing for the measured field's half of its
    // frame.
    int64_t pts, duration;
    FieldTime(*field, &pts, &duration);
    made->SetFrameType(NEBFT_FRAME_PROGRESSIVE);
    made->SetDuration(duration);
    made->SetPts(pts);
    *out = made.Detach();
    return NEB_OK;
}

void CadenceDetectionFilter::PlanDrain() {
    m_drainCount = 0;
    m_drained = 0;
    m_drainPlanned = true;
    // The last frame's two fields: the last call measured the first against the second (and
    // against the field before it), so it is decided as the next call would have; the second
    // has no field after it, and belongs with the first when the cadence expects it to weave with
    // the field before. Only when both weave does the frame follow the cadence: a single field
    // cannot go out alone, its frame stands for both.
    const CadenceField* first = m_fields.Get(1);
    const CadenceField* last = m_fields.Get(0);
    if (m_fields.Count() >= 3 && first->firstOfFrame && !last->firstOfFrame && m_resultsPending &&
        ReconstructHolder()) {
        WaitForResults();
        bool locked = false;
        const int32_t firstPair = m_decision.Decide(static_cast<int32_t>(m_results[2]),
                                                    static_cast<int32_t>(m_results[1]),
                                                    static_cast<int32_t>(m_results[0]), &locked);
        // A locked weave, with 'p' expected next: the last field weaves with the one before. (A
        // locked answer without a weave shows the frame as it came, both fields.)
        if (locked && firstPair != CadenceDecision::kNoWeave && Partner(1, firstPair) &&
            m_decision.expected == 'p') {
            const int32_t lastPair = CadenceDecision::kWeaveWithPrevious;
            if (TakeDecision(firstPair) == kDecided) m_drainSteps[m_drainCount++] = {1, firstPair};
            if (TakeDecision(lastPair) == kDecided) m_drainSteps[m_drainCount++] = {0, lastPair};
            return;
        }
    }
    // The frames never decided on go out as copies, oldest first (with fewer than three fields,
    // no field was measured).
    for (int i = std::min(m_fields.Count(), 2) - 1; i >= 0; --i) {
        if (m_fields.Get(i)->firstOfFrame) m_drainSteps[m_drainCount++] = {i, CadenceDecision::kNoWeave};
    }
}

NEB_ERROR CadenceDetectionFilter::Drain(NEBCSurface** out) {
    NEB_CHECK_CONDITION(out, NEB_INVALID_PARAM, kScope, L"Drain invalid param");
    if (!m_drainPlanned) PlanDrain();
    // One frame a call.
    while (m_drained < m_drainCount) {
        const DrainStep step = m_drainSteps[m_drained++];
        NEBRefPtr<NEBCSurface> made;
        const NEB_ERROR err = step.pair == CadenceDecision::kNoWeave
                                  ? CopyOfFrame(*m_fields.Get(step.field), &made)
                                  : WeaveField(step.field, step.pair, &made);
        if (err != NEB_OK) {
            ResetStream();
            return err;
        }
        if (!made) continue;
        const NEBRefPtr<NEBPropertyStorage> properties(made);
        if (properties) properties->SetProperty(kCadenceResult, NEBVariant(step.pair != CadenceDecision::kNoWeave));
        *out = made.Detach();
        return NEB_REPEAT;
    }
    // The stream is over: the next one starts from an empty history.
    ResetStream();
    return NEB_OK;
}

int32_t CadenceDetectionFilter::DetectField(NEBCSurface* work, bool isOdd, bool firstOfFrame, int64_t pts,
                                            int64_t duration, int32_t* pair, bool* locked) {
    const NEBRefPtr<NEBCPlane> luma = work->GetPlane(0);
    CadenceField field;
    field.planes[0] = work->GetPlane(NEBC_PLANE_Y);
    field.planes[1] = work->GetPlane(NEBC_PLANE_UV);
    field.frame = work;
    field.offset = isOdd ? luma->GetHPitch() : 0;
    field.stride = 2 * luma->GetHPitch();
    field.width = luma->GetWidth();
    field.height = luma->GetHeight() >> 1;
    field.isOdd = isOdd;
    field.firstOfFrame = firstOfFrame;
    field.pts = pts;
    field.duration = duration;
    m_fields.Push(field);
    *pair = CadenceDecision::kNoWeave;
    *locked = false;
    if (m_fields.Count() < 3) return kFilling;

    // The measurement queued by the previous call, whose middle field is now Get(2).
    WaitForResults();
    const int32_t wave = static_cast<int32_t>(m_results[2]);
    const int32_t threshCount = static_cast<int32_t>(m_results[1]);
    const int32_t maxDiff = static_cast<int32_t>(m_results[0]);

    CadenceDetectionKernels* holder = m_detectionKernelType >= 0 && m_detectionKernelType < kKernelTypes
                                          ? m_pKernels[m_detectionKernelType]
                                          : nullptr;
    if (holder && m_pResults) {
        holder->ExecuteDetection(m_fields.Get(2), m_fields.Get(1), m_fields.Get(0), m_pResults);
        if (m_pResults->CopyToSystemMemory(kResultsSize, 0, m_results, false) == NEB_OK) m_resultsPending = true;
    }

    m_decision.hdMode = luma->GetWidth() > kHDLimit || luma->GetHeight() > kHDLimit;
    *pair = m_decision.Decide(wave, threshCount, maxDiff, locked);
    return TakeDecision(*pair);
}

int32_t CadenceDetectionFilter::TakeDecision(int32_t pair) {
    const bool suppressed =
        m_generate24p && m_lastDecision == CadenceDecision::kWeaveWithNext && pair != CadenceDecision::kNoWeave;
    m_lastDecision = pair;
    return suppressed ? kSuppressed : kDecided;
}

CadenceDetectionKernels* CadenceDetectionFilter::ReconstructHolder() const {
    return m_reconstructKernelType >= 0 && m_reconstructKernelType < kKernelTypes ? m_pKernels[m_reconstructKernelType]
                                                                                  : nullptr;
}

const CadenceField* CadenceDetectionFilter::Partner(int measured, int32_t pair) const {
    // The newer field of the pair has the smaller position.
    const CadenceField* field = m_fields.Get(measured);
    const CadenceField* partner = nullptr;
    if (pair == CadenceDecision::kWeaveWithNext) {
        partner = m_fields.Get(measured - 1);
    } else if (pair == CadenceDecision::kWeaveWithPrevious) {
        partner = m_fields.Get(measured + 1);
    }
    if (!field || !partner || partner->isOdd == field->isOdd) return nullptr;
    return partner;
}

bool CadenceDetectionFilter::ReconstructFrame(int32_t pair, int measured, NEBCSurface* out) {
    const CadenceField* field = m_fields.Get(measured);
    const CadenceField* partner = Partner(measured, pair);
    if (!partner) return false;
    // The even (top) field gives the even rows.
    const CadenceField* top = field->isOdd ? partner : field;
    const CadenceField* bottom = field->isOdd ? field : partner;
    CadenceDetectionKernels* holder = ReconstructHolder();
    if (!holder) return false;
    for (int32_t i = 0; i < 2; ++i) {
        const NEBRefPtr<NEBCPlane> plane = out->GetPlane(i);
        holder->ExecuteReconstruct(top->planes[i], bottom->planes[i], plane, plane->GetWidth(), plane->GetHeight(), 0,
                                   plane->GetHPitch());
    }
    return true;
}

}  // namespace compute
}  // namespace neb
