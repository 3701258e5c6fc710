#pragma once
// One encoded piece handed out by the wireless-display encoder's QueryOutput. The client owns one
// reference and gives it back with Release. While it is the encoder's latest piece its bytes lie
// in the driver's memory: a pointer from GetData holds until the next QueryOutput or StopEncode
// (which the encoder's last release runs when it is started). Those copy the bytes into the
// buffer and give the driver's memory back; from then on GetData gives the copy, which stays
// readable for as long as the client holds the buffer.
#include <cstdint>

#include "platform/error.h"
#include "platform/interface.h"

namespace neb {

class NEBJxdBuffer : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBJxdBuffer)

    // The encoded bytes, where they lie now (see above); always NEB_OK.
    virtual NEB_ERROR GetData(uint8_t** data) = 0;
    // 0, 2, 3 or 4 by the driver's piece type; -1 for a type without a meaning here.
    virtual int32_t GetType() = 0;
    virtual int32_t GetSize() = 0;
    virtual int64_t GetTimestamp() = 0;
};

}  // namespace neb
