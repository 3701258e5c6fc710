/*
 * Turns interlaced surfaces into progressive ones by handing each to one of three algorithms, and
 * passes progressive or cadence-marked frames through untouched. Execute gives at most one frame a
 * call and answers NEB_REPEAT when the caller must hand the same input in again. Two flags carry
 * state between calls: one tells that the algorithm ran last and may still hold fields to drain,
 * the other that a frame's second field is due, with that frame's time kept beside it. Init
 * creates the algorithms, so it comes before Execute.
 */
#include "Deinterlacer/deinterlacefilter.h"

#include <iterator>

#include "Deinterlacer/deinterlacebob.h"
#include "Deinterlacer/deinterlacedir.h"
#include "Deinterlacer/deinterlaceweave.h"
#include "platform/os.h"
#include "platform/propertyinfo.h"
#include "platform/propertystorage.h"
#include "platform/trace.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"DeinterlaceFilter";
const wchar_t kExecuteMetric[] = L"Execute";
const wchar_t kAlgorithmProperty[] = L"DeinterlaceAlgorithm";
const wchar_t kKernelTypeProperty[] = L"DeinterlaceKernelType";

// The values are the slots of m_pAlgorithms that Init fills, so the two orders must stay the same.
// The entry with -1 ends the table.
const NEBEnumDescriptionEntry kAlgorithmNames[] = {
    {0, "BOB", nullptr},
    {1, "Directional", nullptr},
    {2, "Weave", nullptr},
    {-1, nullptr, nullptr},
};
const NEBEnumDescriptionEntry kKernelTypeNames[] = {
    {0, "OpenCL kernel", nullptr},
    {-1, nullptr, nullptr},
};

}  // namespace

DeinterlaceFilter::DeinterlaceFilter(NEBCDevice* device) : NEBCFilterImpl(device) {
    // No "Skip": the filter passes progressive frames through by itself.
    static NEBPropertyInfoImpl s_properties[] = {
        {kAlgorithmProperty, L"Deinterlace algorithm", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(static_cast<int64_t>(0)), NEBVariant(), NEBVariant(), true, kAlgorithmNames},
        {kKernelTypeProperty, L"Kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(static_cast<int64_t>(0)), NEBVariant(), NEBVariant(), true, kKernelTypeNames},
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
}

DeinterlaceFilter::~DeinterlaceFilter() {
    // Queued commands finish first, since they may still use what the algorithms own.
    FinishQueuedCommands();
    DeleteAlgorithms();
}

void DeinterlaceFilter::DeleteAlgorithms() {
    // Taken by reference so that the slot itself becomes null; a second call, as from Terminate
    // and then the destructor, releases nothing twice.
    for (DeinterlaceBase*& algorithm : m_pAlgorithms) {
        if (algorithm) algorithm->Release();
        algorithm = nullptr;
    }
}

int32_t DeinterlaceFilter::getAlgorithm() {
    int32_t algorithm = 0;
    GetProperty(kAlgorithmProperty, &algorithm);
    return algorithm;
}

int32_t DeinterlaceFilter::getKernelType() {
    int32_t type = 0;
    GetProperty(kKernelTypeProperty, &type);
    return type;
}

NEB_ERROR DeinterlaceFilter::Init() {
    DeleteAlgorithms();
    m_pAlgorithms[0] = new DeinterlaceBob(GetDevice(), GetPerformanceCounter());
    m_pAlgorithms[1] = new DeinterlaceDir(GetDevice(), GetPerformanceCounter());
    m_pAlgorithms[2] = new DeinterlaceWeave(GetDevice(), GetPerformanceCounter());
    for (DeinterlaceBase* algorithm : m_pAlgorithms) {
        // This is the reference that DeleteAlgorithms gives back with Release.
        if (algorithm) algorithm->Acquire();
    }
    if (GetPerformanceCounter()) GetPerformanceCounter()->AddMetric(kExecuteMetric);
    m_secondFieldPending = false;
    m_algorithmRanLast = false;
    return NEB_OK;
}

NEB_ERROR DeinterlaceFilter::Reset() {
    for (int32_t slot = 0; slot < kAlgorithms; ++slot) ResetAlgorithm(slot);
    // With both flags down, a Drain after Reset returns NEB_OK without a frame, so fields still
    // wanted have to be drained before it.
    m_secondFieldPending = false;
    m_algorithmRanLast = false;
    return NEB_OK;
}

NEB_ERROR DeinterlaceFilter::Drain(NEBCSurface** out) {
    NEB_CHECK_CONDITION(out, NEB_INVALID_PARAM, kScope, L"Drain invalid param");
    DeinterlaceBase* current = GetAlgorithm(m_LastExecAlgorithm);
    // After a frame that passed through, the algorithm holds nothing: what it held went first.
    if (!m_algorithmRanLast || !current) return NEB_OK;
    const NEB_ERROR result = current->Drain(out);
    // NEB_REPEAT keeps the flag up for the next call to go on; every other result, a failure too,
    // ends the draining.
    if (result != NEB_REPEAT) m_algorithmRanLast = false;
    return result;
}

NEB_ERROR DeinterlaceFilter::Terminate() {
    FinishQueuedCommands();
    DeleteAlgorithms();
    return NEB_OK;
}

void DeinterlaceFilter::ResetAlgorithm(int32_t slot) {
    DeinterlaceBase* algorithm = GetAlgorithm(slot);
    if (algorithm) algorithm->Reset();
}

// On NEB_REPEAT the frame's time is kept for its second field; the NEB_OK that follows uses it. An
// NEB_OK with nothing pending leaves the output's time alone, and a failure leaves the pending
// state as it was. Algorithms that stamp their own outputs are skipped, because a frame that lags
// its input must not take the input's time.
void DeinterlaceFilter::SetOutputTiming(NEB_ERROR result, NEBCSurface* in, NEBCSurface* out, bool stamped) {
    if (result == NEB_REPEAT) {
        m_pendingDuration = in->GetDuration();
        m_pendingPts = in->GetPts();
        if (!stamped) out->SetDuration(FieldDuration(m_pendingDuration));
        m_secondFieldPending = true;
    } else if (result == NEB_OK) {
        if (m_secondFieldPending && !stamped) {
            out->SetDuration(FieldDuration(m_pendingDuration));
            out->SetPts(SecondFieldPts(m_pendingPts, m_pendingDuration));
        }
        m_secondFieldPending = false;
    }
}

bool DeinterlaceFilter::DrainBefore(NEBCSurface** out) {
    if (!m_algorithmRanLast) return false;
    const NEB_ERROR drained = Drain(out);
    if (drained != NEB_OK && drained != NEB_REPEAT) m_algorithmRanLast = false;
    // The answer is read from the pointer, so it has to be null on entry: a stale one would pass
    // for a drained frame.
    return *out != nullptr;
}

NEB_ERROR DeinterlaceFilter::Execute(NEBCSurface* in, NEBCSurface** out) {
    NEB_CHECK_CONDITION(in && out, NEB_INVALID_PARAM, kScope, L"Execute invalid param");
    bool cadence = false;
    const NEBRefPtr<NEBPropertyStorage> properties(in);
    if (properties && properties->HasProperty(L"cadence_result")) properties->GetProperty(L"cadence_result", &cadence);
    const int32_t frameType = in->GetFrameType();
    if (frameType == NEBFT_FRAME_PROGRESSIVE || cadence) {
        // Fields the algorithm still holds are older than this frame: they go first, one a call
        // (the adapter hands the frame in again), and the algorithm starts afresh after them.
        if (DrainBefore(out)) return NEB_REPEAT;
        // Input and output are one surface here, so the output needs a reference of its own.
        in->Acquire();
        *out = in;
        m_algorithmRanLast = false;
        return NEB_OK;
    }
    bool fieldAlone = false;
    if ((frameType == NEBFT_FIELD_INTERLEAVED_EVEN_FIRST || frameType == NEBFT_FIELD_INTERLEAVED_ODD_FIRST) &&
        properties && properties->HasProperty(L"cadence_field_alone")) {
        properties->GetProperty(L"cadence_field_alone", &fieldAlone);
    }
    // A frame that stands for its second field alone is made of that field without the
    // algorithm's history; what the history holds is older and goes first, as above.
    if (fieldAlone && DrainBefore(out)) return NEB_REPEAT;
    // A field made alone leaves nothing to drain, so the next frame does not try.
    m_algorithmRanLast = !fieldAlone;
    // The second output counts as a newly started frame.
    if (m_secondFieldPending && properties && properties->HasProperty(L"StartProccesingTime")) {
        properties->SetProperty(L"StartProccesingTime", NEBVariant(static_cast<int64_t>(neb_high_precision_clock() * 100)));
    }
    const int32_t algorithm = getAlgorithm();
    if (algorithm != m_LastExecAlgorithm) {
        // Both are reset: the one left, and the one entered, which may have run earlier in the
        // stream. The pending second field belonged to the old one.
        ResetAlgorithm(m_LastExecAlgorithm);
        m_LastExecAlgorithm = algorithm;
        ResetAlgorithm(m_LastExecAlgorithm);
        m_secondFieldPending = false;
    }
    DeinterlaceBase* current = GetAlgorithm(m_LastExecAlgorithm);
    NEB_CHECK_CONDITION(current, NEB_NOT_IMPLEMENTED, kScope, L"Execute algorithm %d is not available",
                        static_cast<int>(m_LastExecAlgorithm));
    NEB_ERROR result;
    {
        NEBPerformanceScope scope(GetPerformanceCounter(), kExecuteMetric);
        // Set on every call, so a changed property takes effect with the next field; a type that
        // is refused ends the call before any output is made.
        RETURN_IF_FAILED(m_pAlgorithms[m_LastExecAlgorithm]->SetKernelType(getKernelType()));
        result = fieldAlone ? current->ExecuteFieldAlone(in, out) : current->Execute(in, out);
    }
    // The one frame of a field alone keeps the input's time, the field's.
    if (*out && !fieldAlone) SetOutputTiming(result, in, *out, current->StampsItsOutputs());
    return result;
}

}  // namespace compute
}  // namespace neb
