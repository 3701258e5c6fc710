#pragma once
// A primitive that produces media implements NEBMediaSource beside NEBPrimitive. The pipeline
// finds its media sources with QueryInterface and asks them for duration and position, seeks
// them, and reads their start time, the base of end times given in their time.
//
// Only the operations the pipeline calls are declared. Times are in 100-ns units.
#include <cstdint>

#include "platform/error.h"
#include "platform/interface.h"

namespace neb {

class NEBMediaSource : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBMediaSource)

    // NEB_OK when the source moved. `stream` is -1: every stream.
    virtual NEB_ERROR Seek(int64_t position, int32_t flags, int32_t stream) = 0;
    virtual int64_t GetDuration() = 0;
    virtual int64_t GetPosition() = 0;
    // The time stamp at which the source's media begins.
    virtual int64_t GetStartTime() = 0;
};

}  // namespace neb
