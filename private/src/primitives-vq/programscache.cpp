// The program-cache entry points: building the video-quality programs ahead of time, and telling
// whether that is needed.
#include "framework/openclprogramcache.h"
#include "framework/pipeline.h"
#include "platform/trace.h"
#include "vqprograms.h"

namespace neb {
namespace {

const wchar_t kScope[] = L"primitives-vq";

// A failed step of `entry`: asserted while assertions are on, and traced.
void StepFailed(const wchar_t* entry, const wchar_t* step, int line) {
    nebGatedAssert("exp_res", __FILE__, line);
    nebTrace(0, kScope, L"%s.%s failed", entry, step);
}

// The steps both entry points begin with: the programs registered, a pipeline made only to lend
// its resources context for this call, and the given device adopted by that context. Releasing
// the pipeline on return releases the context.
NEB_ERROR BorrowResources(const wchar_t* entry, IDirect3DDevice9* dx9, ID3D11Device* dx11,
                          NEBRefPtr<NEBPipeline>& pipeline, NEBRefPtr<NEBResources>& resources) {
    RegisterVQPrograms();
    NEB_ERROR err = NEBCreatePipeline(&pipeline);
    if (err == NEB_OK) {
        resources = pipeline->GetResources();
        // A pipeline always has a context; one without is refused rather than dereferenced.
        if (!resources) err = NEB_NOT_INITIALIZED;
    }
    if (err != NEB_OK) {
        StepFailed(entry, L"NEBCreatePipeline", __LINE__);
        return err;
    }
    // Without a device the context chooses one itself.
    if (dx9 || dx11) {
        err = resources->InitRuntimes(nullptr, nullptr, dx9, dx11);
        if (err != NEB_OK) {
            StepFailed(entry, L"InitRuntimes", __LINE__);
            return err;
        }
    }
    return NEB_OK;
}

}  // namespace

NEB_ERROR NEBBuildProgramsCacheVQ(IDirect3DDevice9* dx9, ID3D11Device* dx11, NEBCompileProgressCallback progress,
                                  void* userData) {
    const wchar_t entry[] = L"NEBBuildProgramsCacheVQ";
    NEBRefPtr<NEBPipeline> pipeline;
    NEBRefPtr<NEBResources> resources;
    NEB_ERROR err = BorrowResources(entry, dx9, dx11, pipeline, resources);
    if (err != NEB_OK) return err;
    // A null device name: every GPU device of the vendor's platforms.
    err = resources->CompileOpenCLPrograms(nullptr, progress, userData);
    if (err != NEB_OK) {
        StepFailed(entry, L"CompileOpenCLPrograms", __LINE__);
        return err;
    }
    OpenCLProgramCache* cache = resources->GetOpenCLProgramCache();
    err = cache ? cache->Save() : NEB_NOT_INITIALIZED;
    if (err != NEB_OK) {
        StepFailed(entry, L"GetOpenCLProgramCache().Save()", __LINE__);
        return err;
    }
    return NEB_OK;
}

bool NEBNeedSaveProgramsCacheVQ(IDirect3DDevice9* dx9, ID3D11Device* dx11) {
    NEBRefPtr<NEBPipeline> pipeline;
    NEBRefPtr<NEBResources> resources;
    if (BorrowResources(L"NEBNeedSaveProgramsCacheVQ", dx9, dx11, pipeline, resources) != NEB_OK) return false;
    // A failure of the check itself counts as work to do.
    if (resources->NeedsCompileOpenCLPrograms() != 0) return true;
    OpenCLProgramCache* cache = resources->GetOpenCLProgramCache();
    return cache != nullptr && cache->IsModified();
}

}  // namespace neb
