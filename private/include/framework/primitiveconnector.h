#pragma once
// The primitive connector: the per-primitive object of a pipeline that links its primitive's
// slots to other connectors, negotiates slot descriptions when a link is made and moves every
// frame, at once in the caller's thread (a synchronous link, thread mode 0) or through an input
// queue served by a connector thread of its own (a queued link, thread mode 1). A primitive
// without input slots (a source) gets one connector thread without queue that runs it over and
// over.
//
// Ownership: the pipeline creates and owns its connectors and keeps every linked connector
// alive. An output link holds the downstream connector it names; an input record's upstream is a
// plain pointer. A connector holds its primitive, its input records (which own their queues and
// threads) and its output links.
//
// Locks, in the order in which they nest:
//   - a connector thread's processing mutex, held for a whole ProcessSync;
//   - m_lock, held around every call into the primitive that may meet its Process on another
//     thread: around Process together with the pipeline's pause gate, around Start, Stop and
//     Terminate, around the renegotiation of a running link, and around the stop check before
//     each delivery; never held while outputs are delivered. A thread holds one connector's
//     m_lock, or a downstream connector's and then, to renegotiate a link, its upstream's: never
//     an upstream's and then a downstream's, so the links (which never close a cycle) order them.
//     A thread that holds it around a call into the primitive is marked (ThreadHoldsLockOf), so
//     that the primitive's calls back into the pipeline wait for no lock whose holder may wait
//     for this one;
//   - m_linksLock, held only to read or replace the link vectors: delivery and Process work on
//     a snapshot of the records (which are reference counted), so relinking while frames flow
//     never frees a record another thread is using;
//   - m_callbackLock, held only to read or change the callback lists: callbacks run from a
//     snapshot, outside every lock of this connector;
//   - m_heldLock, held only to read or change the list of records whose threads LockThreads
//     holds.
// The state and the empty-stack request are atomics read without a lock: a change is seen by
// the next check. The state carries the run it belongs to (each Start and each seek begins one;
// in a pipeline the pipeline numbers them, so that every connector of one run has its number). A
// frame or an end of stream carries the run it was taken in down the links, synchronous or
// queued: every connector it reaches processes, passes on, retries or records it only while that
// run is still its own, and the end is recorded over a running state of that run in one step, so
// that it never overwrites a Stop made meanwhile, nor the next run's start, nor what a seek made
// meanwhile.
//
// A thread that is not one of the pipeline's connector threads (a host thread) and calls Process or
// ProcessSync is counted while it is inside: once the connector is terminated, such a call is
// refused at once, and WaitForHostThreads waits for those still inside. The links hold the
// downstream connectors they name, so a host thread carrying a frame down synchronous links never
// meets a connector that is gone.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "framework/buffer.h"
#include "framework/pipeline.h"
#include "framework/primitive.h"
#include "framework/queue.h"
#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/interface.h"
#include "platform/refptr.h"
#include "platform/sync.h"

namespace neb {

// Added per primitive by pipeline users; called by the primitive's connector in whichever
// thread processes the frame.
class NEBCallback : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBCallback)

    enum : int32_t {
        // Before each Process call of the primitive.
        BEFORE_PROCESS = 0,
        // After each Process call of the primitive.
        AFTER_PROCESS = 1,
        // After a whole frame was handled: every cycle run and every output delivered.
        AFTER_ALL = 2,
    };

    virtual void OnCallback(int32_t kind) = 0;
};

class NEBPrimitiveConnector : public NEBInterfaceImpl<NEBInterface> {
public:
    // Thread modes of an input slot.
    enum : int32_t {
        THREAD_MODE_SYNC = 0,
        THREAD_MODE_QUEUED = 1,
    };

    // One queued frame.
    struct QueueData {
        int32_t inputSlot = -1;
        NEBRefPtr<NEBBuffer> data;
        bool endOfStream = false;
        // The run the frame was taken in; -1 (the source thread's item): the run current when it
        // is processed.
        int64_t run = -1;
    };

    class InputQueue : public NEBQueue<QueueData> {
    public:
        explicit InputQueue(int32_t queueSize) : NEBQueue<QueueData>(queueSize) {}
    };

    // Takes each queued frame (or, on the source thread, nothing) and runs ProcessSync on it.
    class ConnectorThread : public NEBQueueThread<QueueData, int> {
    public:
        ConnectorThread(NEBQueue<QueueData>* inQueue, NEBQueue<int>* outQueue,
                        NEBPrimitiveConnector* connector);

        // Marks the thread as a connector thread of its connector's pipeline while it runs
        // (PipelineOfThisThread).
        void Run() override;
        bool Process(int32_t* id, QueueData* item, int* result) override;
        // True when the connector is not playing.
        bool IsReady() override;

    protected:
        NEBPrimitiveConnector* m_pConnector;  // not counted: it owns this thread
    };

    typedef NEBQueueThreadPipeline<QueueData, int, ConnectorThread, NEBPrimitiveConnector*>
        ThreadGroup;

    // One input slot's record, or the source record (upstream output slot -1). Destroying it
    // stops its threads, then drops what its queue still holds.
    struct Upstream : public NEBInterfaceImpl<NEBInterface> {
        Upstream(NEBPrimitiveConnector* upstream, int32_t upstreamOutputSlot);
        ~Upstream() override;

        NEBPrimitiveConnector* m_pUpstream;  // not counted; null in the source record
        int32_t m_upstreamOutputSlot;        // -1 marks the source record
        std::atomic<int32_t> m_threadMode{THREAD_MODE_SYNC};
        // The link is to be negotiated again before the next frame this connector processes.
        std::atomic<bool> m_renegotiate{false};
        InputQueue m_queue;
        ThreadGroup m_threads;
    };

    // One output slot's link; never changed once made (relinking stores a new one).
    class Downstream : public NEBInterfaceImpl<NEBInterface> {
    public:
        Downstream(NEBPrimitiveConnector* downstream, int32_t inputSlot, NEB_ERROR result)
            : m_pDownstream(downstream), m_inputSlot(inputSlot), m_negotiationResult(result) {}

        // Counted: a thread delivering through this link (a snapshot of it) reaches a connector
        // that is still there, even once the pipeline has let it go. The links never close a
        // cycle, so no connector keeps itself alive.
        const NEBRefPtr<NEBPrimitiveConnector> m_pDownstream;
        int32_t m_inputSlot;
        NEB_ERROR m_negotiationResult;  // 0 when both primitives agreed
    };

    typedef std::set<NEBPrimitiveConnector*, std::less<NEBPrimitiveConnector*>,
                     neb_allocator<NEBPrimitiveConnector*>>
        ConnectorSet;

    // The pipeline whose connector thread the calling thread is (the pipeline pointer its
    // connector was made with); null on every other thread. A primitive's Process and the
    // callbacks run on such a thread, or on the thread that delivered the frame.
    static NEBPipeline* PipelineOfThisThread();
    // Whether the calling thread is inside a connector of `pipeline` (a host thread in its Process
    // or ProcessSync, or any thread in a call to a primitive made under a connector's m_lock), and
    // whether it holds the m_lock of one of them now (from a primitive's Process, say).
    static bool ThreadIsInside(NEBPipeline* pipeline);
    static bool ThreadHoldsLockOf(NEBPipeline* pipeline);

    // Keeps the pipeline pointer (not counted) and acquires the primitive (may be null: every
    // operation then reports NEB_NOT_INITIALIZED). No links, no threads, state stopped.
    NEBPrimitiveConnector(NEBPipeline* pipeline, NEBPrimitive* primitive);
    // Stops and waits for the connector threads, then terminates the primitive, so the
    // primitive's Terminate never runs beside a Process on one of this connector's threads.
    ~NEBPrimitiveConnector() override;

    // Stopped -> playing: the primitive's Init under m_lock. NEB_WRONG_STATE when not stopped.
    // The run begun is numbered one past this connector's last.
    virtual NEB_ERROR Start();
    // The same, beginning run `run` (the pipeline's number for it).
    virtual NEB_ERROR StartRun(uint32_t run);
    // Clears the queues, terminates the primitive, state stopped; the pipeline is told.
    // Returns Terminate's result.
    virtual NEB_ERROR Stop();
    virtual NEB_ERROR Pause();
    virtual NEB_ERROR Resume();
    // One connector thread per queued input slot, and the source thread for a primitive without
    // input slots. Threads already running are replaced.
    virtual NEB_ERROR RunThreads();
    // Clears every queue and asks every thread to stop, without waiting.
    virtual NEB_ERROR StopThreads();
    // Clears every queue again, waits for every thread and deletes it.
    virtual NEB_ERROR WaitThreads();
    // The primitive's Terminate, state stopped; from then on Process and ProcessSync answer
    // NEB_WRONG_STATE.
    virtual NEB_ERROR Terminate();
    // Once terminated: waits until no host thread is inside Process or ProcessSync. Call with no
    // lock held that such a thread may be waiting for.
    virtual void WaitForHostThreads();
    virtual NEB_PIPELINE_STATE GetState();
    // Stores the primitive acquired; without one stores null and returns NEB_FAIL.
    virtual NEB_ERROR GetPrimitive(NEBPrimitive** primitive);
    virtual NEB_ERROR SetInputThreadInfo(int32_t inputSlot, int32_t threadMode, int32_t queueSize);
    virtual int32_t GetInputThreadMode(int32_t inputSlot);
    virtual int32_t GetQueueSize(int32_t inputSlot);
    // Links output slot `outputSlot` to `downstream`'s input `inputSlot` and negotiates; null
    // unlinks. A failed negotiation still links and returns NEB_OK: its code stays in the link.
    // A link that would close a cycle is refused with NEB_INVALID_PARAM.
    virtual NEB_ERROR SetDownStreamConnector(int32_t outputSlot, NEBPrimitiveConnector* downstream,
                                             int32_t inputSlot);
    // `downstream` gets null or the linked connector (acquired); `inputSlot` and
    // `negotiationResult` may be null. NEB_OK when a connector was stored, NEB_FAIL otherwise.
    virtual NEB_ERROR GetDownstreamConnector(int32_t outputSlot, NEBPrimitiveConnector** downstream,
                                             int32_t* inputSlot, NEB_ERROR* negotiationResult);
    virtual int32_t GetDownstreamCount();
    virtual NEB_ERROR SetUpstreamConnector(int32_t inputSlot, NEBPrimitiveConnector* upstream,
                                           int32_t outputSlot);
    // `outputSlot` may be null.
    virtual NEB_ERROR GetUpstreamConnector(int32_t inputSlot, NEBPrimitiveConnector** upstream,
                                           int32_t* outputSlot);
    // The source record included.
    virtual int32_t GetUpstreamCount();
    // The rebuild of a stopped pipeline, when no connector thread runs: the input records are
    // made anew (thread mode 0, queue size 0) and relinked; their queued frames are dropped.
    virtual NEB_ERROR UpdateInputSlots();
    // The rebuild of a stopped pipeline: every output link is negotiated again; a link whose slot
    // has gone is undone, which drops the downstream's input record.
    virtual NEB_ERROR UpdateOutputSlots();
    // The rebuild of a running pipeline, on any thread: every linked input slot is marked to be
    // negotiated again with its upstream, in place, and returns at once. The connector applies it
    // before its next Process (ApplyRenegotiations), so neither primitive of the link is ever
    // called from two threads at once and no frame meets an input connected to nothing; what
    // follows is negotiated again in turn, before its own next frame. Every record stays as it
    // is, its queue with its frames, its thread mode and its threads. NEB_WRONG_STATE, with
    // nothing changed, when the primitive's input slots no longer cover a linked one: dropping
    // its record would lose its frames and wait for its thread, which may be the calling one.
    virtual NEB_ERROR RenegotiateInputSlots();
    // The same for the output links: each is marked on its downstream's record. NEB_WRONG_STATE,
    // with nothing changed here, when the output slots no longer cover a linked one.
    virtual NEB_ERROR RenegotiateOutputSlots();
    // Negotiates again every input link marked by a renegotiation, under m_lock and the upstream
    // connector's m_lock, and marks the links that follow; true when it negotiated one. Called
    // before each Process and, by the pipeline, once the threads have stopped.
    virtual bool ApplyRenegotiations();
    virtual void RequestEmptyStack();
    // A seek has emptied this connector's queues and stack while its threads are held: run `run`
    // begins, in which an end of stream that the connector had reached gives way to `state` (the
    // seek may have put the end it passed on out of every queue), so that it takes frames from the
    // seek point again, and in which the end of stream of a frame taken before the seek is not
    // stored. A stopped connector is left as it is.
    virtual void Rewind(NEB_PIPELINE_STATE state, uint32_t run);
    // Processing resumes: frames and ends of stream that arrive from now on are taken, even
    // while this connector's own threads are still held.
    virtual void EndEmptyStack();
    // Call with no connector lock held, after RequestEmptyStack.
    virtual void LockThreads();
    // EndEmptyStack, then the threads that LockThreads held are let go.
    virtual void UnlockThreads();
    // A frame from the host for input slot `inputSlot`, taken in this connector's current run.
    // NEB_WRONG_STATE once the connector is terminated.
    virtual NEB_ERROR Process(int32_t inputSlot, NEBBuffer* frame, bool endOfStream);
    virtual NEB_ERROR AddCallback(int32_t kind, NEBCallback* callback);
    // NEB_NOT_FOUND when the callback is not in that kind's list.
    virtual NEB_ERROR RemoveCallback(int32_t kind, NEBCallback* callback);
    // -1: every input slot.
    virtual NEB_ERROR Flush(int32_t inputSlot, int64_t time, int32_t value);
    // -1: every input slot; passed on to every linked downstream connector.
    virtual NEB_ERROR ClearInputQueue(int32_t inputSlot);
    // Stores the state and tells the pipeline, when it differs.
    virtual void SetState(NEB_PIPELINE_STATE state);
    // True for this connector and every connector reachable through links either way.
    virtual bool IsConnectedTo(NEBPrimitiveConnector* other);
    virtual void CollectConnected(ConnectorSet& connected);
    // Runs the primitive on one frame (null: none) and delivers the outputs, in this connector's
    // current run. NEB_WRONG_STATE once the connector is terminated.
    virtual NEB_ERROR ProcessSync(int32_t inputSlot, NEBBuffer* frame, bool endOfStream);
    virtual bool IsStoppedOrEof();
    virtual void CallBeforeProcess();
    virtual void CallAfterProcess();
    virtual void CallAfterAll();

protected:
    typedef neb_vector<NEBRefPtrAdapted<Upstream>> UpstreamVector;
    typedef neb_vector<NEBRefPtrAdapted<Downstream>> DownstreamVector;
    typedef neb_vector<NEBRefPtrAdapted<NEBCallback>> CallbackVector;

    NEBPipeline* m_pPipeline;  // not counted: it owns this connector
    NEBRefPtr<NEBPrimitive> m_pPrimitive;
    DownstreamVector m_downstreams;
    UpstreamVector m_upstreams;
    NEBCriticalSection m_lock;
    // The state (NEB_PIPELINE_STATE) in the low half and, in the high half, the run it belongs
    // to, counted by Start: one word, so that a store is judged against both at once.
    std::atomic<uint64_t> m_stateWord{static_cast<uint32_t>(NEB_PIPELINE_STATE_STOPPED)};
    // One list per kind, replaced whole under m_callbackLock on every change, so a walk holds
    // the list it started with and nothing is copied per frame.
    std::shared_ptr<const CallbackVector> m_callbacks[3];
    std::atomic<bool> m_bRequestEmptyStack{false};
    // Set after a record's m_renegotiate, so that a frame looks at the records only when one is
    // marked.
    std::atomic<bool> m_renegotiationPending{false};
    NEBCriticalSection m_linksLock;
    NEBCriticalSection m_callbackLock;
    // The records whose threads LockThreads holds, until UnlockThreads lets them go. Guarded by
    // m_heldLock.
    UpstreamVector m_heldRecords;
    NEBCriticalSection m_heldLock;
    // Host threads inside Process or ProcessSync, and the terminated mark that refuses new ones
    // (see HostEntry); m_hostLock and m_hostLeft only wake WaitForHostThreads.
    std::atomic<int32_t> m_hostThreads{0};
    std::atomic<bool> m_bTerminated{false};
    std::mutex m_hostLock;
    std::condition_variable m_hostLeft;

private:
    class HostEntry;
    class PrimitiveLock;
    friend class HostEntry;

    // Process and ProcessSync in the run `run` a frame was taken in (-1: the current one).
    NEB_ERROR Take(int32_t inputSlot, NEBBuffer* frame, bool endOfStream, int64_t run);
    NEB_ERROR ProcessInRun(int32_t inputSlot, NEBBuffer* frame, bool endOfStream, int64_t run);
    // Stores the state in the same run (run -1), or in run `run`; returns the state it replaced.
    int32_t StoreState(int32_t state, int64_t run);
    // Replaces `from` with `to` in the same run; false when the state was not `from`.
    bool ReplaceState(int32_t from, int32_t to);
    // Stores the end of stream when the state is still a running one of `run`; true when it did.
    bool StoreEndOfStream(uint32_t run);
    bool StoppedOrEofIn(uint64_t stateWord);
    // Negotiates output slot `outputSlot` again in place, when it still leads to `downstream`'s
    // input `inputSlot`. Needs both connectors' m_lock.
    NEB_ERROR RenegotiateLink(int32_t outputSlot, NEBPrimitiveConnector* downstream, int32_t inputSlot);
    // Marks input `inputSlot`'s record, when it is still linked, to be negotiated again.
    void MarkRenegotiation(int32_t inputSlot);
    // The current list of a kind, taken under m_callbackLock.
    std::shared_ptr<const CallbackVector> CallbacksOf(int32_t kind);
    void CallCallbacks(int32_t kind);
    // Adds a frame to a queued input record, waiting while the queue is full, but never past
    // the point where the frame could no longer be taken.
    void Enqueue(Upstream* record, int32_t inputSlot, NEBBuffer* frame, bool endOfStream, uint32_t run);
    // Negotiates output slot `outputSlot` with `downstream`'s input; the first failing code.
    NEB_ERROR Negotiate(int32_t outputSlot, NEBPrimitiveConnector* downstream, int32_t inputSlot);
    // Drops the downstream side of a link: its input record, its primitive's input and, through
    // its UpdateOutputSlots, what follows.
    static void Unlink(NEBPrimitiveConnector* downstream, int32_t inputSlot);
    // Snapshots of the link vectors, taken under m_linksLock.
    UpstreamVector UpstreamSnapshot();
    DownstreamVector DownstreamSnapshot();
    NEBRefPtr<Upstream> UpstreamAt(int32_t inputSlot, bool* inRange);
    NEBRefPtr<Downstream> DownstreamAt(int32_t outputSlot);
};

}  // namespace neb
