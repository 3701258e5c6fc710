// The Store edition's workers: thread-pool work items ("Windows.System.Threading.ThreadPool" at
// normal priority). The handle held for a running worker is its IAsyncAction, with one reference
// that ReleaseWorker gives back when the worker ends.
#include <windows.system.threading.h>

#include <atomic>
#include <new>

#include "../thread_launch.h"
#include "platform/trace.h"
#include "winrt_ref.h"

namespace {

using ABI::Windows::Foundation::IAsyncAction;
using ABI::Windows::System::Threading::IThreadPoolStatics;
using ABI::Windows::System::Threading::IWorkItemHandler;

// The work-item delegate: runs entry(argument) once.
class WorkItem final : public IWorkItemHandler {
public:
    WorkItem(void (*entry)(void*), void* argument) : m_entry(entry), m_argument(argument) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualGUID(iid, __uuidof(IUnknown)) && !IsEqualGUID(iid, __uuidof(IWorkItemHandler)))
            return E_NOINTERFACE;
        *object = static_cast<IWorkItemHandler*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    // The result is kept in a local because m_references is gone once the object deletes itself.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction*) override {
        m_entry(m_argument);
        return S_OK;
    }

private:
    // Private, so that a WorkItem can live only on the heap and end only through Release.
    ~WorkItem() = default;

    void (*const m_entry)(void*);
    void* const m_argument;
    // Starts at 1 for the creator, which LaunchWorker gives up after handing the item over.
    std::atomic<ULONG> m_references{1};
};

}  // namespace

namespace neb::detail {

// Queues entry(argument) and returns true once the pool has accepted it. *handle is written only
// on success.
bool LaunchWorker(void (*entry)(void*), void* argument, uintptr_t* handle) {
    winrt::Ref<IThreadPoolStatics> pool;
    HRESULT hr = winrt::GetStatics(L"Windows.System.Threading.ThreadPool", pool);
    if (FAILED(hr)) {
        nebTrace(0, L"NEBThread", L"Start() - no thread pool (0x%08X)", static_cast<unsigned>(hr));
        return false;
    }
    auto* item = new (std::nothrow) WorkItem(entry, argument);
    if (!item) return false;
    // A raw pointer rather than a Ref, because its reference must outlive this function: it passes
    // to *handle.
    IAsyncAction* action = nullptr;
    hr = pool->RunWithPriorityAsync(item, ABI::Windows::System::Threading::WorkItemPriority_Normal, &action);
    // Drops the creator's reference whether or not the call succeeded. A pool that accepted the
    // item holds its own reference; otherwise this deletes it.
    item->Release();
    if (FAILED(hr) || !action) {
        nebTrace(0, L"NEBThread", L"Start() - RunWithPriorityAsync() failed (0x%08X)", static_cast<unsigned>(hr));
        return false;
    }
    *handle = reinterpret_cast<uintptr_t>(action);
    return true;
}

// Call it once per successful LaunchWorker, as the handle carries a single reference. It neither
// waits for the worker nor cancels it.
void ReleaseWorker(uintptr_t handle) { reinterpret_cast<IAsyncAction*>(handle)->Release(); }

}  // namespace neb::detail
