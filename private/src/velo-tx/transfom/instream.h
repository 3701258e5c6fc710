#pragma once
// The in-stream primitive, head of the transform's chain ("VELO-TX|In stream"). Host threads
// push samples into its queue through NEBInStream::Submit; the pipeline's worker thread calls
// Process, which takes one sample at a time, wraps or copies it into a picture, marks it with
// its frame type, times and bookkeeping properties and hands it down the chain. While the queue
// has room the worker asks the host for more input through the transform's callback.
//
// Threads: Submit, SetEndOfStream, SetInputSize and SetCallback come from host threads, IsFull
// from any thread, Process, Init and Terminate from the pipeline. The limit, the request count,
// the end flag and the input size are read by the worker while hosts write them, so each is
// atomic or copied under m_stateLock; one frame always sees one consistent size.
#include <atlbase.h>
#include <mfidl.h>

#include <atomic>
#include <mutex>

#include "framework/mediasource.h"
#include "framework/queue.h"
#include "platform/refptr.h"
#include "streamprimitive.h"

class NEBInStreamCallback : public virtual neb::NEBInterface {
public:
    NEB_DECLARE_IID(NEBInStreamCallback)
    // Asks the host for one more sample; 0 when the request was issued.
    virtual int32_t NeedInput() = 0;
};

class NEBInStream : public virtual neb::NEBInterface {
public:
    NEB_DECLARE_IID(NEBInStream)
    virtual neb::NEB_ERROR SetInputSize(int32_t width, int32_t height, int32_t stride) = 0;
    // A sample, or null as the end marker (queued even at the limit). NEB_INPUT_FULL for a sample
    // while the queue holds the limit or more.
    virtual neb::NEB_ERROR Submit(IMFSample* sample) = 0;
    virtual bool IsFull() = 0;
    virtual neb::NEB_ERROR SetEndOfStream(bool endOfStream) = 0;
    virtual neb::NEB_ERROR Clear() = 0;
    virtual neb::NEB_ERROR SetCallback(NEBInStreamCallback* callback) = 0;
};

class NEBInStreamImpl : public NEBVeloTxPrimitive, public neb::NEBMediaSource, public NEBInStream {
public:
    NEBInStreamImpl(neb::NEBPipeline* context, const wchar_t* name);
    ~NEBInStreamImpl() override;

    static neb::NEBPrimitive* Create(neb::NEBPipeline* context, const wchar_t* name);

    // NEBInterface: the primitive's interfaces, then "NEBMediaSource" and "NEBInStream".
    neb::NEB_ERROR QueryInterface(neb::NEBIID iid, void** out) override;

    // NEBPrimitive
    neb::NEB_ERROR Init() override;
    neb::NEB_ERROR Terminate() override;
    neb::NEB_ERROR Process(int32_t inputSlot, neb::NEBBuffer* input, int32_t outputCount, neb::NEBBuffer** outputs,
                           bool endOfStream) override;

    // NEBMediaSource: the host's stream has no duration, position or seeking of its own.
    neb::NEB_ERROR Seek(int64_t, int32_t, int32_t) override { return neb::NEB_OK; }
    int64_t GetDuration() override { return 0; }
    int64_t GetPosition() override { return 0; }
    int64_t GetStartTime() override { return 0; }

    // NEBInStream
    neb::NEB_ERROR SetInputSize(int32_t width, int32_t height, int32_t stride) override;
    neb::NEB_ERROR Submit(IMFSample* sample) override;
    bool IsFull() override;
    neb::NEB_ERROR SetEndOfStream(bool endOfStream) override;
    neb::NEB_ERROR Clear() override;
    neb::NEB_ERROR SetCallback(NEBInStreamCallback* callback) override;

    void OnPropertyChanged(const wchar_t* name) override;

    // True when every submitted sample has been through the whole chain (or was dropped): the
    // chain runs on the worker's cycle that took the sample, so nothing more can come out of it
    // before the next submission. Any thread.
    bool IsIdle() const { return m_unfinished.load() <= 0; }

private:
    struct InputSize {
        int32_t width = 0, height = 0, stride = 0;
    };

    // Takes one sample (20 ms wait), then asks for more input while places are free.
    // NEB_EOF for the end marker.
    neb::NEB_ERROR PopSample(ATL::CComPtr<IMFSample>* sample);
    void RequestInput();
    // One unfinished sample fewer.
    void FinishOne();
    int32_t FrameTypeOf(IMFSample* sample);
    // The frame made from one sample; null (traced) when it is dropped.
    neb::NEBRefPtr<neb::NEBBuffer> Convert(IMFSample* sample);
    void SetTimes(IMFSample* sample, neb::NEBBuffer* picture);

    neb::NEBQueue<ATL::CComPtr<IMFSample>> m_queue;
    std::mutex m_stateLock;  // guards m_pCallback and m_size
    neb::NEBRefPtr<NEBInStreamCallback> m_pCallback;
    InputSize m_size;
    std::atomic<int32_t> m_limit{3};
    std::atomic<int32_t> m_pending{0};
    std::atomic<bool> m_bEndOfStream{false};
    // Samples submitted and not yet through their cycle; the worker's flag says its current
    // cycle took one, which the count keeps until the next cycle begins.
    std::atomic<int32_t> m_unfinished{0};
    bool m_inCycle = false;
    // Samples flagged as discontinuous so far (worker thread only).
    int64_t m_discontinuities = 0;
};
