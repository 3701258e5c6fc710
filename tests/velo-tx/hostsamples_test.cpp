// Samples as hosts hand them to the transform, through the real frame road (the stream
// primitives and the filter chain, a pass-through in the blit's place): frames held whole or not
// by the bytes the host says its buffers hold, odd NV12 sizes and bottom-up input types, samples
// without a time or a duration, discontinuities, and interlaced frames without a duration or at
// the end of the time range.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame_helpers.h"
#include "nebtransformattributes.h"
#include "passthrough_primitive.h"
#include "primitive_standin.h"
#include "test_appdata.h"
#include "test_support.h"
#include "transform_fixture.h"
#include "velotx_test_devices.h"

using ATL::CComPtr;
using namespace velotest;

namespace {

const wchar_t kBlit[] = L"Nebwork VQ-Filters|BLT Filter";
constexpr int kWidth = 320, kHeight = 180;
constexpr DWORD kFrameBytes = kWidth * (kHeight + kHeight / 2);  // 86,400
constexpr LONGLONG kFrameDuration = 333333;                      // 30 frames a second
constexpr LONGLONG kNone = -2;                                   // a time or duration left unset

struct Shape {
    int width, height;
};

class TransformHostSamples : public TransformFixture {
protected:
    // NV12 in and out at that size (interlace mode 2 progressive, 7 mixed), 30 frames a second
    // unless `rate` is false; 6.1 makes the transform synchronous, else it is asynchronous and
    // unlocked. `stride`, when given, is the input type's default stride. The output type is of
    // `outputSubtype`.
    void Configure(bool synchronous, Shape shape = {kWidth, kHeight}, UINT32 interlaceMode = 2, bool rate = true,
                   INT32 stride = 0, REFGUID outputSubtype = MFVideoFormat_NV12) {
        if (synchronous) {
            Make(6, 1);
        } else {
            MakeUnlocked(10, 0);
        }
        synchronous_ = synchronous;
        ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager_.p)));
        const UINT32 rateNumerator = rate ? 30 : 0;
        CComPtr<IMFMediaType> input = VideoType(MFVideoFormat_NV12, shape.width, shape.height, rateNumerator, 1);
        input->SetUINT32(MF_MT_INTERLACE_MODE, interlaceMode);
        if (stride) input->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
        ASSERT_EQ(S_OK, transform->SetInputType(0, input, 0));
        ASSERT_EQ(S_OK, transform->SetOutputType(
                            0, VideoType(outputSubtype, shape.width, shape.height, rateNumerator, 1), 0));
    }
    void Begin() { ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0)); }
    // An asynchronous host that drained starts the stream again before its next frame (FeedAndDrain).
    std::vector<CComPtr<IMFSample>> Run(const std::vector<CComPtr<IMFSample>>& frames) {
        return FeedAndDrain(transform, synchronous_, frames);
    }

    // A tight kWidth x kHeight frame of the pattern `seed` in a plain buffer.
    static CComPtr<IMFSample> Frame(int seed, LONGLONG time = kNone, LONGLONG duration = kNone) {
        return Timed(SampleOf(HostBuffer(kWidth, kHeight, kWidth, kFrameBytes, seed)), time, duration);
    }
    static CComPtr<IMFSample> Timed(CComPtr<IMFSample> sample, LONGLONG time, LONGLONG duration) {
        if (time != kNone) sample->SetSampleTime(time);
        if (duration != kNone) sample->SetSampleDuration(duration);
        return sample;
    }
    // The sample's time and duration, kNone for what it has none of.
    static LONGLONG TimeOf(IMFSample* sample) {
        LONGLONG time = 0;
        return SUCCEEDED(sample->GetSampleTime(&time)) ? time : kNone;
    }
    static LONGLONG DurationOf(IMFSample* sample) {
        LONGLONG duration = 0;
        return SUCCEEDED(sample->GetSampleDuration(&duration)) ? duration : kNone;
    }
    static int WrongBytes(IMFSample* sample, int seed) { return CountWrong(PixelsOf(TextureOf(sample)), 0, seed); }
    int Drops() const {
        int drops = 0;
        for (const auto& line : trace_.traces) drops += line.message.find(L"Drop frame") != std::wstring::npos;
        return drops;
    }

    bool synchronous_ = true;
    // The programs come from the cache the end-to-end tests' fixture builds.
    velotest::TestAppData temp_{"neb-transform-host-samples", NEB_TRANSFORM_PROGRAM_SEED};
    std::unique_ptr<PrimitiveStandIn> blit_ =
        std::make_unique<PrimitiveStandIn>(kBlit, &CreateStandIn<&PassThroughPrimitive::Create>);
    coretest::TraceCapture trace_;
    CComPtr<ID3D11Device> device_ = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager_ = NewDXGIManager(device_);
};

// ---- the bytes a sample holds ----------------------------------------------------------------------

// A plain buffer of `maxLength` bytes whose first `current` bytes the host wrote: the frame
// `seed` at the start, and past the current length the bytes of another frame (a pooled buffer's
// stale frame) or of its end.
CComPtr<IMFMediaBuffer> PooledBuffer(DWORD maxLength, DWORD current, int seed) {
    CComPtr<IMFMediaBuffer> buffer = HostBuffer(kWidth, kHeight, kWidth, maxLength, 90);
    BYTE* data = nullptr;
    EXPECT_EQ(S_OK, buffer->Lock(&data, nullptr, nullptr));
    std::vector<BYTE> frame(kFrameBytes);
    FillNV12(frame.data(), kWidth, kHeight, kWidth, seed);
    std::memcpy(data, frame.data(), std::min<size_t>(current, frame.size()));
    buffer->Unlock();
    EXPECT_EQ(S_OK, buffer->SetCurrentLength(current));
    return buffer;
}

// The frame `seed` cut into buffers at the given offsets, each holding its part (a buffer
// `shortBy` bytes shorter at the end).
CComPtr<IMFSample> SplitFrame(int seed, std::vector<DWORD> cuts, DWORD shortBy = 0) {
    std::vector<BYTE> frame(kFrameBytes);
    FillNV12(frame.data(), kWidth, kHeight, kWidth, seed);
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(kFrameBytes - shortBy);
    CComPtr<IMFSample> sample = SampleOf(nullptr);
    for (size_t part = 0; part + 1 < cuts.size(); ++part) {
        const DWORD length = cuts[part + 1] - cuts[part];
        CComPtr<IMFMediaBuffer> buffer;
        EXPECT_EQ(S_OK, MFCreateMemoryBuffer(length + 64, &buffer));
        BYTE* data = nullptr;
        EXPECT_EQ(S_OK, buffer->Lock(&data, nullptr, nullptr));
        std::memcpy(data, frame.data() + cuts[part], length);
        std::memset(data + length, 0xEE, 64);  // room past the current length
        buffer->Unlock();
        EXPECT_EQ(S_OK, buffer->SetCurrentLength(length));
        EXPECT_EQ(S_OK, sample->AddBuffer(buffer));
    }
    return sample;
}

// A buffer with rows as MFCreate2DMediaBuffer makes it, the frame `seed` in its rows, with that
// current length.
CComPtr<IMFSample> RowsFrame(int seed, DWORD current) {
    CComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(S_OK, MFCreate2DMediaBuffer(kWidth, kHeight, 0x3231564E, FALSE, &buffer));
    CComPtr<IMF2DBuffer> rows;
    EXPECT_EQ(S_OK, buffer->QueryInterface(__uuidof(IMF2DBuffer), reinterpret_cast<void**>(&rows)));
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    EXPECT_EQ(S_OK, rows->Lock2D(&scanline0, &pitch));
    FillNV12(scanline0, kWidth, kHeight, pitch, seed);
    rows->Unlock2D();
    EXPECT_EQ(S_OK, buffer->SetCurrentLength(current));
    return SampleOf(buffer);
}

// A frame the host's buffers do not hold whole, by their current lengths with every buffer
// counted, is refused at ProcessInput and leaves nothing queued; a frame answered S_OK comes out,
// made of the bytes the host wrote and no others.
TEST_F(TransformHostSamples, AFrameIsTakenExactlyWhenTheBytesTheHostWroteHoldItWhole) {
    struct Case {
        const char* name;
        CComPtr<IMFSample> (*make)(int seed);
        HRESULT result;
    };
    const Case cases[] = {
        {"no buffer", [](int) { return SampleOf(nullptr); }, E_INVALIDARG},
        {"two buffers 321 bytes short together", [](int seed) { return SplitFrame(seed, {40000}, 321); },
         E_INVALIDARG},
        {"current length 0, room for the frame",
         [](int seed) { return SampleOf(PooledBuffer(kFrameBytes, 0, seed)); }, E_INVALIDARG},
        {"current length half the frame",
         [](int seed) { return SampleOf(PooledBuffer(kFrameBytes, kFrameBytes / 2, seed)); }, E_INVALIDARG},
        {"current length one byte short, room for two frames",
         [](int seed) { return SampleOf(PooledBuffer(2 * kFrameBytes, kFrameBytes - 1, seed)); }, E_INVALIDARG},
        {"rows with half the frame's current length", [](int seed) { return RowsFrame(seed, kFrameBytes / 2); },
         E_INVALIDARG},
        {"two buffers split mid-row", [](int seed) { return SplitFrame(seed, {12345}); }, S_OK},
        {"three buffers, one of them empty", [](int seed) { return SplitFrame(seed, {kWidth * 7, kWidth * 7}); },
         S_OK},
        {"the frame in a buffer with room for two", [](int seed) { return SampleOf(PooledBuffer(2 * kFrameBytes, kFrameBytes, seed)); },
         S_OK},
        {"rows holding the whole frame", [](int seed) { return RowsFrame(seed, kFrameBytes); }, S_OK},
    };
    for (bool synchronous : {true, false}) {
        Configure(synchronous);
        Begin();
        int seed = 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (synchronous ? ", synchronous" : ", asynchronous"));
            CComPtr<IMFSample> sample = Timed(c.make(seed), 1000 * seed, 1000);
            EXPECT_EQ(c.result, transform->ProcessInput(0, sample, 0));
            // Then a frame the host holds whole: nothing else was queued before it.
            const std::vector<CComPtr<IMFSample>> outputs = Run({Frame(seed + 1, 1000 * (seed + 1), 1000)});
            const size_t expected = c.result == S_OK ? 2 : 1;
            ASSERT_EQ(outputs.size(), expected);
            for (size_t k = 0; k < outputs.size(); ++k) {
                const int shown = seed + static_cast<int>(k + 2 - expected);
                EXPECT_EQ(TimeOf(outputs[k]), 1000 * shown);
                EXPECT_EQ(WrongBytes(outputs[k], shown), 0) << "output " << k;
            }
            seed += 2;
        }
        EXPECT_EQ(Drops(), 0);
    }
}

// ---- types whose frames must come out ----------------------------------------------------------

// An NV12 input type with a negative default stride (a "bottom-up" type): NV12 rows in memory run
// top-down whatever the sign, and the frames are read at the stride's size.
TEST_F(TransformHostSamples, ABottomUpNV12InputTypeReadsItsFramesAtTheStridesSize) {
    for (bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        Configure(synchronous, {kWidth, kHeight}, 2, true, -kWidth);
        Begin();
        const std::vector<CComPtr<IMFSample>> outputs = Run({Frame(3, 0, 1000), Frame(4, 1000, 1000)});
        ASSERT_EQ(outputs.size(), 2u);
        EXPECT_EQ(WrongBytes(outputs[0], 3), 0);
        EXPECT_EQ(WrongBytes(outputs[1], 4), 0);
        EXPECT_EQ(Drops(), 0);
    }
}

// An output type whose frames no output sample can carry (Direct3D makes NV12 textures and
// surfaces at even sizes only, YUY2 at even widths) is refused when it is set, also when only
// tested, and the type set before stays; RGB32 at that size carries the frames.
TEST_F(TransformHostSamples, AnOutputTypeNoSampleCanCarryIsRefusedWhenItIsSet) {
    struct Case {
        GUID subtype;
        UINT32 width, height;
        HRESULT result;
    };
    const Case cases[] = {
        {MFVideoFormat_NV12, 319, 179, MF_E_INVALIDMEDIATYPE}, {MFVideoFormat_NV12, 319, 180, MF_E_INVALIDMEDIATYPE},
        {MFVideoFormat_NV12, 320, 179, MF_E_INVALIDMEDIATYPE}, {MFVideoFormat_YUY2, 319, 180, MF_E_INVALIDMEDIATYPE},
        {MFVideoFormat_NV12, 320, 180, S_OK},                  {MFVideoFormat_YUY2, 320, 179, S_OK},
        {MFVideoFormat_RGB32, 319, 179, S_OK},
    };
    Configure(true, {319, 179}, 2, true, 0, MFVideoFormat_RGB32);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.subtype == MFVideoFormat_NV12 ? "NV12" : c.subtype == MFVideoFormat_YUY2 ? "YUY2" : "RGB32")
                                        << " " << c.width << "x" << c.height);
        for (DWORD flags : {DWORD(MFT_SET_TYPE_TEST_ONLY), DWORD(0)})
            EXPECT_EQ(c.result, transform->SetOutputType(0, VideoType(c.subtype, c.width, c.height, 30, 1), flags));
        CComPtr<IMFMediaType> current;
        ASSERT_EQ(S_OK, transform->GetOutputCurrentType(0, &current));
        UINT32 width = 0, height = 0;
        EXPECT_EQ(S_OK, MFGetAttributeSize(current, MF_MT_FRAME_SIZE, &width, &height));
        // A refused type leaves the one before.
        if (c.result == S_OK) {
            EXPECT_EQ(width, c.width);
        }
        EXPECT_FALSE(GuidOf(current, MF_MT_SUBTYPE) == MFVideoFormat_NV12 && (width % 2 || height % 2));
    }
    // The real blit turns the odd NV12 frames into RGB32 ones, each one out.
    blit_.reset();
    ASSERT_EQ(S_OK, transform->SetOutputType(0, VideoType(MFVideoFormat_RGB32, 319, 179, 30, 1), 0));
    Begin();
    std::vector<CComPtr<IMFSample>> frames;
    for (int i = 0; i < 2; ++i) {
        // Rows of 320 bytes: a chroma row of an odd width is one byte wider than its luma row.
        frames.push_back(Timed(SampleOf(HostBuffer(319, 179, 320, 320 * (179 + 90), i)), 1000 * i, 1000));
    }
    const std::vector<CComPtr<IMFSample>> outputs = Run(frames);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(TimeOf(outputs[1]), 1000);
    EXPECT_EQ(Drops(), 0);
}

// A frame of an odd width in rows of exactly its width cannot be read (its chroma rows are a byte
// wider): it is refused, and the test's buffer is left unfilled rather than written a byte past
// its end.
TEST_F(TransformHostSamples, ATightFrameOfAnOddWidthIsRefused) {
    Configure(true, {319, 179}, 2, true, 0, MFVideoFormat_RGB32);
    Begin();
    const DWORD tight = 319 * (179 + 90);
    CComPtr<IMFMediaBuffer> buffer = HostBuffer(319, 179, 319, tight, 1);
    BYTE* data = nullptr;
    ASSERT_EQ(S_OK, buffer->Lock(&data, nullptr, nullptr));
    EXPECT_EQ(std::count(data, data + tight, BYTE{0xEE}), std::ptrdiff_t(tight));
    buffer->Unlock();
    EXPECT_EQ(E_INVALIDARG, transform->ProcessInput(0, SampleOf(buffer), 0));
}

// ---- times and flags -------------------------------------------------------------------------------

// A sample without a time gives an output without one; without a duration, the output lasts a
// frame of the type's rate, or has no duration when the type states no rate. The pool's samples
// carry the times of earlier frames, which must not show through.
TEST_F(TransformHostSamples, WhatASampleLacksOfItsTimesTheOutputLacksToo) {
    for (bool rate : {true, false}) {
        SCOPED_TRACE(rate ? "30 frames a second" : "no frame rate");
        Configure(true, {kWidth, kHeight}, 2, rate);
        Begin();
        // Frames with times first, their outputs given back to the pool.
        std::vector<ID3D11Texture2D*> pooled;
        {
            const std::vector<CComPtr<IMFSample>> timed = Run({Frame(1, 0, 1000), Frame(2, 1000, 1000)});
            ASSERT_EQ(timed.size(), 2u);
            for (const CComPtr<IMFSample>& out : timed) pooled.push_back(TextureOf(out));
        }
        compat_mf_wait_for_callbacks();
        const LONGLONG derived = rate ? kFrameDuration : kNone;
        struct Expected {
            LONGLONG time, duration;
        };
        const Expected expected[] = {{kNone, derived}, {kNone, 500}, {3000, derived}, {kNone, derived}};
        const std::vector<CComPtr<IMFSample>> outputs =
            Run({Frame(3), Frame(4, kNone, 500), Frame(5, 3000), Frame(6)});
        ASSERT_EQ(outputs.size(), 4u);
        bool reused = false;
        for (size_t k = 0; k < outputs.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "output " << k);
            EXPECT_EQ(TimeOf(outputs[k]), expected[k].time);
            EXPECT_EQ(DurationOf(outputs[k]), expected[k].duration);
            EXPECT_EQ(WrongBytes(outputs[k], 3 + static_cast<int>(k)), 0);
            for (ID3D11Texture2D* texture : pooled) reused |= TextureOf(outputs[k]) == texture;
        }
        EXPECT_TRUE(reused) << "no output went out in a pool sample used before";
    }
}

UINT32 DiscontinuityOf(IMFSample* sample) { return Uint32Of(sample, MFSampleExtension_Discontinuity, 0); }

// The discontinuity flag goes on the first output of its frame, and on no other output: not on
// the second field of an interlaced frame, and not on a later frame's reused pool sample.
TEST_F(TransformHostSamples, TheDiscontinuityFlagGoesOnTheFirstOutputOfItsFrame) {
    const auto flagged = [](CComPtr<IMFSample> sample) {
        sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
        return sample;
    };
    {
        SCOPED_TRACE("progressive");
        Configure(true);
        Begin();
        const std::vector<CComPtr<IMFSample>> first = Run({flagged(Frame(1, 0, 1000)), Frame(2, 1000, 1000)});
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(DiscontinuityOf(first[0]), 1u);
        EXPECT_EQ(DiscontinuityOf(first[1]), 0u);
    }
    compat_mf_wait_for_callbacks();
    {
        // The outputs before are back in the pool: one that carried the flag loses it.
        const std::vector<CComPtr<IMFSample>> outputs =
            Run({Frame(3, 2000, 1000), flagged(Frame(4, 3000, 1000)), Frame(5, 4000, 1000)});
        ASSERT_EQ(outputs.size(), 3u);
        EXPECT_EQ(DiscontinuityOf(outputs[0]), 0u);
        EXPECT_EQ(DiscontinuityOf(outputs[1]), 1u);
        EXPECT_EQ(DiscontinuityOf(outputs[2]), 0u);
    }
    // Interlaced: bob shows each input's two fields as it takes it in, the directional algorithm
    // shows them while it takes in the next input (and the last ones at the drain).
    for (UINT32 deinterlacing : {2u, 3u}) {
        SCOPED_TRACE(deinterlacing == 2 ? "bob" : "directional");
        Configure(true, {kWidth, kHeight}, 7);
        ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_DEINTERLACING, deinterlacing));
        ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE, 0));
        Begin();
        std::vector<CComPtr<IMFSample>> frames;
        for (int f = 0; f < 3; ++f) {
            CComPtr<IMFSample> frame = Frame(f, 1000 * f, 1000);
            frame->SetUINT32(MFSampleExtension_Interlaced, 1);
            frames.push_back(frame);
        }
        flagged(frames[0]);
        const std::vector<CComPtr<IMFSample>> fields = Run(frames);
        ASSERT_EQ(fields.size(), 6u);
        EXPECT_EQ(TimeOf(fields[0]), 0);
        for (size_t k = 0; k < fields.size(); ++k) EXPECT_EQ(DiscontinuityOf(fields[k]), k == 0 ? 1u : 0u) << k;
    }
}

// ---- interlaced frames -------------------------------------------------------------------------

struct FieldCase {
    const char* name;
    UINT32 deinterlacing;  // 2 bob, 3 directional
    LONGLONG start, step;  // the first frame's time, the time from frame to frame
    LONGLONG duration;     // kNone: the samples have none
    std::vector<LONGLONG> times;  // of the fields, in order
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class TransformHostFields : public TransformHostSamples, public testing::WithParamInterface<FieldCase> {};

// Every field of an interlaced frame comes out at a time of its own: half a frame (of the sample's
// duration, or of the type's rate when the sample has none) after the frame's for the second
// field, held at the end of the time range rather than wrapping past it.
TEST_P(TransformHostFields, EveryFieldHasATimeOfItsOwn) {
    const FieldCase& c = GetParam();
    Configure(true, {kWidth, kHeight}, 7);
    ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_DEINTERLACING, c.deinterlacing));
    ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE, 0));
    Begin();
    std::vector<CComPtr<IMFSample>> frames;
    const size_t frameCount = c.times.size() / 2;
    const LONGLONG fieldDuration = (c.duration == kNone ? kFrameDuration : c.duration) / 2;
    for (size_t f = 0; f < frameCount; ++f) {
        CComPtr<IMFSample> frame = Frame(static_cast<int>(f), c.start + LONGLONG(f) * c.step, c.duration);
        frame->SetUINT32(MFSampleExtension_Interlaced, 1);
        frames.push_back(frame);
    }
    const std::vector<CComPtr<IMFSample>> outputs = Run(frames);
    std::vector<LONGLONG> times;
    for (const CComPtr<IMFSample>& out : outputs) {
        times.push_back(TimeOf(out));
        EXPECT_EQ(DurationOf(out), fieldDuration) << "time " << TimeOf(out);
    }
    EXPECT_EQ(times, c.times);
}

constexpr LONGLONG kStart = 10000000, kHalf = kFrameDuration / 2;
constexpr LONGLONG kNearEnd = INT64_MAX - 100;  // 2^63 - 101

INSTANTIATE_TEST_SUITE_P(
    Clips, TransformHostFields,
    testing::Values(
        FieldCase{"BobWithoutDurations", 2, kStart, kFrameDuration, kNone,
                  {kStart, kStart + kHalf, kStart + 2 * kHalf + 1, kStart + 3 * kHalf + 1}},
        FieldCase{"DirectionalWithoutDurations", 3, kStart, kFrameDuration, kNone,
                  {kStart, kStart + kHalf, kStart + 2 * kHalf + 1, kStart + 3 * kHalf + 1, kStart + 4 * kHalf + 2,
                   kStart + 5 * kHalf + 2}},
        FieldCase{"BobAtTheEndOfTheRange", 2, kNearEnd, 1, 1000, {kNearEnd, INT64_MAX}},
        FieldCase{"DirectionalAtTheEndOfTheRange", 3, kNearEnd, 1, 1000,
                  {kNearEnd, INT64_MAX, kNearEnd + 1, INT64_MAX}}),
    [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- a stress, run by hand -------------------------------------------------------------------------

// The stresses' settings: NEB_HOST_SAMPLE_STRESS, the number of transforms (20 by default), and
// NEB_HOST_SAMPLE_SEED, the first seed (else each stress's own).
int StressTransforms() {
    const char* rounds = getenv("NEB_HOST_SAMPLE_STRESS");
    return rounds ? atoi(rounds) : 20;
}
uint32_t StressSeed(uint32_t own) {
    const char* seedText = getenv("NEB_HOST_SAMPLE_SEED");
    return seedText ? static_cast<uint32_t>(atoi(seedText)) : own;
}

// Numbers drawn from a seed, the same on every machine: next(range) is in [0, range).
class StressDraws {
public:
    explicit StressDraws(uint32_t seed) : m_state(seed) {}
    uint32_t operator()(uint32_t range) {
        m_state = m_state * 1664525u + 1013904223u;
        return range ? (m_state >> 8) % range : 0;
    }

private:
    uint32_t m_state;
};

// Frames in layouts, with lengths and attributes drawn at random, through transforms of shapes,
// strides and modes drawn at random; every frame the transform takes comes out byte-exact with
// the times and the flag its sample asks for, and every frame it refuses is one whose buffers do
// not hold it whole. Run by hand (--gtest_also_run_disabled_tests); NEB_HOST_SAMPLE_STRESS sets
// the number of transforms (20 by default), NEB_HOST_SAMPLE_SEED the first seed.
TEST_F(TransformHostSamples, DISABLED_StressOfRandomSamples) {
    const int transforms = StressTransforms();
    StressDraws next(StressSeed(12345u));
    const Shape shapes[] = {{320, 180}, {178, 146}, {64, 32}, {854, 480}};
    int taken = 0, refused = 0, wrong = 0;
    for (int round = 0; round < transforms; ++round) {
        const Shape shape = shapes[next(4)];
        const int pitch = shape.width + static_cast<int>(next(3)) * 32;
        const bool synchronous = next(2) == 0;
        const bool rate = next(4) != 0;
        SCOPED_TRACE(testing::Message() << "round " << round << " " << shape.width << "x" << shape.height << " pitch "
                                        << pitch << (synchronous ? " sync" : " async") << (rate ? "" : " no rate"));
        Configure(synchronous, shape, 2, rate, next(2) ? pitch : -pitch);
        Begin();
        const DWORD frameBytes = DWORD(pitch) * (shape.height + (shape.height + 1) / 2);
        struct Sent {
            int seed;
            LONGLONG time, duration;
            bool discontinuity;
        };
        std::vector<Sent> sent;
        std::vector<CComPtr<IMFSample>> outputs;
        bool ended = false;
        const int frames = 4 + static_cast<int>(next(8));
        for (int f = 0; f < frames; ++f) {
            const int seed = round * 16 + f;
            std::vector<BYTE> frame(frameBytes, 0xEE);
            FillNV12(frame.data(), shape.width, shape.height, pitch, seed);
            // How many of the frame's bytes the host says it wrote.
            DWORD held = frameBytes;
            switch (next(6)) {
                case 0: held = 0; break;
                case 1: held = frameBytes - 1 - next(frameBytes - 1); break;
                default: break;
            }
            CComPtr<IMFSample> sample;
            const uint32_t layout = next(3);
            if (layout == 0) {
                // One plain buffer, with room past what the host wrote holding stale bytes.
                CComPtr<IMFMediaBuffer> buffer;
                EXPECT_EQ(S_OK, MFCreateMemoryBuffer(frameBytes + next(4096), &buffer));
                BYTE* data = nullptr;
                DWORD maxLength = 0;
                buffer->Lock(&data, &maxLength, nullptr);
                std::memset(data, 0x5A, maxLength);
                std::memcpy(data, frame.data(), held);
                buffer->Unlock();
                buffer->SetCurrentLength(held);
                sample = SampleOf(buffer);
            } else if (layout == 1) {
                // Several buffers cut anywhere, mid-row too.
                sample = SampleOf(nullptr);
                const int parts = 2 + static_cast<int>(next(3));
                DWORD from = 0;
                for (int p = 0; p < parts; ++p) {
                    const DWORD to = p + 1 == parts ? held : std::min(held, from + next(held - from + 1));
                    CComPtr<IMFMediaBuffer> buffer;
                    EXPECT_EQ(S_OK, MFCreateMemoryBuffer(to - from + 1 + next(64), &buffer));
                    BYTE* data = nullptr;
                    DWORD maxLength = 0;
                    buffer->Lock(&data, &maxLength, nullptr);
                    std::memset(data, 0x5A, maxLength);
                    std::memcpy(data, frame.data() + from, to - from);
                    buffer->Unlock();
                    buffer->SetCurrentLength(to - from);
                    sample->AddBuffer(buffer);
                    from = to;
                }
            } else {
                // A buffer with rows at a padded pitch of its own.
                const LONG rowsPitch = ((shape.width + 63) / 64) * 64 + 64 * static_cast<LONG>(next(2));
                const DWORD rows = shape.height + (shape.height + 1) / 2;
                Host2DBuffer* rowsBuffer = new Host2DBuffer(rowsPitch, rows - (held < frameBytes ? 1 : 0));
                if (held == frameBytes) FillNV12(rowsBuffer->Data(), shape.width, shape.height, rowsPitch, seed);
                sample = SampleOf(rowsBuffer);
            }
            const bool whole = held == frameBytes;
            Sent s{seed, next(3) ? LONGLONG(f) * 1000 + 7 : kNone, next(3) ? 1000 + LONGLONG(next(1000)) : kNone,
                   next(4) == 0};
            Timed(sample, s.time, s.duration);
            if (s.discontinuity) sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
            HRESULT hr = MF_E_NOTACCEPTING;
            EXPECT_TRUE(neb_test::WaitForAnswer([&] {
                hr = transform->ProcessInput(0, sample, 0);
                if (hr != MF_E_NOTACCEPTING) return true;
                if (CComPtr<IMFSample> out = TakeOutput(transform, synchronous, &ended)) outputs.push_back(out);
                return false;
            }));
            EXPECT_EQ(hr, whole ? S_OK : E_INVALIDARG) << "frame " << f << " layout " << layout << " held " << held;
            if (hr == S_OK) sent.push_back(s);
            (hr == S_OK ? taken : refused)++;
        }
        EXPECT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
        ended = false;
        neb_test::WaitForAnswer([&] {
            if (CComPtr<IMFSample> out = TakeOutput(transform, synchronous, &ended)) outputs.push_back(out);
            return ended;
        });
        ASSERT_EQ(outputs.size(), sent.size());
        for (size_t k = 0; k < outputs.size(); ++k) {
            const Sent& s = sent[k];
            const LONGLONG duration = s.duration != kNone ? s.duration : rate ? kFrameDuration : kNone;
            const int bad = WrongBytes(outputs[k], s.seed);
            wrong += bad != 0;
            EXPECT_EQ(bad, 0) << "output " << k;
            EXPECT_EQ(TimeOf(outputs[k]), s.time) << "output " << k;
            EXPECT_EQ(DurationOf(outputs[k]), duration) << "output " << k;
            EXPECT_EQ(DiscontinuityOf(outputs[k]), s.discontinuity ? 1u : 0u) << "output " << k;
        }
        EXPECT_EQ(Drops(), 0);
        outputs.clear();
        compat_mf_wait_for_callbacks();
    }
    std::printf("host sample stress: %d transforms, %d frames taken, %d refused, %d wrong\n", transforms, taken,
                refused, wrong);
}

}  // namespace

namespace {

// Interlaced frames with times and durations drawn at random (present or not, anywhere in the
// range, the end of it included) through bob and the directional algorithm: every field comes
// out with the time and duration its frame and the type's rate give it. Run by hand, as above.
TEST_F(TransformHostSamples, DISABLED_StressOfRandomFieldTimes) {
    const int transforms = StressTransforms();
    StressDraws next(StressSeed(54321u));
    int fields = 0;
    for (int round = 0; round < transforms; ++round) {
        const bool rate = next(3) != 0;
        const UINT32 deinterlacing = next(2) ? 2 : 3;
        SCOPED_TRACE(testing::Message() << "round " << round << (deinterlacing == 2 ? " bob" : " directional")
                                        << (rate ? "" : " no rate"));
        Configure(true, {kWidth, kHeight}, 7, rate);
        ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_DEINTERLACING, deinterlacing));
        ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE, 0));
        Begin();
        // Each frame's two fields, as the host should see them.
        std::vector<std::pair<LONGLONG, LONGLONG>> expected;
        std::vector<CComPtr<IMFSample>> frames;
        const int count = 2 + static_cast<int>(next(4));
        // One kind of time for the whole clip, frames a random step apart.
        const LONGLONG starts[] = {0, 10000000, INT64_MAX - 1000, INT64_MAX - 100000000, -50000000};
        const LONGLONG start = starts[next(5)];
        LONGLONG time = start;
        const bool timed = next(4) != 0;
        // Without a rate, a clip's frames all have durations or none: a directional output shows
        // an earlier frame than the one taken in, and a field without a duration would take the
        // duration of the frame taken in.
        const bool clipLasts = next(3) != 0;
        for (int f = 0; f < count; ++f) {
            const bool lasts = rate ? next(3) != 0 : clipLasts;
            const LONGLONG duration = lasts ? 1 + LONGLONG(next(2000000)) : kNone;
            CComPtr<IMFSample> frame = Frame(f, timed ? time : kNone, duration);
            frame->SetUINT32(MFSampleExtension_Interlaced, 1);
            frames.push_back(frame);
            const LONGLONG whole = lasts ? duration : rate ? kFrameDuration : kNone;
            const LONGLONG half = whole == kNone ? kNone : whole / 2;
            const LONGLONG second = !timed ? kNone : whole == kNone ? time : time > INT64_MAX - half ? INT64_MAX : time + half;
            expected.push_back({timed ? time : kNone, half});
            expected.push_back({second, half});
            const LONGLONG step = 1 + LONGLONG(next(1000000));
            time = time > INT64_MAX - step ? INT64_MAX : time + step;
        }
        const std::vector<CComPtr<IMFSample>> outputs = Run(frames);
        ASSERT_EQ(outputs.size(), expected.size());
        for (size_t k = 0; k < outputs.size(); ++k) {
            // A field of duration 0 lasts what the chain's connectors give a frame without one.
            const LONGLONG duration = expected[k].second == 0 ? kFrameDuration : expected[k].second;
            EXPECT_EQ(TimeOf(outputs[k]), expected[k].first) << "field " << k;
            EXPECT_EQ(DurationOf(outputs[k]), duration) << "field " << k;
        }
        fields += static_cast<int>(outputs.size());
        compat_mf_wait_for_callbacks();
    }
    std::printf("field time stress: %d transforms, %d fields\n", transforms, fields);
}

}  // namespace
