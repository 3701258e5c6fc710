/*
 * Creates a resources object around the Direct3D devices a test supplies and serves it, with its
 * buffer cache, through the pipeline interface. The constructor initialises the resources and
 * leaves the outcome in initResult, which a test should check before handing the pipeline to the
 * code under test. GetResources and GetBufferCache then lead to that one shared object. The
 * destructor shuts it down, so the pipeline has to outlive whatever still works with its
 * resources. The remaining overrides hold no state: they refuse, do nothing or return a fixed
 * neutral value.
 */
#pragma once
// A pipeline stand-in for the conversion and stream-primitive tests: a real resources context
// (adopting the test's Direct3D devices) and its buffer cache, and nothing else. Every other
// operation answers NEB_NOT_IMPLEMENTED.
#include <d3d11.h>
#include <d3d9.h>

#include "framework/pipeline.h"
#include "framework/resourcesimpl.h"
#include "platform/propertystorage.h"

// The pipeline's interface returns its playback controller by smart pointer, so a class that
// implements it needs the controller's type; until the pipeline runtime provides it, an empty
// interface of that name stands in.
namespace neb {
// It needs no methods, since GetPlaybackController below only ever returns an empty pointer of
// this type.
class NEBPlaybackController : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBPlaybackController)
};
}  // namespace neb

namespace velotest {

// Property storage and the basic interface methods come from the two base templates; only the
// pipeline operations are filled in here.
class FakePipeline : public neb::NEBPropertyStorageImpl_T<neb::NEBInterfaceImpl<neb::NEBPipeline>> {
public:
    using NEB_ERROR = neb::NEB_ERROR;

    // Either device may be null; with both null the context has no Direct3D device.
    FakePipeline(IDirect3DDevice9* dx9, ID3D11Device* dx11) : m_resources(new neb::NEBResourcesImpl()) {
        // Without a device InitRuntimes is skipped and initResult keeps its NEB_OK, so that value
        // alone does not prove that a device is present.
        if (dx9 || dx11) initResult = m_resources->InitRuntimes(nullptr, nullptr, dx9, dx11);
    }
    ~FakePipeline() override {
        // Other holders of a reference may keep the object alive after this, but it has been
        // terminated by then.
        if (m_resources) m_resources->Terminate();
    }

    // A borrowed pointer without a reference of its own, valid while the pipeline lives;
    // GetResources returns a counted one.
    neb::NEBResourcesImpl* Resources() { return m_resources; }
    NEB_ERROR initResult = neb::NEB_OK;

    // Leaves the resources running, so buffers can still be allocated after this call; the
    // shutdown is in the destructor.
    NEB_ERROR Terminate() override { return neb::NEB_OK; }
    neb::NEBRefPtr<neb::NEBResources> GetResources() override { return neb::NEBRefPtr<neb::NEBResources>(m_resources); }
    neb::NEBRefPtr<neb::NEBBufferCache> GetBufferCache() override { return m_resources->GetBufferCache(); }

    neb::NEBRefPtr<neb::NEBPlaybackController> GetPlaybackController() override { return {}; }
    NEB_ERROR AddPlaybackController(neb::NEBPlaybackController*) override { return kNo; }
    NEB_ERROR RemovePlaybackController(neb::NEBPlaybackController*) override { return kNo; }
    NEB_ERROR Add(neb::NEBPrimitive*) override { return kNo; }
    NEB_ERROR Remove(neb::NEBPrimitive*) override { return kNo; }
    int32_t GetPrimitiveCount() override { return 0; }
    NEB_ERROR GetPrimitive(uint32_t, neb::NEBPrimitive**) override { return kNo; }
    NEB_ERROR Connect(int32_t, int32_t, neb::NEBPrimitive*, int32_t, neb::NEBPrimitive*, int32_t) override { return kNo; }
    NEB_ERROR Disconnect(neb::NEBPrimitive*, int32_t) override { return kNo; }
    NEB_ERROR GetThreadInfo(neb::NEBPrimitive*, int32_t, int32_t*, int32_t*) override { return kNo; }
    NEB_ERROR SetThreadInfo(neb::NEBPrimitive*, int32_t, int32_t, int32_t) override { return kNo; }
    NEB_ERROR UpdateInputSlots(neb::NEBPrimitive*) override { return kNo; }
    NEB_ERROR UpdateOutputSlots(neb::NEBPrimitive*) override { return kNo; }
    // The output parameters are not written here or in the other refused getters, so a caller must
    // look at the result before reading them.
    NEB_ERROR GetOutConnection(neb::NEBPrimitive*, int32_t, neb::NEBPrimitive**, int32_t*, NEB_ERROR*) override {
        return kNo;
    }
    NEB_ERROR GetInConnection(neb::NEBPrimitive*, int32_t, neb::NEBPrimitive**, int32_t*, NEB_ERROR*) override {
        return kNo;
    }
    void AddStatusListener(StatusListener*) override {}
    void RemoveStatusListener(StatusListener*) override {}
    NEB_ERROR Play() override { return kNo; }
    NEB_ERROR Stop() override { return kNo; }
    NEB_ERROR Pause() override { return kNo; }
    NEB_ERROR Resume() override { return kNo; }
    NEB_ERROR Step() override { return kNo; }
    NEB_ERROR Refresh() override { return kNo; }
    // Stays at stopped whatever was called before, because Play, Pause and SetState are all
    // refused.
    neb::NEB_PIPELINE_STATE GetState() override { return neb::NEB_PIPELINE_STATE_STOPPED; }
    void SetLoop(bool) override {}
    bool GetLoop() override { return false; }
    void SetEndTime(int64_t, neb::NEBMediaSource*) override {}
    // Returns no error code and writes neither output, so the caller's variables keep the values
    // they had.
    void GetEndTime(int64_t*, neb::NEBMediaSource**) override {}
    NEB_ERROR AddCallback(neb::NEBPrimitive*, int32_t, neb::NEBCallback*) override { return kNo; }
    NEB_ERROR RemoveCallback(neb::NEBPrimitive*, int32_t, neb::NEBCallback*) override { return kNo; }
    NEB_ERROR Seek(int64_t, int32_t, neb::NEBPrimitive*) override { return kNo; }
    int64_t GetDuration() override { return 0; }
    int64_t GetPosition(int32_t) override { return 0; }
    NEB_ERROR CreatePrimitive(const wchar_t*, neb::NEBPrimitive**) override { return kNo; }
    void OnConnectorStateChanged() override {}
    // Answers at once and never blocks the calling thread.
    bool WaitIfPaused(neb::NEBPrimitiveConnector*) override { return false; }
    NEB_ERROR GetConnectorForPrimitive(neb::NEBPrimitive*, neb::NEBPrimitiveConnector**) override { return kNo; }
    int32_t GetConnectorCount() override { return 0; }
    NEB_ERROR GetConnector(uint32_t, neb::NEBPrimitiveConnector**) override { return kNo; }
    void FlushAndPlay() override {}
    void FlushAndPause() override {}
    NEB_ERROR SetState(neb::NEB_PIPELINE_STATE) override { return kNo; }

private:
    static constexpr NEB_ERROR kNo = neb::NEB_NOT_IMPLEMENTED;
    neb::NEBRefPtr<neb::NEBResourcesImpl> m_resources;
};

}  // namespace velotest
