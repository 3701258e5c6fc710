#pragma once
// The out-stream primitive, tail of the transform's chain ("VELO-TX|Out stream"). On the
// pipeline's worker thread it puts each finished picture into a Media Foundation sample (the one
// the blit rendered into, or one from the transform's pool filled by a copy), writes the sample's
// time, interlace, clean-point and timing attributes and appends it to a list of at most three;
// host threads take samples from the list through GetOutput.
//
// m_lock guards the list, the callback and the flag; GetOutput never waits on the event while
// holding it.
#include <atlbase.h>
#include <mfidl.h>

#include <list>

#include "platform/refptr.h"
#include "platform/sync.h"
#include "streamprimitive.h"

// Private sample attributes, in nanoseconds: when the frame's processing started (plus the time
// it waited for room in the output list), and its time in the chain.
DEFINE_GUID(VT_SAMPLE_PROCESSING_START, 0x93c642df, 0xb653, 0x4c2f, 0x8f, 0x56, 0x1f, 0x56, 0x41, 0x3c, 0x66, 0x73);
DEFINE_GUID(VT_SAMPLE_PIPE_TIME, 0x3e7ba25b, 0xf789, 0x4530, 0xbc, 0xc2, 0xba, 0x37, 0x1e, 0x38, 0x5a, 0x41);

class NEBOutStreamCallback : public virtual neb::NEBInterface {
public:
    NEB_DECLARE_IID(NEBOutStreamCallback)
    // A sample (or the end marker) was appended; `start` is its processing start in ns.
    virtual int32_t HaveOutput(int64_t start) = 0;
    // A sample from the transform's output pool; NEB_NO_MEMORY when the pool has none.
    virtual neb::NEB_ERROR RequestBuffer(IMFSample** sample) = 0;
};

class NEBOutStream : public virtual neb::NEBInterface {
public:
    NEB_DECLARE_IID(NEBOutStream)
    // NEB_OK with a sample or, when none came within the time, without touching *sample;
    // NEB_EOF for the end marker; NEB_INVALID_PARAM for a null out pointer.
    virtual neb::NEB_ERROR GetOutput(IMFSample** sample, uint32_t timeoutMs) = 0;
    virtual bool IsEmpty() = 0;
    virtual neb::NEB_ERROR SetFlag(int32_t flag) = 0;
    virtual neb::NEB_ERROR SetCallback(NEBOutStreamCallback* callback) = 0;
};

class NEBOutStreamImpl : public NEBVeloTxPrimitive, public NEBOutStream {
public:
    NEBOutStreamImpl(neb::NEBPipeline* context, const wchar_t* name);
    ~NEBOutStreamImpl() override;

    static neb::NEBPrimitive* Create(neb::NEBPipeline* context, const wchar_t* name);

    // NEBInterface: the primitive's interfaces, then "NEBOutStream".
    neb::NEB_ERROR QueryInterface(neb::NEBIID iid, void** out) override;

    // NEBPrimitive
    neb::NEB_ERROR Init() override;
    neb::NEB_ERROR Terminate() override;
    neb::NEB_ERROR Process(int32_t inputSlot, neb::NEBBuffer* input, int32_t outputCount, neb::NEBBuffer** outputs,
                           bool endOfStream) override;

    // NEBOutStream
    neb::NEB_ERROR GetOutput(IMFSample** sample, uint32_t timeoutMs) override;
    bool IsEmpty() override;
    neb::NEB_ERROR SetFlag(int32_t flag) override;
    neb::NEB_ERROR SetCallback(NEBOutStreamCallback* callback) override;

private:
    // The sample that carries the picture out: the blit's own, or a pool sample filled by a
    // copy. Null (traced) when the picture is dropped. Needs m_lock.
    ATL::CComPtr<IMFSample> SampleFor(neb::NEBBuffer* picture, neb::NEBPropertyStorage* properties);
    void Append(IMFSample* sample, int64_t start);  // needs m_lock
    void SetDiscontinuity(IMFSample* sample, neb::NEBPropertyStorage* properties);  // needs m_lock

    neb::NEBCriticalSection m_lock;
    std::list<ATL::CComPtr<IMFSample>> m_outputs;
    const uint32_t m_maxOutputs = 3;
    void* m_hOutputEvent = nullptr;
    neb::NEBRefPtr<NEBOutStreamCallback> m_pCallback;
    uint8_t m_bFlag = 0;
    // The in-stream's number of the last discontinuous input, as flagged on an output.
    int64_t m_lastDiscontinuity = 0;
};
