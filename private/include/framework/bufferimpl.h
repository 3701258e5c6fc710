#pragma once
// The base implementation of every buffer: host memory and OpenCL buffers, copies between
// them, the exchange of memory between two buffers, the in-place conversion of GetMemory, the
// hand-back of reusable buffers to the cache on the last Release, and the process-wide count
// of buffer objects.
//
// The picture and audio buffers derive from NEBBufferImpl; the Direct3D and OpenCL-image
// operations are empty here (NEB_NOT_IMPLEMENTED) and filled in by the picture buffer. The
// Store edition (NEB_BUILD_STORE) has no Direct3D 9 operations.
#include <CL/cl.h>

#include <atomic>
#include <cstdint>

#include "cl_d3d_sharing.h"
#include "framework/buffer.h"
#include "framework/resources.h"
#include "platform/propertystorage.h"

namespace neb {

class NEBBufferImpl : public NEBPropertyStorageImpl_T<NEBInterfaceImpl<NEBBuffer>>, public NEBClonable {
public:
    // The context is not owned and must outlive the buffer (the cache of that context keeps
    // released buffers).
    explicit NEBBufferImpl(NEBResources* resources);
    ~NEBBufferImpl() override;

    // ---- NEBInterface ----
    // The last Release of a reusable buffer that holds memory clears its properties and hands
    // it to the context's buffer cache instead of deleting it.
    int32_t Release() override;
    // "NEBUnknown", "NEBBuffer", "NEBPropertyStorage", "NEBClonable".
    NEB_ERROR QueryInterface(NEBIID iid, void** out) override;

    // ---- NEBBuffer ----
    NEB_ERROR Alloc(NEB_MEMORY_TYPE memType, uint32_t size) override;
    NEB_ERROR Free() override;
    NEB_ERROR Attach(NEB_MEMORY_TYPE memType, uint32_t size, void* memory) override;
    NEB_ERROR Detach(NEB_MEMORY_TYPE* memType, uint32_t* size, void** memory) override;
    NEB_ERROR Duplicate(NEB_MEMORY_TYPE memType, NEBBuffer** buffer) override;
    NEB_ERROR SetReusable(bool reusable) override;
    bool IsReusable() override;
    NEB_ERROR GetMemory(NEB_MEMORY_TYPE memType, void** memory) override;
    uint32_t GetSize() override;
    NEB_MEMORY_TYPE GetMemoryType() override;
    NEB_BUFFER_TYPE GetBufferType() override;
    void SetPts(int64_t pts) override;
    int64_t GetPts() override;
    void SetDuration(int64_t duration) override;
    int64_t GetDuration() override;
    uint32_t GetAllocatedSize() override;

    // ---- NEBClonable ----
    NEB_ERROR Clone(NEBClonable** clone) override;

    // ---- the buffer family's own operations ----
    // Copies the content into the destination's memory, whatever the two kinds, then gives it
    // this buffer's presentation time and duration.
    NEB_ERROR Copy(NEBBuffer* destination) override;
    // Swaps memory, memory type, size and reusable flag with the other buffer; no byte moves.
    virtual NEB_ERROR Exchange(NEBBuffer* other);
    // Transfers: called on the source with (source pointer, destination pointer); they move
    // this buffer's size in bytes.
    virtual NEB_ERROR FromSystemToSystem(void* source, void* destination);
    virtual NEB_ERROR AllocOpenCL(uint32_t size);
    virtual NEB_ERROR Reserved(void* unused);
    virtual NEB_ERROR FromOpenCLToOpenCL(void* source, void* destination);
    virtual NEB_ERROR FromSystemToOpenCL(void* source, void* destination);
    virtual NEB_ERROR FromOpenCLToSystem(void* source, void* destination);
#ifndef NEB_BUILD_STORE
    virtual NEB_ERROR FromSystemToDX9(void* source, void* destination);
    virtual NEB_ERROR FromDX9ToSystem(void* source, void* destination);
    virtual NEB_ERROR FromDX9ToDX9(void* source, void* destination);
#endif
    virtual NEB_ERROR FromSystemToDX11(void* source, void* destination);
    virtual NEB_ERROR FromDX11ToSystem(void* source, void* destination);
    virtual NEB_ERROR FromDX11ToDX11(void* source, void* destination);
#ifndef NEB_BUILD_STORE
    virtual NEB_ERROR FromOpenCLToDX9(void* source, void* destination);
    virtual NEB_ERROR FromDX9ToOpenCL(void* source, void* destination);
#endif
    virtual NEB_ERROR FromOpenCLToDX11(void* source, void* destination);
    virtual NEB_ERROR FromDX11ToOpenCL(void* source, void* destination);
#ifndef NEB_BUILD_STORE
    virtual NEB_ERROR FromDX9ToDX11(void* source, void* destination);
    virtual NEB_ERROR FromDX11ToDX9(void* source, void* destination);
    virtual NEB_ERROR ReleaseDX9Surface(IDirect3DSurface9* surface);
    virtual NEB_ERROR AddRefDX9Surface(IDirect3DSurface9* surface);
#endif
    virtual NEB_ERROR ReleaseDX11Texture(ID3D11Texture2D* texture);
    virtual NEB_ERROR AddRefDX11Texture(ID3D11Texture2D* texture);

protected:
    // Whether the buffer holds memory a caller may ask for: a kind and a size.
    bool HoldsMemory() const { return m_memType != NEBMT_UNKNOWN && m_size != 0; }
    // Gives back one reference of a native object of the kind, as Exchange does with the
    // references that Detach handed over.
    void ReleaseNative(NEB_MEMORY_TYPE memType, void* memory);

    NEBResources* m_resources;
    void* m_memory = nullptr;
    NEB_MEMORY_TYPE m_memType = NEBMT_UNKNOWN;
    uint32_t m_size = 0;
    uint32_t m_allocatedSize = 0;
    int64_t m_pts = 0;
    int64_t m_duration = 0;
    bool m_reusable = true;

private:
    NEB_ERROR FreeOwnMemory();
};

// The process-wide count of buffer objects made and destroyed, every class derived from
// NEBBufferImpl included. Plain additions: a diagnostic, not an exact count when buffers are
// made on several threads. Its line goes to the debugger output when the library unloads.
struct NEBBufferTracer {
    std::atomic<int64_t> m_iCreatedCount{0};
    std::atomic<int64_t> m_iDestroyedCount{0};

    static NEBBufferTracer& Instance();
    // Writes "\n+++ NEBBufferImpl: m_iCreatedCount=... m_iDestroyedCount=...\n\n" to the
    // debugger output.
    void Report() const;
};

}  // namespace neb
