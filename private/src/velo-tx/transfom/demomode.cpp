// The demo-mode primitive; see demomode.h.
#include "demomode.h"

#include "compute/computesurface.h"
#include "compute/picturesurfacehelpers.h"
#include "framework/picturebuffer.h"

using namespace neb;

namespace {

// Built at the first call and shared by every instance of the primitive, so the returned pointer
// stays valid for the rest of the process.
NEBPropertyInfoImpl* Properties() {
    static NEBPropertyInfoImpl table[] = {
        NEBPropertyInfoImpl(L"DemoMode", L"DemoMode", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT,
                            NEBVariant(false), NEBVariant(), NEBVariant(), true, nullptr),
    };
    return table;
}

}  // namespace

NEBDemoModeImpl::NEBDemoModeImpl(NEBPipeline* context, const wchar_t* name)
    : NEBVeloTxPrimitive(context, name, {1, 1, 1920, 1200}) {
    // The literal 1 is the number of entries in the table: a new entry there needs it raised here
    // as well.
    RegisterProperties(Properties(), 1);
}

NEBDemoModeImpl::~NEBDemoModeImpl() {}

NEBPrimitive* NEBDemoModeImpl::Create(NEBPipeline* context, const wchar_t* name) {
    return new NEBDemoModeImpl(context, name);
}

// The base class answers first; its reply, success or error, stands unless it is NEB_NO_INTERFACE,
// and only then is the identifier compared with NEBDemoMode.
NEB_ERROR NEBDemoModeImpl::QueryInterface(NEBIID iid, void** out) {
    const NEB_ERROR err = NEBPrimitiveImpl::QueryInterface(iid, out);
    if (err != NEB_NO_INTERFACE) return err;
    if (nebIIDEqual(iid, NEBDemoMode::IID())) return QueryInterfaceAs(static_cast<NEBDemoMode*>(this), out);
    return NEB_NO_INTERFACE;
}

// The base's result becomes the state too, so a failed start is recorded as well as returned.
NEB_ERROR NEBDemoModeImpl::Init() {
    const NEB_ERROR result = NEBPrimitiveImpl::Init();
    SetState(result);
    return result;
}

NEB_ERROR NEBDemoModeImpl::Terminate() {
    SetPerformanceCounter(nullptr);
    NEBPrimitiveImpl::Terminate();
    return NEB_OK;
}

NEB_ERROR NEBDemoModeImpl::Process(int32_t, NEBBuffer* input, int32_t outputCount, NEBBuffer** outputs,
                                   bool endOfStream) {
    // Tested before the null check, so a final call without a buffer gives NEB_EOF and not
    // NEB_INVALID_PARAM.
    if (endOfStream) return NEB_EOF;
    if (!input) return NEB_INVALID_PARAM;
    bool demo = false;
    GetProperty(L"DemoMode", &demo);
    if (demo) {
        // A copy that fails leaves the frame without the property; the frame itself goes on.
        NEBRefPtr<NEBBuffer> copy;
        if (input->Duplicate(NEBMT_IMAGEOPENCL, &copy) == NEB_OK && copy) {
            NEBRefPtr<NEBPictureBuffer> picture(copy);
            NEBRefPtr<compute::NEBCSurface> surface;
            if (picture) compute::NEBFromPictureToSurface(GetContext(), picture, &surface);
            // The property goes on the frame that is passed on, not on the copy, so that it
            // travels down the chain with it.
            NEBRefPtr<NEBPropertyStorage> properties(input);
            if (properties)
                properties->SetProperty(L"NEBDemoModeOriginalSurface",
                                        static_cast<NEBInterface*>(static_cast<compute::NEBCSurface*>(surface)));
        }
    }
    if (outputs && outputCount >= 0) {
        input->Acquire();
        outputs[0] = input;
    }
    return NEB_OK;
}
