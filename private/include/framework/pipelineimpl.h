#pragma once
// The pipeline (see pipeline.h for the interface): building and linking, link queries, thread
// settings, callbacks, playback controllers, status listeners and end time, and the state
// machine that plays, pauses, steps, seeks and stops the primitives and their connector threads.
//
// States: stopped (6) -> Play -> playing (2) <-> Pause / Resume <-> paused (3); Step from stopped
// starts everything paused; every connector at end of stream moves playing or paused to end of
// stream (8), then either stopping (7) and stopped, or back to the start (loop). Stop from any
// state but 6 and 7 goes through 7 to 6.
//
// Locks, in the order in which they may nest:
//   - m_stateLock serialises every state change. It is held while the pipeline stops, seeks and
//     waits for connector threads, so no connector thread ever takes it: a connector that
//     reports end of stream only records it and wakes the command thread, and the controller's
//     pause at the end time goes the same way. A primitive's Process or a callback asking the
//     pipeline, on a connector thread, for a change of links, thread settings or state is
//     refused before the lock would be taken (see the calls), and so is a change of links or
//     thread settings on any thread while the pipeline is not stopped: such a refusal never
//     waits. A renegotiation asked by a thread that holds a connector's lock (a primitive's
//     Process on a host thread) never takes it either: it only marks the links.
//     Terminate waits for the host threads inside the connectors without it.
//   - m_relinkLock serialises the changes of the links between connectors (made only while
//     stopped, under m_stateLock) and Terminate with their renegotiation in place while running
//     (UpdateInputSlots and UpdateOutputSlots, on any thread, which only mark the links: each
//     connector negotiates its marked input links itself, between two of its Process calls), so
//     that a renegotiation never follows a link, or reaches a connector, that a change is
//     dropping, nor a primitive being terminated. Its holders never wait for a connector thread:
//     while stopped none runs, and a renegotiation stops and waits for none.
//   - m_eofLock is held only while a connector's report reads the connector states.
//   - m_connectorsLock guards the connector and controller lists. State changes and the pause
//     gate work on snapshots taken under it, so building never corrupts a walk.
//   - m_endTimeLock guards the end-time record.
//   - m_listenersLock guards the status-listener set and the record of the listeners being told,
//     so that a listener is added or taken off without m_stateLock.
// Status listeners are told by the commands under m_stateLock, from a copy of the set, and a
// listener may call the pipeline again on that thread (a Stop inside a Step). So a command tells
// them once it has done what it was asked, but for three changes told part-way: the stopping of a
// Stop, in which every command but Terminate is refused or, a Stop, returns at once (Terminate
// stops and waits for the threads itself, then terminates); the stop that Terminate makes, in
// which every command that would run the pipeline again is refused, so that Terminate returns
// with it stopped; and the end of stream, told before the stop that follows it, which is made
// only if no listener has changed the state meanwhile.
// Every command that makes the pipeline play or pause looks, once it has told the listeners, for
// an end of stream that every connector reached meanwhile, unless a listener changed the state
// again (its own command looks then), so an end reported while the state did not allow it is
// never lost.
//
// The command thread: one per pipeline, started on the first request and joined by Terminate
// and the destructor (never while they hold m_stateLock, never on itself). It runs one request
// at a time and judges each when its turn comes: an end of stream only while playing or paused
// with every connector at end of stream, a pause at the end time only while playing.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "framework/mediasource.h"
#include "framework/pipeline.h"
#include "framework/playbackcontroller.h"
#include "framework/primitiveconnector.h"
#include "framework/resources.h"
#include "platform/allocator.h"
#include "platform/propertystorage.h"
#include "platform/refptr.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "toolkit/playbackcontrollerimpl.h"

namespace neb {

class NEBPipelineImpl;

// The pipeline's command thread: runs the end-of-stream commands and the end-time pause, which
// wait for or freeze connector threads and so must never run on one.
class NEBPipelineCmdThread : public NEBThread {
public:
    enum : int32_t {
        // Back to the start, playing.
        COMMAND_FLUSH_AND_PLAY = 0,
        COMMAND_STOP = 1,
        // Back to the start, paused.
        COMMAND_FLUSH_AND_PAUSE = 2,
    };

    explicit NEBPipelineCmdThread(NEBPipelineImpl* pipeline) : m_pPipeline(pipeline) {}

    void Run() override;

private:
    NEBPipelineImpl* m_pPipeline;  // not counted: the pipeline joins this thread before it goes
};

class NEBPipelineImpl : public NEBPropertyStorageImpl_T<NEBInterfaceImpl<NEBPipeline>>,
                        public NEBPropertyStorageListener {
public:
    NEBPipelineImpl();
    // Terminates under a temporary reference, joins the command thread and lets the resources
    // context go.
    ~NEBPipelineImpl() override;
    NEBPipelineImpl(const NEBPipelineImpl&) = delete;
    NEBPipelineImpl& operator=(const NEBPipelineImpl&) = delete;

    NEB_ERROR QueryInterface(NEBIID iid, void** out) override;
    // The last reference, dropped on a connector thread or the command thread of this pipeline
    // (by a callback or a listener that held it), or on a host thread inside one of its
    // connectors, leaves the pipeline to a worker of its own, which deletes it: deleted on that
    // thread, it would wait for the thread itself to stop, or to leave.
    int32_t Release() override;

    // ---- building and connecting ---------------------------------------------------------------
    // Stops, terminates the connectors and, once no host thread is inside one (waited for outside
    // the state lock, unless the caller holds it), lets them go. On a host thread inside one of
    // the connectors (a callback on the thread that pushed the frame): NEB_WRONG_STATE and the
    // trace line "Terminate() - on a thread inside this pipeline".
    NEB_ERROR Terminate() override;
    NEBRefPtr<NEBResources> GetResources() override;
    NEBRefPtr<NEBPlaybackController> GetPlaybackController() override;
    NEB_ERROR AddPlaybackController(NEBPlaybackController* controller) override;
    NEB_ERROR RemovePlaybackController(NEBPlaybackController* controller) override;
    NEB_ERROR Add(NEBPrimitive* primitive) override;
    // Only while stopped: a running primitive's connector may be inside Process or held at the
    // pause gate.
    NEB_ERROR Remove(NEBPrimitive* primitive) override;
    int32_t GetPrimitiveCount() override;
    NEB_ERROR GetPrimitive(uint32_t index, NEBPrimitive** primitive) override;
    // Connect, Disconnect and SetThreadInfo, like Remove, only while stopped (NEB_WRONG_STATE
    // otherwise): a running connector thread may wait on the queue or use the record they change.
    // The four are refused at once, with their "wrong state" trace line, when the pipeline is not
    // stopped or when called on one of its connector threads (which exist only while it is not
    // stopped, and already while Play, still stopped, starts them); an accepted one makes its
    // change under the state lock, stopped, while no connector thread exists.
    NEB_ERROR Connect(int32_t threadMode, int32_t queueSize, NEBPrimitive* upstream,
                      int32_t outputSlot, NEBPrimitive* downstream, int32_t inputSlot) override;
    NEB_ERROR Disconnect(NEBPrimitive* primitive, int32_t outputSlot) override;
    NEB_ERROR GetThreadInfo(NEBPrimitive* primitive, int32_t inputSlot, int32_t* threadMode,
                            int32_t* queueSize) override;
    NEB_ERROR SetThreadInfo(NEBPrimitive* primitive, int32_t inputSlot, int32_t threadMode,
                            int32_t queueSize) override;
    // Stopped, and neither on a connector thread nor on a thread that holds a connector's lock (a
    // primitive's Process on a host thread): the connector's rebuild under the state lock (the
    // rebuilt input records start synchronous, without places). Otherwise, on any thread: every
    // link is marked to be negotiated again in place, which its downstream connector does before
    // its next Process (or the stop, once the threads have ended), and then what follows; every
    // record keeps its queued frames, its thread mode and its threads, no primitive is called
    // beside its own Process and no thread is waited for; a rebuild that would drop a linked record
    // (the primitive has fewer slots than links) is refused with NEB_WRONG_STATE and its "wrong
    // state" trace line, like the other link changes. A property change that alters a primitive's
    // output description (an output size or format) therefore reaches the downstream primitives
    // while frames flow, without losing one.
    NEB_ERROR UpdateInputSlots(NEBPrimitive* primitive) override;
    NEB_ERROR UpdateOutputSlots(NEBPrimitive* primitive) override;
    NEB_ERROR GetOutConnection(NEBPrimitive* primitive, int32_t outputSlot,
                               NEBPrimitive** downstream, int32_t* inputSlot,
                               NEB_ERROR* linkResult) override;
    NEB_ERROR GetInConnection(NEBPrimitive* primitive, int32_t inputSlot, NEBPrimitive** upstream,
                              int32_t* outputSlot, NEB_ERROR* linkResult) override;
    // Never waits for the state lock.
    void AddStatusListener(StatusListener* listener) override;
    // Once this returns, no command tells the listener again: one telling it on another thread
    // is waited for until that call returns (the commands that have not reached it skip it). Not
    // on a connector thread of this pipeline, where the command may be a Stop or a Seek waiting
    // for that very thread: a listener taken off there may still be in the call made to it.
    void RemoveStatusListener(StatusListener* listener) override;
    NEB_PIPELINE_STATE GetState() override;
    void SetLoop(bool loop) override;
    bool GetLoop() override;
    void SetEndTime(int64_t time, NEBMediaSource* reference) override;
    void GetEndTime(int64_t* time, NEBMediaSource** reference) override;
    NEB_ERROR AddCallback(NEBPrimitive* primitive, int32_t kind, NEBCallback* callback) override;
    NEB_ERROR RemoveCallback(NEBPrimitive* primitive, int32_t kind, NEBCallback* callback) override;
    int64_t GetDuration() override;
    int64_t GetPosition(int32_t mode) override;
    NEBRefPtr<NEBBufferCache> GetBufferCache() override;
    NEB_ERROR CreatePrimitive(const wchar_t* name, NEBPrimitive** primitive) override;
    NEB_ERROR GetConnectorForPrimitive(NEBPrimitive* primitive,
                                       NEBPrimitiveConnector** connector) override;
    int32_t GetConnectorCount() override;
    NEB_ERROR GetConnector(uint32_t index, NEBPrimitiveConnector** connector) override;

    // The hook of the own property storage and of the media sources' storages: applies the end
    // time.
    void OnPropertyChanged(const wchar_t* name) override;

    // ---- running, states and commands ----------------------------------------------------------
    // Play, Stop, Pause, Resume, Step, Refresh, Seek, Terminate and SetState are refused on a
    // connector thread of this pipeline (from a primitive's Process or a callback made on it)
    // with NEB_WRONG_STATE and the trace line "<call>() - on a connector thread of this
    // pipeline", and so are FlushAndPlay and FlushAndPause, with their line: Stop, Seek and
    // Terminate wait for every connector thread, that one too, and they hold the state lock,
    // which every state change takes, while they wait. On the command thread (a status listener
    // told of an end of stream) they run as on any other thread.
    NEB_ERROR Play() override;
    NEB_ERROR Stop() override;
    NEB_ERROR Pause() override;
    NEB_ERROR Resume() override;
    NEB_ERROR Step() override;
    NEB_ERROR Refresh() override;
    NEB_ERROR Seek(int64_t time, int32_t flags, NEBPrimitive* source) override;
    // Any thread: records an end of stream for the command thread when every connector is at
    // end of stream while playing or paused.
    void OnConnectorStateChanged() override;
    // The pause gate. While paused, a connector waits here until a Step, a Refresh or a state
    // change lets it pass, unless a presenter linked with it still needs its frame. A connector
    // that passed on one Step waits for the next.
    bool WaitIfPaused(NEBPrimitiveConnector* connector) override;
    void FlushAndPlay() override;
    void FlushAndPause() override;
    NEB_ERROR SetState(NEB_PIPELINE_STATE state) override;

    // A playback controller's frame reached the end time: the command thread pauses the
    // pipeline (only if it still plays when its turn comes). Any thread.
    void PauseAtEndTime();
    // The number of connector threads waiting at the pause gate now.
    int32_t GetHeldConnectorCount();

private:
    friend class NEBPipelineCmdThread;

    typedef neb_vector<NEBRefPtrAdapted<NEBPrimitiveConnector>> ConnectorVector;
    typedef neb_vector<NEBRefPtrAdapted<NEBPlaybackController>> ControllerVector;
    typedef std::set<StatusListener*, std::less<StatusListener*>, neb_allocator<StatusListener*>>
        ListenerSet;
    // A call to a listener in progress, and the thread making it.
    struct Telling {
        StatusListener* listener;
        std::thread::id thread;
    };

    // The manual-reset pause gate, with steps counted: a pulse lets through every connector
    // waiting at that moment exactly once.
    class PauseGate {
    public:
        // Open: every connector passes. Closed: connectors wait for a pulse or for opening.
        void SetOpen(bool open);
        bool IsOpen();
        void Pulse();
        void Wait();
        // The connectors waiting for a release; those a release has let through do not count,
        // whether or not they have woken yet.
        int32_t HeldCount();

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_open = true;
        uint64_t m_release = 0;  // counts the releases: pulses and openings
        int32_t m_held = 0;
    };

    // m_stateLock with its owner remembered, so that a call can tell whether its thread holds it.
    class StateGuard {
    public:
        explicit StateGuard(NEBPipelineImpl* pipeline);
        ~StateGuard();
        StateGuard(const StateGuard&) = delete;
        StateGuard& operator=(const StateGuard&) = delete;

    private:
        NEBPipelineImpl* m_pPipeline;
    };

    struct EndTime {
        NEBPlaybackController* controller;  // not counted
        NEBMediaSource* reference;          // not counted
        int64_t time;
    };

    // ---- building helpers (m_connectorsLock held by the caller where noted) ----
    // Needs m_connectorsLock.
    NEBPrimitiveConnector* FindConnector(NEBPrimitive* primitive);
    // Needs m_connectorsLock. Appends a new connector for the primitive (may be null).
    NEBPrimitiveConnector* AppendConnector(NEBPrimitive* primitive);
    ConnectorVector SnapshotConnectors();
    ControllerVector SnapshotControllers();
    // Applies the end-time record: needs m_endTimeLock.
    void ApplyEndTime();
    void ListenToSource(NEBPrimitive* primitive, bool listen);

    // Traces the message and answers true unless the pipeline is stopped and the calling thread
    // is none of its connector threads. Needs no lock: a call asks it before it takes the state
    // lock, so that a refusal never waits, and again under the lock, which decides.
    bool RefusedWhileRunning(const wchar_t* message);
    // Traces the message and answers true on a connector thread of this pipeline.
    bool RefusedOnConnectorThread(const wchar_t* message);
    // Traces the message and answers true while Terminate runs. Needs m_stateLock.
    bool RefusedWhileTerminating(const wchar_t* message);
    // Whether the calling thread is one of this pipeline's connector threads.
    bool OnConnectorThread();

    // ---- state helpers (m_stateLock held by the caller) ----
    NEB_ERROR StartPrimitives();
    NEB_ERROR RunThreads();
    NEB_ERROR StopLocked();
    // Stops the controllers and the connectors and waits for the connector threads.
    void HaltThreads();
    // Makes the renegotiations marked on the links, and those they mark in turn, so that a
    // stopped pipeline's links are as the last renegotiation asked. Only while stopped.
    void ApplyMarkedRenegotiations();
    // Pauses the controllers and the connectors and stores the paused state, telling nobody;
    // the change's stamp (StoreState).
    uint64_t PauseUntold();
    // Stores the state and drives the pause gate; returns the change's stamp, which a later look
    // compares with m_stateChanges to tell whether anyone has changed the state since.
    uint64_t StoreState(NEB_PIPELINE_STATE state);
    // Tells the listeners of the current state (while m_bNotifyStatusListeners is set), from a
    // copy of the set; a listener may call the pipeline again.
    void TellListeners();
    // StoreState, then TellListeners; the stamp of the change.
    uint64_t ChangeState(NEB_PIPELINE_STATE state);
    // TellListeners, then, unless a listener has changed the state since the change `stamp`, a
    // look for an end of stream that every connector reached meanwhile.
    void TellAndLookForEnd(uint64_t stamp);
    bool HoldsStateLock();
    // True when the list is not empty and every connector is at end of stream; false as soon as
    // one plays.
    bool AllConnectorsAtEof();

    // UpdateInputSlots and UpdateOutputSlots.
    NEB_ERROR UpdateSlots(NEBPrimitive* primitive, bool inputs);

    // ---- command thread ----
    void PostCommandRequest(bool endOfStream);
    // The command thread's loop; returns when the pipeline stops the thread.
    void RunCommands();
    void RunEndOfStream();
    void RunEndTimePause();
    bool OnCommandThread();
    // Waits until no request runs on the command thread, unless this thread may not wait for it.
    void WaitForCommandIdle();
    // Ends the command thread and waits for it, unless this thread may not wait for it.
    void StopCommandThread();

    std::atomic<bool> m_bNotifyStatusListeners{true};
    // The state a loop's seek gives every connector while their threads are still held, so no
    // end of stream meets a connector that is still at its former end; none outside a loop.
    // Under the state lock.
    NEB_PIPELINE_STATE m_loopConnectorState = NEB_PIPELINE_STATE_NONE;
    NEBRefPtr<NEBResources> m_pResources;
    ConnectorVector m_connectors;
    std::atomic<NEB_PIPELINE_STATE> m_state{NEB_PIPELINE_STATE_STOPPED};
    // Counts the stores of m_state. Under the state lock.
    uint64_t m_stateChanges = 0;
    // The Terminate calls under way: while one runs, Play, Step, Pause, Resume and SetState are
    // refused, so that a listener told of its stop, or a host thread's callback while Terminate
    // waits for it, neither starts a thread nor leaves the pipeline in another state than stopped.
    // Under the state lock.
    int32_t m_terminating = 0;
    // The number of the last run begun (by a start or a seek): every connector begins it with
    // that number, which its frames carry. Under the state lock.
    uint32_t m_run = 0;
    NEBCriticalSection m_relinkLock;
    NEBCriticalSection m_connectorsLock;
    NEBCriticalSection m_stateLock;
    NEBCriticalSection m_eofLock;
    std::mutex m_listenersLock;
    ListenerSet m_statusListeners;       // under m_listenersLock
    neb_vector<Telling> m_beingTold;     // under m_listenersLock
    std::condition_variable m_toldChanged;  // a call in m_beingTold has returned
    std::atomic<bool> m_bLoop{false};
    std::mutex m_endTimeLock;
    EndTime m_endTime{nullptr, nullptr, -1};
    ControllerVector m_playbackControllers;
    NEBRefPtr<NEBPlaybackControllerImpl> m_pPlaybackController;
    PauseGate m_gate;

    std::atomic<std::thread::id> m_stateLockOwner{};
    int32_t m_stateLockDepth = 0;  // changed only by the owner

    std::mutex m_cmdLock;
    std::condition_variable m_cmdWake;
    std::condition_variable m_cmdIdle;
    bool m_cmdStarted = false;
    bool m_cmdStopping = false;
    bool m_cmdBusy = false;
    bool m_eofRequested = false;
    bool m_pauseRequested = false;
    std::atomic<std::thread::id> m_cmdThreadId{};
    NEBPipelineCmdThread m_cmdThread{this};
};

}  // namespace neb
