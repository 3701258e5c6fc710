#pragma once
// A pass-through primitive that records every property set on it, standing in for the chain's
// elements so that the tests see what the transform's settings deliver to each of them, and the
// names of the chain's elements.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "passthrough_primitive.h"
#include "platform/variant.h"
#include "primitive_standin.h"

namespace velotest {

const wchar_t kStillPix[] = L"Nebwork VQ-Filters|Still Pix Ver.2 Filter";
const wchar_t kDeblocking[] = L"Nebwork VQ-Filters|Deblocking Filter";
const wchar_t kMosquito[] = L"Nebwork VQ-Filters|Mosquito Noise Removal Filter";
const wchar_t kDenoise[] = L"Nebwork VQ-Filters|Denoise Filter";
const wchar_t kEdge[] = L"Nebwork VQ-Filters|Edge Enhancement Filter";
const wchar_t kContrast[] = L"Nebwork VQ-Filters|Dynamic Contrast Filter";
const wchar_t kDeinterlace[] = L"Nebwork VQ-Filters|Deinterlace Filter";
const wchar_t kCadence[] = L"Nebwork VQ-Filters|Cadence Detection Filter";
const wchar_t kColor[] = L"Nebwork VQ-Filters|Color Management Filter";
const wchar_t kBlit[] = L"Nebwork VQ-Filters|BLT Filter";
const wchar_t kFalseContour[] = L"Nebwork VQ-Filters|False Contour Removal Filter";
const wchar_t kDemoMode[] = L"VELO-TX|Demo mode";

struct Received {
    std::wstring element;
    std::wstring property;
    neb::NEBVariant value;
};

// Records every property set on it; stores nothing.
class RecordingPrimitive : public PassThroughPrimitive {
public:
    using PassThroughPrimitive::PassThroughPrimitive;
    static neb::NEBPrimitive* Create(neb::NEBPipeline* context, const wchar_t* name) {
        return new RecordingPrimitive(context, name);
    }
    neb::NEB_ERROR SetProperty(const wchar_t* name, neb::NEBVARIANT value) override {
        std::lock_guard<std::mutex> guard(s_lock);
        neb::NEBVariant copy;
        copy = value;
        s_received.push_back({GetID(), name, copy});
        return neb::NEB_OK;
    }

    static std::vector<Received> Take() {
        std::lock_guard<std::mutex> guard(s_lock);
        std::vector<Received> taken;
        taken.swap(s_received);
        return taken;
    }

private:
    static inline std::mutex s_lock;
    static inline std::vector<Received> s_received;
};

// The last value an element received for a property, empty when none.
inline neb::NEBVariant Last(const std::vector<Received>& received, const wchar_t* element, const wchar_t* property) {
    neb::NEBVariant found;
    for (const Received& item : received) {
        if (item.element == element && item.property == property) found = item.value;
    }
    return found;
}

inline bool Same(const neb::NEBVariant& expected, const neb::NEBVariant& actual) {
    bool equal = false;
    return neb::NEBVariantCompare(&expected, &actual, &equal) == neb::NEB_OK && equal;
}

// The recording primitive in place of every filter of the chain and of the demo mode, for the
// life of a scope; the record is emptied as it goes.
class RecordingChain {
public:
    RecordingChain() {
        for (const wchar_t* name : {kStillPix, kDeblocking, kMosquito, kDenoise, kEdge, kContrast, kDeinterlace,
                                    kCadence, kColor, kBlit, kFalseContour, kDemoMode}) {
            m_standIns.push_back(std::make_unique<PrimitiveStandIn>(name, &CreateStandIn<&RecordingPrimitive::Create>));
        }
    }
    ~RecordingChain() {
        m_standIns.clear();
        RecordingPrimitive::Take();
    }
    RecordingChain(const RecordingChain&) = delete;
    RecordingChain& operator=(const RecordingChain&) = delete;

private:
    std::vector<std::unique_ptr<PrimitiveStandIn>> m_standIns;
};

}  // namespace velotest
