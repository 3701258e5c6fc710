// The out-stream primitive; see outstream.h.
#include "outstream.h"

#include <mfapi.h>

#include "convert.h"
#include "framework/picturebuffer.h"
#include "framework/pipeline.h"
#include "iunknowncontainer.h"
#include "mfbuffercache.h"
#include "platform/os.h"
#include "platform/perfmonitor.h"
#include "platform/trace.h"

using ATL::CComPtr;
using namespace neb;

namespace {

const wchar_t kScope[] = L"OutStreamImpl";

int64_t NowNs() { return neb_high_precision_clock() * 100; }

// The interlace attributes of a frame type; a progressive frame carries none.
void SetInterlace(IMFSample* sample, int32_t frameType) {
    if (frameType == NEBFT_FRAME_PROGRESSIVE) {
        sample->DeleteItem(MFSampleExtension_Interlaced);
        sample->DeleteItem(MFSampleExtension_SingleField);
        sample->DeleteItem(MFSampleExtension_BottomFieldFirst);
        return;
    }
    const bool single = frameType == NEBFT_FIELD_SINGLE_EVEN || frameType == NEBFT_FIELD_SINGLE_ODD;
    const bool bottomFirst = frameType == NEBFT_FIELD_INTERLEAVED_ODD_FIRST || frameType == NEBFT_FIELD_SINGLE_ODD;
    sample->SetUINT32(MFSampleExtension_Interlaced, 1);
    sample->SetUINT32(MFSampleExtension_SingleField, single ? 1 : 0);
    sample->SetUINT32(MFSampleExtension_BottomFieldFirst, bottomFirst ? 1 : 0);
}

bool GetInt64(NEBPropertyStorage* properties, const wchar_t* name, int64_t* value) {
    return properties->HasProperty(name) && properties->GetProperty(name, value) == NEB_OK;
}

// A new output sample like `model`: the same buffers and attributes, no time and no duration. It
// is made as the pool makes its samples, so that it goes back to the pool like them.
HRESULT NewSampleLike(IMFSample* model, IMFSample** out) {
    CComPtr<IMFSample> created;
    HRESULT hr = MFBufferCache::CreateEmptySample(&created);
    if (SUCCEEDED(hr)) hr = model->CopyAllItems(created);
    DWORD count = 0;
    if (SUCCEEDED(hr)) hr = model->GetBufferCount(&count);
    for (DWORD index = 0; SUCCEEDED(hr) && index < count; ++index) {
        CComPtr<IMFMediaBuffer> buffer;
        hr = model->GetBufferByIndex(index, &buffer);
        if (SUCCEEDED(hr)) hr = created->AddBuffer(buffer);
    }
    if (SUCCEEDED(hr)) *out = created.Detach();
    return hr;
}

// The picture's time and duration on the sample (-1: the picture has none, and neither has the
// sample). A sample's time and duration can be set but never cleared, so a pool sample that
// carries an earlier frame's is replaced by a new one over the same buffers; null when that
// cannot be made.
CComPtr<IMFSample> StampTimes(IMFSample* sample, int64_t pts, int64_t duration) {
    LONGLONG earlier = 0;
    CComPtr<IMFSample> stamped = sample;
    if ((pts == -1 && SUCCEEDED(sample->GetSampleTime(&earlier))) ||
        (duration == -1 && SUCCEEDED(sample->GetSampleDuration(&earlier)))) {
        stamped.Release();
        const HRESULT hr = NewSampleLike(sample, &stamped);
        if (FAILED(hr)) {
            nebTrace(0, kScope, L"FAILED NewSampleLike hr = %X. Drop frame.", static_cast<uint32_t>(hr));
            return nullptr;
        }
    }
    if (pts != -1) stamped->SetSampleTime(pts);
    if (duration != -1) stamped->SetSampleDuration(duration);
    return stamped;
}

}  // namespace

NEBOutStreamImpl::NEBOutStreamImpl(NEBPipeline* context, const wchar_t* name)
    : NEBVeloTxPrimitive(context, name, {1, 0, 1200, 768}), m_hOutputEvent(neb_create_event(0, 0, nullptr)) {}

NEBOutStreamImpl::~NEBOutStreamImpl() {
    if (m_hOutputEvent) neb_delete_event(m_hOutputEvent);
}

NEBPrimitive* NEBOutStreamImpl::Create(NEBPipeline* context, const wchar_t* name) {
    return new NEBOutStreamImpl(context, name);
}

NEB_ERROR NEBOutStreamImpl::QueryInterface(NEBIID iid, void** out) {
    const NEB_ERROR err = NEBPrimitiveImpl::QueryInterface(iid, out);
    if (err != NEB_NO_INTERFACE) return err;
    if (nebIIDEqual(iid, NEBOutStream::IID())) return QueryInterfaceAs(static_cast<NEBOutStream*>(this), out);
    return NEB_NO_INTERFACE;
}

NEB_ERROR NEBOutStreamImpl::Init() {
    const NEB_ERROR result = NEBPrimitiveImpl::Init();
    {
        NEBLock lock(&m_lock, INFINITE);
        m_bFlag = 0;
    }
    const wchar_t* name = GetName();
    if (!name || !*name) name = GetID();
    NEBRefPtr<NEBPerformanceCounter> counter;
    NEBGetPerformanceMonitor()->CreateCounter(name, &counter);
    if (counter) {
        counter->AddMetric(L"PipeTime");
        SetPerformanceCounter(counter);
        for (const wchar_t* metric : {L"Convert", L"Copy", L"Wait"}) counter->AddMetric(metric);
    }
    SetState(result);
    return result;
}

// The event lives as long as the primitive: a host thread may be waiting on it while the
// pipeline stops, so it is reset here, never closed.
NEB_ERROR NEBOutStreamImpl::Terminate() {
    {
        NEBLock lock(&m_lock, INFINITE);
        m_outputs.clear();
        if (m_hOutputEvent) neb_reset_event(m_hOutputEvent);
    }
    SetPerformanceCounter(nullptr);
    return NEBPrimitiveImpl::Terminate();
}

NEB_ERROR NEBOutStreamImpl::GetOutput(IMFSample** sample, uint32_t timeoutMs) {
    NEBLock lock(&m_lock, INFINITE);
    if (m_outputs.empty() && timeoutMs == 0) return NEB_OK;
    if (!sample) return NEB_INVALID_PARAM;
    if (m_outputs.empty()) {
        m_lock.Unlock();
        neb_wait_for_event(m_hOutputEvent, timeoutMs);
        m_lock.Lock(INFINITE);
        if (m_outputs.empty()) return NEB_OK;
    }
    CComPtr<IMFSample> front = m_outputs.front();
    m_outputs.pop_front();
    if (!front) {
        *sample = nullptr;
        return NEB_EOF;
    }
    *sample = front.Detach();
    return NEB_OK;
}

bool NEBOutStreamImpl::IsEmpty() {
    NEBLock lock(&m_lock, INFINITE);
    return m_outputs.empty();
}

NEB_ERROR NEBOutStreamImpl::SetFlag(int32_t flag) {
    NEBLock lock(&m_lock, INFINITE);
    m_bFlag = static_cast<uint8_t>(flag);
    return NEB_OK;
}

NEB_ERROR NEBOutStreamImpl::SetCallback(NEBOutStreamCallback* callback) {
    NEBLock lock(&m_lock, INFINITE);
    m_pCallback = callback;
    return NEB_OK;
}

void NEBOutStreamImpl::Append(IMFSample* sample, int64_t start) {
    m_outputs.push_back(CComPtr<IMFSample>(sample));
    neb_set_event(m_hOutputEvent);
    if (m_pCallback) m_pCallback->HaveOutput(start);
}

CComPtr<IMFSample> NEBOutStreamImpl::SampleFor(NEBBuffer* picture, NEBPropertyStorage* properties) {
    CComPtr<IMFSample> sample = NEBIUnknownContainer::Find<IMFSample>(properties, L"OutputMFSample");
    if (sample) {
        properties->SetProperty(L"OutputMFSample", int64_t{0});
        return sample;
    }
    if (!m_pCallback) {
        nebTrace(0, kScope, L"No callback to ask for an output sample. Drop frame.");
        return nullptr;
    }
    m_pCallback->RequestBuffer(&sample);
    const HRESULT hr = NEBBufferCopyToMFSample(GetContext(), picture, sample, GetPerformanceCounter());
    if (FAILED(hr)) {
        nebTrace(0, kScope, L"FAILED NEBBufferCopyToMFSample hr = %X. Drop frame.", static_cast<uint32_t>(hr));
        return nullptr;
    }
    return sample;
}

// The first output after a discontinuous input is flagged: the number of the last such input
// changes with it, and the outputs after carry the same number and go out unflagged.
void NEBOutStreamImpl::SetDiscontinuity(IMFSample* sample, NEBPropertyStorage* properties) {
    int64_t number = 0;
    if (GetInt64(properties, L"Discontinuity", &number) && number != m_lastDiscontinuity) {
        m_lastDiscontinuity = number;
        sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
    } else {
        sample->DeleteItem(MFSampleExtension_Discontinuity);
    }
}

NEB_ERROR NEBOutStreamImpl::Process(int32_t, NEBBuffer* input, int32_t outputCount, NEBBuffer** outputs,
                                    bool endOfStream) {
    if (outputs && outputCount > 0) outputs[0] = nullptr;
    if (endOfStream) {
        NEBLock lock(&m_lock, INFINITE);
        Append(nullptr, 0);
        m_bFlag = 0;
        return NEB_OK;
    }
    if (!input) return NEB_INVALID_PARAM;
    NEBRefPtr<NEBPropertyStorage> properties(input);
    if (!properties) return NEB_INVALID_PARAM;
    NEBLock lock(&m_lock, INFINITE);
    if (m_outputs.size() >= m_maxOutputs) {
        if (!properties->HasProperty(L"StartWaitTime")) properties->SetProperty(L"StartWaitTime", NowNs());
        return NEB_INPUT_FULL;
    }
    int64_t wait = 0, waitStart = 0;
    if (GetInt64(properties, L"StartWaitTime", &waitStart)) wait = NowNs() - waitStart;
    if (NEBPerformanceCounter* counter = GetPerformanceCounter()) counter->AddValue(L"Wait", wait);
    properties->SetProperty(L"MFMediaBuffer", int64_t{0});

    CComPtr<IMFSample> sample = SampleFor(input, properties);
    if (sample) sample = StampTimes(sample, input->GetPts(), input->GetDuration());
    if (!sample) return NEB_OK;
    NEBRefPtr<NEBPictureBuffer> picture(input);
    SetInterlace(sample, picture ? picture->GetFrameType() : NEBFT_FRAME_PROGRESSIVE);
    sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    SetDiscontinuity(sample, properties);
    // A pool sample may carry an earlier frame's values: what this picture lacks is deleted.
    int64_t deviceTime = 0;
    if (GetInt64(properties, L"DeviceTimestamp", &deviceTime)) {
        sample->SetUINT64(MFSampleExtension_DeviceTimestamp, static_cast<UINT64>(deviceTime));
    } else {
        sample->DeleteItem(MFSampleExtension_DeviceTimestamp);
    }
    int64_t start = 0, processingStart = 0;
    if (GetInt64(properties, L"StartProccesingTime", &processingStart)) {
        start = processingStart + wait;
        const int64_t pipeTime = NowNs() - start;
        sample->SetUINT64(VT_SAMPLE_PROCESSING_START, static_cast<UINT64>(start));
        sample->SetUINT64(VT_SAMPLE_PIPE_TIME, static_cast<UINT64>(pipeTime));
        if (NEBPerformanceCounter* counter = GetPerformanceCounter()) counter->AddValue(L"PipeTime", pipeTime);
    } else {
        sample->DeleteItem(VT_SAMPLE_PROCESSING_START);
        sample->DeleteItem(VT_SAMPLE_PIPE_TIME);
    }
    Append(sample, start);
    if (outputs && outputCount > 0) {
        input->Acquire();
        outputs[0] = input;
    }
    return NEB_OK;
}
