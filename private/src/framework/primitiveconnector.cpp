#include "framework/primitiveconnector.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/slotdescription.h"
#include "platform/os.h"
#include "platform/propertystorage.h"
#include "platform/trace.h"

namespace neb {

namespace {

const wchar_t kScope[] = L"NEBPrimitiveConnector";

// How long a producer waits for a place in a full input queue before it looks again whether
// the frame can still be taken at all.
constexpr uint32_t kEnqueueSliceMs = 10;

// 100-ns units per second.
constexpr double kUnitsPerSecond = 10000000.0;

// The duration of one frame at `rate` frames per second, truncated toward zero; 0 when the rate
// gives no finite, representable duration.
int64_t FrameDuration(double rate) {
    if (!std::isfinite(rate) || rate <= 0.0) return 0;
    const double duration = kUnitsPerSecond / rate;
    if (!std::isfinite(duration) || duration >= 9.2e18) return 0;
    return static_cast<int64_t>(duration);
}

// The caller's output entries: the primitive stores an owned reference in each entry it fills;
// every one still held is released when the array goes.
class OutputArray {
public:
    explicit OutputArray(int32_t count) : m_entries(count > 0 ? count : 1, nullptr) {}
    OutputArray(const OutputArray&) = delete;
    OutputArray& operator=(const OutputArray&) = delete;
    ~OutputArray() {
        for (NEBBuffer*& entry : m_entries) ReleaseEntry(entry);
    }

    NEBBuffer** Data() { return m_entries.data(); }
    NEBBuffer* At(int32_t k) { return m_entries[k]; }
    void Empty(int32_t k) { ReleaseEntry(m_entries[k]); }

private:
    static void ReleaseEntry(NEBBuffer*& entry) {
        NEBBuffer* held = entry;
        entry = nullptr;
        if (held) held->Release();
    }

    neb_vector<NEBBuffer*> m_entries;
};

// Makes a performance counter report when processing ends, on every path.
class CounterReport {
public:
    explicit CounterReport(NEBPerformanceCounter* counter) : m_counter(counter) {}
    ~CounterReport() {
        if (m_counter) m_counter->Report();
    }

private:
    NEBRefPtr<NEBPerformanceCounter> m_counter;
};

bool IsStoppedState(int32_t state) {
    return state == NEB_PIPELINE_STATE_STOPPED || state == NEB_PIPELINE_STATE_STOPPING;
}

// The connector's state word: the state in the low half, the run in the high half.
uint64_t StateWord(uint32_t run, int32_t state) {
    return (static_cast<uint64_t>(run) << 32) | static_cast<uint32_t>(state);
}
int32_t StateOf(uint64_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word)); }
uint32_t RunOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

// Whether `target` is `from` or lies downstream of it: linking `target`'s output to `from`
// would then close a cycle.
bool ReachesDownstream(NEBPrimitiveConnector* from, NEBPrimitiveConnector* target) {
    NEBPrimitiveConnector::ConnectorSet visited;
    neb_vector<NEBPrimitiveConnector*> pending{from};
    while (!pending.empty()) {
        NEBPrimitiveConnector* current = pending.back();
        pending.pop_back();
        if (current == target) return true;
        if (!visited.insert(current).second) continue;
        const int32_t count = current->GetDownstreamCount();
        for (int32_t k = 0; k < count; ++k) {
            NEBRefPtr<NEBPrimitiveConnector> next;
            if (current->GetDownstreamConnector(k, &next, nullptr, nullptr) == NEB_OK && next)
                pending.push_back(next);
        }
    }
    return false;
}

}  // namespace

// ---- ConnectorThread -----------------------------------------------------------------------

namespace {

// The pipeline of the connector whose thread this is; null on other threads.
thread_local NEBPipeline* t_threadPipeline = nullptr;

// Sets the mark for the lifetime of a connector thread's loop, and takes it off however the loop
// ends: a pooled worker thread (the Store edition's) may run something else afterwards.
class ThreadPipelineMark {
public:
    explicit ThreadPipelineMark(NEBPipeline* pipeline) : m_previous(t_threadPipeline) {
        t_threadPipeline = pipeline;
    }
    ~ThreadPipelineMark() { t_threadPipeline = m_previous; }
    ThreadPipelineMark(const ThreadPipelineMark&) = delete;
    ThreadPipelineMark& operator=(const ThreadPipelineMark&) = delete;

private:
    NEBPipeline* m_previous;
};

}  // namespace

NEBPipeline* NEBPrimitiveConnector::PipelineOfThisThread() { return t_threadPipeline; }

namespace {

// The connectors the calling thread is inside, innermost first, each by its pipeline: a host
// thread's Process or ProcessSync, and every call to a primitive made under a connector's m_lock.
struct InsideMark {
    NEBPipeline* pipeline;
    bool locked;
    const InsideMark* outer;
};

thread_local const InsideMark* t_inside = nullptr;

// Marks the calling thread as inside a connector of `pipeline` for its lifetime.
class Inside {
public:
    Inside(NEBPipeline* pipeline, bool locked) : m_mark{pipeline, locked, t_inside} { t_inside = &m_mark; }
    ~Inside() { t_inside = m_mark.outer; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

private:
    const InsideMark m_mark;
};

}  // namespace

bool NEBPrimitiveConnector::ThreadIsInside(NEBPipeline* pipeline) {
    for (const InsideMark* mark = t_inside; mark; mark = mark->outer) {
        if (mark->pipeline == pipeline) return true;
    }
    return false;
}

bool NEBPrimitiveConnector::ThreadHoldsLockOf(NEBPipeline* pipeline) {
    for (const InsideMark* mark = t_inside; mark; mark = mark->outer) {
        if (mark->locked && mark->pipeline == pipeline) return true;
    }
    return false;
}

// m_lock around a call to the primitive, with the thread marked as holding it: the primitive may
// call the pipeline back, which must then wait for nothing that waits for this lock.
class NEBPrimitiveConnector::PrimitiveLock {
public:
    explicit PrimitiveLock(NEBPrimitiveConnector* connector)
        : m_lock(&connector->m_lock, INFINITE), m_inside(connector->m_pPipeline, true) {}
    PrimitiveLock(const PrimitiveLock&) = delete;
    PrimitiveLock& operator=(const PrimitiveLock&) = delete;

private:
    NEBLock m_lock;
    Inside m_inside;
};

// A host thread's call into the connector, counted while it lasts, and refused once the connector
// is terminated. The count is raised before the mark is read, and the mark is set before the count
// is read (WaitForHostThreads): so either the call sees the mark, or the waiter sees the call.
class NEBPrimitiveConnector::HostEntry {
public:
    explicit HostEntry(NEBPrimitiveConnector* connector)
        : m_pConnector(connector), m_inside(connector->m_pPipeline, false) {
        connector->m_hostThreads.fetch_add(1);
        m_refused = connector->m_bTerminated.load();
    }
    // The caller holds the connector for the whole call: it is still there to be told.
    ~HostEntry() {
        if (m_pConnector->m_hostThreads.fetch_sub(1) != 1 || !m_pConnector->m_bTerminated.load()) return;
        std::lock_guard<std::mutex> lock(m_pConnector->m_hostLock);
        m_pConnector->m_hostLeft.notify_all();
    }
    HostEntry(const HostEntry&) = delete;
    HostEntry& operator=(const HostEntry&) = delete;

    bool Refused() const { return m_refused; }

private:
    NEBPrimitiveConnector* m_pConnector;
    Inside m_inside;
    bool m_refused = false;
};

void NEBPrimitiveConnector::ConnectorThread::Run() {
    ThreadPipelineMark mark(m_pConnector->m_pPipeline);
    NEBQueueThread<QueueData, int>::Run();
}

NEBPrimitiveConnector::ConnectorThread::ConnectorThread(NEBQueue<QueueData>* inQueue,
                                                        NEBQueue<int>* outQueue,
                                                        NEBPrimitiveConnector* connector)
    : NEBQueueThread<QueueData, int>(inQueue, outQueue), m_pConnector(connector) {}

bool NEBPrimitiveConnector::ConnectorThread::Process(int32_t*, QueueData* item, int*) {
    const NEB_ERROR err =
        m_pConnector->ProcessInRun(item->inputSlot, item->data, item->endOfStream, item->run);
    // The frame is let go now, not when the next item replaces it.
    item->data = 0;
    // After end of stream every cycle returns at once: do not spin.
    if (err == NEB_EOF) neb_sleep(1);
    return true;
}

bool NEBPrimitiveConnector::ConnectorThread::IsReady() {
    return m_pConnector->GetState() != NEB_PIPELINE_STATE_PLAYING;
}

// ---- records -------------------------------------------------------------------------------

NEBPrimitiveConnector::Upstream::Upstream(NEBPrimitiveConnector* upstream,
                                          int32_t upstreamOutputSlot)
    : m_pUpstream(upstream),
      m_upstreamOutputSlot(upstreamOutputSlot),
      m_queue(0),
      // The source record's thread takes no items: it runs its connector over and over.
      m_threads(upstreamOutputSlot == -1 ? nullptr : &m_queue, nullptr) {}

NEBPrimitiveConnector::Upstream::~Upstream() {
    // The threads read the queue: they go first.
    m_threads.Stop();
}

// ---- construction --------------------------------------------------------------------------

NEBPrimitiveConnector::NEBPrimitiveConnector(NEBPipeline* pipeline, NEBPrimitive* primitive)
    : m_pPipeline(pipeline), m_pPrimitive(primitive) {}

NEBPrimitiveConnector::~NEBPrimitiveConnector() {
    // Threads first, so the primitive's Terminate never runs beside one of its Process calls.
    if (m_pPrimitive) {
        StopThreads();
        WaitThreads();
    }
    Terminate();
}

// ---- states --------------------------------------------------------------------------------

NEB_ERROR NEBPrimitiveConnector::Start() { return StartRun(RunOf(m_stateWord.load()) + 1); }

NEB_ERROR NEBPrimitiveConnector::StartRun(uint32_t run) {
    if (!m_pPrimitive) {
        nebTrace(0, kScope, L"Start() - Primitve not Initialized");
        return NEB_NOT_INITIALIZED;
    }
    if (GetState() != NEB_PIPELINE_STATE_STOPPED) {
        nebTrace(0, kScope, L"Start() - wrong state");
        return NEB_WRONG_STATE;
    }
    {
        PrimitiveLock lock(this);
        const NEB_ERROR err = m_pPrimitive->Init();
        if (err != NEB_OK) return err;
    }
    // A new run: a frame, or an end of stream, taken before it is not this run's.
    if (StoreState(NEB_PIPELINE_STATE_PLAYING, run) != NEB_PIPELINE_STATE_PLAYING && m_pPipeline)
        m_pPipeline->OnConnectorStateChanged();
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveConnector::Stop() {
    if (!m_pPrimitive) {
        nebTrace(0, kScope, L"Stop() - Primitve not Initialized");
        return NEB_NOT_INITIALIZED;
    }
    if (GetState() == NEB_PIPELINE_STATE_STOPPED) return NEB_OK;
    NEB_ERROR err = NEB_OK;
    {
        UpstreamVector records = UpstreamSnapshot();
        PrimitiveLock lock(this);
        for (Upstream* record : records) {
            if (record) record->m_queue.Clear();
        }
        err = m_pPrimitive->Terminate();
        StoreState(NEB_PIPELINE_STATE_STOPPED, -1);
    }
    if (m_pPipeline) m_pPipeline->OnConnectorStateChanged();
    return err;
}

NEB_ERROR NEBPrimitiveConnector::Pause() {
    ReplaceState(NEB_PIPELINE_STATE_PLAYING, NEB_PIPELINE_STATE_PAUSED);
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveConnector::Resume() {
    ReplaceState(NEB_PIPELINE_STATE_PAUSED, NEB_PIPELINE_STATE_PLAYING);
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveConnector::Terminate() {
    NEB_ERROR err = NEB_NOT_INITIALIZED;
    if (m_pPrimitive) {
        // Before the primitive's Terminate: a host thread that comes meanwhile is refused at once.
        m_bTerminated = true;
        PrimitiveLock lock(this);
        err = m_pPrimitive->Terminate();
    }
    SetState(NEB_PIPELINE_STATE_STOPPED);
    return err;
}

void NEBPrimitiveConnector::WaitForHostThreads() {
    if (!m_bTerminated) return;
    std::unique_lock<std::mutex> lock(m_hostLock);
    m_hostLeft.wait(lock, [&] { return m_hostThreads.load() == 0; });
}

NEB_PIPELINE_STATE NEBPrimitiveConnector::GetState() {
    return static_cast<NEB_PIPELINE_STATE>(StateOf(m_stateWord.load()));
}

void NEBPrimitiveConnector::SetState(NEB_PIPELINE_STATE state) {
    if (StoreState(state, -1) == state) return;
    if (m_pPipeline) m_pPipeline->OnConnectorStateChanged();
}

int32_t NEBPrimitiveConnector::StoreState(int32_t state, int64_t run) {
    uint64_t seen = m_stateWord.load();
    uint64_t stored;
    do {
        stored = StateWord(run < 0 ? RunOf(seen) : static_cast<uint32_t>(run), state);
    } while (!m_stateWord.compare_exchange_weak(seen, stored));
    return StateOf(seen);
}

bool NEBPrimitiveConnector::ReplaceState(int32_t from, int32_t to) {
    uint64_t seen = m_stateWord.load();
    do {
        if (StateOf(seen) != from) return false;
    } while (!m_stateWord.compare_exchange_weak(seen, StateWord(RunOf(seen), to)));
    return true;
}

// A Stop, and the next Start, may come between the look at the state and the store: the end
// has reached the host, which stops the pipeline to start it again, while a host thread that
// delivered the frame (a synchronous link) is still on its way here, and a Stop does not wait for
// a host thread. The end of stream would then overwrite the stop, or the new run's playing, and
// the connector, left at its end, would refuse the next Start or take no more frames.
bool NEBPrimitiveConnector::StoreEndOfStream(uint32_t run) {
    uint64_t seen = m_stateWord.load();
    do {
        const int32_t state = StateOf(seen);
        if (RunOf(seen) != run || IsStoppedState(state) || state == NEB_PIPELINE_STATE_EOF) return false;
    } while (!m_stateWord.compare_exchange_weak(seen, StateWord(run, NEB_PIPELINE_STATE_EOF)));
    return true;
}

bool NEBPrimitiveConnector::IsStoppedOrEof() { return StoppedOrEofIn(m_stateWord.load()); }

bool NEBPrimitiveConnector::StoppedOrEofIn(uint64_t word) {
    if (m_bRequestEmptyStack) return true;
    const int32_t state = StateOf(word);
    return IsStoppedState(state) || state == NEB_PIPELINE_STATE_EOF ||
           state == NEB_PIPELINE_STATE_NONE;
}

NEB_ERROR NEBPrimitiveConnector::GetPrimitive(NEBPrimitive** primitive) {
    if (!primitive) return NEB_INVALID_POINTER;
    *primitive = m_pPrimitive;
    if (!*primitive) return NEB_FAIL;
    (*primitive)->Acquire();
    return NEB_OK;
}

// ---- threads -------------------------------------------------------------------------------

NEB_ERROR NEBPrimitiveConnector::RunThreads() {
    if (!m_pPrimitive) {
        nebTrace(0, kScope, L"RunThreads() - Primitve not Initialized");
        return NEB_NOT_INITIALIZED;
    }
    if (m_pPrimitive->GetInputSlotCount() <= 0) {
        NEBLock lock(&m_linksLock, INFINITE);
        bool haveSource = false;
        for (Upstream* record : m_upstreams) {
            if (record && record->m_upstreamOutputSlot == -1) haveSource = true;
        }
        if (!haveSource) {
            NEBRefPtr<Upstream> source(new Upstream(nullptr, -1));
            source->m_threadMode = THREAD_MODE_QUEUED;
            m_upstreams.push_back(source);
        }
    }
    for (Upstream* record : UpstreamSnapshot()) {
        if (record && record->m_threadMode == THREAD_MODE_QUEUED) record->m_threads.Start(1, this);
    }
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveConnector::StopThreads() {
    if (!m_pPrimitive) {
        nebTrace(0, kScope, L"StopThreads() - Primitve not Initialized");
        return NEB_NOT_INITIALIZED;
    }
    for (Upstream* record : UpstreamSnapshot()) {
        if (!record) continue;
        record->m_queue.Clear();
        record->m_threads.RequestStop();
    }
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveConnector::WaitThreads() {
    if (!m_pPrimitive) return NEB_NOT_INITIALIZED;
    for (Upstream* record : UpstreamSnapshot()) {
        if (!record) continue;
        record->m_queue.Clear();
        record->m_threads.WaitForStop();
    }
    return NEB_OK;
}

void NEBPrimitiveConnector::RequestEmptyStack() { m_bRequestEmptyStack = true; }

void NEBPrimitiveConnector::Rewind(NEB_PIPELINE_STATE state, uint32_t run) {
    uint64_t seen = m_stateWord.load();
    int32_t rewound;
    do {
        const int32_t current = StateOf(seen);
        if (IsStoppedState(current) || current == NEB_PIPELINE_STATE_NONE) return;
        rewound = current == NEB_PIPELINE_STATE_EOF ? state : current;
    } while (!m_stateWord.compare_exchange_weak(seen, StateWord(run, rewound)));
}

void NEBPrimitiveConnector::EndEmptyStack() { m_bRequestEmptyStack = false; }

void NEBPrimitiveConnector::LockThreads() {
    if (!m_bRequestEmptyStack) nebGatedAssert("m_bRequestEmptyStack", __FILE__, __LINE__);
    UpstreamVector held;
    for (Upstream* record : UpstreamSnapshot()) {
        if (!record) continue;
        record->m_threads.LockProcessing();
        held.push_back(NEBRefPtr<Upstream>(record));
    }
    NEBLock lock(&m_heldLock, INFINITE);
    m_heldRecords.insert(m_heldRecords.end(), held.begin(), held.end());
}

// Lets go of exactly the records LockThreads held, also those that left their slot meanwhile
// (relinking replaces records): their threads would otherwise stay frozen, and whoever dropped
// the record would wait for them for ever. Such a record's worker is told to stop before it is let
// go, so it processes nothing more: a worker that was waiting for its processing lock still takes
// one item from the record's queue when there is one (waiting for one no longer than a worker
// waits for an item) and then ends, dropping that item unprocessed. That loses nothing the
// record's going would not lose anyway: only the record's own workers read its queue, and
// whatever the queue still holds is dropped with the record. The last reference, which may go
// here, waits only for that last cycle.
void NEBPrimitiveConnector::UnlockThreads() {
    EndEmptyStack();
    UpstreamVector held;
    {
        NEBLock lock(&m_heldLock, INFINITE);
        held.swap(m_heldRecords);
    }
    const UpstreamVector current = UpstreamSnapshot();
    for (Upstream* record : held) {
        if (std::find(current.begin(), current.end(), record) == current.end()) record->m_threads.RequestStop();
    }
    for (Upstream* record : held) record->m_threads.UnlockProcessing();
}

// ---- input records -------------------------------------------------------------------------

NEB_ERROR NEBPrimitiveConnector::SetInputThreadInfo(int32_t inputSlot, int32_t threadMode,
                                                    int32_t queueSize) {
    if (!m_pPrimitive) return NEB_NOT_INITIALIZED;
    if (m_pPrimitive->GetInputSlotCount() <= 0) {
        nebGatedAssert("GetInputSlotCount() > 0", __FILE__, __LINE__);
        return NEB_NOT_SUPPORTED_ON_PLATFORM;
    }
    if (inputSlot < 0) return NEB_INVALID_PARAM;
    bool inRange = false;
    NEBRefPtr<Upstream> record = UpstreamAt(inputSlot, &inRange);
    if (!record) return NEB_OK;
    if (threadMode == record->m_threadMode) {
        record->m_queue.SetQueueSize(queueSize);
    } else if (threadMode == THREAD_MODE_QUEUED) {
        record->m_queue.SetQueueSize(queueSize);
        record->m_threadMode = THREAD_MODE_QUEUED;
    } else {
        record->m_threadMode = THREAD_MODE_SYNC;
        record->m_queue.SetQueueSize(queueSize);
        record->m_threads.Stop();
    }
    return NEB_OK;
}

int32_t NEBPrimitiveConnector::GetInputThreadMode(int32_t inputSlot) {
    if (m_pPrimitive && m_pPrimitive->GetInputSlotCount() <= 0) return THREAD_MODE_QUEUED;
    bool inRange = false;
    NEBRefPtr<Upstream> record = UpstreamAt(inputSlot, &inRange);
    return record ? record->m_threadMode.load() : THREAD_MODE_SYNC;
}

int32_t NEBPrimitiveConnector::GetQueueSize(int32_t inputSlot) {
    const int32_t inputCount = m_pPrimitive ? m_pPrimitive->GetInputSlotCount() : 0;
    if (inputSlot < 0 || inputSlot >= inputCount) {
        nebTrace(0, kScope, L"GetQueueSize() - input slot %d is not found", inputSlot);
        return 0;
    }
    bool inRange = false;
    NEBRefPtr<Upstream> record = UpstreamAt(inputSlot, &inRange);
    if (!record) {
        nebTrace(0, kScope, L"GetQueueSize() - input slot %d is not connected ", inputSlot);
        return 0;
    }
    return record->m_queue.GetQueueSize();
}

NEB_ERROR NEBPrimitiveConnector::SetUpstreamConnector(int32_t inputSlot,
                                                      NEBPrimitiveConnector* upstream,
                                                      int32_t outputSlot) {
    if (!m_pPrimitive) {
        nebTrace(0, kScope, L"SetUpstreamConnector() - Primitive not Initialized");
        return NEB_NOT_INITIALIZED;
    }
    const int32_t inputCount = m_pPrimitive->GetInputSlotCount();
    if (inputSlot < 0 || (upstream && inputSlot >= inputCount)) return NEB_INVALID_PARAM;
    // Records that leave the vector are released after the links lock: releasing a record
    // stops its thread, which may be waiting for that lock.
    UpstreamVector dropped;
    {
        NEBLock lock(&m_linksLock, INFINITE);
        NEBRefPtr<Upstream> old;
        if (inputSlot < static_cast<int32_t>(m_upstreams.size())) old = m_upstreams[inputSlot];
        const size_t count = inputCount > 0 ? static_cast<size_t>(inputCount) : 0;
        for (size_t k = count; k < m_upstreams.size(); ++k) dropped.push_back(m_upstreams[k]);
        m_upstreams.resize(count);
        if (inputSlot < inputCount) {
            // The same link again (a renegotiation) keeps its record, so its queued frames and
            // its thread carry on.
            const bool sameLink = old && upstream && old->m_pUpstream == upstream &&
                                  old->m_upstreamOutputSlot == outputSlot;
            if (!sameLink) {
                NEBRefPtr<Upstream> record(new Upstream(upstream, outputSlot));
                if (old) {
                    record->m_threadMode = old->m_threadMode.load();
                    record->m_queue.SetQueueSize(old->m_queue.GetQueueSize());
                }
                m_upstreams[inputSlot] = record;
                dropped.push_back(old);
            }
        }
    }
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveConnector::GetUpstreamConnector(int32_t inputSlot,
                                                      NEBPrimitiveConnector** upstream,
                                                      int32_t* outputSlot) {
    if (!upstream) return NEB_INVALID_POINTER;
    *upstream = nullptr;
    bool inRange = false;
    NEBRefPtr<Upstream> record = UpstreamAt(inputSlot, &inRange);
    if (!inRange) return NEB_INVALID_PARAM;
    if (!record) return NEB_FAIL;
    if (outputSlot) *outputSlot = record->m_upstreamOutputSlot;
    if (!record->m_pUpstream) return NEB_FAIL;
    *upstream = record->m_pUpstream;
    (*upstream)->Acquire();
    return NEB_OK;
}

int32_t NEBPrimitiveConnector::GetUpstreamCount() {
    NEBLock lock(&m_linksLock, INFINITE);
    return static_cast<int32_t>(m_upstreams.size());
}

NEB_ERROR NEBPrimitiveConnector::UpdateInputSlots() {
    if (!m_pPrimitive) return NEB_NOT_INITIALIZED;
    const int32_t inputCount = m_pPrimitive->GetInputSlotCount();
    UpstreamVector old;
    {
        NEBLock lock(&m_linksLock, INFINITE);
        old.swap(m_upstreams);
        m_upstreams.resize(inputCount > 0 ? static_cast<size_t>(inputCount) : 0);
    }
    for (size_t slot = 0; slot < old.size(); ++slot) {
        Upstream* record = old[slot];
        if (!record || !record->m_pUpstream) continue;
        if (static_cast<int32_t>(slot) < inputCount) {
            record->m_pUpstream->SetDownStreamConnector(record->m_upstreamOutputSlot, this,
                                                        static_cast<int32_t>(slot));
        } else {
            record->m_pUpstream->SetDownStreamConnector(record->m_upstreamOutputSlot, nullptr, 0);
        }
    }
    return NEB_OK;
}

// ---- output links --------------------------------------------------------------------------

NEB_ERROR NEBPrimitiveConnector::SetDownStreamConnector(int32_t outputSlot,
                                                        NEBPrimitiveConnector* downstream,
                                                        int32_t inputSlot) {
    if (!m_pPrimitive) {
        nebTrace(0, kScope, L"SetDownStreamConnector() - Primitive not Initialized");
        return NEB_NOT_INITIALIZED;
    }
    const int32_t outputCount = m_pPrimitive->GetOutputSlotCount();
    if (outputSlot < 0 || outputSlot >= outputCount) return NEB_INVALID_PARAM;
    NEBRefPtr<Downstream> old;
    {
        NEBLock lock(&m_linksLock, INFINITE);
        m_downstreams.resize(static_cast<size_t>(outputCount));
        old = m_downstreams[outputSlot];
    }
    const bool sameLink = old && old->m_pDownstream == downstream && old->m_inputSlot == inputSlot;
    if (downstream && !sameLink) {
        // Linking renegotiates down the chain, so a cycle would recurse without end.
        if (ReachesDownstream(downstream, this)) return NEB_INVALID_PARAM;
        NEBRefPtr<NEBPrimitive> downstreamPrimitive;
        downstream->GetPrimitive(&downstreamPrimitive);
        if (downstreamPrimitive &&
            (inputSlot < 0 || inputSlot >= downstreamPrimitive->GetInputSlotCount()))
            return NEB_INVALID_PARAM;
    }
    if (old && old->m_pDownstream && !sameLink) {
        {
            NEBLock lock(&m_linksLock, INFINITE);
            if (outputSlot < static_cast<int32_t>(m_downstreams.size()))
                m_downstreams[outputSlot] = NEBRefPtrAdapted<Downstream>();
        }
        Unlink(old->m_pDownstream, old->m_inputSlot);
    }
    // Unlinking ends here: there is no downstream connector to negotiate with or to tell.
    if (!downstream) return NEB_OK;

    const NEB_ERROR result = Negotiate(outputSlot, downstream, inputSlot);
    {
        NEBRefPtr<Downstream> link(new Downstream(downstream, inputSlot, result));
        NEBLock lock(&m_linksLock, INFINITE);
        if (outputSlot < static_cast<int32_t>(m_downstreams.size())) m_downstreams[outputSlot] = link;
    }
    downstream->SetUpstreamConnector(inputSlot, this, outputSlot);
    downstream->UpdateOutputSlots();
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveConnector::Negotiate(int32_t outputSlot, NEBPrimitiveConnector* downstream,
                                           int32_t inputSlot) {
    NEBRefPtr<NEBPrimitive> peer;
    downstream->GetPrimitive(&peer);
    if (!peer) return NEB_OK;
    // Reset the downstream input first; its answer does not matter.
    peer->ConnectInputSlot(inputSlot, nullptr);
    NEBRefPtr<NEBSlotDescription> proposal;
    NEB_ERROR err = peer->GetInputSlotDescription(inputSlot, &proposal);
    if (err != NEB_OK) return err;
    err = m_pPrimitive->ConnectOutputSlot(outputSlot, proposal);
    if (err != NEB_OK) return err;
    NEBRefPtr<NEBSlotDescription> produced;
    err = m_pPrimitive->GetOutputSlotDescription(outputSlot, &produced);
    if (err != NEB_OK) return err;
    return peer->ConnectInputSlot(inputSlot, produced);
}

void NEBPrimitiveConnector::Unlink(NEBPrimitiveConnector* downstream, int32_t inputSlot) {
    downstream->SetUpstreamConnector(inputSlot, nullptr, 0);
    NEBRefPtr<NEBPrimitive> peer;
    downstream->GetPrimitive(&peer);
    if (peer) peer->ConnectInputSlot(inputSlot, nullptr);
    downstream->UpdateOutputSlots();
}

NEB_ERROR NEBPrimitiveConnector::GetDownstreamConnector(int32_t outputSlot,
                                                        NEBPrimitiveConnector** downstream,
                                                        int32_t* inputSlot,
                                                        NEB_ERROR* negotiationResult) {
    if (!downstream) return NEB_INVALID_POINTER;
    NEBRefPtr<Downstream> link;
    {
        NEBLock lock(&m_linksLock, INFINITE);
        if (outputSlot < 0 || outputSlot >= static_cast<int32_t>(m_downstreams.size()))
            return NEB_INVALID_PARAM;
        link = m_downstreams[outputSlot];
    }
    *downstream = nullptr;
    if (!link || !link->m_pDownstream) return NEB_FAIL;
    *downstream = link->m_pDownstream;
    (*downstream)->Acquire();
    if (inputSlot) *inputSlot = link->m_inputSlot;
    if (negotiationResult) *negotiationResult = link->m_negotiationResult;
    return NEB_OK;
}

int32_t NEBPrimitiveConnector::GetDownstreamCount() {
    NEBLock lock(&m_linksLock, INFINITE);
    return static_cast<int32_t>(m_downstreams.size());
}

NEB_ERROR NEBPrimitiveConnector::UpdateOutputSlots() {
    if (!m_pPrimitive) return NEB_NOT_INITIALIZED;
    const int32_t outputCount = m_pPrimitive->GetOutputSlotCount();
    const size_t count = outputCount > 0 ? static_cast<size_t>(outputCount) : 0;
    DownstreamVector old;
    {
        // Slots that stay keep their link until it is renegotiated, so frames flowing meanwhile
        // are still delivered.
        NEBLock lock(&m_linksLock, INFINITE);
        old = m_downstreams;
        m_downstreams.resize(count);
    }
    for (size_t slot = 0; slot < old.size(); ++slot) {
        Downstream* link = old[slot];
        if (!link || !link->m_pDownstream) continue;
        if (slot < count) {
            SetDownStreamConnector(static_cast<int32_t>(slot), link->m_pDownstream,
                                   link->m_inputSlot);
        } else {
            Unlink(link->m_pDownstream, link->m_inputSlot);
        }
    }
    return NEB_OK;
}

// Nothing is dropped or replaced here: frames flow on through every record, and no thread is
// stopped or waited for. The negotiation itself calls both primitives of the link, which may be
// inside their Process on their connector threads: it is left to this connector, which makes it
// between two of its Process calls.
NEB_ERROR NEBPrimitiveConnector::RenegotiateInputSlots() {
    if (!m_pPrimitive) return NEB_NOT_INITIALIZED;
    const int32_t inputCount = m_pPrimitive->GetInputSlotCount();
    const size_t count = inputCount > 0 ? static_cast<size_t>(inputCount) : 0;
    {
        NEBLock lock(&m_linksLock, INFINITE);
        // Unlinked records beyond the slots (the source record of a primitive without input
        // slots among them) are left as they are.
        for (size_t slot = count; slot < m_upstreams.size(); ++slot) {
            if (m_upstreams[slot] && m_upstreams[slot]->m_pUpstream) return NEB_WRONG_STATE;
        }
        if (m_upstreams.size() < count) m_upstreams.resize(count);
    }
    for (size_t slot = 0; slot < count; ++slot) MarkRenegotiation(static_cast<int32_t>(slot));
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveConnector::RenegotiateOutputSlots() {
    if (!m_pPrimitive) return NEB_NOT_INITIALIZED;
    const int32_t outputCount = m_pPrimitive->GetOutputSlotCount();
    const size_t count = outputCount > 0 ? static_cast<size_t>(outputCount) : 0;
    DownstreamVector links;
    {
        NEBLock lock(&m_linksLock, INFINITE);
        for (size_t slot = count; slot < m_downstreams.size(); ++slot) {
            if (m_downstreams[slot] && m_downstreams[slot]->m_pDownstream) return NEB_WRONG_STATE;
        }
        m_downstreams.resize(count);
        links = m_downstreams;
    }
    for (Downstream* link : links) {
        if (link && link->m_pDownstream) link->m_pDownstream->MarkRenegotiation(link->m_inputSlot);
    }
    return NEB_OK;
}

void NEBPrimitiveConnector::MarkRenegotiation(int32_t inputSlot) {
    bool inRange = false;
    NEBRefPtr<Upstream> record = UpstreamAt(inputSlot, &inRange);
    if (!record || !record->m_pUpstream) return;
    record->m_renegotiate = true;
    m_renegotiationPending = true;
}

// A frame that the upstream made before the new negotiation may still be queued here: it meets
// the new description, as it would have had the host renegotiated between the two Process calls.
bool NEBPrimitiveConnector::ApplyRenegotiations() {
    if (!m_renegotiationPending.load() || !m_renegotiationPending.exchange(false)) return false;
    PrimitiveLock lock(this);
    const UpstreamVector records = UpstreamSnapshot();
    bool renegotiated = false;
    for (size_t slot = 0; slot < records.size(); ++slot) {
        Upstream* record = records[slot];
        if (!record || !record->m_pUpstream || !record->m_renegotiate.exchange(false)) continue;
        NEBPrimitiveConnector* upstream = record->m_pUpstream;
        PrimitiveLock upstreamLock(upstream);
        upstream->RenegotiateLink(record->m_upstreamOutputSlot, this, static_cast<int32_t>(slot));
        renegotiated = true;
    }
    if (!renegotiated) return false;
    // This primitive's outputs may have changed with its inputs: what follows negotiates again,
    // before its own next frame.
    for (Downstream* link : DownstreamSnapshot()) {
        if (link && link->m_pDownstream) link->m_pDownstream->MarkRenegotiation(link->m_inputSlot);
    }
    return true;
}

NEB_ERROR NEBPrimitiveConnector::RenegotiateLink(int32_t outputSlot,
                                                 NEBPrimitiveConnector* downstream,
                                                 int32_t inputSlot) {
    if (!m_pPrimitive) return NEB_NOT_INITIALIZED;
    NEBRefPtr<Downstream> link = DownstreamAt(outputSlot);
    if (!link || link->m_pDownstream != downstream || link->m_inputSlot != inputSlot) return NEB_OK;
    const NEB_ERROR result = Negotiate(outputSlot, downstream, inputSlot);
    NEBRefPtr<Downstream> renewed(new Downstream(downstream, inputSlot, result));
    {
        NEBLock lock(&m_linksLock, INFINITE);
        if (outputSlot < static_cast<int32_t>(m_downstreams.size()) && m_downstreams[outputSlot] == link)
            m_downstreams[outputSlot] = renewed;
    }
    return result;
}

// ---- frames --------------------------------------------------------------------------------

NEB_ERROR NEBPrimitiveConnector::Process(int32_t inputSlot, NEBBuffer* frame, bool endOfStream) {
    const HostEntry entry(this);
    if (entry.Refused()) {
        nebTrace(0, kScope, L"Process() - terminated");
        return NEB_WRONG_STATE;
    }
    return Take(inputSlot, frame, endOfStream, -1);
}

NEB_ERROR NEBPrimitiveConnector::Take(int32_t inputSlot, NEBBuffer* frame, bool endOfStream, int64_t run) {
    bool inRange = false;
    NEBRefPtr<Upstream> record = UpstreamAt(inputSlot, &inRange);
    if (!inRange) {
        nebTrace(0, kScope, L"Process() - input slot %d not found", inputSlot);
        return NEB_INVALID_PARAM;
    }
    if (!record) {
        nebTrace(0, kScope, L"Process() - input slot %d not connected", inputSlot);
        return NEB_INVALID_PARAM;
    }
    if (record->m_threadMode != THREAD_MODE_QUEUED) return ProcessInRun(inputSlot, frame, endOfStream, run);
    Enqueue(record, inputSlot, frame, endOfStream, run < 0 ? RunOf(m_stateWord.load()) : static_cast<uint32_t>(run));
    return NEB_OK;
}

void NEBPrimitiveConnector::Enqueue(Upstream* record, int32_t inputSlot, NEBBuffer* frame,
                                    bool endOfStream, uint32_t run) {
    QueueData item;
    item.inputSlot = inputSlot;
    item.data = frame;
    item.endOfStream = endOfStream;
    item.run = run;
    for (;;) {
        if (record->m_queue.Add(0, item, 0, kEnqueueSliceMs)) return;
        if (record->m_queue.GetQueueSize() < 1) return;  // a queue without places drops frames
        // Still full. Give up when the frame could no longer be taken: this connector stops,
        // empties its stack (a queued frame would be dropped when taken) or has left the frame's
        // run, or the record left its slot or its thread. Waiting on would hold the producer for
        // ever.
        const uint64_t now = m_stateWord.load();
        if (m_bRequestEmptyStack || IsStoppedState(StateOf(now)) || RunOf(now) != run ||
            record->m_threadMode != THREAD_MODE_QUEUED)
            return;
        bool inRange = false;
        if (UpstreamAt(inputSlot, &inRange) != record) return;
    }
}

NEB_ERROR NEBPrimitiveConnector::ProcessSync(int32_t inputSlot, NEBBuffer* frame, bool endOfStream) {
    const HostEntry entry(this);
    if (entry.Refused()) {
        nebTrace(0, kScope, L"ProcessSync() - terminated");
        return NEB_WRONG_STATE;
    }
    return ProcessInRun(inputSlot, frame, endOfStream, -1);
}

// Every look at the state also looks at the run: a seek, or a stop and the next start, may come
// between any two of them (neither waits for a host thread, which carries the frame down the
// synchronous links on its own), and what this frame brings belongs to the run it was taken in.
NEB_ERROR NEBPrimitiveConnector::ProcessInRun(int32_t inputSlot, NEBBuffer* frame, bool endOfStream,
                                              int64_t takenIn) {
    if (!m_pPrimitive) {
        nebTrace(0, kScope, L"ProcessSync() - Primitive not Initialized");
        return NEB_NOT_INITIALIZED;
    }
    const uint64_t taken = m_stateWord.load();
    if (StoppedOrEofIn(taken)) return StateOf(taken) == NEB_PIPELINE_STATE_EOF ? NEB_EOF : NEB_OK;
    // The run this frame is taken in: what it brings belongs to that run only. One taken upstream
    // in a run this connector has left is dropped, as that run's queued frames were.
    const uint32_t run = takenIn < 0 ? RunOf(taken) : static_cast<uint32_t>(takenIn);
    if (RunOf(taken) != run) return NEB_OK;
    auto leftRun = [&](uint64_t now) { return StoppedOrEofIn(now) || RunOf(now) != run; };

    const int32_t outputCount = m_pPrimitive->GetOutputSlotCount();
    OutputArray outputs(outputCount);
    // Read under m_lock, as Start and Stop change it there (the primitive's Init and
    // Terminate), and held: a Terminate may let it go while this frame is processed.
    NEBRefPtr<NEBPerformanceCounter> counter;
    {
        PrimitiveLock lock(this);
        counter = m_pPrimitive->GetPerformanceCounter();
    }
    if (counter) counter->SetValue(frame ? frame->GetPts() : 0);
    CounterReport report(counter);

    NEBBuffer* input = frame;
    bool endReached = false;
    bool retrying = false;  // the primitive answered that its input is full
    NEB_ERROR result = NEB_OK;
    for (;;) {
        CallBeforeProcess();
        bool left = false;  // processing stopped before the primitive was called
        {
            PrimitiveLock lock(this);
            const uint64_t now = m_stateWord.load();
            // A stop that came after the last look of the retries ends them as that look would.
            if (retrying && StateOf(now) == NEB_PIPELINE_STATE_STOPPED) {
                result = NEB_EOF;
                break;
            }
            if (leftRun(now)) {
                left = true;
            } else {
                ApplyRenegotiations();
                outputs.Empty(0);
                result = m_pPrimitive->Process(inputSlot, input, outputCount, outputs.Data(), endOfStream);
                if (result == NEB_EOF) endReached = true;
                if (m_pPipeline) m_pPipeline->WaitIfPaused(this);
            }
        }
        // The callbacks are made outside the lock, as on every other path.
        if (left) {
            CallAfterProcess();
            return NEB_OK;
        }
        if (result == NEB_INPUT_FULL) {
            neb_sleep(2);
            // One look: the connector got stopped (the retries end with the end of stream), or
            // processing is stopped otherwise, or the run has ended.
            const uint64_t now = m_stateWord.load();
            if (StateOf(now) == NEB_PIPELINE_STATE_STOPPED) {
                result = NEB_EOF;
                break;
            }
            if (leftRun(now)) return NEB_OK;
            retrying = true;
            continue;
        }
        CallAfterProcess();
        const bool deliverEnd = result == NEB_EOF;
        if (result != NEB_OK && result != NEB_EOF && result != NEB_REPEAT) {
            nebTrace(0, kScope, L"ProcessSync()- Process Failed");
            return result;
        }
        for (int32_t k = 0; k < outputCount; ++k) {
            NEBBuffer* output = outputs.At(k);
            if (!output) continue;
            if (output->GetDuration() == 0) {
                NEBRefPtr<NEBSlotDescription> description;
                NEB_ERROR described;
                {
                    // A renegotiation on a downstream connector's thread may be calling the
                    // primitive.
                    PrimitiveLock lock(this);
                    described = m_pPrimitive->GetOutputSlotDescription(k, &description);
                }
                if (described == NEB_OK && description) {
                    NEBRefPtr<NEBVideoSlotDescription> video(description);
                    if (video) output->SetDuration(FrameDuration(video->GetFrameRate()));
                }
            }
            if (input) {
                NEBRefPtr<NEBPropertyStorage> from(input);
                NEBRefPtr<NEBPropertyStorage> to(output);
                if (from && to) from->AddTo(to, false, false);
            }
        }
        for (int32_t k = 0; k < outputCount; ++k) {
            NEBBuffer* output = outputs.At(k);
            if (!output && !deliverEnd) continue;
            NEBRefPtr<Downstream> link = DownstreamAt(k);
            if (!link || !link->m_pDownstream) continue;
            bool stopped;
            {
                NEBLock lock(&m_lock, INFINITE);
                stopped = leftRun(m_stateWord.load());
            }
            if (stopped) {
                CallAfterAll();
                return NEB_OK;
            }
            // In this frame's run: the downstream connector judges it by that run, not by its own
            // at the moment it takes it.
            const NEB_ERROR delivered = link->m_pDownstream->Take(link->m_inputSlot, output, deliverEnd, run);
            if (result != NEB_EOF && delivered != NEB_EOF && delivered != NEB_OK &&
                delivered != NEB_REPEAT) {
                // The run ended while the frame was on its way, and a stop may have rebuilt the
                // links it went down: it is dropped, as the stop drops the run's frames.
                if (leftRun(m_stateWord.load())) {
                    CallAfterAll();
                    return NEB_OK;
                }
                nebTrace(0, kScope, L"ProcessSync()- Process Failed");
                return delivered;
            }
        }
        // A repeated cycle runs without input and copies no properties.
        input = nullptr;
        if (result != NEB_REPEAT) break;
    }
    if (endReached && StoreEndOfStream(run) && m_pPipeline) m_pPipeline->OnConnectorStateChanged();
    CallAfterAll();
    return result;
}

// ---- seek support --------------------------------------------------------------------------

NEB_ERROR NEBPrimitiveConnector::Flush(int32_t inputSlot, int64_t time, int32_t value) {
    if (!m_pPrimitive) return NEB_NOT_INITIALIZED;
    if (inputSlot != -1 && (inputSlot < 0 || inputSlot >= GetUpstreamCount())) return NEB_INVALID_PARAM;
    m_pPrimitive->Flush(inputSlot, time, value);
    const int32_t outputCount = m_pPrimitive->GetOutputSlotCount();
    DownstreamVector links = DownstreamSnapshot();
    for (int32_t k = 0; k < outputCount && k < static_cast<int32_t>(links.size()); ++k) {
        Downstream* link = links[k];
        if (link && link->m_pDownstream) link->m_pDownstream->Flush(link->m_inputSlot, time, value);
    }
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveConnector::ClearInputQueue(int32_t inputSlot) {
    UpstreamVector records = UpstreamSnapshot();
    if (inputSlot != -1 && (inputSlot < 0 || inputSlot >= static_cast<int32_t>(records.size())))
        return NEB_INVALID_PARAM;
    for (size_t slot = 0; slot < records.size(); ++slot) {
        if (records[slot] && (inputSlot == -1 || static_cast<int32_t>(slot) == inputSlot))
            records[slot]->m_queue.Clear();
    }
    for (Downstream* link : DownstreamSnapshot()) {
        if (link && link->m_pDownstream) link->m_pDownstream->ClearInputQueue(-1);
    }
    return NEB_OK;
}

// ---- the connected set ---------------------------------------------------------------------

bool NEBPrimitiveConnector::IsConnectedTo(NEBPrimitiveConnector* other) {
    if (!other) return false;
    if (other == this) return true;
    ConnectorSet connected;
    CollectConnected(connected);
    return connected.count(other) != 0;
}

void NEBPrimitiveConnector::CollectConnected(ConnectorSet& connected) {
    if (!connected.insert(this).second) return;
    for (Upstream* record : UpstreamSnapshot()) {
        if (record && record->m_pUpstream) record->m_pUpstream->CollectConnected(connected);
    }
    for (Downstream* link : DownstreamSnapshot()) {
        if (link && link->m_pDownstream) link->m_pDownstream->CollectConnected(connected);
    }
}

// ---- callbacks -----------------------------------------------------------------------------

NEB_ERROR NEBPrimitiveConnector::AddCallback(int32_t kind, NEBCallback* callback) {
    if (!callback) return NEB_INVALID_POINTER;
    if (kind < NEBCallback::BEFORE_PROCESS || kind > NEBCallback::AFTER_ALL) return NEB_OK;
    NEBLock lock(&m_callbackLock, INFINITE);
    auto list = m_callbacks[kind] ? std::make_shared<CallbackVector>(*m_callbacks[kind])
                                  : std::make_shared<CallbackVector>();
    list->push_back(NEBRefPtr<NEBCallback>(callback));
    m_callbacks[kind] = std::move(list);
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveConnector::RemoveCallback(int32_t kind, NEBCallback* callback) {
    if (kind < NEBCallback::BEFORE_PROCESS || kind > NEBCallback::AFTER_ALL) return NEB_NOT_FOUND;
    std::shared_ptr<const CallbackVector> old;
    {
        NEBLock lock(&m_callbackLock, INFINITE);
        if (!m_callbacks[kind]) return NEB_NOT_FOUND;
        auto list = std::make_shared<CallbackVector>(*m_callbacks[kind]);
        auto position = list->begin();
        while (position != list->end() && static_cast<NEBCallback*>(*position) != callback) ++position;
        if (position == list->end()) return NEB_NOT_FOUND;
        list->erase(position);
        old = std::move(m_callbacks[kind]);
        m_callbacks[kind] = std::move(list);
    }
    // The callback may go with the old list: let it go outside the lock.
    old.reset();
    return NEB_OK;
}

std::shared_ptr<const NEBPrimitiveConnector::CallbackVector> NEBPrimitiveConnector::CallbacksOf(
    int32_t kind) {
    NEBLock lock(&m_callbackLock, INFINITE);
    return m_callbacks[kind];
}

void NEBPrimitiveConnector::CallCallbacks(int32_t kind) {
    std::shared_ptr<const CallbackVector> list = CallbacksOf(kind);
    if (!list) return;
    for (NEBCallback* callback : *list) callback->OnCallback(kind);
}

void NEBPrimitiveConnector::CallBeforeProcess() { CallCallbacks(NEBCallback::BEFORE_PROCESS); }
void NEBPrimitiveConnector::CallAfterProcess() { CallCallbacks(NEBCallback::AFTER_PROCESS); }
void NEBPrimitiveConnector::CallAfterAll() { CallCallbacks(NEBCallback::AFTER_ALL); }

// ---- link snapshots ------------------------------------------------------------------------

NEBPrimitiveConnector::UpstreamVector NEBPrimitiveConnector::UpstreamSnapshot() {
    NEBLock lock(&m_linksLock, INFINITE);
    return m_upstreams;
}

NEBPrimitiveConnector::DownstreamVector NEBPrimitiveConnector::DownstreamSnapshot() {
    NEBLock lock(&m_linksLock, INFINITE);
    return m_downstreams;
}

NEBRefPtr<NEBPrimitiveConnector::Upstream> NEBPrimitiveConnector::UpstreamAt(int32_t inputSlot,
                                                                              bool* inRange) {
    NEBLock lock(&m_linksLock, INFINITE);
    *inRange = inputSlot >= 0 && inputSlot < static_cast<int32_t>(m_upstreams.size());
    return *inRange ? NEBRefPtr<Upstream>(m_upstreams[inputSlot]) : NEBRefPtr<Upstream>();
}

NEBRefPtr<NEBPrimitiveConnector::Downstream> NEBPrimitiveConnector::DownstreamAt(int32_t outputSlot) {
    NEBLock lock(&m_linksLock, INFINITE);
    if (outputSlot < 0 || outputSlot >= static_cast<int32_t>(m_downstreams.size()))
        return NEBRefPtr<Downstream>();
    return m_downstreams[outputSlot];
}

}  // namespace neb
