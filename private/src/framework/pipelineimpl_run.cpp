// The pipeline's run-time half: states, the pause gate, playing, pausing, stepping, seeking,
// stopping, end of stream and the command thread.
#include "framework/pipelineimpl.h"

#include "platform/trace.h"

namespace neb {

namespace {

const wchar_t kScope[] = L"NEBPipelineImpl";
constexpr uint32_t kInfinite = 0xFFFFFFFF;

bool Succeeded(NEB_ERROR err) { return err == NEB_OK || err == NEB_REPEAT; }

}  // namespace

// ---- pause gate ----------------------------------------------------------------------------------

// Every release (opening, or a pulse) counts the connectors it lets through out of the held ones
// at once, as it lets them through: one that has not woken yet is no longer held, and a step asked
// for meanwhile is for those that come to the gate after it.
void NEBPipelineImpl::PauseGate::SetOpen(bool open) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = open;
    if (!open) return;
    ++m_release;
    m_held = 0;
    m_changed.notify_all();
}

bool NEBPipelineImpl::PauseGate::IsOpen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

void NEBPipelineImpl::PauseGate::Pulse() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_release;
    m_held = 0;
    m_changed.notify_all();
}

void NEBPipelineImpl::PauseGate::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t release = m_release;
    ++m_held;
    m_changed.wait(lock, [&] { return m_open || m_release != release; });
    // Through an open gate without waiting: no release counted this one out.
    if (m_release == release) --m_held;
}

int32_t NEBPipelineImpl::PauseGate::HeldCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

int32_t NEBPipelineImpl::GetHeldConnectorCount() { return m_gate.HeldCount(); }

// ---- state lock ----------------------------------------------------------------------------------

NEBPipelineImpl::StateGuard::StateGuard(NEBPipelineImpl* pipeline) : m_pPipeline(pipeline) {
    m_pPipeline->m_stateLock.Lock(kInfinite);
    if (m_pPipeline->m_stateLockDepth++ == 0)
        m_pPipeline->m_stateLockOwner = std::this_thread::get_id();
}

NEBPipelineImpl::StateGuard::~StateGuard() {
    if (--m_pPipeline->m_stateLockDepth == 0) m_pPipeline->m_stateLockOwner = std::thread::id();
    m_pPipeline->m_stateLock.Unlock();
}

bool NEBPipelineImpl::HoldsStateLock() {
    return m_stateLockOwner.load() == std::this_thread::get_id();
}

// ---- state -------------------------------------------------------------------------------------

// The state changes are refused on a connector thread of this pipeline, before they take the state
// lock: Stop, a Seek and Terminate hold it while they wait for every connector thread (so does the
// command thread's end of stream), and one of those threads that asked for the lock meanwhile
// would never get it. Stop, Seek and Terminate would besides wait for the asking thread itself.
bool NEBPipelineImpl::RefusedOnConnectorThread(const wchar_t* message) {
    if (!OnConnectorThread()) return false;
    nebTrace(0, kScope, L"%s", message);
    return true;
}

// A listener told of the stop that Terminate makes may ask for the pipeline to run again: threads
// started then would run in the primitives that Terminate is about to terminate, and a state
// stored then would outlive Terminate, which leaves the pipeline without primitives.
bool NEBPipelineImpl::RefusedWhileTerminating(const wchar_t* message) {
    if (!m_terminating) return false;
    nebTrace(0, kScope, L"%s", message);
    return true;
}

// Told under the state lock, as every command tells its change: a listener taken off on another
// thread meanwhile is then never told by two commands at once.
NEB_ERROR NEBPipelineImpl::SetState(NEB_PIPELINE_STATE state) {
    if (RefusedOnConnectorThread(L"SetState() - on a connector thread of this pipeline"))
        return NEB_WRONG_STATE;
    StateGuard guard(this);
    // Seen only by a listener told of a Stop's stopping: a state stored now would outlive the
    // stop, or close the pause gate on the threads the stop is about to wait for.
    if (m_state == NEB_PIPELINE_STATE_STOPPING || m_terminating) {
        nebTrace(0, kScope, L"SetState() - wrong state");
        return NEB_WRONG_STATE;
    }
    TellAndLookForEnd(StoreState(state));
    return NEB_OK;
}

uint64_t NEBPipelineImpl::StoreState(NEB_PIPELINE_STATE state) {
    StateGuard guard(this);
    m_state = state;
    m_gate.SetOpen(state != NEB_PIPELINE_STATE_PAUSED);
    return ++m_stateChanges;
}

// Each listener of the copy is looked for again just before it is told, and recorded as being
// told until its call returns: one taken off meanwhile is skipped, and its remover waits only for
// a call that had already begun.
void NEBPipelineImpl::TellListeners() {
    if (!m_bNotifyStatusListeners) return;
    ListenerSet listeners;
    {
        std::lock_guard<std::mutex> lock(m_listenersLock);
        listeners = m_statusListeners;
    }
    const std::thread::id self = std::this_thread::get_id();
    for (StatusListener* listener : listeners) {
        {
            std::lock_guard<std::mutex> lock(m_listenersLock);
            if (m_statusListeners.find(listener) == m_statusListeners.end()) continue;
            m_beingTold.push_back(Telling{listener, self});
        }
        listener->OnStatusChanged(m_state);
        {
            std::lock_guard<std::mutex> lock(m_listenersLock);
            for (auto it = m_beingTold.end(); it != m_beingTold.begin();) {
                --it;
                if (it->listener == listener && it->thread == self) {
                    m_beingTold.erase(it);
                    break;
                }
            }
        }
        m_toldChanged.notify_all();
    }
}

uint64_t NEBPipelineImpl::ChangeState(NEB_PIPELINE_STATE state) {
    const uint64_t stamp = StoreState(state);
    TellListeners();
    return stamp;
}

// Connectors that reached end of stream before the state allowed it (while Play started the
// threads, or while a listener held the pipeline paused) reported it in vain; look once more, as a
// report would. A listener that changed the state meanwhile made a command that looks in turn.
void NEBPipelineImpl::TellAndLookForEnd(uint64_t stamp) {
    TellListeners();
    bool unchanged;
    {
        StateGuard guard(this);
        unchanged = m_stateChanges == stamp;
    }
    if (unchanged) OnConnectorStateChanged();
}

NEB_ERROR NEBPipelineImpl::StartPrimitives() {
    const ConnectorVector connectors = SnapshotConnectors();
    // One number for the run of every connector: a frame carries it down the links.
    const uint32_t run = ++m_run;
    for (size_t index = 0; index < connectors.size(); ++index) {
        NEBPrimitiveConnector* connector = connectors[index];
        NEBRefPtr<NEBPrimitive> primitive;
        connector->GetPrimitive(&primitive);
        NEB_ERROR err;
        if (primitive && primitive->GetErrorCode() != NEB_OK) {
            wchar_t description[1024] = {};
            primitive->GetErrorDescription(description, 1023);
            nebTrace(0, kScope, L"Primtive name: \"%s\" error description: %s",
                     primitive->GetName(), description);
            err = primitive->GetErrorCode();
        } else {
            err = connector->StartRun(run);
        }
        if (err != NEB_OK) {
            // The connectors already started are stopped again, last first. A host thread may
            // have asked for a renegotiation from inside one of them meanwhile, which could only
            // mark the links (see UpdateSlots): the pipeline stays stopped, so they are made here.
            for (size_t before = index; before-- > 0;) connectors[before]->Stop();
            ApplyMarkedRenegotiations();
            return err;
        }
    }
    for (NEBPlaybackController* controller : SnapshotControllers()) controller->Start();
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::RunThreads() {
    for (NEBPrimitiveConnector* connector : SnapshotConnectors()) {
        const NEB_ERROR err = connector->RunThreads();
        if (err != NEB_OK) {
            StopLocked();
            return err;
        }
    }
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::Play() {
    if (RefusedOnConnectorThread(L"Play() - on a connector thread of this pipeline"))
        return NEB_WRONG_STATE;
    StateGuard guard(this);
    if (RefusedWhileTerminating(L"Play() - wrong state")) return NEB_WRONG_STATE;
    if (m_state != NEB_PIPELINE_STATE_STOPPED) {
        nebTrace(0, kScope, L"Play() - wrong state");
        return NEB_WRONG_STATE;
    }
    NEB_ERROR err = StartPrimitives();
    if (!Succeeded(err)) {
        nebTrace(0, kScope, L"Play->StartPrimitives Failed");
        return err;
    }
    err = RunThreads();
    if (!Succeeded(err)) {
        nebTrace(0, kScope, L"Play->RunThreads Failed");
        return err;
    }
    TellAndLookForEnd(StoreState(NEB_PIPELINE_STATE_PLAYING));
    return NEB_OK;
}

uint64_t NEBPipelineImpl::PauseUntold() {
    for (NEBPlaybackController* controller : SnapshotControllers()) controller->Pause();
    for (NEBPrimitiveConnector* connector : SnapshotConnectors()) connector->Pause();
    return StoreState(NEB_PIPELINE_STATE_PAUSED);
}

NEB_ERROR NEBPipelineImpl::Pause() {
    if (RefusedOnConnectorThread(L"Pause() - on a connector thread of this pipeline"))
        return NEB_WRONG_STATE;
    StateGuard guard(this);
    if (RefusedWhileTerminating(L"Pause() - wrong state")) return NEB_WRONG_STATE;
    if (m_state != NEB_PIPELINE_STATE_PLAYING && m_state != NEB_PIPELINE_STATE_STOPPED)
        return NEB_WRONG_STATE;
    TellAndLookForEnd(PauseUntold());
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::Resume() {
    if (RefusedOnConnectorThread(L"Resume() - on a connector thread of this pipeline"))
        return NEB_WRONG_STATE;
    StateGuard guard(this);
    if (RefusedWhileTerminating(L"Resume() - wrong state")) return NEB_WRONG_STATE;
    if (m_state != NEB_PIPELINE_STATE_PAUSED) return NEB_WRONG_STATE;
    for (NEBPlaybackController* controller : SnapshotControllers()) controller->Resume();
    for (NEBPrimitiveConnector* connector : SnapshotConnectors()) connector->Resume();
    TellAndLookForEnd(StoreState(NEB_PIPELINE_STATE_PLAYING));
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::Step() {
    if (RefusedOnConnectorThread(L"Step() - on a connector thread of this pipeline"))
        return NEB_WRONG_STATE;
    StateGuard guard(this);
    if (RefusedWhileTerminating(L"Step() - wrong state")) return NEB_WRONG_STATE;
    if (m_state == NEB_PIPELINE_STATE_STOPPED) {
        NEB_ERROR err = StartPrimitives();
        if (!Succeeded(err)) {
            nebTrace(0, kScope, L"Play->StartPrimitives Failed");
            return err;
        }
        // Paused before the threads run, so that they meet the closed gate; the listeners are
        // told once the threads run. Told before, a listener's Stop would stop the primitives,
        // and the threads started after it would run in a stopped pipeline.
        const uint64_t paused = PauseUntold();
        err = RunThreads();
        if (!Succeeded(err)) {
            nebTrace(0, kScope, L"Play->RunThreads Failed");
            return err;
        }
        TellAndLookForEnd(paused);
        return NEB_OK;
    }
    if (m_state != NEB_PIPELINE_STATE_PAUSED) return NEB_WRONG_STATE;
    m_gate.Pulse();
    for (NEBPlaybackController* controller : SnapshotControllers()) controller->Step();
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::Refresh() {
    if (RefusedOnConnectorThread(L"Refresh() - on a connector thread of this pipeline"))
        return NEB_WRONG_STATE;
    StateGuard guard(this);
    if (m_state != NEB_PIPELINE_STATE_PAUSED) return NEB_WRONG_STATE;
    for (NEBPlaybackController* controller : SnapshotControllers()) controller->Refresh();
    m_gate.Pulse();
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::Seek(int64_t time, int32_t flags, NEBPrimitive* source) {
    if (RefusedOnConnectorThread(L"Seek() - on a connector thread of this pipeline"))
        return NEB_WRONG_STATE;
    StateGuard guard(this);
    const NEB_PIPELINE_STATE state = m_state;
    if (state != NEB_PIPELINE_STATE_PAUSED && state != NEB_PIPELINE_STATE_PLAYING &&
        state != NEB_PIPELINE_STATE_EOF)
        return NEB_WRONG_STATE;
    const ConnectorVector connectors = SnapshotConnectors();

    int64_t position = time;
    if (source) {
        for (NEBPrimitiveConnector* connector : connectors) {
            NEBRefPtr<NEBPrimitive> primitive;
            connector->GetPrimitive(&primitive);
            NEBRefPtr<NEBMediaSource> media(primitive);
            if (primitive != source || !media) continue;
            position = time - media->GetStartTime();
            if (position < 0) position = 0;
            break;
        }
    } else if (time < 0) {
        position = 0;
    }

    const bool playing = state == NEB_PIPELINE_STATE_PLAYING;
    if (playing) {
        for (NEBPrimitiveConnector* connector : connectors) connector->Pause();
    }
    for (NEBPrimitiveConnector* connector : connectors) connector->ClearInputQueue(-1);
    for (NEBPrimitiveConnector* connector : connectors) connector->RequestEmptyStack();
    // Threads held at the gate must run out before they can be frozen. The gate is closed when
    // paused, and also at the end of stream of a paused pipeline that loops.
    const bool gateWasClosed = !m_gate.IsOpen();
    if (gateWasClosed) m_gate.SetOpen(true);
    for (NEBPrimitiveConnector* connector : connectors) connector->LockThreads();
    for (NEBPrimitiveConnector* connector : connectors) connector->ClearInputQueue(-1);

    int64_t controllerPosition = position;
    for (NEBPrimitiveConnector* connector : connectors) {
        NEBRefPtr<NEBPrimitive> primitive;
        connector->GetPrimitive(&primitive);
        NEBRefPtr<NEBMediaSource> media(primitive);
        if (!media) continue;
        if (time == -1) controllerPosition = 0;
        if (media->Seek(media->GetStartTime() + position, flags, -1) == NEB_OK)
            connector->Flush(-1, position, flags);
    }
    for (NEBPlaybackController* controller : SnapshotControllers())
        controller->Seek(controllerPosition);
    // The queues and stacks held the ends of stream that the connectors had passed on, so a
    // connector at its end would never see another: each leaves it for the state the seek gives
    // it (paused while a playing pipeline seeks, resumed below; the loop's state when a loop
    // seeks), and an end that a frame taken before the seek still brings is not stored. While
    // the pipeline tells of its end, a stop follows, and the connectors stay at theirs.
    NEB_PIPELINE_STATE rewound = m_loopConnectorState;
    if (rewound == NEB_PIPELINE_STATE_NONE)
        rewound = state == NEB_PIPELINE_STATE_EOF ? NEB_PIPELINE_STATE_EOF : NEB_PIPELINE_STATE_PAUSED;
    const uint32_t run = ++m_run;
    for (NEBPrimitiveConnector* connector : connectors) connector->Rewind(rewound, run);
    // Every connector takes frames again before any thread runs: the first thread let go may
    // deliver at once (a source sought to its end, its end of stream), and a connector still
    // emptying its stack would drop that for good.
    for (NEBPrimitiveConnector* connector : connectors) connector->EndEmptyStack();
    for (NEBPrimitiveConnector* connector : connectors) connector->UnlockThreads();
    if (playing) {
        for (NEBPrimitiveConnector* connector : connectors) connector->Resume();
    }
    if (gateWasClosed) m_gate.SetOpen(false);
    // A source sought to or past its end may have reported it while the connectors were frozen.
    OnConnectorStateChanged();
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::Stop() {
    if (RefusedOnConnectorThread(L"Stop() - on a connector thread of this pipeline"))
        return NEB_WRONG_STATE;
    WaitForCommandIdle();
    StateGuard guard(this);
    return StopLocked();
}

NEB_ERROR NEBPipelineImpl::StopLocked() {
    if (m_state == NEB_PIPELINE_STATE_STOPPED || m_state == NEB_PIPELINE_STATE_STOPPING)
        return NEB_OK;
    // Opens the gate, so threads held there are released before they are waited for. A
    // listener told of it may terminate the pipeline, which halts the threads itself.
    ChangeState(NEB_PIPELINE_STATE_STOPPING);
    HaltThreads();
    // The renegotiations still marked are made once the state reads stopped: one marked after
    // them finds it so, and is made by the call that marked it.
    StoreState(NEB_PIPELINE_STATE_STOPPED);
    ApplyMarkedRenegotiations();
    TellListeners();
    return NEB_OK;
}

void NEBPipelineImpl::HaltThreads() {
    // A thread held at the gate holds its connector's lock, which the connector's Stop takes.
    m_gate.SetOpen(true);
    for (NEBPlaybackController* controller : SnapshotControllers()) controller->Stop();
    const ConnectorVector connectors = SnapshotConnectors();
    for (NEBPrimitiveConnector* connector : connectors) connector->StopThreads();
    for (NEBPrimitiveConnector* connector : connectors) connector->Stop();
    for (NEBPrimitiveConnector* connector : connectors) connector->WaitThreads();
}

// Once no thread runs, a renegotiation that no frame has made yet is made here, so that a stopped
// pipeline's links are as the last renegotiation asked; each round may mark the links that follow.
// Without m_relinkLock, which a primitive's Process may take (a renegotiation asked for there)
// while it holds its connector's lock: the links change only under the state lock, held here, and
// a renegotiation asked for meanwhile only marks them.
void NEBPipelineImpl::ApplyMarkedRenegotiations() {
    const ConnectorVector connectors = SnapshotConnectors();
    for (size_t round = 0; round <= connectors.size(); ++round) {
        bool renegotiated = false;
        for (NEBPrimitiveConnector* connector : connectors) {
            if (connector->ApplyRenegotiations()) renegotiated = true;
        }
        if (!renegotiated) break;
    }
}

// A host thread inside a connector (a frame it carries, a callback it makes) is waited for once the
// connectors are terminated, outside the state lock, which its callback may be asking for: every
// push it makes from then on is refused, and it leaves at its next look at the stopped state. What
// it uses meanwhile stays: the pipeline, and the connectors, which the links hold. A Terminate made
// under the state lock (a listener's) does not wait, since the thread it would wait for may be
// waiting for that lock: such a host thread keeps what the links and its own references hold.
NEB_ERROR NEBPipelineImpl::Terminate() {
    if (RefusedOnConnectorThread(L"Terminate() - on a connector thread of this pipeline"))
        return NEB_WRONG_STATE;
    // It would wait for itself, or let go of the connector it is in.
    if (NEBPrimitiveConnector::ThreadIsInside(this)) {
        nebTrace(0, kScope, L"Terminate() - on a thread inside this pipeline");
        return NEB_WRONG_STATE;
    }
    StopCommandThread();
    ConnectorVector dropped;
    ControllerVector droppedControllers;
    ConnectorVector terminated;
    {
        StateGuard guard(this);
        ++m_terminating;
        // Stopping is seen here only by a listener told of it, on the thread of the Stop that
        // told it (which holds the state lock): that Stop has not yet stopped the threads, and
        // finds none left to stop once the listener returns. The primitives are terminated only
        // once no connector thread can be inside one.
        if (m_state == NEB_PIPELINE_STATE_STOPPING)
            HaltThreads();
        else
            StopLocked();
        // No renegotiation reaches a primitive being terminated: one asked for meanwhile only
        // marks the links, and a connector negotiates, like it terminates, under its own lock.
        terminated = SnapshotConnectors();
        for (NEBPrimitiveConnector* connector : terminated) connector->Terminate();
    }
    // Still terminating: a listener or a host thread's callback that asks for the pipeline to run
    // again meanwhile is refused.
    if (!HoldsStateLock()) {
        for (NEBPrimitiveConnector* connector : terminated) connector->WaitForHostThreads();
    }
    terminated.clear();
    {
        StateGuard guard(this);
        NEBLock relink(&m_relinkLock, kInfinite);
        NEBLock lock(&m_connectorsLock, kInfinite);
        dropped.swap(m_connectors);
        droppedControllers.swap(m_playbackControllers);
        --m_terminating;
    }
    // The dropped sources stop telling this pipeline of their property changes, and the end
    // time no longer refers to one of them.
    for (NEBPrimitiveConnector* connector : dropped) {
        NEBRefPtr<NEBPrimitive> primitive;
        connector->GetPrimitive(&primitive);
        NEBRefPtr<NEBMediaSource> source(primitive);
        if (!source) continue;
        primitive->UnregisterListener(this);
        std::lock_guard<std::mutex> lock(m_endTimeLock);
        if (m_endTime.reference == source) m_endTime.reference = nullptr;
    }
    dropped.clear();
    droppedControllers.clear();
    if (m_pResources) m_pResources->Terminate();
    return NEB_OK;
}

// ---- end of stream ---------------------------------------------------------------------------

bool NEBPipelineImpl::AllConnectorsAtEof() {
    NEBLock lock(&m_eofLock, kInfinite);
    const ConnectorVector connectors = SnapshotConnectors();
    if (connectors.empty()) return false;
    bool allAtEof = true;
    for (NEBPrimitiveConnector* connector : connectors) {
        const NEB_PIPELINE_STATE state = connector->GetState();
        if (state == NEB_PIPELINE_STATE_PLAYING) return false;
        if (state != NEB_PIPELINE_STATE_EOF) allAtEof = false;
    }
    return allAtEof;
}

void NEBPipelineImpl::OnConnectorStateChanged() {
    if (m_state == NEB_PIPELINE_STATE_STOPPING) return;
    if (!AllConnectorsAtEof()) return;
    const NEB_PIPELINE_STATE state = m_state;
    if (state != NEB_PIPELINE_STATE_PLAYING && state != NEB_PIPELINE_STATE_PAUSED) return;
    // The stop or seek that follows waits for, or freezes, the connector threads: it runs on the
    // command thread, never on the thread that reported.
    PostCommandRequest(true);
}

void NEBPipelineImpl::PauseAtEndTime() { PostCommandRequest(false); }

// Judged again under the state lock, now that every operation before it has finished.
void NEBPipelineImpl::RunEndOfStream() {
    StateGuard guard(this);
    const NEB_PIPELINE_STATE state = m_state;
    if (state != NEB_PIPELINE_STATE_PLAYING && state != NEB_PIPELINE_STATE_PAUSED) return;
    if (!AllConnectorsAtEof()) return;
    if (m_bLoop) {
        // Stored without StoreState: nobody is told and the gate stays as it is.
        m_state = NEB_PIPELINE_STATE_EOF;
        ++m_stateChanges;
        m_bNotifyStatusListeners = false;
        if (state == NEB_PIPELINE_STATE_PLAYING)
            FlushAndPlay();
        else
            FlushAndPause();
        m_bNotifyStatusListeners = true;
    } else {
        // A listener told of the end may have stopped the pipeline, and played it again: the
        // stop is that listener's then, and the new run is left alone.
        const uint64_t ended = ChangeState(NEB_PIPELINE_STATE_EOF);
        if (m_stateChanges == ended) StopLocked();
    }
}

void NEBPipelineImpl::RunEndTimePause() {
    StateGuard guard(this);
    if (m_state == NEB_PIPELINE_STATE_PLAYING) Pause();
}

void NEBPipelineImpl::FlushAndPlay() {
    if (RefusedOnConnectorThread(L"FlushAndPlay() - on a connector thread of this pipeline")) return;
    StateGuard guard(this);
    for (NEBPlaybackController* controller : SnapshotControllers()) controller->WaitDeadline();
    // The connectors leave their end of stream before any thread runs: a short source may
    // reach its end again at once, and that end must find every connector taking frames.
    m_loopConnectorState = NEB_PIPELINE_STATE_PLAYING;
    Seek(-1, 0, nullptr);
    m_loopConnectorState = NEB_PIPELINE_STATE_NONE;
    if (m_state != NEB_PIPELINE_STATE_EOF) return;
    // Every connector may have reached its end again while the state was still the former end.
    TellAndLookForEnd(StoreState(NEB_PIPELINE_STATE_PLAYING));
}

void NEBPipelineImpl::FlushAndPause() {
    if (RefusedOnConnectorThread(L"FlushAndPause() - on a connector thread of this pipeline")) return;
    StateGuard guard(this);
    for (NEBPlaybackController* controller : SnapshotControllers()) controller->WaitDeadline();
    // The connectors leave their end of stream before any thread runs: a short source may
    // reach its end again at once, and that end must find every connector taking frames.
    m_loopConnectorState = NEB_PIPELINE_STATE_PAUSED;
    Seek(-1, 0, nullptr);
    m_loopConnectorState = NEB_PIPELINE_STATE_NONE;
    if (m_state != NEB_PIPELINE_STATE_EOF) return;
    // Every connector may have reached its end again while the state was still the former end.
    TellAndLookForEnd(StoreState(NEB_PIPELINE_STATE_PAUSED));
}

// ---- pause gate ----------------------------------------------------------------------------------

bool NEBPipelineImpl::WaitIfPaused(NEBPrimitiveConnector* connector) {
    if (m_state != NEB_PIPELINE_STATE_PAUSED) return true;
    bool wait = true;
    for (NEBPrimitiveConnector* other : SnapshotConnectors()) {
        NEBRefPtr<NEBPrimitive> primitive;
        other->GetPrimitive(&primitive);
        NEBRefPtr<NEBPresenter> presenter(primitive);
        if (presenter && other->IsConnectedTo(connector) && !presenter->IsAtPausePosition())
            wait = false;
    }
    if (!wait) return false;
    m_gate.Wait();
    return true;
}

// ---- command thread ------------------------------------------------------------------------------

void NEBPipelineCmdThread::Run() { m_pPipeline->RunCommands(); }

bool NEBPipelineImpl::OnCommandThread() {
    return m_cmdThreadId.load() == std::this_thread::get_id();
}

void NEBPipelineImpl::PostCommandRequest(bool endOfStream) {
    std::lock_guard<std::mutex> lock(m_cmdLock);
    if (endOfStream)
        m_eofRequested = true;
    else
        m_pauseRequested = true;
    if (!m_cmdStarted && !m_cmdStopping) {
        m_cmdStarted = m_cmdThread.Start();
        if (!m_cmdStarted) nebTrace(0, kScope, L"command thread could not start");
    }
    m_cmdWake.notify_all();
}

void NEBPipelineImpl::RunCommands() {
    m_cmdThreadId = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_cmdLock);
    for (;;) {
        m_cmdWake.wait(lock, [&] { return m_cmdStopping || m_eofRequested || m_pauseRequested; });
        if (m_cmdStopping) break;
        const bool pause = m_pauseRequested;
        const bool endOfStream = m_eofRequested;
        m_pauseRequested = false;
        m_eofRequested = false;
        m_cmdBusy = true;
        lock.unlock();
        if (pause) RunEndTimePause();
        if (endOfStream) RunEndOfStream();
        lock.lock();
        m_cmdBusy = false;
        m_cmdIdle.notify_all();
    }
    m_cmdThreadId = std::thread::id();
}

void NEBPipelineImpl::WaitForCommandIdle() {
    if (OnCommandThread() || HoldsStateLock()) return;
    std::unique_lock<std::mutex> lock(m_cmdLock);
    m_cmdIdle.wait(lock, [&] { return !m_cmdBusy; });
}

void NEBPipelineImpl::StopCommandThread() {
    if (OnCommandThread() || HoldsStateLock()) return;
    {
        std::lock_guard<std::mutex> lock(m_cmdLock);
        if (!m_cmdStarted) return;
        m_cmdStopping = true;
        m_cmdWake.notify_all();
    }
    m_cmdThread.RequestStop();
    m_cmdThread.WaitForStop();
    std::lock_guard<std::mutex> lock(m_cmdLock);
    m_cmdStopping = false;
    m_cmdStarted = false;
}

}  // namespace neb
