// The transform pipeline, its picture-buffer provider and the registration of the stream
// bridge's primitives; see transformpipeline.h.
#include "transformpipeline.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <cwctype>

#include "convert.h"
#include "demomode.h"
#include "devicemanagerholder.h"
#include "framework/picturebuffer.h"
#include "framework/resources.h"
#include "instream.h"
#include "iunknowncontainer.h"
#include "outstream.h"
#include "platform/trace.h"
#include "transformchaintable.h"
#include "vqprimitives.h"

using ATL::CComPtr;
using namespace neb;

namespace {

// Builds the filter chain from TransformChainTable, runs it, and moves samples in through its
// in-stream and out through its out-stream. Create builds the chain, the setters then act on its
// primitives, and StartWith queues the first samples and plays. Settings live in the primitives,
// so after a Flush they must be made again on the next chain. m_lock serialises building and
// control and is taken again in nested calls, so it must be re-entrant; m_streamsLock guards just
// the stream and pipeline pointers, for queries that should not wait for m_lock.
const wchar_t kProviderScope[] = L"NEBPictureBufferProviderImpl";

// The stream bridge's primitives are registered with the factory while the library is loaded.
// They sit in this unit, which every user of the transform pipeline links, so that a static
// link keeps them.
const NEBPrimitiveRegistrar g_demoModeRegistrar(L"VELO-TX|Demo mode", &NEBDemoModeImpl::Create);
// The name must match its row in TransformChainTable. Build skips a row whose primitive cannot be
// created and reports no error, so a mismatch would show up later, as NEB_NOT_INITIALIZED from
// SubmitInput.
const NEBPrimitiveRegistrar g_inStreamRegistrar(L"VELO-TX|In stream", &NEBInStreamImpl::Create);
const NEBPrimitiveRegistrar g_outStreamRegistrar(L"VELO-TX|Out stream", &NEBOutStreamImpl::Create);

// Registers the video-quality primitives once per process; a second transform starting at the
// same moment waits until that registration is complete, so it never builds a chain without them.
void RegisterFiltersOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)RegisterVQPrimitives();
    });
}

bool EqualNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b) {
        if (std::towlower(*a) != std::towlower(*b)) return false;
    }
    // The loop stops at the end of the shorter string, so this is true only if both ended
    // together: "BLT" against "BLT Filter" compares a terminator with a space and gives false.
    return *a == *b;
}

// Asks the primitive for another of its interfaces. The result is null both for a null primitive
// and for one without that interface, so callers need a single test for either case.
template <class T>
NEBRefPtr<T> Face(NEBPrimitive* primitive) {
    return primitive ? NEBRefPtr<T>(primitive) : NEBRefPtr<T>();
}

}  // namespace

// ---- registrar ---------------------------------------------------------------------------------

NEBPrimitiveRegistrar::NEBPrimitiveRegistrar(const wchar_t* name, NEBPrimitiveCreatorFunc creator)
    : m_creator(creator) {
    NEBPrimitivesFactory::Instance()->RegisterPrimitive(name, creator);
}

// Removal goes by creator function, which is why the constructor keeps the creator and not the
// name.
NEBPrimitiveRegistrar::~NEBPrimitiveRegistrar() { NEBPrimitivesFactory::Instance()->UnregisterPrimitive(m_creator); }

// ---- provider ------------------------------------------------------------------------------------

NEB_ERROR NEBPictureBufferProviderImpl::GetBuffer(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT, int32_t, int32_t,
                                                  int32_t, int32_t, NEBPictureBuffer** picture) {
    // The requested format and dimensions are left unnamed because they play no part: the picture
    // is whatever the callback's sample holds in its first buffer. Only the memory type is used,
    // further down.
    if (!picture) return NEB_INVALID_PARAM;
    CComPtr<IMFSample> sample;
    if (m_pCallback) m_pCallback->RequestBuffer(&sample);
    CComPtr<IMFMediaBuffer> buffer;
    if (sample) sample->GetBufferByIndex(0, &buffer);
    // No sample, or one on another device: the blit renders without the provider.
    if (!buffer || FAILED(CheckMFBufferDevice(m_pPipeline, buffer))) return static_cast<NEB_ERROR>(66);
    NEBRefPtr<NEBBuffer> wrapped;
    const HRESULT hr = MFBufferToNEBBuffer(m_pPipeline, buffer, &wrapped, 0, 0, 0, 0);
    if (FAILED(hr) || !wrapped) {
        nebTrace(0, kProviderScope, L"MFBufferToNEBBuffer() returned error hr=0x%08X", static_cast<uint32_t>(hr));
        return NEB_FAIL;
    }
    // The sample travels with the buffer as a property, so a later stage can get from the finished
    // picture back to the sample it was rendered into.
    NEBRefPtr<NEBPropertyStorage> properties(wrapped);
    if (properties)
        properties->SetProperty(L"OutputMFSample", static_cast<NEBInterface*>(new NEBIUnknownContainer(sample)));
    void* memory = nullptr;
    // For the two surface types GetMemory hands out a counted COM pointer. It is not kept here, so
    // its reference is given back at once; otherwise each picture would leak one.
    if (wrapped->GetMemory(memType, &memory) == NEB_OK && memory &&
        (memType == NEBMT_SURFACEDX9 || memType == NEBMT_SURFACEDX11))
        static_cast<IUnknown*>(memory)->Release();
    NEBRefPtr<NEBPictureBuffer> face(wrapped);
    if (!face) return NEB_FAIL;
    *picture = face.Detach();
    return NEB_OK;
}

// ---- pipeline ------------------------------------------------------------------------------------

TransformPipeline::TransformPipeline() {}

TransformPipeline::~TransformPipeline() {}

NEB_ERROR TransformPipeline::SetDeviceManagerHolder(DeviceManagerHolder* holder) {
    NEBLock lock(&m_lock, INFINITE);
    m_pDeviceManagers = holder;
    return NEB_OK;
}

void TransformPipeline::SetStreams(NEBPrimitive* inStream, NEBPrimitive* outStream) {
    std::lock_guard<std::mutex> guard(m_streamsLock);
    m_pInStream = inStream;
    m_pOutStream = outStream;
}

// Returns a counted copy, so a caller can go on using the primitive after the lock is gone, even
// if Release clears the member on another thread meanwhile.
NEBRefPtr<NEBPrimitive> TransformPipeline::InStream() {
    std::lock_guard<std::mutex> guard(m_streamsLock);
    return m_pInStream;
}

NEBRefPtr<NEBPrimitive> TransformPipeline::OutStream() {
    std::lock_guard<std::mutex> guard(m_streamsLock);
    return m_pOutStream;
}

// Drops the primitives and both stream pointers before the pipeline is terminated. The pipeline
// pointer is moved to a local under m_streamsLock and terminated outside it, so that queries such
// as IsInputFull are not held up while the chain shuts down. Calling it with nothing built does no
// harm.
void TransformPipeline::Release() {
    m_primitives.clear();
    SetStreams(nullptr, nullptr);
    NEBRefPtr<NEBPipeline> pipeline;
    {
        std::lock_guard<std::mutex> guard(m_streamsLock);
        pipeline = m_pPipeline;
        m_pPipeline = 0;
    }
    if (pipeline) pipeline->Terminate();
}

// Does nothing when a chain exists. Build stores m_pPipeline early, so a failed build must be
// released here; otherwise the next call would find the pointer set and report a half-built chain
// as ready.
NEB_ERROR TransformPipeline::Create() {
    NEBLock lock(&m_lock, INFINITE);
    if (m_pPipeline) return NEB_OK;
    const NEB_ERROR err = Build();
    if (err != NEB_OK) Release();
    return err;
}

NEB_ERROR TransformPipeline::Build() {
    RegisterFiltersOnce();
    NEBRefPtr<NEBPipeline> pipeline;
    RETURN_IF_FAILED(NEBCreatePipeline(&pipeline));
    {
        std::lock_guard<std::mutex> guard(m_streamsLock);
        m_pPipeline = pipeline;
    }
    if (m_pDeviceManagers) {
        // Held to the end of this block, so the devices cannot be exchanged between the support
        // check, the getters and InitRuntimes. Without a holder the block is skipped and no device
        // is handed to the runtimes.
        DeviceManagerLock devices(m_pDeviceManagers);
        if (!m_pDeviceManagers->IsSupportedDevice()) return NEB_NOT_SUPPORTED_ON_PLATFORM;
        CComPtr<ID3D11Device> dx11;
        devices.GetDX11Device(&dx11);
#ifdef NEB_BUILD_STORE
        IDirect3DDevice9* const dx9 = nullptr;  // Direct3D 11 only
#else
        CComPtr<IDirect3DDevice9> dx9;
        devices.GetDX9Device(&dx9);
#endif
        RETURN_IF_FAILED(pipeline->GetResources()->InitRuntimes(nullptr, nullptr, dx9, dx11));
    }
    cl_context context = nullptr;
    pipeline->GetResources()->GetOpenCL(&context);

    // One entry for each table row, filled or not, so an index in m_primitives is also the row
    // number in the table. Rows whose primitive is missing stay null, and FindPrimitive has to
    // skip them.
    m_primitives.assign(kTransformChainLength, NEBRefPtrAdapted<NEBPrimitive>());
    NEBRefPtr<NEBPrimitive> previous, inStream, outStream;
    for (size_t row = 0; row < kTransformChainLength; ++row) {
        const TransformChainRow& link = TransformChainTable[row];
        if (!link.name) continue;
        NEBRefPtr<NEBPrimitive> primitive;
        pipeline->CreatePrimitive(link.name, &primitive);
        if (!primitive) continue;
        primitive->SetName(link.name);
        // Links to the last primitive that was really created, not to the row above. If row 2, the
        // deinterlacer, is missing, row 3 is connected directly to row 1 and the chain stays
        // unbroken.
        if (previous) {
            const int32_t queueSize = link.threadMode != 0 ? link.queueSize : 1;
            RETURN_IF_FAILED(pipeline->Connect(link.threadMode, queueSize, previous, 0, primitive, 0));
        }
        // The two ends are recognised by interface and not by position; the first primitive
        // offering each interface wins.
        if (!inStream && Face<NEBInStream>(primitive)) inStream = primitive;
        if (!outStream && Face<NEBOutStream>(primitive)) outStream = primitive;
        previous = primitive;
        m_primitives[row] = NEBRefPtrAdapted<NEBPrimitive>(primitive);
    }
    SetStreams(inStream, outStream);
    return NEB_OK;
}

NEB_ERROR TransformPipeline::Start() { return StartWith({}); }

// The samples go into the in-stream's queue before the worker starts, so that it counts them
// among its places before it asks the host for more.
NEB_ERROR TransformPipeline::StartWith(const std::vector<CComPtr<IMFSample>>& samples) {
    NEBLock lock(&m_lock, INFINITE);
    m_bDraining = false;
    // A chain that was only stopped by Terminate is still there and is played again with its
    // settings. After a Flush it is built here and played straight away, so a caller that needs
    // sizes or callbacks in place first calls Create, then the setters, then this.
    if (!m_pPipeline) {
        const NEB_ERROR err = Create();
        if (err != NEB_OK) return err;
    }
    NEBRefPtr<NEBInStream> inStream = Face<NEBInStream>(InStream());
    for (const CComPtr<IMFSample>& sample : samples) {
        // Any refusal by the in-stream is reported as NEB_INPUT_FULL, and playback does not begin.
        // Samples accepted before it remain queued.
        if (!inStream || inStream->Submit(sample) != NEB_OK) return NEB_INPUT_FULL;
    }
    return m_pPipeline->Play();
}

NEB_ERROR TransformPipeline::Terminate() {
    NEBLock lock(&m_lock, INFINITE);
    // Stops playback but keeps the chain, unlike Flush.
    if (m_pPipeline) m_pPipeline->Stop();
    return NEB_OK;
}

// After a flush no input is accepted until the next start builds a new chain.
NEB_ERROR TransformPipeline::Flush() {
    NEBLock lock(&m_lock, INFINITE);
    Release();
    return NEB_OK;
}

NEB_ERROR TransformPipeline::Drain() {
    NEBLock lock(&m_lock, INFINITE);
    NEBRefPtr<NEBInStream> inStream = Face<NEBInStream>(InStream());
    // The order matters: the end-of-stream mark is set first, then the null sample goes in as the
    // last input, and m_bDraining is raised last because SubmitInput refuses everything once it is
    // set. StartWith clears it again.
    if (inStream) inStream->SetEndOfStream(true);
    SubmitInput(nullptr);
    m_bDraining = true;
    return NEB_OK;
}

NEB_ERROR TransformPipeline::SubmitInput(IMFSample* sample) {
    NEBLock lock(&m_lock, INFINITE);
    NEBRefPtr<NEBInStream> inStream = Face<NEBInStream>(InStream());
    // A paused pipeline counts as running, so input is still taken then. With no chain, or a
    // stopped one, the sample is refused before it reaches the queue.
    if (!IsRunning() || !inStream) return NEB_NOT_INITIALIZED;
    if (m_bDraining) return NEB_FAIL;
    return inStream->Submit(sample);
}

NEB_ERROR TransformPipeline::GetOutput(IMFSample** sample, uint32_t timeoutMs) {
    // m_lock stays held for the whole wait, so every other call that needs it may be delayed by up
    // to timeoutMs. GetPendingOutput keeps each hold short by asking for 1 ms at most.
    NEBLock lock(&m_lock, INFINITE);
    return WaitForOutput(sample, timeoutMs);
}

NEB_ERROR TransformPipeline::WaitForOutput(IMFSample** sample, uint32_t timeoutMs) {
    NEBRefPtr<NEBOutStream> outStream = Face<NEBOutStream>(OutStream());
    if (!outStream) return NEB_NOT_INITIALIZED;
    return outStream->GetOutput(sample, timeoutMs);
}

// The wait is cut into short slices: an arriving frame still ends it at once, and the chain
// becoming idle ends it within a slice.
NEB_ERROR TransformPipeline::GetPendingOutput(IMFSample** sample, uint32_t timeoutMs) {
    constexpr uint32_t kSliceMs = 1;
    // The loop below reads *sample, so a null pointer goes to GetOutput for its error instead.
    // *sample must be null on entry: the out-stream leaves it untouched when no frame came, and an
    // old pointer would pass for a new frame.
    if (!sample) return GetOutput(sample, timeoutMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Read before the list: a frame is listed before its cycle counts as finished.
        const bool idle = IsIdle();
        NEB_ERROR err = GetOutput(sample, 0);
        if (err != NEB_OK || *sample || idle) return err;
        // Truncated to whole milliseconds: with 0.4 ms left this is 0 and the wait ends. A timeout
        // of 0 therefore polls the list once and returns NEB_OK with *sample still null.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return NEB_OK;
        err = GetOutput(sample, std::min<uint32_t>(kSliceMs, static_cast<uint32_t>(left.count())));
        if (err != NEB_OK || *sample) return err;
    }
}

bool TransformPipeline::IsIdle() {
    NEBRefPtr<NEBPrimitive> inStream = InStream();
    // The raw pointer is valid only as long as inStream holds its reference. Without an in-stream
    // the answer is false, so a missing chain never counts as idle.
    const NEBInStreamImpl* own = dynamic_cast<NEBInStreamImpl*>(static_cast<NEBPrimitive*>(inStream));
    return own && own->IsIdle();
}

bool TransformPipeline::IsRunning() {
    NEBLock lock(&m_lock, INFINITE);
    if (!m_pPipeline) return false;
    const NEB_PIPELINE_STATE state = m_pPipeline->GetState();
    return state == NEB_PIPELINE_STATE_PLAYING || state == NEB_PIPELINE_STATE_PAUSED;
}

bool TransformPipeline::IsDraining() {
    NEBLock lock(&m_lock, INFINITE);
    return m_bDraining;
}

bool TransformPipeline::IsInputFull() {
    NEBRefPtr<NEBInStream> inStream = Face<NEBInStream>(InStream());
    // No chain reads as full here and as empty in IsOutputEmpty, so a host that asks first neither
    // submits nor fetches. Neither query takes m_lock, so a running GetOutput does not delay them.
    return !inStream || inStream->IsFull();
}

bool TransformPipeline::IsOutputEmpty() {
    NEBRefPtr<NEBOutStream> outStream = Face<NEBOutStream>(OutStream());
    return !outStream || outStream->IsEmpty();
}

bool TransformPipeline::IsDeviceChanged() {
    NEBRefPtr<NEBPipeline> pipeline;
    {
        std::lock_guard<std::mutex> guard(m_streamsLock);
        pipeline = m_pPipeline;
    }
    // Without a chain there is nothing to compare, so nothing has changed.
    if (!pipeline || !m_pDeviceManagers) return false;
    NEBRefPtr<NEBResources> resources = pipeline->GetResources();
#ifndef NEB_BUILD_STORE
    // When both runtimes are in use, the Direct3D 9 comparison alone decides, as it returns before
    // the Direct3D 11 one is reached.
    if (resources->IsDX9Initialized() && m_pDeviceManagers->HasDX9Manager()) {
        DeviceManagerLock devices(m_pDeviceManagers);
        CComPtr<IDirect3DDevice9> held, own;
        devices.GetDX9Device(&held);
        resources->GetDX9(&own);
        return held != own;
    }
#endif
    if (resources->IsDX11Initialized() && m_pDeviceManagers->HasDX11Manager()) {
        DeviceManagerLock devices(m_pDeviceManagers);
        CComPtr<ID3D11Device> held, own;
        devices.GetDX11Device(&held);
        resources->GetDX11(&own);
        return held != own;
    }
    // Reached when the chain and the holder have no API in common, for example a chain on Direct3D
    // 11 while the holder now has only a Direct3D 9 manager. That counts as a change.
    return true;
}

NEB_ERROR TransformPipeline::SetInputSize(int32_t width, int32_t height, int32_t stride) {
    NEBLock lock(&m_lock, INFINITE);
    NEBRefPtr<NEBInStream> inStream = Face<NEBInStream>(InStream());
    if (!inStream) return NEB_NOT_INITIALIZED;
    return inStream->SetInputSize(width, height, stride);
}

NEB_ERROR TransformPipeline::SetInStreamCallback(NEBInStreamCallback* callback) {
    NEBLock lock(&m_lock, INFINITE);
    NEBRefPtr<NEBInStream> inStream = Face<NEBInStream>(InStream());
    if (!inStream) return NEB_NOT_INITIALIZED;
    return inStream->SetCallback(callback);
}

bool TransformPipeline::IsInteropUsable() {
    if (!m_pPipeline) return false;
    NEBRefPtr<NEBResources> resources = m_pPipeline->GetResources();
    // A runtime that was not initialised does not count against the result: with Direct3D 11
    // alone, dx9 is true and the loaded state of the Direct3D 11 functions decides.
    const bool dx9 = !resources->IsDX9Initialized() || resources->GetDX9InteropFunctions()->IsLoaded();
    const bool dx11 = !resources->IsDX11Initialized() || resources->GetDX11InteropFunctions()->IsLoaded();
    return dx9 && dx11;
}

NEB_ERROR TransformPipeline::SetOutputCallback(NEBOutStreamCallback* callback) {
    NEBLock lock(&m_lock, INFINITE);
    NEBRefPtr<NEBOutStream> outStream = Face<NEBOutStream>(OutStream());
    if (!outStream) return NEB_NOT_INITIALIZED;
    // The blit gets a provider only when interop works; otherwise it renders into its own buffers.
    // The out-stream receives the callback in both cases, since it also needs pool samples for
    // copies.
    if (IsInteropUsable()) {
        NEBRefPtr<NEBPictureBufferProvider> provider(new NEBPictureBufferProviderImpl(callback, m_pPipeline));
        SetFilterProperty(L"Nebwork VQ-Filters|BLT Filter", L"SurfaceProvider",
                          NEBVariant(static_cast<NEBInterface*>(provider.operator->())));
    }
    return outStream->SetCallback(callback);
}

int32_t TransformPipeline::FindPrimitive(const wchar_t* name) {
    NEBLock lock(&m_lock, INFINITE);
    if (!name) return -1;
    for (size_t i = 0; i < m_primitives.size(); ++i) {
        NEBPrimitive* primitive = m_primitives[i];
        // Compares the primitive's ID, ignoring case. After Release the list is empty, so every
        // name gives -1.
        if (primitive && EqualNoCase(primitive->GetID(), name)) return static_cast<int32_t>(i);
    }
    return -1;
}

NEB_ERROR TransformPipeline::SetFilterProperty(const wchar_t* primitive, const wchar_t* property,
                                               const NEBVariant& value) {
    if (value.Empty()) return NEB_INVALID_PARAM;
    // The lookup and the use under one hold: a rebuild in between could leave that row empty.
    NEBLock lock(&m_lock, INFINITE);
    const int32_t index = FindPrimitive(primitive);
    // The cast covers "not found" as well: -1 becomes 4294967295, which is beyond any row, so one
    // comparison rejects both cases.
    if (static_cast<uint32_t>(index) >= m_primitives.size()) return NEB_INVALID_PARAM;
    return m_primitives[index]->SetProperty(property, static_cast<const NEBVARIANT&>(value));
}

NEB_ERROR TransformPipeline::GetFilterProperty(const wchar_t* primitive, const wchar_t* property, NEBVariant* value) {
    if (!value) return NEB_INVALID_PARAM;
    // The lookup and the use under one hold: a rebuild in between could leave that row empty.
    NEBLock lock(&m_lock, INFINITE);
    const int32_t index = FindPrimitive(primitive);
    if (static_cast<uint32_t>(index) >= m_primitives.size()) return NEB_INVALID_PARAM;
    return m_primitives[index]->GetProperty(property, static_cast<NEBVARIANT*>(value));
}

NEB_ERROR TransformPipeline::GetPerformanceCounter(const wchar_t* primitive, NEBPerformanceCounter** counter) {
    // The lookup and the use under one hold: a rebuild in between could leave that row empty.
    NEBLock lock(&m_lock, INFINITE);
    const int32_t index = FindPrimitive(primitive);
    if (static_cast<uint32_t>(index) >= m_primitives.size() || !counter) return NEB_INVALID_PARAM;
    NEBPerformanceCounter* found = m_primitives[index]->GetPerformanceCounter();
    if (!found) return NEB_FAIL;
    // The primitive keeps its own reference; this one belongs to the caller, who must release it.
    found->Acquire();
    *counter = found;
    return NEB_OK;
}

NEB_ERROR TransformPipeline::GetPipeTimeStatistics(PipeTimeStatistics* statistics) {
    if (!statistics) return NEB_INVALID_PARAM;
    NEBRefPtr<NEBPerformanceCounter> counter;
    const NEB_ERROR err = GetPerformanceCounter(L"VELO-TX|Out stream", &counter);
    if (err != NEB_OK) return err;
    for (int32_t metric = 0; metric < counter->GetMetricCount(); ++metric) {
        if (std::wcscmp(counter->GetMetricName(metric), L"PipeTime") != 0) continue;
        const uint64_t calls = static_cast<uint64_t>(counter->GetMetricCallCount(metric));
        // Divides by 1 when no call was counted, which avoids a division by zero. Nanoseconds are
        // cut to whole milliseconds afterwards: 50,000,000 over 4 calls is 12,500,000, reported as
        // 12.
        const uint64_t average = static_cast<uint64_t>(counter->GetMetricTotal(metric)) / (calls ? calls : 1);
        statistics->averageMs = static_cast<uint32_t>(average / 1000000u);
        statistics->minimumMs = static_cast<uint32_t>(static_cast<uint64_t>(counter->GetMetricMin(metric)) / 1000000u);
        statistics->maximumMs = static_cast<uint32_t>(static_cast<uint64_t>(counter->GetMetricMax(metric)) / 1000000u);
        return NEB_OK;
    }
    // The counter has no such metric; *statistics has not been written.
    return NEB_NOT_FOUND;
}

NEB_ERROR TransformPipeline::GetPipeline(NEBPipeline** pipeline) {
    NEBLock lock(&m_lock, INFINITE);
    // Fills only an empty pointer, so the caller must set it to null first, and a reference it
    // already holds is not overwritten. The result is NEB_OK even when nothing was stored, so the
    // pointer has to be tested, not the code.
    if (pipeline && !*pipeline && m_pPipeline) {
        m_pPipeline->Acquire();
        *pipeline = m_pPipeline;
    }
    return NEB_OK;
}

int32_t TransformPipeline::GetInputQueueSize() {
    NEBRefPtr<NEBPrimitive> inStream = InStream();
    // Stays 0 when there is no in-stream to ask.
    int32_t size = 0;
    if (inStream) inStream->GetProperty(L"QueueSize", &size);
    return size;
}
