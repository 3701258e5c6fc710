#pragma once
// What the transform's own primitives (in-stream, out-stream, demo mode) share: a fixed number of
// input and output slots, each described as raw NV12 video of one nominal size whatever the
// stream, and connections that only mark the primitive ready. A side without slots keeps the
// framework primitive's answers.
#include "framework/primitive.h"

class NEBVeloTxPrimitive : public neb::NEBPrimitiveImpl {
public:
    int32_t GetInputSlotCount() override { return m_slots.inputs; }
    int32_t GetOutputSlotCount() override { return m_slots.outputs; }
    neb::NEB_ERROR GetInputSlotDescription(int32_t slot, neb::NEBSlotDescription** description) override;
    neb::NEB_ERROR GetOutputSlotDescription(int32_t slot, neb::NEBSlotDescription** description) override;
    neb::NEB_ERROR ConnectOutputSlot(int32_t slot, neb::NEBSlotDescription* downstreamInput) override;
    neb::NEB_ERROR ConnectInputSlot(int32_t slot, neb::NEBSlotDescription* upstreamOutput) override;

protected:
    struct Slots {
        int32_t inputs, outputs;
        int32_t width, height;  // the size every slot is described with
    };

    NEBVeloTxPrimitive(neb::NEBPipeline* context, const wchar_t* name, const Slots& slots)
        : NEBPrimitiveImpl(context, name), m_slots(slots) {}

private:
    neb::NEB_ERROR Describe(neb::NEBSlotDescription** description) const;

    const Slots m_slots;
};
