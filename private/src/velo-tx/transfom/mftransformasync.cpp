// The transform's event queue, its two flags and the pipeline's callback object; see
// mftransformasync.h.
#include "mftransformasync.h"

#include <mfapi.h>

#include "debugsettings.h"
#include "mfbuffercache.h"
#include "mfplatformapi.h"
#include "nebvideotransform.h"
#include "platform/trace.h"

using ATL::CComPtr;

namespace {

// Stamps each need-input and have-output event with the number of the pipeline run that raised it,
// then compares that stamp with the current run when the host takes the event. TransformCallback
// starts the flow on the pipeline's side and QueueTransformEvent stamps and queues; GetEvent and
// EndGetEvent pass what they take through Deliver, which counts it. EndEventRun turns unanswered
// have-output events into a debt that AnswersStaleOutputEvent pays off call by call. Where both
// locks are needed, m_asyncLock is taken before m_runLock.
const wchar_t kScope[] = L"MFTransformAsync";

const wchar_t* YesNo(bool value) { return value ? L"true" : L"false"; }

// The run of the pipeline that raised a need-input or have-output event (UINT64).
// {1F3CB213-BC14-4A3F-A07E-D77C707F028C}
const GUID kEventRun = {0x1f3cb213, 0xbc14, 0x4a3f, {0xa0, 0x7e, 0xd7, 0x7c, 0x70, 0x7f, 0x02, 0x8c}};

// Other types, such as the drain event, get no stamp, so the end of a run never drops them.
bool OfARun(MediaEventType type) { return type == METransformNeedInput || type == METransformHaveOutput; }

}  // namespace

MFTransformAsync::MFTransformAsync() {}

MFTransformAsync::~MFTransformAsync() { Shutdown(); }

bool MFTransformAsync::EnableAsync(bool on) {
    {
        std::lock_guard<std::mutex> guard(m_asyncLock);
        if (on && !m_pEventQueue) {
            MFPlatformApi::Instance()->MFCreateEventQueue(&m_pEventQueue);
        } else if (m_pEventQueue) {
            m_pEventQueue->Shutdown();
            m_pEventQueue.Release();
        }
        m_bAsync = on;
    }
    nebTrace(3, kScope, L"AsyncTransformEnable : %s", YesNo(on));
    return true;
}

bool MFTransformAsync::Unlock(bool unlocked) {
    {
        std::lock_guard<std::mutex> guard(m_asyncLock);
        m_bUnlocked = unlocked;
    }
    nebTrace(3, kScope, L"AsyncTransformUnlock : %s", YesNo(unlocked));
    return true;
}

bool MFTransformAsync::IsAsync() {
    std::lock_guard<std::mutex> guard(m_asyncLock);
    return m_bAsync;
}

bool MFTransformAsync::IsUnlocked() {
    std::lock_guard<std::mutex> guard(m_asyncLock);
    return m_bUnlocked;
}

bool MFTransformAsync::IsLocked() {
    // Both flags are read under one lock, so the answer can't mix values from before and after a
    // change.
    std::lock_guard<std::mutex> guard(m_asyncLock);
    return m_bAsync && !m_bUnlocked;
}

CComPtr<IMFMediaEventQueue> MFTransformAsync::Queue() {
    std::lock_guard<std::mutex> guard(m_asyncLock);
    return m_pEventQueue;
}

HRESULT MFTransformAsync::QueueTransformEvent(MediaEventType type) {
    // These checks take m_asyncLock themselves and must stay ahead of the guard below: std::mutex
    // is not recursive.
    if (!IsAsync() || !IsUnlocked()) return E_FAIL;
    HRESULT hr = S_OK;
    {
        std::lock_guard<std::mutex> guard(m_asyncLock);
        // Tested again under the lock, as Shutdown may have released the queue since the checks
        // above.
        if (m_pEventQueue) {
            CComPtr<IMFMediaEvent> event;
            hr = MFPlatformApi::Instance()->MFCreateMediaEvent(type, GUID_NULL, S_OK, nullptr, &event);
            if (SUCCEEDED(hr)) {
                // 602 concerns the output stream; the others name input stream 0.
                if (type != METransformHaveOutput) hr = event->SetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, 0);
                if (SUCCEEDED(hr) && OfARun(type)) {
                    // Released before the event is queued. If the run ends in between, the event
                    // carries the old number and counts as stale.
                    std::lock_guard<std::mutex> run(m_runLock);
                    hr = event->SetUINT64(kEventRun, m_run);
                }
                if (SUCCEEDED(hr)) hr = m_pEventQueue->QueueEvent(event);
            }
        }
    }
    nebTrace(2, kScope, L"MFMediaEvent %s", GetEventName(type).c_str());
    return hr;
}

void MFTransformAsync::EndEventRun() {
    std::lock_guard<std::mutex> run(m_runLock);
    // With 3 events taken and 1 answered, 2 are added to the debt, so the next two
    // AnswersStaleOutputEvent calls return true.
    if (m_outputEventsTaken > m_outputEventsAnswered) m_staleOutputEvents += m_outputEventsTaken - m_outputEventsAnswered;
    m_outputEventsTaken = m_outputEventsAnswered = 0;
    // Makes every stamped event still queued stale at once, without touching the queue.
    ++m_run;
}

bool MFTransformAsync::AnswersStaleOutputEvent() {
    std::lock_guard<std::mutex> run(m_runLock);
    // Older debts are settled before anything is credited to the current run.
    if (m_staleOutputEvents > 0) {
        --m_staleOutputEvents;
        return true;
    }
    // The test keeps answered from passing taken when ProcessOutput comes without a taken event;
    // otherwise a later event would look answered already.
    if (m_outputEventsTaken > m_outputEventsAnswered) ++m_outputEventsAnswered;
    return false;
}

bool MFTransformAsync::Deliver(IMFMediaEvent* event, bool mayDrop) {
    MediaEventType type = 0;
    UINT64 raisedIn = 0;
    // Events without a stamp, including those the host adds through QueueEvent, pass through
    // uncounted.
    if (!event || FAILED(event->GetType(&type)) || !OfARun(type) || FAILED(event->GetUINT64(kEventRun, &raisedIn)))
        return true;
    std::lock_guard<std::mutex> run(m_runLock);
    if (raisedIn != m_run) {
        // A dropped event never reaches the host, so it adds no debt.
        if (mayDrop) return false;
        // Handed out at the end of an asynchronous wait that had already begun: owed an answer.
        if (type == METransformHaveOutput) ++m_staleOutputEvents;
        return true;
    }
    if (type == METransformHaveOutput) ++m_outputEventsTaken;
    return true;
}

HRESULT MFTransformAsync::GetEvent(DWORD flags, IMFMediaEvent** event) {
    // The wait happens outside the lock, so that Shutdown can wake it.
    CComPtr<IMFMediaEventQueue> queue = Queue();
    if (!queue) return MF_E_SHUTDOWN;
    // A null out pointer is left to the queue to judge, since the loop below writes through it.
    if (!event) return queue->GetEvent(flags, event);
    for (;;) {
        CComPtr<IMFMediaEvent> taken;
        const HRESULT hr = queue->GetEvent(flags, &taken);
        // Also ends the loop for a no-wait call once dropping stale events has emptied the queue.
        if (FAILED(hr)) return hr;
        if (Deliver(taken, true)) {
            *event = taken.Detach();
            return S_OK;
        }
        MediaEventType type = 0;
        taken->GetType(&type);
        nebTrace(2, kScope, L"MFMediaEvent %s of an ended run dropped", GetEventName(type).c_str());
    }
}

HRESULT MFTransformAsync::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
    std::lock_guard<std::mutex> guard(m_asyncLock);
    if (!m_pEventQueue) return MF_E_SHUTDOWN;
    return m_pEventQueue->BeginGetEvent(callback, state);
}

HRESULT MFTransformAsync::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
    HRESULT hr;
    {
        std::lock_guard<std::mutex> guard(m_asyncLock);
        if (!m_pEventQueue) return MF_E_SHUTDOWN;
        hr = m_pEventQueue->EndGetEvent(result, event);
    }
    // Called for its counting alone: with mayDrop false it always returns true.
    if (SUCCEEDED(hr) && event) Deliver(*event, false);
    return hr;
}

HRESULT MFTransformAsync::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                     const PROPVARIANT* value) {
    std::lock_guard<std::mutex> guard(m_asyncLock);
    if (!m_pEventQueue) return MF_E_SHUTDOWN;
    return m_pEventQueue->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT MFTransformAsync::Shutdown() {
    std::lock_guard<std::mutex> guard(m_asyncLock);
    if (m_pEventQueue) {
        // Shutting down before the release wakes a GetEvent that still waits on its own reference
        // to the queue.
        m_pEventQueue->Shutdown();
        m_pEventQueue.Release();
    }
    return S_OK;
}

HRESULT MFTransformAsync::GetShutdownStatus(MFSHUTDOWN_STATUS* status) {
    if (!status) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_asyncLock);
    if (m_pEventQueue) return MF_E_INVALIDREQUEST;
    *status = MFSHUTDOWN_COMPLETED;
    return S_OK;
}

// ---- TransformCallback -------------------------------------------------------------------------

int32_t TransformCallback::NeedInput() {
    // The result is ignored, so an event refused before the unlock doesn't stop the pipeline.
    if (m_pTransform && m_pTransform->IsAsync()) m_pTransform->QueueTransformEvent(METransformNeedInput);
    return neb::NEB_OK;
}

int32_t TransformCallback::HaveOutput(int64_t) {
    if (m_pTransform && m_pTransform->IsAsync()) m_pTransform->QueueTransformEvent(METransformHaveOutput);
    return neb::NEB_OK;
}

neb::NEB_ERROR TransformCallback::RequestBuffer(IMFSample** sample) {
    IMFBufferCache* pool = m_pTransform ? m_pTransform->GetBufferCache() : nullptr;
    if (!pool || FAILED(pool->GetSample(sample))) return neb::NEB_NO_MEMORY;
    return neb::NEB_OK;
}
