#pragma once
// Cadence detection: undoes pulldown (telecine). Interlaced input is taken one field per call
// (NEB_REPEAT after the first field of a frame, so that the adapter hands the frame in again).
// Each call stores the field in a history of four, measures on the device how the fields
// differ and whether neighbouring fields comb, lets CadenceDecision classify the field, and
// emits at most one frame:
//  - two fields of one source picture woven into a progressive frame ("cadence_result" true,
//    so the deinterlacer passes it), stamped with the half of the input frame's time that the
//    call stands for: (t, d / 2) on the first call, (t + d / 2, d / 2) on the second;
//  - or, when no pair belongs together, a copy of the input frame ("cadence_result" false,
//    its interlaced type kept, so the deinterlacer makes two frames of it) with the whole time
//    (t, d), emitted on the first call of a frame only: the frame's second call then emits
//    nothing, and so does any second call that would copy.
// So the stream keeps one timeline of two outputs per input frame. Progressive input passes.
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
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;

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
    NEB_ERROR MakeWorkingCopy(NEBCSurface* in, NEBCSurface** work);
    int32_t DetectField(NEBCSurface* work, bool isOdd, int32_t* pair, bool* locked);
    // The two fields of `pair` woven into `out`; false when the history lacks one of them.
    bool ReconstructFrame(int32_t pair, bool isOdd, NEBCSurface* out);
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
    // The first call of the current frame emitted a copy: its second call emits nothing.
    bool m_copyEmitted = false;
    FieldsStack<4> m_fields;
    NEBRefPtr<NEBCBuffer> m_pResults;
    uint32_t m_results[4] = {};
    // A read of m_pResults into m_results is queued and not yet waited for.
    bool m_resultsPending = false;
};

}  // namespace compute
}  // namespace neb
