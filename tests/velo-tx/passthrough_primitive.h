#pragma once
// A primitive with one input and one output that hands every frame on unchanged: the blit's
// place in the chain for tests that run without the real filters. Its output is described as its
// input was, so the real filters after it in the chain connect as they would to a filter. It keeps whatever properties
// registers the blit's "SurfaceProvider" so that the provider can be handed to it.
#include "framework/primitive.h"
#include "framework/slotdescription.h"

namespace velotest {

class PassThroughPrimitive : public neb::NEBPrimitiveImpl {
public:
    PassThroughPrimitive(neb::NEBPipeline* context, const wchar_t* name) : NEBPrimitiveImpl(context, name) {
        static neb::NEBPropertyInfoImpl table[] = {
            neb::NEBPropertyInfoImpl(L"SurfaceProvider", L"SurfaceProvider", neb::NEB_VARIANT_INTERFACE,
                                     neb::NEB_PROPERTY_CONTENT_INTERFACE, neb::NEBVariant(), neb::NEBVariant(),
                                     neb::NEBVariant(), true, nullptr),
        };
        RegisterProperties(table, 1);
    }
    neb::NEB_ERROR GetInputSlotDescription(int32_t, neb::NEBSlotDescription** description) override {
        return Describe(description);
    }
    neb::NEB_ERROR GetOutputSlotDescription(int32_t, neb::NEBSlotDescription** description) override {
        if (m_upstream) return neb::NEBCloneSlotDescription(description, m_upstream);
        return Describe(description);
    }
    static neb::NEBPrimitive* Create(neb::NEBPipeline* context, const wchar_t* name) {
        return new PassThroughPrimitive(context, name);
    }
    int32_t GetInputSlotCount() override { return 1; }
    int32_t GetOutputSlotCount() override { return 1; }
    neb::NEB_ERROR ConnectInputSlot(int32_t, neb::NEBSlotDescription* upstream) override {
        m_upstream = nullptr;
        if (upstream) neb::NEBCloneSlotDescription(&m_upstream, upstream);
        SetState(neb::NEB_OK);
        return neb::NEB_OK;
    }
    neb::NEB_ERROR ConnectOutputSlot(int32_t, neb::NEBSlotDescription*) override {
        SetState(neb::NEB_OK);
        return neb::NEB_OK;
    }
    neb::NEB_ERROR Process(int32_t, neb::NEBBuffer* input, int32_t, neb::NEBBuffer** outputs, bool endOfStream) override {
        if (endOfStream || !input) return neb::NEB_EOF;
        input->Acquire();
        outputs[0] = input;
        return neb::NEB_OK;
    }

private:
    neb::NEBRefPtr<neb::NEBSlotDescription> m_upstream;

    static neb::NEB_ERROR Describe(neb::NEBSlotDescription** description) {
        neb::NEBRefPtr<neb::NEBVideoSlotDescription> video;
        if (neb::NEBCreateVideoSlotDescription(&video) != neb::NEB_OK) return neb::NEB_FAIL;
        video->SetCodecID(neb::NEB_CODEC_ID_RAWVIDEO);
        video->SetFormat(neb::NEBPF_NV12);
        *description = video.Detach();
        return neb::NEB_OK;
    }
};

}  // namespace velotest
