// The NEBThread protocol between owner and worker; the launch itself is per platform.
#include "platform/thread.h"

#include "thread_launch.h"

namespace neb {

namespace {
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
}  // namespace

// ---- NEBThreadControl ------------------------------------------------------------------------

NEBThreadControl::NEBThreadControl(NEBThread* owner)
    : m_pOwner(owner), m_hThread(kNoThread), m_StopEvent(true, true, nullptr) {}

NEBThreadControl::~NEBThreadControl() {
    // A worker may still be inside WorkerEnded after its owner saw it idle; let it leave before
    // the lock and the event go away.
    std::lock_guard<std::mutex> lock(m_stateLock);
}

bool NEBThreadControl::Start() {
    // The lock is held across the launch: a worker that ends at once waits in WorkerEnded until
    // its handle is stored, so it is never overwritten by a stale one.
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_hThread != kNoThread) return true;
    // No stop request can be pending for a worker that does not exist yet.
    if (!m_StopEvent.SetEvent()) return false;
    uintptr_t handle = kNoThread;
    if (!detail::LaunchWorker(&NEBThreadControl::NEBThreadProc, this, &handle)) return false;
    m_hThread = handle;
    return true;
}

bool NEBThreadControl::RequestStop() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_hThread != kNoThread) m_StopEvent.ResetEvent();
    return true;
}

bool NEBThreadControl::WaitForStop() {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (m_hThread == kNoThread) return true;
    }
    const bool stopped = m_StopEvent.Lock(kWaitForever);
    // The worker sets the event under the state lock; once the lock is ours again, the worker
    // has left the object and the owner may destroy it.
    std::lock_guard<std::mutex> lock(m_stateLock);
    return stopped;
}

bool NEBThreadControl::StopRequested() { return !m_StopEvent.Lock(0); }

void NEBThreadControl::NEBThreadProc(void* control) {
    auto* self = static_cast<NEBThreadControl*>(control);
    // Runs on every way out: after Terminate, after a failed Init, and when ExitThread unwinds
    // the worker.
    struct EndOfWorker {
        NEBThreadControl* control;
        ~EndOfWorker() { control->WorkerEnded(); }
    } end{self};

    NEBThread* owner = self->m_pOwner;
    if (!owner->Init()) return;
    owner->Run();
    owner->Terminate();
}

void NEBThreadControl::WorkerEnded() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_hThread = kNoThread;
    if (StopRequested()) m_StopEvent.SetEvent();
}

// ---- NEBThread -------------------------------------------------------------------------------

NEBThread::NEBThread() : m_control(this) {}

NEBThread::~NEBThread() = default;

bool NEBThread::Start() { return m_control.Start(); }

bool NEBThread::RequestStop() { return m_control.RequestStop(); }

bool NEBThread::WaitForStop() { return m_control.WaitForStop(); }

bool NEBThread::StopRequested() { return m_control.StopRequested(); }

bool NEBThread::Init() { return true; }

bool NEBThread::Terminate() { return true; }

void ExitThread() { detail::EndCallingThread(); }

}  // namespace neb
