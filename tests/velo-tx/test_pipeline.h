#pragma once
// A real pipeline whose resources context adopts the test's Direct3D devices (either may be
// null; with both null the context has no Direct3D device).
#include <d3d11.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include "framework/pipeline.h"
#include "platform/refptr.h"

namespace velotest {

inline neb::NEBRefPtr<neb::NEBPipeline> NewPipeline(IDirect3DDevice9* dx9, ID3D11Device* dx11) {
    neb::NEBRefPtr<neb::NEBPipeline> pipeline;
    EXPECT_EQ(neb::NEBCreatePipeline(&pipeline), neb::NEB_OK);
    if (pipeline && (dx9 || dx11)) {
        EXPECT_EQ(pipeline->GetResources()->InitRuntimes(nullptr, nullptr, dx9, dx11), neb::NEB_OK);
    }
    return pipeline;
}

}  // namespace velotest
