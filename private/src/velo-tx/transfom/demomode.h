#pragma once
// The demo-mode primitive ("VELO-TX|Demo mode"): passes every frame on unchanged; while its
// "DemoMode" property is true it attaches to the frame, as "NEBDemoModeOriginalSurface", a
// compute surface over a private copy of the frame as it looks at this point of the chain, which
// the blit places over the left half of the output.
#include "framework/primitive.h"

class NEBDemoMode : public virtual neb::NEBInterface {
public:
    NEB_DECLARE_IID(NEBDemoMode)
};

class NEBDemoModeImpl : public neb::NEBPrimitiveImpl, public NEBDemoMode {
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
    int32_t GetInputSlotCount() override { return 1; }
    int32_t GetOutputSlotCount() override { return 1; }
    neb::NEB_ERROR GetInputSlotDescription(int32_t slot, neb::NEBSlotDescription** description) override;
    neb::NEB_ERROR GetOutputSlotDescription(int32_t slot, neb::NEBSlotDescription** description) override;
    neb::NEB_ERROR ConnectOutputSlot(int32_t slot, neb::NEBSlotDescription* downstreamInput) override;
    neb::NEB_ERROR ConnectInputSlot(int32_t slot, neb::NEBSlotDescription* upstreamOutput) override;
};
