// The deinterlace filter: pass-through, the time of each field's output, the switch between
// algorithms, a flat picture through every algorithm, its properties and refusals; and the weave
// algorithm.
#include <gtest/gtest.h>

#include <vector>

#include "Deinterlacer/deinterlacefilter.h"
#include "Deinterlacer/deinterlaceweave.h"
#include "deinterlace_test_support.h"
#include "platform/propertystorage.h"

namespace {

using cliptest::Plane;
using deinterlacetest::DeinterlaceTest;
using neb::NEBRefPtr;
using neb::compute::DeinterlaceFilter;
using neb::compute::NEBCSurface;

const int64_t kBob = 0, kDirectional = 1, kWeave = 2;

class DeinterlaceFilterTest : public DeinterlaceTest {
protected:
    void SetUp() override {
        DeinterlaceTest::SetUp();
        filter_ = new DeinterlaceFilter(device_);
        ASSERT_EQ(filter_->Init(), neb::NEB_OK);
    }
    void TearDown() override {
        if (filter_) filter_->Terminate();
        filter_ = nullptr;
        DeinterlaceTest::TearDown();
    }
    neb::NEB_ERROR SetAlgorithm(int64_t algorithm) {
        return filter_->SetProperty(L"DeinterlaceAlgorithm", neb::NEBVariant(algorithm));
    }
    // A 16 x 4 frame: even rows 50, odd rows 150.
    NEBRefPtr<NEBCSurface> Frame(int32_t frameType, int64_t pts = -1, int64_t duration = -1) {
        Plane luma(16, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x) luma.at(x, y) = y % 2 ? 150 : 50;
        return Surface(luma, nullptr, frameType, pts, duration);
    }
    // The time the adapter gives an output: its own where set, else the input's.
    static int64_t EffectivePts(NEBCSurface* out, NEBCSurface* in) {
        return out->GetPts() != -1 ? out->GetPts() : in->GetPts();
    }

    NEBRefPtr<DeinterlaceFilter> filter_;
};

TEST_F(DeinterlaceFilterTest, ProgressiveAndCadenceFramesPassThrough) {
    struct Case {
        const char* name;
        int32_t frameType;
        int cadence;  // -1: no property
        neb::NEB_ERROR result;
        bool same;
    };
    const Case cases[] = {
        {"progressive", neb::NEBFT_FRAME_PROGRESSIVE, -1, neb::NEB_OK, true},
        {"cadence made progressive", neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, 1, neb::NEB_OK, true},
        {"cadence false", neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, 0, neb::NEB_REPEAT, false},
        {"interlaced", neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST, -1, neb::NEB_REPEAT, false},
    };
    for (int64_t algorithm : {kBob, kWeave}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " algorithm " << algorithm);
            ASSERT_EQ(SetAlgorithm(algorithm), neb::NEB_OK);
            filter_->GetAlgorithm(static_cast<int32_t>(algorithm))->Reset();
            NEBRefPtr<NEBCSurface> in = Frame(c.frameType, 1000, 400);
            if (c.cadence >= 0) {
                NEBRefPtr<neb::NEBPropertyStorage> properties(in);
                ASSERT_EQ(properties->SetProperty(L"cadence_result", neb::NEBVariant(c.cadence == 1)), neb::NEB_OK);
            }
            NEBRefPtr<NEBCSurface> out;
            EXPECT_EQ(filter_->Execute(in, &out), c.result);
            ASSERT_TRUE(out);
            // Weave's first field is the input itself too, but with the halved duration.
            EXPECT_EQ(static_cast<NEBCSurface*>(out) == static_cast<NEBCSurface*>(in),
                      c.same || algorithm == kWeave);
            EXPECT_EQ(out->GetDuration(), c.same ? 400 : 200);
        }
    }
}

// One interlaced frame of duration d at t gives (t, d / 2) and (t + d / 2, d / 2), with bob and
// with weave alike.
TEST_F(DeinterlaceFilterTest, TheTwoFieldsShareTheFramesTime) {
    struct Case {
        int64_t algorithm;
        int64_t duration;
        int64_t half;
    };
    const Case cases[] = {{kBob, 400000, 200000}, {kBob, 400001, 200000}, {kWeave, 400000, 200000},
                          {kWeave, 400001, 200000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << " d " << c.duration);
        ASSERT_EQ(SetAlgorithm(c.algorithm), neb::NEB_OK);
        NEBRefPtr<NEBCSurface> in = Frame(neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, 1000000, c.duration);
        NEBRefPtr<NEBCSurface> first, second;
        ASSERT_EQ(filter_->Execute(in, &first), neb::NEB_REPEAT);
        EXPECT_EQ(first->GetPts(), c.algorithm == kBob ? -1 : 1000000);  // bob's new surface has none
        EXPECT_EQ(EffectivePts(first, in), 1000000);
        EXPECT_EQ(first->GetDuration(), c.half);
        ASSERT_EQ(filter_->Execute(in, &second), neb::NEB_OK);
        EXPECT_EQ(second->GetPts(), 1000000 + c.half);
        EXPECT_EQ(second->GetDuration(), c.half);
        EXPECT_NE(static_cast<NEBCSurface*>(second), static_cast<NEBCSurface*>(in));
        if (c.algorithm == kWeave) {
            EXPECT_EQ(static_cast<NEBCSurface*>(first), static_cast<NEBCSurface*>(in));
            EXPECT_EQ(ReadLuma(second), ReadLuma(in));
            EXPECT_EQ(ReadChroma(second), ReadChroma(in));
        }
    }
}

// The second field starts half a frame later without wrapping past the end of the time range;
// a frame without a duration gives fields without one, the second at the frame's time (nothing
// places it later).
TEST_F(DeinterlaceFilterTest, FieldTimesHoldAtTheEndsOfTheRange) {
    struct Case {
        const char* name;
        int64_t pts, duration;
        int64_t secondPts, half;
    };
    const Case cases[] = {
        {"2^63 - 101", INT64_MAX - 100, 1000, INT64_MAX, 500},
        {"the last time, the longest duration", INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX / 2},
        {"the longest duration", 0, INT64_MAX, INT64_MAX / 2, INT64_MAX / 2},
        {"near the start of the range", INT64_MIN + 1, 1000, INT64_MIN + 501, 500},
        {"no duration", 1000000, -1, 1000000, -1},
    };
    for (int64_t algorithm : {kBob, kWeave}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", algorithm " << algorithm);
            ASSERT_EQ(SetAlgorithm(algorithm), neb::NEB_OK);
            NEBRefPtr<NEBCSurface> in = Frame(neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, c.pts, c.duration);
            NEBRefPtr<NEBCSurface> first, second;
            ASSERT_EQ(filter_->Execute(in, &first), neb::NEB_REPEAT);
            EXPECT_EQ(EffectivePts(first, in), c.pts);
            EXPECT_EQ(first->GetDuration(), c.half);
            ASSERT_EQ(filter_->Execute(in, &second), neb::NEB_OK);
            EXPECT_EQ(second->GetPts(), c.secondPts);
            EXPECT_EQ(second->GetDuration(), c.half);
        }
    }
}

// Even-first and odd-first frames give their fields in order; a single field gives one output
// that keeps the frame's time.
TEST_F(DeinterlaceFilterTest, BobGivesTheFieldsInOrder) {
    struct Case {
        const char* name;
        int32_t frameType;
        std::vector<uint8_t> values;  // of each output, in order
    };
    const Case cases[] = {
        {"even first", neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, {50, 150}},
        {"odd first", neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST, {150, 50}},
        {"single even", neb::NEBFT_FIELD_SINGLE_EVEN, {50}},
        {"single odd", neb::NEBFT_FIELD_SINGLE_ODD, {150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NEBRefPtr<NEBCSurface> in = Frame(c.frameType, 70, 40);
        for (size_t i = 0; i < c.values.size(); ++i) {
            NEBRefPtr<NEBCSurface> out;
            EXPECT_EQ(filter_->Execute(in, &out), i + 1 < c.values.size() ? neb::NEB_REPEAT : neb::NEB_OK);
            ASSERT_TRUE(out);
            EXPECT_EQ(ReadLuma(out), Plane(16, 4, c.values[i]));
            if (c.values.size() == 1) {
                EXPECT_EQ(out->GetPts(), -1);
                EXPECT_EQ(out->GetDuration(), -1);
            }
        }
    }
}

// A switch between the two calls of a frame resets both algorithms and clears the pending
// second field.
TEST_F(DeinterlaceFilterTest, SwitchingAlgorithmResetsBothAndDropsThePendingField) {
    NEBRefPtr<NEBCSurface> frame = Frame(neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, 1000, 400);
    NEBRefPtr<NEBCSurface> out;
    ASSERT_EQ(filter_->Execute(frame, &out), neb::NEB_REPEAT);  // bob, first field
    ASSERT_EQ(SetAlgorithm(kWeave), neb::NEB_OK);
    out = nullptr;
    ASSERT_EQ(filter_->Execute(frame, &out), neb::NEB_REPEAT);  // weave, from its start
    EXPECT_EQ(static_cast<NEBCSurface*>(out), static_cast<NEBCSurface*>(frame));
    ASSERT_EQ(SetAlgorithm(kBob), neb::NEB_OK);
    // Bob was reset: a single field, not the second field of the frame it left half done, and
    // its output is not timed as a second field.
    NEBRefPtr<NEBCSurface> single = Frame(neb::NEBFT_FIELD_SINGLE_ODD, 5000, 400);
    out = nullptr;
    ASSERT_EQ(filter_->Execute(single, &out), neb::NEB_OK);
    EXPECT_EQ(out->GetPts(), -1);
    EXPECT_EQ(out->GetDuration(), -1);
    out = nullptr;
    ASSERT_EQ(filter_->Execute(frame, &out), neb::NEB_REPEAT);
    EXPECT_EQ(ReadLuma(out), Plane(16, 4, 50));
    // Weave was reset when bob took over: it starts again with the input itself.
    ASSERT_EQ(SetAlgorithm(kWeave), neb::NEB_OK);
    out = nullptr;
    ASSERT_EQ(filter_->Execute(frame, &out), neb::NEB_REPEAT);
    EXPECT_EQ(static_cast<NEBCSurface*>(out), static_cast<NEBCSurface*>(frame));
}

TEST_F(DeinterlaceFilterTest, TheSecondFieldIsRestampedAsANewFrame) {
    NEBRefPtr<NEBCSurface> frame = Frame(neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, 1000, 400);
    NEBRefPtr<neb::NEBPropertyStorage> properties(frame);
    ASSERT_EQ(properties->SetProperty(L"StartProccesingTime", neb::NEBVariant(static_cast<int64_t>(5))), neb::NEB_OK);
    NEBRefPtr<NEBCSurface> out;
    ASSERT_EQ(filter_->Execute(frame, &out), neb::NEB_REPEAT);
    int64_t stamp = 0;
    ASSERT_EQ(properties->GetProperty(L"StartProccesingTime", &stamp), neb::NEB_OK);
    EXPECT_EQ(stamp, 5);
    out = nullptr;
    ASSERT_EQ(filter_->Execute(frame, &out), neb::NEB_OK);
    ASSERT_EQ(properties->GetProperty(L"StartProccesingTime", &stamp), neb::NEB_OK);
    EXPECT_GT(stamp, 5);
}

TEST_F(DeinterlaceFilterTest, PropertiesAndRefusals) {
    EXPECT_EQ(filter_->GetPropertiesInfoCount(), 2u);
    const neb::NEBPropertyInfo* info = nullptr;
    EXPECT_EQ(filter_->GetPropertyInfo(L"DeinterlaceAlgorithm", &info), neb::NEB_OK);
    EXPECT_EQ(filter_->GetPropertyInfo(L"DeinterlaceKernelType", &info), neb::NEB_OK);
    EXPECT_NE(filter_->GetPropertyInfo(L"Skip", &info), neb::NEB_OK);
    struct Case {
        const wchar_t* name;
        int64_t value;
        bool accepted;
    };
    for (const Case& c : {Case{L"DeinterlaceAlgorithm", 3, false}, Case{L"DeinterlaceAlgorithm", -1, false},
                          Case{L"DeinterlaceAlgorithm", 2, true}, Case{L"DeinterlaceKernelType", 1, false},
                          Case{L"DeinterlaceKernelType", 0, true}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(filter_->SetProperty(c.name, neb::NEBVariant(c.value)) == neb::NEB_OK, c.accepted);
    }

    NEBCSurface* out = nullptr;
    EXPECT_EQ(filter_->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"DeinterlaceFilter", L"Execute invalid param"));
    // The directional algorithm holds its first fields back: no output, the second field asked for.
    ASSERT_EQ(SetAlgorithm(kDirectional), neb::NEB_OK);
    EXPECT_EQ(filter_->Execute(Frame(neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST), &out), neb::NEB_REPEAT);
    EXPECT_EQ(out, nullptr);
    // A failing algorithm's code comes back and no timing is touched.
    ASSERT_EQ(SetAlgorithm(kBob), neb::NEB_OK);
    EXPECT_EQ(filter_->Execute(Frame(0x03000000, 10, 20), &out), neb::NEB_FAIL);
    EXPECT_EQ(out, nullptr);
}

// A flat picture (luma 100, every chroma pair U 90, V 170) comes out as itself from every
// algorithm, in both field orders, from the first output to the ones drained at the end, the
// frame of a field alone (cadence detection's, at a cut) included: at 178 x 146, whose chroma has
// an odd number of rows, and at 64 x 48. Output surfaces come from a pool whose memory held other
// bytes, so that a row no kernel writes shows.
TEST_F(DeinterlaceFilterTest, AFlatPictureComesOutFlat) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{178, 146}, Size{64, 48}}) {
        const Plane luma(size.width, size.height, 100);
        Plane chroma(size.width, (size.height + 1) / 2);
        for (int y = 0; y < chroma.height; ++y)
            for (int x = 0; x < chroma.width; ++x) chroma.at(x, y) = x % 2 ? 170 : 90;
        for (int64_t algorithm : {kBob, kDirectional, kWeave}) {
            for (int32_t type : {neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST}) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " algorithm " << algorithm
                                                << (type == neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST ? " tff" : " bff"));
                ASSERT_EQ(SetAlgorithm(algorithm), neb::NEB_OK);
                PoisonPool(size.width, size.height, 0xA5);
                // The picture's bytes of each row (a plane's rows may be whole texels wider).
                std::vector<Plane> lumaOut, chromaOut;
                const auto picture = [&](const Plane& plane) {
                    Plane cropped(size.width, plane.height);
                    for (int y = 0; y < plane.height; ++y)
                        for (int x = 0; x < size.width && x < plane.width; ++x) cropped.at(x, y) = plane.at(x, y);
                    return cropped;
                };
                const auto keep = [&](NEBCSurface* out) {
                    lumaOut.push_back(picture(ReadLuma(out)));
                    chromaOut.push_back(picture(ReadChroma(out)));
                };
                for (int frame = 0; frame < 4; ++frame) {
                    NEBRefPtr<NEBCSurface> in = Surface(luma, &chroma, type);
                    for (int pass = 0; pass < 2; ++pass) {
                        NEBRefPtr<NEBCSurface> out;
                        ASSERT_EQ(filter_->Execute(in, &out), pass == 0 ? neb::NEB_REPEAT : neb::NEB_OK);
                        if (out) keep(out);
                    }
                }
                // After what the algorithm holds, the frame of the last frame's second field alone.
                NEBRefPtr<NEBCSurface> alone = Surface(luma, &chroma, type);
                NEBRefPtr<neb::NEBPropertyStorage> properties(alone);
                ASSERT_EQ(properties->SetProperty(L"cadence_field_alone", neb::NEBVariant(true)), neb::NEB_OK);
                for (neb::NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT;) {
                    NEBRefPtr<NEBCSurface> out;
                    result = filter_->Execute(alone, &out);
                    ASSERT_TRUE(result == neb::NEB_OK || result == neb::NEB_REPEAT) << result;
                    ASSERT_TRUE(out);
                    keep(out);
                }
                for (;;) {
                    NEBRefPtr<NEBCSurface> out;
                    const neb::NEB_ERROR result = filter_->Drain(&out);
                    if (out) keep(out);
                    if (result != neb::NEB_REPEAT) break;
                }
                ASSERT_EQ(lumaOut.size(), 9u);
                for (size_t k = 0; k < lumaOut.size(); ++k) {
                    SCOPED_TRACE(k);
                    EXPECT_EQ(deinterlacetest::FirstDifference(lumaOut[k], luma), "");
                    EXPECT_EQ(deinterlacetest::FirstDifference(chromaOut[k], chroma), "");
                }
            }
        }
    }
}

// A frame that cadence detection hands on for its second field alone ("cadence_field_alone": its
// first field went out woven) gives one frame of that field, with the input's time (the field's),
// after the fields the algorithm still holds, which are older. The algorithm then starts afresh:
// the directional one holds the next frame's first fields back again.
TEST_F(DeinterlaceFilterTest, AFrameForItsSecondFieldAloneGivesOneFrameOfThatField) {
    struct Case {
        const char* name;
        int64_t algorithm;
        int32_t frameType;
        uint8_t value;  // of the field alone's frame; 0: the input itself
    };
    const int32_t tff = neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, bff = neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST;
    const Case cases[] = {
        {"bob tff", kBob, tff, 150},
        {"bob bff", kBob, bff, 50},
        {"directional tff", kDirectional, tff, 150},
        {"directional bff", kDirectional, bff, 50},
        {"weave", kWeave, tff, 0},
    };
    // Even rows 50, odd rows 150.
    Plane combed(64, 16);
    for (int y = 0; y < combed.height; ++y)
        for (int x = 0; x < combed.width; ++x) combed.at(x, y) = y % 2 ? 150 : 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(filter_->Init(), neb::NEB_OK);
        ASSERT_EQ(SetAlgorithm(c.algorithm), neb::NEB_OK);
        std::vector<int64_t> times, durations;
        const auto run = [&](NEBCSurface* in) {
            int outputs = 0;
            for (neb::NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT;) {
                NEBRefPtr<NEBCSurface> out;
                result = filter_->Execute(in, &out);
                EXPECT_TRUE(result == neb::NEB_OK || result == neb::NEB_REPEAT) << result;
                if (!out) continue;
                ++outputs;
                times.push_back(EffectivePts(out, in));
                durations.push_back(out->GetDuration() != -1 ? out->GetDuration() : in->GetDuration());
            }
            return outputs;
        };
        for (int k = 0; k < 2; ++k) run(Surface(Plane(64, 16, 90), nullptr, c.frameType, 1000 * k, 1000));
        NEBRefPtr<NEBCSurface> alone = Surface(combed, nullptr, c.frameType, 2500, 500);
        NEBRefPtr<neb::NEBPropertyStorage> properties(alone);
        ASSERT_EQ(properties->SetProperty(L"cadence_field_alone", neb::NEBVariant(true)), neb::NEB_OK);
        NEBRefPtr<NEBCSurface> made;
        for (neb::NEB_ERROR result = neb::NEB_REPEAT; result == neb::NEB_REPEAT;) {
            made = nullptr;
            result = filter_->Execute(alone, &made);
            ASSERT_TRUE(result == neb::NEB_OK || result == neb::NEB_REPEAT) << result;
            ASSERT_TRUE(made);
            times.push_back(EffectivePts(made, alone));
            durations.push_back(made->GetDuration() != -1 ? made->GetDuration() : alone->GetDuration());
        }
        EXPECT_EQ(times, (std::vector<int64_t>{0, 500, 1000, 1500, 2500}));
        EXPECT_EQ(durations, (std::vector<int64_t>{500, 500, 500, 500, 500}));
        if (c.value) {
            EXPECT_EQ(ReadLuma(made), Plane(64, 16, c.value));
        } else {
            EXPECT_EQ(static_cast<NEBCSurface*>(made), static_cast<NEBCSurface*>(alone));
        }
        // Nothing is held for the end of the stream, and the next frame starts afresh.
        NEBRefPtr<NEBCSurface> drained;
        EXPECT_EQ(filter_->Drain(&drained), neb::NEB_OK);
        EXPECT_FALSE(drained);
        EXPECT_EQ(run(Surface(Plane(64, 16, 90), nullptr, c.frameType, 3000, 1000)),
                  c.algorithm == kDirectional ? 0 : 2);
    }
}

TEST_F(DeinterlaceFilterTest, WeaveWithoutInputIsRefused) {
    NEBRefPtr<neb::compute::DeinterlaceWeave> weave = new neb::compute::DeinterlaceWeave(device_, nullptr);
    NEBCSurface* out = nullptr;
    EXPECT_EQ(weave->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"DeinterlaceWeave", L"Execute invalid param"));
    EXPECT_TRUE(weave->IsKernelTypeSupported(1));
    EXPECT_FALSE(weave->IsKernelTypeSupported(2));
}

}  // namespace
