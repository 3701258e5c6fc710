// The thread pool: every work item runs on a thread of its own, so no item ever waits for
// another (pipeline workers run for the pipeline's whole life). Completion handlers run on the
// stand-in's one callback worker, never inside the caller's own call: the caller may hold its
// own locks while it sets a handler.
//
// An item's thread is joined once its item has ended, so that the thread's own end (its
// thread-local destructors) is behind it: by the next item's start, when it has already gone,
// by compat_winrt_wait_idle, and when the library unloads. A thread still on its way out while
// the process ends would be taken down half way, which the leak check at exit sees as leaks.
#include <activation.h>
#include <compat_fork.h>
#include <compat_winrt.h>
#include <pthread.h>
#include <windows.system.threading.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "stand_in.h"

namespace compat_winrt {
namespace {

using namespace ABI::Windows::Foundation;
using namespace ABI::Windows::System::Threading;

// How long the library's unload waits for items still running, and for the threads of ended
// ones: the owner of a work item learns of its end inside the item, a moment before the item
// returns. An item that runs on past this is left to the process's end rather than hang it.
constexpr std::chrono::seconds kUnloadGrace(2);

class Pool;
Pool& ThePool();

// Items running and callbacks queued, for compat_winrt_wait_idle; the callback worker; the
// threads of ended items.
class Pool {
public:
    Pool() {
        static const compat_fork::Handlers handlers(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    }

    // Waits, within the grace, for the items still running and joins the threads of those that
    // have ended; then runs the callbacks still queued and ends the worker. Later callbacks are
    // dropped, and an item that ends later lets its thread go on its own.
    void Stop() {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);  // the clock of the timed join
        until.tv_sec += kUnloadGrace.count();
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait_for(lock, kUnloadGrace, [this] { return m_items == 0; });
            JoinEnded(Join::kWaitUntil, until);
            m_unloaded = true;
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_worker.joinable()) m_worker.join();
    }

    // False when there is no room to note the item's end.
    bool ItemStarted() {
        std::lock_guard<std::mutex> lock(m_lock);
        // The threads that have gone since are joined; one still on its way out is not waited
        // for (no item waits for another).
        JoinEnded(Join::kGoneOnly);
        try {
            m_ended.reserve(m_ended.size() + m_items + 1);
        } catch (const std::bad_alloc&) {
            return false;
        }
        ++m_items;
        ++m_busy;
        ++m_started;
        return true;
    }
    // On the item's own thread, as the last thing it does before the thread ends.
    void ItemEnded() {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_items;
        --m_busy;
        if (m_unloaded)
            pthread_detach(pthread_self());
        else
            m_ended.push_back(pthread_self());  // room was reserved at the item's start
        m_changed.notify_all();
    }
    // No thread could be started for the item.
    void ItemNotStarted() {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_items;
        --m_busy;
        m_changed.notify_all();
    }

    // Runs the callback on the worker, which starts on first need.
    void Post(std::function<void()> callback) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopping) return;
        ++m_busy;
        m_callbacks.push_back(std::move(callback));
        // Also the first in a forked child.
        if (!m_worker.joinable()) m_worker = std::thread([this] { Work(); });
        m_changed.notify_all();
    }

    void WaitIdle() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_busy == 0; });
        JoinEnded(Join::kWaitForever);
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
    enum class Join { kGoneOnly, kWaitForever, kWaitUntil };

    // Joins the threads of ended items: those already gone, keeping the others for later; or
    // each one, waiting for it (until `until`, by the realtime clock, letting go of one that is
    // not gone by then). A thread past its item's end needs nothing of the pool, so the lock
    // stays held.
    void JoinEnded(Join how, const timespec& until = {}) {
        size_t kept = 0;
        for (const pthread_t thread : m_ended) {
            if (pthread_tryjoin_np(thread, nullptr) != EBUSY) continue;
            if (how == Join::kGoneOnly)
                m_ended[kept++] = thread;
            else if (how == Join::kWaitForever)
                pthread_join(thread, nullptr);
            else if (pthread_timedjoin_np(thread, nullptr, &until) != 0)
                pthread_detach(thread);
        }
        m_ended.resize(kept);
    }

    // A forked child has only the thread that forked: the items' threads and the callback
    // worker's are not its own, and the callback the worker was running is gone with it. The
    // callbacks queued are the parent's too, of objects that its threads may hold: left undone,
    // and unfreed (freeing one may release what such a thread holds). The child's worker starts
    // with its own first callback; the child's end joins no thread of the parent.
    static void BeforeFork() { ThePool().m_lock.lock(); }
    static void AfterForkInParent() { ThePool().m_lock.unlock(); }
    static void AfterForkInChild() {
        Pool& pool = ThePool();
        pool.m_busy -= pool.m_items + pool.m_callbacks.size() + (pool.m_callbackRunning ? 1 : 0);
        if (!pool.m_parentsCallbacks) pool.m_parentsCallbacks = new std::deque<std::function<void()>>;
        for (std::function<void()>& callback : pool.m_callbacks) pool.m_parentsCallbacks->push_back(std::move(callback));
        pool.m_callbacks.clear();
        pool.m_items = 0;
        pool.m_callbackRunning = false;
        pool.m_ended.clear();
        new (&pool.m_worker) std::thread;  // the parent's is not ours to join or detach
        // The parent's threads count as waiters on it, whom its destruction would wait for.
        new (&pool.m_changed) std::condition_variable;
        pool.m_lock.unlock();
    }

    void Work() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || !m_callbacks.empty(); });
            if (m_callbacks.empty()) return;
            std::function<void()> callback = std::move(m_callbacks.front());
            m_callbacks.pop_front();
            m_callbackRunning = true;
            lock.unlock();
            callback();
            callback = nullptr;  // the handler's references go before the item counts as done
            lock.lock();
            m_callbackRunning = false;
            --m_busy;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_callbacks;
    // In a forked child: the parent's callbacks, kept undone and never freed.
    std::deque<std::function<void()>>* m_parentsCallbacks = nullptr;
    std::thread m_worker;
    bool m_stopping = false;
    bool m_unloaded = false;
    bool m_callbackRunning = false;  // on the worker
    size_t m_busy = 0;   // items running and callbacks queued or running
    size_t m_items = 0;  // items running
    std::vector<pthread_t> m_ended;  // threads of ended items, not yet joined
    UINT m_started = 0;
    compat_failure_rule m_refusal;
};

// The bookkeeping is never destroyed: an item that outlives the library's unload still ends
// through it.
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
    // completes, the references go, and the thread is left to be joined.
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
        if (!ThePool().ItemStarted()) {
            delete start;
            action->Release();
            return E_OUTOFMEMORY;
        }
        handler->AddRef();
        action->AddRef();  // the item's own reference
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &ItemMain, start) != 0) {
            delete start;
            handler->Release();
            action->Release();
            action->Release();
            ThePool().ItemNotStarted();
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
