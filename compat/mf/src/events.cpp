// Media events and the event queue. Completion callbacks of BeginGetEvent run on the worker
// thread, never inside the call that made an event available.
#include "attributes.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace compat_mf {
namespace {

// Creates media events and the queue that passes them from producers to consumers. The type,
// status and value of an event are fixed once MFCreateMediaEvent returns, so their getters take no
// lock. The queue owns one reference to each waiting event and gives that reference up when the
// event leaves. One mutex guards the list, the subscriber and both flags. PostDelivery is the
// bridge to the worker, where Deliver pairs the subscriber with the front event and calls back
// with the mutex released.
class MediaEvent final : public AttributesOf<IMFMediaEvent>, public RefCounted {
public:
    MediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status)
        : m_type(type), m_extendedType(extendedType), m_status(status) {
        // The destructor clears m_value in every case, so it must be a valid empty variant even
        // when SetValue gets null or its copy fails.
        PropVariantInit(&m_value);
    }
    HRESULT SetValue(const PROPVARIANT* value) { return value ? PropVariantCopy(&m_value, value) : S_OK; }

    COMPAT_MF_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (Offer<IMFMediaEvent>(riid, this, object) || Offer<IMFAttributes>(riid, this, object) ||
            Offer<IUnknown>(riid, this, object))
            return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) override {
        if (!type) return E_POINTER;
        *type = m_type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* extendedType) override {
        if (!extendedType) return E_POINTER;
        *extendedType = m_extendedType;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override {
        if (!status) return E_POINTER;
        *status = m_status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) override {
        if (!value) return E_POINTER;
        // Gives out a copy that the caller must clear; the event keeps its own value for further
        // calls.
        return PropVariantCopy(value, &m_value);
    }

private:
    ~MediaEvent() override { PropVariantClear(&m_value); }

    const MediaEventType m_type;
    const GUID m_extendedType;
    const HRESULT m_status;
    PROPVARIANT m_value;
};

// Events wait in order. A blocking GetEvent waits for the next one; a BeginGetEvent waits as
// the one subscriber until an event is there, then its callback runs on the worker thread with
// a result from which EndGetEvent takes that event. Shutdown ends all waiting: blocked GetEvent
// calls and a pending subscriber get MF_E_SHUTDOWN.
class EventQueue final : public IMFMediaEventQueue, public RefCounted {
public:
    COMPAT_MF_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (Offer<IMFMediaEventQueue>(riid, this, object) || Offer<IUnknown>(riid, this, object)) return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override {
        if (!event) return E_POINTER;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_shutdown) return MF_E_SHUTDOWN;
        // A pending subscriber has first claim on the next event, so a blocking call is refused
        // rather than left to compete with it.
        if (m_subscriber) return MF_E_MULTIPLE_SUBSCRIBERS;
        if (m_events.empty() && (flags & MF_EVENT_FLAG_NO_WAIT)) return MF_E_NO_EVENTS_AVAILABLE;
        // The wait gives up the mutex, so QueueEvent, BeginGetEvent and Shutdown can run
        // meanwhile. The predicate is checked again on every wake-up, which covers spurious ones
        // and an event that another thread took first.
        m_arrived.wait(lock, [this] { return !m_events.empty() || m_shutdown; });
        if (m_shutdown) return MF_E_SHUTDOWN;
        *event = m_events.front();
        // The list's reference passes to the caller, so there is neither an AddRef nor a Release
        // here.
        m_events.pop_front();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
        if (!callback) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shutdown) return MF_E_SHUTDOWN;
        if (m_subscriber) return MF_E_MULTIPLE_SUBSCRIBERS;
        // Both references are held until Deliver has called back, or until the destructor if no
        // delivery ever comes.
        callback->AddRef();
        if (state) state->AddRef();
        m_subscriber = callback;
        m_subscriberState = state;
        // Events that arrived before the subscriber triggered no delivery, so one must be started
        // here; otherwise the subscriber would sleep until the next QueueEvent.
        if (!m_events.empty()) PostDelivery();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
        if (!result || !event) return E_POINTER;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // After Shutdown this answer comes first, even for a result that already carries an
            // event.
            if (m_shutdown) return MF_E_SHUTDOWN;
        }
        HRESULT status = result->GetStatus();
        if (FAILED(status)) return status;
        IMFMediaEvent* delivered = TakeResultEvent(result);
        if (!delivered) return E_INVALIDARG;
        *event = delivered;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* event) override {
        if (!event) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shutdown) return MF_E_SHUTDOWN;
        event->AddRef();
        m_events.push_back(event);
        // One event can satisfy one waiter, so waking one is enough; Shutdown has to wake them
        // all.
        m_arrived.notify_one();
        if (m_subscriber) PostDelivery();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                 const PROPVARIANT* value) override {
        IMFMediaEvent* event = nullptr;
        HRESULT hr = MFCreateMediaEvent(type, extendedType, status, value, &event);
        if (FAILED(hr)) return hr;
        hr = QueueEvent(event);
        // QueueEvent took its own reference if it succeeded. If the queue was shut down, this
        // release drops the only one and the event is gone.
        event->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Shutdown() override {
        std::deque<IMFMediaEvent*> dropped;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_shutdown) return MF_E_SHUTDOWN;
            m_shutdown = true;
            dropped.swap(m_events);
            m_arrived.notify_all();
            // If a delivery is already on its way this posts nothing; that delivery will find
            // m_shutdown set and report it instead of an event.
            if (m_subscriber) PostDelivery();
        }
        // The events were swapped out under the lock and are released after it, so no foreign
        // Release runs while the mutex is held.
        for (IMFMediaEvent* event : dropped) event->Release();
        return S_OK;
    }

private:
    ~EventQueue() override {
        for (IMFMediaEvent* event : m_events) event->Release();
        if (m_subscriber) m_subscriber->Release();
        if (m_subscriberState) m_subscriberState->Release();
    }

    // Under m_mutex: one delivery at a time is on its way to the worker.
    void PostDelivery() {
        // Three events queued before the worker runs cause one post, not three. The other two stay
        // in the list, and the next BeginGetEvent starts their delivery.
        if (m_deliveryPosted) return;
        m_deliveryPosted = true;
        // Keeps the queue alive until the posted task has run, even if its last user releases it
        // in between.
        AddRefImpl();
        Post([this] {
            Deliver();
            ReleaseImpl();
        });
    }

    // On the worker: hands the next event (or the shutdown) to the subscriber.
    void Deliver() {
        IMFAsyncCallback* callback = nullptr;
        IUnknown* state = nullptr;
        IMFMediaEvent* event = nullptr;
        HRESULT status = S_OK;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Reset before any return, so that a subscriber left waiting gets a new delivery from
            // the next QueueEvent.
            m_deliveryPosted = false;
            if (!m_subscriber) return;
            if (m_shutdown) {
                status = MF_E_SHUTDOWN;
            } else if (!m_events.empty()) {
                event = m_events.front();
                m_events.pop_front();
            } else {
                return;  // a blocking GetEvent took it first; the subscriber keeps waiting
            }
            callback = m_subscriber;
            state = m_subscriberState;
            // The slot is emptied before the callback runs, so the callback can call BeginGetEvent
            // again without getting MF_E_MULTIPLE_SUBSCRIBERS.
            m_subscriber = nullptr;
            m_subscriberState = nullptr;
        }
        IMFAsyncResult* result = CreateAsyncResult(nullptr, state, status, event);
        if (event) event->Release();
        // Runs without the mutex: EndGetEvent and BeginGetEvent lock it, and a std::mutex cannot
        // be locked twice by one thread.
        callback->Invoke(result);
        result->Release();
        callback->Release();
        if (state) state->Release();
    }

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<IMFMediaEvent*> m_events;
    IMFAsyncCallback* m_subscriber = nullptr;
    IUnknown* m_subscriberState = nullptr;
    bool m_deliveryPosted = false;
    bool m_shutdown = false;
};

}  // namespace
}  // namespace compat_mf

using namespace compat_mf;

extern "C" HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                      const PROPVARIANT* value, IMFMediaEvent** event) {
    if (!event) return E_POINTER;
    auto* created = new MediaEvent(type, extendedType, status);
    HRESULT hr = created->SetValue(value);
    if (FAILED(hr)) {
        // Drops the creation reference, which destroys the half-built event; the caller's pointer
        // is left untouched.
        created->Release();
        return hr;
    }
    *event = created;
    return S_OK;
}

extern "C" HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue) {
    if (!queue) return E_POINTER;
    *queue = new EventQueue();
    return S_OK;
}
