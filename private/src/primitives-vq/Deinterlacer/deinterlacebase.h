#pragma once
// The algorithm interface of the deinterlace filter. An algorithm turns an interlaced compute
// surface into progressive ones, one field per call: after the first field of an interleaved
// frame it answers NEB_REPEAT and expects the same input again.
//
// Every algorithm is a counted compute object holding the filter's device and counter, and
// carries the kernel type that picks its kernel holder.
#include <cstdint>

#include "compute/computesurface.h"
#include "platform/error.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

// The times of the two fields of an interleaved frame at `pts` lasting `duration` (100 ns units;
// -1 for either means the frame has none). Each field lasts half the frame; the second starts
// half a frame after the first, held at the end of the range rather than wrapping past it.
// Without a duration the fields have none either, and nothing places the second field: it keeps
// the frame's time.
inline int64_t FieldDuration(int64_t duration) { return duration >= 0 ? duration / 2 : -1; }
inline int64_t SecondFieldPts(int64_t pts, int64_t duration) {
    if (pts == -1 || duration < 0) return pts;
    const int64_t half = duration / 2;
    return pts > INT64_MAX - half ? INT64_MAX : pts + half;
}

class DeinterlaceBase : public NEBCObjectImpl_T<NEBCObject> {
public:
    DeinterlaceBase(const NEBRefPtr<NEBCDevice>& device, const NEBRefPtr<NEBPerformanceCounter>& counter)
        : NEBCObjectImpl_T<NEBCObject>(device, counter) {}

    virtual bool IsKernelTypeSupported(int32_t type) = 0;
    // Stores an acquired output in *out, or nothing. NEB_OK, or NEB_REPEAT when the same input
    // must be passed again for its second field.
    virtual NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) = 0;
    // One frame of the second field of an interleaved frame whose first field has been shown
    // already (a field whose partner a break of the pull-down cadence took away), made from that
    // field alone: it holds nothing for later and leaves the second-field state as it was. NEB_OK.
    // The output carries the input's time unless the algorithm stamps its outputs.
    virtual NEB_ERROR ExecuteFieldAlone(NEBCSurface* in, NEBCSurface** out) = 0;
    // Forgets all history and the second-field state.
    virtual NEB_ERROR Reset() = 0;
    // The end of the stream: hands on, one a call and in order, the frames made from fields the
    // algorithm still holds unshown, each stamped with the time and duration of its field.
    // NEB_REPEAT while more may follow, NEB_OK once it holds nothing. Holds nothing by default.
    virtual NEB_ERROR Drain(NEBCSurface** /*out*/) { return NEB_OK; }
    // True for an algorithm whose outputs show fields other than the one just taken in: it
    // stamps each output with the time and duration of the field it shows, and the filter
    // leaves them as they are.
    virtual bool StampsItsOutputs() const { return false; }

    // NEB_NOT_IMPLEMENTED, changing nothing, for a type the algorithm does not support.
    NEB_ERROR SetKernelType(int32_t type) {
        if (!IsKernelTypeSupported(type)) return NEB_NOT_IMPLEMENTED;
        m_kernelType = type;
        return NEB_OK;
    }

protected:
    int32_t m_kernelType = 0;
};

}  // namespace compute
}  // namespace neb
