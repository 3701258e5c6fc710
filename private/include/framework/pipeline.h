#pragma once
// The pipeline: the container in which primitives run, one connector per primitive, linked
// output slot to input slot. It owns the resources context that every primitive of the pipeline
// shares, keeps the playback controllers and the status listeners, and runs the state machine.
//
// Callers reach the operations by position, so their order is fixed. Primitives keep a raw
// pointer to the pipeline that created them and reach the resources context and the pipeline's
// property storage through it (the compute device lives there under "ComputeDeviceStorage").
#include <cstdint>

#include "framework/buffercache.h"
#include "framework/resources.h"
#include "platform/error.h"
#include "platform/interface.h"
#include "platform/propertystorage.h"
#include "platform/refptr.h"

namespace neb {

class NEBPrimitive;
class NEBPrimitiveConnector;
class NEBPlaybackController;
class NEBMediaSource;
class NEBCallback;

// Shared by the pipeline, the connectors and the playback controller.
typedef int32_t NEB_PIPELINE_STATE;
enum : int32_t {
    // Playback controller only: never started.
    NEB_PIPELINE_STATE_NONE = -1,
    NEB_PIPELINE_STATE_PLAYING = 2,
    NEB_PIPELINE_STATE_PAUSED = 3,
    // The initial state of pipeline and connector.
    NEB_PIPELINE_STATE_STOPPED = 6,
    NEB_PIPELINE_STATE_STOPPING = 7,
    NEB_PIPELINE_STATE_EOF = 8,
};

class NEBPipeline : public virtual NEBPropertyStorage {
public:
    NEB_DECLARE_IID(NEBPipeline)

    // Told of every state the pipeline enters. Not counted: its owner keeps it alive.
    class StatusListener {
    public:
        virtual void OnStatusChanged(int32_t newState) = 0;

    protected:
        virtual ~StatusListener() {}
    };

    virtual NEB_ERROR Terminate() = 0;
    virtual NEBRefPtr<NEBResources> GetResources() = 0;
    virtual NEBRefPtr<NEBPlaybackController> GetPlaybackController() = 0;
    virtual NEB_ERROR AddPlaybackController(NEBPlaybackController* controller) = 0;
    virtual NEB_ERROR RemovePlaybackController(NEBPlaybackController* controller) = 0;
    virtual NEB_ERROR Add(NEBPrimitive* primitive) = 0;
    virtual NEB_ERROR Remove(NEBPrimitive* primitive) = 0;
    virtual int32_t GetPrimitiveCount() = 0;
    virtual NEB_ERROR GetPrimitive(uint32_t index, NEBPrimitive** primitive) = 0;
    virtual NEB_ERROR Connect(int32_t threadMode, int32_t queueSize, NEBPrimitive* upstream,
                              int32_t outputSlot, NEBPrimitive* downstream,
                              int32_t inputSlot) = 0;
    virtual NEB_ERROR Disconnect(NEBPrimitive* primitive, int32_t outputSlot) = 0;
    virtual NEB_ERROR GetThreadInfo(NEBPrimitive* primitive, int32_t inputSlot,
                                    int32_t* threadMode, int32_t* queueSize) = 0;
    virtual NEB_ERROR SetThreadInfo(NEBPrimitive* primitive, int32_t inputSlot,
                                    int32_t threadMode, int32_t queueSize) = 0;
    virtual NEB_ERROR UpdateInputSlots(NEBPrimitive* primitive) = 0;
    virtual NEB_ERROR UpdateOutputSlots(NEBPrimitive* primitive) = 0;
    virtual NEB_ERROR GetOutConnection(NEBPrimitive* primitive, int32_t outputSlot,
                                       NEBPrimitive** downstream, int32_t* inputSlot,
                                       NEB_ERROR* linkResult) = 0;
    virtual NEB_ERROR GetInConnection(NEBPrimitive* primitive, int32_t inputSlot,
                                      NEBPrimitive** upstream, int32_t* outputSlot,
                                      NEB_ERROR* linkResult) = 0;
    virtual void AddStatusListener(StatusListener* listener) = 0;
    virtual void RemoveStatusListener(StatusListener* listener) = 0;
    virtual NEB_ERROR Play() = 0;
    virtual NEB_ERROR Stop() = 0;
    virtual NEB_ERROR Pause() = 0;
    virtual NEB_ERROR Resume() = 0;
    virtual NEB_ERROR Step() = 0;
    virtual NEB_ERROR Refresh() = 0;
    virtual NEB_PIPELINE_STATE GetState() = 0;
    virtual void SetLoop(bool loop) = 0;
    virtual bool GetLoop() = 0;
    virtual void SetEndTime(int64_t time, NEBMediaSource* reference) = 0;
    virtual void GetEndTime(int64_t* time, NEBMediaSource** reference) = 0;
    virtual NEB_ERROR AddCallback(NEBPrimitive* primitive, int32_t kind,
                                  NEBCallback* callback) = 0;
    virtual NEB_ERROR RemoveCallback(NEBPrimitive* primitive, int32_t kind,
                                     NEBCallback* callback) = 0;
    virtual NEB_ERROR Seek(int64_t time, int32_t flags, NEBPrimitive* source) = 0;
    virtual int64_t GetDuration() = 0;
    virtual int64_t GetPosition(int32_t mode) = 0;
    virtual NEBRefPtr<NEBBufferCache> GetBufferCache() = 0;
    // Creates a primitive with this pipeline as its context; it is not added.
    virtual NEB_ERROR CreatePrimitive(const wchar_t* name, NEBPrimitive** primitive) = 0;
    // A connector changed its state.
    virtual void OnConnectorStateChanged() = 0;
    // The pause gate, passed by connectors while they process.
    virtual bool WaitIfPaused(NEBPrimitiveConnector* connector) = 0;
    virtual NEB_ERROR GetConnectorForPrimitive(NEBPrimitive* primitive,
                                               NEBPrimitiveConnector** connector) = 0;
    virtual int32_t GetConnectorCount() = 0;
    virtual NEB_ERROR GetConnector(uint32_t index, NEBPrimitiveConnector** connector) = 0;
    virtual void FlushAndPlay() = 0;
    virtual void FlushAndPause() = 0;
    virtual NEB_ERROR SetState(NEB_PIPELINE_STATE state) = 0;
};

// Makes a new, stopped pipeline with its own playback controller and resources context and
// stores it, acquired once for the caller, in *pipeline. A null out pointer gives
// NEB_INVALID_PARAM.
NEB_ERROR NEBCreatePipeline(NEBPipeline** pipeline);

}  // namespace neb
