#pragma once
// The framework's reference-counted carrier of one block of media data. Its memory lives in
// exactly one kind at a time (host memory, an OpenCL buffer, a Direct3D 9 surface, a Direct3D
// 11 texture or OpenCL images) and moves to another kind on request. Besides the memory it
// carries a presentation time, a duration (signed 64-bit counts of 100-ns units) and named
// properties (every buffer is also a NEBPropertyStorage).
//
// Buffers are made only by the buffer cache of their resources context (NEBBufferCache), and a
// reusable buffer that still holds memory goes back to that cache on its last Release.
// A buffer has no lock: one thread uses it at a time; references may be dropped on any thread.
#include <cstdint>

#include "framework/buffertypes.h"
#include "platform/error.h"
#include "platform/interface.h"

namespace neb {

class NEBBuffer : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBBuffer)

    // Memory of a kind; a size of 0 is refused unless host memory is already held.
    virtual NEB_ERROR Alloc(NEB_MEMORY_TYPE memType, uint32_t size) = 0;
    virtual NEB_ERROR Free() = 0;
    // Adopts native memory: host memory must come from neb_virtual_alloc (the buffer frees it);
    // OpenCL and Direct3D objects get a reference of the buffer's own.
    virtual NEB_ERROR Attach(NEB_MEMORY_TYPE memType, uint32_t size, void* memory) = 0;
    // Hands the memory and the reference the buffer held to the caller and forgets it.
    virtual NEB_ERROR Detach(NEB_MEMORY_TYPE* memType, uint32_t* size, void** memory) = 0;
    // A new buffer of the same kind holding a copy of the content in the given memory type.
    virtual NEB_ERROR Duplicate(NEB_MEMORY_TYPE memType, NEBBuffer** buffer) = 0;
    virtual NEB_ERROR SetReusable(bool reusable) = 0;
    virtual bool IsReusable() = 0;
    // The native pointer in the asked-for kind, converting the buffer in place when needed.
    // A Direct3D object comes with a reference of the caller's own.
    virtual NEB_ERROR GetMemory(NEB_MEMORY_TYPE memType, void** memory) = 0;
    virtual uint32_t GetSize() = 0;
    virtual NEB_MEMORY_TYPE GetMemoryType() = 0;
    virtual NEB_BUFFER_TYPE GetBufferType() = 0;
    virtual void SetPts(int64_t pts) = 0;
    virtual int64_t GetPts() = 0;
    virtual void SetDuration(int64_t duration) = 0;
    virtual int64_t GetDuration() = 0;
    // Bytes reserved for host memory; 0 for the other kinds.
    virtual uint32_t GetAllocatedSize() = 0;
    // Copies the content into `destination`, converting between the two memory kinds as
    // needed.
    virtual NEB_ERROR Copy(NEBBuffer* destination) = 0;
};

}  // namespace neb
