// The base buffer: host memory and OpenCL buffers, copies, exchange, conversion in place and
// the hand-back to the buffer cache.
#include "framework/bufferimpl.h"

#include <cstring>
#include <limits>

#include "framework/buffercache.h"
#include "platform/refptr.h"
#include "platform/trace.h"
#include "platform/wideformat.h"

namespace neb {
namespace {

// Holds one block of memory of a given kind with its size, times and reference count, and moves
// content between kinds. m_memory, m_memType and m_size go together: Alloc, Attach and Detach
// change them, and Free drops the memory. Copy looks up a transfer for the two kinds and runs it;
// Duplicate gets a buffer from the cache and copies into it; GetMemory for another kind duplicates
// and then uses Exchange to take over the new memory. At count 0 Release hands the buffer to the
// cache or deletes it. The Direct3D operations just return NEB_NOT_IMPLEMENTED here.
const wchar_t kScope[] = L"NEBBufferImpl";

// Host memory is reserved in units of this many bytes, with one unit more than the size needs.
const uint64_t kHostUnit = 64;

// Sizes 1 and 64 both give 128, and 65 gives 192. The sum is done in 64 bits, so 0xFFFFFFFF gives
// 4294967360 instead of wrapping to a small number, and Alloc can see that it does not fit.
uint64_t HostAllocationSize(uint32_t size) { return (size + kHostUnit - 1) / kHostUnit * kHostUnit + kHostUnit; }

bool IsOpenCLMemory(NEB_MEMORY_TYPE memType) { return memType == NEBMT_OPENCL || memType == NEBMT_IMAGEOPENCL; }

// The transfer operation for a pair of memory kinds, or null for a pair that moves nothing.
typedef NEB_ERROR (NEBBufferImpl::*Transfer)(void*, void*);

// The outer switch goes by the source kind, the inner ones by the destination kind. The result is
// a member pointer that Copy calls on the source buffer. A kind with no case, such as
// NEBMT_UNKNOWN, gives null, which Copy takes as nothing to move and not as an error.
Transfer TransferFor(NEB_MEMORY_TYPE from, NEB_MEMORY_TYPE to) {
    // OpenCL images travel by the row of the Direct3D kind the edition has.
#ifdef NEB_BUILD_STORE
    if (from == NEBMT_IMAGEOPENCL) from = NEBMT_SURFACEDX11;
#else
    if (from == NEBMT_IMAGEOPENCL) from = NEBMT_SURFACEDX9;
#endif
    switch (from) {
        case NEBMT_HOST:
            switch (to) {
                case NEBMT_HOST: return &NEBBufferImpl::FromSystemToSystem;
                case NEBMT_OPENCL: return &NEBBufferImpl::FromSystemToOpenCL;
#ifndef NEB_BUILD_STORE
                case NEBMT_SURFACEDX9: return &NEBBufferImpl::FromSystemToDX9;
#endif
                case NEBMT_SURFACEDX11: return &NEBBufferImpl::FromSystemToDX11;
                default: return nullptr;
            }
        case NEBMT_OPENCL:
            switch (to) {
                case NEBMT_HOST: return &NEBBufferImpl::FromOpenCLToSystem;
                case NEBMT_OPENCL: return &NEBBufferImpl::FromOpenCLToOpenCL;
#ifndef NEB_BUILD_STORE
                case NEBMT_SURFACEDX9: return &NEBBufferImpl::FromOpenCLToDX9;
#endif
                case NEBMT_SURFACEDX11: return &NEBBufferImpl::FromOpenCLToDX11;
                default: return nullptr;
            }
#ifndef NEB_BUILD_STORE
        case NEBMT_SURFACEDX9:
            switch (to) {
                case NEBMT_HOST: return &NEBBufferImpl::FromDX9ToSystem;
                case NEBMT_OPENCL: return &NEBBufferImpl::FromDX9ToOpenCL;
                case NEBMT_SURFACEDX9: return &NEBBufferImpl::FromDX9ToDX9;
                case NEBMT_SURFACEDX11: return &NEBBufferImpl::FromDX9ToDX11;
                default: return nullptr;
            }
#endif
        case NEBMT_SURFACEDX11:
            switch (to) {
                case NEBMT_HOST: return &NEBBufferImpl::FromDX11ToSystem;
                case NEBMT_OPENCL: return &NEBBufferImpl::FromDX11ToOpenCL;
#ifndef NEB_BUILD_STORE
                case NEBMT_SURFACEDX9: return &NEBBufferImpl::FromDX11ToDX9;
#endif
                case NEBMT_SURFACEDX11: return &NEBBufferImpl::FromDX11ToDX11;
                default: return nullptr;
            }
        default:
            return nullptr;
    }
}

}  // namespace

// ---- tracer --------------------------------------------------------------------------------

namespace {

// Zeroed before any code of the library runs and never destroyed, so that the report at unload
// and buffers destroyed by other static objects still find it.
NEBBufferTracer g_tracer;

// Writes the tracer's line when the library unloads.
struct TracerReportAtUnload {
    // Equal counts in this line mean that the buffers made so far are gone. A buffer that another
    // static object destroys after this point is missing from the destroyed count.
    ~TracerReportAtUnload() { g_tracer.Report(); }
};
TracerReportAtUnload g_tracer_report;

}  // namespace

NEBBufferTracer& NEBBufferTracer::Instance() { return g_tracer; }

void NEBBufferTracer::Report() const {
    wchar_t line[1000];
    neb_swprintf(line, 1000, L"\n+++ NEBBufferImpl: m_iCreatedCount=%I64d m_iDestroyedCount=%I64d\n\n",
                 m_iCreatedCount.load(), m_iDestroyedCount.load());
    neb_debug_trace(line);
}

// ---- life ----------------------------------------------------------------------------------

NEBBufferImpl::NEBBufferImpl(NEBResources* resources) : m_resources(resources) {
    // Derived buffers, such as the audio one, run this constructor too, so the count covers them.
    NEBBufferTracer::Instance().m_iCreatedCount += 1;
}

NEBBufferImpl::~NEBBufferImpl() {
    // This class's own Free: derived classes have freed their own resources by now.
    FreeOwnMemory();
    NEBBufferTracer::Instance().m_iDestroyedCount += 1;
}

// Only the call that brings the count to 0 goes on. The buffer is then offered to the cache if it
// is marked reusable, still has memory and the cache can be reached; otherwise it is deleted.
// After either branch the object may be gone or in another thread's hands, so no member is read
// and 0 is returned as a constant.
int32_t NEBBufferImpl::Release() {
    const int32_t count = neb_atomic_dec(&m_refCount);
    if (count != 0) return count;
    NEBRefPtr<NEBBufferCache> cache;
    if (m_resources) cache = m_resources->GetBufferCache();
    if (m_reusable && m_memory != nullptr && cache) {
        // Properties go before the hand-over, so the next user does not find the old ones;
        // afterwards another thread may already have the buffer.
        NEBPropertyStorageImpl::Clear();
        cache->OnBufferRelease(this);
    } else {
        delete this;
    }
    return 0;
}

NEB_ERROR NEBBufferImpl::QueryInterface(NEBIID iid, void** out) {
    const NEB_ERROR err = NEBPropertyStorageImpl_T::QueryInterface(iid, out);
    if (err != NEB_NO_INTERFACE) return err;
    if (nebIIDEqual(iid, NEBClonable::IID())) return QueryInterfaceAs(static_cast<NEBClonable*>(this), out);
    return NEB_NO_INTERFACE;
}

// ---- memory --------------------------------------------------------------------------------

NEB_ERROR NEBBufferImpl::Alloc(NEB_MEMORY_TYPE memType, uint32_t size) {
    // Enough host memory already: only the size changes, nothing is cleared.
    if (m_memType == NEBMT_HOST && memType == NEBMT_HOST && size <= m_allocatedSize) {
        // The cache's best fit relies on this path: a buffer made for 1000 bytes has 1088 reserved
        // and can take a size up to 1088 with the same memory and its old content.
        m_size = size;
        return NEB_OK;
    }
    // A host size whose reservation does not fit 32 bits is refused before the old memory goes.
    NEB_CHECK_CONDITION(memType != NEBMT_HOST || HostAllocationSize(size) <= std::numeric_limits<uint32_t>::max(),
                        NEB_INVALID_PARAM, kScope, L"Alloc() - Invalid Param");
    // In a derived buffer this runs the derived Free, which also resets that class's own fields;
    // the audio buffer therefore sets its counts and rate after this method returns.
    Free();
    // Size 0 is refused after the old memory is gone, unlike the oversized request above, which
    // leaves the buffer as it was.
    NEB_CHECK_CONDITION(size != 0, NEB_INVALID_PARAM, kScope, L"Alloc() - Invalid Param");

    NEB_ERROR result = NEB_OK;
    switch (memType) {
        case NEBMT_HOST: {
            const uint32_t reserved = static_cast<uint32_t>(HostAllocationSize(size));
            m_memory = neb_virtual_alloc(reserved);
            if (m_memory) m_allocatedSize = reserved;
            break;
        }
        case NEBMT_OPENCL:
            result = AllocOpenCL(size);
            break;
#ifndef NEB_BUILD_STORE
        case NEBMT_SURFACEDX9:
            nebTrace(0, kScope, L"Unsupported (TODO) input parameter eMemType=NEBMT_SURFACEDX9");
            break;
#endif
        default:
            break;
    }
    // NEBMT_UNKNOWN reserves nothing and still succeeds with its size recorded. Another kind for
    // which the switch produced no memory ends here with NEB_NO_MEMORY.
    if (memType != NEBMT_UNKNOWN) {
        NEB_CHECK_CONDITION(m_memory != nullptr, NEB_NO_MEMORY, kScope, L"Alloc() - No Memory");
    }
    // The kind is set once memory is there. After a failed allocation it stays NEBMT_UNKNOWN from
    // Free, in step with the null pointer.
    m_memType = memType;
    m_size = size;
    return result;
}

NEB_ERROR NEBBufferImpl::AllocOpenCL(uint32_t size) {
    NEB_CHECK_CONDITION(m_resources != nullptr, NEB_NOT_INITIALIZED, kScope, L"AllocOpenCL()- GetOpenCL Failed");
    cl_context context = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCL(&context), kScope, L"AllocOpenCL()- GetOpenCL Failed");
    cl_int status = CL_SUCCESS;
    m_memory = clCreateBuffer(context, CL_MEM_READ_WRITE, size, nullptr, &status);
    NEB_CHECK_OPENCL(status, kScope, L"\tclCreateBuffer() failed");
    return NEB_OK;
}

NEB_ERROR NEBBufferImpl::Free() { return FreeOwnMemory(); }

// Releases by kind, so m_memType must still describe m_memory on entry. A second call finds
// m_memory null and releases nothing, as happens when a derived destructor has freed first.
NEB_ERROR NEBBufferImpl::FreeOwnMemory() {
    if (m_memory) {
        if (m_memType == NEBMT_HOST) {
            neb_virtual_free(m_memory);
            m_allocatedSize = 0;
        } else if (IsOpenCLMemory(m_memType)) {
            clReleaseMemObject(static_cast<cl_mem>(m_memory));
        }
        // Direct3D objects are the picture buffer's to release.
    }
    m_memory = nullptr;
    m_memType = NEBMT_UNKNOWN;
    return NEB_OK;
}

// Host memory is taken over as it is, without a copy. For OpenCL and Direct3D objects the buffer
// asks for a reference of its own, so the caller still has one to release. The old memory is freed
// first, so a block this buffer already holds must be detached before it is passed in.
NEB_ERROR NEBBufferImpl::Attach(NEB_MEMORY_TYPE memType, uint32_t size, void* memory) {
    Free();
    m_memory = memory;
    m_memType = memType;
    m_size = size;
    switch (memType) {
        // Only the size is known here, so reserved bytes beyond it no longer count: a block of
        // 1088 moved with size 1000 counts as 1000.
        case NEBMT_HOST:
            // Owned from now on: it must come from neb_virtual_alloc.
            m_allocatedSize = size;
            break;
        case NEBMT_OPENCL:
        case NEBMT_IMAGEOPENCL:
            if (memory) clRetainMemObject(static_cast<cl_mem>(memory));
            break;
#ifndef NEB_BUILD_STORE
        case NEBMT_SURFACEDX9:
            AddRefDX9Surface(static_cast<IDirect3DSurface9*>(memory));
            break;
#endif
        case NEBMT_SURFACEDX11:
            AddRefDX11Texture(static_cast<ID3D11Texture2D*>(memory));
            break;
        default:
            break;
    }
    return NEB_OK;
}

// Gives the memory away without releasing it: the caller then owns the host block or the
// reference. Pointer, kind and sizes are reset so that a later Free does not release what now
// belongs to someone else. Times and the reusable flag stay.
NEB_ERROR NEBBufferImpl::Detach(NEB_MEMORY_TYPE* memType, uint32_t* size, void** memory) {
    NEB_CHECK_CONDITION(memType != nullptr && size != nullptr && memory != nullptr, NEB_INVALID_PARAM, kScope,
                        L"Detach() - Invalid Param");
    *memType = m_memType;
    *size = m_size;
    *memory = m_memory;
    m_allocatedSize = 0;
    m_memory = nullptr;
    m_memType = NEBMT_UNKNOWN;
    m_size = 0;
    return NEB_OK;
}

NEB_ERROR NEBBufferImpl::Duplicate(NEB_MEMORY_TYPE memType, NEBBuffer** buffer) {
    NEB_CHECK_CONDITION(buffer != nullptr, NEB_INVALID_PARAM, kScope, L"Duplicate() - Invalid Param");
    *buffer = nullptr;
    NEBRefPtr<NEBBufferCache> cache;
    if (m_resources) cache = m_resources->GetBufferCache();
    NEB_CHECK_CONDITION(cache, NEB_NOT_INITIALIZED, kScope, L"Duplicate() - No Buffer Cache");
    // A buffer with memory gets a plain buffer of its size; an empty one gets an empty buffer of
    // its own type. Copy then moves no bytes for the empty one, but still passes on its times.
    if (HoldsMemory()) {
        NEB_CHECK_RESULT(cache->AllocBuffer(memType, m_size, buffer), kScope, L"Duplicate()- AllocBuffer Failed");
    } else {
        NEB_CHECK_RESULT(cache->CreateBuffer(GetBufferType(), buffer), kScope, L"Duplicate()- CreateBuffer Failed");
    }
    const NEB_ERROR copied = Copy(*buffer);
    if (copied != NEB_OK && copied != NEB_REPEAT) {
        // A buffer without the content must never pass for a copy: it goes back whence it came.
        if (*buffer) (*buffer)->Release();
        *buffer = nullptr;
    }
    NEB_CHECK_RESULT(copied, kScope, L"Duplicate()- Copy() Failed");
    return copied;
}

NEB_ERROR NEBBufferImpl::Clone(NEBClonable** clone) {
    NEB_CHECK_CONDITION(clone != nullptr, NEB_INVALID_PARAM, kScope, L"Clone() - Invalid Param");
    // Starts as null because a Duplicate that fails may leave it unwritten, as the audio buffer's
    // does; the test below depends on it.
    NEBBuffer* copy = nullptr;
    const NEB_ERROR result = Duplicate(m_memType, &copy);
    if (copy) {
        // Hands out the copy's clonable face; the copy's own reference goes with it.
        NEBRefPtr<NEBClonable> face(copy);
        copy->Release();
        *clone = face.Detach();
    }
    return result;
}

NEB_ERROR NEBBufferImpl::SetReusable(bool reusable) {
    m_reusable = reusable;
    return NEB_OK;
}

bool NEBBufferImpl::IsReusable() { return m_reusable; }

// Asking for another kind converts the buffer for good: from then on m_memType is the new kind,
// and pointers got earlier no longer belong to this buffer. Host and OpenCL memory is lent without
// a reference, while for a Direct3D object one is requested, which the caller must give back.
NEB_ERROR NEBBufferImpl::GetMemory(NEB_MEMORY_TYPE memType, void** memory) {
    NEB_CHECK_CONDITION(HoldsMemory(), NEB_NOT_ALLOCATED, kScope, L"GetMemory() - Memory not Allocated");
    NEB_CHECK_CONDITION(memory != nullptr, NEB_INVALID_PARAM, kScope, L"GetMemory() - Invalid Param");
    if (memType != m_memType) {
        // A copy in the asked-for kind from the cache, whose memory this buffer then takes; the
        // old memory leaves with the temporary and normally returns to the cache with it.
        NEBBuffer* temporary = nullptr;
        const NEB_ERROR duplicated = Duplicate(memType, &temporary);
        if (duplicated != NEB_OK && duplicated != NEB_REPEAT) {
            if (temporary) temporary->Release();
            NEB_CHECK_RESULT(duplicated, kScope, L"GetMemory()- Duplicate Failed");
        }
        Exchange(temporary);
        temporary->Release();
    }
    *memory = m_memory;
#ifndef NEB_BUILD_STORE
    if (m_memType == NEBMT_SURFACEDX9) AddRefDX9Surface(static_cast<IDirect3DSurface9*>(m_memory));
#endif
    if (m_memType == NEBMT_SURFACEDX11) AddRefDX11Texture(static_cast<ID3D11Texture2D*>(m_memory));
    return NEB_OK;
}

uint32_t NEBBufferImpl::GetSize() { return m_size; }
NEB_MEMORY_TYPE NEBBufferImpl::GetMemoryType() { return m_memType; }
NEB_BUFFER_TYPE NEBBufferImpl::GetBufferType() { return NEBBT_BUFFER; }
void NEBBufferImpl::SetPts(int64_t pts) { m_pts = pts; }
int64_t NEBBufferImpl::GetPts() { return m_pts; }
void NEBBufferImpl::SetDuration(int64_t duration) { m_duration = duration; }
int64_t NEBBufferImpl::GetDuration() { return m_duration; }
uint32_t NEBBufferImpl::GetAllocatedSize() { return m_allocatedSize; }

// ---- copies --------------------------------------------------------------------------------

NEB_ERROR NEBBufferImpl::Copy(NEBBuffer* destination) {
    NEB_CHECK_CONDITION(destination != nullptr, NEB_INVALID_PARAM, kScope, L"Copy() - Invalid Param");
    const NEB_MEMORY_TYPE destination_type = destination->GetMemoryType();
    // The transfers move this buffer's size; a smaller destination would be written past its end.
    NEB_CHECK_CONDITION(m_memType == NEBMT_UNKNOWN || m_memory == nullptr || destination_type == NEBMT_UNKNOWN ||
                            destination->GetSize() >= m_size,
                        NEB_INVALID_PARAM, kScope, L"Copy() - Destination smaller than the source");
    void* target = nullptr;
    destination->GetMemory(destination_type, &target);  // a destination without memory leaves it null

    NEB_ERROR result = NEB_OK;
    // Runs on the source, so the transfers use this object's m_size and m_resources. With no
    // transfer for the pair, result stays NEB_OK.
    if (const Transfer transfer = TransferFor(m_memType, destination_type)) {
        result = (this->*transfer)(m_memory, target);
    }
#ifndef NEB_BUILD_STORE
    if (destination_type == NEBMT_SURFACEDX9) ReleaseDX9Surface(static_cast<IDirect3DSurface9*>(target));
#endif
    if (destination_type == NEBMT_SURFACEDX11) ReleaseDX11Texture(static_cast<ID3D11Texture2D*>(target));
    // The times are passed on even if the transfer failed; result tells the caller about the
    // content.
    destination->SetPts(m_pts);
    destination->SetDuration(m_duration);
    return result;
}

// Swaps memory, kind, size and reusable flag; times and properties stay with their objects. Both
// sides are detached before either Attach, because Attach frees what a buffer still holds and
// would destroy the memory to be swapped.
NEB_ERROR NEBBufferImpl::Exchange(NEBBuffer* other) {
    NEB_CHECK_CONDITION(other != nullptr, NEB_INVALID_PARAM, kScope, L"Exchange() - Invalid Param");
    const bool mine_reusable = IsReusable();
    const bool other_reusable = other->IsReusable();
    NEB_MEMORY_TYPE mine_type = NEBMT_UNKNOWN, other_type = NEBMT_UNKNOWN;
    uint32_t mine_size = 0, other_size = 0;
    void* mine = nullptr;
    void* others = nullptr;
    Detach(&mine_type, &mine_size, &mine);
    other->Detach(&other_type, &other_size, &others);
    // Each Attach takes a reference of its own on OpenCL and Direct3D objects; host memory
    // simply changes owner.
    Attach(other_type, other_size, others);
    other->Attach(mine_type, mine_size, mine);
    // The flag goes with the memory. When GetMemory drops its temporary, that one has this
    // buffer's old flag, so memory marked as not reusable is deleted and does not enter the cache.
    SetReusable(other_reusable);
    other->SetReusable(mine_reusable);
    // For an OpenCL object held once, the count goes from 1 to 2 in Attach and back to 1 here.
    // Without this step an exchange would leave one reference too many.
    ReleaseNative(mine_type, mine);
    ReleaseNative(other_type, others);
    return NEB_OK;
}

void NEBBufferImpl::ReleaseNative(NEB_MEMORY_TYPE memType, void* memory) {
    switch (memType) {
        case NEBMT_OPENCL:
        case NEBMT_IMAGEOPENCL:
            if (memory) clReleaseMemObject(static_cast<cl_mem>(memory));
            break;
#ifndef NEB_BUILD_STORE
        case NEBMT_SURFACEDX9:
            ReleaseDX9Surface(static_cast<IDirect3DSurface9*>(memory));
            break;
#endif
        case NEBMT_SURFACEDX11:
            ReleaseDX11Texture(static_cast<ID3D11Texture2D*>(memory));
            break;
        // Host memory lands here: the other buffer owns it by now, so freeing it would leave that
        // buffer with a dead pointer.
        default:
            break;
    }
}

NEB_ERROR NEBBufferImpl::FromSystemToSystem(void* source, void* destination) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromSystemToSystem() - Invalid Param");
    // m_size is the source's size, and Copy has compared it with the destination's. The two blocks
    // must not overlap.
    std::memcpy(destination, source, m_size);
    return NEB_OK;
}

NEB_ERROR NEBBufferImpl::FromSystemToOpenCL(void* source, void* destination) {
    NEB_CHECK_CONDITION(source != nullptr && destination != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromSystemToOpenCL() - Invalid Param");
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"FromSystemToOpenCL()- GetOpenCLCommandQueue Failed");
    // CL_TRUE makes the call wait until the bytes are taken, so the caller may change or free the
    // source on return.
    NEB_CHECK_OPENCL(clEnqueueWriteBuffer(queue, static_cast<cl_mem>(destination), CL_TRUE, 0, m_size, source, 0,
                                          nullptr, nullptr),
                     kScope, L"\tclEnqueueWriteBuffer() failed");
    return NEB_OK;
}

NEB_ERROR NEBBufferImpl::FromOpenCLToSystem(void* source, void* destination) {
    NEB_CHECK_CONDITION(m_memType == NEBMT_OPENCL && m_size != 0, NEB_NOT_ALLOCATED, kScope,
                        L"FromOpenCLToSystem() - Memory not Allocated");
    NEB_CHECK_CONDITION(destination != nullptr, NEB_INVALID_PARAM, kScope, L"FromOpenCLToSystem() - Invalid Param");
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"FromOpenCLToSystem()- GetOpenCLCommandQueue Failed");
    NEB_CHECK_OPENCL(clEnqueueReadBuffer(queue, static_cast<cl_mem>(source), CL_TRUE, 0, m_size, destination, 0,
                                         nullptr, nullptr),
                     kScope, L"\tclEnqueueReadBuffer() failed");
    return NEB_OK;
}

NEB_ERROR NEBBufferImpl::FromOpenCLToOpenCL(void* source, void* destination) {
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"FromOpenCLToOpenCL()- GetOpenCLCommandQueue Failed");
    cl_event event = nullptr;
    // This call just queues the copy and has no blocking flag like the read and write calls, so
    // the event is needed to know when it is done.
    NEB_CHECK_OPENCL(clEnqueueCopyBuffer(queue, static_cast<cl_mem>(source), static_cast<cl_mem>(destination), 0, 0,
                                         m_size, 0, nullptr, &event),
                     kScope, L"\tclEnqueueCopyBuffer failed");
    if (event) {
        const cl_int waited = clWaitForEvents(1, &event);
        // Released before the wait's status is checked, because a failed check returns from the
        // method.
        clReleaseEvent(event);
        NEB_CHECK_OPENCL(waited, kScope, L"\tclEnqueueCopyBuffer()- clEnqueueBarrier() failed");
    }
    return NEB_OK;
}

NEB_ERROR NEBBufferImpl::Reserved(void*) { return NEB_NOT_IMPLEMENTED; }

// ---- Direct3D: the picture buffer's ----------------------------------------------------------

#ifndef NEB_BUILD_STORE
NEB_ERROR NEBBufferImpl::FromSystemToDX9(void*, void*) { return NEB_NOT_IMPLEMENTED; }
// Copy returns the NEB_NOT_IMPLEMENTED of such a transfer, and Duplicate then releases the buffer
// it had obtained and hands out null.
NEB_ERROR NEBBufferImpl::FromDX9ToSystem(void*, void*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::FromDX9ToDX9(void*, void*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::FromOpenCLToDX9(void*, void*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::FromDX9ToOpenCL(void*, void*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::FromDX9ToDX11(void*, void*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::FromDX11ToDX9(void*, void*) { return NEB_NOT_IMPLEMENTED; }
// Attach, GetMemory, Copy and ReleaseNative ignore the result of the reference calls, so with
// these bodies the calls have no effect and report no error.
NEB_ERROR NEBBufferImpl::ReleaseDX9Surface(IDirect3DSurface9*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::AddRefDX9Surface(IDirect3DSurface9*) { return NEB_NOT_IMPLEMENTED; }
#endif
NEB_ERROR NEBBufferImpl::FromSystemToDX11(void*, void*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::FromDX11ToSystem(void*, void*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::FromDX11ToDX11(void*, void*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::FromOpenCLToDX11(void*, void*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::FromDX11ToOpenCL(void*, void*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::ReleaseDX11Texture(ID3D11Texture2D*) { return NEB_NOT_IMPLEMENTED; }
NEB_ERROR NEBBufferImpl::AddRefDX11Texture(ID3D11Texture2D*) { return NEB_NOT_IMPLEMENTED; }

}  // namespace neb
