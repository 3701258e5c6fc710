// The stand-in's one worker thread, on which every asynchronous callback runs, and the
// asynchronous result object.
#include "stand_in.h"

#include <compat_fork.h>
#include <compat_mf.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace compat_mf {
namespace {

class Worker;
Worker& TheWorker();

class Worker {
public:
    Worker() { static const compat_fork::Handlers handlers(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }

    ~Worker() {
        // Library unload: the pending callbacks still run, then the thread ends.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_wake.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
    }

    void Post(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Also the first in a forked child.
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        m_tasks.push_back(std::move(task));
        m_wake.notify_all();
    }

    void WaitIdle() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A callback that waits for the callbacks would wait for itself.
        if (std::this_thread::get_id() == m_thread.get_id()) return;
        m_idle.wait(lock, [this] { return m_tasks.empty() && !m_running; });
    }

private:
    // A forked child has only the thread that forked: the worker's thread is the parent's, and
    // the callback it was running is gone with it. The callbacks queued are the parent's too, of
    // objects that its threads may hold: left undone, and unfreed (freeing one may release what
    // such a thread holds). The child's worker starts with its own first callback; the child's
    // end joins no thread of the parent.
    static void BeforeFork() { TheWorker().m_mutex.lock(); }
    static void AfterForkInParent() { TheWorker().m_mutex.unlock(); }
    static void AfterForkInChild() {
        Worker& worker = TheWorker();
        new (&worker.m_thread) std::thread;  // the parent's is not ours to join or detach
        if (!worker.m_parentsTasks) worker.m_parentsTasks = new std::deque<std::function<void()>>;
        for (std::function<void()>& task : worker.m_tasks) worker.m_parentsTasks->push_back(std::move(task));
        worker.m_tasks.clear();
        // The parent's worker counts as a waiter on them, whom their destruction would wait for.
        new (&worker.m_wake) std::condition_variable;
        new (&worker.m_idle) std::condition_variable;
        worker.m_running = false;
        worker.m_mutex.unlock();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_tasks.empty() || m_stopping; });
            if (m_tasks.empty()) return;
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_running = true;
            lock.unlock();
            task();
            task = nullptr;  // what the task holds goes before the worker counts as idle
            lock.lock();
            m_running = false;
            if (m_tasks.empty()) m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_tasks;
    // In a forked child: the parent's tasks, kept undone and never freed.
    std::deque<std::function<void()>>* m_parentsTasks = nullptr;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;
};

Worker& TheWorker() {
    static Worker worker;
    return worker;
}

// Our results answer this identifier, so that EndGetEvent finds the event parked in them.
struct ResultOfOurs;
}  // namespace
}  // namespace compat_mf

COMPAT_DECLARE_UUID(compat_mf::ResultOfOurs, 0x5c1d2e7a, 0x93b4, 0x4f60, 0xa1, 0x2d, 0x7e, 0x0b, 0x55, 0x61, 0xc8, 0x3f);

namespace compat_mf {
namespace {

class AsyncResult final : public IMFAsyncResult, public RefCounted {
public:
    AsyncResult(IUnknown* object, IUnknown* state, HRESULT status, IMFMediaEvent* event)
        : m_object(object), m_state(state), m_status(status), m_event(event) {
        if (m_object) m_object->AddRef();
        if (m_state) m_state->AddRef();
        if (m_event) m_event->AddRef();
    }
    COMPAT_MF_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, __uuidof(ResultOfOurs))) {
            AddRef();
            *object = static_cast<IMFAsyncResult*>(this);
            return S_OK;
        }
        if (Offer<IMFAsyncResult>(riid, this, object) || Offer<IUnknown>(riid, this, object)) return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) override {
        if (!state) return E_POINTER;
        if (!m_state) return E_POINTER;
        m_state->AddRef();
        *state = m_state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus() override { return m_status; }
    HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) override {
        m_status = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) override {
        if (!object) return E_POINTER;
        if (!m_object) return E_POINTER;
        m_object->AddRef();
        *object = m_object;
        return S_OK;
    }
    IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override { return m_state; }

    IMFMediaEvent* TakeEvent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        IMFMediaEvent* event = m_event;
        m_event = nullptr;
        return event;
    }

private:
    ~AsyncResult() override {
        if (m_object) m_object->Release();
        if (m_state) m_state->Release();
        if (m_event) m_event->Release();
    }

    IUnknown* const m_object;
    IUnknown* const m_state;
    std::atomic<HRESULT> m_status;
    std::mutex m_mutex;
    IMFMediaEvent* m_event;
};

}  // namespace

void Post(std::function<void()> task) { TheWorker().Post(std::move(task)); }

IMFAsyncResult* CreateAsyncResult(IUnknown* object, IUnknown* state, HRESULT status, IMFMediaEvent* event) {
    return new AsyncResult(object, state, status, event);
}

IMFMediaEvent* TakeResultEvent(IMFAsyncResult* result) {
    void* ours = nullptr;
    if (!result || FAILED(result->QueryInterface(__uuidof(ResultOfOurs), &ours))) return nullptr;
    auto* asyncResult = static_cast<AsyncResult*>(static_cast<IMFAsyncResult*>(ours));
    IMFMediaEvent* event = asyncResult->TakeEvent();
    asyncResult->Release();
    return event;
}

}  // namespace compat_mf

void compat_mf_wait_for_callbacks() { compat_mf::TheWorker().WaitIdle(); }
