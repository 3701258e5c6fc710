#pragma once
// Worker threads: NEBThread with its start, stop-request and wait protocol, and ExitThread.
//
// Protocol. The owner calls Start, RequestStop and WaitForStop; the worker runs Init, Run and
// Terminate and asks StopRequested. The stop event is manual-reset and signalled while no stop
// is requested; RequestStop resets it, and the worker sets it again when it ends after a stop
// request, which releases WaitForStop. An idle object can be started again.
//
// The object is idle again on every way the worker ends: after Terminate, when Init fails
// (neither Run nor Terminate runs) and when ExitThread ends it early (Terminate does not run).
// The running state changes only under the object's state lock, together with the stop event,
// so a worker that ends at once, or a stop request that meets the worker's end, never leaves a
// stale state behind: a new Start always begins without a stop request.
//
// The owner must call RequestStop and WaitForStop before destroying a running thread object;
// the destructor neither stops nor waits for the worker.
#include <cstdint>
#include <mutex>

#include "platform/neb_export.h"
#include "platform/sync.h"

namespace neb {

class NEBThread;

// The owner/worker protocol behind a NEBThread, written once for every edition. Editions differ
// only in how a worker is launched (a thread of its own here; a thread-pool work item in the
// Store edition, which brings its own launcher) and in which object carries the protocol (the
// encoder library keeps it in a separate thread object that the NEBThread points to).
//
// In the encoder library the class is NEBThreadObj, with virtual operations in the order of
// NEBThread's own, of which Run, Init and Terminate call the owner's; its NEBThread creates it
// and deletes it. Elsewhere it is NEBThreadControl, a plain member of NEBThread.
#ifdef NEB_BUILD_ENCODER
#define NEB_THREAD_PROTOCOL NEBThreadObj
#define NEB_THREAD_OPERATION virtual
#else
#define NEB_THREAD_PROTOCOL NEBThreadControl
#define NEB_THREAD_OPERATION
#endif
class NEB_API NEB_THREAD_PROTOCOL {
public:
    explicit NEB_THREAD_PROTOCOL(NEBThread* owner);
    NEB_THREAD_PROTOCOL(const NEB_THREAD_PROTOCOL&) = delete;
    NEB_THREAD_PROTOCOL& operator=(const NEB_THREAD_PROTOCOL&) = delete;
    NEB_THREAD_OPERATION ~NEB_THREAD_PROTOCOL();

    NEB_THREAD_OPERATION bool Start();
    NEB_THREAD_OPERATION bool RequestStop();
    NEB_THREAD_OPERATION bool WaitForStop();
    NEB_THREAD_OPERATION bool StopRequested();
#ifdef NEB_BUILD_ENCODER
    virtual void Run();
    virtual bool Init();
    virtual bool Terminate();
#endif

    // The worker's entry: Init, Run, Terminate of the owner.
    static void NEBThreadProc(void* control);

private:
    static constexpr uintptr_t kNoThread = ~uintptr_t{0};

    // Every way out of the worker ends here; needs m_stateLock free.
    void WorkerEnded();

    NEBThread* const m_pOwner;
    std::mutex m_stateLock;  // guards m_hThread and orders it with m_stopEvent
    uintptr_t m_hThread;     // the running worker's handle; kNoThread when idle
    NEBEvent m_stopEvent;    // signalled: no stop requested
};
#undef NEB_THREAD_OPERATION

class NEB_API NEBThread {
public:
    NEBThread();
    NEBThread(const NEBThread&) = delete;
    NEBThread& operator=(const NEBThread&) = delete;
    virtual ~NEBThread();

    // True at once when a worker runs already; otherwise starts one. False when it could not
    // start, and the object stays idle.
    virtual bool Start();
    // Asks a running worker to stop; ignored when none runs. Always true.
    virtual bool RequestStop();
    // True at once when no worker runs; otherwise waits without limit for the stop event (which
    // stays signalled until a stop is requested).
    virtual bool WaitForStop();
    // True while a stop is requested; for the worker's Run.
    virtual bool StopRequested();
    // The worker's body; by convention it loops until StopRequested is true.
    virtual void Run() = 0;
    // Hooks around Run on the worker; both return true by default.
    virtual bool Init();
    virtual bool Terminate();

private:
#ifdef NEB_BUILD_ENCODER
    // Made by the constructor with this thread as owner; deleted by the destructor, which does
    // not stop the worker.
    NEBThreadObj* m_pThreadObj;
#else
    NEBThreadControl m_control;
#endif
};

// Ends the calling thread at once. On a NEBThread worker, Terminate does not run, but the
// object goes back to idle (and a requested stop is signalled) so that it can be waited for and
// started again. Objects on the thread's stack are destroyed as the thread ends (the stack is
// unwound), so it must not be called from inside a noexcept function or a destructor: the
// unwinding would stop there and end the process.
[[noreturn]] NEB_API void ExitThread();

}  // namespace neb
