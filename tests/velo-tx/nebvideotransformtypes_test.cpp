// The transform's media types: what it offers and derives, what it refuses, the device rule,
// the input size the in-stream gets, and setters racing readers.
#include <atomic>
#include <thread>
#include <vector>

#include "nebtransformattributes.h"
#include "transform_fixture.h"
#include "velotx_test_devices.h"

using ATL::CComPtr;
using namespace velotest;

namespace {

using TransformTypes = TransformFixture;

// The result code is dropped, so the start value is what marks a failed read: a key that is stored
// as 0 reads as 0, while a read that writes nothing returns 0xDEADBEEF. The tests that expect 0
// rely on this to tell "present but zero" from "missing".
UINT64 Uint64Of(IMFAttributes* attributes, REFGUID key) {
    UINT64 value = 0xDEADBEEF;
    attributes->GetUINT64(key, &value);
    return value;
}

// Asks for the item as a PROPVARIANT, so it works for a key of whatever type. The variant may own
// memory, such as a blob or a string, so it is cleared before returning; after a failed lookup it
// is still empty and clearing it does nothing.
bool Has(IMFAttributes* attributes, REFGUID key) {
    PROPVARIANT value;
    PropVariantInit(&value);
    const bool found = SUCCEEDED(attributes->GetItem(key, &value));
    PropVariantClear(&value);
    return found;
}

TEST_F(TransformTypes, TheOneInputTypeOffered) {
    Make();  // no lock check: asks while locked
    CComPtr<IMFMediaType> type;
    ASSERT_EQ(S_OK, transform->GetInputAvailableType(0, 0, &type));
    EXPECT_TRUE(IsEqualGUID(MFMediaType_Video, GuidOf(type, MF_MT_MAJOR_TYPE)));
    EXPECT_TRUE(IsEqualGUID(MFVideoFormat_NV12, GuidOf(type, MF_MT_SUBTYPE)));
    // 7 is MFVideoInterlace_MixedInterlaceOrProgressive, so the input side takes either kind of
    // frame; the output tests expect 2, which is MFVideoInterlace_Progressive.
    EXPECT_EQ(7u, Uint32Of(type, MF_MT_INTERLACE_MODE));
    EXPECT_EQ(1u, Uint32Of(type, MF_MT_FIXED_SIZE_SAMPLES));
    EXPECT_EQ(1u, Uint32Of(type, MF_MT_ALL_SAMPLES_INDEPENDENT));
    // The offer is partial: size and rate are left out, and it is for the caller to fill them in
    // before setting the type.
    EXPECT_FALSE(Has(type, MF_MT_FRAME_SIZE));
    EXPECT_FALSE(Has(type, MF_MT_FRAME_RATE));

    CComPtr<IMFMediaType> none;
    EXPECT_EQ(MF_E_NO_MORE_TYPES, transform->GetInputAvailableType(0, 1, &none));
    EXPECT_EQ(E_INVALIDARG, transform->GetInputAvailableType(0, 0, nullptr));
    EXPECT_EQ(MF_E_INVALIDSTREAMNUMBER, transform->GetInputAvailableType(1, 0, &none));
    // Neither refused call that was given this pointer may have left a type in it.
    EXPECT_EQ(nullptr, none.p);
}

TEST_F(TransformTypes, OutputTypesOfferedByTheAttribute) {
    struct Row {
        const char* name;
        bool set;
        UINT32 value;
        std::vector<GUID> offered;
    };
    // Only 1 and 2 narrow the list, to RGB32 and to NV12. An absent attribute, 0 and an unknown
    // value such as 7 all give both types, and the order counts, because the row's position is the
    // index asked for.
    const std::vector<Row> rows = {
        {"absent", false, 0, {MFVideoFormat_RGB32, MFVideoFormat_NV12}},
        {"0", true, 0, {MFVideoFormat_RGB32, MFVideoFormat_NV12}},
        {"1", true, 1, {MFVideoFormat_RGB32}},
        {"2", true, 2, {MFVideoFormat_NV12}},
        {"7", true, 7, {MFVideoFormat_RGB32, MFVideoFormat_NV12}},
    };
    for (bool withOutput : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << (withOutput ? " with an output type" : " without"));
            MakeUnlocked();
            if (row.set) {
                ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_OUTPUT_TYPES, row.value));
            }
            // The current output type lends its size, rate and aspect ratio to the offers but not
            // its subtype: with NV12 set here, index 0 is still RGB32 in the rows that offer both.
            if (withOutput) {
                ASSERT_EQ(S_OK, transform->SetOutputType(0, VideoType(MFVideoFormat_NV12, 640, 480, 30, 1), 0));
            }
            for (DWORD index = 0; index < row.offered.size(); ++index) {
                CComPtr<IMFMediaType> type;
                ASSERT_EQ(S_OK, transform->GetOutputAvailableType(0, index, &type));
                EXPECT_TRUE(IsEqualGUID(row.offered[index], GuidOf(type, MF_MT_SUBTYPE)));
                EXPECT_EQ(2u, Uint32Of(type, MF_MT_INTERLACE_MODE));
                if (withOutput) {
                    // Media Foundation packs the width in the high 32 bits and the height in the
                    // low 32, and ratios likewise as numerator and denominator. The UINT64 braces
                    // matter, since shifting a 32-bit value by 32 is undefined.
                    EXPECT_EQ((UINT64{640} << 32) | 480, Uint64Of(type, MF_MT_FRAME_SIZE));
                    EXPECT_EQ((UINT64{30} << 32) | 1, Uint64Of(type, MF_MT_FRAME_RATE));
                    EXPECT_EQ((UINT64{1} << 32) | 1, Uint64Of(type, MF_MT_PIXEL_ASPECT_RATIO));
                } else {
                    EXPECT_FALSE(Has(type, MF_MT_FRAME_SIZE));
                    // Without an output type the frame size is missing altogether, but the rate
                    // and the aspect ratio are there with the value 0; a missing one would not
                    // compare equal to 0 here.
                    EXPECT_EQ(0u, Uint64Of(type, MF_MT_FRAME_RATE));
                    EXPECT_EQ(0u, Uint64Of(type, MF_MT_PIXEL_ASPECT_RATIO));
                }
            }
            CComPtr<IMFMediaType> none;
            // The first index past the list ends the enumeration: 1 for the rows with a single
            // type, 2 for the others.
            EXPECT_EQ(MF_E_NO_MORE_TYPES, transform->GetOutputAvailableType(0, DWORD(row.offered.size()), &none));
        }
    }
    CComPtr<IMFMediaType> none;
    EXPECT_EQ(E_INVALIDARG, transform->GetOutputAvailableType(0, 0, nullptr));
    EXPECT_EQ(MF_E_INVALIDSTREAMNUMBER, transform->GetOutputAvailableType(1, 0, &none));
}

TEST_F(TransformTypes, AnNv12InputDerivesAnRgb32Output) {
    MakeUnlocked();
    CComPtr<IMFMediaType> input = VideoType(MFVideoFormat_NV12, 1920, 1080, 30000, 1001);
    input->SetUINT32(MF_MT_INTERLACE_MODE, 7);
    // These two are right for NV12 only: one byte per luma pixel across, and 1920 * 1080 * 3 / 2 =
    // 3110400 bytes for the frame. They are set so that copying them blindly into the derived type
    // would show.
    input->SetUINT32(MF_MT_DEFAULT_STRIDE, 1920);
    input->SetUINT32(MF_MT_SAMPLE_SIZE, 1920 * 1080 * 3 / 2);
    ASSERT_EQ(S_OK, transform->SetInputType(0, input, 0));
    CComPtr<IMFMediaType> output;
    ASSERT_EQ(S_OK, transform->GetOutputCurrentType(0, &output));
    EXPECT_TRUE(IsEqualGUID(MFVideoFormat_RGB32, GuidOf(output, MF_MT_SUBTYPE)));
    // The input said 7, so the interlace mode is replaced in the derived type, while the frame
    // size and rate below are carried over.
    EXPECT_EQ(2u, Uint32Of(output, MF_MT_INTERLACE_MODE));
    EXPECT_EQ((UINT64{1920} << 32) | 1080, Uint64Of(output, MF_MT_FRAME_SIZE));
    EXPECT_EQ((UINT64{30000} << 32) | 1001, Uint64Of(output, MF_MT_FRAME_RATE));
    // The stride and the size are RGB32's, not the input's NV12 ones.
    EXPECT_EQ(7680u, Uint32Of(output, MF_MT_DEFAULT_STRIDE));
    // Four bytes a pixel make 8294400.
    EXPECT_EQ(1920u * 1080u * 4u, Uint32Of(output, MF_MT_SAMPLE_SIZE));

    // The current types are copies: changing one changes nothing stored.
    CComPtr<IMFMediaType> current;
    ASSERT_EQ(S_OK, transform->GetInputCurrentType(0, &current));
    EXPECT_NE(current.p, input.p);
    current->SetUINT32(MF_MT_INTERLACE_MODE, 2);
    CComPtr<IMFMediaType> again;
    ASSERT_EQ(S_OK, transform->GetInputCurrentType(0, &again));
    EXPECT_EQ(7u, Uint32Of(again, MF_MT_INTERLACE_MODE));

    // A second input leaves the output type as it is.
    ASSERT_EQ(S_OK, transform->SetInputType(0, VideoType(MFVideoFormat_NV12, 64, 32), 0));
    CComPtr<IMFMediaType> kept;
    ASSERT_EQ(S_OK, transform->GetOutputCurrentType(0, &kept));
    // Deriving happens only while no output type is set, so after this the input is 64x32 and the
    // output still 1920x1080. A caller that changes the input size has to set or clear the output
    // type itself.
    EXPECT_EQ((UINT64{1920} << 32) | 1080, Uint64Of(kept, MF_MT_FRAME_SIZE));
}

TEST_F(TransformTypes, RefusedInputTypesStoreNothing) {
    MakeUnlocked();
    nebTraceSetLevel(0);
    coretest::TraceCapture trace;
    CComPtr<IMFMediaType> audio;
    ASSERT_EQ(S_OK, MFCreateMediaType(&audio));
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    audio->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    // A video type that lacks only its subtype, so the row using it fails on the missing attribute
    // and gets that error, not the one for an unsupported type.
    CComPtr<IMFMediaType> noSubtype;
    ASSERT_EQ(S_OK, MFCreateMediaType(&noSubtype));
    noSubtype->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    struct Row {
        const char* name;
        DWORD stream;
        CComPtr<IMFMediaType> type;
        DWORD flags;
        HRESULT expected;
    };
    // All rows run against the same transform, so a type wrongly stored by one row would also fail
    // the rows after it. The last row is the odd one: the type is accepted, but the test-only flag
    // must keep it from being stored.
    const Row rows[] = {
        {"YUY2", 0, VideoType(MFVideoFormat_YUY2, 64, 32), 0, MF_E_INVALIDMEDIATYPE},
        {"audio", 0, audio, 0, MF_E_INVALIDMEDIATYPE},
        {"no subtype", 0, noSubtype, 0, MF_E_ATTRIBUTENOTFOUND},
        {"flags 2", 0, VideoType(MFVideoFormat_NV12, 64, 32), 2, E_INVALIDARG},
        {"stream 1", 1, VideoType(MFVideoFormat_NV12, 64, 32), 0, MF_E_INVALIDSTREAMNUMBER},
        {"test only", 0, VideoType(MFVideoFormat_NV12, 64, 32), MFT_SET_TYPE_TEST_ONLY, S_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, transform->SetInputType(row.stream, row.type, row.flags));
        CComPtr<IMFMediaType> current;
        EXPECT_EQ(MF_E_TRANSFORM_TYPE_NOT_SET, transform->GetInputCurrentType(0, &current));
        // The output is checked too, because an accepted input would have derived one.
        EXPECT_EQ(MF_E_TRANSFORM_TYPE_NOT_SET, transform->GetOutputCurrentType(0, &current));
    }
    bool named = false;
    for (const auto& line : trace.traces) {
        if (line.scope == L"NEBVideoTransform" && line.message == L"SetInputType : MFVideoFormat_YUY2. return MF_E_INVALIDMEDIATYPE")
            named = true;
    }
    EXPECT_TRUE(named);

    // A null type clears a stored one.
    ASSERT_EQ(S_OK, transform->SetInputType(0, VideoType(MFVideoFormat_NV12, 64, 32), 0));
    ASSERT_EQ(S_OK, transform->SetInputType(0, nullptr, 0));
    CComPtr<IMFMediaType> current;
    EXPECT_EQ(MF_E_TRANSFORM_TYPE_NOT_SET, transform->GetInputCurrentType(0, &current));
}

// The setter does not compare the type with the offered list: YUY2 is never offered, yet it is
// stored. What it does check is the flags, the stream number and that a subtype exists.
TEST_F(TransformTypes, TheOutputSetterTakesAnySubtype) {
    Make();  // SetOutputType and GetOutputCurrentType do not wait for the unlock
    EXPECT_EQ(S_OK, transform->SetOutputType(0, VideoType(MFVideoFormat_YUY2, 64, 32), MFT_SET_TYPE_TEST_ONLY));
    CComPtr<IMFMediaType> current;
    EXPECT_EQ(MF_E_TRANSFORM_TYPE_NOT_SET, transform->GetOutputCurrentType(0, &current));
    ASSERT_EQ(S_OK, transform->SetOutputType(0, VideoType(MFVideoFormat_YUY2, 64, 32), 0));
    ASSERT_EQ(S_OK, transform->GetOutputCurrentType(0, &current));
    EXPECT_TRUE(IsEqualGUID(MFVideoFormat_YUY2, GuidOf(current, MF_MT_SUBTYPE)));
    EXPECT_EQ(E_INVALIDARG, transform->SetOutputType(0, VideoType(MFVideoFormat_NV12), 2));
    EXPECT_EQ(MF_E_INVALIDSTREAMNUMBER, transform->SetOutputType(1, VideoType(MFVideoFormat_NV12), 0));
    CComPtr<IMFMediaType> noSubtype;
    ASSERT_EQ(S_OK, MFCreateMediaType(&noSubtype));
    EXPECT_TRUE(FAILED(transform->SetOutputType(0, noSubtype, 0)));
    // Locked, the input side refuses.
    EXPECT_EQ(MF_E_TRANSFORM_ASYNC_LOCKED, transform->SetInputType(0, VideoType(MFVideoFormat_NV12), 0));
    // No input type was ever stored here, so getting the lock error and not "type not set" shows
    // that the lock is checked first.
    EXPECT_EQ(MF_E_TRANSFORM_ASYNC_LOCKED, transform->GetInputCurrentType(0, &current));
}

TEST_F(TransformTypes, ABottomUpInputGivesNegativeStrides) {
    MakeUnlocked();
    CComPtr<IMFMediaType> input = VideoType(MFVideoFormat_NV12, 320, 240);
    // The attribute is a UINT32 that carries a signed stride, so -320 is stored as 0xFFFFFEC0 and
    // has to be cast back to INT32 when read. A negative stride means the rows run from bottom to
    // top.
    input->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-320));
    ASSERT_EQ(S_OK, transform->SetInputType(0, input, 0));
    CComPtr<IMFMediaType> derived;
    ASSERT_EQ(S_OK, transform->GetOutputCurrentType(0, &derived));
    // The size comes from the new format and the sign from the input: 320 * 4 = 1280, negated.
    EXPECT_EQ(-1280, static_cast<INT32>(Uint32Of(derived, MF_MT_DEFAULT_STRIDE)));
    // Both default offers, RGB32 and NV12, must keep the direction, which reaches them through the
    // derived output type.
    for (DWORD index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        CComPtr<IMFMediaType> offered;
        ASSERT_EQ(S_OK, transform->GetOutputAvailableType(0, index, &offered));
        EXPECT_LT(static_cast<INT32>(Uint32Of(offered, MF_MT_DEFAULT_STRIDE, 0)), 0);
    }
    UINT32 width = 0, height = 0;
    INT32 stride = 0;
    ASSERT_EQ(S_OK, object->GetInputSizeAndStride(&width, &height, &stride));
    EXPECT_EQ(-320, stride);
}

TEST_F(TransformTypes, TheSettersNeedTheGpuVendorsDevice) {
    struct Row {
        const char* name;
        void (*prepare)();
        HRESULT expected;
    };
    const Row rows[] = {
        {"the default adapter", [] {}, S_OK},
        {"another vendor's adapter", [] { UseAnotherVendorsAdapter(); }, MF_E_UNSUPPORTED_D3D_TYPE},
        {"no device at all",
         [] {
             // Both the Direct3D 11 and the Direct3D 9 path are made to fail, so that neither can
             // stand in for the other.
             compat_d3d_fail(COMPAT_D3D11_CREATE_DEVICE, E_FAIL, 0, COMPAT_D3D_ALWAYS);
             compat_d3d_fail(COMPAT_D3D9_CREATE, E_FAIL, 0, COMPAT_D3D_ALWAYS);
         },
         MF_E_UNSUPPORTED_D3D_TYPE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The order matters: the reset removes what the previous row set up, and the row's own
        // setup must be in place before the transform is made and its setters run.
        compat_d3d_reset();
        row.prepare();
        MakeUnlocked();
        EXPECT_EQ(row.expected, transform->SetInputType(0, VideoType(MFVideoFormat_NV12, 64, 32), 0));
        EXPECT_EQ(row.expected, transform->SetOutputType(0, VideoType(MFVideoFormat_RGB32, 64, 32), 0));
        Drop();
    }
    // The last row leaves both creation calls failing, and this keeps that from reaching later
    // tests.
    compat_d3d_reset();
}

// The aperture is taken whole or ignored, never clipped. "inside" fits, as 8 + 1904 = 1912 is
// within 1920 and 4 + 1072 = 1076 within 1088; "beyond the right edge" does not, as 100 + 1900 =
// 2000. An ignored aperture is no error: the type is still accepted and the full frame size is
// reported.
TEST_F(TransformTypes, OnlyAWholeApertureInsideTheFrameNarrowsTheInput) {
    struct Row {
        const char* name;
        int16_t left, top;
        LONG width, height;
        // An MFVideoArea is 16 bytes, two 4-byte offsets and an 8-byte size; the 12-byte row cuts
        // off the height.
        UINT32 blobSize;
        UINT32 expectedWidth, expectedHeight;
    };
    const Row rows[] = {
        {"inside", 8, 4, 1904, 1072, 16, 1904, 1072},
        {"the whole frame", 0, 0, 1920, 1088, 16, 1920, 1088},
        {"wider than the frame", 0, 0, 4000, 1080, 16, 1920, 1088},
        {"beyond the right edge", 100, 0, 1900, 1080, 16, 1920, 1088},
        {"negative offset", -8, 0, 1900, 1080, 16, 1920, 1088},
        {"empty", 0, 0, 0, 1080, 16, 1920, 1088},
        {"negative height", 0, 0, 1920, -1080, 16, 1920, 1088},
        {"short blob", 0, 0, 1280, 720, 12, 1920, 1088},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MakeUnlocked();
        CComPtr<IMFMediaType> input = VideoType(MFVideoFormat_NV12, 1920, 1088);
        MFVideoArea area{};
        area.OffsetX.value = row.left;
        area.OffsetY.value = row.top;
        area.Area.cx = row.width;
        area.Area.cy = row.height;
        input->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), row.blobSize);
        ASSERT_EQ(S_OK, transform->SetInputType(0, input, 0));
        UINT32 width = 0, height = 0;
        INT32 stride = 0;
        ASSERT_EQ(S_OK, object->GetInputSizeAndStride(&width, &height, &stride));
        EXPECT_EQ(row.expectedWidth, width);
        EXPECT_EQ(row.expectedHeight, height);
        EXPECT_EQ(1920, stride);  // NV12's stride at the frame's width
    }
    UINT32 width = 0, height = 0;
    INT32 stride = 0;
    // With no types set there is no size to report, and both calls fail with E_FAIL.
    MakeUnlocked();
    EXPECT_EQ(E_FAIL, object->GetInputSizeAndStride(&width, &height, &stride));
    EXPECT_EQ(E_FAIL, object->GetOutputFrameSize(&width, &height));
}

// Setters on one thread while others read the current and offered types: the readers always see
// whole types (ThreadSanitizer checks the rest).
TEST_F(TransformTypes, ThreadsSettingAndReadingTypes) {
    MakeUnlocked();
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 3; ++reader) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                CComPtr<IMFMediaType> type;
                // The output types attribute is not set in this test, so index 0 is RGB32 whether
                // an output type is set or not, and another subtype would mean a half-written
                // type.
                if (SUCCEEDED(transform->GetOutputAvailableType(0, 0, &type))) {
                    const GUID subtype = GuidOf(type, MF_MT_SUBTYPE);
                    EXPECT_TRUE(IsEqualGUID(subtype, MFVideoFormat_RGB32));
                }
                CComPtr<IMFMediaType> current;
                // The results of this and the next calls are ignored, because the setter thread
                // keeps clearing the types and a failure is a valid answer.
                transform->GetOutputCurrentType(0, &current);
                MFT_OUTPUT_STREAM_INFO info{};
                transform->GetOutputStreamInfo(0, &info);
                UINT32 width = 0, height = 0;
                INT32 stride = 0;
                object->GetInputSizeAndStride(&width, &height, &stride);
            }
        });
    }
    // Even rounds store an output type and odd rounds clear it, so every second round the new
    // input has to derive one again while the readers run. The widths go from 64 to 262 and stay
    // even, as NV12 needs.
    for (UINT32 round = 0; round < 100; ++round) {
        transform->SetInputType(0, VideoType(MFVideoFormat_NV12, 64 + 2 * round, 32), 0);
        // The raw pointer stays valid for the call, since the temporary that owns the type lives
        // until the end of the full expression.
        transform->SetOutputType(0, round % 2 ? nullptr : VideoType(MFVideoFormat_RGB32, 64, 32).p, 0);
        transform->SetInputType(0, nullptr, 0);
    }
    // The readers loop until they see this, so it must come before the joins. They also use this
    // function's locals by reference, and destroying an unjoined std::thread ends the process, so
    // no early return may be added after they start.
    stop = true;
    for (std::thread& reader : readers) reader.join();
}

}  // namespace
