// The WinRT stand-in: strings, activation of the platform classes, the thread pool's work items
// and completion handlers, the local folder and packaged libraries.
#include <compat_winrt.h>
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <libloaderapi2.h>
#include <roapi.h>
#include <windows.storage.h>
#include <windows.system.threading.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "winrt_test_helpers.h"

namespace {

using ABI::Windows::Foundation::AsyncStatus;
using ABI::Windows::Foundation::IAsyncAction;
using ABI::Windows::Foundation::IAsyncActionCompletedHandler;
using ABI::Windows::Storage::IApplicationData;
using ABI::Windows::Storage::IApplicationDataStatics;
using ABI::Windows::Storage::IStorageFolder;
using ABI::Windows::Storage::IStorageItem;
using ABI::Windows::System::Threading::IThreadPoolStatics;
using ABI::Windows::System::Threading::IWorkItemHandler;
using ABI::Windows::System::Threading::WorkItemPriority_Normal;

using winrt_test::Delegate;
using winrt_test::Factory;
using winrt_test::String;

// Invoke blocks until Go(), so a test can keep an action unfinished for as long as it needs. Go()
// may come before the item is run, which then passes straight through. The delegate lives on the
// test's stack, so the item has to be released and waited for before the test leaves the scope.
class Work : public Delegate<IWorkItemHandler> {
public:
    HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction*) override {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate covers a Go() that came first as well as spurious wakeups. m_go is never
        // set back, so one Go() lets later calls of Invoke through too.
        m_released.wait(lock, [this] { return m_go; });
        ++calls;
        return result;
    }
    void Go() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_go = true;
        // Notified with the lock held, so a waiting Invoke cannot return before the notify is done
        // with this object.
        m_released.notify_all();
    }
    // What Invoke returns. It is a plain field that Go() does not guard, so a test sets it before
    // it starts the item.
    HRESULT result = S_OK;

private:
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_go = false;
};

// Records what the handler was told and on which thread it ran. Apart from the counter the fields
// are not atomic, so tests read them only after compat_winrt_wait_idle().
class Completion : public Delegate<IAsyncActionCompletedHandler> {
public:
    HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction* action, AsyncStatus s) override {
        // Kept without a reference, for comparing addresses only; the test's own reference keeps
        // the action alive.
        seenAction = action;
        status = s;
        thread = std::this_thread::get_id();
        ++calls;
        return S_OK;
    }
    IAsyncAction* seenAction = nullptr;
    // Neither of the values the tests expect, so a handler that never ran cannot pass for one that
    // saw Completed or Error.
    AsyncStatus status = ABI::Windows::Foundation::Started;
    std::thread::id thread;
};

// A thread's own end, after its work item has returned: the destructors of its thread-local
// objects, made slow here. The platform's list of the mutexes a thread holds ends this way.
std::atomic<int> g_threadEnds{0};
struct SlowThreadEnd {
    bool touched = false;
    ~SlowThreadEnd() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Counted after the sleep: a wait that ends while threads are still ending finds the count
        // too low.
        ++g_threadEnds;
    }
};
thread_local SlowThreadEnd t_threadEnd;

// Locks and releases a mutex, leaves a thread-local object to end with its thread, and returns
// or ends its thread early.
class LockingWork : public Delegate<IWorkItemHandler> {
public:
    explicit LockingWork(bool endThread) : m_endThread(endThread) {}
    HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction*) override {
        { std::lock_guard<std::mutex> hold(m_lock); }
        // The write is a use of the thread-local object in this thread, which makes sure it is
        // constructed here and so destroyed when the thread ends.
        t_threadEnd.touched = true;
        ++calls;
        // pthread_exit does not return, so the call is counted before it. The item hands back no
        // HRESULT on this path, yet its action must still finish, as the test polls for that.
        if (m_endThread) pthread_exit(nullptr);
        return S_OK;
    }

private:
    const bool m_endThread;
    std::mutex m_lock;
};

class WinRTStandIn : public ::testing::Test {
protected:
    void TearDown() override {
        // Waits first, so that no item is still running when the state is reset.
        compat_winrt_wait_idle();
        compat_winrt_reset();
    }
};

// The length argument decides how much is taken, not the source's terminator: 2 characters of
// "abc" give "ab", terminated again in the raw buffer.
TEST_F(WinRTStandIn, StringsCopyAndNullIsEmpty) {
    HSTRING text = nullptr;
    ASSERT_EQ(WindowsCreateString(L"abc", 2, &text), S_OK);
    UINT32 length = 0;
    EXPECT_STREQ(WindowsGetStringRawBuffer(text, &length), L"ab");
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(WindowsDeleteString(text), S_OK);

    // The empty string has no object: creating it succeeds with a null handle, and reading a null
    // handle gives an empty text of length 0. A null source with a length above 0 is an error
    // instead.
    ASSERT_EQ(WindowsCreateString(nullptr, 0, &text), S_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_STREQ(WindowsGetStringRawBuffer(nullptr, &length), L"");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(WindowsCreateString(nullptr, 3, &text), E_INVALIDARG);
    EXPECT_EQ(WindowsCreateString(L"a", 1, nullptr), E_INVALIDARG);
}

TEST_F(WinRTStandIn, ActivationKnowsThePlatformClassesOnly) {
    void* factory = nullptr;
    EXPECT_EQ(RoGetActivationFactory(String(L"Windows.Nothing").get(), __uuidof(IActivationFactory), &factory),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(RoGetActivationFactory(nullptr, __uuidof(IActivationFactory), &factory), E_INVALIDARG);
    // A class name is the whole string: one with a zero inside, or a known name with more after
    // a zero, is no class.
    static const wchar_t kThreadPoolAndMore[] = L"Windows.System.Threading.ThreadPool\0.Evil";
    // The known name has 35 characters. The first length is 41 and takes in the zero and ".Evil";
    // 36 stops just after the zero. A lookup that compared only up to the first zero would accept
    // both.
    for (const UINT32 length : {UINT32(std::size(kThreadPoolAndMore) - 1), UINT32(36)}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(RoGetActivationFactory(String(kThreadPoolAndMore, length).get(), __uuidof(IActivationFactory),
                                         &factory),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(factory, nullptr);
    }
    // The class is known here, but its factory lacks the interface asked for, which gives a
    // different error from an unknown class.
    EXPECT_EQ(RoGetActivationFactory(String(RuntimeClass_Windows_System_Threading_ThreadPool).get(),
                                     __uuidof(IApplicationDataStatics), &factory),
              E_NOINTERFACE);

    IThreadPoolStatics* pool = Factory<IThreadPoolStatics>(RuntimeClass_Windows_System_Threading_ThreadPool);
    ASSERT_NE(pool, nullptr);
    HSTRING name = nullptr;
    ASSERT_EQ(pool->GetRuntimeClassName(&name), S_OK);
    EXPECT_STREQ(WindowsGetStringRawBuffer(name, nullptr), L"Windows.System.Threading.ThreadPool");
    WindowsDeleteString(name);
    // Starts at a value other than the expected one, so a call that succeeds without writing it is
    // noticed.
    TrustLevel trust = FullTrust;
    EXPECT_EQ(pool->GetTrustLevel(&trust), S_OK);
    EXPECT_EQ(trust, BaseTrust);
    ULONG count = 0;
    IID* iids = nullptr;
    ASSERT_EQ(pool->GetIids(&count, &iids), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_TRUE(IsEqualGUID(iids[0], __uuidof(IThreadPoolStatics)));
    EXPECT_TRUE(IsEqualGUID(iids[1], __uuidof(IActivationFactory)));
    // The caller owns the array of interface ids and frees it.
    delete[] iids;
    IActivationFactory* activation = nullptr;
    ASSERT_EQ(pool->QueryInterface(__uuidof(IActivationFactory), reinterpret_cast<void**>(&activation)), S_OK);
    IInspectable* instance = nullptr;
    // The thread pool has static methods only: its activation factory can be queried for but makes
    // no instance.
    EXPECT_EQ(activation->ActivateInstance(&instance), E_NOTIMPL);
    activation->Release();
    pool->Release();
}

// Runs the same item twice, with the handler set while the item is held and then after it has
// ended. Both must give one call on another thread, with the same action and status.
TEST_F(WinRTStandIn, WorkItemCompletesAndHandlerRunsOnTheWorkerAlsoWhenSetLate) {
    IThreadPoolStatics* pool = Factory<IThreadPoolStatics>(RuntimeClass_Windows_System_Threading_ThreadPool);
    ASSERT_NE(pool, nullptr);
    for (bool setLate : {false, true}) {
        SCOPED_TRACE(setLate ? "handler set after completion" : "handler set before completion");
        Work work;
        Completion completion;
        IAsyncAction* action = nullptr;
        ASSERT_EQ(pool->RunWithPriorityAsync(&work, WorkItemPriority_Normal, &action), S_OK);
        ASSERT_NE(action, nullptr);
        // The item is still held by its gate, so this "not finished yet" answer does not depend on
        // timing.
        EXPECT_EQ(action->GetResults(), E_ILLEGAL_METHOD_CALL);
        if (!setLate) {
            ASSERT_EQ(action->put_Completed(&completion), S_OK);
        }
        work.Go();
        if (setLate) {
            while (action->GetResults() == E_ILLEGAL_METHOD_CALL) std::this_thread::yield();
            // The action has already finished here, yet the handler must not run inside this call:
            // the thread check below would see the test's own thread.
            ASSERT_EQ(action->put_Completed(&completion), S_OK);
        }
        compat_winrt_wait_idle();
        EXPECT_EQ(work.calls, 1);
        EXPECT_EQ(completion.calls, 1);
        EXPECT_EQ(completion.seenAction, action);
        EXPECT_EQ(completion.status, ABI::Windows::Foundation::Completed);
        EXPECT_NE(completion.thread, std::this_thread::get_id());
        EXPECT_EQ(action->GetResults(), S_OK);
        // A handler can be set once per action; a second one is refused, even the same object
        // after it has run.
        EXPECT_EQ(action->put_Completed(&completion), E_ILLEGAL_DELEGATE_ASSIGNMENT);
        action->Release();
        // Only the test's own reference is left. Both delegates die at the end of this loop pass,
        // so one still held elsewhere would dangle.
        EXPECT_EQ(work.references, 1u);
        EXPECT_EQ(completion.references, 1u);
    }
    pool->Release();
}

// One item stays blocked while 32 others, released before they are queued, must run to their end.
// If items waited for a busy thread, the polling loop would never finish.
TEST_F(WinRTStandIn, WorkItemsNeverWaitForEachOther) {
    IThreadPoolStatics* pool = Factory<IThreadPoolStatics>(RuntimeClass_Windows_System_Threading_ThreadPool);
    ASSERT_NE(pool, nullptr);
    // More blocked items than the machine has cores: each must still get a thread.
    constexpr int kItems = 32;
    Work first;
    Work others[kItems];
    IAsyncAction* actions[kItems + 1] = {};
    // The blocked item takes the last slot, index 32, which leaves 0 to 31 for the others.
    ASSERT_EQ(pool->RunWithPriorityAsync(&first, WorkItemPriority_Normal, &actions[kItems]), S_OK);
    for (int i = 0; i < kItems; ++i) {
        others[i].Go();
        ASSERT_EQ(pool->RunWithPriorityAsync(&others[i], WorkItemPriority_Normal, &actions[i]), S_OK);
    }
    for (int i = 0; i < kItems; ++i) {
        while (actions[i]->GetResults() == E_ILLEGAL_METHOD_CALL) std::this_thread::yield();
    }
    EXPECT_EQ(actions[kItems]->GetResults(), E_ILLEGAL_METHOD_CALL);  // still blocked
    // Has to come before the wait, which would otherwise wait for an item that nobody releases.
    first.Go();
    compat_winrt_wait_idle();
    for (IAsyncAction* action : actions) action->Release();
    // 32 items and the blocked one make 33, counted since the last reset.
    EXPECT_EQ(compat_winrt_work_items_started(), static_cast<UINT>(kItems + 1));
    pool->Release();
}

// A finished action says only that the work has ended; its thread may still be running
// destructors. The wait must cover that time too, whether the item returned or ended its thread
// itself.
TEST_F(WinRTStandIn, WaitIdleReturnsOnlyWhenTheEndedItemsThreadsAreGone) {
    IThreadPoolStatics* pool = Factory<IThreadPoolStatics>(RuntimeClass_Windows_System_Threading_ThreadPool);
    ASSERT_NE(pool, nullptr);
    for (bool endThread : {false, true}) {
        SCOPED_TRACE(endThread ? "items end their threads" : "items return");
        // Can be cleared here because the wait in the pass before has seen that pass's threads
        // out.
        g_threadEnds = 0;
        constexpr int kItems = 4;
        LockingWork work(endThread);
        IAsyncAction* actions[kItems] = {};
        for (IAsyncAction*& action : actions) {
            ASSERT_EQ(pool->RunWithPriorityAsync(&work, WorkItemPriority_Normal, &action), S_OK);
        }
        for (IAsyncAction* action : actions) {
            while (action->GetResults() == E_ILLEGAL_METHOD_CALL) std::this_thread::yield();
        }
        compat_winrt_wait_idle();
        EXPECT_EQ(work.calls, kItems);
        // Four items need four ended threads, so this also shows that no thread was kept for a
        // second item. Each end takes at least 50 ms, so an early return would most likely count
        // fewer.
        EXPECT_EQ(g_threadEnds, kItems);
        for (IAsyncAction* action : actions) action->Release();
    }
    pool->Release();
}

TEST_F(WinRTStandIn, RefusedRunStartsNothingAndFailedWorkIsAnError) {
    IThreadPoolStatics* pool = Factory<IThreadPoolStatics>(RuntimeClass_Windows_System_Threading_ThreadPool);
    ASSERT_NE(pool, nullptr);
    Work work;
    work.Go();
    IAsyncAction* action = nullptr;
    compat_failure_rule rule;
    rule.result = E_OUTOFMEMORY;
    // The rule covers one run, so the later valid run in this test goes through.
    rule.times = 1;
    compat_winrt_fail_run(rule);
    EXPECT_EQ(pool->RunWithPriorityAsync(&work, WorkItemPriority_Normal, &action), E_OUTOFMEMORY);
    EXPECT_EQ(action, nullptr);
    // A refused run must leave no reference behind and no action for the caller to release.
    EXPECT_EQ(work.references, 1u);
    EXPECT_EQ(compat_winrt_work_items_started(), 0u);
    EXPECT_EQ(pool->RunWithPriorityAsync(nullptr, WorkItemPriority_Normal, &action), E_INVALIDARG);
    EXPECT_EQ(pool->RunWithPriorityAsync(&work, WorkItemPriority_Normal, nullptr), E_INVALIDARG);

    // The gate was opened above and stays open, so this run fails at once without another Go().
    work.result = E_FAIL;
    Completion completion;
    ASSERT_EQ(pool->RunWithPriorityAsync(&work, WorkItemPriority_Normal, &action), S_OK);
    ASSERT_EQ(action->put_Completed(&completion), S_OK);
    compat_winrt_wait_idle();
    // A failing HRESULT from the work still completes the action: the handler gets Error and
    // GetResults hands on the work's own code.
    EXPECT_EQ(completion.status, ABI::Windows::Foundation::Error);
    EXPECT_EQ(action->GetResults(), E_FAIL);
    action->Release();
    pool->Release();
}

TEST_F(WinRTStandIn, LocalFolderIsThePathTestsSet) {
    IApplicationDataStatics* statics = Factory<IApplicationDataStatics>(RuntimeClass_Windows_Storage_ApplicationData);
    ASSERT_NE(statics, nullptr);
    IApplicationData* current = nullptr;
    ASSERT_EQ(statics->get_Current(&current), S_OK);
    IStorageFolder* folder = nullptr;
    EXPECT_EQ(current->get_LocalFolder(&folder), E_FAIL);  // none set
    EXPECT_EQ(folder, nullptr);

    compat_winrt_set_local_folder(L"/tmp/app/LocalState");
    // The same object that failed above now succeeds, so the path is looked up at the call and not
    // when the object was made.
    ASSERT_EQ(current->get_LocalFolder(&folder), S_OK);
    IStorageItem* item = nullptr;
    // The path belongs to the item interface, so the folder has to be queried for it.
    ASSERT_EQ(folder->QueryInterface(__uuidof(IStorageItem), reinterpret_cast<void**>(&item)), S_OK);
    HSTRING path = nullptr;
    ASSERT_EQ(item->get_Path(&path), S_OK);
    EXPECT_STREQ(WindowsGetStringRawBuffer(path, nullptr), L"/tmp/app/LocalState");
    WindowsDeleteString(path);
    item->Release();
    folder->Release();
    current->Release();
    statics->Release();
}

TEST_F(WinRTStandIn, PackagedLibrariesComeFromThePackageFolderOnly) {
    EXPECT_EQ(LoadPackagedLibrary(L"neb-test-attach.dll", 0), nullptr);  // no package folder
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    compat_winrt_set_package_folder(NEB_TEST_DLL_DIR);
    // An empty name, a step upwards, subfolders with either slash, a bare ".." and an absolute
    // path: only a plain file name is accepted, even where the path would lead to a real library.
    const wchar_t* refused[] = {L"", L"../lib/neb-test-attach.dll", L"lib/neb-test-attach.dll",
                                L"lib\\neb-test-attach.dll", L"..", L"/neb-test-attach.dll"};
    for (const wchar_t* name : refused) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(name)));
        // Cleared in each pass so that the error checked comes from this call and not from the one
        // before.
        SetLastError(0);
        EXPECT_EQ(LoadPackagedLibrary(name, 0), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(LoadPackagedLibrary(nullptr, 0), nullptr);
    // The second argument is reserved, and a value other than 0 is refused even for a library that
    // exists.
    EXPECT_EQ(LoadPackagedLibrary(L"neb-test-attach.dll", 1), nullptr);
    // A well-formed name without a file gives "not found", unlike the malformed names above.
    EXPECT_EQ(LoadPackagedLibrary(L"neb-test-none.dll", 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    HMODULE module = LoadPackagedLibrary(L"neb-test-attach.dll", 0);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "TestLastDllMainCall"), nullptr);
    EXPECT_TRUE(DisableThreadLibraryCalls(module));
    EXPECT_FALSE(DisableThreadLibraryCalls(nullptr));
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
