// The encoder object: its steps, its property rules and the exported creation function.
#include "encoderimpl.h"

#include <cwchar>
#include <new>
#include <string>

#include "jxdclient.h"

namespace neb {

namespace {

// A null name matches nothing, so wcscmp is reached only with a real string.
bool Named(const wchar_t* name, const wchar_t* expected) { return name && std::wcscmp(name, expected) == 0; }

// The four properties that step 2 fills from the display's timing; GetProperty withholds them
// until then.
bool IsTiming(const wchar_t* name) {
    return Named(name, L"Width") || Named(name, L"Height") || Named(name, L"FPS Numerator") ||
           Named(name, L"FPS Denominator");
}

}  // namespace

// The table is registered in the body because the base is constructed before m_propertySet, whose
// entries the call hands over.
NEBEncoderTQEJXDImpl::NEBEncoderTQEJXDImpl() { RegisterProperties(m_propertySet.Infos(), m_propertySet.InfoCount()); }

// Goes from the top down because UndoStep accepts only the step currently reached. With step 2
// reached, the first call is refused and changes nothing, the second drops the driver encoder and
// the third the display.
NEBEncoderTQEJXDImpl::~NEBEncoderTQEJXDImpl() {
    UndoStep(3);
    UndoStep(2);
    UndoStep(1);
}

bool NEBEncoderTQEJXDImpl::Started() const { return CurrentStep() == 3; }

// Derives the step from the members, so a step counts as done once its member is set. Off the
// client's thread it may be called only under m_stepLock, as CancelQueryOutput does, because the
// pointers may be changing.
int NEBEncoderTQEJXDImpl::CurrentStep() const {
    if (!m_display) return 0;
    if (!m_encoder) return 1;
    return m_encoder->IsStarted() ? 3 : 2;
}

// Climbs exactly one step. With step 1 reached, asking for 1 gives NEB_ALREADY_INITIALIZED, asking
// for 3 gives NEB_NOT_INITIALIZED, and only 2 goes ahead. A step that fails before its member is
// set leaves the object on the step it had.
NEB_ERROR NEBEncoderTQEJXDImpl::DoStep(int step) {
    const int reached = CurrentStep();
    if (reached >= step) return NEB_ALREADY_INITIALIZED;
    if (reached + 1 != step) return NEB_NOT_INITIALIZED;
    try {
        switch (step) {
        case 1: {
            std::shared_ptr<qrb::RemoteDisplay> display = FindRemoteDisplay(std::wstring());
            std::lock_guard<std::mutex> hold(m_stepLock);
            m_display = std::move(display);
            return NEB_OK;
        }
        case 2: {
            // The timing is stored before the driver encoder is made because CreateVideoEncoder is
            // given the property set. These are internal stores, so the group rules that bind a
            // client do not apply. If creation then fails, the values stay stored, but GetProperty
            // still refuses them while m_encoder is null.
            const qrb::TargetTiming timing = m_display->GetTargetTiming();
            SetPropertyInternal(L"Width", NEBVariant(static_cast<int64_t>(timing.width)));
            SetPropertyInternal(L"Height", NEBVariant(static_cast<int64_t>(timing.height)));
            SetPropertyInternal(L"FPS Numerator", NEBVariant(static_cast<int64_t>(timing.fpsNumerator)));
            SetPropertyInternal(L"FPS Denominator", NEBVariant(static_cast<int64_t>(timing.fpsDenominator)));
            std::shared_ptr<VideoEncoder> encoder;
            const NEB_ERROR err = CreateVideoEncoder(m_propertySet, encoder);
            if (err != NEB_OK) return err;
            {
                std::lock_guard<std::mutex> hold(m_stepLock);
                m_encoder = std::move(encoder);
            }
            ApplyDynamicDefaults();
            return NEB_OK;
        }
        // Step 3: the configuration goes to the driver encoder before it starts, and a refused
        // configuration means no start is tried.
        default: {
            const NEB_ERROR err = SendConfig();
            if (err != NEB_OK) return err;
            if (m_encoder->Start() != 0) return NEB_JXD_START_FAILED;
            return NEB_OK;
        }
        }
    } catch (const qrb::qrb_runtime_error&) {
        // Only the display client's own exception becomes an error code; others pass through to
        // the caller.
        return NEB_JXD_DISPLAY_FAILED;
    }
}

// The mirror of DoStep: only the step reached can be undone. With step 3 reached, undoing 2 gives
// NEB_NOT_INITIALIZED until encoding is stopped; undoing a step not reached gives
// NEB_ALREADY_INITIALIZED.
NEB_ERROR NEBEncoderTQEJXDImpl::UndoStep(int step) {
    const int reached = CurrentStep();
    if (reached < step) return NEB_ALREADY_INITIALIZED;
    if (reached > step) return NEB_NOT_INITIALIZED;
    // What a step lets go of is destroyed after the lock, when no cancel can reach it any more.
    std::shared_ptr<VideoEncoder> encoder;
    std::shared_ptr<qrb::RemoteDisplay> display;
    switch (step) {
    case 3: m_encoder->Stop(); break;  // its started flag is atomic
    case 2: {
        std::lock_guard<std::mutex> hold(m_stepLock);
        encoder.swap(m_encoder);
        break;
    }
    default: {
        std::lock_guard<std::mutex> hold(m_stepLock);
        display.swap(m_display);
        break;
    }
    }
    return NEB_OK;
}

NEB_ERROR NEBEncoderTQEJXDImpl::QueryOutput(NEBJxdBuffer** out) {
    if (!Started()) return NEB_NOT_INITIALIZED;
    // Called without m_stepLock: CancelQueryOutput needs that lock to set m_cancel, so holding it
    // here would keep a cancel out until the query ended.
    return m_encoder->QueryOutput(m_cancel, out);
}

NEB_ERROR NEBEncoderTQEJXDImpl::CancelQueryOutput() {
    std::lock_guard<std::mutex> hold(m_stepLock);  // any thread: the steps may be moving meanwhile
    if (!Started()) return NEB_NOT_INITIALIZED;
    m_cancel.store(true);
    return NEB_OK;
}

NEB_ERROR NEBEncoderTQEJXDImpl::UpdateConfig() {
    if (!Started()) return NEB_NOT_INITIALIZED;
    return SendConfig();
}

// The mask is cleared only once the driver encoder has taken the configuration; after a failure it
// stays, so the next send still carries it.
NEB_ERROR NEBEncoderTQEJXDImpl::SendConfig() {
    if (m_encoder->SetConfig(m_propertySet) != 0) return NEB_SET_CONFIG_FAILED;
    m_propertySet.Config().validMask = 0;
    return NEB_OK;
}

NEB_ERROR NEBEncoderTQEJXDImpl::ValidateProperty(const wchar_t* name, NEBVARIANT value, NEBVARIANT* out) {
    if (m_internalStores > 0) {
        // SetPropertyInternal stores its value as it is.
        if (!out) return NEB_INVALID_POINTER;
        return NEBVariantCopy(out, &value);
    }
    // An unknown or null name has no entry here and is left to the base to judge.
    const PropertySet::Entry* entry = name ? m_propertySet.FindEntry(name) : nullptr;
    if (entry) {
        const bool encoderExists = CurrentStep() >= 2;
        switch (entry->group) {
        case PropertySet::kGroupCapability:
        case PropertySet::kGroupReadOnly: return NEB_JXD_READ_ONLY_PROPERTY;
        // Static properties can be set up to step 1 and are refused once the driver encoder
        // exists; dynamic ones are the reverse. The group is judged before the usage, so its error
        // is the one a client sees when both would refuse.
        case PropertySet::kGroupStatic:
            if (encoderExists) return NEB_WRONG_STATE;
            break;
        case PropertySet::kGroupDynamic:
            if (!encoderExists) return NEB_NOT_INITIALIZED;
            break;
        default: break;
        }
        if (!m_propertySet.IsForCurrentUsage(name)) return NEB_WRONG_STATE;
    }
    return NEBPropertyStorageExImpl::ValidateProperty(name, value, out);
}

// The setter may change other fields of the driver's records, so the dependent property is stored
// again from the record. That store comes back through this method under the name "Profile" or
// "VBV Buffer Size", which triggers no further store, so the recursion ends there.
void NEBEncoderTQEJXDImpl::OnPropertyChanged(const wchar_t* name) {
    NEBVariant value;
    if (NEBPropertyStorageExImpl::GetProperty(name, static_cast<NEBVARIANT*>(&value)) != NEB_OK) return;
    m_propertySet.InvokeSetter(name, value, false);
    if (Named(name, L"Usage"))
        SetPropertyInternal(L"Profile", NEBVariant(static_cast<int64_t>(m_propertySet.CreateInput().profile)));
    if (Named(name, L"Bitrate"))
        SetPropertyInternal(L"VBV Buffer Size", NEBVariant(static_cast<int64_t>(m_propertySet.Config().vbvBufferSize)));
}

void NEBEncoderTQEJXDImpl::NotifyListeners(const wchar_t* name) {
    if (m_internalStores == 0) NEBPropertyStorageExImpl::NotifyListeners(name);
}

// A counter rather than a flag, because these stores nest: storing "Bitrate" stores "VBV Buffer
// Size" inside it, taking the count from 1 to 2 and back to 1, so the outer store still counts as
// internal when the inner one returns.
void NEBEncoderTQEJXDImpl::SetPropertyInternal(const wchar_t* name, const NEBVARIANT& value) {
    ++m_internalStores;
    NEBPropertyStorageExImpl::SetProperty(name, value);
    --m_internalStores;
}

void NEBEncoderTQEJXDImpl::ApplyDynamicDefaults() {
    NEBPropertyInfoImpl* infos = m_propertySet.Infos();
    for (uint32_t i = 0; i < m_propertySet.InfoCount(); ++i) {
        const PropertySet::Entry* entry = m_propertySet.FindEntry(infos[i].name);
        if (!entry || entry->group != PropertySet::kGroupDynamic) continue;
        NEBVariant value;  // a copy: the rules may rewrite the default meanwhile
        if (NEBVariantCopy(&value, &infos[i].defaultValue) == NEB_OK) SetPropertyInternal(infos[i].name, value);
    }
}

// Capabilities are answered by the driver and never from the storage.
NEB_ERROR NEBEncoderTQEJXDImpl::GetProperty(const wchar_t* name, NEBVARIANT* value) {
    if ((!m_display || !m_encoder) && IsTiming(name)) return NEB_NOT_INITIALIZED;
    if (Named(name, L"Generic Support")) return QueryCapability(0, value);
    if (Named(name, L"Wireless Display Support")) return QueryCapability(1, value);
    if (Named(name, L"Low Latency Support")) return QueryCapability(4, value);
    return NEBPropertyStorageExImpl::GetProperty(name, value);
}

NEB_ERROR NEBEncoderTQEJXDImpl::QueryCapability(uint32_t id, NEBVARIANT* out) {
    if (!out) return NEB_INVALID_POINTER;
    JXD_CAPS_INPUT input{};
    input.size = sizeof(input);
    JXD_CAPS_OUTPUT output{};
    output.size = sizeof(output);
    // Before step 2 there is no driver encoder, so the question is put with handle 0.
    const uint32_t handle = CurrentStep() >= 2 ? m_encoder->Handle() : 0;
    if (jxd::JXDQueryCapabilities(handle, &input, &output) != 0) return NEB_FAIL;
    bool found = false;
    // The id is supported when the driver lists it: with ids 0 and 4 returned, id 4 gives true and
    // id 1 false. The second bound keeps the loop within JXD_MAX_CAPS whatever count the driver
    // reports.
    for (uint32_t i = 0; i < output.count && i < JXD_MAX_CAPS; ++i) found = found || output.ids[i] == id;
    const NEBVariant answer(found);
    return NEBVariantCopy(out, &answer);
}

NEB_ERROR NEBEncoderTQEJXDImpl::Clear() {
    NEBPropertyStorageExImpl::Clear();
    ApplyDefaults(m_propertySet.Infos(), m_propertySet.Infos() + m_propertySet.InfoCount(), m_propertySet);
    if (CurrentStep() >= 2) m_encoder->SetConfig(m_propertySet);  // its answer changes nothing here
    return NEB_OK;
}

// When allocation fails, the caller's pointer is set to null, which is the only sign of failure.
// On success the caller owns the reference taken here.
void NEBCreateEncoderTQEJXD(NEBEncoderTQEJXD** encoder) {
    if (!encoder) return;
    NEBEncoderTQEJXDImpl* object = new (std::nothrow) NEBEncoderTQEJXDImpl;
    *encoder = object;
    if (object) object->Acquire();
}

}  // namespace neb
