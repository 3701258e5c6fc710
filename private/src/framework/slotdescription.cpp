// Slot descriptions: the shared template, the three classes, their creation and cloning.
#include "framework/slotdescription.h"

#include <cstring>

#include "platform/os.h"
#include "platform/refptr.h"
#include "platform/trace.h"

namespace neb {

namespace {
// Describes media slots as reference-counted objects: a shared template holds the type, the codec,
// a 64-bit value and an extra-data block, and the video and audio classes add attributes of their
// own. Copying runs in layers: a typed CopyTo() reaches the destination's NEBSlotDescription, has
// the template copy the shared part, then sets the typed attributes. Cloning creates a fresh
// description and lets the source copy itself into it. NEBCloneSlotDescription() picks the typed
// clone from GetType(), for callers that hold only the generic interface.
const wchar_t* const kScope = L"NEBSlotDescriptionImpl";
}  // namespace

template <class T>
NEBSlotDescriptionImpl_T<T>::NEBSlotDescriptionImpl_T(NEB_SLOT_TYPE type) : m_type(type) {}

template <class T>
NEBSlotDescriptionImpl_T<T>::~NEBSlotDescriptionImpl_T() {
    // The block belongs to this object alone, because SetExtraData() stores a copy and never the
    // caller's pointer.
    neb_free(m_extraData);
}

template <class T>
NEB_SLOT_TYPE NEBSlotDescriptionImpl_T<T>::GetType() {
    return m_type;
}

template <class T>
NEB_CODEC_ID NEBSlotDescriptionImpl_T<T>::GetCodecID() {
    return m_codecID;
}

template <class T>
void NEBSlotDescriptionImpl_T<T>::SetCodecID(NEB_CODEC_ID codec) {
    m_codecID = codec;
}

template <class T>
int64_t NEBSlotDescriptionImpl_T<T>::GetValue64() {
    return m_value64;
}

template <class T>
void NEBSlotDescriptionImpl_T<T>::SetValue64(int64_t value) {
    m_value64 = value;
}

// Hands out the object's own block, not a copy: the pointer goes stale at the next SetExtraData()
// or when the description is destroyed.
template <class T>
uint8_t* NEBSlotDescriptionImpl_T<T>::GetExtraData() {
    return m_extraData;
}

template <class T>
int32_t NEBSlotDescriptionImpl_T<T>::GetExtraDataSize() {
    return m_extraDataSize;
}

template <class T>
void NEBSlotDescriptionImpl_T<T>::SetExtraData(const uint8_t* data, int32_t size) {
    // The copy is made before the old block goes: `data` may point into it.
    uint8_t* copy = nullptr;
    // Null data, or a size of zero or less, leaves the copy null, so such a call clears the extra
    // data.
    if (data && size > 0) {
        copy = static_cast<uint8_t*>(neb_alloc(static_cast<uint32_t>(size)));
        if (copy) std::memcpy(copy, data, static_cast<size_t>(size));
    }
    neb_free(m_extraData);
    m_extraData = copy;
    // The size follows the pointer, so a failed allocation leaves null and 0 rather than a length
    // without a block. The caller gets no error for it.
    m_extraDataSize = copy ? size : 0;
}

// Copies the shared part into a description of the same type; the type itself is fixed at
// construction, so a mismatch is traced and nothing is copied. The destination's setters do the
// writing, which gives it an extra-data block of its own.
template <class T>
void NEBSlotDescriptionImpl_T<T>::CopyTo(NEBSlotDescription* destination) {
    if (!destination || destination->GetType() != m_type) {
        nebTrace(0, kScope, L"CopyTo() - Invalid Param");
        return;
    }
    NEBRefPtr<NEBPropertyStorage> storage(destination);
    // Qualified, because the CopyTo() of this class hides the property storage's. A destination
    // that yields no property storage still receives the fields below.
    if (storage) NEBPropertyStorageImpl::CopyTo(storage, false);
    destination->SetCodecID(m_codecID);
    destination->SetValue64(m_value64);
    destination->SetExtraData(m_extraData, m_extraDataSize);
}

template <class T>
NEB_ERROR NEBSlotDescriptionImpl_T<T>::QueryInterface(NEBIID iid, void** out) {
    const NEB_ERROR err = T::QueryInterface(iid, out);
    // Only "no interface" passes the question on; success or any other error from T is final. The
    // order is the typed interface's base, then NEBSlotDescription, then the property storage.
    if (err != NEB_NO_INTERFACE) return err;
    if (nebIIDEqual(iid, NEBSlotDescription::IID()))
        return this->QueryInterfaceAs(static_cast<NEBSlotDescription*>(this), out);
    return NEBPropertyStorageImpl::QueryInterface(iid, out);
}

// The template's members are defined in this source file, so these instantiations provide them to
// other units. A further slot class needs its own line here.
template class NEBSlotDescriptionImpl_T<NEBInterfaceImpl<NEBVideoSlotDescription>>;
template class NEBSlotDescriptionImpl_T<NEBInterfaceImpl<NEBAudioSlotDescription>>;
template class NEBSlotDescriptionImpl_T<NEBInterfaceImpl<NEBDataSlotDescription>>;

// The typed copies run the shared part on the destination's NEBSlotDescription, then copy their
// own attributes through the destination's setters. The video reserved values stay behind.
void NEBVideoSlotDescriptionImpl::CopyTo(NEBVideoSlotDescription* destination) {
    NEBRefPtr<NEBSlotDescription> generic(destination);
    if (!generic) {
        nebTrace(0, kScope, L"CopyTo() - Invalid Param");
        return;
    }
    Base::CopyTo(static_cast<NEBSlotDescription*>(generic));
    destination->SetFrameRate(GetFrameRate());
    destination->SetWidth(GetWidth());
    destination->SetHeight(GetHeight());
    destination->SetFormat(GetFormat());
    destination->SetAspectRatio(GetAspectRatio());
}

void NEBAudioSlotDescriptionImpl::CopyTo(NEBAudioSlotDescription* destination) {
    NEBRefPtr<NEBSlotDescription> generic(destination);
    if (!generic) {
        nebTrace(0, kScope, L"CopyTo() - Invalid Param");
        return;
    }
    Base::CopyTo(static_cast<NEBSlotDescription*>(generic));
    destination->SetAttribute1(GetAttribute1());
    destination->SetAttribute2(GetAttribute2());
    destination->SetAttribute3(GetAttribute3());
    destination->SetAttribute4(GetAttribute4());
    destination->SetAttribute5(GetAttribute5());
    destination->SetAttribute6(GetAttribute6());
}

void NEBDataSlotDescriptionImpl::CopyTo(NEBDataSlotDescription* destination) {
    NEBRefPtr<NEBSlotDescription> generic(destination);
    if (!generic) {
        nebTrace(0, kScope, L"CopyTo() - Invalid Param");
        return;
    }
    Base::CopyTo(static_cast<NEBSlotDescription*>(generic));
}

namespace {

template <class Impl, class I>
NEB_ERROR CreateDescription(I** out) {
    if (!out) return NEB_INVALID_POINTER;
    I* description = new Impl();
    description->Acquire();
    *out = description;
    return NEB_OK;
}

template <class I>
NEB_ERROR CloneDescription(I** out, I* source, NEB_ERROR (*create)(I**)) {
    if (!out || !source) return NEB_INVALID_POINTER;
    const NEB_ERROR err = create(out);
    // CopyTo() returns nothing, so the result tells only whether creation succeeded: a clone whose
    // extra data could not be allocated still comes back with NEB_OK.
    if (err == NEB_OK) source->CopyTo(*out);
    return err;
}

// NEBCloneSlotDescription for one typed interface.
template <class I>
NEB_ERROR CloneAs(NEBSlotDescription** out, NEBSlotDescription* source,
                  NEB_ERROR (*clone)(I**, I*)) {
    NEBRefPtr<I> typed(source);
    if (!typed) return NEB_NO_INTERFACE;
    // Holds the new reference until Detach() passes it to the caller, so an early return leaves
    // `out` unwritten.
    NEBRefPtr<I> copy;
    const NEB_ERROR err = clone(&copy, typed);
    if (err != NEB_OK) return err;
    *out = copy.Detach();
    return NEB_OK;
}

}  // namespace

NEB_ERROR NEBCreateVideoSlotDescription(NEBVideoSlotDescription** out) {
    return CreateDescription<NEBVideoSlotDescriptionImpl>(out);
}

NEB_ERROR NEBCreateAudioSlotDescription(NEBAudioSlotDescription** out) {
    return CreateDescription<NEBAudioSlotDescriptionImpl>(out);
}

NEB_ERROR NEBCreateDataSlotDescription(NEBDataSlotDescription** out) {
    return CreateDescription<NEBDataSlotDescriptionImpl>(out);
}

NEB_ERROR NEBCloneVideoSlotDescription(NEBVideoSlotDescription** out,
                                       NEBVideoSlotDescription* source) {
    return CloneDescription(out, source, &NEBCreateVideoSlotDescription);
}

NEB_ERROR NEBCloneAudioSlotDescription(NEBAudioSlotDescription** out,
                                       NEBAudioSlotDescription* source) {
    return CloneDescription(out, source, &NEBCreateAudioSlotDescription);
}

NEB_ERROR NEBCloneDataSlotDescription(NEBDataSlotDescription** out,
                                      NEBDataSlotDescription* source) {
    return CloneDescription(out, source, &NEBCreateDataSlotDescription);
}

NEB_ERROR NEBCloneSlotDescription(NEBSlotDescription** out, NEBSlotDescription* source) {
    if (!out || !source) return NEB_INVALID_POINTER;
    switch (source->GetType()) {
    case NEBST_VIDEO:
        return CloneAs(out, source, &NEBCloneVideoSlotDescription);
    case NEBST_AUDIO:
        return CloneAs(out, source, &NEBCloneAudioSlotDescription);
    case NEBST_DATA:
        return CloneAs(out, source, &NEBCloneDataSlotDescription);
    // NEBST_SUBTITLE ends here too: it has a name in NEBSlotTypeToName() but no case above.
    default:
        return NEB_NOT_SUPPORTED_ON_PLATFORM;
    }
}

const wchar_t* NEBSlotTypeToName(NEB_SLOT_TYPE type) {
    static const wchar_t* const kNames[] = {L"VIDEO", L"AUDIO", L"DATA", L"SUBTITLE"};
    // The type is used directly as an index, so the names must stay in the enum's order, with
    // NEBST_VIDEO at 0 and NEBST_SUBTITLE at 3. The check keeps other values out of the table.
    if (type < NEBST_VIDEO || type > NEBST_SUBTITLE) return L"UNKNOWN";
    return kNames[type];
}

}  // namespace neb
