#pragma once
// The colour-space conversion primitive: the conversion filter as a pipeline stage with one
// input and one output. Each picture is wrapped as a surface, converted by the filter and
// turned back into a new picture. Its output picture format follows the filter's
// "OutputFormat"; a change of that property makes the pipeline renegotiate the output link.
//
// The primitive's properties are the filter's. The input must be connected before play: the
// filter chooses its kernel at Init from the input's picture format.
#include <cstdint>

#include "ColorspaceConverter/colorspaceconversion.h"
#include "framework/primitive.h"
#include "framework/slotdescription.h"

namespace neb {
namespace compute {

class NEBColorspaceConversionPrimitive : public NEBColorSpaceConversion, public NEBPrimitiveBase<NEBPrimitive> {
public:
    // `inputFormat` is the required input format and `outputFormat` the output description's
    // format before negotiation; -1 for either means any / none.
    NEBColorspaceConversionPrimitive(NEBPipeline* context, const wchar_t* identifier, int32_t inputFormat,
                                     int32_t outputFormat);
    ~NEBColorspaceConversionPrimitive() override;

    NEB_ERROR QueryInterface(NEBIID iid, void** out) override;

    // Shared by the filter and the primitive.
    const wchar_t* GetName() override;
    void SetName(const wchar_t* name) override;
    NEBPerformanceCounter* GetPerformanceCounter() override;
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;

    // The filter's.
    NEB_ERROR OnOutputFormatChanged() override;
    NEB_PICTURE_FORMAT GetInputPictureFormat() override;

    // The primitive's.
    NEB_ERROR Flush(int32_t inputSlot, int64_t time, int32_t flags) override;
    NEB_ERROR Process(int32_t inputSlot, NEBBuffer* input, int32_t outputCount, NEBBuffer** outputs,
                      bool endOfStream) override;
    int32_t GetInputSlotCount() override { return 1; }
    int32_t GetOutputSlotCount() override { return 1; }
    NEB_ERROR GetInputSlotDescription(int32_t slot, NEBSlotDescription** description) override;
    NEB_ERROR GetOutputSlotDescription(int32_t slot, NEBSlotDescription** description) override;
    NEB_ERROR ConnectOutputSlot(int32_t slot, NEBSlotDescription* downstreamInput) override;
    NEB_ERROR ConnectInputSlot(int32_t slot, NEBSlotDescription* upstreamOutput) override;

private:
    void ResetDescriptions();
    void UpdateOutputDescription(NEBVideoSlotDescription* downstream);
    NEB_ERROR CheckOutputFormat(NEB_PICTURE_FORMAT format);

    neb_wstring m_name;
    int32_t m_inputFormat;
    int32_t m_outputFormat;
    NEBRefPtr<NEBVideoSlotDescription> m_pInputDescription;
    NEBRefPtr<NEBVideoSlotDescription> m_pOutputDescription;
};

// The registered creator's primitive: (pipeline, name, -1, -1), handed out acquired through its
// NEBPrimitive interface.
NEB_ERROR NEBCreateColorspaceConversionPrimitive(NEBPipeline* context, const wchar_t* name, NEBPrimitive** primitive);

}  // namespace compute
}  // namespace neb
