// The transform's frame road at the COM boundary: messages, input, output, the build-and-start
// sequence of the pipeline, the rebuild at the end of a drain and the processing statistics.
#ifndef NEB_BUILD_STORE
#include <dxva2api.h>
#endif

#include <algorithm>
#include <chrono>

#include "convert.h"
#include "nebvideotransform.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "platform/trace.h"
#include "vqprograms.h"

using ATL::CComPtr;
using neb::NEB_ERROR;

namespace {

const wchar_t kScope[] = L"NEBVideoTransform";

// How long ProcessOutput waits for the worker: a short poll, longer while the input queue is
// full (the worker must make room first), and, while draining, until the next frame or the end
// of the drain comes (NEBVideoTransform::kDrainWait).
constexpr uint32_t kOutputWaitMs = 20;
constexpr uint32_t kFullQueueWaitMs = 1000;

constexpr UINT32 kStatisticsInterval = 30;

void SampleTimes(IMFSample* sample, LONGLONG* time, LONGLONG* duration) {
    *time = 0;
    *duration = 0;
    if (!sample) return;
    sample->GetSampleTime(time);
    sample->GetSampleDuration(duration);
}

}  // namespace

// Refusals pass through the framework's result check, which traces and asserts.
#define REFUSE(code) RETURN_IF_FAILED(code)
#define REFUSE_IF_LOCKED()                                   \
    do {                                                     \
        if (IsLocked()) REFUSE(MF_E_TRANSFORM_ASYNC_LOCKED); \
    } while (0)

// ---- messages ------------------------------------------------------------------------------------

HRESULT NEBVideoTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) {
    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    switch (message) {
        case MFT_MESSAGE_COMMAND_FLUSH:
            nebTrace(1, kScope, L"ProcessMessage : MFT_MESSAGE_COMMAND_FLUSH");
            m_pipeline.Terminate();
            EndOutputRun();
            ForgetRun();
            m_featuresOverride.Reset();
            if (m_pBufferCache) m_pBufferCache->Flush();
            m_pipeline.Flush();  // built again at the next start
            return S_OK;
        case MFT_MESSAGE_COMMAND_DRAIN:
            nebTrace(1, kScope, L"ProcessMessage : MFT_MESSAGE_COMMAND_DRAIN");
            if (m_bRetyping || (m_pipeline.IsRunning() && m_pipeline.IsDraining())) {
                // Answered with the drain under way (or, behind the frames of new types, the one
                // that follows them): one METransformDrainComplete for each DRAIN.
                ++m_drainsOwed;
            } else if (m_pipeline.IsRunning()) {
                m_pipeline.Drain();
                m_drainsOwed = 1;
            } else {
                QueueTransformEvent(METransformDrainComplete);
            }
            return S_OK;
        case MFT_MESSAGE_SET_D3D_MANAGER:
            return param ? SetD3DManager(reinterpret_cast<IUnknown*>(param)) : S_OK;
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
            nebTrace(1, kScope, L"ProcessMessage : MFT_MESSAGE_NOTIFY_BEGIN_STREAMING");
            return OnStreamingStart();
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
            nebTrace(1, kScope, L"ProcessMessage : MFT_MESSAGE_NOTIFY_END_STREAMING");
            return S_OK;
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
            nebTrace(1, kScope, L"ProcessMessage : MFT_MESSAGE_NOTIFY_END_OF_STREAM");
            m_pipeline.Terminate();  // stopped, but kept for the next start
            EndOutputRun();
            ForgetRun();
            m_featuresOverride.Reset();
            if (m_pBufferCache) m_pBufferCache->Flush();
            return S_OK;
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
            nebTrace(1, kScope, L"ProcessMessage : MFT_MESSAGE_NOTIFY_START_OF_STREAM");
            return OnStreamingStart();
        default:
            return S_OK;  // markers, drops, ticks: nothing to do and no event
    }
}

// One call replaces both managers: what the object does not offer becomes null. The Store
// edition takes the Direct3D 11 manager only.
HRESULT NEBVideoTransform::SetD3DManager(IUnknown* manager) {
    CComPtr<IMFDXGIDeviceManager> dxgi;
    manager->QueryInterface(IID_PPV_ARGS(&dxgi));
    if (dxgi) nebTrace(1, kScope, L"ProcessMessage : MFT_MESSAGE_SET_D3D_MANAGER  DX11");
    m_deviceManagers.SetDXGIDeviceManager(dxgi);
#ifdef NEB_BUILD_STORE
    const bool offered = dxgi;
#else
    CComPtr<IDirect3DDeviceManager9> dx9;
    manager->QueryInterface(IID_PPV_ARGS(&dx9));
    if (dx9) nebTrace(1, kScope, L"ProcessMessage : MFT_MESSAGE_SET_D3D_MANAGER  DX9");
    m_deviceManagers.SetD3D9DeviceManager(dx9);
    const bool offered = dxgi || dx9;
#endif
    // Without a manager the holder would fall back on a device of its own, which is not what the
    // host handed over: an object offering neither interface fails the device test.
    bool supported = false;
    if (offered) {
        DeviceManagerLock devices(&m_deviceManagers);
        supported = m_deviceManagers.IsSupportedDevice();
    }
    if (supported) return S_OK;
    m_deviceManagers.SetDXGIDeviceManager(nullptr);
#ifndef NEB_BUILD_STORE
    m_deviceManagers.SetD3D9DeviceManager(nullptr);
#endif
    nebTrace(1, kScope, L"ProcessMessage : MFT_MESSAGE_SET_D3D_MANAGER  incorrect device. return E_FAIL");
    return E_FAIL;
}

// Under m_streamLock. A start on a running pipeline only applies the attributes and the
// driver's feature overrides again. Only the build's result is reported.
HRESULT NEBVideoTransform::OnStreamingStart() {
    const NEB_ERROR result = m_pipeline.Create();
    if (result == neb::NEB_OK) {
        // A running pipeline keeps the types it runs with: new ones apply from the next frame.
        const StreamTypes types = m_pipeline.IsRunning() ? AppliedTypes() : CurrentTypes();
        PinTypes(&types);
        ApplyAllAttributes(GUID_NULL);
        PinTypes(nullptr);
        m_featuresOverride.Reset();
        DeviceManagerLock devices(&m_deviceManagers);
        if (m_deviceManagers.HasDX11Manager()) {
            CComPtr<ID3D11Device> device;
            if (SUCCEEDED(devices.GetDX11Device(&device)) && device) m_featuresOverride.SetupDX11(device);
        }
#ifndef NEB_BUILD_STORE
        if (m_deviceManagers.HasDX9Manager()) {
            CComPtr<IDirect3DDevice9> device;
            if (SUCCEEDED(devices.GetDX9Device(&device)) && device) m_featuresOverride.SetupDX9(device);
        }
#endif
        if (!m_pipeline.IsRunning()) {
            PrecompileVQ();
            m_pipeline.Start();
        }
        m_outputCount = 0;
    }
    return ToHRESULT(result);
}

// Nested inside OnStreamingStart's device lock; nested locks share the open device handle.
void NEBVideoTransform::PrecompileVQ() {
    DeviceManagerLock devices(&m_deviceManagers);
    if (m_deviceManagers.HasDX11Manager()) {
        CComPtr<ID3D11Device> device;
        if (SUCCEEDED(devices.GetDX11Device(&device)) && device && neb::NEBNeedSaveProgramsCacheVQ(nullptr, device)) {
            nebTrace(3, kScope, L"PrecompileVQ : DX11");
            neb::NEBBuildProgramsCacheVQ(nullptr, device, nullptr, nullptr);
        }
    }
#ifndef NEB_BUILD_STORE
    if (m_deviceManagers.HasDX9Manager()) {
        CComPtr<IDirect3DDevice9> device;
        if (SUCCEEDED(devices.GetDX9Device(&device)) && device && neb::NEBNeedSaveProgramsCacheVQ(device, nullptr)) {
            nebTrace(3, kScope, L"PrecompileVQ : DX9");
            neb::NEBBuildProgramsCacheVQ(device, nullptr, nullptr, nullptr);
        }
    }
#endif
}

// ---- input ---------------------------------------------------------------------------------------

HRESULT NEBVideoTransform::ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD flags) {
    REFUSE_IF_LOCKED();
    // The pipeline takes a null submission for the end marker: a host must not start a drain by
    // accident.
    if (!sample) REFUSE(E_POINTER);
    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    if (!m_pipeline.IsRunning()) {
        ::neb::nebCheckResult(__FILE__, __LINE__, "m_pipeline.IsRuning()", ::neb::NEB_FAIL, 0, L"ASSERT_", L"");
        REFUSE(MF_E_NOTACCEPTING);
    }
    LONGLONG time, duration;
    SampleTimes(sample, &time, &duration);
    // A host frame that cannot be read is refused here with its code: once queued, it could
    // only be dropped after this call had answered S_OK.
    const HRESULT fits = CheckInputFrame(sample);
    if (FAILED(fits)) {
        nebTrace(0, kScope, L"ProcessInput : the frame does not fit its buffer, sampleTime %lld, hr = 0x%X", time,
                 static_cast<uint32_t>(fits));
        return fits;
    }
    const NEB_ERROR result = SubmitOrHold(sample);
    HRESULT hr;
    if (result == neb::NEB_OK) {
        hr = S_OK;
    } else if (result == neb::NEB_INPUT_FULL || m_pipeline.IsInputFull()) {
        hr = MF_E_NOTACCEPTING;
    } else {
        hr = ToHRESULT(result);
    }
    nebTrace(2, kScope, L"ProcessInput : dwInputStreamID %d, dwFlags %d, sampleTime %lld, sampleDuration %lld , hr = 0x%X",
             inputStreamId, flags, time, duration, hr);
    return hr;
}

// The input type's frame against the bytes the sample holds, as the in-stream will read them: one
// buffer as it stands, several joined from their current lengths into one plain buffer read at
// the type's stride. A sample without a buffer holds no frame. Without an input size nothing can
// be measured, and the frame passes.
HRESULT NEBVideoTransform::CheckInputFrame(IMFSample* sample) {
    DWORD count = 0;
    if (FAILED(sample->GetBufferCount(&count)) || count == 0) return E_INVALIDARG;
    UINT32 width = 0, height = 0;
    INT32 stride = 0;
    if (FAILED(GetInputSizeAndStride(&width, &height, &stride))) return S_OK;
    stride = NV12PitchOfStride(stride);
    if (count > 1) {
        DWORD total = 0;
        if (FAILED(sample->GetTotalLength(&total))) return E_INVALIDARG;
        return CheckHostFrame(static_cast<int32_t>(width), static_cast<int32_t>(height), stride, total);
    }
    CComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, &buffer)) || !buffer) return E_INVALIDARG;
    return CheckHostFrame(buffer, static_cast<int32_t>(width), static_cast<int32_t>(height), stride);
}

// ---- output --------------------------------------------------------------------------------------

// A short wait (over as soon as every submitted frame has come through the chain), a longer one
// when the input queue is full; while draining, as long as it takes
// for the next frame or the end of the drain, so that "no more output" is only ever answered
// after the last frame of a drain (a slow device would otherwise lose the host the drain's tail).
// Each wait lets go of m_streamLock and of the pipeline's lock, so that a flush, a message or
// input from another thread goes ahead meanwhile; once the run has ended meanwhile (a flush, a
// stop, a drain's end), nothing it gave is handed out and the wait is over.
NEB_ERROR NEBVideoTransform::WaitForOutput(std::unique_lock<std::recursive_mutex>& lock, bool draining,
                                           IMFSample** sample) {
    const uint64_t run = m_outputRuns;
    const auto pollEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOutputWaitMs);
    const auto drainDeadline = draining ? DrainClockNow() + kDrainWait : std::chrono::steady_clock::time_point();
    bool fullQueueWaited = false;
    for (;;) {
        // Read before the list: a frame is listed before its cycle counts as finished.
        const bool idle = m_pipeline.IsIdle();
        NEB_ERROR err = m_pipeline.GetOutput(sample, 0);
        if (err != neb::NEB_OK || *sample) return err;
        uint32_t waitMs;
        if (draining) {
            if (!m_pipeline.IsRunning() || DrainClockNow() >= drainDeadline) return neb::NEB_OK;
            waitMs = kFullQueueWaitMs;
        } else if (!idle && std::chrono::steady_clock::now() < pollEnd) {
            waitMs = 1;
        } else if (!fullQueueWaited && m_pipeline.IsInputFull()) {
            fullQueueWaited = true;
            waitMs = kFullQueueWaitMs;
        } else {
            return neb::NEB_OK;
        }
        CComPtr<IMFSample> taken;
        lock.unlock();
        err = m_pipeline.WaitForOutput(&taken, waitMs);
        lock.lock();
        if (m_outputRuns != run) return neb::NEB_OK;
        if (err != neb::NEB_OK || taken) {
            *sample = taken.Detach();
            return err;
        }
    }
}

std::chrono::steady_clock::time_point NEBVideoTransform::DrainClockNow() { return std::chrono::steady_clock::now(); }

// Under m_streamLock.
bool NEBVideoTransform::Rebuild(bool start, const std::vector<CComPtr<IMFSample>>& first, const StreamTypes* types) {
    m_pipeline.Terminate();
    EndOutputRun();
    if (m_pBufferCache) m_pBufferCache->Flush();
    if (m_pipeline.IsDeviceChanged()) m_pipeline.Flush();  // the next build uses the new device
    if (m_pipeline.Create() != neb::NEB_OK) return false;
    // The frames kept were given under types that may have been replaced since.
    const StreamTypes applied = types ? *types : CurrentTypes();
    PinTypes(&applied);
    ApplyAllAttributes(GUID_NULL);
    PinTypes(nullptr);
    if (start) m_pipeline.StartWith(first);
    return true;
}

// Under m_streamLock. An asynchronous host that drained asks for input again with its next
// start (MFT_MESSAGE_NOTIFY_START_OF_STREAM): no request may come before it, so the pipeline
// waits stopped for that start.
bool NEBVideoTransform::EndDrain() {
    nebTrace(1, kScope, L"ProcessOutput : end drain");
    const bool rebuilt = Rebuild(!(IsAsync() && IsUnlocked()));
    AnswerDrains();
    return rebuilt;
}

void NEBVideoTransform::AnswerDrains() {
    const uint32_t drains = std::max<uint32_t>(m_drainsOwed, 1);
    m_drainsOwed = 0;
    for (uint32_t drain = 0; drain < drains; ++drain) QueueTransformEvent(METransformDrainComplete);
}

void NEBVideoTransform::ForgetRun() {
    m_bRetyping = false;
    m_held.clear();
    m_drainsOwed = 0;
}

// Under m_streamLock.
NEB_ERROR NEBVideoTransform::SubmitOrHold(IMFSample* sample) {
    if (!m_bRetyping) {
        if (m_pipeline.IsDraining() || TypesChanges() == AppliedTypes().changes) return m_pipeline.SubmitInput(sample);
        nebTrace(1, kScope, L"ProcessInput : new media types; the frames taken before them come out first");
        m_bRetyping = true;
        m_pipeline.Drain();
    }
    size_t kept = 0;
    for (const HeldFrames& run : m_held) kept += run.frames.size();
    const size_t room = static_cast<size_t>(std::max<int32_t>(m_pipeline.GetInputQueueSize(), 1));
    if (kept >= room) return neb::NEB_INPUT_FULL;
    const StreamTypes types = CurrentTypes();
    if (m_held.empty() || m_held.back().types.changes != types.changes) m_held.push_back({types, {}});
    m_held.back().frames.push_back(sample);
    return neb::NEB_OK;
}

// Under m_streamLock, once the end of the former types' frames came out.
void NEBVideoTransform::EndRetyping() {
    nebTrace(1, kScope, L"ProcessOutput : the frames of the former media types are out");
    m_bRetyping = false;
    HeldFrames first;
    if (!m_held.empty()) {
        first = std::move(m_held.front());
        m_held.erase(m_held.begin());
    }
    if (!Rebuild(true, first.frames, first.frames.empty() ? nullptr : &first.types)) {
        size_t dropped = first.frames.size();
        for (const HeldFrames& run : m_held) dropped += run.frames.size();
        nebTrace(0, kScope, L"ProcessOutput : no pipeline for the new media types, %d frames dropped",
                 static_cast<int32_t>(dropped));
        m_held.clear();
        if (m_drainsOwed > 0) AnswerDrains();
        return;
    }
    if (!m_held.empty()) {
        // The next run of frames has types of its own: these come out first.
        m_bRetyping = true;
        m_pipeline.Drain();
        return;
    }
    if (m_drainsOwed > 0) m_pipeline.Drain();  // a DRAIN sent meanwhile follows the frames kept
}

// Under m_streamLock, once the pipeline has stopped (its worker raises nothing more).
void NEBVideoTransform::EndOutputRun() {
    ++m_outputRuns;
    EndEventRun();
}

HRESULT NEBVideoTransform::AnswerWithoutSample(MFT_OUTPUT_DATA_BUFFER& buffer) {
    buffer.dwStreamID = 0;
    buffer.pSample = nullptr;
    buffer.dwStatus = MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE;
    nebTrace(2, kScope, L"ProcessOutput : dwOutputStreamID %d, dwFlags %d, sampleTime %lld, sampleDuration %lld , hr = 0x%X",
             buffer.dwStreamID, buffer.dwStatus, 0LL, 0LL, S_OK);
    return S_OK;
}

HRESULT NEBVideoTransform::ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                                         DWORD* status) {
    (void)flags;
    (void)status;
    REFUSE_IF_LOCKED();
    if (outputBufferCount != 1) REFUSE(E_INVALIDARG);
    if (!outputSamples) REFUSE(E_POINTER);
    std::unique_lock<std::recursive_mutex> lock(m_streamLock);
    MFT_OUTPUT_DATA_BUFFER& buffer = outputSamples[0];
    const bool asyncUnlocked = IsAsync() && IsUnlocked();
    // An event of a run that a stop (a flush) ended, which the host had already taken: there
    // is nothing for it, and what was listed since has events of its own.
    if (asyncUnlocked && AnswersStaleOutputEvent()) return AnswerWithoutSample(buffer);
    bool draining = m_pipeline.IsDraining();
    CComPtr<IMFSample> sample;
    NEB_ERROR err = WaitForOutput(lock, draining, &sample);
    if (err == neb::NEB_EOF && draining && m_bRetyping) {
        EndRetyping();
        if (asyncUnlocked) return AnswerWithoutSample(buffer);
        // A synchronous host waits here for the first frame of the new types, as for any frame.
        draining = m_pipeline.IsDraining();
        err = WaitForOutput(lock, draining, &sample);
    }
    bool drainEndedUnbuilt = false;
    HRESULT hr;
    if (err == neb::NEB_EOF && draining) {
        drainEndedUnbuilt = !EndDrain();
        if (asyncUnlocked) return AnswerWithoutSample(buffer);
    }
    LONGLONG time = 0, duration = 0;
    if (sample) {
        ++m_outputCount;
        if (m_pBufferCache) m_pBufferCache->TrackSample(sample);
        buffer.dwStreamID = 0;
        buffer.dwStatus = 0;
        buffer.pSample = sample;
        buffer.pSample->AddRef();
        if (m_outputCount % kStatisticsInterval == 0) {
#ifdef NEB_BUILD_STORE
            PublishStatistics();
#else
            UpdatePipeplineProcessingStats();
#endif
        }
        SampleTimes(sample, &time, &duration);
        hr = S_OK;
    } else if (asyncUnlocked) {
        hr = E_UNEXPECTED;
    } else {
        hr = drainEndedUnbuilt ? S_OK : MF_E_TRANSFORM_NEED_MORE_INPUT;
    }
    nebTrace(2, kScope,
             L"ProcessOutput : dwOutputStreamID %d, dwFlags %d, sampleTime %lld, sampleDuration %lld , hr = 0x%X",
             buffer.dwStreamID, buffer.dwStatus, time, duration, hr);
    return hr;
}

// ---- statistics ----------------------------------------------------------------------------------

void NEBVideoTransform::UpdatePipeplineProcessingStats() {
    TransformPipeline::PipeTimeStatistics statistics{};
    if (m_pipeline.GetPipeTimeStatistics(&statistics) != neb::NEB_OK) return;
    SetUINT32(VT_ATTRIBUTE_PROCESS_AVERAGE_TIME, statistics.averageMs);
    SetUINT32(VT_ATTRIBUTE_PROCESS_MIN_TIME, statistics.minimumMs);
    SetUINT32(VT_ATTRIBUTE_PROCESS_MAX_TIME, statistics.maximumMs);
    nebTrace(3, kScope, L"UpdatePipeplineProcessingStats : avr %d, min %d, max %d", statistics.averageMs,
             statistics.minimumMs, statistics.maximumMs);
}
