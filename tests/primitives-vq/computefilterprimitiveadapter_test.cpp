// The compute-filter primitive adapter, driven with a scripted filter whose results, output
// surfaces and repeats are chosen per call.
#include "toolkit/computefilterprimitiveadapter.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "BLT/computefilter.h"
#include "compat_d3d.h"
#include "compute_fixture.h"
#include "fake_pipeline.h"
#include "framework/slotdescription.h"

using namespace neb;
using namespace neb::compute;

namespace {

// What the filter does on one Execute.
enum class Out { kNone, kInput, kNew };
// One scripted answer: `result` is returned whatever `out` says, so a step can fail, or ask to be
// repeated, with or without a surface. A `pts` of -1 stands for a surface without a time of its
// own.
struct Step {
    NEB_ERROR result;
    Out out;
    int64_t pts;  // of a new surface
};

// A filter that follows its script, one step per Execute (passing its input through once the
// script is spent) and records the pictures it was given. With `kSkip` it registers "Skip".
template <bool kSkip>
class ScriptedFilter : public NEBCFilterImpl {
public:
    explicit ScriptedFilter(NEBCDevice* device) : NEBCFilterImpl(device) {
        // A static in a template member exists once per instantiation, so the filters with and
        // without "Skip" have separate tables.
        static NEBPropertyInfoImpl s_properties[] = {
            {L"Skip", L"Pass frames through", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false),
             NEBVariant(), NEBVariant(), false, nullptr},
            {L"Level", L"A setting", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(1), NEBVariant(0),
             NEBVariant(9), false, nullptr},
        };
        // "Skip" is the first row, so leaving it out means starting one row later with a count of
        // 1, which registers "Level" alone.
        RegisterProperties(kSkip ? s_properties : s_properties + 1, kSkip ? 2u : 1u);
    }

    NEB_ERROR Init() override { return initResult; }
    NEB_ERROR Terminate() override { return terminateResult; }
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override {
        NEBInterface* picture = nullptr;
        // The picture comes with a reference, which is given back at once so that the reference
        // counts checked by the tests stay undisturbed. Only the address is kept, for comparing.
        if (in && in->GetPictureBuffer(&picture) == NEB_OK && picture) {
            seen.push_back(picture);
            picture->Release();
        }
        // Runs before the step is taken, while the adapter is still inside its call to Execute, so
        // a test can look at state such as open locks at that moment.
        if (onExecute) onExecute();
        // The step used once the script is spent: hand the input back and succeed.
        Step step{NEB_OK, Out::kInput, -1};
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        }
        // The caller owns what it finds in `out`, so the input needs a reference of its own. This
        // branch needs a non-null input.
        if (step.out == Out::kInput) {
            in->Acquire();
            *out = in;
        } else if (step.out == Out::kNew) {
            GetDevice()->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNORM_INT8, 64, 32, 0, 0, nullptr,
                                                           out);
            (*out)->SetPts(step.pts);
            // Test pictures carry "Shared" as 1, so the 2 set here tells whether the surface's
            // value or the source's reached the output.
            NEBRefPtr<NEBPropertyStorage>(*out)->SetProperty(L"Shared", int32_t{2});
        }
        return step.result;
    }

    // One step a Drain (a new surface with the step's time, or none); NEB_OK once spent.
    NEB_ERROR Drain(NEBCSurface** out) override {
        // Counted before the script is looked at, so calls that find nothing left count too.
        ++drains;
        // NEB_OK with `out` untouched is how the filter says that it holds no more frames.
        if (drainScript.empty()) return NEB_OK;
        const Step step = drainScript.front();
        drainScript.pop_front();
        // Only kNew yields a surface here; Drain has no input to hand back, so a kInput step would
        // act like kNone.
        if (step.out == Out::kNew) {
            GetDevice()->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNORM_INT8, 64, 32, 0, 0, nullptr,
                                                           out);
            (*out)->SetPts(step.pts);
            NEBRefPtr<NEBPropertyStorage>(*out)->SetProperty(L"Shared", int32_t{2});
        }
        return step.result;
    }

    std::deque<Step> script;
    std::deque<Step> drainScript;
    int drains = 0;
    std::vector<NEBInterface*> seen;  // not held
    std::function<void()> onExecute;
    NEB_ERROR initResult = NEB_OK;
    NEB_ERROR terminateResult = NEB_OK;
};

typedef NEBComputeFilterPrimitiveAdapter<ScriptedFilter<true>> Adapter;
typedef NEBComputeFilterPrimitiveAdapter<ScriptedFilter<false>> AdapterWithoutSkip;

// Given to the adapters as their identifier and expected back as the scope of their traces; see
// HasTrace().
const wchar_t kID[] = L"Test Filters|Scripted";

// The buffer starts zeroed, so the result is an empty string if nothing is written.
std::wstring Description(NEBPrimitive* primitive) {
    wchar_t text[512] = {};
    primitive->GetErrorDescription(text, std::size(text));
    return text;
}

NEBRefPtr<NEBVideoSlotDescription> Video(int32_t width, int32_t height, NEB_PICTURE_FORMAT format,
                                         NEB_CODEC_ID codec = NEB_CODEC_ID_RAWVIDEO) {
    NEBRefPtr<NEBVideoSlotDescription> video;
    NEBCreateVideoSlotDescription(&video);
    video->SetWidth(width);
    video->SetHeight(height);
    video->SetFormat(format);
    video->SetCodecID(codec);
    video->SetFrameRate(25.0);
    return video;
}

// A raw-video stream that calls itself video but has no video description.
class VideoInName : public NEBDataSlotDescriptionImpl {
public:
    VideoInName() { SetCodecID(NEB_CODEC_ID_RAWVIDEO); }
    // With the codec set above, this gets the stream past the type and codec checks, so the absent
    // video description is what refuses it.
    NEB_SLOT_TYPE GetType() override { return NEBST_VIDEO; }
};

// Owns one reference to the primitive under test. `adapter_` is the same object seen as its
// concrete type, through which tests reach the filter's script and records, and it holds no
// reference.
class AdapterTest : public neb_test::ComputeTest {
protected:
    void SetUp() override {
        // The base goes first because the pipeline is built over `resources_`.
        ComputeTest::SetUp();
        pipeline_ = new neb_test::FakePipeline(resources_);
        primitive_ = NEBCreateVQPrimitive<Adapter>(pipeline_, kID);
        ASSERT_NE(primitive_, nullptr);
        // The factory returns the primitive with a count of 0, so the fixture must acquire it
        // before anything else takes and drops a reference, which would destroy it.
        EXPECT_EQ(primitive_->GetRefCount(), 0);
        primitive_->Acquire();
        adapter_ = dynamic_cast<Adapter*>(primitive_);
        adapter_->SetName(L"scripted");
    }
    void TearDown() override {
        // Released in the reverse order of SetUp: the primitive, then its pipeline, then the base.
        // The pointer is null if SetUp stopped at its assertion.
        if (primitive_) primitive_->Release();
        pipeline_ = nullptr;
        ComputeTest::TearDown();
    }

    // A 64x32 NV12 picture in host memory lasting 40. "Shared" also exists on the script's new
    // surfaces and "FromSource" does not, so together they show how the two sets of properties are
    // merged. The temporary pointers are gone on return, leaving the caller's as the one
    // reference.
    NEBRefPtr<NEBBuffer> Picture(int64_t pts = 400) {
        NEBRefPtr<NEBPictureBuffer> picture;
        EXPECT_EQ(resources_->Cache()->AllocPictureBuffer(NEBMT_HOST, NEBPF_NV12, 64, 32, 0, 0, &picture), NEB_OK);
        NEBRefPtr<NEBBuffer> buffer(picture);
        buffer->SetPts(pts);
        buffer->SetDuration(40);
        NEBRefPtr<NEBPropertyStorage>(buffer)->SetProperty(L"Shared", int32_t{1});
        NEBRefPtr<NEBPropertyStorage>(buffer)->SetProperty(L"FromSource", int32_t{7});
        return buffer;
    }
    NEB_ERROR Process(NEBBuffer* input, NEBRefPtr<NEBBuffer>& output, bool endOfStream = false) {
        return neb_test::ProcessOne(primitive_, input, output, endOfStream);
    }
    bool HasTrace(const std::wstring& text) {
        // Both the scope and the whole message must match; part of a message is not enough.
        for (const auto& line : trace_.traces)
            if (line.scope == kID && line.message == text) return true;
        return false;
    }

    coretest::TraceCapture trace_;
    coretest::AssertCapture asserts_;
    NEBRefPtr<neb_test::FakePipeline> pipeline_;
    NEBPrimitive* primitive_ = nullptr;
    Adapter* adapter_ = nullptr;
};

TEST_F(AdapterTest, ConnectInputSlotChecksTypeCodecResolutionFormatInThisOrder) {
    NEBRefPtr<NEBAudioSlotDescription> audio;
    NEBCreateAudioSlotDescription(&audio);
    // Two rows are wrong in two ways to fix the order of the checks. 640x0 in H264 reports the
    // codec, so the codec comes before the resolution; 0x480 in BGRA for an NV12 input reports the
    // resolution, so that comes before the format. An input format of -1 accepts BGRA.
    const struct {
        const char* name;
        NEBRefPtr<NEBSlotDescription> upstream;
        int32_t inputFormat;
        NEB_ERROR expected;
        std::wstring text;
    } rows[] = {
        {"audio", NEBRefPtr<NEBSlotDescription>(audio), -1, NEB_STREAM_TYPE_NOT_SUPPORTED,
         L"Input connection failed; Stream \"AUDIO\" not supported; should be: \"VIDEO\""},
        {"h264", NEBRefPtr<NEBSlotDescription>(Video(640, 480, NEBPF_NV12, static_cast<NEB_CODEC_ID>(28))), -1,
         NEB_CODEC_NOT_SUPPORTED, L"Input connection failed; Codec \"H264\" not supported; should be: \"RAWVIDEO\""},
        {"no height, wrong codec", NEBRefPtr<NEBSlotDescription>(Video(640, 0, NEBPF_NV12, static_cast<NEB_CODEC_ID>(28))),
         -1, NEB_CODEC_NOT_SUPPORTED, L"Input connection failed; Codec \"H264\" not supported; should be: \"RAWVIDEO\""},
        {"no height", NEBRefPtr<NEBSlotDescription>(Video(640, 0, NEBPF_NV12)), -1, NEB_INVALID_RESOLUTION,
         L"Input connection failed: Invalid resolution: (640x0)"},
        {"bgra to nv12", NEBRefPtr<NEBSlotDescription>(Video(640, 480, NEBPF_BGRA)), NEBPF_NV12,
         NEB_FORMAT_NOT_SUPPORTED, L"Input connection failed: Unsupported pixel format: \"BGRA\", should be \"NV12\""},
        {"no width, bgra to nv12", NEBRefPtr<NEBSlotDescription>(Video(0, 480, NEBPF_BGRA)), NEBPF_NV12,
         NEB_INVALID_RESOLUTION, L"Input connection failed: Invalid resolution: (0x480)"},
        {"bgra to any", NEBRefPtr<NEBSlotDescription>(Video(640, 480, NEBPF_BGRA)), -1, NEB_OK, L"No error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own adapter, so an error left by one row can't pass for the result of
        // the next.
        NEBRefPtr<Adapter> adapter(new Adapter(pipeline_, kID, row.inputFormat, -1));
        // Cleared so that the count below covers this row alone: a refusal writes exactly one
        // line.
        trace_.lines.clear();
        EXPECT_EQ(adapter->ConnectInputSlot(0, row.upstream), row.expected);
        EXPECT_EQ(adapter->GetErrorCode(), row.expected);
        // The output side has no verdict of its own here: it repeats the result of the input
        // connection, failure included.
        EXPECT_EQ(adapter->ConnectOutputSlot(0, nullptr), row.expected);
        EXPECT_EQ(Description(adapter), row.text);
        if (row.expected != NEB_OK) {
            ASSERT_EQ(trace_.lines.size(), 1u);
            EXPECT_EQ(trace_.lines[0].scope, kID);
            // A refusal leaves fresh descriptions.
            NEBRefPtr<NEBSlotDescription> out;
            ASSERT_EQ(adapter->GetOutputSlotDescription(0, &out), NEB_OK);
            EXPECT_EQ(NEBRefPtr<NEBVideoSlotDescription>(out)->GetWidth(), 0);
        }
    }
    // A refused connection is an ordinary answer, so it is traced without raising an assertion.
    EXPECT_TRUE(asserts_.raised.empty());
}

TEST_F(AdapterTest, ASuccessfulConnectionCopiesTheUpstreamToBothSlots) {
    NEBRefPtr<NEBVideoSlotDescription> upstream = Video(1280, 720, NEBPF_NV12);
    ASSERT_EQ(primitive_->ConnectInputSlot(0, upstream), NEB_OK);
    EXPECT_EQ(primitive_->ConnectOutputSlot(0, nullptr), NEB_OK);
    // The input side is read first and its copy is set to 16 wide. The output side still shows
    // 1280 in the next round, so the copies are independent.
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side ? "output" : "input");
        NEBRefPtr<NEBSlotDescription> copy;
        ASSERT_EQ(side ? primitive_->GetOutputSlotDescription(0, &copy) : primitive_->GetInputSlotDescription(0, &copy),
                  NEB_OK);
        NEBRefPtr<NEBVideoSlotDescription> video(copy);
        ASSERT_TRUE(video);
        EXPECT_NE(static_cast<NEBVideoSlotDescription*>(video), static_cast<NEBVideoSlotDescription*>(upstream));
        EXPECT_EQ(video->GetWidth(), 1280);
        EXPECT_EQ(video->GetHeight(), 720);
        EXPECT_EQ(video->GetFormat(), NEBPF_NV12);
        EXPECT_EQ(video->GetFrameRate(), 25.0);
        video->SetWidth(16);  // the caller's own copy
    }
    // Asked for again after the last copy was changed to 16: the adapter's own description must
    // still say 1280.
    NEBRefPtr<NEBSlotDescription> again;
    ASSERT_EQ(primitive_->GetOutputSlotDescription(0, &again), NEB_OK);
    EXPECT_EQ(NEBRefPtr<NEBVideoSlotDescription>(again)->GetWidth(), 1280);
}

TEST_F(AdapterTest, BadSlotsAndANullDescriptionChangeNothingOrDisconnect) {
    ASSERT_EQ(primitive_->ConnectInputSlot(0, Video(1280, 720, NEBPF_NV12)), NEB_OK);
    // The index is checked before anything is stored, so the 640x480 BGRA description leaves no
    // mark: the error code stays NEB_OK and the input keeps its width of 1280.
    EXPECT_EQ(primitive_->ConnectInputSlot(1, Video(640, 480, NEBPF_BGRA)), NEB_INVALID_PARAM);
    EXPECT_TRUE(HasTrace(L"ConnectInputSlot() - Invalid Param"));
    EXPECT_EQ(primitive_->GetErrorCode(), NEB_OK);
    NEBRefPtr<NEBSlotDescription> kept;
    ASSERT_EQ(primitive_->GetInputSlotDescription(0, &kept), NEB_OK);
    EXPECT_EQ(NEBRefPtr<NEBVideoSlotDescription>(kept)->GetWidth(), 1280);

    NEBSlotDescription* none = nullptr;
    EXPECT_EQ(primitive_->GetInputSlotDescription(1, &none), NEB_INVALID_PARAM);
    EXPECT_TRUE(HasTrace(L"GetInputSlotDescription() - Invalid Param"));
    EXPECT_EQ(primitive_->GetOutputSlotDescription(0, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(primitive_->ConnectOutputSlot(1, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(none, nullptr);

    // A null description is a valid request to disconnect, hence NEB_OK. Afterwards the output
    // side reports NEB_NOT_INITIALIZED, and the input description is back to 0x0 with format -1.
    EXPECT_EQ(primitive_->ConnectInputSlot(0, nullptr), NEB_OK);
    EXPECT_EQ(primitive_->ConnectOutputSlot(0, nullptr), NEB_NOT_INITIALIZED);
    NEBRefPtr<NEBSlotDescription> fresh;
    ASSERT_EQ(primitive_->GetInputSlotDescription(0, &fresh), NEB_OK);
    NEBRefPtr<NEBVideoSlotDescription> video(fresh);
    EXPECT_EQ(video->GetWidth(), 0);
    EXPECT_EQ(video->GetHeight(), 0);
    EXPECT_EQ(video->GetFormat(), -1);
    EXPECT_EQ(primitive_->GetInputSlotCount(), 1);
    EXPECT_EQ(primitive_->GetOutputSlotCount(), 1);
}

TEST_F(AdapterTest, AVideoStreamWithoutAVideoDescriptionIsRefused) {
    NEBRefPtr<NEBSlotDescription> odd(new VideoInName());
    EXPECT_EQ(primitive_->ConnectInputSlot(0, odd), NEB_INVALID_PARAM);
    EXPECT_TRUE(HasTrace(L"ConnectInputSlot() - Invalid Param: a video stream without a video description"));
    // Unlike the refusals in the table test above, this one isn't repeated by the output side,
    // which answers as if no input had ever been connected.
    EXPECT_EQ(primitive_->ConnectOutputSlot(0, nullptr), NEB_NOT_INITIALIZED);
}

TEST_F(AdapterTest, EndOfStreamAndNothingToWorkOnGiveEOFWithoutOutput) {
    NEBRefPtr<NEBBuffer> input = Picture();
    const struct {
        const char* name;
        // The last row has both a picture and the end flag. The flag wins: the picture is neither
        // given to Execute nor kept, as the checks after the loop show.
        NEBBuffer* input;
        bool endOfStream;
    } rows[] = {{"null input", nullptr, false}, {"end of stream", nullptr, true}, {"input at the end", input, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NEBRefPtr<NEBBuffer> output;
        EXPECT_EQ(Process(row.input, output, row.endOfStream), NEB_EOF);
        EXPECT_FALSE(output);
    }
    EXPECT_TRUE(adapter_->seen.empty());
    EXPECT_EQ(input->GetRefCount(), 1);
}

// At the end of the stream what the filter holds comes out, one frame a call answered NEB_REPEAT,
// as pictures with the times the filter gave them and the properties of the last input (the
// frame's own winning), then the end. A skipped filter hands on nothing; a failing Drain ends the
// stream all the same, with a trace.
TEST_F(AdapterTest, TheEndOfTheStreamHandsOnWhatTheFilterHolds) {
    ASSERT_EQ(primitive_->Init(), NEB_OK);
    NEBRefPtr<NEBBuffer> input = Picture(400), output;
    // An ordinary frame first, so that the adapter has a last input whose properties the drained
    // frames can take over.
    ASSERT_EQ(Process(input, output), NEB_OK);
    output = nullptr;
    // The second step returns NEB_OK along with a surface, and the adapter must still answer
    // NEB_REPEAT for it. The end comes only with a Drain that yields no surface.
    adapter_->drainScript = {{NEB_REPEAT, Out::kNew, 800}, {NEB_OK, Out::kNew, 1200}};
    for (int64_t pts : {800, 1200}) {
        SCOPED_TRACE(pts);
        ASSERT_EQ(Process(nullptr, output, true), NEB_REPEAT);
        ASSERT_TRUE(output);
        EXPECT_NE(static_cast<NEBBuffer*>(output), static_cast<NEBBuffer*>(input));
        EXPECT_EQ(output->GetPts(), pts);
        int32_t value = 0;
        EXPECT_EQ(NEBRefPtr<NEBPropertyStorage>(output)->GetProperty(L"FromSource", &value), NEB_OK);
        EXPECT_EQ(value, 7);
        EXPECT_EQ(NEBRefPtr<NEBPropertyStorage>(output)->GetProperty(L"Shared", &value), NEB_OK);
        EXPECT_EQ(value, 2);
    }
    EXPECT_EQ(Process(nullptr, output, true), NEB_EOF);
    EXPECT_FALSE(output);
    // Two calls that gave the frames at 800 and 1200, and a third that found nothing.
    EXPECT_EQ(adapter_->drains, 3);

    ASSERT_EQ(primitive_->SetProperty(L"Skip", true), NEB_OK);
    // This step must stay unused: with "Skip" on, Drain isn't called, so the count remains 3.
    adapter_->drainScript = {{NEB_REPEAT, Out::kNew, 1600}};
    EXPECT_EQ(Process(nullptr, output, true), NEB_EOF);
    EXPECT_FALSE(output);
    EXPECT_EQ(adapter_->drains, 3);
    ASSERT_EQ(primitive_->SetProperty(L"Skip", false), NEB_OK);

    // Replaces the unused step. The caller sees NEB_EOF in place of the error, so the trace is the
    // one sign that frames were lost; the 7 in it is the value of NEB_OPENCL_FAILED.
    adapter_->drainScript = {{NEB_OPENCL_FAILED, Out::kNone, -1}};
    EXPECT_EQ(Process(nullptr, output, true), NEB_EOF);
    EXPECT_FALSE(output);
    EXPECT_TRUE(HasTrace(L"Process() - Drain() failed with err=7; the frames held are lost"));
}

TEST_F(AdapterTest, SkipPassesTheInputThroughWithoutTheFilter) {
    // Init hasn't been called at this point, and passing frames through doesn't need it.
    ASSERT_EQ(primitive_->SetProperty(L"Skip", true), NEB_OK);
    NEBRefPtr<NEBBuffer> input = Picture();
    NEBRefPtr<NEBBuffer> output;
    EXPECT_EQ(Process(input, output), NEB_OK);
    EXPECT_EQ(static_cast<NEBBuffer*>(output), static_cast<NEBBuffer*>(input));
    // One reference for `input` and one for `output`, so the adapter keeps none.
    EXPECT_EQ(input->GetRefCount(), 2);
    output = nullptr;

    // With room for no outputs the call still succeeds, but it must neither write the pointer nor
    // take a reference for it, or the input would never be freed.
    NEBBuffer* untouched = nullptr;
    EXPECT_EQ(primitive_->Process(0, input, 0, &untouched, false), NEB_OK);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(input->GetRefCount(), 1);
    EXPECT_TRUE(adapter_->seen.empty());

    // A filter that registered no "Skip" refuses it and runs.
    NEBRefPtr<AdapterWithoutSkip> plain(new AdapterWithoutSkip(pipeline_, kID, -1, -1));
    EXPECT_NE(plain->SetProperty(L"Skip", true), NEB_OK);
    EXPECT_EQ(plain->Init(), NEB_OK);
    NEBBuffer* outputs[1] = {nullptr};
    EXPECT_EQ(plain->Process(0, input, 1, outputs, false), NEB_OK);
    EXPECT_EQ(plain->seen.size(), 1u);
    // The array holds raw pointers, so the reference that came with the output is dropped by hand.
    if (outputs[0]) outputs[0]->Release();
}

TEST_F(AdapterTest, ARepeatHoldsTheInputUntilTheFilterIsDone) {
    ASSERT_EQ(primitive_->Init(), NEB_OK);
    NEBRefPtr<NEBBuffer> input = Picture();
    // The first step asks to be called again and gives no output; the second finishes with the
    // same input.
    adapter_->script = {{NEB_REPEAT, Out::kNone, -1}, {NEB_OK, Out::kInput, -1}};
    NEBRefPtr<NEBBuffer> output;
    EXPECT_EQ(Process(input, output), NEB_REPEAT);
    EXPECT_FALSE(output);
    // Without a new input the adapter goes on with the picture it held, which is why both entries
    // in `seen` are equal.
    EXPECT_EQ(Process(nullptr, output), NEB_OK);
    EXPECT_EQ(static_cast<NEBBuffer*>(output), static_cast<NEBBuffer*>(input));
    ASSERT_EQ(adapter_->seen.size(), 2u);
    EXPECT_EQ(adapter_->seen[0], adapter_->seen[1]);
    // Dropped first, so that the count below would show a reference still kept by the adapter.
    output = nullptr;
    EXPECT_EQ(input->GetRefCount(), 1);  // no longer held
    // Nothing is held any more, so a null input means the end, as it does for a fresh adapter.
    EXPECT_EQ(Process(nullptr, output), NEB_EOF);

    // A flush between the calls lets the held picture go.
    adapter_->script = {{NEB_REPEAT, Out::kNone, -1}};
    EXPECT_EQ(Process(input, output), NEB_REPEAT);
    EXPECT_EQ(primitive_->Flush(-1, 0, 0), NEB_OK);
    EXPECT_EQ(Process(nullptr, output), NEB_EOF);
    // Two calls from the first part and one before the flush. The call after the flush never
    // reached Execute.
    EXPECT_EQ(adapter_->seen.size(), 3u);
}

TEST_F(AdapterTest, TheInputSurfaceBackIsTheInputBufferWithTheSurfacesProperties) {
    ASSERT_EQ(primitive_->Init(), NEB_OK);
    NEBRefPtr<NEBBuffer> input = Picture(400);
    NEBRefPtr<NEBBuffer> output;
    // The script is empty, so the filter hands its input surface back, and the adapter must return
    // the very buffer it was given instead of wrapping the surface in a new one.
    EXPECT_EQ(Process(input, output), NEB_OK);
    EXPECT_EQ(static_cast<NEBBuffer*>(output), static_cast<NEBBuffer*>(input));
    EXPECT_EQ(output->GetPts(), 400);
    EXPECT_EQ(output->GetDuration(), 40);
    int32_t value = 0;
    EXPECT_EQ(NEBRefPtr<NEBPropertyStorage>(output)->GetProperty(L"FromSource", &value), NEB_OK);
    EXPECT_EQ(value, 7);
}

TEST_F(AdapterTest, ANewSurfaceBecomesANewPictureWithTheSourcesTimesWhereItHasNone) {
    ASSERT_EQ(primitive_->Init(), NEB_OK);
    NEBRefPtr<NEBBuffer> input = Picture(400);
    // A surface time of -1 is filled in from the source's 400, while 900 is kept. The script never
    // sets a duration, so the source's 40 is expected in both rows.
    const struct {
        int64_t surfacePts;
        int64_t expectedPts;
    } rows[] = {{-1, 400}, {900, 900}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.surfacePts);
        adapter_->script = {{NEB_OK, Out::kNew, row.surfacePts}};
        NEBRefPtr<NEBBuffer> output;
        ASSERT_EQ(Process(input, output), NEB_OK);
        ASSERT_TRUE(output);
        EXPECT_NE(static_cast<NEBBuffer*>(output), static_cast<NEBBuffer*>(input));
        EXPECT_EQ(output->GetPts(), row.expectedPts);
        EXPECT_EQ(output->GetDuration(), 40);
        NEBRefPtr<NEBPropertyStorage> properties(output);
        int32_t shared = 0, fromSource = 0;
        EXPECT_EQ(properties->GetProperty(L"Shared", &shared), NEB_OK);
        EXPECT_EQ(shared, 2);  // the output surface's value wins
        EXPECT_EQ(properties->GetProperty(L"FromSource", &fromSource), NEB_OK);
        EXPECT_EQ(fromSource, 7);
    }
}

TEST_F(AdapterTest, FailuresOfInitAndExecuteAreTracedAndReturned) {
    // A failed Init can be tried again: the same primitive succeeds below once the filter does.
    adapter_->initResult = NEB_OPENCL_FAILED;
    EXPECT_EQ(primitive_->Init(), NEB_OPENCL_FAILED);
    EXPECT_TRUE(HasTrace(L"Init() - _TComputeFilterImpl::Init() failed with err=7"));
    EXPECT_NE(primitive_->GetPerformanceCounter(), nullptr);  // stays set
    adapter_->initResult = NEB_OK;
    ASSERT_EQ(primitive_->Init(), NEB_OK);

    NEBRefPtr<NEBBuffer> input = Picture();
    adapter_->script = {{NEB_OPENCL_FAILED, Out::kNone, -1}};
    NEBRefPtr<NEBBuffer> output;
    EXPECT_EQ(Process(input, output), NEB_OPENCL_FAILED);
    EXPECT_FALSE(output);
    EXPECT_TRUE(HasTrace(L"Process() - Execute() failed with err=7"));

    // A failed Terminate keeps the counter, and a second call can still finish the job; only the
    // successful one clears it.
    adapter_->terminateResult = NEB_OPENCL_FAILED;
    EXPECT_EQ(primitive_->Terminate(), NEB_OPENCL_FAILED);
    EXPECT_TRUE(HasTrace(L"Terminate() - _TComputeFilterImpl::Terminate() failed with err=7"));
    EXPECT_NE(primitive_->GetPerformanceCounter(), nullptr);
    adapter_->terminateResult = NEB_OK;
    EXPECT_EQ(primitive_->Terminate(), NEB_OK);
    EXPECT_EQ(primitive_->GetPerformanceCounter(), nullptr);
    // In contrast to refused connections, failures among these calls do raise assertions.
    EXPECT_FALSE(asserts_.raised.empty());
}

TEST_F(AdapterTest, ATextureSourceIsProcessedUnderOneDirect3D11Lock) {
    // The test context's OpenCL context is not made over its Direct3D 11 device, so the texture
    // reaches OpenCL by copying.
    struct NoSharing {
        NoSharing() { compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, false); }
        ~NoSharing() { compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, true); }
    } noSharing;
    // The fixture's resources were made in SetUp with sharing still on, so this test needs a set
    // created after the switch.
    NEBRefPtr<neb_test::TestResources> resources(new neb_test::TestResources());
    ASSERT_TRUE(resources->Ready());
    NEBRefPtr<neb_test::FakePipeline> pipeline(new neb_test::FakePipeline(resources));
    NEBRefPtr<Adapter> adapter(new Adapter(pipeline, kID, -1, -1));
    ASSERT_EQ(adapter->Init(), NEB_OK);

    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = 64;
    desc.Height = 32;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_NV12;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(resources->dx11()->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    NEBRefPtr<NEBPictureBuffer> picture;
    ASSERT_EQ(resources->Cache()->AllocPictureBuffer(NEBMT_UNKNOWN, NEBPF_NV12, 64, 32, 0, 0, &picture), NEB_OK);
    NEBRefPtr<NEBBuffer> textured(picture);
    // NV12 takes one byte of luma per pixel and half as much again for chroma: 64 * 32 * 3 / 2 =
    // 3072 bytes.
    const NEB_ERROR attached = textured->Attach(NEBMT_SURFACEDX11, 64 * 32 * 3 / 2, texture);
    // Done before the result is checked, so that a failed Attach doesn't leak the creation
    // reference.
    texture->Release();  // the buffer holds its own reference
    ASSERT_EQ(attached, NEB_OK);
    // The same picture in host memory, so the two rows differ only in where the pixels are.
    NEBRefPtr<NEBBuffer> host;
    ASSERT_EQ(textured->Duplicate(NEBMT_HOST, &host), NEB_OK);

    const struct {
        const char* name;
        NEBBuffer* input;
        int locks;
        int heldDuringExecute;
    } rows[] = {{"host memory", host, 0, 0}, {"texture", textured, 1, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The counters run on from row to row and the setup above may have moved them, so the
        // calls are counted from here.
        const int locksBefore = resources->dx11Locks;
        // Both start at -1, a value the hook can't produce for a balanced lock, so a hook that
        // never ran would fail the row.
        int held = -1;
        int locksAtExecute = -1;
        // The hook refers to variables of this round of the loop, so it must be replaced or
        // cleared before they are used again out of scope.
        adapter->onExecute = [&] {
            // Locks less unlocks is the number of holds open at this moment.
            held = resources->dx11Locks - resources->dx11Unlocks;
            locksAtExecute = resources->dx11Locks - locksBefore;
        };
        // Execute fails on purpose: no output has to be made, and the lock must be released on the
        // error path too.
        adapter->script = {{NEB_OPENCL_FAILED, Out::kNone, -1}};
        NEBBuffer* outputs[1] = {nullptr};
        EXPECT_EQ(adapter->Process(0, row.input, 1, outputs, false), NEB_OPENCL_FAILED);
        EXPECT_EQ(outputs[0], nullptr);
        EXPECT_EQ(held, row.heldDuringExecute);
        // None for host memory; for the texture the conversion to OpenCL takes the re-entrant
        // lock again inside, which shows as more calls, but only the frame's hold is open.
        EXPECT_EQ(locksAtExecute == 0, row.locks == 0);
        // Whatever was taken during the call has been given back, nested locks included.
        EXPECT_EQ(resources->dx11Locks.load(), resources->dx11Unlocks.load());
    }
    // The last hook still refers to locals of the finished loop.
    adapter->onExecute = nullptr;
}

TEST_F(AdapterTest, WithoutADeviceOrAPictureTheStepFailsCleanly) {
    // A pipeline without resources has no compute device to offer.
    NEBRefPtr<neb_test::FakePipeline> bare = new neb_test::FakePipeline(nullptr);
    NEBRefPtr<Adapter> orphan(new Adapter(bare, kID, -1, -1));
    EXPECT_EQ(orphan->Init(), NEB_NOT_INITIALIZED);
    EXPECT_TRUE(HasTrace(L"Init() - no compute device"));
    // A valid picture, so the missing device is the only reason left for Process to fail.
    NEBRefPtr<NEBBuffer> input = Picture();
    NEBBuffer* outputs[1] = {nullptr};
    EXPECT_EQ(orphan->Process(0, input, 1, outputs, false), NEB_NOT_INITIALIZED);
    EXPECT_TRUE(HasTrace(L"Process() - no compute device"));

    ASSERT_EQ(primitive_->Init(), NEB_OK);
    NEBRefPtr<NEBBuffer> plain;
    // 64 bytes of host memory with no picture behind them. Init has succeeded by now, so the error
    // can only come from the input, and the filter must not see it.
    ASSERT_EQ(resources_->Cache()->AllocBuffer(NEBMT_HOST, 64, &plain), NEB_OK);
    EXPECT_EQ(primitive_->Process(0, plain, 1, outputs, false), NEB_INVALID_PARAM);
    EXPECT_TRUE(HasTrace(L"Process() - the input is not a picture buffer"));
    EXPECT_EQ(outputs[0], nullptr);
    EXPECT_TRUE(adapter_->seen.empty());
}

TEST_F(AdapterTest, PrimitiveAndFilterShareOneCountAndOneStorage) {
    // Each successful query below adds one reference to the same count, whichever face is asked
    // for: two make before + 2, and the filter's own face reads before + 3.
    const int32_t before = primitive_->GetRefCount();
    void* face = nullptr;
    ASSERT_EQ(primitive_->QueryInterface("NEBPrimitive", &face), NEB_OK);
    EXPECT_EQ(face, static_cast<void*>(primitive_));
    void* storage = nullptr;
    ASSERT_EQ(primitive_->QueryInterface("NEBPropertyStorage", &storage), NEB_OK);
    EXPECT_EQ(primitive_->GetRefCount(), before + 2);
    void* filter = nullptr;
    ASSERT_EQ(primitive_->QueryInterface("NEBCFilter", &filter), NEB_OK);
    // The void pointer must be cast to the very interface that was asked for, because the faces of
    // one object may lie at different addresses.
    EXPECT_EQ(static_cast<NEBCFilter*>(filter)->GetRefCount(), before + 3);
    void* foo = nullptr;
    EXPECT_EQ(primitive_->QueryInterface("NEBFoo", &foo), NEB_NO_INTERFACE);
    EXPECT_EQ(foo, nullptr);

    // Init through the filter's face is the adapter's: it makes the counter.
    EXPECT_EQ(static_cast<NEBCFilter*>(filter)->Init(), NEB_OK);
    ASSERT_NE(primitive_->GetPerformanceCounter(), nullptr);
    EXPECT_EQ(static_cast<NEBCFilter*>(filter)->GetPerformanceCounter(), primitive_->GetPerformanceCounter());
    EXPECT_STREQ(primitive_->GetName(), L"scripted");
    // Written through the primitive and read back through the filter, which works only if both
    // faces use the same storage.
    EXPECT_EQ(primitive_->SetProperty(L"Level", int32_t{5}), NEB_OK);
    int32_t level = 0;
    EXPECT_EQ(static_cast<NEBCFilter*>(filter)->GetProperty(L"Level", &level), NEB_OK);
    EXPECT_EQ(level, 5);
    EXPECT_NE(primitive_->SetProperty(L"Unknown", int32_t{5}), NEB_OK);

    // One Release for each of the three successful queries, each through the face it returned. The
    // failed query for "NEBFoo" added nothing, so the count is back where it began.
    static_cast<NEBCFilter*>(filter)->Release();
    static_cast<NEBPropertyStorage*>(storage)->Release();
    static_cast<NEBPrimitive*>(face)->Release();
    EXPECT_EQ(primitive_->GetRefCount(), before);
}

}  // namespace
