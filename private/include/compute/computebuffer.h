#pragma once
// A linear block of OpenCL memory seen through the framework's interface rules. Every
// operation runs on the command queue of the compute device the buffer was made on.
#include <cstdint>

#include "platform/error.h"
#include "platform/interface.h"

namespace neb {
namespace compute {

class NEBCBuffer : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBCBuffer)

    // The memory object's size in bytes, asked of OpenCL each time; 0 without one.
    virtual uint32_t GetSize() = 0;
    // Copies the whole buffer into `dest`, which must have the same size. Not waited for.
    virtual NEB_ERROR CopyTo(NEBCBuffer* dest) = 0;
    // Reads `size` bytes from `offset` into `data`; when `sync` is false the caller keeps `data`
    // valid until the queue has run the read.
    virtual NEB_ERROR CopyToSystemMemory(uint32_t size, uint32_t offset, void* data, bool sync) = 0;
    // Writes the whole buffer from `data`; `size` must be at least the buffer's size, and only
    // the exact size is accepted by OpenCL.
    virtual NEB_ERROR CopyFromSystemMemory(uint32_t size, const void* data, bool sync) = 0;
    // Repeats the pattern over `size` bytes from `offset`; a size of 0 is the whole buffer.
    // Not waited for.
    virtual NEB_ERROR Fill(const void* pattern, uint32_t patternSize, uint32_t offset, uint32_t size) = 0;
    // The cl_mem, or null.
    virtual void* GetNative() = 0;
};

}  // namespace compute
}  // namespace neb
