// The transform's attributes reaching the filter chain: fake primitives registered under the
// chain's names record every property they receive, so each row of the attribute table, the
// defaults, immediate application, the apply-all pass and the media types it carries are seen
// as the chain sees them.
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demomode.h"
#include "nebtransformattributes.h"
#include "recording_primitive.h"
#include "test_appdata.h"
#include "test_support.h"
#include "transform_fixture.h"

using ATL::CComPtr;
using neb::NEBVariant;
using namespace velotest;

namespace {

// Writes attributes to a transform's store and compares what the chain's elements then receive.
// Rows() is the shared table: one case checks the defaults through an apply-all pass, one checks
// the printed identifiers against it by position, and one writes each row with immediate
// application on. The usual path is MakeStreaming, a write, then RecordingPrimitive::Take, which
// hands over the list recorded since the last Take, so where Take is called decides which writes a
// check sees. Later cases cover conversions, media types, the real blit and two threads applying
// at once.
class TransformAttributes : public TransformFixture {
protected:
    // An unlocked transform whose chain exists, as during streaming.
    void MakeStreaming() {
        MakeUnlocked();
        // Creates the chain directly instead of sending a streaming message. A failed assertion
        // here leaves only this helper, so the calling test still runs on.
        ASSERT_EQ(neb::NEB_OK, object->m_pipeline.Create());
        // Throws away whatever was recorded while the chain was being built, so that the first
        // Take in a test shows that test's own writes.
        RecordingPrimitive::Take();
    }
    // The write itself is the trigger, not the value: another case writes 0 to the same attribute
    // and gets the same pass.
    void ApplyAll() { ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_APPLY_ALL, 1)); }
    // Flips the state instead of setting it. Writing 1 twice turns immediate application on and
    // then off again, so call it an odd number of times to leave it on.
    void ToggleImmediate() { ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_IMMEDIATE_APPLY, 1)); }

    velotest::TestAppData temp_{"neb-transform-attributes"};
    // Constructed before a test's body runs, so the recording elements are in place by the time
    // MakeStreaming creates the pipeline.
    RecordingChain chain_;
};

// Every row: its element and property (null: the element's "Skip"), its default as stored and as
// applied, and a written value with what the element receives for it.
struct Row {
    // Names the row in failure messages; nothing looks it up.
    const char* name;
    GUID key;
    // Null for a row that no element receives, as with scale width and scale height, which are
    // only stored.
    const wchar_t* element;
    const wchar_t* property;
    // Chooses between SetDouble/GetDouble and SetUINT32/GetUINT32 for this key.
    bool isDouble;
    // A double holds every UINT32 exactly, so casting 4294967295.0 back for an integer row loses
    // nothing.
    double stored;      // the default in the store
    NEBVariant applied;  // the default as the element receives it
    double written;
    NEBVariant received;
};

// Takes int64_t so that small literals and 4294967295 build the same kind of variant; the latter
// stays positive instead of becoming -1.
NEBVariant Int(int64_t value) { return NEBVariant(value); }

// The order matters, since the identifier case pairs these rows with its list by index. Switches
// that drive "Skip" are inverted: a stored 0 arrives as true (stage skipped) and 1 as false; the
// mosquito row writes 2 to show that a nonzero value other than 1 also enables. Pulldown detection
// is stored as 1, so its default is Skip false. Switches with a property of their own, such as
// ColorVibranceEnable, pass 0 or 1 through unchanged. Deinterlacing is converted on the way, 3
// becoming 1.
std::vector<Row> Rows() {
    // clang-format off
    return {
        {"still pix switch", VT_ATTRIBUTE_STILLPIX_ENABLE, kStillPix, nullptr, false, 0, NEBVariant(true), 1, NEBVariant(false)},
        {"still pix strength", VT_ATTRIBUTE_STILLPIX_STRENGTH, kStillPix, L"shakeStrength", false, 3, Int(3), 4, Int(4)},
        {"still pix delay", VT_ATTRIBUTE_STILLPIX_DELAY, kStillPix, L"videoDelay", false, 1, Int(1), 2, Int(2)},
        {"still pix zoom", VT_ATTRIBUTE_STILLPIX_ZOOM, kStillPix, L"zoomFactor", false, 100, Int(100), 150, Int(150)},
        {"deblocking switch", VT_ATTRIBUTE_DEBLOCKING_ENABLE, kDeblocking, nullptr, false, 0, NEBVariant(true), 1, NEBVariant(false)},
        {"deblocking strength", VT_ATTRIBUTE_DEBLOCKING_STRENGTH, kDeblocking, L"DeblockingSlider", false, 68, Int(68), 10, Int(10)},
        {"mosquito switch", VT_ATTRIBUTE_MOSQUITO_NOISE_ENABLE, kMosquito, nullptr, false, 0, NEBVariant(true), 2, NEBVariant(false)},
        {"mosquito strength", VT_ATTRIBUTE_MOSQUITO_NOISE_STRENGTH, kMosquito, L"SliderValue", false, 50, Int(50), 51, Int(51)},
        {"denoise switch", VT_ATTRIBUTE_DENOISE_ENABLE, kDenoise, nullptr, false, 0, NEBVariant(true), 1, NEBVariant(false)},
        {"denoise strength", VT_ATTRIBUTE_DENOISE_STRENGTH, kDenoise, L"Strength", false, 50, Int(50), 52, Int(52)},
        {"edge switch", VT_ATTRIBUTE_EDGE_ENHANCEMENT_ENABLE, kEdge, nullptr, false, 0, NEBVariant(true), 1, NEBVariant(false)},
        {"edge strength", VT_ATTRIBUTE_EDGE_ENHANCEMENT_STRENGTH, kEdge, L"Strength", false, 50, Int(50), 53, Int(53)},
        {"dynamic contrast switch", VT_ATTRIBUTE_DYNAMIC_CONTRAST_ENABLE, kContrast, nullptr, false, 0, NEBVariant(true), 1, NEBVariant(false)},
        {"deinterlacing", VT_ATTRIBUTE_DEINTERLACING, kDeinterlace, L"DeinterlaceAlgorithm", false, 0, Int(0), 3, Int(1)},
        {"pulldown switch", VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE, kCadence, nullptr, false, 1, NEBVariant(false), 0, NEBVariant(true)},
        {"vibrance switch", VT_ATTRIBUTE_COLOR_VIBRANCE_ENABLE, kColor, L"ColorVibranceEnable", false, 0, Int(0), 1, Int(1)},
        {"vibrance strength", VT_ATTRIBUTE_COLOR_VIBRANCE_STRENGTH, kColor, L"ColorVibranceGain", false, 50, Int(50), 54, Int(54)},
        {"skin tone switch", VT_ATTRIBUTE_SKINTONE_CORRECTION_ENABLE, kColor, L"SkinToneEnable", false, 0, Int(0), 1, Int(1)},
        {"skin tone strength", VT_ATTRIBUTE_SKINTONE_CORRECTION_STRENGTH, kColor, L"SkinToneGain", false, 50, Int(50), 55, Int(55)},
        {"gamma switch", VT_ATTRIBUTE_GAMMA_CORRECTION_ENABLE, kBlit, L"EnableVideoGamma", false, 0, Int(0), 1, Int(1)},
        {"gamma strength", VT_ATTRIBUTE_GAMMA_CORRECTION_STRENGTH, kBlit, L"VideoGamma", true, 1.0, NEBVariant(1.0), 2.2, NEBVariant(2.2)},
        {"brighter whites", VT_ATTRIBUTE_BRIGHTER_WHITES, kColor, L"BlueStretchEnable", false, 0, Int(0), 1, Int(1)},
        {"dynamic range", VT_ATTRIBUTE_DYNAMIC_RANGE, kBlit, L"DynamicRange", false, 4294967295.0, Int(4294967295), 1, Int(1)},
        {"brightness", VT_ATTRIBUTE_BRIGHTNESS, kBlit, L"Brightness", true, 0.0, NEBVariant(0.0), -10.5, NEBVariant(-10.5)},
        {"contrast", VT_ATTRIBUTE_CONTRAST, kBlit, L"Contrast", true, 1.0, NEBVariant(1.0), 1.5, NEBVariant(1.5)},
        {"saturation", VT_ATTRIBUTE_SATURATION, kBlit, L"Saturation", true, 1.0, NEBVariant(1.0), 0.5, NEBVariant(0.5)},
        {"tint", VT_ATTRIBUTE_TINT, kBlit, L"Hue", true, 0.0, NEBVariant(0.0), 30.0, NEBVariant(30.0)},
        {"false contour switch", VT_ATTRIBUTE_FALSE_CONTOUR_ENABLE, kFalseContour, nullptr, false, 0, NEBVariant(true), 1, NEBVariant(false)},
        {"false contour strength", VT_ATTRIBUTE_FALSE_CONTOUR_STRENGTH, kFalseContour, L"SliderValue", false, 50, Int(50), 56, Int(56)},
        {"scale", VT_ATTRIBUTE_SCALE, kBlit, L"ScalingType", false, 0, Int(0), 1, Int(1)},
        {"scale width", VT_ATTRIBUTE_SCALE_WIDTH, nullptr, nullptr, false, 0, NEBVariant(), 1280, NEBVariant()},
        {"scale height", VT_ATTRIBUTE_SCALE_HEIGHT, nullptr, nullptr, false, 0, NEBVariant(), 720, NEBVariant()},
        {"demo mode", VT_ATTRIBUTE_DEMO_MODE, kDemoMode, L"DemoMode", false, 0, Int(0), 1, Int(1)},
    };
    // clang-format on
}

TEST_F(TransformAttributes, DefaultsAreStoredAndAppliedByTheFirstApplyAll) {
    MakeStreaming();
    const std::vector<Row> rows = Rows();
    // Ties the table to the library's count, so an attribute added there without a row here stops
    // the test.
    ASSERT_EQ(kTransformAttributeCount, rows.size());
    // Both control attributes are read before ApplyAll writes one of them, so these are their
    // initial values.
    EXPECT_EQ(0u, Uint32Of(attributes, VT_ATTRIBUTE_IMMEDIATE_APPLY));
    EXPECT_EQ(0u, Uint32Of(attributes, VT_ATTRIBUTE_APPLY_ALL));
    ApplyAll();
    // Taken once for the whole pass and then searched for each row; a Take inside the loop would
    // leave nothing for the rows after the first.
    const std::vector<Received> received = RecordingPrimitive::Take();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.isDouble) {
            // No row has -1 as its default, so a read that leaves the variable untouched cannot
            // pass for a match.
            double value = -1;
            EXPECT_EQ(S_OK, attributes->GetDouble(row.key, &value));
            EXPECT_EQ(row.stored, value);
        } else {
            EXPECT_EQ(static_cast<UINT32>(row.stored), Uint32Of(attributes, row.key));
        }
        // For scale width and height the stored default is all there is to check.
        if (!row.element) continue;
        EXPECT_TRUE(Same(row.applied, Last(received, row.element, row.property ? row.property : L"Skip")));
    }
}

// A host writes the identifiers as the documentation prints them; parsed here from that text,
// never taken from the library's header.
GUID ParseGuid(const char* text) {
    // Zeroed first, so text that parses only in part still gives a defined value along with the
    // recorded failure.
    GUID guid{};
    // %x writes a whole unsigned int, while Data2, Data3 and the Data4 bytes are narrower.
    // Scanning into these and narrowing afterwards keeps sscanf from writing past the GUID's
    // fields.
    unsigned int a = 0, b = 0, c = 0, d[8] = {};
    // Eleven conversions are expected: three leading groups and eight single bytes. This has to be
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // a GUID.
    EXPECT_EQ(11, std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &a, &b, &c, &d[0], &d[1], &d[2], &d[3],
                              &d[4], &d[5], &d[6], &d[7]))
        << text;
    guid.Data1 = a;
    guid.Data2 = static_cast<unsigned short>(b);
    guid.Data3 = static_cast<unsigned short>(c);
    // The fourth group supplies the first two bytes and the last group the other six, in printed
    // order: "9826" gives Data4[0] = 0x98 and Data4[1] = 0x26.
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(d[i]);
    return guid;
}

TEST_F(TransformAttributes, EveryDocumentedIdentifierReadsBackItsDefaultThroughGetAttributes) {
    // In table order, rows 0 to 32.
    const char* const documented[] = {
        "{43FE12E7-25AC-44E3-9826-8815223A110B}", "{A0ACA7A3-B3F3-41D7-A5E5-54CEA88E0653}",
        "{37D84B90-60C0-474B-8E38-1F2675D94DD8}", "{886842BC-C6EF-4D52-BF62-4DED4B52A610}",
        "{9F83A115-5A06-4C15-8C2B-840BBB4363E5}", "{BF94B103-FDA4-4567-B50E-AE85B5CB18CC}",
        "{EA9BC460-7503-4A35-AF58-994E6ACD8916}", "{A88400C4-F96A-4076-8D52-F6E74304329A}",
        "{F5463DCD-654D-4945-B17F-142EF1A53BF1}", "{384FEA14-524C-4CE9-B451-6F461B7C2AD2}",
        "{86D54E83-660E-4BE7-B343-B7A9BF504B84}", "{41EAC443-ED34-4DCC-AE99-364BCDFBB375}",
        "{32EBC01D-A451-44B7-95D5-461F9411A1AD}", "{AE8F3806-82A0-425D-9439-5BCA9540680D}",
        "{402C186F-3A45-474B-BFFD-1205C1E9CBC7}", "{86038888-04CC-45AF-9A0C-2684E666A09E}",
        "{6C7E8DC4-6ED6-4D0E-BB2F-79F0205D0612}", "{885DCCEC-77A5-4CA4-B5CD-93AB32BDC8E7}",
        "{116E5685-4062-4A69-B513-11243ACEBF2D}", "{161AF051-8202-4EDD-8E97-3918F6FF8B96}",
        "{12C8FFB9-8D79-47A1-9F03-1D0401E7C8E6}", "{37787660-62AF-4921-A8B3-3C7BFBF68D3B}",
        "{23D65EFD-67D3-4D32-A286-BAE02D1680EF}", "{8F0A7F1E-28D3-4969-8855-5B7AAA226B06}",
        "{A22714F7-D057-4ED1-B6CB-AF2454604D9D}", "{86523A09-F6C5-494D-A1A9-176F28F13F86}",
        "{99513DC3-74F7-41C7-A542-30B85E4C8CDF}", "{3F2D7D54-C1C7-4EA8-A605-91CF9BE3F36B}",
        "{FA1F0C49-42FF-4043-B109-489341F7C217}", "{D418CEE6-81B9-478D-88E4-0AC0A96E12D7}",
        "{C61FEBF4-3B6F-4ED1-B7F3-805E929B44AF}", "{0A8E0F8F-8A97-4783-BDBF-E31C7A19CB54}",
        "{905ED157-1A7C-4BBB-8C4D-FE852978056F}",
    };
    const std::vector<Row> rows = Rows();
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(std::size(documented), rows.size());
    // No chain is created here: the defaults have to be readable from a transform that has not
    // started streaming.
    Make();
    CComPtr<IMFAttributes> store;
    // Goes through the transform's own interface, as a host would, instead of using the fixture's
    // attributes pointer.
    ASSERT_EQ(S_OK, transform->GetAttributes(&store));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i << " " << rows[i].name << " " << documented[i]);
        const GUID key = ParseGuid(documented[i]);
        // Compared separately from the value, because many rows share a default of 0 or 50 and a
        // swapped pair of identifiers could otherwise read back correctly.
        EXPECT_TRUE(IsEqualGUID(key, rows[i].key));
        if (rows[i].isDouble) {
            double value = -1;
            EXPECT_EQ(S_OK, store->GetDouble(key, &value));
            EXPECT_EQ(rows[i].stored, value);
        } else {
            // A marker that is no row's default, so a failed read shows up in the value check too.
            UINT32 value = 0xDEADBEEF;
            EXPECT_EQ(S_OK, store->GetUINT32(key, &value));
            EXPECT_EQ(static_cast<UINT32>(rows[i].stored), value);
        }
    }
}

TEST_F(TransformAttributes, EveryRowReachesItsElementAtOnceWhenImmediate) {
    MakeStreaming();
    // The first row below expects exactly one record, so this write must not send anything to the
    // elements itself.
    ToggleImmediate();
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        if (row.isDouble) {
            ASSERT_EQ(S_OK, attributes->SetDouble(row.key, row.written));
        } else {
            ASSERT_EQ(S_OK, attributes->SetUINT32(row.key, static_cast<UINT32>(row.written)));
        }
        // Taken after each write, so the list holds what this one row caused.
        const std::vector<Received> received = RecordingPrimitive::Take();
        if (!row.element) {
            EXPECT_TRUE(received.empty());  // stored, read back, never applied
            EXPECT_EQ(static_cast<UINT32>(row.written), Uint32Of(attributes, row.key));
            continue;
        }
        // One write must touch one property of one element, with no other row applied again. It is
        // an ASSERT because the lines below index the first record.
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(row.element, received[0].element);
        EXPECT_EQ(row.property ? row.property : L"Skip", received[0].property);
        EXPECT_TRUE(Same(row.received, received[0].value));
    }
}

TEST_F(TransformAttributes, ImmediateApplicationTogglesWithEveryWrite) {
    MakeStreaming();
    ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_DENOISE_ENABLE, 1));
    EXPECT_TRUE(RecordingPrimitive::Take().empty());  // waits for the next apply-all
    ToggleImmediate();
    // With immediate application on, 70 arrives without an apply-all.
    ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_DENOISE_STRENGTH, 70));
    EXPECT_TRUE(Same(Int(70), Last(RecordingPrimitive::Take(), kDenoise, L"Strength")));
    ToggleImmediate();  // written again: off
    ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_DENOISE_STRENGTH, 71));
    EXPECT_TRUE(RecordingPrimitive::Take().empty());
    // The pass works with immediate application off and delivers what is in the store now:
    // strength 71, not 70, and the denoise switch written at the start, which has been waiting
    // since then.
    ApplyAll();
    const std::vector<Received> received = RecordingPrimitive::Take();
    EXPECT_TRUE(Same(Int(71), Last(received, kDenoise, L"Strength")));
    EXPECT_TRUE(Same(NEBVariant(false), Last(received, kDenoise, L"Skip")));
}

TEST_F(TransformAttributes, ApplyAllThroughItsAttributeOrGuidNull) {
    const GUID triggers[] = {VT_ATTRIBUTE_APPLY_ALL, GUID_NULL};
    for (const GUID& trigger : triggers) {
        SCOPED_TRACE(IsEqualGUID(trigger, GUID_NULL) ? "GUID_NULL" : "VT_ATTRIBUTE_APPLY_ALL");
        // A new transform for each trigger, so the second one cannot pass on a callback or a
        // deblocking setting left by the first.
        MakeStreaming();
        ASSERT_EQ(S_OK, transform->SetOutputType(0, VideoType(MFVideoFormat_NV12, 320, 240), 0));
        ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_DEBLOCKING_ENABLE, 1));
        // With immediate application off, neither setting the output type nor writing the switch
        // reaches an element before the trigger.
        EXPECT_TRUE(RecordingPrimitive::Take().empty());
        // Writes 0 to show that the trigger does not depend on the value.
        ASSERT_EQ(S_OK, attributes->SetUINT32(trigger, 0));
        const std::vector<Received> received = RecordingPrimitive::Take();
        EXPECT_TRUE(Same(NEBVariant(false), Last(received, kDeblocking, L"Skip")));
        // 0 is the blit's number for NV12, the subtype set above.
        EXPECT_TRUE(Same(Int(0), Last(received, kBlit, L"OutputPictureFormat")));
        // The pass creates the callback; a transform fresh from MakeStreaming has none.
        EXPECT_TRUE(object->m_pCallback);
    }
}

TEST_F(TransformAttributes, AValueOfAnotherTypeIsStoredButNeverApplied) {
    MakeStreaming();
    ToggleImmediate();
    ASSERT_EQ(S_OK, attributes->SetString(VT_ATTRIBUTE_DENOISE_STRENGTH, L"77"));
    UINT32 length = 0;
    // The length leaves out the terminating null, so "77" counts 2.
    EXPECT_EQ(S_OK, attributes->GetStringLength(VT_ATTRIBUTE_DENOISE_STRENGTH, &length));
    EXPECT_EQ(2u, length);
    ApplyAll();
    // There is no Take between the string write and the pass, so this list covers both the
    // immediate attempt and the apply-all.
    const std::vector<Received> received = RecordingPrimitive::Take();
    // Last gives an empty variant when nothing matches, which here means the strength was never
    // sent.
    EXPECT_TRUE(Last(received, kDenoise, L"Strength").Empty());
    // Shows that the pass did reach the denoise element, so the strength was held back for its
    // type and not because the element was passed over.
    EXPECT_FALSE(Last(received, kDenoise, L"Skip").Empty());
}

TEST(TransformAttributeConversions, DeinterlacingChoices) {
    // Pairs of stored choice and filter algorithm. 7 is none of the known choices and falls back
    // to 0, as 2 and 0 do.
    const std::pair<int64_t, int64_t> rows[] = {{3, 1}, {1, 2}, {2, 0}, {0, 0}, {7, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        EXPECT_TRUE(Same(Int(row.second), ConvertDeinterlaceAlgorithm(Int(row.first))));
    }
}

TEST(TransformAttributeConversions, StoreValuesAsVariants) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    // The largest 32-bit value has to widen as unsigned, giving 4294967295 and not -1.
    value.ulVal = 0xFFFFFFFFu;
    EXPECT_TRUE(Same(Int(4294967295), PropVariantToVariant(value)));
    value.vt = VT_UI8;
    // Needs more than 32 bits; a conversion through 32 bits would give 0x23456789.
    value.uhVal.QuadPart = 0x123456789ull;
    EXPECT_TRUE(Same(Int(0x123456789ll), PropVariantToVariant(value)));
    value.vt = VT_R8;
    value.dblVal = 0.25;
    EXPECT_TRUE(Same(NEBVariant(0.25), PropVariantToVariant(value)));
    // Only the tag changes, and the union still holds the bits of 0.25. The conversion must
    // therefore decide by the tag alone, and value must not be given to PropVariantClear, which
    // would treat those bits as a pointer to free.
    value.vt = VT_CLSID;
    EXPECT_TRUE(PropVariantToVariant(value).Empty());
}

TEST_F(TransformAttributes, DeinterlacingReachesTheFilterConverted) {
    MakeStreaming();
    ToggleImmediate();
    // The last three choices all convert to 0. Each must still be delivered, because a write
    // skipped as unchanged would leave Last with an empty variant.
    const std::pair<UINT32, int64_t> rows[] = {{3, 1}, {1, 2}, {2, 0}, {0, 0}, {7, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_DEINTERLACING, row.first));
        EXPECT_TRUE(Same(Int(row.second), Last(RecordingPrimitive::Take(), kDeinterlace, L"DeinterlaceAlgorithm")));
    }
}

TEST_F(TransformAttributes, TheOutputTypeSetsTheBlitsFormatAndSizeAndThePool) {
    struct FormatRow {
        const char* name;
        GUID subtype;
        // The blit's number for the subtype; -1 stands for a subtype without one, which
        // SetOutputType still accepts and which still reaches the blit.
        int64_t format;
    };
    const FormatRow rows[] = {
        {"NV12", MFVideoFormat_NV12, 0},
        {"RGB32", MFVideoFormat_RGB32, 2},
        {"YUY2", MFVideoFormat_YUY2, 4},
        {"ARGB32", MFVideoFormat_ARGB32, -1},
    };
    for (const FormatRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.format, SubtypeToBltFormat(row.subtype));
        MakeStreaming();
        ASSERT_EQ(S_OK, transform->SetOutputType(0, VideoType(row.subtype, 320, 240), 0));
        ApplyAll();
        const std::vector<Received> received = RecordingPrimitive::Take();
        EXPECT_TRUE(Same(Int(row.format), Last(received, kBlit, L"OutputPictureFormat")));
        EXPECT_TRUE(Same(Int(320), Last(received, kBlit, L"OutputWidth")));
        EXPECT_TRUE(Same(Int(240), Last(received, kBlit, L"OutputHeight")));
    }
    // Without a device manager the pool makes memory samples of the format it was given.
    ASSERT_EQ(S_OK, transform->SetOutputType(0, VideoType(MFVideoFormat_RGB32, 1280, 720), 0));
    // The transform is the one left from the last row, so the pool has to move from ARGB32 at 320
    // x 240 to RGB32 at 1280 x 720 in this pass.
    ApplyAll();
    CComPtr<IMFSample> sample;
    ASSERT_EQ(S_OK, object->m_pBufferCache->GetSample(&sample));
    EXPECT_EQ(1280u, Uint32Of(sample, VT_SAMPLE_ATTRIBUTE_WIDTH));
    EXPECT_EQ(720u, Uint32Of(sample, VT_SAMPLE_ATTRIBUTE_HEIGHT));
    EXPECT_TRUE(IsEqualGUID(MFVideoFormat_RGB32, GuidOf(sample, VT_SAMPLE_ATTRIBUTE_SUBTYPE)));
}

TEST_F(TransformAttributes, TheInputTypeSetsTheInStreamsInterlaceMode) {
    MakeStreaming();
    struct InterlaceRow {
        const char* name;
        // False leaves the attribute off the media type, and mode is then ignored.
        bool set;
        UINT32 mode;
        int64_t expected;
    };
    // An absent mode counts as 2, the same as progressive. It comes right after the row with 7 on
    // the same transform, so a mode kept from the earlier type would be caught.
    const InterlaceRow rows[] = {{"mixed", true, 7, 7}, {"absent", false, 0, 2}, {"progressive", true, 2, 2}};
    for (const InterlaceRow& row : rows) {
        SCOPED_TRACE(row.name);
        CComPtr<IMFMediaType> input = VideoType(MFVideoFormat_NV12, 64, 32);
        if (row.set) input->SetUINT32(MF_MT_INTERLACE_MODE, row.mode);
        ASSERT_EQ(S_OK, transform->SetInputType(0, input, 0));
        ApplyAll();
        NEBVariant mode;
        // Read back from the pipeline's filter instead of from the recorded list.
        ASSERT_EQ(neb::NEB_OK, object->m_pipeline.GetFilterProperty(L"VELO-TX|In stream", L"Interlaced", &mode));
        EXPECT_TRUE(Same(Int(row.expected), mode));
    }
}

// The real chain: the input frame's size is the blit's source rectangle, and a size the blit
// cannot take gives it the whole plane back rather than leaving an earlier stream's edge.
class TransformBlitSource : public TransformFixture {
protected:
    // There is no RecordingChain in this fixture, so the pipeline is built from the real elements.
    TestAppData temp_{"neb-transform-blit-source"};
};

TEST_F(TransformBlitSource, TheInputFrameBoundsTheBlitsSource) {
    MakeUnlocked();
    ASSERT_EQ(neb::NEB_OK, object->m_pipeline.Create());
    struct SourceRow {
        UINT32 width, height;
        int64_t right, bottom;
    };
    // Each edge is judged alone: 5000 x 146 gives right 0 but keeps bottom 146, and 178 x 3000
    // keeps right 178 but gives bottom 0. One transform takes the rows in turn, so the 0 after
    // 1366 also proves that the earlier edge was cleared.
    const SourceRow rows[] = {{1366, 768, 1366, 768}, {5000, 146, 0, 146}, {178, 3000, 178, 0}, {2, 2, 2, 2}};
    for (const SourceRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
        ASSERT_EQ(S_OK, transform->SetInputType(0, VideoType(MFVideoFormat_NV12, row.width, row.height), 0));
        // The new input type gets to the blit in this pass, so it has to come before the
        // properties are read.
        ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_APPLY_ALL, 1));
        NEBVariant right, bottom;
        ASSERT_EQ(neb::NEB_OK, object->m_pipeline.GetFilterProperty(kBlit, L"InputRight", &right));
        ASSERT_EQ(neb::NEB_OK, object->m_pipeline.GetFilterProperty(kBlit, L"InputBottom", &bottom));
        EXPECT_TRUE(Same(Int(row.right), right));
        EXPECT_TRUE(Same(Int(row.bottom), bottom));
    }
}

// A host thread applying everything inside the store's lock while a streaming start applies it
// outside: one callback object is created, shared by both (ThreadSanitizer checks the rest).
TEST_F(TransformAttributes, ThreadsApplyingAllAtOnceShareOneCallback) {
    MakeStreaming();
    // Without this the callback might exist already, and the two threads would not compete to
    // create it.
    ASSERT_FALSE(object->m_pCallback);
    // The lambda refers to the fixture's members, and destroying a thread that has not been joined
    // ends the process. No ASSERT may therefore stand between here and the join, since it would
    // return early.
    std::thread host([&] {
        for (int round = 0; round < 20; ++round) attributes->SetUINT32(VT_ATTRIBUTE_APPLY_ALL, 1);
    });
    std::vector<TransformCallback*> seen;
    for (int round = 0; round < 20; ++round) {
        // Called on the object itself, so this thread does not go through the attribute store's
        // SetUINT32 as the host thread does.
        object->ApplyAllAttributes(GUID_NULL);
        // Keeps one pointer per round for comparison; they are not dereferenced.
        seen.push_back(object->Callback());
    }
    host.join();
    // Twenty rounds have filled the list, so front() is valid. A callback replaced partway through
    // would differ from the first.
    for (TransformCallback* callback : seen) EXPECT_EQ(seen.front(), callback);
    // Compared after the join, when the host thread can no longer change the member.
    EXPECT_EQ(seen.front(), static_cast<TransformCallback*>(object->m_pCallback));
}

}  // namespace
