// The in-stream primitive; see instream.h.
#include "instream.h"

#include <mfapi.h>

#include "convert.h"
#include "framework/pipeline.h"
#include "framework/picturebuffer.h"
#include "iunknowncontainer.h"
#include "platform/os.h"
#include "platform/perfmonitor.h"
#include "platform/trace.h"

using ATL::CComPtr;
using namespace neb;

namespace {

const wchar_t kScope[] = L"InStreamImpl";
const int32_t kProgressive = 2;  // MFVideoInterlace_Progressive

// Room for the largest "QueueSize" and the end marker: the limit is enforced by Submit, the
// queue only has to take what Submit lets through without blocking the host.
const int32_t kQueuePlaces = 16;

NEBPropertyInfoImpl* Properties() {
    static NEBPropertyInfoImpl table[] = {
        NEBPropertyInfoImpl(L"QueueSize", L"maxQueueSize", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT,
                            NEBVariant(int64_t{3}), NEBVariant(int64_t{1}), NEBVariant(int64_t{6}), true, nullptr),
        NEBPropertyInfoImpl(L"Interlaced", L"Interlaced", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT,
                            NEBVariant(int64_t{2}), NEBVariant(int64_t{0}), NEBVariant(int64_t{7}), false, nullptr),
        // The input type's frame duration (100 ns units, from its frame rate); 0 when unknown.
        NEBPropertyInfoImpl(L"FrameDuration", L"FrameDuration", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT,
                            NEBVariant(int64_t{0}), NEBVariant(int64_t{0}), NEBVariant(INT64_MAX), false, nullptr),
    };
    return table;
}

}  // namespace

NEBInStreamImpl::NEBInStreamImpl(NEBPipeline* context, const wchar_t* name)
    : NEBVeloTxPrimitive(context, name, {0, 1, 1920, 1200}), m_queue(kQueuePlaces) {
    RegisterProperties(Properties(), 3);
}

NEBInStreamImpl::~NEBInStreamImpl() {}

NEBPrimitive* NEBInStreamImpl::Create(NEBPipeline* context, const wchar_t* name) {
    return new NEBInStreamImpl(context, name);
}

NEB_ERROR NEBInStreamImpl::QueryInterface(NEBIID iid, void** out) {
    const NEB_ERROR err = NEBPrimitiveImpl::QueryInterface(iid, out);
    if (err != NEB_NO_INTERFACE) return err;
    if (nebIIDEqual(iid, NEBMediaSource::IID())) return QueryInterfaceAs(static_cast<NEBMediaSource*>(this), out);
    if (nebIIDEqual(iid, NEBInStream::IID())) return QueryInterfaceAs(static_cast<NEBInStream*>(this), out);
    return NEB_NO_INTERFACE;
}

NEB_ERROR NEBInStreamImpl::Init() {
    const NEB_ERROR result = NEBPrimitiveImpl::Init();
    m_pending = 0;
    m_bEndOfStream = false;
    // Samples queued before the start (the stop emptied the queue) are still to come through.
    m_unfinished = m_queue.GetSize();
    m_inCycle = false;
    if (NEBPerformanceCounter* counter = GetPerformanceCounter()) {
        for (const wchar_t* metric : {L"InStream", L"Convert", L"Copy", L"Wait", L"ToOCL", L"ToCont", L"Alloc"})
            counter->AddMetric(metric);
    }
    SetState(result);
    return result;
}

NEB_ERROR NEBInStreamImpl::Terminate() {
    Clear();
    NEBPrimitiveImpl::Terminate();
    return NEB_OK;
}

NEB_ERROR NEBInStreamImpl::SetInputSize(int32_t width, int32_t height, int32_t stride) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_size.width = width;
    m_size.height = height;
    m_size.stride = stride;
    return NEB_OK;
}

NEB_ERROR NEBInStreamImpl::Submit(IMFSample* sample) {
    if (sample && m_queue.GetSize() >= m_limit) return NEB_INPUT_FULL;
    const int32_t id = sample ? 0 : -1;
    // Counted before it is queued, so that the worker's cycle never finishes a sample not yet
    // counted; and the request it answers is no longer pending once the worker can take it, so
    // that the worker's count of free places never holds both.
    bool answered = false;
    if (sample) {
        ++m_unfinished;
        int32_t pending = m_pending.load();
        while (pending > 0 && !m_pending.compare_exchange_weak(pending, pending - 1)) {
        }
        answered = pending > 0;
    }
    if (!m_queue.Add(id, CComPtr<IMFSample>(sample), 0, 0)) {
        if (sample) FinishOne();
        if (answered) ++m_pending;
        return NEB_INPUT_FULL;
    }
    return NEB_OK;
}

bool NEBInStreamImpl::IsFull() { return m_queue.GetSize() >= m_limit; }

NEB_ERROR NEBInStreamImpl::SetEndOfStream(bool endOfStream) {
    m_bEndOfStream = endOfStream;
    return NEB_OK;
}

NEB_ERROR NEBInStreamImpl::Clear() {
    m_queue.Clear();
    m_unfinished = 0;
    return NEB_OK;
}

// Never below zero: a cycle may end after a Clear has dropped the count.
void NEBInStreamImpl::FinishOne() {
    int32_t count = m_unfinished.load();
    while (count > 0 && !m_unfinished.compare_exchange_weak(count, count - 1)) {
    }
}

NEB_ERROR NEBInStreamImpl::SetCallback(NEBInStreamCallback* callback) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_pCallback = callback;
    return NEB_OK;
}

void NEBInStreamImpl::OnPropertyChanged(const wchar_t* name) {
    if (name && std::wcscmp(name, L"QueueSize") == 0) {
        int32_t limit = 0;
        if (GetProperty(L"QueueSize", &limit) == NEB_OK) m_limit = limit;
    }
    NEBPrimitiveImpl::OnPropertyChanged(name);
}

NEB_ERROR NEBInStreamImpl::PopSample(CComPtr<IMFSample>* sample) {
    int32_t id = 0;
    CComPtr<IMFSample> taken;
    m_queue.Get(&id, std::addressof(taken), 20);
    if (id == -1) return NEB_EOF;
    *sample = taken;
    RequestInput();
    return NEB_OK;
}

// Free places are counted signed: a limit lowered while requests are pending leaves a negative
// count, which asks for nothing.
void NEBInStreamImpl::RequestInput() {
    const int32_t limit = m_limit;
    const int32_t free = limit - m_queue.GetSize() - m_pending;
    const bool wanted = limit >= 2 ? free >= 2 : free >= 1;
    if (m_bEndOfStream || !wanted) return;
    NEBRefPtr<NEBInStreamCallback> callback;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        callback = m_pCallback;
    }
    if (callback && callback->NeedInput() == 0) ++m_pending;
}

int32_t NEBInStreamImpl::FrameTypeOf(IMFSample* sample) {
    int32_t mode = kProgressive;
    GetProperty(L"Interlaced", &mode);
    if (mode == kProgressive) return NEBFT_FRAME_PROGRESSIVE;
    UINT32 interlaced = 0, single = 0, bottomFirst = 0;
    sample->GetUINT32(MFSampleExtension_Interlaced, &interlaced);
    if (!interlaced) return NEBFT_FRAME_PROGRESSIVE;
    sample->GetUINT32(MFSampleExtension_SingleField, &single);
    sample->GetUINT32(MFSampleExtension_BottomFieldFirst, &bottomFirst);
    if (single) return bottomFirst ? NEBFT_FIELD_SINGLE_ODD : NEBFT_FIELD_SINGLE_EVEN;
    return bottomFirst ? NEBFT_FIELD_INTERLEAVED_ODD_FIRST : NEBFT_FIELD_INTERLEAVED_EVEN_FIRST;
}

NEBRefPtr<NEBBuffer> NEBInStreamImpl::Convert(IMFSample* sample) {
    NEBPerformanceCounter* counter = GetPerformanceCounter();
    const int64_t start = neb_high_precision_clock() * 100;
    CComPtr<IMFMediaBuffer> buffer;
    {
        NEBPerformanceScope scope(counter, L"ToCont");
        const HRESULT joined = sample->ConvertToContiguousBuffer(&buffer);
        if (FAILED(joined) || !buffer) {
            nebTrace(0, kScope, L"No buffer in the sample, hr = %X. Drop frame.", static_cast<uint32_t>(joined));
            return nullptr;
        }
        if (FAILED(CheckMFBufferDevice(GetContext(), buffer))) {
            nebTrace(0, kScope, L"Invalid device. Drop frame.");
            return nullptr;
        }
    }
    const int32_t frameType = FrameTypeOf(sample);
    InputSize size;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        size = m_size;
    }
    NEBRefPtr<NEBBuffer> picture;
    {
        NEBPerformanceScope scope(counter, L"Convert");
        // The picture goes to OpenCL next, so host memory is written straight into its images.
        const HRESULT hr = MFBufferToNEBImagePicture(GetContext(), buffer, &picture, frameType, size.width,
                                                     size.height, NV12PitchOfStride(size.stride));
        if (FAILED(hr) || !picture) {
            nebTrace(0, kScope, L"FAILED MFBufferToNEBBuffer hr = %X. Drop frame.", static_cast<uint32_t>(hr));
            return nullptr;
        }
    }
    NEBRefPtr<NEBPropertyStorage> properties(picture);
    if (!properties) return nullptr;
    properties->SetProperty(L"MFMediaBuffer", static_cast<NEBInterface*>(new NEBIUnknownContainer(sample)));
    {
        NEBPerformanceScope scope(counter, L"ToOCL");
        void* images = nullptr;
        picture->GetMemory(NEBMT_IMAGEOPENCL, &images);
    }
    SetTimes(sample, picture);
    NEBRefPtr<NEBPictureBuffer> face(picture);
    if (face) face->SetFrameType(static_cast<NEB_FRAME_TYPE>(frameType));
    properties->SetProperty(L"StartProccesingTime", start);
    UINT64 deviceTime = 0;
    if (SUCCEEDED(sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &deviceTime)))
        properties->SetProperty(L"DeviceTimestamp", static_cast<int64_t>(deviceTime));
    // Every frame carries the number of the last discontinuous input, so that the out-stream flags
    // the first output after it, whichever frame that output is made from: the deinterlacer may
    // make two frames of one input, or (the directional one) show an input's fields only while it
    // takes in the next.
    UINT32 discontinuity = 0;
    if (SUCCEEDED(sample->GetUINT32(MFSampleExtension_Discontinuity, &discontinuity)) && discontinuity)
        ++m_discontinuities;
    if (m_discontinuities > 0) properties->SetProperty(L"Discontinuity", m_discontinuities);
    return picture;
}

// The sample's time and duration, -1 for what it has none of. A frame without a duration lasts
// as long as the input type's frame rate says, when it says: the deinterlacer gives each field
// half of it, and so its own time.
void NEBInStreamImpl::SetTimes(IMFSample* sample, NEBBuffer* picture) {
    LONGLONG time = -1, duration = -1;
    if (FAILED(sample->GetSampleTime(&time))) time = -1;
    if (FAILED(sample->GetSampleDuration(&duration))) {
        int64_t frameDuration = 0;
        duration = GetProperty(L"FrameDuration", &frameDuration) == NEB_OK && frameDuration > 0 ? frameDuration : -1;
    }
    picture->SetPts(time);
    picture->SetDuration(duration);
}

NEB_ERROR NEBInStreamImpl::Process(int32_t, NEBBuffer* input, int32_t outputCount, NEBBuffer** outputs,
                                   bool endOfStream) {
    if (outputs && outputCount > 0) outputs[0] = nullptr;
    if (endOfStream) return NEB_EOF;
    if (input) {
        if (outputs && outputCount > 0) {
            input->Acquire();
            outputs[0] = input;
        }
        return NEB_OK;
    }
    // The chain has run the previous cycle's frame to its end.
    if (m_inCycle) {
        m_inCycle = false;
        FinishOne();
    }
    CComPtr<IMFSample> sample;
    if (PopSample(std::addressof(sample)) == NEB_EOF) return NEB_EOF;
    m_inCycle = static_cast<bool>(sample);
    if (!sample) {
        neb_sleep(2);
        return NEB_OK;
    }
    NEBPerformanceScope scope(GetPerformanceCounter(), L"InStream");
    NEBRefPtr<NEBBuffer> picture = Convert(sample);
    if (picture && outputs && outputCount > 0) outputs[0] = picture.Detach();
    return NEB_OK;
}
