#pragma once
// What flows through one input or output slot of a pipeline primitive: the kind of stream, its
// codec and, for video, the picture it carries. Primitives describe their slots with these; a
// downstream primitive checks the description it is offered and keeps a clone of it. Every
// description is also a property storage for attributes without a fixed field.
//
// No setter validates anything. Descriptions have no lock: one thread fills a description,
// afterwards it is only read (clones are made while the caller keeps the source alive).
#include <cstdint>

#include "framework/medianames.h"
#include "framework/pictureformat.h"
#include "platform/error.h"
#include "platform/interface.h"
#include "platform/propertystorage.h"

namespace neb {

enum NEB_SLOT_TYPE : int32_t {
    NEBST_VIDEO = 0,
    NEBST_AUDIO = 1,
    NEBST_DATA = 2,
    NEBST_SUBTITLE = 3,   // named for connection errors; there is no description class for it
};

class NEBSlotDescription : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBSlotDescription)

    virtual NEB_SLOT_TYPE GetType() = 0;
    virtual NEB_CODEC_ID GetCodecID() = 0;
    virtual void SetCodecID(NEB_CODEC_ID codec) = 0;
    // A byte size of one frame where the creator knows it; nothing reads it back.
    virtual int64_t GetValue64() = 0;
    virtual void SetValue64(int64_t value) = 0;
    // The description's own copy of the bytes attached to it; null when there are none. Valid
    // until the next SetExtraData or the description's end.
    virtual uint8_t* GetExtraData() = 0;
    virtual int32_t GetExtraDataSize() = 0;
    // Replaces the attached bytes by a copy of `size` bytes at `data`. A null pointer or a size
    // of 0 or less clears them; so does a copy that cannot be allocated. `data` may be the block
    // GetExtraData gave: it is copied before the old block is given back.
    virtual void SetExtraData(const uint8_t* data, int32_t size) = 0;
};

class NEBVideoSlotDescription : public NEBSlotDescription {
public:
    NEB_DECLARE_IID(NEBVideoSlotDescription)

    // Frames per second (30.0 until set).
    virtual double GetFrameRate() = 0;
    virtual void SetFrameRate(double rate) = 0;
    virtual int32_t GetWidth() = 0;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetHeight(int32_t height) = 0;
    // NEBPF_UNKNOWN when none is set.
    virtual NEB_PICTURE_FORMAT GetFormat() = 0;
    virtual void SetFormat(NEB_PICTURE_FORMAT format) = 0;
    virtual double GetAspectRatio() = 0;
    virtual void SetAspectRatio(double ratio) = 0;
    // Stored but neither copied by CopyTo nor read by anything.
    virtual int32_t GetReserved1() = 0;
    virtual void SetReserved1(int32_t value) = 0;
    virtual int32_t GetReserved2() = 0;
    virtual void SetReserved2(int32_t value) = 0;
    // Makes `destination` carry this description's properties (replacing its own), codec,
    // 64-bit value, a copy of its extra data, frame rate, size, format and aspect ratio.
    virtual void CopyTo(NEBVideoSlotDescription* destination) = 0;
};

class NEBAudioSlotDescription : public NEBSlotDescription {
public:
    NEB_DECLARE_IID(NEBAudioSlotDescription)

    // Six stored values, copied by CopyTo; they start as 0, 0, -1, 0, 0, 0.
    virtual int32_t GetAttribute1() = 0;
    virtual void SetAttribute1(int32_t value) = 0;
    virtual int32_t GetAttribute2() = 0;
    virtual void SetAttribute2(int32_t value) = 0;
    virtual int32_t GetAttribute3() = 0;
    virtual void SetAttribute3(int32_t value) = 0;
    virtual int32_t GetAttribute4() = 0;
    virtual void SetAttribute4(int32_t value) = 0;
    virtual int32_t GetAttribute5() = 0;
    virtual void SetAttribute5(int32_t value) = 0;
    virtual int32_t GetAttribute6() = 0;
    virtual void SetAttribute6(int32_t value) = 0;
    // As the video CopyTo, with the six attributes in place of the picture.
    virtual void CopyTo(NEBAudioSlotDescription* destination) = 0;
};

class NEBDataSlotDescription : public NEBSlotDescription {
public:
    NEB_DECLARE_IID(NEBDataSlotDescription)

    // Properties, codec, 64-bit value and a copy of the extra data.
    virtual void CopyTo(NEBDataSlotDescription* destination) = 0;
};

// The part every description class shares: the slot type fixed at construction, the codec,
// the 64-bit value, the extra data and the property storage. T is
// NEBInterfaceImpl<typed interface>. Answers "NEBUnknown", the typed identifier,
// "NEBSlotDescription" and "NEBPropertyStorage".
template <class T>
class NEBSlotDescriptionImpl_T : public T, public NEBPropertyStorageImpl {
public:
    using NEBPropertyStorageImpl::GetProperty;
    using NEBPropertyStorageImpl::SetProperty;

    explicit NEBSlotDescriptionImpl_T(NEB_SLOT_TYPE type);
    ~NEBSlotDescriptionImpl_T() override;
    NEBSlotDescriptionImpl_T(const NEBSlotDescriptionImpl_T&) = delete;
    NEBSlotDescriptionImpl_T& operator=(const NEBSlotDescriptionImpl_T&) = delete;

    NEB_SLOT_TYPE GetType() override;
    NEB_CODEC_ID GetCodecID() override;
    void SetCodecID(NEB_CODEC_ID codec) override;
    int64_t GetValue64() override;
    void SetValue64(int64_t value) override;
    uint8_t* GetExtraData() override;
    int32_t GetExtraDataSize() override;
    void SetExtraData(const uint8_t* data, int32_t size) override;

    // Copies properties (the destination's own are cleared first), codec, 64-bit value and extra
    // data into a description of the same slot type. A null destination or one of another type
    // is refused with a trace line and left as it was.
    virtual void CopyTo(NEBSlotDescription* destination);
    using T::CopyTo;
    using NEBPropertyStorageImpl::CopyTo;

    NEB_ERROR QueryInterface(NEBIID iid, void** out) override;

private:
    const NEB_SLOT_TYPE m_type;
    NEB_CODEC_ID m_codecID = NEB_CODEC_ID_UNKNOWN;
    int64_t m_value64 = 0;
    uint8_t* m_extraData = nullptr;   // from neb_alloc, owned
    int32_t m_extraDataSize = 0;
};

class NEBVideoSlotDescriptionImpl
    : public NEBSlotDescriptionImpl_T<NEBInterfaceImpl<NEBVideoSlotDescription>> {
public:
    typedef NEBSlotDescriptionImpl_T<NEBInterfaceImpl<NEBVideoSlotDescription>> Base;

    NEBVideoSlotDescriptionImpl() : Base(NEBST_VIDEO) {}

    double GetFrameRate() override { return m_frameRate; }
    void SetFrameRate(double rate) override { m_frameRate = rate; }
    int32_t GetWidth() override { return m_width; }
    void SetWidth(int32_t width) override { m_width = width; }
    int32_t GetHeight() override { return m_height; }
    void SetHeight(int32_t height) override { m_height = height; }
    NEB_PICTURE_FORMAT GetFormat() override { return m_format; }
    void SetFormat(NEB_PICTURE_FORMAT format) override { m_format = format; }
    double GetAspectRatio() override { return m_aspectRatio; }
    void SetAspectRatio(double ratio) override { m_aspectRatio = ratio; }
    int32_t GetReserved1() override { return m_reserved1; }
    void SetReserved1(int32_t value) override { m_reserved1 = value; }
    int32_t GetReserved2() override { return m_reserved2; }
    void SetReserved2(int32_t value) override { m_reserved2 = value; }

    using Base::CopyTo;
    void CopyTo(NEBVideoSlotDescription* destination) override;

private:
    double m_frameRate = 30.0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    NEB_PICTURE_FORMAT m_format = NEBPF_UNKNOWN;
    double m_aspectRatio = 1.0;
    int32_t m_reserved1 = 0;
    int32_t m_reserved2 = 0;
};

class NEBAudioSlotDescriptionImpl
    : public NEBSlotDescriptionImpl_T<NEBInterfaceImpl<NEBAudioSlotDescription>> {
public:
    typedef NEBSlotDescriptionImpl_T<NEBInterfaceImpl<NEBAudioSlotDescription>> Base;

    NEBAudioSlotDescriptionImpl() : Base(NEBST_AUDIO) {}

    int32_t GetAttribute1() override { return m_attributes[0]; }
    void SetAttribute1(int32_t value) override { m_attributes[0] = value; }
    int32_t GetAttribute2() override { return m_attributes[1]; }
    void SetAttribute2(int32_t value) override { m_attributes[1] = value; }
    int32_t GetAttribute3() override { return m_attributes[2]; }
    void SetAttribute3(int32_t value) override { m_attributes[2] = value; }
    int32_t GetAttribute4() override { return m_attributes[3]; }
    void SetAttribute4(int32_t value) override { m_attributes[3] = value; }
    int32_t GetAttribute5() override { return m_attributes[4]; }
    void SetAttribute5(int32_t value) override { m_attributes[4] = value; }
    int32_t GetAttribute6() override { return m_attributes[5]; }
    void SetAttribute6(int32_t value) override { m_attributes[5] = value; }

    using Base::CopyTo;
    void CopyTo(NEBAudioSlotDescription* destination) override;

private:
    int32_t m_attributes[6] = {0, 0, -1, 0, 0, 0};
};

class NEBDataSlotDescriptionImpl
    : public NEBSlotDescriptionImpl_T<NEBInterfaceImpl<NEBDataSlotDescription>> {
public:
    typedef NEBSlotDescriptionImpl_T<NEBInterfaceImpl<NEBDataSlotDescription>> Base;

    NEBDataSlotDescriptionImpl() : Base(NEBST_DATA) {}

    using Base::CopyTo;
    void CopyTo(NEBDataSlotDescription* destination) override;
};

// Creation: a new description with its initial values, stored in *out with one reference that
// the caller owns. A null out pointer gives NEB_INVALID_POINTER. No trace lines.
NEB_ERROR NEBCreateVideoSlotDescription(NEBVideoSlotDescription** out);
NEB_ERROR NEBCreateAudioSlotDescription(NEBAudioSlotDescription** out);
NEB_ERROR NEBCreateDataSlotDescription(NEBDataSlotDescription** out);

// Cloning: a new description of the source's class made a copy of it by the source's CopyTo.
// A null out pointer or source gives NEB_INVALID_POINTER with nothing written.
NEB_ERROR NEBCloneVideoSlotDescription(NEBVideoSlotDescription** out,
                                       NEBVideoSlotDescription* source);
NEB_ERROR NEBCloneAudioSlotDescription(NEBAudioSlotDescription** out,
                                       NEBAudioSlotDescription* source);
NEB_ERROR NEBCloneDataSlotDescription(NEBDataSlotDescription** out,
                                      NEBDataSlotDescription* source);
// Clones by the source's slot type and hands out the clone's NEBSlotDescription. A type
// without a description class gives NEB_NOT_SUPPORTED_ON_PLATFORM, a source that lacks the
// interface of its type NEB_NO_INTERFACE; on failure nothing is written.
NEB_ERROR NEBCloneSlotDescription(NEBSlotDescription** out, NEBSlotDescription* source);

// "VIDEO", "AUDIO", "DATA" or "SUBTITLE"; "UNKNOWN" for any other value. A constant text.
const wchar_t* NEBSlotTypeToName(NEB_SLOT_TYPE type);

}  // namespace neb
