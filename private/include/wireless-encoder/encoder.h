#pragma once
// The wireless-display hardware encoder as its client sees it: a storage of 31 described
// properties and nine steps. The client walks it up (AcquireDisplay, CreateEncoder, StartEncode)
// and down again (StopEncode, DestroyEncoder, ReleaseDisplay) one step at a time, and while it is
// started calls QueryOutput in a loop on its own thread. CancelQueryOutput, from any thread, ends
// a QueryOutput that has begun (a cancel before the call has no effect on it); UpdateConfig sends
// dynamic properties changed since the last send.
//
// Results: 10 for a step done already, 11 for one out of order or an operation that needs a
// started encoder, 12 for a property that may not change now or does not belong to the current
// "Usage", 16 for a QueryOutput that ended without a piece, 22, 31, 301 to 304 for failures of
// the driver or the display library. A failed step leaves the encoder where it was.
#include <cstdint>

#include "platform/error.h"
#include "platform/interface.h"
#include "platform/neb_export.h"
#include "platform/propertyinfo.h"
#include "wireless-encoder/jxdbuffer.h"

namespace neb {

class NEBEncoderTQEJXD : public virtual NEBPropertyStorageEx {
public:
    NEB_DECLARE_IID(NEBEncoderTQEJXD)

    virtual NEB_ERROR AcquireDisplay() = 0;
    virtual NEB_ERROR CreateEncoder() = 0;
    virtual NEB_ERROR StartEncode() = 0;
    virtual NEB_ERROR StopEncode() = 0;
    virtual NEB_ERROR DestroyEncoder() = 0;
    virtual NEB_ERROR ReleaseDisplay() = 0;
    // On NEB_OK *out holds one piece with one reference for the caller.
    virtual NEB_ERROR QueryOutput(NEBJxdBuffer** out) = 0;
    virtual NEB_ERROR CancelQueryOutput() = 0;
    virtual NEB_ERROR UpdateConfig() = 0;
};

// Makes a new encoder and stores it in *encoder with one reference for the caller, who ends it
// with Release; *encoder is null when it could not be made. A null address does nothing.
NEB_API void NEBCreateEncoderTQEJXD(NEBEncoderTQEJXD** encoder);

}  // namespace neb
