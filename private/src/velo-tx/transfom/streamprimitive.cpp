// The transform's own primitives' slots; see streamprimitive.h.
#include "streamprimitive.h"

#include "framework/slotdescription.h"
#include "platform/refptr.h"

using namespace neb;

// Gives a primitive the same NV12 description for every slot, whatever index is asked for, and
// accepts links without negotiation. Both getters end in Describe, which builds a new object on
// each call and passes its reference to the caller through Detach. A side with a slot count of 0
// goes to NEBPrimitiveImpl instead.
NEB_ERROR NEBVeloTxPrimitive::Describe(NEBSlotDescription** description) const {
    if (!description) return NEB_INVALID_PARAM;
    NEBRefPtr<NEBVideoSlotDescription> video;
    RETURN_IF_FAILED(NEBCreateVideoSlotDescription(&video));
    video->SetCodecID(static_cast<NEB_CODEC_ID>(14));
    video->SetValue64(0);
    video->SetWidth(m_slots.width);
    video->SetHeight(m_slots.height);
    video->SetFormat(NEBPF_NV12);
    *description = video.Detach();
    return NEB_OK;
}

NEB_ERROR NEBVeloTxPrimitive::GetInputSlotDescription(int32_t slot, NEBSlotDescription** description) {
    if (m_slots.inputs == 0) return NEBPrimitiveImpl::GetInputSlotDescription(slot, description);
    return Describe(description);
}

NEB_ERROR NEBVeloTxPrimitive::GetOutputSlotDescription(int32_t slot, NEBSlotDescription** description) {
    if (m_slots.outputs == 0) return NEBPrimitiveImpl::GetOutputSlotDescription(slot, description);
    return Describe(description);
}

NEB_ERROR NEBVeloTxPrimitive::ConnectOutputSlot(int32_t slot, NEBSlotDescription* downstreamInput) {
    if (m_slots.outputs == 0) return NEBPrimitiveImpl::ConnectOutputSlot(slot, downstreamInput);
    // The neighbour's description is not read, so the link succeeds whatever size or format it
    // names.
    SetState(NEB_OK);
    return NEB_OK;
}

NEB_ERROR NEBVeloTxPrimitive::ConnectInputSlot(int32_t slot, NEBSlotDescription* upstreamOutput) {
    if (m_slots.inputs == 0) return NEBPrimitiveImpl::ConnectInputSlot(slot, upstreamOutput);
    SetState(NEB_OK);
    return NEB_OK;
}
