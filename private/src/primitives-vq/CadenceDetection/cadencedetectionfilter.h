#pragma once
// Cadence detection: undoes pulldown (telecine). Interlaced input is taken one field per call
// (NEB_REPEAT after the first field of a frame, so that the adapter hands the frame in again).
// Each call stores the field in a history of four, measures on the device how the fields
// differ and whether neighbouring fields comb, and lets CadenceDecision classify the field in
// the middle of the measurement the previous call started: the field two calls back. The call
// emits at most one frame, for that measured field, stamped with the measured field's time:
//  - the measured field woven with the field of its source picture before or after it,
//    progressive ("cadence_result" true, so the deinterlacer passes it), with the half of its
//    frame's time that the field stands for: (t, d / 2) for a frame's first field, (t + d / 2,
//    d / 2) for its second;
//  - or, when no pair belongs together, a copy of the measured field's frame ("cadence_result"
//    false, its interlaced type kept, so the deinterlacer makes two frames of it) with the
//    frame's whole time (t, d), emitted for the frame's first field only: its second field then
//    emits nothing, woven or not;
//  - or, for a second field without a partner whose first field went out without a copy (woven,
//    where a cut breaks the cadence between the two), a copy of its frame that stands for that
//    field alone: "cadence_field_alone" true, so the deinterlacer makes one frame of the frame's
//    second field (the frame type gives the field order this filter took), with the field's half
//    of the time (t + d / 2, d / 2).
// So the stream keeps one timeline of two outputs per input frame, one frame behind the input,
// every output showing the picture of its time, through every break of the cadence. The first
// two frames give one call each and store their first field only; they come out as copies once
// measured. At the end of the
// stream Drain hands on the frames whose fields were never decided on: the last one, or each of
// a stream of two frames or fewer. The last frame's first field has its measurement (against
// the second) from the last call, and is decided as any other; the second has no field after it
// to be measured against, and the cadence tells whether it belongs with the first: when the
// decision expects it to weave with the field before, each field of the last frame goes out
// woven, as in the middle of the stream. Otherwise (a stream not locked, a last field whose
// picture has no other field in the stream, a stream of two frames or fewer) the frames go out
// as copies. Reset (a flush) forgets them, and the history.
//
// Each frame's fields are taken in the order the deinterlacer takes them, which an interleaved
// frame's type names (top first or bottom first): that order holds even where
// "FieldInterleavedEvenFirst" says otherwise, and it may change from one frame to the next. The
// property orders only interlaced frames whose type names no order. Where the order changes,
// neighbouring fields can share a parity: such fields are never woven together, so the fields go
// out unwoven there.
//
// The measurement of one call is read back without a wait and used by the next call, which
// waits for the queue first (as does Terminate), so the values have surely arrived.
//
// Runs on the pipeline's worker thread only; no lock.
#include <cstdint>

#include "BLT/computefilter.h"
#include "CadenceDetection/cadencedecision.h"
#include "CadenceDetection/cadencedetectionkernels.h"
#include "CadenceDetection/fieldsstack.h"

namespace neb {
namespace compute {

class CadenceDetectionFilter : public NEBCFilterImpl {
public:
    explicit CadenceDetectionFilter(NEBCDevice* device);
    ~CadenceDetectionFilter() override;

    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    NEB_ERROR Reset() override;
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;
    NEB_ERROR Drain(NEBCSurface** out) override;

    // For tests: the decision's state after the last call.
    const CadenceDecision& GetDecision() const { return m_decision; }
    // For tests: the number of fields in the history.
    int GetFieldCount() const { return m_fields.Count(); }
    const CadenceField* GetField(int i) const { return m_fields.Get(i); }
    // For tests: the pair code of the last decision.
    int32_t GetLastDecision() const { return m_lastDecision; }

private:
    static const int kKernelTypes = 6;

    // DetectField's answers besides a decision.
    static const int32_t kDecided = 0;
    static const int32_t kFilling = 1;     // fewer than three fields: nothing to decide yet
    static const int32_t kSuppressed = 2;  // 24p mode drops this weave

    void ReadParams();
    // Whether the fields of a frame of type `frameType` are taken top (even) field first.
    bool EvenFirst(int32_t frameType) const;
    // Forgets the history, the decision and what the stream has emitted.
    void ResetStream();
    NEB_ERROR MakeWorkingCopy(NEBCSurface* in, NEBCSurface** work);
    // Stores the field (of a frame with time `pts` and duration `duration`) and decides on the
    // field two calls back.
    int32_t DetectField(NEBCSurface* work, bool isOdd, bool firstOfFrame, int64_t pts, int64_t duration,
                        int32_t* pair, bool* locked);
    // The 24p rule on a decision's pair code: kSuppressed when the weave is dropped, else
    // kDecided; remembers the pair code.
    int32_t TakeDecision(int32_t pair);
    // A copy of the frame `field` belongs to, interlaced as it came, with the frame's time.
    NEB_ERROR CopyOfFrame(const CadenceField& field, NEBCSurface** out);
    // A copy of the frame of `field`, a frame's second field, that stands for that field alone
    // ("cadence_field_alone"), with the field's time.
    NEB_ERROR CopyForFieldAlone(const CadenceField& field, NEBCSurface** out);
    // The half of its frame's time that `field` stands for (-1 where unknown).
    static void FieldTime(const CadenceField& field, int64_t* pts, int64_t* duration);
    // The field that `pair` weaves with the field at history position `measured`: the one after
    // it or the one before it. Null when the history lacks either, or when the two share a
    // parity (a change of field order between their frames): they make no frame together.
    const CadenceField* Partner(int measured, int32_t pair) const;
    // The field at history position `measured` woven with its partner of `pair`, as a
    // progressive frame with the measured field's half of its frame's time; *out stays empty
    // when there is no partner.
    NEB_ERROR WeaveField(int measured, int32_t pair, NEBCSurface** out);
    // The field at history position `measured` and its partner of `pair` woven into `out`, each
    // giving the rows of its own parity; false when there is no partner.
    bool ReconstructFrame(int32_t pair, int measured, NEBCSurface* out);
    // The holder that weaves; null for a kernel type without one.
    CadenceDetectionKernels* ReconstructHolder() const;
    // What the end of the stream hands on, decided at its first Drain call.
    void PlanDrain();
    NEB_ERROR CreateOutput(NEBCSurface* work, NEBCSurface** out);
    void WaitForResults();
    void ReleaseKernels();

    CadenceDetectionKernels* m_pKernels[kKernelTypes] = {};
    int32_t m_detectionKernelType = 0;
    int32_t m_reconstructKernelType = 0;
    int32_t m_lastDecision = 0;
    CadenceDecision m_decision;
    bool m_evenFirst = true;
    bool m_secondField = false;
    bool m_generate24p = false;
    // A copy went out for the first field of the frame being measured: its second emits nothing.
    bool m_copyEmitted = false;
    // What the end of the stream hands on, in order: each a field of the history (by its position)
    // woven as `pair` says, or with kNoWeave a copy of its frame.
    struct DrainStep {
        int field;
        int32_t pair;
    };
    DrainStep m_drainSteps[2] = {};
    int m_drainCount = 0;
    bool m_drainPlanned = false;
    // The steps Drain has taken since the last call.
    int m_drained = 0;
    FieldsStack<4> m_fields;
    NEBRefPtr<NEBCBuffer> m_pResults;
    uint32_t m_results[4] = {};
    // A read of m_pResults into m_results is queued and not yet waited for.
    bool m_resultsPending = false;
};

}  // namespace compute
}  // namespace neb
