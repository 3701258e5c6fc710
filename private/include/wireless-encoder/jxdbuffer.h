#pragma once
// One encoded piece handed out by the wireless-display encoder's QueryOutput. The client owns one
// reference and gives it back with Release. The bytes stay readable for as long as the client
// holds the buffer: while it is the encoder's latest piece they lie in the driver's memory, and
// when the client asks for the next piece they are copied into the buffer first.
#include <cstdint>

#include "platform/error.h"
#include "platform/interface.h"

namespace neb {

class NEBJxdBuffer : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBJxdBuffer)

    // The encoded bytes; always NEB_OK.
    virtual NEB_ERROR GetData(uint8_t** data) = 0;
    // 0, 2, 3 or 4 by the driver's piece type; -1 for a type without a meaning here.
    virtual int32_t GetType() = 0;
    virtual int32_t GetSize() = 0;
    virtual int64_t GetTimestamp() = 0;
};

}  // namespace neb
