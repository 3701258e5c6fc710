#pragma once
// The deinterlace filter: turns interlaced frames into progressive ones with the algorithm that
// "DeinterlaceAlgorithm" names (0 bob, 1 directional, 2 weave). Progressive frames, and frames
// that cadence detection has already made progressive ("cadence_result" true), pass through.
// An algorithm that makes two frames from one (one per field) answers NEB_REPEAT after the
// first; the filter then splits the frame's time: a frame of duration d at t gives (t, d / 2)
// and (t + d / 2, d / 2). The directional algorithm shows fields two calls after it takes them
// in and stamps its outputs itself with the times of the fields they show; the filter leaves
// those alone.
//
// A frame that cadence detection hands on for its second field alone ("cadence_field_alone" true:
// its first field went out woven with a neighbour, and a break of the cadence left the second
// without a partner) gives one frame, of that field alone, with the input's time (the field's).
//
// A change of "DeinterlaceAlgorithm" takes effect at the next Execute: the old and the new
// algorithm are both reset, so a half-done frame is dropped.
//
// What the algorithm still holds (the directional one its last two fields) is handed on at the
// end of a stream by Drain, and before a frame that passes through after the algorithm's frames
// (cadence detection locking on) or stands for a field alone: those fields are older, so they
// come first, one a call while the adapter holds that frame (NEB_REPEAT), and the algorithm then
// starts afresh. Reset (a flush) drops what is held.
//
// Runs on the pipeline's worker thread only; no lock.
#include <cstdint>

#include "BLT/computefilter.h"
#include "Deinterlacer/deinterlacebase.h"

namespace neb {
namespace compute {

class DeinterlaceFilter : public NEBCFilterImpl {
public:
    explicit DeinterlaceFilter(NEBCDevice* device);
    ~DeinterlaceFilter() override;

    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    NEB_ERROR Reset() override;
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;
    NEB_ERROR Drain(NEBCSurface** out) override;

    // The algorithm in a slot (0 bob, 1 directional, 2 weave), not acquired; null before Init.
    DeinterlaceBase* GetAlgorithm(int32_t slot) const {
        return slot >= 0 && slot < kAlgorithms ? m_pAlgorithms[slot] : nullptr;
    }

private:
    static const int32_t kAlgorithms = 3;

    int32_t getAlgorithm();
    int32_t getKernelType();
    void DeleteAlgorithms();
    void ResetAlgorithm(int32_t slot);
    // Before a frame that does not join the algorithm's history: hands on the next field the
    // algorithm still holds, if any (true, with the frame in *out).
    bool DrainBefore(NEBCSurface** out);
    // `stamped`: the algorithm stamped the output itself; only the field state is followed.
    void SetOutputTiming(NEB_ERROR result, NEBCSurface* in, NEBCSurface* out, bool stamped);

    DeinterlaceBase* m_pAlgorithms[kAlgorithms] = {};
    bool m_secondFieldPending = false;
    int32_t m_LastExecAlgorithm = 0;
    // The input's time and duration as read on the call that answered NEB_REPEAT: the second
    // output is stamped from them, since the first output may be the input surface itself and
    // carry the halved duration by then.
    int64_t m_pendingPts = -1;
    int64_t m_pendingDuration = -1;
    // The last input went to the algorithm (rather than passing through).
    bool m_algorithmRanLast = false;
};

}  // namespace compute
}  // namespace neb
