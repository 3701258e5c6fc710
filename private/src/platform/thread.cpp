// The NEBThread protocol between owner and worker; the launch itself is per platform.
#include "platform/thread.h"

#include "thread_launch.h"

namespace neb {

namespace {
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
}  // namespace

// NEB_THREAD_PROTOCOL (thread.h) names the class that carries the protocol in this edition.

// ---- the owner/worker protocol ---------------------------------------------------------------

NEB_THREAD_PROTOCOL::NEB_THREAD_PROTOCOL(NEBThread* owner)
    : m_pOwner(owner), m_hThread(kNoThread), m_stopEvent(true, true, nullptr) {}

NEB_THREAD_PROTOCOL::~NEB_THREAD_PROTOCOL() {
    // A worker may still be inside WorkerEnded after its owner saw it idle; let it leave before
    // the lock and the event go away.
    std::lock_guard<std::mutex> lock(m_stateLock);
}

bool NEB_THREAD_PROTOCOL::Start() {
    // The lock is held across the launch: a worker that ends at once waits in WorkerEnded until
    // its handle is stored, so it is never overwritten by a stale one.
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_hThread != kNoThread) return true;
    // No stop request can be pending for a worker that does not exist yet.
    if (!m_stopEvent.SetEvent()) return false;
    uintptr_t handle = kNoThread;
    if (!detail::LaunchWorker(&NEB_THREAD_PROTOCOL::NEBThreadProc, this, &handle)) return false;
    m_hThread = handle;
    return true;
}

bool NEB_THREAD_PROTOCOL::RequestStop() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_hThread != kNoThread) m_stopEvent.ResetEvent();
    return true;
}

bool NEB_THREAD_PROTOCOL::WaitForStop() {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (m_hThread == kNoThread) return true;
    }
    const bool stopped = m_stopEvent.Lock(kWaitForever);
    // The worker sets the event under the state lock; once the lock is ours again, the worker
    // has left the object and the owner may destroy it.
    std::lock_guard<std::mutex> lock(m_stateLock);
    return stopped;
}

bool NEB_THREAD_PROTOCOL::StopRequested() { return !m_stopEvent.Lock(0); }

void NEB_THREAD_PROTOCOL::NEBThreadProc(void* control) {
    auto* self = static_cast<NEB_THREAD_PROTOCOL*>(control);
    // Runs on every way out: after Terminate, after a failed Init, and when ExitThread unwinds
    // the worker.
    struct EndOfWorker {
        NEB_THREAD_PROTOCOL* control;
        ~EndOfWorker() { control->WorkerEnded(); }
    } end{self};

#ifdef NEB_BUILD_ENCODER
    // Through the thread object's own operations, which call the owner's.
    NEBThreadObj* owner = self;
#else
    NEBThread* owner = self->m_pOwner;
#endif
    if (!owner->Init()) return;
    owner->Run();
    owner->Terminate();
}

void NEB_THREAD_PROTOCOL::WorkerEnded() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    detail::ReleaseWorker(m_hThread);
    m_hThread = kNoThread;
    if (StopRequested()) m_stopEvent.SetEvent();
}

#ifdef NEB_BUILD_ENCODER
void NEBThreadObj::Run() { m_pOwner->Run(); }

bool NEBThreadObj::Init() { return m_pOwner->Init(); }

bool NEBThreadObj::Terminate() { return m_pOwner->Terminate(); }
#endif

// ---- NEBThread -------------------------------------------------------------------------------

#ifdef NEB_BUILD_ENCODER
NEBThread::NEBThread() : m_pThreadObj(new NEBThreadObj(this)) {}

NEBThread::~NEBThread() { delete m_pThreadObj; }

bool NEBThread::Start() { return m_pThreadObj->Start(); }

bool NEBThread::RequestStop() { return m_pThreadObj->RequestStop(); }

bool NEBThread::WaitForStop() { return m_pThreadObj->WaitForStop(); }

bool NEBThread::StopRequested() { return m_pThreadObj->StopRequested(); }
#else
NEBThread::NEBThread() : m_control(this) {}

NEBThread::~NEBThread() = default;

bool NEBThread::Start() { return m_control.Start(); }

bool NEBThread::RequestStop() { return m_control.RequestStop(); }

bool NEBThread::WaitForStop() { return m_control.WaitForStop(); }

bool NEBThread::StopRequested() { return m_control.StopRequested(); }
#endif

bool NEBThread::Init() { return true; }

bool NEBThread::Terminate() { return true; }

void ExitThread() { detail::EndCallingThread(); }

}  // namespace neb
