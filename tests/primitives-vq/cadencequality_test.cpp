// Pulldown removal through the chain it runs in: cadence detection, then the deinterlace filter
// (bob), both wrapped by the primitive adapter in one pipeline, so that the adapter's stamping
// of times is part of what is checked.
//  - 3:2 telecine of a 24p pan locks within 30 field calls; from then on every output is a
//    film frame byte for byte, in order, none missing, to the end of the stream: the end hands
//    on the last frame woven as the cadence says. Only a last frame whose second field's film
//    frame has no other field in the clip goes out as it came, and the deinterlacer bobs it.
//  - Truly interlaced and static interlaced pictures never lock: two outputs per frame, every
//    frame's to the end of the stream, half a frame apart, combs removed; the end of the stream
//    hands on the last frame as it came, bobbed.
// Each frame's type names its field order, top or bottom first, and the cadence filter's
// "FieldInterleavedEvenFirst" stays at its default, as the transform leaves it: bottom-first
// frames must be taken in their own order all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "CadenceDetection/cadencedetectionfilter.h"
#include "Deinterlacer/deinterlacefilter.h"
#include "bob_reference.h"
#include "cadence_test_support.h"
#include "fake_pipeline.h"
#include "platform/propertystorage.h"
#include "toolkit/computefilterprimitiveadapter.h"

namespace {

using cliptest::Plane;
using neb::NEB_ERROR;
using neb::NEBBuffer;
using neb::NEBRefPtr;

typedef neb::NEBComputeFilterPrimitiveAdapter<neb::compute::CadenceDetectionFilter> CadencePrimitive;
typedef neb::NEBComputeFilterPrimitiveAdapter<neb::compute::DeinterlaceFilter> DeinterlacePrimitive;

const int64_t kDuration = 333666;

struct Output {
    int64_t pts, duration;
    bool flagged;
    bool passedThrough;  // the deinterlacer's input itself: a frame cadence detection wove
    Plane luma, chroma;
};

class CadenceQualityTest : public cadencetest::CadenceTest {
protected:
    void SetUp() override {
        CadenceTest::SetUp();
        pipeline_ = new neb_test::FakePipeline(resources_);
        cadence_ = neb::NEBCreateVQPrimitive<CadencePrimitive>(pipeline_, L"cadence");
        deinterlace_ = neb::NEBCreateVQPrimitive<DeinterlacePrimitive>(pipeline_, L"deinterlace");
        ASSERT_TRUE(cadence_ && deinterlace_);
        cadence_->Acquire();
        deinterlace_->Acquire();
    }
    void TearDown() override {
        for (neb::NEBPrimitive* primitive : {cadence_, deinterlace_}) {
            if (!primitive) continue;
            primitive->Terminate();
            primitive->Release();
        }
        pipeline_ = nullptr;
        CadenceTest::TearDown();
    }

    // Runs the chain over `frames` (with `chroma`, one per frame; frame k top first when
    // topFirst[k]) and returns every output of the deinterlacer, and in `lockCall` the cadence
    // filter's call (counted from 1) that gave the first flagged output, 0 if none.
    std::vector<Output> Run(const std::vector<Plane>& frames, const std::vector<Plane>& chroma,
                            const std::vector<bool>& topFirst, bool timed, int* lockCall) {
        EXPECT_EQ(cadence_->Init(), neb::NEB_OK);
        EXPECT_EQ(deinterlace_->Init(), neb::NEB_OK);
        std::vector<Output> outputs;
        int calls = 0;
        *lockCall = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            const int32_t type =
                topFirst[k] ? neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST : neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST;
            NEBRefPtr<NEBBuffer> input(cadencetest::MakePicture(pipeline_->GetBufferCache(), frames[k], &chroma[k],
                                                                type, timed ? 1000000 + kDuration * k : -1,
                                                                timed ? kDuration : -1));
            NEBBuffer* in = input;
            for (NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT; in = nullptr) {
                NEBRefPtr<NEBBuffer> out;
                result = Process(cadence_, in, out);
                EXPECT_TRUE(result == neb::NEB_OK || result == neb::NEB_REPEAT) << result;
                ++calls;
                if (out) Deinterlace(out, &outputs);
                if (!*lockCall && !outputs.empty() && outputs.back().flagged) *lockCall = calls;
                if (result != neb::NEB_OK && result != neb::NEB_REPEAT) break;
            }
        }
        // The end of the stream: the frames the cadence filter holds, then the deinterlacer's.
        for (NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT;) {
            NEBRefPtr<NEBBuffer> out;
            result = Process(cadence_, nullptr, out, true);
            EXPECT_TRUE(result == neb::NEB_EOF || result == neb::NEB_REPEAT) << result;
            if (out) Deinterlace(out, &outputs);
        }
        Deinterlace(nullptr, &outputs);
        return outputs;
    }

    // Deinterlaces a picture, or with none ends the stream.
    void Deinterlace(NEBBuffer* picture, std::vector<Output>* outputs) {
        NEBBuffer* in = picture;
        for (NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT; in = nullptr) {
            NEBRefPtr<NEBBuffer> out;
            result = Process(deinterlace_, in, out, !picture);
            ASSERT_TRUE(result == (picture ? neb::NEB_OK : neb::NEB_EOF) || result == neb::NEB_REPEAT) << result;
            if (!out) continue;
            Output made;
            made.pts = out->GetPts();
            made.duration = out->GetDuration();
            made.flagged = false;
            made.passedThrough = static_cast<NEBBuffer*>(out) == picture;
            NEBRefPtr<neb::NEBPropertyStorage> properties(out);
            if (properties && properties->HasProperty(L"cadence_result"))
                properties->GetProperty(L"cadence_result", &made.flagged);
            NEBRefPtr<neb::NEBPictureBuffer> outPicture(out);
            made.luma = cadencetest::ReadPicturePlane(outPicture, 0);
            made.chroma = cadencetest::ReadPicturePlane(outPicture, 1);
            outputs->push_back(made);
        }
    }

    static NEB_ERROR Process(neb::NEBPrimitive* primitive, NEBBuffer* input, NEBRefPtr<NEBBuffer>& output,
                             bool endOfStream = false) {
        NEBBuffer* outputs[1] = {nullptr};
        const NEB_ERROR err = primitive->Process(0, input, 1, outputs, endOfStream);
        output = nullptr;
        if (outputs[0]) {
            output = outputs[0];
            outputs[0]->Release();
        }
        return err;
    }

    struct TelecineCase {
        const char* name;
        int width, height, filmFrames;
        bool topFirst;
    };
    // Runs a 3:2 telecined pan through the chain and checks the lock and the frames after it.
    void CheckTelecine(const TelecineCase& c);
    // The two outputs bob makes of `frame` (and its `chroma`): its first field's, then its second's.
    static void ExpectBobbed(const Output* outputs, const Plane& frame, const Plane& chroma, bool topFirst) {
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            const bool odd = (k == 1) == topFirst;
            EXPECT_FALSE(outputs[k].flagged);
            EXPECT_EQ(deinterlacetest::FirstDifference(outputs[k].luma, cliptest::BobReference(frame, odd)), "");
            EXPECT_EQ(deinterlacetest::FirstDifference(outputs[k].chroma, cliptest::BobReference(chroma, odd)), "");
        }
    }

    NEBRefPtr<neb_test::FakePipeline> pipeline_;
    neb::NEBPrimitive* cadence_ = nullptr;
    neb::NEBPrimitive* deinterlace_ = nullptr;
};

void CadenceQualityTest::CheckTelecine(const TelecineCase& c) {
    SCOPED_TRACE(c.name);
    const std::vector<Plane> film = cliptest::Pan(c.width, c.height, c.filmFrames, 3, 77, 1, 2);
    const std::vector<Plane> filmChroma = cliptest::Pan(c.width, c.height / 2, c.filmFrames, 3, 78, 1, 2);
    const std::vector<Plane> frames = cliptest::Telecine32(film, c.topFirst);
    const std::vector<Plane> chroma = cliptest::Telecine32(filmChroma, c.topFirst);
    int lockCall = 0;
    const std::vector<Output> outputs =
        Run(frames, chroma, std::vector<bool>(frames.size(), c.topFirst), true, &lockCall);
    ASSERT_GT(lockCall, 0);
    EXPECT_LE(lockCall, 30);
    int exact = 0, last = -1, compared = 0;
    bool started = false;
    // One timeline: an output for every half frame, never back.
    ASSERT_EQ(outputs.size(), 2 * frames.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i].pts, 1000000 + static_cast<int64_t>(i) * (kDuration / 2)) << "output " << i;
        EXPECT_EQ(outputs[i].duration, kDuration / 2) << "output " << i;
    }
    // The end of the stream hands on the last frame woven as the cadence says, when its two fields
    // are one film frame's. When its second field's film frame has no other field in the clip, no
    // weave shows it: the frame goes out as it came, and the deinterlacer bobs it.
    const bool lastWhole = cliptest::MatchingFrame(frames.back(), film) >= 0;
    const size_t end = lastWhole ? outputs.size() : outputs.size() - 2;
    if (!lastWhole) ExpectBobbed(&outputs[end], frames.back(), chroma.back(), c.topFirst);
    for (size_t i = 0; i < end; ++i) {
        const Output& out = outputs[i];
        if (!started && !out.flagged) continue;
        started = true;
        ++compared;
        EXPECT_TRUE(out.flagged) << "output " << i;
        const int index = cliptest::MatchingFrame(out.luma, film);
        if (index < 0) {
            ADD_FAILURE() << "output " << i << " is no film frame";
            continue;
        }
        EXPECT_EQ(out.chroma, filmChroma[index]) << "output " << i;
        if (last >= 0) {
            EXPECT_TRUE(index == last || index == last + 1) << "output " << i << ": " << last << " then " << index;
        }
        last = index;
        ++exact;
    }
    std::printf("%s: locked at call %d, %d of %d outputs exact, last film frame %d of %d\n", c.name, lockCall,
                exact, compared, last, c.filmFrames);
    EXPECT_EQ(exact, compared);
    // Every film frame to the end shows; the last one too when the clip holds both its fields.
    if (lastWhole) {
        EXPECT_EQ(last, cliptest::MatchingFrame(frames.back(), film));
    }
    EXPECT_GE(last, c.filmFrames - 3);
}

// The model locks by about the 20th decision: enough film frames for that and a run after it.
TEST_F(CadenceQualityTest, TelecineLocksAndGivesBackTheFilmFramesSD) {
    CheckTelecine({"SD top first", 720, 480, 24, true});
    CheckTelecine({"SD bottom first", 720, 480, 24, false});
}

TEST_F(CadenceQualityTest, TelecineLocksAndGivesBackTheFilmFramesHD) {
    CheckTelecine({"HD top first", 1920, 1080, 18, true});
    CheckTelecine({"HD bottom first", 1920, 1080, 18, false});
}

// Where the clip ends in the cadence decides what its last frame holds: 37, 39 and 40 film frames
// end with a frame of one film frame (the first of its three fields and the second, the last two
// of three, or both of two), 38 with the third field of one and the first of the next, whose
// other field the clip lacks.
TEST_F(CadenceQualityTest, TelecineEndsWithTheLastFilmFrameWhole) {
    const TelecineCase cases[] = {
        {"40 film frames top first", 320, 240, 40, true},
        {"39 film frames bottom first", 320, 240, 39, false},
        {"37 film frames top first", 320, 240, 37, true},
        {"38 film frames bottom first", 320, 240, 38, false},
    };
    for (const TelecineCase& c : cases) CheckTelecine(c);
}

// Film edited after the telecine: every cut breaks the cadence, wherever in the five-field cycle
// it falls, and the stream runs at bob quality until the cadence locks again. Every field still
// gives one output, at its own time: a film frame woven whole, or the field itself bobbed, never
// rows of two pictures. A row per place of the cut (after the first to the fifth field of a
// cycle, each followed by film starting at two other places) and field order, and one with
// interlaced video between film segments; the directional deinterlacer makes the bobbed outputs in
// the rows that say so. Where sources of either field order are joined, two neighbouring fields
// can share a parity: the same holds there.
struct EditedFilmRow {
    std::string name;
    std::vector<cliptest::ClipSegment> segments;
    bool directional;
};

void PrintTo(const EditedFilmRow& row, std::ostream* out) { *out << row.name; }

std::vector<EditedFilmRow> EditedFilmRows() {
    std::vector<EditedFilmRow> rows;
    for (int k = 1; k <= 5; ++k) {
        for (bool topFirst : {true, false}) {
            // Each segment ends after field k of its cycle: (place + fields) % 5 == k % 5.
            rows.push_back({"CutAfterField" + std::to_string(k) + (topFirst ? "TopFirst" : "BottomFirst"),
                            {{true, 0, 40 + k, topFirst},
                             {true, (k + 1) % 5, 44, topFirst},
                             {true, (k + 3) % 5, 40 + k % 2, topFirst}},
                            false});
        }
    }
    rows.push_back({"FilmAndVideo",
                    {{true, 0, 50}, {false, 0, 30}, {true, 3, 47}, {false, 0, 14}, {true, 1, 49}},
                    false});
    rows.push_back({"FilmAndVideoDirectional",
                    {{true, 0, 50, false},
                     {false, 0, 30, false},
                     {true, 3, 47, false},
                     {false, 0, 14, false},
                     {true, 1, 49, false}},
                    true});
    // Sources of both orders joined at frame boundaries: film to film, film to video and back.
    rows.push_back({"OrderChanges",
                    {{true, 0, 42}, {true, 3, 46, false}, {false, 0, 20}, {true, 1, 44, false}, {true, 4, 40}},
                    false});
    rows.push_back({"OrderChangesDirectional",
                    {{true, 0, 42, false}, {true, 3, 46}, {false, 0, 20, false}, {true, 1, 44}, {true, 4, 40, false}},
                    true});
    return rows;
}

class CadenceEditedFilmTest : public CadenceQualityTest, public testing::WithParamInterface<EditedFilmRow> {};

TEST_P(CadenceEditedFilmTest, GivesAnOutputForEveryField) {
    const EditedFilmRow& row = GetParam();
    const cliptest::EditedClip clip = cliptest::MakeEditedClip(320, 240, row.segments, 300);
    const cliptest::EditedClip chromaClip = cliptest::MakeEditedClip(320, 120, row.segments, 400);
    const std::vector<bool>& orders = clip.topFirst;
    const std::vector<Plane> frames = cliptest::WeaveFields(clip.pictures, clip.fields, orders);
    const std::vector<Plane> chroma = cliptest::WeaveFields(chromaClip.pictures, clip.fields, orders);
    NEBRefPtr<neb::NEBPropertyStorage> deinterlace(deinterlace_);
    ASSERT_EQ(deinterlace->SetProperty(L"DeinterlaceAlgorithm",
                                       neb::NEBVariant(static_cast<int64_t>(row.directional ? 1 : 0))),
              neb::NEB_OK);
    int lockCall = 0;
    const std::vector<Output> outputs = Run(frames, chroma, orders, true, &lockCall);
    ASSERT_EQ(outputs.size(), 2 * frames.size());
    std::vector<int> woven(row.segments.size(), 0);
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "output " << i);
        const size_t segment = clip.segmentOf[i];
        const Output& out = outputs[i];
        // One timeline: each output starts where the one before it ends.
        EXPECT_EQ(out.pts, 1000000 + static_cast<int64_t>(i) * (kDuration / 2));
        EXPECT_EQ(out.duration, kDuration / 2);
        const size_t picture = clip.fields[i];
        // (An output that the directional deinterlacer hands on before a woven frame takes on
        // the woven frame's properties, "cadence_result" included.)
        if (out.passedThrough) {
            EXPECT_TRUE(out.flagged);
            ++woven[segment];
            EXPECT_EQ(deinterlacetest::FirstDifference(out.luma, clip.pictures[picture]), "");
            EXPECT_EQ(deinterlacetest::FirstDifference(out.chroma, chromaClip.pictures[picture]), "");
            continue;
        }
        // The field's own rows, and with bob the rows between them made from that field alone.
        const bool odd = (i % 2 == 1) == orders[i / 2];
        const Plane& frame = frames[i / 2];
        if (!row.directional) {
            EXPECT_EQ(deinterlacetest::FirstDifference(out.luma, cliptest::BobReference(frame, odd)), "");
            EXPECT_EQ(deinterlacetest::FirstDifference(out.chroma, cliptest::BobReference(chroma[i / 2], odd)),
                      "");
            continue;
        }
        ASSERT_TRUE(out.luma.width == frame.width && out.luma.height == frame.height);
        for (int y = odd ? 1 : 0; y < frame.height; y += 2) {
            const uint8_t* line = out.luma.data.data() + size_t(y) * frame.width;
            const bool same = std::equal(line, line + frame.width, frame.data.data() + size_t(y) * frame.width);
            if (!same) {
                ADD_FAILURE() << "row " << y << " is not the field's own";
                break;
            }
        }
    }
    // The cadence locks again after every cut, and never on video.
    for (size_t segment = 0; segment < row.segments.size(); ++segment) {
        if (row.segments[segment].film) {
            EXPECT_GT(woven[segment], 0) << "segment " << segment;
        } else {
            EXPECT_EQ(woven[segment], 0) << "segment " << segment;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CadenceEditedFilmTest, testing::ValuesIn(EditedFilmRows()),
                         [](const testing::TestParamInfo<EditedFilmRow>& info) { return info.param.name; });

TEST_F(CadenceQualityTest, InterlacedPicturesAreNeverLocked) {
    struct Case {
        const char* name;
        bool moving, timed;
    };
    const Case cases[] = {{"pan", true, true}, {"static", false, true}, {"untimed pan", true, false}};
    const int frameCount = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Plane> source = cliptest::Pan(720, 480, 2 * frameCount, c.moving ? 3 : 0, 91, 1, 2);
        const std::vector<Plane> sourceChroma = cliptest::Pan(720, 240, 2 * frameCount, c.moving ? 3 : 0, 92, 1, 2);
        std::vector<Plane> frames, chroma;
        double truthComb = 0;
        for (int k = 0; k < frameCount; ++k) {
            frames.push_back(cliptest::Interlace(source[2 * k], source[2 * k + 1], true));
            chroma.push_back(cliptest::Interlace(sourceChroma[2 * k], sourceChroma[2 * k + 1], true));
            truthComb += cliptest::CombEnergy(source[2 * k]) + cliptest::CombEnergy(source[2 * k + 1]);
        }
        truthComb /= 2 * frameCount;
        int lockCall = 0;
        const std::vector<Output> outputs =
            Run(frames, chroma, std::vector<bool>(frames.size(), true), c.timed, &lockCall);
        EXPECT_EQ(lockCall, 0);
        // Every field, the first two frames' (which fill the history) and the last frame's (which
        // the end of the stream hands on) included.
        ASSERT_EQ(outputs.size(), static_cast<size_t>(2 * frameCount));
        double comb = 0;
        for (size_t i = 0; i < outputs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(outputs[i].flagged);
            comb += cliptest::CombEnergy(outputs[i].luma);
            if (!c.timed) {
                EXPECT_EQ(outputs[i].pts, -1);
                continue;
            }
            EXPECT_EQ(outputs[i].pts, 1000000 + static_cast<int64_t>(i) * (kDuration / 2));
            EXPECT_EQ(outputs[i].duration, kDuration / 2);
        }
        comb /= outputs.size();
        // The end of the stream hands on the last frame as it came.
        ExpectBobbed(&outputs[outputs.size() - 2], frames.back(), chroma.back(), true);
        std::printf("%s: comb energy %.2f, truth %.2f\n", c.name, comb, truthComb);
        EXPECT_LE(comb, truthComb + 1e-9);
    }
}

}  // namespace
