#pragma once
// The transform's asynchronous part and the callback object of its pipeline.
//
// MFTransformAsync holds the event queue through which an asynchronous transform tells its host
// that it wants input (601), has output (602) or finished a drain (603), and the two flags that
// decide whether it is asynchronous (fixed at construction by the OS version) and unlocked by the
// host (MF_TRANSFORM_ASYNC_UNLOCK). It implements IMFMediaEventGenerator and IMFShutdown for the
// transform. No event is raised in synchronous mode or before the unlock.
//
// TransformCallback is the framework object through which the in-stream and out-stream
// primitives, on the pipeline's worker thread, raise those events and ask for output samples.
//
// Thread safety: one lock guards the queue and both flags and is held only for short steps;
// GetEvent waits outside it, on a counted copy of the queue, so that Shutdown can wake it. The
// queue itself is thread-safe. The lock encloses no other lock of the transform.
#include <atlbase.h>
#include <mfidl.h>

#include <mutex>

#include "instream.h"
#include "outstream.h"

class MFTransformAsync : public IMFMediaEventGenerator, public IMFShutdown {
public:
    MFTransformAsync();
    // Shuts the queue down.
    virtual ~MFTransformAsync();
    MFTransformAsync(const MFTransformAsync&) = delete;
    MFTransformAsync& operator=(const MFTransformAsync&) = delete;

    // Called once, by the transform's constructor: switching on creates the queue, switching off
    // shuts it down. Always true.
    bool EnableAsync(bool on);
    // Follows MF_TRANSFORM_ASYNC_UNLOCK (any non-zero value unlocks). Always true.
    bool Unlock(bool unlocked);
    bool IsAsync();
    bool IsUnlocked();
    // Asynchronous and not yet unlocked: the operations that need the unlock are refused.
    bool IsLocked();

    // Raises one event of the transform: E_FAIL (nothing queued) in synchronous mode or before
    // the unlock; S_OK without a queue (after shutdown); else the result of creating and
    // queueing it. Every event but 602 carries MF_EVENT_MFT_INPUT_STREAM_ID = 0.
    HRESULT QueueTransformEvent(MediaEventType type);

    // IMFMediaEventGenerator: MF_E_SHUTDOWN without a queue, else the queue's answer.
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                         const PROPVARIANT* value) override;

    // IMFShutdown. Shutdown is final and may be repeated; the status is MF_E_INVALIDREQUEST while
    // a queue exists, else MFSHUTDOWN_COMPLETED; E_POINTER for a null status.
    HRESULT STDMETHODCALLTYPE Shutdown() override;
    HRESULT STDMETHODCALLTYPE GetShutdownStatus(MFSHUTDOWN_STATUS* status) override;

private:
    ATL::CComPtr<IMFMediaEventQueue> Queue();

    std::mutex m_asyncLock;  // guards the three members below
    ATL::CComPtr<IMFMediaEventQueue> m_pEventQueue;
    bool m_bAsync = false;
    bool m_bUnlocked = false;
};

class NEBVideoTransform;

// QueryInterface answers "NEBUnknown" and "NEBOutStreamCallback"; the in-stream gets the
// NEBInStreamCallback face directly. The transform is held by a plain pointer: it owns the
// callback and releases the pipeline (the callback's other holders) before it goes.
class TransformCallback : public neb::NEBInterfaceImpl<NEBOutStreamCallback>, public NEBInStreamCallback {
public:
    explicit TransformCallback(NEBVideoTransform* transform) : m_pTransform(transform) {}

    // Raise 601 and 602 in asynchronous mode; always 0.
    int32_t NeedInput() override;
    int32_t HaveOutput(int64_t start) override;
    // A sample of the transform's pool: 0, or NEB_NO_MEMORY when the pool fails.
    neb::NEB_ERROR RequestBuffer(IMFSample** sample) override;

private:
    NEBVideoTransform* const m_pTransform;
};
