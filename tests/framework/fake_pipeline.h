#pragma once
// A pipeline stand-in for the tests of the objects that call their pipeline: it counts the
// connectors' state reports, keeps a pause gate, and offers what primitives and the picture
// helpers take from a pipeline: its property storage, its resources context and that context's
// buffer cache. The building and running operations are not implemented; the tests of those
// have the real pipeline.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "framework/buffercache.h"
#include "framework/pipeline.h"
#include "framework/primitive.h"
#include "framework/resources.h"
#include "platform/propertystorage.h"
#include "platform/refptr.h"

namespace neb_test {

class FakePipeline : public neb::NEBPropertyStorageImpl_T<neb::NEBInterfaceImpl<neb::NEBPipeline>> {
public:
    // Holds a reference to the context, which may be null.
    explicit FakePipeline(neb::NEBResources* resources = nullptr) : m_resources(resources) {}

    // Another buffer cache than the context's (null: none at all).
    void SetBufferCache(neb::NEBBufferCache* cache) {
        m_cache = cache;
        m_ownCache = true;
    }

    // ---- what the tests look at ----
    std::atomic<int> stateChanges{0};
    std::atomic<int> gatePasses{0};

    // While closed, WaitIfPaused holds its caller.
    void CloseGate() {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_gateClosed = true;
    }
    void OpenGate() {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_gateClosed = false;
        }
        m_gateOpened.notify_all();
    }
    // How many callers the closed gate holds now.
    int HeldAtGate() {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        return m_held;
    }

    // ---- what connectors call ----
    void OnConnectorStateChanged() override { ++stateChanges; }
    bool WaitIfPaused(neb::NEBPrimitiveConnector*) override {
        ++gatePasses;
        std::unique_lock<std::mutex> lock(m_gateMutex);
        if (!m_gateClosed) return false;
        ++m_held;
        m_gateOpened.wait(lock, [this] { return !m_gateClosed; });
        --m_held;
        return true;
    }

    // ---- the rest: not implemented here ----
    neb::NEB_ERROR Terminate() override { return neb::NEB_OK; }
    neb::NEBRefPtr<neb::NEBResources> GetResources() override { return m_resources; }
    // The playback controller's class is not complete here, so no smart pointer to one can be
    // made or let go; nothing that uses this stand-in asks for it.
    neb::NEBRefPtr<neb::NEBPlaybackController> GetPlaybackController() override { std::abort(); }
    neb::NEB_ERROR AddPlaybackController(neb::NEBPlaybackController*) override { return kNo; }
    neb::NEB_ERROR RemovePlaybackController(neb::NEBPlaybackController*) override { return kNo; }
    neb::NEB_ERROR Add(neb::NEBPrimitive*) override { return kNo; }
    neb::NEB_ERROR Remove(neb::NEBPrimitive*) override { return kNo; }
    int32_t GetPrimitiveCount() override { return 0; }
    neb::NEB_ERROR GetPrimitive(uint32_t, neb::NEBPrimitive**) override { return kNo; }
    neb::NEB_ERROR Connect(int32_t, int32_t, neb::NEBPrimitive*, int32_t, neb::NEBPrimitive*,
                           int32_t) override {
        return kNo;
    }
    neb::NEB_ERROR Disconnect(neb::NEBPrimitive*, int32_t) override { return kNo; }
    neb::NEB_ERROR GetThreadInfo(neb::NEBPrimitive*, int32_t, int32_t*, int32_t*) override { return kNo; }
    neb::NEB_ERROR SetThreadInfo(neb::NEBPrimitive*, int32_t, int32_t, int32_t) override { return kNo; }
    neb::NEB_ERROR UpdateInputSlots(neb::NEBPrimitive*) override { return kNo; }
    neb::NEB_ERROR UpdateOutputSlots(neb::NEBPrimitive*) override { return kNo; }
    neb::NEB_ERROR GetOutConnection(neb::NEBPrimitive*, int32_t, neb::NEBPrimitive**, int32_t*,
                                    neb::NEB_ERROR*) override {
        return kNo;
    }
    neb::NEB_ERROR GetInConnection(neb::NEBPrimitive*, int32_t, neb::NEBPrimitive**, int32_t*,
                                   neb::NEB_ERROR*) override {
        return kNo;
    }
    void AddStatusListener(StatusListener*) override {}
    void RemoveStatusListener(StatusListener*) override {}
    neb::NEB_ERROR Play() override { return kNo; }
    neb::NEB_ERROR Stop() override { return kNo; }
    neb::NEB_ERROR Pause() override { return kNo; }
    neb::NEB_ERROR Resume() override { return kNo; }
    neb::NEB_ERROR Step() override { return kNo; }
    neb::NEB_ERROR Refresh() override { return kNo; }
    neb::NEB_PIPELINE_STATE GetState() override { return neb::NEB_PIPELINE_STATE_STOPPED; }
    void SetLoop(bool) override {}
    bool GetLoop() override { return false; }
    void SetEndTime(int64_t, neb::NEBMediaSource*) override {}
    void GetEndTime(int64_t* time, neb::NEBMediaSource** reference) override {
        if (time) *time = 0;
        if (reference) *reference = nullptr;
    }
    neb::NEB_ERROR AddCallback(neb::NEBPrimitive*, int32_t, neb::NEBCallback*) override { return kNo; }
    neb::NEB_ERROR RemoveCallback(neb::NEBPrimitive*, int32_t, neb::NEBCallback*) override { return kNo; }
    neb::NEB_ERROR Seek(int64_t, int32_t, neb::NEBPrimitive*) override { return kNo; }
    int64_t GetDuration() override { return 0; }
    int64_t GetPosition(int32_t) override { return 0; }
    neb::NEBRefPtr<neb::NEBBufferCache> GetBufferCache() override {
        if (m_ownCache) return m_cache;
        return m_resources ? m_resources->GetBufferCache() : neb::NEBRefPtr<neb::NEBBufferCache>();
    }
    neb::NEB_ERROR CreatePrimitive(const wchar_t*, neb::NEBPrimitive**) override { return kNo; }
    neb::NEB_ERROR GetConnectorForPrimitive(neb::NEBPrimitive*, neb::NEBPrimitiveConnector**) override {
        return kNo;
    }
    int32_t GetConnectorCount() override { return 0; }
    neb::NEB_ERROR GetConnector(uint32_t, neb::NEBPrimitiveConnector**) override { return kNo; }
    void FlushAndPlay() override {}
    void FlushAndPause() override {}
    neb::NEB_ERROR SetState(neb::NEB_PIPELINE_STATE) override { return kNo; }

private:
    static constexpr neb::NEB_ERROR kNo = neb::NEB_NOT_IMPLEMENTED;

    neb::NEBRefPtr<neb::NEBResources> m_resources;
    neb::NEBRefPtr<neb::NEBBufferCache> m_cache;
    bool m_ownCache = false;
    std::mutex m_gateMutex;
    std::condition_variable m_gateOpened;
    bool m_gateClosed = false;
    int m_held = 0;
};

// One Process call on a primitive's single slot; `output` gets what it gave, or null.
inline neb::NEB_ERROR ProcessOne(neb::NEBPrimitive* primitive, neb::NEBBuffer* input,
                                 neb::NEBRefPtr<neb::NEBBuffer>& output, bool endOfStream = false) {
    neb::NEBBuffer* outputs[1] = {nullptr};
    const neb::NEB_ERROR err = primitive->Process(0, input, 1, outputs, endOfStream);
    output = nullptr;
    if (outputs[0]) {
        output = outputs[0];
        outputs[0]->Release();
    }
    return err;
}

}  // namespace neb_test
