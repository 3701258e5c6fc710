#pragma once
// A stand-in pipeline for tests of code that only needs what a pipeline offers its primitives:
// its property storage, its resources context and that context's buffer cache. Every other
// operation answers NEB_NOT_IMPLEMENTED (or an empty value) and does nothing.
#include <cstdint>
#include <exception>

#include "framework/buffercache.h"
#include "framework/pipeline.h"
#include "framework/resources.h"
#include "platform/propertystorage.h"
#include "platform/refptr.h"

namespace neb_test {

class FakePipeline : public neb::NEBPropertyStorageImpl_T<neb::NEBInterfaceImpl<neb::NEBPipeline>> {
public:
    // Holds a reference to the context; null leaves the pipeline without one.
    explicit FakePipeline(neb::NEBResources* resources) : m_resources(resources) {}

    // The answers of the two getters, for tests that need another cache or none at all.
    void SetResources(neb::NEBResources* resources) { m_resources = resources; }
    void SetBufferCache(neb::NEBBufferCache* cache) {
        m_cache = cache;
        m_ownCache = true;
    }

    neb::NEBRefPtr<neb::NEBResources> GetResources() override { return m_resources; }
    neb::NEBRefPtr<neb::NEBBufferCache> GetBufferCache() override {
        if (m_ownCache) return m_cache;
        return m_resources ? m_resources->GetBufferCache() : neb::NEBRefPtr<neb::NEBBufferCache>();
    }

    neb::NEB_ERROR Terminate() override { return neb::NEB_NOT_IMPLEMENTED; }
    // The controller's type is only declared so far, and returning even an empty pointer to it
    // needs its definition; no test asks a stand-in pipeline for a controller.
    neb::NEBRefPtr<neb::NEBPlaybackController> GetPlaybackController() override { std::terminate(); }
    neb::NEB_ERROR AddPlaybackController(neb::NEBPlaybackController*) override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR RemovePlaybackController(neb::NEBPlaybackController*) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    neb::NEB_ERROR Add(neb::NEBPrimitive*) override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR Remove(neb::NEBPrimitive*) override { return neb::NEB_NOT_IMPLEMENTED; }
    int32_t GetPrimitiveCount() override { return 0; }
    neb::NEB_ERROR GetPrimitive(uint32_t, neb::NEBPrimitive**) override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR Connect(int32_t, int32_t, neb::NEBPrimitive*, int32_t, neb::NEBPrimitive*, int32_t) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    neb::NEB_ERROR Disconnect(neb::NEBPrimitive*, int32_t) override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR GetThreadInfo(neb::NEBPrimitive*, int32_t, int32_t*, int32_t*) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    neb::NEB_ERROR SetThreadInfo(neb::NEBPrimitive*, int32_t, int32_t, int32_t) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    neb::NEB_ERROR UpdateInputSlots(neb::NEBPrimitive*) override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR UpdateOutputSlots(neb::NEBPrimitive*) override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR GetOutConnection(neb::NEBPrimitive*, int32_t, neb::NEBPrimitive**, int32_t*,
                                    neb::NEB_ERROR*) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    neb::NEB_ERROR GetInConnection(neb::NEBPrimitive*, int32_t, neb::NEBPrimitive**, int32_t*,
                                   neb::NEB_ERROR*) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    void AddStatusListener(StatusListener*) override {}
    void RemoveStatusListener(StatusListener*) override {}
    neb::NEB_ERROR Play() override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR Stop() override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR Pause() override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR Resume() override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR Step() override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR Refresh() override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_PIPELINE_STATE GetState() override { return neb::NEB_PIPELINE_STATE_STOPPED; }
    void SetLoop(bool) override {}
    bool GetLoop() override { return false; }
    void SetEndTime(int64_t, neb::NEBMediaSource*) override {}
    void GetEndTime(int64_t* time, neb::NEBMediaSource** reference) override {
        if (time) *time = -1;
        if (reference) *reference = nullptr;
    }
    neb::NEB_ERROR AddCallback(neb::NEBPrimitive*, int32_t, neb::NEBCallback*) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    neb::NEB_ERROR RemoveCallback(neb::NEBPrimitive*, int32_t, neb::NEBCallback*) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    neb::NEB_ERROR Seek(int64_t, int32_t, neb::NEBPrimitive*) override { return neb::NEB_NOT_IMPLEMENTED; }
    int64_t GetDuration() override { return 0; }
    int64_t GetPosition(int32_t) override { return 0; }
    neb::NEB_ERROR CreatePrimitive(const wchar_t*, neb::NEBPrimitive**) override { return neb::NEB_NOT_IMPLEMENTED; }
    void OnConnectorStateChanged() override {}
    bool WaitIfPaused(neb::NEBPrimitiveConnector*) override { return true; }
    neb::NEB_ERROR GetConnectorForPrimitive(neb::NEBPrimitive*, neb::NEBPrimitiveConnector**) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    int32_t GetConnectorCount() override { return 0; }
    neb::NEB_ERROR GetConnector(uint32_t, neb::NEBPrimitiveConnector**) override { return neb::NEB_NOT_IMPLEMENTED; }
    void FlushAndPlay() override {}
    void FlushAndPause() override {}
    neb::NEB_ERROR SetState(neb::NEB_PIPELINE_STATE) override { return neb::NEB_NOT_IMPLEMENTED; }

private:
    neb::NEBRefPtr<neb::NEBResources> m_resources;
    neb::NEBRefPtr<neb::NEBBufferCache> m_cache;
    bool m_ownCache = false;
};

}  // namespace neb_test
