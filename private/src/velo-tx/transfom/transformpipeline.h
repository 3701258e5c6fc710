#pragma once
// The transform object's handle on the framework pipeline: builds one pipeline with the fixed
// chain of transformchaintable.h (primitives the factory does not know are left out, the chain
// closing over them), starts, stops, flushes and drains it, forwards samples to the in-stream
// and takes finished samples from the out-stream, sets filter properties by primitive name, and
// hands the blit a picture-buffer provider that renders straight into output-pool samples.
//
// Threads: host threads call every operation. m_lock (recursive) serialises them and is held by
// GetOutput while the out-stream waits; the pipeline's worker never takes it. The two stream
// pointers are also guarded by m_streamsLock, never held across a wait, so that IsInputFull and
// IsOutputEmpty read a counted copy while Create or Flush replaces them.
#include <atlbase.h>
#include <mfidl.h>

#include <mutex>
#include <vector>

#include "compute/computedevice.h"
#include "framework/pipeline.h"
#include "framework/primitive.h"
#include "framework/primitivesfactory.h"
#include "platform/refptr.h"
#include "platform/sync.h"
#include "platform/variant.h"

class DeviceManagerHolder;
class NEBInStreamCallback;
class NEBOutStreamCallback;

class TransformPipeline {
public:
    TransformPipeline();
    ~TransformPipeline();
    TransformPipeline(const TransformPipeline&) = delete;
    TransformPipeline& operator=(const TransformPipeline&) = delete;

    neb::NEB_ERROR SetDeviceManagerHolder(DeviceManagerHolder* holder);
    // Builds the pipeline and the chain once; NEB_OK at once when built. Any failure releases
    // what was built, so the next call (or Start) builds anew.
    neb::NEB_ERROR Create();
    // Builds when needed and plays: the pipeline's Play result, or the failure of the build.
    neb::NEB_ERROR Start();
    // Start with these samples queued first (each one a place of the in-stream's queue):
    // NEB_INPUT_FULL, not started, when they do not fit.
    neb::NEB_ERROR StartWith(const std::vector<ATL::CComPtr<IMFSample>>& samples);
    neb::NEB_ERROR Terminate();
    // Terminates and releases the pipeline, the chain and both stream primitives.
    neb::NEB_ERROR Flush();
    neb::NEB_ERROR Drain();
    // NEB_NOT_INITIALIZED when not running or without an in-stream, NEB_FAIL while draining,
    // else the in-stream's answer (NEB_INPUT_FULL when its queue is full).
    neb::NEB_ERROR SubmitInput(IMFSample* sample);
    neb::NEB_ERROR GetOutput(IMFSample** sample, uint32_t timeoutMs);
    // GetOutput whose wait also ends once the chain holds nothing that could come out before
    // more input is submitted (every submitted frame has been through it).
    neb::NEB_ERROR GetPendingOutput(IMFSample** sample, uint32_t timeoutMs);
    // GetOutput that holds no lock of the pipeline while it waits, on a counted out-stream, so
    // that a stop or a flush goes ahead meanwhile; what it takes then is the ended run's.
    neb::NEB_ERROR WaitForOutput(IMFSample** sample, uint32_t timeoutMs);
    bool IsIdle();
    bool IsRunning();
    bool IsDraining();
    bool IsInputFull();
    bool IsOutputEmpty();
    bool IsDeviceChanged();
    neb::NEB_ERROR SetInputSize(int32_t width, int32_t height, int32_t stride);
    neb::NEB_ERROR SetInStreamCallback(NEBInStreamCallback* callback);
    neb::NEB_ERROR SetOutputCallback(NEBOutStreamCallback* callback);
    neb::NEB_ERROR SetFilterProperty(const wchar_t* primitive, const wchar_t* property, const neb::NEBVariant& value);
    neb::NEB_ERROR GetFilterProperty(const wchar_t* primitive, const wchar_t* property, neb::NEBVariant* value);
    neb::NEB_ERROR GetPerformanceCounter(const wchar_t* primitive, neb::NEBPerformanceCounter** counter);
    // The out-stream's "PipeTime" (a frame's time in the chain, in nanoseconds) in milliseconds:
    // the average (the total over the call count, a count of 0 taken as 1), the minimum and the
    // maximum, each divided in unsigned 64-bit arithmetic and cut to its low 32 bits. The
    // counter's failures as GetPerformanceCounter's; NEB_NOT_FOUND without that metric.
    struct PipeTimeStatistics {
        uint32_t averageMs;
        uint32_t minimumMs;
        uint32_t maximumMs;
    };
    neb::NEB_ERROR GetPipeTimeStatistics(PipeTimeStatistics* statistics);
    neb::NEB_ERROR GetPipeline(neb::NEBPipeline** pipeline);
    int32_t GetInputQueueSize();
    // Index into the chain of the primitive created under that name (any letter case), or -1.
    int32_t FindPrimitive(const wchar_t* name);

private:
    // Needs m_lock.
    neb::NEB_ERROR Build();
    void Release();
    void SetStreams(neb::NEBPrimitive* inStream, neb::NEBPrimitive* outStream);
    neb::NEBRefPtr<neb::NEBPrimitive> InStream();
    neb::NEBRefPtr<neb::NEBPrimitive> OutStream();
    bool IsInteropUsable();

    neb::NEBCriticalSection m_lock;
    neb::NEBRefPtr<neb::NEBPipeline> m_pPipeline;
    std::mutex m_streamsLock;
    neb::NEBRefPtr<neb::NEBPrimitive> m_pInStream;
    neb::NEBRefPtr<neb::NEBPrimitive> m_pOutStream;
    DeviceManagerHolder* m_pDeviceManagers = nullptr;
    bool m_bDraining = false;
    std::vector<neb::NEBRefPtrAdapted<neb::NEBPrimitive>> m_primitives;
};

// Gives the blit its output pictures from samples of the transform's output pool, wrapping each
// sample's texture or surface without a copy.
class NEBPictureBufferProviderImpl : public neb::NEBInterfaceImpl<neb::NEBPictureBufferProvider> {
public:
    // Neither is counted: the transform keeps both alive while the pipeline runs.
    NEBPictureBufferProviderImpl(NEBOutStreamCallback* callback, neb::NEBPipeline* pipeline)
        : m_pCallback(callback), m_pPipeline(pipeline) {}

    // 66 when the pool's sample (or its absence) is not on the pipeline's device; 1, traced,
    // when its wrap fails.
    neb::NEB_ERROR GetBuffer(neb::NEB_MEMORY_TYPE memType, neb::NEB_PICTURE_FORMAT format, int32_t width,
                             int32_t height, int32_t hpitch, int32_t vpitch,
                             neb::NEBPictureBuffer** picture) override;

private:
    NEBOutStreamCallback* m_pCallback;
    neb::NEBPipeline* m_pPipeline;
};

// Registers a creator with the process-wide factory for the registrar's life.
class NEBPrimitiveRegistrar {
public:
    NEBPrimitiveRegistrar(const wchar_t* name, neb::NEBPrimitiveCreatorFunc creator);
    ~NEBPrimitiveRegistrar();
    NEBPrimitiveRegistrar(const NEBPrimitiveRegistrar&) = delete;
    NEBPrimitiveRegistrar& operator=(const NEBPrimitiveRegistrar&) = delete;

private:
    neb::NEBPrimitiveCreatorFunc m_creator;
};
