#pragma once
// The blit as a pipeline primitive: the compute-filter adapter over BltFilter whose output
// description follows the blit's "OutputWidth", "OutputHeight" (0 keeps the input's) and
// "OutputPictureFormat", so that the primitive downstream is told what the blit will produce. A
// change of one of those three properties makes the pipeline link the output again. No lock of
// its own: the pipeline and its connectors govern the renegotiation.
#include <cstdint>

#include "BLT/bltfilter.h"
#include "toolkit/computefilterprimitiveadapter.h"

namespace neb {

class BltPrimitive : public NEBComputeFilterPrimitiveAdapter<BltFilter> {
public:
    typedef NEBComputeFilterPrimitiveAdapter<BltFilter> Adapter;

    BltPrimitive(NEBPipeline* pipeline, const wchar_t* name, int32_t inputPixelFormat, int32_t outputPixelFormat);
    ~BltPrimitive() override;

    // The adapter's connection, then the blit's output size and format over the output
    // description whatever the connection gave; the adapter's result.
    NEB_ERROR ConnectInputSlot(int32_t slot, NEBSlotDescription* upstream) override;
    // Copies the output description into `downstream` (when given, whatever the slot), then the
    // adapter's answer.
    NEB_ERROR ConnectOutputSlot(int32_t slot, NEBSlotDescription* downstream) override;
    void OnPropertyChanged(const wchar_t* name) override;

    // Applies "OutputWidth" and "OutputHeight" when not 0, and "OutputPictureFormat", to the
    // output description; the result of setting the format.
    NEB_ERROR UpdateOutputDescription();
};

}  // namespace neb
