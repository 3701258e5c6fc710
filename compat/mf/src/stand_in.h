#pragma once
// Shared pieces of the Media Foundation stand-in: the reference-counted object base, the worker
// thread, and the entry points that libevr.so and libdxva2.so forward to, so that every object
// and the one worker live in libmfplat.so.
#include <dxva2api.h>
#include <evr.h>
#include <mfapi.h>
#include <mfidl.h>

#include <atomic>
#include <functional>

namespace compat_mf {

// Interlocked reference count for the stand-in's objects. The object deletes itself when the
// count reaches 0 unless LastRelease, called at that moment, takes it over (a tracked sample).
class RefCounted {
public:
    ULONG AddRefImpl() { return ++m_count; }
    ULONG ReleaseImpl() {
        ULONG left = --m_count;
        if (left == 0 && !LastRelease()) delete this;
        return left;
    }

protected:
    virtual ~RefCounted() = default;
    // True: the object stays alive (its count is 0 and it owns itself).
    virtual bool LastRelease() { return false; }

private:
    std::atomic<ULONG> m_count{1};
};

#define COMPAT_MF_REFCOUNT                                                 \
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }    \
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

// Hands `object` (with a reference) to the caller when riid names one of its faces.
template <class Face>
inline bool Offer(REFIID riid, Face* face, void** object) {
    if (!IsEqualIID(riid, __uuidof(Face))) return false;
    face->AddRef();
    *object = face;
    return true;
}

// Runs `task` on the stand-in's worker thread, after every task posted before it. The thread
// starts with the first task and stops when the library unloads, after the pending tasks.
void Post(std::function<void()> task);

// An IMFAsyncResult; the event queue also parks the delivered event in it.
IMFAsyncResult* CreateAsyncResult(IUnknown* object, IUnknown* state, HRESULT status, IMFMediaEvent* event);
// The event parked in a result of ours (with a reference), or null.
IMFMediaEvent* TakeResultEvent(IMFAsyncResult* result);

}  // namespace compat_mf

// Entry points of the evr and dxva2 libraries, exported for them only.
#pragma GCC visibility push(default)
extern "C" {
HRESULT compat_mf_create_video_sample_from_surface(IUnknown* surface, IMFSample** sample);
HRESULT compat_mf_create_dx_surface_buffer(REFIID riid, IUnknown* surface, BOOL bottomUp, IMFMediaBuffer** buffer);
HRESULT compat_mf_create_d3d9_device_manager(UINT* resetToken, IDirect3DDeviceManager9** manager);
}
#pragma GCC visibility pop
