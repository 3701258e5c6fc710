#pragma once
// The demo-mode primitive ("VELO-TX|Demo mode"): passes every frame on unchanged; while its
// "DemoMode" property is true it attaches to the frame, as "NEBDemoModeOriginalSurface", a
// compute surface over a private copy of the frame as it looks at this point of the chain, which
// the blit places over the left half of the output.
#include "streamprimitive.h"

class NEBDemoMode : public virtual neb::NEBInterface {
public:
    NEB_DECLARE_IID(NEBDemoMode)
};

class NEBDemoModeImpl : public NEBVeloTxPrimitive, public NEBDemoMode {
public:
    NEBDemoModeImpl(neb::NEBPipeline* context, const wchar_t* name);
    ~NEBDemoModeImpl() override;

    static neb::NEBPrimitive* Create(neb::NEBPipeline* context, const wchar_t* name);

    // The primitive's interfaces, then "NEBDemoMode".
    neb::NEB_ERROR QueryInterface(neb::NEBIID iid, void** out) override;

    neb::NEB_ERROR Init() override;
    neb::NEB_ERROR Terminate() override;
    neb::NEB_ERROR Process(int32_t inputSlot, neb::NEBBuffer* input, int32_t outputCount, neb::NEBBuffer** outputs,
                           bool endOfStream) override;
};
