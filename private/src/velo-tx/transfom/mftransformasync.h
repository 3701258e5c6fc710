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
// Need-input and have-output events belong to a run of the pipeline (from a start to the stop
// that ends it). What a run asked for and listed goes with it, so its events that are still
// queued when it ends are not handed to the host; a have-output event the host had already
// taken is owed an answer without a sample, and the outputs of the next run keep their own
// events (AnswersStaleOutputEvent).
//
// Thread safety: one lock guards the queue and both flags and is held only for short steps;
// GetEvent waits outside it, on a counted copy of the queue, so that Shutdown can wake it. The
// queue itself is thread-safe. The run lock guards the run's count and its events' accounting;
// the queue lock may enclose it. Neither encloses any other lock of the transform.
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

    // The pipeline's run ended (it stopped): its events still queued are dropped as the host
    // takes them, and every have-output event the host took and has not answered yet is owed
    // an answer without a sample.
    void EndEventRun();
    // For each ProcessOutput of an unlocked asynchronous transform: true when the call answers
    // such an owed event (it gets no sample); otherwise it answers an event of the running run,
    // when the host took one that is still unanswered.
    bool AnswersStaleOutputEvent();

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
    // An event taken from the queue for the host: false for one of an ended run that may be
    // dropped; counts the have-output events the host gets.
    bool Deliver(IMFMediaEvent* event, bool mayDrop);

    std::mutex m_asyncLock;  // guards the three members below
    ATL::CComPtr<IMFMediaEventQueue> m_pEventQueue;
    bool m_bAsync = false;
    bool m_bUnlocked = false;

    std::mutex m_runLock;  // guards the four members below
    uint64_t m_run = 0;
    int64_t m_outputEventsTaken = 0;     // have-output events of this run the host took
    int64_t m_outputEventsAnswered = 0;  // of those, the ones its ProcessOutput calls answered
    int64_t m_staleOutputEvents = 0;     // taken from ended runs and not yet answered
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
