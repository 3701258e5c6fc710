/*
 * Checks how slot descriptions for video, audio and data are created, queried, cloned, copied and
 * emptied, and how slot types map to names. Objects come from the create and clone functions
 * through an out parameter and are held in NEBRefPtr, so reference counts can be compared with
 * exact numbers. State passes between descriptions along two paths: the clone functions, which
 * hand out a new object, and CopyTo, which overwrites an existing one. Extra data is compared both
 * by content and by address, because equal bytes alone would not show that each object owns its
 * own block.
 */
#include "framework/slotdescription.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core_test_objects.h"
#include "platform/refptr.h"

using namespace neb;

namespace {

// Seven different values, so a prefix or an inner part can be told apart: offset 2 with length 3
// gives exactly 3, 4, 5.
const uint8_t kBytes[] = {1, 2, 3, 4, 5, 6, 7};

// Takes a snapshot of the bytes, so results compare by value and stay valid after the description
// changes. A null block becomes an empty vector.
std::vector<uint8_t> ExtraBytes(NEBSlotDescription* description) {
    const uint8_t* data = description->GetExtraData();
    if (!data) return {};
    return std::vector<uint8_t>(data, data + description->GetExtraDataSize());
}

// A description of a slot type without a description class of its own.
class SubtitleDescription
    : public NEBSlotDescriptionImpl_T<NEBInterfaceImpl<NEBDataSlotDescription>> {
public:
    SubtitleDescription() : NEBSlotDescriptionImpl_T(NEBST_SUBTITLE) {}
    using NEBSlotDescriptionImpl_T::CopyTo;
    // Declaring this overload hides the inherited ones of the same name, which is why the using
    // declaration above brings them back.
    void CopyTo(NEBDataSlotDescription*) override {}
};

// Whether the object answers the identifier; the reference a successful query adds is given
// back through the object itself, whatever face the answer is.
bool Answers(NEBInterface* object, NEBIID iid) {
    void* out = nullptr;
    // Leaves before the Release below: a refused query adds no reference, so giving one back would
    // drop the caller's own.
    if (object->QueryInterface(iid, &out) != NEB_OK) return false;
    object->Release();
    // The pointer is only compared with null here, never followed, so it doesn't matter that its
    // reference is already gone.
    return out != nullptr;
}

}  // namespace

TEST(SlotDescription, NewVideoDescriptionDefaults) {
    NEBRefPtr<NEBVideoSlotDescription> video;
    ASSERT_EQ(NEB_OK, NEBCreateVideoSlotDescription(&video));
    ASSERT_TRUE(video);
    // The create function hands over exactly one reference and NEBRefPtr adopts it. A count of 2
    // would mean the object is never freed.
    EXPECT_EQ(1, video->GetRefCount());
    EXPECT_EQ(NEBST_VIDEO, video->GetType());
    EXPECT_EQ(30.0, video->GetFrameRate());
    EXPECT_EQ(0, video->GetWidth());
    EXPECT_EQ(0, video->GetHeight());
    EXPECT_EQ(NEBPF_UNKNOWN, video->GetFormat());
    EXPECT_EQ(1.0, video->GetAspectRatio());
    EXPECT_EQ(0, video->GetReserved1());
    EXPECT_EQ(0, video->GetReserved2());
    EXPECT_EQ(NEB_CODEC_ID_UNKNOWN, video->GetCodecID());
    EXPECT_EQ(0, video->GetValue64());
    EXPECT_EQ(nullptr, video->GetExtraData());
    EXPECT_EQ(0, video->GetExtraDataSize());
}

TEST(SlotDescription, NewAudioAndDataDescriptionDefaults) {
    NEBRefPtr<NEBAudioSlotDescription> audio;
    ASSERT_EQ(NEB_OK, NEBCreateAudioSlotDescription(&audio));
    EXPECT_EQ(NEBST_AUDIO, audio->GetType());
    const int32_t attributes[] = {audio->GetAttribute1(), audio->GetAttribute2(),
                                  audio->GetAttribute3(), audio->GetAttribute4(),
                                  audio->GetAttribute5(), audio->GetAttribute6()};
    // The third attribute is the odd one out: it starts at -1, the others at 0.
    const int32_t expected[] = {0, 0, -1, 0, 0, 0};
    EXPECT_TRUE(std::equal(attributes, attributes + 6, expected));
    EXPECT_EQ(NEB_CODEC_ID_UNKNOWN, audio->GetCodecID());

    NEBRefPtr<NEBDataSlotDescription> data;
    ASSERT_EQ(NEB_OK, NEBCreateDataSlotDescription(&data));
    EXPECT_EQ(NEBST_DATA, data->GetType());
    EXPECT_EQ(nullptr, data->GetExtraData());
}

TEST(SlotDescription, EachClassAnswersItsInterfaces) {
    NEBRefPtr<NEBVideoSlotDescription> video;
    NEBRefPtr<NEBAudioSlotDescription> audio;
    NEBRefPtr<NEBDataSlotDescription> data;
    ASSERT_EQ(NEB_OK, NEBCreateVideoSlotDescription(&video));
    ASSERT_EQ(NEB_OK, NEBCreateAudioSlotDescription(&audio));
    ASSERT_EQ(NEB_OK, NEBCreateDataSlotDescription(&data));
    // The rows hold plain pointers and add no references, so the three smart pointers above must
    // outlive the table and the count check at the end of the loop can expect 1.
    const struct {
        NEBInterface* object;
        NEBIID own;
        NEBIID others[2];
    } cases[] = {
        {video, NEBVideoSlotDescription::IID(),
         {NEBAudioSlotDescription::IID(), NEBDataSlotDescription::IID()}},
        {audio, NEBAudioSlotDescription::IID(),
         {NEBVideoSlotDescription::IID(), NEBDataSlotDescription::IID()}},
        {data, NEBDataSlotDescription::IID(),
         {NEBVideoSlotDescription::IID(), NEBAudioSlotDescription::IID()}},
    };
    for (const auto& c : cases) {
        // Puts the row's identifier into failure messages, since the same expectations run for all
        // three objects.
        SCOPED_TRACE(c.own);
        EXPECT_TRUE(Answers(c.object, c.own));
        EXPECT_TRUE(Answers(c.object, NEBInterface::IID()));
        EXPECT_TRUE(Answers(c.object, NEBSlotDescription::IID()));
        EXPECT_TRUE(Answers(c.object, NEBPropertyStorage::IID()));
        EXPECT_FALSE(Answers(c.object, c.others[0]));
        EXPECT_FALSE(Answers(c.object, c.others[1]));
        EXPECT_FALSE(Answers(c.object, "NEBBuffer"));
        // Four of the seven queries succeed and each adds a reference that Answers returns; the
        // three refused ones must add none. The count is therefore back at 1.
        EXPECT_EQ(1, c.object->GetRefCount());
    }
    // The property storage reached by a query is the description's own.
    NEBRefPtr<NEBPropertyStorage> storage(static_cast<NEBVideoSlotDescription*>(video));
    ASSERT_TRUE(storage);
    EXPECT_EQ(NEB_OK, storage->SetProperty(L"Name", 5));
    // A second query must reach the same store. If each query built its own, the property set
    // through the first would be missing here.
    NEBRefPtr<NEBPropertyStorage> again(static_cast<NEBVideoSlotDescription*>(video));
    EXPECT_TRUE(again->HasProperty(L"Name"));
}

TEST(SlotDescription, VideoCloneCopiesEverythingButTheReservedValues) {
    NEBRefPtr<NEBVideoSlotDescription> source;
    ASSERT_EQ(NEB_OK, NEBCreateVideoSlotDescription(&source));
    // Each value set from here on differs from its default, so a field the clone forgets shows up
    // as the default instead.
    source->SetCodecID(NEB_CODEC_ID_RAWVIDEO);
    source->SetValue64(3110400);
    source->SetExtraData(kBytes, sizeof kBytes);
    source->SetFrameRate(25.0);
    source->SetWidth(1920);
    source->SetHeight(1080);
    source->SetFormat(NEBPF_NV12);
    source->SetAspectRatio(16.0 / 9.0);
    // Nonzero on purpose: the zeros expected in the clone then prove that these two were left out,
    // not that they were copied.
    source->SetReserved1(11);
    source->SetReserved2(12);
    NEBRefPtr<NEBPropertyStorage> sourceProperties(static_cast<NEBVideoSlotDescription*>(source));
    ASSERT_EQ(NEB_OK, sourceProperties->SetProperty(L"Interlaced", true));
    ASSERT_EQ(NEB_OK, sourceProperties->SetProperty(L"Name", L"camera"));

    NEBRefPtr<NEBVideoSlotDescription> clone;
    ASSERT_EQ(NEB_OK, NEBCloneVideoSlotDescription(&clone, source));
    ASSERT_TRUE(clone);
    // Plain interface pointers make the comparison below one of object addresses.
    const NEBVideoSlotDescription* sourceFace = source;
    const NEBVideoSlotDescription* cloneFace = clone;
    EXPECT_NE(sourceFace, cloneFace);
    EXPECT_EQ(1, clone->GetRefCount());
    EXPECT_EQ(NEB_CODEC_ID_RAWVIDEO, clone->GetCodecID());
    EXPECT_EQ(3110400, clone->GetValue64());
    EXPECT_EQ(ExtraBytes(source), ExtraBytes(clone));
    EXPECT_EQ(static_cast<int32_t>(sizeof kBytes), clone->GetExtraDataSize());
    // Together with the equal bytes above this shows a deep copy; a block shared by both objects
    // would pass the content check alone.
    EXPECT_NE(source->GetExtraData(), clone->GetExtraData());
    EXPECT_EQ(25.0, clone->GetFrameRate());
    EXPECT_EQ(1920, clone->GetWidth());
    EXPECT_EQ(1080, clone->GetHeight());
    EXPECT_EQ(NEBPF_NV12, clone->GetFormat());
    // Exact comparison of doubles works because the value is only stored and copied, and both
    // sides come from the same expression.
    EXPECT_EQ(16.0 / 9.0, clone->GetAspectRatio());
    EXPECT_EQ(0, clone->GetReserved1());
    EXPECT_EQ(0, clone->GetReserved2());

    NEBRefPtr<NEBPropertyStorage> cloneProperties(static_cast<NEBVideoSlotDescription*>(clone));
    // Exactly the two properties set on the source, with nothing extra added by cloning.
    EXPECT_EQ(2, cloneProperties->GetPropertyCount());
    bool interlaced = false;
    EXPECT_EQ(NEB_OK, cloneProperties->GetProperty(L"Interlaced", &interlaced));
    EXPECT_TRUE(interlaced);
    EXPECT_TRUE(cloneProperties->HasProperty(L"Name"));

    // The clone is independent: changing the source afterwards leaves it alone.
    source->SetExtraData(nullptr, 0);
    EXPECT_EQ(std::vector<uint8_t>(kBytes, kBytes + sizeof kBytes), ExtraBytes(clone));
}

TEST(SlotDescription, AudioCloneCopiesTheSixAttributes) {
    NEBRefPtr<NEBAudioSlotDescription> source;
    ASSERT_EQ(NEB_OK, NEBCreateAudioSlotDescription(&source));
    // Six different values, none equal to a default, so two attributes swapped during the copy
    // would change the order and fail.
    source->SetAttribute1(1);
    source->SetAttribute2(2);
    source->SetAttribute3(3);
    source->SetAttribute4(4);
    source->SetAttribute5(5);
    source->SetAttribute6(6);
    source->SetCodecID(NEB_CODEC_ID_AAC);
    NEBRefPtr<NEBAudioSlotDescription> clone;
    ASSERT_EQ(NEB_OK, NEBCloneAudioSlotDescription(&clone, source));
    EXPECT_EQ(NEB_CODEC_ID_AAC, clone->GetCodecID());
    const int32_t attributes[] = {clone->GetAttribute1(), clone->GetAttribute2(),
                                  clone->GetAttribute3(), clone->GetAttribute4(),
                                  clone->GetAttribute5(), clone->GetAttribute6()};
    const int32_t expected[] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(std::equal(attributes, attributes + 6, expected));
}

TEST(SlotDescription, CopyToReplacesTheDestinationsProperties) {
    NEBRefPtr<NEBDataSlotDescription> source;
    NEBRefPtr<NEBDataSlotDescription> destination;
    ASSERT_EQ(NEB_OK, NEBCreateDataSlotDescription(&source));
    ASSERT_EQ(NEB_OK, NEBCreateDataSlotDescription(&destination));
    NEBRefPtr<NEBPropertyStorage> from(static_cast<NEBDataSlotDescription*>(source));
    NEBRefPtr<NEBPropertyStorage> to(static_cast<NEBDataSlotDescription*>(destination));
    // The two names differ so that replacing can be told from merging: a merge would leave both in
    // the destination.
    from->SetProperty(L"Kept", 1);
    to->SetProperty(L"Dropped", 2);
    // Gives the destination bytes to lose, so the null block expected after the copy comes from
    // the copy and not from a fresh object.
    destination->SetExtraData(kBytes, 3);
    source->SetValue64(-5);

    source->CopyTo(destination);
    EXPECT_TRUE(to->HasProperty(L"Kept"));
    EXPECT_FALSE(to->HasProperty(L"Dropped"));
    EXPECT_EQ(-5, destination->GetValue64());
    // The source had no extra data, so neither has the destination now.
    EXPECT_EQ(nullptr, destination->GetExtraData());
    EXPECT_EQ(0, destination->GetExtraDataSize());
}

TEST(SlotDescription, CopyToAnotherSlotTypeIsRefused) {
    // Must exist before the refused calls, as it collects the trace lines they write.
    coretest::TraceCapture trace;
    NEBRefPtr<NEBVideoSlotDescription> video;
    NEBRefPtr<NEBAudioSlotDescription> audio;
    ASSERT_EQ(NEB_OK, NEBCreateVideoSlotDescription(&video));
    ASSERT_EQ(NEB_OK, NEBCreateAudioSlotDescription(&audio));
    // Set on the source only, so a copy that began before the type check would be visible in the
    // audio description.
    video->SetCodecID(NEB_CODEC_ID_H264);
    NEBVideoSlotDescription* face = video;
    // The implementation class gives access to the overload taking the base interface. static_cast
    // checks nothing at run time, so this relies on the create function returning that very class.
    auto* shared = static_cast<NEBVideoSlotDescriptionImpl*>(face);
    // The cast of the argument picks the overload, here and in the two null calls that follow.
    shared->CopyTo(static_cast<NEBSlotDescription*>(audio));
    shared->CopyTo(static_cast<NEBSlotDescription*>(nullptr));
    video->CopyTo(static_cast<NEBVideoSlotDescription*>(nullptr));
    EXPECT_EQ(NEB_CODEC_ID_UNKNOWN, audio->GetCodecID());
    // One trace for each refused call: the wrong slot type, null through the base overload and
    // null through the video overload. It is an ASSERT so the loop doesn't run over an unexpected
    // set.
    ASSERT_EQ(3u, trace.traces.size());
    for (const auto& line : trace.traces) {
        EXPECT_EQ(L"NEBSlotDescriptionImpl", line.scope);
        EXPECT_EQ(L"CopyTo() - Invalid Param", line.message);
    }
}

TEST(SlotDescription, CloneSlotDescriptionFollowsTheSourceType) {
    NEBRefPtr<NEBDataSlotDescription> data;
    ASSERT_EQ(NEB_OK, NEBCreateDataSlotDescription(&data));
    data->SetExtraData(kBytes, 4);
    NEBRefPtr<NEBSlotDescription> clone;
    ASSERT_EQ(NEB_OK, NEBCloneSlotDescription(&clone, static_cast<NEBDataSlotDescription*>(data)));
    ASSERT_TRUE(clone);
    EXPECT_EQ(NEBST_DATA, clone->GetType());
    // Has to come before the typed pointer below, whose query adds a second reference.
    EXPECT_EQ(1, clone->GetRefCount());
    NEBRefPtr<NEBDataSlotDescription> typed(static_cast<NEBSlotDescription*>(clone));
    // The type number alone could be right on the wrong class; a successful query shows the clone
    // really has the data interface.
    EXPECT_TRUE(typed);
    EXPECT_EQ(std::vector<uint8_t>(kBytes, kBytes + 4), ExtraBytes(clone));

    NEBRefPtr<NEBVideoSlotDescription> video;
    ASSERT_EQ(NEB_OK, NEBCreateVideoSlotDescription(&video));
    // Width exists only on video descriptions, so finding 640 in the clone proves that the video
    // part was copied too, although the call went through the base interface.
    video->SetWidth(640);
    NEBRefPtr<NEBSlotDescription> videoClone;
    NEBVideoSlotDescription* videoSource = video;
    ASSERT_EQ(NEB_OK, NEBCloneSlotDescription(&videoClone, videoSource));
    NEBRefPtr<NEBVideoSlotDescription> typedVideo(static_cast<NEBSlotDescription*>(videoClone));
    ASSERT_TRUE(typedVideo);
    EXPECT_EQ(640, typedVideo->GetWidth());

    NEBRefPtr<NEBAudioSlotDescription> audio;
    ASSERT_EQ(NEB_OK, NEBCreateAudioSlotDescription(&audio));
    NEBRefPtr<NEBSlotDescription> audioClone;
    NEBAudioSlotDescription* audioSource = audio;
    ASSERT_EQ(NEB_OK, NEBCloneSlotDescription(&audioClone, audioSource));
    EXPECT_EQ(NEBST_AUDIO, audioClone->GetType());
}

TEST(SlotDescription, CreationAndCloningRefuseNullPointers) {
    coretest::TraceCapture trace;
    EXPECT_EQ(NEB_INVALID_POINTER, NEBCreateVideoSlotDescription(nullptr));
    EXPECT_EQ(NEB_INVALID_POINTER, NEBCreateAudioSlotDescription(nullptr));
    EXPECT_EQ(NEB_INVALID_POINTER, NEBCreateDataSlotDescription(nullptr));

    NEBRefPtr<NEBVideoSlotDescription> video;
    ASSERT_EQ(NEB_OK, NEBCreateVideoSlotDescription(&video));
    // Plain pointers starting at null: still null after the refused call means no object was
    // handed out and there is nothing to release.
    NEBVideoSlotDescription* untouchedVideo = nullptr;
    EXPECT_EQ(NEB_INVALID_POINTER, NEBCloneVideoSlotDescription(&untouchedVideo, nullptr));
    EXPECT_EQ(nullptr, untouchedVideo);
    EXPECT_EQ(NEB_INVALID_POINTER, NEBCloneVideoSlotDescription(nullptr, video));
    NEBAudioSlotDescription* untouchedAudio = nullptr;
    EXPECT_EQ(NEB_INVALID_POINTER, NEBCloneAudioSlotDescription(&untouchedAudio, nullptr));
    EXPECT_EQ(nullptr, untouchedAudio);
    NEBDataSlotDescription* untouchedData = nullptr;
    EXPECT_EQ(NEB_INVALID_POINTER, NEBCloneDataSlotDescription(&untouchedData, nullptr));
    EXPECT_EQ(nullptr, untouchedData);

    NEBSlotDescription* untouched = nullptr;
    EXPECT_EQ(NEB_INVALID_POINTER, NEBCloneSlotDescription(&untouched, nullptr));
    EXPECT_EQ(NEB_INVALID_POINTER,
              NEBCloneSlotDescription(nullptr, static_cast<NEBVideoSlotDescription*>(video)));
    EXPECT_EQ(nullptr, untouched);
    // The refused clone calls given this source must not keep a reference to it.
    EXPECT_EQ(1, video->GetRefCount());
    // Here the return code is the only report. Refused CopyTo calls return nothing and write a
    // trace instead.
    EXPECT_TRUE(trace.traces.empty());
}

TEST(SlotDescription, CloneOfATypeWithoutClassIsNotSupported) {
    NEBRefPtr<NEBSlotDescription> subtitle(new SubtitleDescription());
    NEBSlotDescription* untouched = nullptr;
    // Both pointers are valid, so it is the slot type alone that leads to the refusal.
    EXPECT_EQ(NEB_NOT_SUPPORTED_ON_PLATFORM, NEBCloneSlotDescription(&untouched, subtitle));
    EXPECT_EQ(nullptr, untouched);
}

TEST(SlotDescription, SetExtraDataClears) {
    // Either a null pointer or a size of zero or less is enough to clear. Negative sizes matter
    // because, converted to an unsigned 32-bit length, -1 would become 4294967295.
    const struct {
        const uint8_t* data;
        int32_t size;
    } cases[] = {{kBytes, 0}, {nullptr, 5}, {kBytes, -1}, {kBytes, INT_MIN}, {nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << (c.data ? " with bytes" : " null"));
        NEBRefPtr<NEBDataSlotDescription> data;
        ASSERT_EQ(NEB_OK, NEBCreateDataSlotDescription(&data));
        // Fills the block first; otherwise the null expected below would also hold for a
        // description that was never touched.
        data->SetExtraData(kBytes, 5);
        ASSERT_NE(nullptr, data->GetExtraData());
        data->SetExtraData(c.data, c.size);
        EXPECT_EQ(nullptr, data->GetExtraData());
        EXPECT_EQ(0, data->GetExtraDataSize());
    }
}

TEST(SlotDescription, SetExtraDataCopiesTheBytes) {
    NEBRefPtr<NEBDataSlotDescription> data;
    ASSERT_EQ(NEB_OK, NEBCreateDataSlotDescription(&data));
    uint8_t bytes[] = {9, 8, 7};
    data->SetExtraData(bytes, 3);
    // Changes the caller's buffer after the call. A description that kept the pointer would now
    // give 0, 8, 7.
    bytes[0] = 0;
    EXPECT_EQ(std::vector<uint8_t>({9, 8, 7}), ExtraBytes(data));
    EXPECT_NE(bytes, data->GetExtraData());
}

// Handing a description the block it gave out must not read freed memory.
TEST(SlotDescription, OwnExtraDataHandedBackKeepsTheBytes) {
    NEBRefPtr<NEBVideoSlotDescription> video;
    ASSERT_EQ(NEB_OK, NEBCreateVideoSlotDescription(&video));
    video->SetExtraData(kBytes, sizeof kBytes);
    // The argument points into the block being replaced, so the setter has to copy the bytes
    // before it frees or overwrites that block.
    video->SetExtraData(video->GetExtraData(), video->GetExtraDataSize());
    EXPECT_EQ(std::vector<uint8_t>(kBytes, kBytes + sizeof kBytes), ExtraBytes(video));
    // A part of its own block, too.
    video->SetExtraData(video->GetExtraData() + 2, 3);
    // Starting at offset 2 of 1 to 7, three bytes are 3, 4, 5. The pointer lies inside the old
    // block without being equal to its start, so a check for the same pointer would not cover this
    // case.
    EXPECT_EQ(std::vector<uint8_t>({3, 4, 5}), ExtraBytes(video));
    // And a copy onto itself through the shared CopyTo.
    NEBVideoSlotDescription* face = video;
    auto* impl = static_cast<NEBVideoSlotDescriptionImpl*>(face);
    // Source and destination are one object, so clearing the destination before reading the source
    // would lose the bytes.
    impl->CopyTo(static_cast<NEBVideoSlotDescription*>(video));
    EXPECT_EQ(std::vector<uint8_t>({3, 4, 5}), ExtraBytes(video));
}

TEST(SlotDescription, SlotTypeNames) {
    // Plain integers pin the numeric value of each type as well as its name. 4 is the first number
    // past the named ones; the negative rows require a lower bound check as well as an upper one.
    const struct {
        int32_t type;
        const wchar_t* name;
    } cases[] = {
        {0, L"VIDEO"}, {1, L"AUDIO"}, {2, L"DATA"}, {3, L"SUBTITLE"},
        {4, L"UNKNOWN"}, {-1, L"UNKNOWN"}, {INT_MAX, L"UNKNOWN"}, {INT_MIN, L"UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The cast lets numbers without a named type reach the function, and the names are
        // compared by text, not by address.
        EXPECT_STREQ(c.name, NEBSlotTypeToName(static_cast<NEB_SLOT_TYPE>(c.type)));
    }
}
