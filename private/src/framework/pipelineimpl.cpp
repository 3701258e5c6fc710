// The pipeline: creation, destruction, building and linking, queries, callbacks, controllers,
// status listeners and the end time.
#include "framework/pipelineimpl.h"

#include <mutex>
#include <new>

#include "framework/primitivesfactory.h"
#include "framework/resourcesimpl.h"
#include "platform/trace.h"

namespace neb {

namespace {

const wchar_t kScope[] = L"NEBPipelineImpl";
constexpr uint32_t kInfinite = 0xFFFFFFFF;

bool IsMediaSource(NEBPrimitive* primitive) {
    return primitive && NEBRefPtr<NEBMediaSource>(primitive);
}

// Deletes the pipelines whose last reference went on one of their own threads, one after the
// other, on a worker of its own: started when one comes, it ends when none is left.
class PipelineFinisher : public NEBThread {
public:
    void Finish(NEBPipelineImpl* pipeline) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pending.push_back(pipeline);
            if (m_working) return;
            m_working = true;
        }
        // A worker that has found nothing left may still be on its way out, and Start would take
        // it for running: it is waited for first (it waits for nothing).
        RequestStop();
        WaitForStop();
        if (Start()) return;
        nebTrace(0, kScope, L"Release() - no thread could be started to delete the pipeline");
        std::lock_guard<std::mutex> lock(m_lock);
        m_working = false;  // the next one tries again
    }

    void Run() override {
        for (;;) {
            NEBPipelineImpl* pipeline = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_pending.empty()) {
                    m_working = false;
                    return;
                }
                pipeline = m_pending.front();
                m_pending.erase(m_pending.begin());
            }
            delete pipeline;
        }
    }

private:
    std::mutex m_lock;  // guards m_pending and m_working
    neb_vector<NEBPipelineImpl*> m_pending;
    bool m_working = false;  // a worker is started and has not yet found the list empty
};

// Never destroyed: its worker may still be on its way out when the process ends.
PipelineFinisher& Finisher() {
    alignas(PipelineFinisher) static unsigned char storage[sizeof(PipelineFinisher)];
    static PipelineFinisher* finisher = new (storage) PipelineFinisher;
    return *finisher;
}

}  // namespace

NEB_ERROR NEBCreatePipeline(NEBPipeline** pipeline) {
    if (!pipeline) {
        nebTrace(0, kScope, L"NEBCreatePipeline() - Invalid Param");
        return NEB_INVALID_PARAM;
    }
    NEBPipelineImpl* created = new (std::nothrow) NEBPipelineImpl();
    *pipeline = created;
    if (!created) {
        nebTrace(0, kScope, L"NEBCreatePipeline() - No Memory");
        return NEB_NO_MEMORY;
    }
    created->Acquire();
    return NEB_OK;
}

NEBPipelineImpl::NEBPipelineImpl() {
    m_pPlaybackController = new NEBPlaybackControllerImpl(this);
    m_endTime.controller = m_pPlaybackController;
    m_pResources = new NEBResourcesImpl();
    AddPlaybackController(m_pPlaybackController);
}

NEBPipelineImpl::~NEBPipelineImpl() {
    // Nothing released during teardown may delete this object a second time.
    neb_atomic_inc(&m_refCount);
    Terminate();
    StopCommandThread();
    m_pResources = 0;
    neb_atomic_dec(&m_refCount);
}

NEB_ERROR NEBPipelineImpl::QueryInterface(NEBIID iid, void** out) {
    return NEBPropertyStorageImpl_T<NEBInterfaceImpl<NEBPipeline>>::QueryInterface(iid, out);
}

// The finisher's delete stops the pipeline and waits for its threads, the one that let the last
// reference go among them: that one goes on with its cycle, or its command, in a pipeline that is
// still whole, and ends as the stop asks.
int32_t NEBPipelineImpl::Release() {
    const int32_t count = neb_atomic_dec(&m_refCount);
    if (count != 0) return count;
    // A host thread inside a connector counts as one of the pipeline's threads: Terminate waits
    // for it to leave.
    if (OnConnectorThread() || OnCommandThread() || NEBPrimitiveConnector::ThreadIsInside(this)) {
        // Counted again while it waits for the finisher, so that a reference taken and let go
        // meanwhile (by this thread, on its way out) never deletes it a second time.
        neb_atomic_inc(&m_refCount);
        Finisher().Finish(this);
    } else {
        delete this;
    }
    return 0;
}

// ---- lists ---------------------------------------------------------------------------------------

NEBPrimitiveConnector* NEBPipelineImpl::FindConnector(NEBPrimitive* primitive) {
    for (NEBPrimitiveConnector* connector : m_connectors) {
        NEBRefPtr<NEBPrimitive> held;
        connector->GetPrimitive(&held);
        if (held == primitive) return connector;
    }
    return nullptr;
}

NEBPrimitiveConnector* NEBPipelineImpl::AppendConnector(NEBPrimitive* primitive) {
    NEBRefPtr<NEBPrimitiveConnector> connector = new NEBPrimitiveConnector(this, primitive);
    m_connectors.push_back(connector);
    return connector;
}

NEBPipelineImpl::ConnectorVector NEBPipelineImpl::SnapshotConnectors() {
    NEBLock lock(&m_connectorsLock, kInfinite);
    return m_connectors;
}

NEBPipelineImpl::ControllerVector NEBPipelineImpl::SnapshotControllers() {
    NEBLock lock(&m_connectorsLock, kInfinite);
    return m_playbackControllers;
}

NEB_ERROR NEBPipelineImpl::GetConnectorForPrimitive(NEBPrimitive* primitive,
                                                    NEBPrimitiveConnector** connector) {
    if (!connector) return NEB_INVALID_POINTER;
    NEBLock lock(&m_connectorsLock, kInfinite);
    NEBPrimitiveConnector* found = FindConnector(primitive);
    if (!found) return NEB_FAIL;
    found->Acquire();
    *connector = found;
    return NEB_OK;
}

int32_t NEBPipelineImpl::GetConnectorCount() { return GetPrimitiveCount(); }

NEB_ERROR NEBPipelineImpl::GetConnector(uint32_t index, NEBPrimitiveConnector** connector) {
    NEBLock lock(&m_connectorsLock, kInfinite);
    if (!connector || index >= m_connectors.size()) return NEB_INVALID_PARAM;
    NEBPrimitiveConnector* found = m_connectors[index];
    found->Acquire();
    *connector = found;
    return NEB_OK;
}

int32_t NEBPipelineImpl::GetPrimitiveCount() {
    NEBLock lock(&m_connectorsLock, kInfinite);
    return static_cast<int32_t>(m_connectors.size());
}

NEB_ERROR NEBPipelineImpl::GetPrimitive(uint32_t index, NEBPrimitive** primitive) {
    NEBLock lock(&m_connectorsLock, kInfinite);
    if (!primitive || index >= m_connectors.size()) return NEB_INVALID_PARAM;
    m_connectors[index]->GetPrimitive(primitive);
    return NEB_OK;
}

// ---- adding and removing ---------------------------------------------------------------------

// A media source's listener is registered and unregistered outside m_connectorsLock: a property
// change on the source takes the source's listener lock and then, in the hook, ours.
void NEBPipelineImpl::ListenToSource(NEBPrimitive* primitive, bool listen) {
    if (!IsMediaSource(primitive)) return;
    if (listen)
        primitive->RegisterListener(this);
    else
        primitive->UnregisterListener(this);
}

NEB_ERROR NEBPipelineImpl::Add(NEBPrimitive* primitive) {
    if (!primitive) {
        nebTrace(0, kScope, L"Add() - Invalid Param");
        return NEB_INVALID_PARAM;
    }
    {
        NEBLock lock(&m_connectorsLock, kInfinite);
        if (FindConnector(primitive)) return NEB_INVALID_PARAM;
        AppendConnector(primitive);
    }
    ListenToSource(primitive, true);
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::Remove(NEBPrimitive* primitive) {
    if (!primitive) {
        nebTrace(0, kScope, L"Remove() - Invalid Param");
        return NEB_INVALID_PARAM;
    }
    if (RefusedWhileRunning(L"Remove() - wrong state")) return NEB_WRONG_STATE;
    // Let go after every lock: the last reference terminates the primitive under the connector's
    // lock, which is never taken under m_relinkLock.
    NEBRefPtr<NEBPrimitiveConnector> connector;
    StateGuard state(this);
    if (RefusedWhileRunning(L"Remove() - wrong state")) return NEB_WRONG_STATE;
    NEBLock relink(&m_relinkLock, kInfinite);
    if (GetConnectorForPrimitive(primitive, &connector) != NEB_OK || !connector)
        return NEB_INVALID_PARAM;
    ListenToSource(primitive, false);
    {
        // The end time must never call a released source.
        std::lock_guard<std::mutex> endTimeLock(m_endTimeLock);
        NEBRefPtr<NEBMediaSource> source(primitive);
        if (source && m_endTime.reference == source) m_endTime.reference = nullptr;
    }
    NEBLock lock(&m_connectorsLock, kInfinite);
    const int32_t outputs = connector->GetDownstreamCount();
    for (int32_t slot = 0; slot < outputs; ++slot) {
        NEBRefPtr<NEBPrimitiveConnector> downstream;
        if (connector->GetDownstreamConnector(slot, &downstream, nullptr, nullptr) == NEB_OK &&
            downstream)
            connector->SetDownStreamConnector(slot, nullptr, 0);
    }
    const int32_t inputs = connector->GetUpstreamCount();
    for (int32_t slot = 0; slot < inputs; ++slot) {
        NEBRefPtr<NEBPrimitiveConnector> upstream;
        int32_t upstreamSlot = -1;
        if (connector->GetUpstreamConnector(slot, &upstream, &upstreamSlot) == NEB_OK && upstream)
            upstream->SetDownStreamConnector(upstreamSlot, nullptr, 0);
    }
    for (auto it = m_connectors.begin(); it != m_connectors.end(); ++it) {
        if (*it == connector) {
            m_connectors.erase(it);
            return NEB_OK;
        }
    }
    return NEB_INVALID_PARAM;
}

// ---- linking ---------------------------------------------------------------------------------

// Links and thread settings change only while the pipeline is stopped, when no connector thread
// exists: a running one may be waiting for a place in the queue that a new size replaces, or
// inside the record that relinking drops, and a seek may hold it.
//
// A call asks this first without any lock. The state is stopped from the end of a Stop, which
// has waited for every connector thread, to the end of the next Play or Step, which starts them;
// so a call that reads any other state is refused at once, on whatever thread: it never waits
// for a Stop or Seek that holds the state lock while it waits for the connector threads (a
// connector thread asking would wait for the lock's holder, which waits for it). A connector
// thread of this pipeline is refused whatever state it reads: Play starts the threads before the
// state becomes playing. A call that reads stopped asks again under the state lock, which
// decides: no Play or Step has started threads meanwhile.
bool NEBPipelineImpl::RefusedWhileRunning(const wchar_t* message) {
    if (m_state == NEB_PIPELINE_STATE_STOPPED && !OnConnectorThread()) return false;
    nebTrace(0, kScope, L"%s", message);
    return true;
}

bool NEBPipelineImpl::OnConnectorThread() {
    return NEBPrimitiveConnector::PipelineOfThisThread() == static_cast<NEBPipeline*>(this);
}

NEB_ERROR NEBPipelineImpl::Connect(int32_t threadMode, int32_t queueSize, NEBPrimitive* upstream,
                                   int32_t outputSlot, NEBPrimitive* downstream,
                                   int32_t inputSlot) {
    if (!downstream) {
        nebTrace(0, kScope, L"Connect() - Invalid Param");
        return NEB_INVALID_PARAM;
    }
    // A primitive linked to itself would close a cycle: refused before anything is added,
    // so the pipeline stays as it was.
    if (upstream == downstream) {
        nebTrace(0, kScope, L"Connect() - a primitive cannot feed itself");
        return NEB_INVALID_PARAM;
    }
    if (RefusedWhileRunning(L"Connect() - wrong state")) return NEB_WRONG_STATE;
    StateGuard state(this);
    if (RefusedWhileRunning(L"Connect() - wrong state")) return NEB_WRONG_STATE;
    NEBLock relink(&m_relinkLock, kInfinite);
    NEBPrimitiveConnector* upstreamConnector = nullptr;
    NEBPrimitiveConnector* downstreamConnector = nullptr;
    bool newUpstream = false;
    bool newDownstream = false;
    NEB_ERROR result = NEB_OK;
    {
        NEBLock lock(&m_connectorsLock, kInfinite);
        // The downstream is looked up only after the upstream has its connector, so one
        // primitive never gets two.
        if (upstream) upstreamConnector = FindConnector(upstream);
        if (!upstreamConnector && upstream) {
            upstreamConnector = AppendConnector(upstream);
            newUpstream = true;
        }
        downstreamConnector = FindConnector(downstream);
        if (!downstreamConnector) {
            downstreamConnector = AppendConnector(downstream);
            newDownstream = true;
        }
        if (upstreamConnector)
            result = upstreamConnector->SetDownStreamConnector(outputSlot, downstreamConnector,
                                                               inputSlot);
        downstreamConnector->SetInputThreadInfo(inputSlot, threadMode, queueSize);
    }
    if (newUpstream) ListenToSource(upstream, true);
    if (newDownstream) ListenToSource(downstream, true);
    return result;
}

NEB_ERROR NEBPipelineImpl::Disconnect(NEBPrimitive* primitive, int32_t outputSlot) {
    if (!primitive) {
        nebTrace(0, kScope, L"Disconnect() - Invalid Param");
        return NEB_INVALID_PARAM;
    }
    if (RefusedWhileRunning(L"Disconnect() - wrong state")) return NEB_WRONG_STATE;
    StateGuard state(this);
    if (RefusedWhileRunning(L"Disconnect() - wrong state")) return NEB_WRONG_STATE;
    NEBLock relink(&m_relinkLock, kInfinite);
    {
        NEBLock lock(&m_connectorsLock, kInfinite);
        if (NEBPrimitiveConnector* connector = FindConnector(primitive))
            connector->SetDownStreamConnector(outputSlot, nullptr, 0);
        primitive->ConnectOutputSlot(outputSlot, nullptr);
    }
    UpdateInputSlots(primitive);
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::GetThreadInfo(NEBPrimitive* primitive, int32_t inputSlot,
                                         int32_t* threadMode, int32_t* queueSize) {
    if (!primitive) {
        nebTrace(0, kScope, L"GetThreadInfo() - Invalid Param pPrimitive=NULL");
        return NEB_INVALID_PARAM;
    }
    NEBRefPtr<NEBPrimitiveConnector> connector;
    if (GetConnectorForPrimitive(primitive, &connector) != NEB_OK) {
        nebTrace(0, kScope, L"GetThreadInfo() - Invalid Param : Primitive %s not found",
                 primitive->GetName());
        return NEB_INVALID_PARAM;
    }
    if (threadMode) *threadMode = connector->GetInputThreadMode(inputSlot);
    if (queueSize) *queueSize = connector->GetQueueSize(inputSlot);
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::SetThreadInfo(NEBPrimitive* primitive, int32_t inputSlot,
                                         int32_t threadMode, int32_t queueSize) {
    if (!primitive) {
        nebTrace(0, kScope, L"SetThreadInfo() - Invalid Param pPrimitive=NULL");
        return NEB_INVALID_PARAM;
    }
    if (RefusedWhileRunning(L"SetThreadInfo() - wrong state")) return NEB_WRONG_STATE;
    NEBRefPtr<NEBPrimitiveConnector> connector;
    if (GetConnectorForPrimitive(primitive, &connector) != NEB_OK) {
        nebTrace(0, kScope, L"SetThreadInfo() - Invalid Param : Primitive %s not found",
                 primitive->GetName());
        return NEB_INVALID_PARAM;
    }
    StateGuard state(this);
    if (RefusedWhileRunning(L"SetThreadInfo() - wrong state")) return NEB_WRONG_STATE;
    connector->SetInputThreadInfo(inputSlot, threadMode, queueSize);
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::UpdateInputSlots(NEBPrimitive* primitive) {
    return UpdateSlots(primitive, true);
}

NEB_ERROR NEBPipelineImpl::UpdateOutputSlots(NEBPrimitive* primitive) {
    return UpdateSlots(primitive, false);
}

// Stopped, the connector makes its records anew as for a new link: no connector thread runs, so
// none is waited for. Otherwise, or on a connector thread (which runs already while Play, still
// stopped, starts the threads), the links are marked to be negotiated again where they are, with
// no lock held that a stop or a seek holds while it waits for the connector threads: dropping a
// record would lose its queued frames and wait for its threads, the caller's perhaps, and a
// record made anew would be synchronous and without places under the running threads. The
// negotiation calls the primitives of the link, which may be inside their Process on their
// threads: each downstream connector makes it itself before its next Process.
//
// A Stop makes the marked renegotiations once the threads have ended and the state reads stopped,
// and a stop that made them before the marks were set here leaves them to this call: it looks at
// the state once the marks are set and, when it reads stopped, makes them under the state lock
// while the pipeline is still stopped. Any other state it reads is left before the marks by the
// stop that follows, which makes them in turn once it has stored its stopped state. So the call
// never waits for a stop that is still stopping the connectors: called from a Process on a host
// thread, it holds the lock of a connector that such a stop takes. On a connector thread the stop
// has not yet waited for the thread.
//
// A thread that holds a connector's lock (a primitive's Process on a host thread) never waits for
// the state lock at all: the command holding it (a Play starting the connectors, which stops them
// again when a listener stops or an Init fails) may be waiting for that connector's lock. It only
// marks the links, whatever the state: a stopped pipeline then has a command running that stops
// the connector it is in, once it has returned, and makes the marked renegotiations (a Stop, or a
// start that fails); a start that succeeds leaves them to the connectors.
NEB_ERROR NEBPipelineImpl::UpdateSlots(NEBPrimitive* primitive, bool inputs) {
    const bool mayWait = !OnConnectorThread() && !NEBPrimitiveConnector::ThreadHoldsLockOf(this);
    if (m_state == NEB_PIPELINE_STATE_STOPPED && mayWait) {
        StateGuard state(this);
        if (m_state == NEB_PIPELINE_STATE_STOPPED) {
            NEBLock relink(&m_relinkLock, kInfinite);
            NEBRefPtr<NEBPrimitiveConnector> connector;
            if (GetConnectorForPrimitive(primitive, &connector) != NEB_OK) return NEB_OK;
            if (inputs)
                connector->UpdateInputSlots();
            else
                connector->UpdateOutputSlots();
            return NEB_OK;
        }
    }
    {
        NEBLock relink(&m_relinkLock, kInfinite);
        NEBRefPtr<NEBPrimitiveConnector> connector;
        if (GetConnectorForPrimitive(primitive, &connector) != NEB_OK) return NEB_OK;
        const NEB_ERROR err =
            inputs ? connector->RenegotiateInputSlots() : connector->RenegotiateOutputSlots();
        if (err == NEB_WRONG_STATE) {
            nebTrace(0, kScope, L"%s",
                     inputs ? L"UpdateInputSlots() - wrong state" : L"UpdateOutputSlots() - wrong state");
            return NEB_WRONG_STATE;
        }
    }
    if (m_state == NEB_PIPELINE_STATE_STOPPED && mayWait) {
        StateGuard guard(this);
        if (m_state == NEB_PIPELINE_STATE_STOPPED) ApplyMarkedRenegotiations();
    }
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::GetOutConnection(NEBPrimitive* primitive, int32_t outputSlot,
                                            NEBPrimitive** downstream, int32_t* inputSlot,
                                            NEB_ERROR* linkResult) {
    NEBRefPtr<NEBPrimitiveConnector> connector;
    const NEB_ERROR err = GetConnectorForPrimitive(primitive, &connector);
    if (err != NEB_OK) {
        nebTrace(0, kScope, L"GetOutConnection - GetConnectorForPrimitive Failed");
        return err;
    }
    NEBRefPtr<NEBPrimitiveConnector> linked;
    connector->GetDownstreamConnector(outputSlot, &linked, inputSlot, linkResult);
    if (!linked) return NEB_FAIL;
    if (downstream) {
        linked->GetPrimitive(downstream);
    }
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::GetInConnection(NEBPrimitive* primitive, int32_t inputSlot,
                                           NEBPrimitive** upstream, int32_t* outputSlot,
                                           NEB_ERROR* linkResult) {
    NEBLock lock(&m_connectorsLock, kInfinite);
    for (NEBPrimitiveConnector* connector : m_connectors) {
        const int32_t outputs = connector->GetDownstreamCount();
        for (int32_t slot = 0; slot < outputs; ++slot) {
            NEBRefPtr<NEBPrimitiveConnector> linked;
            int32_t linkedSlot = -1;
            connector->GetDownstreamConnector(slot, &linked, &linkedSlot, linkResult);
            if (!linked) continue;
            NEBRefPtr<NEBPrimitive> linkedPrimitive;
            NEB_ERROR err = linked->GetPrimitive(&linkedPrimitive);
            if (err != NEB_OK && err != NEB_REPEAT) {
                nebTrace(0, kScope, L"GetInConnection - GetPrimitive Failed");
                return err;
            }
            if (linkedPrimitive != primitive || linkedSlot != inputSlot) continue;
            if (outputSlot) *outputSlot = slot;
            if (upstream) {
                err = connector->GetPrimitive(upstream);
                if (err != NEB_OK && err != NEB_REPEAT) {
                    nebTrace(0, kScope, L"GetInConnection - GetPrimitive Failed");
                    return err;
                }
            }
            return NEB_OK;
        }
    }
    return NEB_FAIL;
}

// ---- callbacks, controllers, listeners -------------------------------------------------------

NEB_ERROR NEBPipelineImpl::AddCallback(NEBPrimitive* primitive, int32_t kind,
                                       NEBCallback* callback) {
    NEBRefPtr<NEBPrimitiveConnector> connector;
    const NEB_ERROR err = GetConnectorForPrimitive(primitive, &connector);
    if (err != NEB_OK) {
        nebTrace(0, kScope, L"AddCallback - GetConnectorForPrimitive Failed");
        return err;
    }
    return connector->AddCallback(kind, callback);
}

NEB_ERROR NEBPipelineImpl::RemoveCallback(NEBPrimitive* primitive, int32_t kind,
                                          NEBCallback* callback) {
    NEBRefPtr<NEBPrimitiveConnector> connector;
    const NEB_ERROR err = GetConnectorForPrimitive(primitive, &connector);
    if (err != NEB_OK) {
        nebTrace(0, kScope, L"RemoveCallback - GetConnectorForPrimitive Failed");
        return err;
    }
    return connector->RemoveCallback(kind, callback);
}

NEBRefPtr<NEBResources> NEBPipelineImpl::GetResources() { return m_pResources; }

NEBRefPtr<NEBBufferCache> NEBPipelineImpl::GetBufferCache() {
    if (!m_pResources) return NEBRefPtr<NEBBufferCache>();
    return m_pResources->GetBufferCache();
}

NEB_ERROR NEBPipelineImpl::CreatePrimitive(const wchar_t* name, NEBPrimitive** primitive) {
    return NEBPrimitivesFactory::Instance()->CreatePrimitive(this, name, primitive);
}

NEBRefPtr<NEBPlaybackController> NEBPipelineImpl::GetPlaybackController() {
    return static_cast<NEBPlaybackController*>(m_pPlaybackController);
}

NEB_ERROR NEBPipelineImpl::AddPlaybackController(NEBPlaybackController* controller) {
    if (!controller) return NEB_INVALID_POINTER;
    NEBLock lock(&m_connectorsLock, kInfinite);
    for (NEBPlaybackController* present : m_playbackControllers) {
        if (present == controller) return NEB_OK;
    }
    m_playbackControllers.push_back(NEBRefPtr<NEBPlaybackController>(controller));
    return NEB_OK;
}

NEB_ERROR NEBPipelineImpl::RemovePlaybackController(NEBPlaybackController* controller) {
    NEBRefPtr<NEBPlaybackController> removed;  // released after the lock
    NEBLock lock(&m_connectorsLock, kInfinite);
    for (auto it = m_playbackControllers.begin(); it != m_playbackControllers.end(); ++it) {
        if (*it == controller) {
            removed = *it;
            m_playbackControllers.erase(it);
            break;
        }
    }
    lock.Unlock();
    return NEB_OK;
}

void NEBPipelineImpl::AddStatusListener(StatusListener* listener) {
    std::lock_guard<std::mutex> lock(m_listenersLock);
    m_statusListeners.insert(listener);
}

// Off the set, the listener is told by no command that has not yet begun its call (TellListeners
// looks for it again first); a call already begun on another thread is waited for. Not on a
// connector thread, where that call may be made by a Stop or a Seek waiting for this thread, nor
// for a call on this thread (a listener taking itself off).
void NEBPipelineImpl::RemoveStatusListener(StatusListener* listener) {
    std::unique_lock<std::mutex> lock(m_listenersLock);
    m_statusListeners.erase(listener);
    if (OnConnectorThread()) return;
    const std::thread::id self = std::this_thread::get_id();
    m_toldChanged.wait(lock, [&] {
        for (const Telling& telling : m_beingTold) {
            if (telling.listener == listener && telling.thread != self) return false;
        }
        return true;
    });
}

NEB_PIPELINE_STATE NEBPipelineImpl::GetState() { return m_state; }

void NEBPipelineImpl::SetLoop(bool loop) { m_bLoop = loop; }

bool NEBPipelineImpl::GetLoop() { return m_bLoop; }

// ---- media sources and end time --------------------------------------------------------------

int64_t NEBPipelineImpl::GetDuration() {
    NEBLock lock(&m_connectorsLock, kInfinite);
    for (NEBPrimitiveConnector* connector : m_connectors) {
        NEBRefPtr<NEBPrimitive> primitive;
        connector->GetPrimitive(&primitive);
        NEBRefPtr<NEBMediaSource> source(primitive);
        if (source) return source->GetDuration();
    }
    return -1;
}

int64_t NEBPipelineImpl::GetPosition(int32_t mode) {
    NEBLock lock(&m_connectorsLock, kInfinite);
    bool found = false;
    int64_t kept = 0;
    for (NEBPrimitiveConnector* connector : m_connectors) {
        NEBRefPtr<NEBPrimitive> primitive;
        connector->GetPrimitive(&primitive);
        NEBRefPtr<NEBMediaSource> source(primitive);
        if (!source) continue;
        const int64_t position = source->GetPosition();
        if (!found) {
            kept = position;
            found = true;
            if (mode != 0 && mode != 1) break;
        } else if ((mode == 1 && position < kept) || (mode == 0 && position > kept)) {
            kept = position;
        }
    }
    return kept;
}

void NEBPipelineImpl::ApplyEndTime() {
    if (m_endTime.reference && m_endTime.controller)
        m_endTime.controller->SetEndTime(m_endTime.time - m_endTime.reference->GetStartTime());
}

void NEBPipelineImpl::SetEndTime(int64_t time, NEBMediaSource* reference) {
    std::lock_guard<std::mutex> lock(m_endTimeLock);
    m_endTime.time = time;
    m_endTime.reference = reference;
    ApplyEndTime();
}

void NEBPipelineImpl::GetEndTime(int64_t* time, NEBMediaSource** reference) {
    std::lock_guard<std::mutex> lock(m_endTimeLock);
    if (time) *time = m_endTime.time;
    if (reference) *reference = m_endTime.reference;
}

void NEBPipelineImpl::OnPropertyChanged(const wchar_t*) {
    std::lock_guard<std::mutex> lock(m_endTimeLock);
    ApplyEndTime();
}

}  // namespace neb
