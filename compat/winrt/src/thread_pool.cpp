// The thread pool: every work item runs on a thread of its own, so no item ever waits for
// another (pipeline workers run for the pipeline's whole life). Completion handlers run on the
// stand-in's one callback worker, never inside the caller's own call: the caller may hold its
// own locks while it sets a handler.
#include <activation.h>
#include <compat_winrt.h>
#include <pthread.h>
#include <windows.system.threading.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "stand_in.h"

namespace compat_winrt {
namespace {

using namespace ABI::Windows::Foundation;
using namespace ABI::Windows::System::Threading;

// Items running and callbacks queued, for compat_winrt_wait_idle; the callback worker.
class Pool {
public:
    // Runs the callbacks still queued, then ends the worker; later callbacks are dropped.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_worker.joinable()) m_worker.join();
    }

    void ItemStarted() {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_busy;
        ++m_started;
    }
    void ItemEnded() {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_busy;
        m_changed.notify_all();
    }

    // Runs the callback on the worker, which starts on first need.
    void Post(std::function<void()> callback) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopping) return;
        ++m_busy;
        m_callbacks.push_back(std::move(callback));
        if (!m_worker.joinable()) m_worker = std::thread([this] { Work(); });
        m_changed.notify_all();
    }

    void WaitIdle() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_busy == 0; });
    }

    bool Refuse(HRESULT* answer) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_refusal.Consume(answer);
    }
    void SetRefusal(const compat_failure_rule& rule) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_refusal = rule;
    }
    UINT Started() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_started;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_refusal = compat_failure_rule();
        m_started = 0;
    }

private:
    void Work() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || !m_callbacks.empty(); });
            if (m_callbacks.empty()) return;
            std::function<void()> callback = std::move(m_callbacks.front());
            m_callbacks.pop_front();
            lock.unlock();
            callback();
            callback = nullptr;  // the handler's references go before the item counts as done
            lock.lock();
            --m_busy;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_callbacks;
    std::thread m_worker;
    bool m_stopping = false;
    size_t m_busy = 0;
    UINT m_started = 0;
    compat_failure_rule m_refusal;
};

// The bookkeeping is never destroyed: a work item may still be on its way out while the
// process exits. The callback worker stops when the library unloads.
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

struct WorkerStopper {
    ~WorkerStopper() { ThePool().Stop(); }
} g_workerStopper;

class AsyncAction : public Object<IAsyncAction> {
public:
    HRESULT STDMETHODCALLTYPE put_Completed(IAsyncActionCompletedHandler* handler) override {
        if (!handler) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_handler || m_handlerCalled) return E_ILLEGAL_DELEGATE_ASSIGNMENT;
        handler->AddRef();
        m_handler = handler;
        if (m_status != Started) CallHandler();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(IAsyncActionCompletedHandler** handler) override {
        if (!handler) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        *handler = m_handler;
        if (m_handler) m_handler->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResults() override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_status == Started) return E_ILLEGAL_METHOD_CALL;
        return m_result;
    }

    // The work item has returned `result`.
    void Complete(HRESULT result) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_result = result;
        m_status = SUCCEEDED(result) ? Completed : Error;
        if (m_handler) CallHandler();
    }

private:
    std::wstring ClassName() const override { return L"Windows.Foundation.IAsyncAction"; }

    // Hands the handler, with this action, to the callback worker. Caller holds m_lock.
    void CallHandler() {
        IAsyncActionCompletedHandler* handler = m_handler;
        m_handler = nullptr;
        m_handlerCalled = true;
        const AsyncStatus status = m_status;
        AddRef();
        ThePool().Post([this, handler, status] {
            handler->Invoke(this, status);
            handler->Release();
            Release();
        });
    }

    std::mutex m_lock;
    AsyncStatus m_status = Started;
    HRESULT m_result = S_OK;
    IAsyncActionCompletedHandler* m_handler = nullptr;
    bool m_handlerCalled = false;
};

struct ItemStart {
    IWorkItemHandler* handler;
    AsyncAction* action;
};

extern "C" void* ItemMain(void* argument) {
    ItemStart start = *static_cast<ItemStart*>(argument);
    delete static_cast<ItemStart*>(argument);
    // Also when the work ends its thread early (the thread's stack is unwound): the action
    // completes and the references go.
    struct Done {
        ItemStart start;
        HRESULT result = S_OK;
        ~Done() {
            start.action->Complete(result);
            start.handler->Release();
            start.action->Release();
            ThePool().ItemEnded();
        }
    } done{start};
    done.result = start.handler->Invoke(start.action);
    return nullptr;
}

class ThreadPoolFactory : public StaticClassFactory<IThreadPoolStatics> {
public:
    ThreadPoolFactory() : StaticClassFactory(L"Windows.System.Threading.ThreadPool") {}

    HRESULT STDMETHODCALLTYPE RunWithPriorityAsync(IWorkItemHandler* handler, WorkItemPriority,
                                                   IAsyncAction** operation) override {
        if (!handler || !operation) return E_INVALIDARG;
        *operation = nullptr;
        HRESULT refusal = S_OK;
        if (ThePool().Refuse(&refusal)) return refusal;
        auto* action = new (std::nothrow) AsyncAction;
        auto* start = new (std::nothrow) ItemStart{handler, action};
        if (!action || !start) {
            if (action) action->Release();
            delete start;
            return E_OUTOFMEMORY;
        }
        handler->AddRef();
        action->AddRef();  // the item's own reference
        ThePool().ItemStarted();
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int rc = pthread_create(&thread, &attr, &ItemMain, start);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            delete start;
            handler->Release();
            action->Release();
            action->Release();
            ThePool().ItemEnded();
            return E_OUTOFMEMORY;
        }
        *operation = action;
        return S_OK;
    }
};

}  // namespace

IInspectable* CreateThreadPoolFactory() {
    return static_cast<IThreadPoolStatics*>(new (std::nothrow) ThreadPoolFactory);
}

}  // namespace compat_winrt

void compat_winrt_fail_run(const compat_failure_rule& rule) { compat_winrt::ThePool().SetRefusal(rule); }

void compat_winrt_wait_idle() { compat_winrt::ThePool().WaitIdle(); }

UINT compat_winrt_work_items_started() { return compat_winrt::ThePool().Started(); }

void compat_winrt_reset() {
    compat_winrt::ThePool().Reset();
    compat_winrt_set_local_folder(nullptr);
    compat_winrt_set_package_folder(nullptr);
    compat_winrt::ResetPropertySets();
}
