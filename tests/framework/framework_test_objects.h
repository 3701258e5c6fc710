#pragma once
// Test stand-ins for the buffer cache and the resources context, over a real PoCL context (through
// the OpenCL front) and the Direct3D stand-ins' devices. The framework tests use these until the
// real cache and context exist, and later tests reuse them.
//
// TestResources owns its OpenCL objects, its Direct3D devices and one TestBufferCache. Buffers
// keep a plain pointer to their context, so a test destroys every buffer (or clears the cache)
// before the context goes; the context's destructor clears the cache first.
#include <CL/cl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core_test_objects.h"

#include "cl_d3d_sharing.h"
#include "framework/buffercache.h"
#include "framework/resources.h"
#include "platform/interface.h"
#include "platform/refptr.h"
#include "platform/sync.h"

namespace neb_test {

using coretest::TraceCapture;

// Whether a trace call under `scope` had exactly this message.
inline bool Traced(const TraceCapture& trace, const wchar_t* scope, const wchar_t* message) {
    for (const TraceCapture::Line& line : trace.traces) {
        if (line.scope == scope && line.message == message) return true;
    }
    return false;
}

class TestResources;

// Makes plain buffers and picture buffers bound to its context, and keeps every buffer that
// comes back on its last release (with a reference of its own) so tests can look at it.
class TestBufferCache : public neb::NEBInterfaceImpl<neb::NEBBufferCache> {
public:
    explicit TestBufferCache(neb::NEBResources* resources) : m_resources(resources) {}
    ~TestBufferCache() override { Clear(); }

    neb::NEB_ERROR Init() override { return neb::NEB_OK; }
    // Destroys the kept buffers: each is marked not reusable, so its last release deletes it.
    neb::NEB_ERROR Clear() override;
    int32_t GetMaxCount() override { return m_maxCount; }
    neb::NEB_ERROR SetMaxCount(int32_t count) override {
        m_maxCount = count;
        return neb::NEB_OK;
    }
    neb::NEB_ERROR AllocBuffer(neb::NEB_MEMORY_TYPE memType, uint32_t size, neb::NEBBuffer** buffer) override;
    neb::NEB_ERROR AllocPictureBuffer(neb::NEB_MEMORY_TYPE memType, neb::NEB_PICTURE_FORMAT format, int32_t width,
                                      int32_t height, int32_t hpitch, int32_t vpitch,
                                      neb::NEBPictureBuffer** picture) override;
    neb::NEB_ERROR AllocAudioBuffer(neb::NEB_MEMORY_TYPE, neb::NEB_AUDIO_SAMPLE_FORMAT, int32_t, int32_t, int32_t,
                                    neb::NEBAudioBuffer**) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    neb::NEB_ERROR CreateBuffer(neb::NEB_BUFFER_TYPE type, neb::NEBBuffer** buffer) override;
    neb::NEB_ERROR OnBufferRelease(neb::NEBBuffer* buffer) override;

    // Buffers handed back by their last release, oldest first; the cache holds one reference
    // to each.
    std::vector<neb::NEBBuffer*> returned;
    // Buffer objects this cache constructed.
    int created = 0;
    // When set, AllocBuffer, AllocPictureBuffer and CreateBuffer fail with it.
    neb::NEB_ERROR failAlloc = neb::NEB_OK;
    // When on, AllocBuffer hands out a kept plain buffer of the same memory type and size
    // instead of making one, as the real cache recycles memory (used by the benchmarks).
    bool reuse = false;

private:
    neb::NEBResources* m_resources;
    int32_t m_maxCount = 40;
};

// A resources context over the first OpenCL platform's first device and the Direct3D stand-ins.
class TestResources : public neb::NEBInterfaceImpl<neb::NEBResources> {
public:
    TestResources();
    ~TestResources() override;

    // Whether the OpenCL and Direct3D objects were all made.
    bool Ready() const { return m_context && m_queue && m_device && m_dx9 && m_dx11; }
    TestBufferCache* Cache() { return m_cache; }

    neb::NEB_ERROR InitRuntimes(cl_context, cl_command_queue, IDirect3DDevice9*, ID3D11Device*) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    neb::NEB_ERROR Terminate() override;
    neb::NEB_ERROR GetDeviceCount(int32_t*) override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR GetDeviceName(int32_t, wchar_t*, int32_t*) override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEB_ERROR SetPreferredDevice(const wchar_t*, int32_t) override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::NEBRefPtr<neb::NEBBufferCache> GetBufferCache() override;
    void EnableProfiling(bool) override {}
    bool IsProfilingEnabled() override { return false; }
    neb::NEB_ERROR GetOpenCL(cl_context* context) override;
    neb::NEB_ERROR GetOpenCLCommandQueue(cl_command_queue* queue) override;
    neb::NEB_ERROR GetOpenCLDevice(cl_device_id* device) override;
    neb::NEB_ERROR GetOpenCLKernel(const char*, int64_t, cl_kernel*, int64_t*) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    neb::NEB_ERROR GetOpenCLProgram(int64_t, int64_t*) override { return neb::NEB_NOT_IMPLEMENTED; }
    neb::OpenCLProgramCache* GetOpenCLProgramCache() override { return nullptr; }
    neb::NEB_ERROR CompileOpenCLPrograms(const wchar_t*, neb::NEBCompileProgressCallback, void*) override {
        return neb::NEB_NOT_IMPLEMENTED;
    }
    int32_t NeedsCompileOpenCLPrograms() override { return 0; }
    neb::NEB_ERROR LockOpenCL() override;
    neb::NEB_ERROR UnlockOpenCL() override;
    neb::NEBOpenCLDX9Functions* GetDX9InteropFunctions() override { return &m_dx9Functions; }
    neb::NEBOpenCLDX11Functions* GetDX11InteropFunctions() override { return &m_dx11Functions; }
    neb::NEBOpenCLImageFunctions* GetImageFunctions() override { return &m_imageFunctions; }
    neb::NEB_ERROR GetDX9(IDirect3DDevice9** device) override;
    neb::NEB_ERROR SetDX9(IDirect3DDevice9*) override { return neb::NEB_NOT_IMPLEMENTED; }
    bool IsDX9Initialized() override { return m_dx9 != nullptr; }
    neb::NEB_ERROR LockDX9() override;
    neb::NEB_ERROR UnlockDX9() override;
    neb::NEB_ERROR GetDX11(ID3D11Device** device) override;
    neb::NEB_ERROR SetDX11(ID3D11Device*) override { return neb::NEB_NOT_IMPLEMENTED; }
    bool IsDX11Initialized() override { return m_dx11 != nullptr; }
    neb::NEB_ERROR LockDX11() override;
    neb::NEB_ERROR UnlockDX11() override;

    // Failure injection: a getter whose code is set fails with it and writes nothing.
    neb::NEB_ERROR failGetOpenCL = neb::NEB_OK;
    neb::NEB_ERROR failGetOpenCLDevice = neb::NEB_OK;
    neb::NEB_ERROR failGetOpenCLCommandQueue = neb::NEB_OK;
    neb::NEB_ERROR failGetDX9 = neb::NEB_OK;
    neb::NEB_ERROR failGetDX11 = neb::NEB_OK;
    // GetDX11 answers NEB_OK with a null device. GetDX9 and GetDX11 otherwise hand out a new
    // reference that the caller releases.
    bool nullDX11 = false;
    // GetBufferCache answers an empty pointer.
    bool noCache = false;
    // Calls of LockDX11 and UnlockDX11 so far (the lock is re-entrant: their difference is how
    // deep the caller holds it).
    std::atomic<int> dx11Locks{0};
    std::atomic<int> dx11Unlocks{0};

    IDirect3DDevice9* dx9() const { return m_dx9; }
    ID3D11Device* dx11() const { return m_dx11; }

private:
    cl_platform_id m_platform = nullptr;
    cl_device_id m_device = nullptr;
    cl_context m_context = nullptr;
    cl_command_queue m_queue = nullptr;
    IDirect3DDevice9* m_dx9 = nullptr;
    ID3D11Device* m_dx11 = nullptr;
    neb::NEBOpenCLDX9Functions m_dx9Functions{};
    neb::NEBOpenCLDX11Functions m_dx11Functions{};
    neb::NEBOpenCLImageFunctions m_imageFunctions{};
    neb::NEBCriticalSection m_openclLock, m_dx9Lock, m_dx11Lock;
    TestBufferCache* m_cache;
};

}  // namespace neb_test
