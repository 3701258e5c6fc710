// The blit primitive.
#include "BLT/bltprimitive.h"

#include <cwchar>

namespace neb {

// Keeps the output slot's description in step with the blit's properties, both when an input is
// connected and when an output property changes. Both paths go through UpdateOutputDescription,
// which writes m_pOutputSlotDesc; ConnectOutputSlot then copies that description downstream before
// the adapter links the slot.
BltPrimitive::BltPrimitive(NEBPipeline* pipeline, const wchar_t* name, int32_t inputPixelFormat,
                           int32_t outputPixelFormat)
    : BltFilter(ComputeDeviceOf(pipeline)),
      PrimitiveBase(pipeline, name),
      Adapter(pipeline, name, inputPixelFormat, outputPixelFormat) {}

BltPrimitive::~BltPrimitive() {}

NEB_ERROR BltPrimitive::UpdateOutputDescription() {
    if (!m_pOutputSlotDesc) return NEB_NOT_INITIALIZED;
    int32_t value = 0;
    // A failed read or a 0 leaves the width already in the description.
    if (GetProperty(L"OutputWidth", &value) == NEB_OK && value != 0) m_pOutputSlotDesc->SetWidth(value);
    value = 0;
    if (GetProperty(L"OutputHeight", &value) == NEB_OK && value != 0) m_pOutputSlotDesc->SetHeight(value);
    value = 0;
    GetProperty(L"OutputPictureFormat", &value);
    // Any value other than BGRA ends up as NV12.
    m_pOutputSlotDesc->SetFormat(value == compute::NEBC_SURFACE_BGRA ? NEBPF_BGRA : NEBPF_NV12);
    return NEB_OK;
}

NEB_ERROR BltPrimitive::ConnectInputSlot(int32_t slot, NEBSlotDescription* upstream) {
    const NEB_ERROR err = Adapter::ConnectInputSlot(slot, upstream);
    // Has to follow the adapter's call, or the connection could overwrite the blit's values. It
    // runs even if that call failed, and its own result is dropped.
    UpdateOutputDescription();
    return err;
}

NEB_ERROR BltPrimitive::ConnectOutputSlot(int32_t slot, NEBSlotDescription* downstream) {
    const NEBRefPtr<NEBVideoSlotDescription> video(downstream);
    if (video && m_pOutputSlotDesc) m_pOutputSlotDesc->CopyTo(static_cast<NEBVideoSlotDescription*>(video));
    return Adapter::ConnectOutputSlot(slot, downstream);
}

void BltPrimitive::OnPropertyChanged(const wchar_t* name) {
    if (name && (std::wcscmp(name, L"OutputWidth") == 0 || std::wcscmp(name, L"OutputHeight") == 0 ||
                 std::wcscmp(name, L"OutputPictureFormat") == 0)) {
        // Comes before the relink, so that a ConnectOutputSlot made by it copies the new values.
        UpdateOutputDescription();
        NEBPipeline* pipeline = GetContext();
        // Without a pipeline there is nothing to relink, which counts as success.
        const NEB_ERROR err = pipeline ? pipeline->UpdateOutputSlots(static_cast<NEBPrimitive*>(this)) : NEB_OK;
        if (err != NEB_OK) nebGatedAssert("res == NEB_OK", __FILE__, __LINE__);
    }
    BltFilter::OnPropertyChanged(name);
}

}  // namespace neb
