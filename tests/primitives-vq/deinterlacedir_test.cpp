// The directional deinterlacer as an algorithm: every field in order, the first ones and the
// last ones included, the parity of every frame type, the still-scene rule, the missing line
// beside one field line only, Reset and size changes, equal outputs with and without the
// vendor's image functions, the width of the output, and the refusals.
#include <gtest/gtest.h>

#include <vector>

#include "Deinterlacer/deinterlacedir.h"
#include "framework/picturebuffer.h"
#include "deinterlace_test_support.h"
#include "dir_reference.h"
#include "noise_test_support.h"

namespace {

using cliptest::Plane;
using deinterlacetest::DeinterlaceTest;
using neb::NEBRefPtr;
using neb::compute::DeinterlaceDir;
using neb::compute::NEBCSurface;

const int32_t kTopFirst = neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST;
const int32_t kBottomFirst = neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST;
const int32_t kSingleTop = neb::NEBFT_FIELD_SINGLE_EVEN;
const int32_t kSingleBottom = neb::NEBFT_FIELD_SINGLE_ODD;

struct Call {
    neb::NEB_ERROR result;
    NEBRefPtr<NEBCSurface> out;
};

class DeinterlaceDirTest : public DeinterlaceTest {
protected:
    NEBRefPtr<DeinterlaceDir> Dir(neb::compute::NEBCDevice* device = nullptr) {
        return NEBRefPtr<DeinterlaceDir>(new DeinterlaceDir(device ? device : static_cast<neb::compute::NEBCDevice*>(device_), nullptr));
    }
    static Call Run(DeinterlaceDir* dir, NEBCSurface* in) {
        Call call;
        NEBCSurface* out = nullptr;
        call.result = dir->Execute(in, &out);
        call.out = out;
        if (out) out->Release();
        return call;
    }
    // Every frame (or field) of a stream through the algorithm, each interleaved frame twice;
    // the outputs in order.
    std::vector<Plane> Stream(DeinterlaceDir* dir, const std::vector<Plane>& pictures, int32_t frameType,
                              std::vector<Plane>* chromaOut = nullptr) {
        std::vector<Plane> outputs;
        const bool interleaved = (frameType & 0x1000000) != 0;
        for (const Plane& picture : pictures) {
            const Plane chroma = cliptest::BlurredTexture((picture.width + 1) / 2 * 2, (picture.height + 1) / 2,
                                                          static_cast<uint32_t>(picture.data[0]) + 7);
            NEBRefPtr<NEBCSurface> in = Surface(picture, &chroma, frameType);
            for (int pass = 0; pass < (interleaved ? 2 : 1); ++pass) {
                const Call call = Run(dir, in);
                EXPECT_EQ(call.result, interleaved && pass == 0 ? neb::NEB_REPEAT : neb::NEB_OK);
                if (call.out) {
                    outputs.push_back(ReadLuma(call.out));
                    if (chromaOut) chromaOut->push_back(ReadChroma(call.out));
                }
            }
        }
        return outputs;
    }
};

// Every field comes out as a frame of twice the field height, two calls after it went in, with
// its own rows: the first two on the third and fourth calls, made from their field alone, the
// last two at the end of the stream (Drain), which leaves the history empty. Interleaved frames
// take two calls (the first answers NEB_REPEAT), in the temporal order of their frame type. Only
// the calls with five fields held count as kernel passes.
TEST_F(DeinterlaceDirTest, EveryFieldInOrderAndParityOfEveryFrameType) {
    const int width = 64, frameHeight = 32;
    for (int32_t type : {kTopFirst, kBottomFirst, kSingleTop, kSingleBottom}) {
        SCOPED_TRACE(testing::Message() << std::hex << type);
        const bool interleaved = (type & 0x1000000) != 0;
        const int inputHeight = interleaved ? frameHeight : frameHeight / 2;
        NEBRefPtr<DeinterlaceDir> dir = Dir();
        std::vector<Plane> inputs;
        for (uint32_t k = 0; k < 5; ++k) inputs.push_back(cliptest::BlurredTexture(width, inputHeight, 11 + k));
        // The fields in temporal order: (input, parity).
        std::vector<std::pair<int, int>> fields;
        // The frame's own rows are those of the field it shows.
        const auto expectField = [&](NEBCSurface* made, size_t field) {
            ASSERT_TRUE(made);
            const Plane out = ReadLuma(made);
            ASSERT_EQ(out.width, width);
            ASSERT_EQ(out.height, frameHeight);
            const auto shown = fields[field];
            const Plane& source = inputs[static_cast<size_t>(shown.first)];
            for (int i = 0; i < frameHeight / 2; ++i) {
                const int sourceRow = interleaved ? 2 * i + shown.second : i;
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(out.at(x, 2 * i + shown.second), source.at(x, sourceRow)) << x << "," << i;
            }
        };
        int call = 0;
        for (size_t k = 0; k < inputs.size(); ++k) {
            NEBRefPtr<NEBCSurface> in = Surface(inputs[k], nullptr, type);
            for (int pass = 0; pass < (interleaved ? 2 : 1); ++pass, ++call) {
                SCOPED_TRACE(call);
                int parity = (type & 0x8000000) ? 1 : 0;
                if (interleaved && pass == 1) parity = 1 - parity;
                fields.push_back({static_cast<int>(k), parity});
                const Call c = Run(dir, in);
                EXPECT_EQ(c.result, interleaved && pass == 0 ? neb::NEB_REPEAT : neb::NEB_OK);
                if (call < 2) {
                    EXPECT_FALSE(c.out);
                    continue;
                }
                expectField(c.out, static_cast<size_t>(call - 2));
            }
        }
        EXPECT_EQ(dir->GetFieldCount(), static_cast<uint32_t>(call - 4));
        for (int field = call - 2; field <= call; ++field) {
            SCOPED_TRACE(testing::Message() << "drain, field " << field);
            NEBCSurface* out = nullptr;
            const neb::NEB_ERROR result = dir->Drain(&out);
            NEBRefPtr<NEBCSurface> made(out);
            if (out) out->Release();
            if (field == call) {
                EXPECT_EQ(result, neb::NEB_OK);
                EXPECT_FALSE(made);
                continue;
            }
            EXPECT_EQ(result, field == call - 2 ? neb::NEB_REPEAT : neb::NEB_OK);
            expectField(made, static_cast<size_t>(field));
        }
        EXPECT_EQ(dir->GetFieldCount(), static_cast<uint32_t>(call - 4));
        // The history is empty: the next stream starts again with two silent calls.
        NEBRefPtr<NEBCSurface> again = Surface(inputs[0], nullptr, kSingleTop);
        EXPECT_FALSE(Run(dir, again).out);
    }
}

// The end of a stream of one or two fields hands on each of them, oldest first.
TEST_F(DeinterlaceDirTest, AShortStreamComesOutWholeAtTheEnd) {
    for (int count : {1, 2}) {
        SCOPED_TRACE(count);
        NEBRefPtr<DeinterlaceDir> dir = Dir();
        std::vector<Plane> fields;
        for (int k = 0; k < count; ++k) {
            fields.push_back(cliptest::BlurredTexture(64, 16, 21 + k));
            NEBRefPtr<NEBCSurface> in = Surface(fields.back(), nullptr, kSingleTop, 1000 * k, 1000);
            EXPECT_FALSE(Run(dir, in).out);
        }
        std::vector<int64_t> times;
        for (int k = 0; k <= count; ++k) {
            NEBCSurface* out = nullptr;
            const neb::NEB_ERROR result = dir->Drain(&out);
            NEBRefPtr<NEBCSurface> made(out);
            if (out) out->Release();
            EXPECT_EQ(result, k + 1 < count ? neb::NEB_REPEAT : neb::NEB_OK);
            if (k == count) {
                EXPECT_FALSE(made);
                continue;
            }
            ASSERT_TRUE(made);
            times.push_back(made->GetPts());
            EXPECT_EQ(made->GetDuration(), 1000);
            const Plane luma = ReadLuma(made);
            for (int x = 0; x < 64; ++x) ASSERT_EQ(luma.at(x, 2), fields[k].at(x, 1)) << x;
        }
        EXPECT_EQ(times, count == 1 ? std::vector<int64_t>{0} : (std::vector<int64_t>{0, 1000}));
    }
}

// A picture that does not move: once the difference maps and the detector's warm-up are past,
// every missing pixel is static both ways and the output is the progressive picture itself.
TEST_F(DeinterlaceDirTest, StillPictureComesBackExactlyFromTheEighthField) {
    for (int32_t type : {kTopFirst, kBottomFirst}) {
        SCOPED_TRACE(type);
        const Plane picture = cliptest::BlurredTexture(96, 48, 5, 1, 1);
        std::vector<Plane> chroma;
        NEBRefPtr<DeinterlaceDir> dir = Dir();
        const std::vector<Plane> outputs = Stream(dir, std::vector<Plane>(6, picture), type, &chroma);
        ASSERT_EQ(outputs.size(), 10u);
        const Plane expectedChroma = cliptest::BlurredTexture(96, 24, static_cast<uint32_t>(picture.data[0]) + 7);
        for (size_t k = 7; k < outputs.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(deinterlacetest::FirstDifference(outputs[k], picture), "");
            EXPECT_EQ(deinterlacetest::FirstDifference(chroma[k], expectedChroma), "");
        }
    }
}

// Reset empties the history, so that the stream starts again (two silent calls, two frames made
// from their field alone) and the end of the stream has nothing to hand on, but keeps the pass
// count, so the detector's warm-up does not come back.
TEST_F(DeinterlaceDirTest, ResetStartsTheHistoryAgainAndKeepsThePassCount) {
    NEBRefPtr<DeinterlaceDir> dir = Dir();
    const Plane field = cliptest::BlurredTexture(64, 16, 3);
    NEBRefPtr<NEBCSurface> in = Surface(field, nullptr, kSingleTop);
    for (int k = 0; k < 10; ++k) Run(dir, in);
    ASSERT_EQ(dir->GetFieldCount(), 6u);
    EXPECT_EQ(dir->Reset(), neb::NEB_OK);
    EXPECT_FALSE(dir->GetPullDownBuffer());
    NEBCSurface* drained = nullptr;
    EXPECT_EQ(dir->Drain(&drained), neb::NEB_OK);
    EXPECT_EQ(drained, nullptr);
    for (int k = 0; k < 4; ++k) {
        const Call c = Run(dir, in);
        EXPECT_EQ(c.result, neb::NEB_OK);
        EXPECT_EQ(static_cast<bool>(c.out), k >= 2);
    }
    EXPECT_EQ(dir->GetFieldCount(), 6u);
    EXPECT_TRUE(Run(dir, in).out);
    EXPECT_EQ(dir->GetFieldCount(), 7u);
}

// A new size makes new maps in the call that meets it, with zeroed motion maps, and keeps the
// history and the detector's statistics; a smaller size gives no output until the field to show
// is of the new size.
TEST_F(DeinterlaceDirTest, SizeChangeMakesNewMapsAndKeepsTheHistory) {
    NEBRefPtr<DeinterlaceDir> dir = Dir();
    NEBRefPtr<NEBCSurface> small = Surface(cliptest::BlurredTexture(64, 16, 3), nullptr, kSingleTop);
    NEBRefPtr<NEBCSurface> large = Surface(cliptest::BlurredTexture(128, 24, 4), nullptr, kSingleTop);
    for (int k = 0; k < 6; ++k) Run(dir, small);
    const NEBRefPtr<neb::compute::NEBCBuffer> pullDown = dir->GetPullDownBuffer();
    const NEBRefPtr<neb::compute::NEBCPlane> oldMap = dir->GetDirectionMap();
    const Call grown = Run(dir, large);
    ASSERT_TRUE(grown.out);
    EXPECT_EQ(ReadLuma(grown.out).width, 128);
    EXPECT_EQ(ReadLuma(grown.out).height, 48);
    EXPECT_NE(dir->GetDirectionMap(), oldMap);
    EXPECT_EQ(dir->GetDirectionMap()->GetWidth(), 128);
    EXPECT_EQ(dir->GetPullDownBuffer(), pullDown);
    // The motion map of the other parity has not been written since it was made.
    const Plane motion = Read(dir->GetMotionMap(1));
    EXPECT_EQ(motion, Plane(motion.width, motion.height, 0));
    // Back to the small size: the two large fields still in line give no output.
    for (int k = 0; k < 2; ++k) Run(dir, large);
    std::vector<bool> outputs;
    for (int k = 0; k < 4; ++k) outputs.push_back(static_cast<bool>(Run(dir, small).out));
    EXPECT_EQ(outputs, (std::vector<bool>{false, false, true, true}));
}

// While the history still holds fields from before the size grew, the field shown covers only
// part of the larger output; the rest of it is black, whatever the memory held.
TEST_F(DeinterlaceDirTest, OutputBeyondASmallerFieldIsBlack) {
    NEBRefPtr<DeinterlaceDir> dir = Dir();
    const Plane smallPicture = cliptest::BlurredTexture(64, 16, 3);
    NEBRefPtr<NEBCSurface> small = Surface(smallPicture, nullptr, kSingleTop);
    NEBRefPtr<NEBCSurface> large = Surface(cliptest::BlurredTexture(128, 24, 4), nullptr, kSingleTop);
    for (int k = 0; k < 6; ++k) Run(dir, small);
    PoisonPool(128, 48, 0xA5);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const Call grown = Run(dir, large);
        ASSERT_TRUE(grown.out);
        const Plane luma = ReadLuma(grown.out), chroma = ReadChroma(grown.out);
        ASSERT_EQ(luma.width, 128);
        ASSERT_EQ(luma.height, 48);
        for (int y = 0; y < luma.height; ++y)
            for (int x = 0; x < luma.width; ++x) {
                // The small field's own rows are its picture's.
                if (x < 64 && y < 32 && y % 2 == 0) {
                    ASSERT_EQ(luma.at(x, y), smallPicture.at(x, y / 2)) << x << "," << y;
                } else if (x >= 64 || y >= 32) {
                    ASSERT_EQ(luma.at(x, y), 16) << x << "," << y;
                }
            }
        for (int y = 0; y < chroma.height; ++y)
            for (int x = 0; x < chroma.width; ++x) {
                if (x >= 64 || y >= 16) {
                    ASSERT_EQ(chroma.at(x, y), 128) << x << "," << y;
                }
            }
    }
}

// At a chroma height that is odd (frame heights 14, 22, ...) the output's last chroma row lies
// below the field's rows; it is written too, from the field's nearest rows. A still picture's
// frames equal the reference's, whose last row repeats the field's, in both field orders.
TEST_F(DeinterlaceDirTest, LastChromaRowOfAnOddChromaHeightIsWritten) {
    const int width = 64;
    for (int frameHeight : {14, 22}) {
        for (int32_t type : {kTopFirst, kBottomFirst}) {
            SCOPED_TRACE(testing::Message() << frameHeight << " " << std::hex << type);
            const Plane picture = cliptest::BlurredTexture(width, frameHeight, 5, 1, 1);
            const Plane chroma =
                cliptest::BlurredTexture(width, frameHeight / 2, static_cast<uint32_t>(picture.data[0]) + 7);
            PoisonPool(width, frameHeight, 0xA5);
            NEBRefPtr<DeinterlaceDir> dir = Dir();
            std::vector<Plane> chromaOut;
            const std::vector<Plane> outputs = Stream(dir, std::vector<Plane>(6, picture), type, &chromaOut);
            ASSERT_EQ(chromaOut.size(), 10u);
            neb_test::RefDirectionalDeinterlacer ref(width, frameHeight);
            // The first two fields come out made from their field alone, which the reference
            // does not make; its frames are the outputs from the third on.
            size_t n = 2;
            for (int k = 0; k < 6; ++k) {
                for (int pass = 0; pass < 2; ++pass) {
                    const int parity = (type == kBottomFirst) == (pass == 0) ? 1 : 0;
                    std::vector<uint8_t> luma, uv;
                    if (!ref.Push(picture.data.data(), width, chroma.data.data(), width, parity, &luma, &uv)) continue;
                    SCOPED_TRACE(n);
                    ASSERT_EQ(chromaOut[n].height, frameHeight / 2);
                    for (int y = 0; y < frameHeight / 2; ++y)
                        for (int x = 0; x < width; ++x)
                            ASSERT_EQ(chromaOut[n].at(x, y), uv[static_cast<size_t>(y) * ref.OutputPitch() + x])
                                << x << "," << y;
                    if (n >= 7) {
                        EXPECT_EQ(deinterlacetest::FirstDifference(outputs[n], picture), "");
                    }
                    ++n;
                }
            }
        }
    }
}

// The missing line with a field line on one side only (row 0 of a frame made from a bottom
// field, the last row of one made from a top field) is the field's own line where the picture
// moves, not its mean with black. A flat picture comes out as itself in every output, the first
// ones (made from their field alone, then during the detector's warm-up) and the drained ones
// included; on a pan that line's mean stays within a few percent of the field line next to it,
// and the frames of the kernel passes equal the reference's on that line and in chroma. Both
// field orders.
TEST_F(DeinterlaceDirTest, TheLineBesideOneFieldLineIsNotDark) {
    const int width = 160, height = 96, frames = 6;
    const Plane flatLuma(width, height, 100);
    Plane flatChroma(width, height / 2);
    for (int y = 0; y < flatChroma.height; ++y)
        for (int x = 0; x < width; ++x) flatChroma.at(x, y) = x % 2 ? 170 : 90;
    const std::vector<Plane> pan = cliptest::Pan(width, height, 2 * frames, 3, 17);
    const Plane panChroma = cliptest::BlurredTexture(width, height / 2, 23);
    for (bool flat : {true, false}) {
        for (int32_t type : {kTopFirst, kBottomFirst}) {
            const bool topFirst = type == kTopFirst;
            SCOPED_TRACE(testing::Message() << (flat ? "flat" : "pan") << (topFirst ? " tff" : " bff"));
            const Plane& chroma = flat ? flatChroma : panChroma;
            std::vector<Plane> inputs;
            for (int k = 0; k < frames; ++k)
                inputs.push_back(flat ? flatLuma : cliptest::Interlace(pan[2 * k], pan[2 * k + 1], topFirst));
            // Every field through the algorithm, then the two it still holds.
            NEBRefPtr<DeinterlaceDir> dir = Dir();
            std::vector<Plane> luma, uv;
            for (const Plane& input : inputs) {
                NEBRefPtr<NEBCSurface> in = Surface(input, &chroma, type);
                for (int pass = 0; pass < 2; ++pass) {
                    const Call call = Run(dir, in);
                    ASSERT_EQ(call.result, pass == 0 ? neb::NEB_REPEAT : neb::NEB_OK);
                    if (call.out) {
                        luma.push_back(ReadLuma(call.out));
                        uv.push_back(ReadChroma(call.out));
                    }
                }
            }
            for (;;) {
                NEBCSurface* out = nullptr;
                const neb::NEB_ERROR result = dir->Drain(&out);
                const NEBRefPtr<NEBCSurface> made(out);
                if (out) out->Release();
                if (made) {
                    luma.push_back(ReadLuma(made));
                    uv.push_back(ReadChroma(made));
                }
                if (result != neb::NEB_REPEAT) break;
            }
            ASSERT_EQ(luma.size(), static_cast<size_t>(2 * frames));

            // Output n shows field n; the reference makes those of the kernel passes (2 .. 2f - 3).
            neb_test::RefDirectionalDeinterlacer ref(width, height);
            std::vector<std::vector<uint8_t>> refLuma(luma.size()), refChroma(luma.size());
            auto parityOf = [&](size_t field) { return (field % 2 == 0) == topFirst ? 0 : 1; };
            for (size_t field = 0; field < luma.size(); ++field) {
                const Plane& input = inputs[field / 2];
                std::vector<uint8_t> made, madeChroma;
                if (ref.Push(input.data.data(), width, chroma.data.data(), width, parityOf(field), &made, &madeChroma)) {
                    refLuma[field - 2] = made;
                    refChroma[field - 2] = madeChroma;
                }
            }
            for (size_t n = 0; n < luma.size(); ++n) {
                SCOPED_TRACE(n);
                const int parity = parityOf(n);
                const int edge = parity ? 0 : height - 1;
                const int own = parity ? 1 : height - 2;
                if (flat) {
                    EXPECT_EQ(deinterlacetest::FirstDifference(luma[n], flatLuma), "");
                    EXPECT_EQ(deinterlacetest::FirstDifference(uv[n], flatChroma), "");
                    continue;
                }
                double edgeSum = 0, ownSum = 0;
                for (int x = 0; x < width; ++x) {
                    edgeSum += luma[n].at(x, edge);
                    ownSum += luma[n].at(x, own);
                }
                EXPECT_NEAR(edgeSum / ownSum, 1.0, 0.05) << "row " << edge;
                if (n < 2 || n + 2 >= luma.size()) continue;
                const int32_t pitch = ref.OutputPitch();
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(luma[n].at(x, edge), refLuma[n][static_cast<size_t>(edge) * pitch + x]) << x;
                for (int y = 0; y < height / 2; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(uv[n].at(x, y), refChroma[n][static_cast<size_t>(y) * pitch + x]) << x << "," << y;
            }
        }
    }
}

// A row's padding (the bytes of its last texel right of the picture) holds whatever the memory
// held: the same pictures with other bytes there give the same frames, the outputs' padding
// columns included.
TEST_F(DeinterlaceDirTest, RowPaddingLeavesTheOutputUnchanged) {
    for (int width : {1366, 178}) {
        SCOPED_TRACE(width);
        const int height = 24;
        const std::vector<Plane> pan = cliptest::Pan(width, height, 8, 3, 9);
        std::vector<Plane> outputs[2], chromaOut[2];
        for (int garbage = 0; garbage < 2; ++garbage) {
            NEBRefPtr<DeinterlaceDir> dir = Dir();
            for (size_t k = 0; k + 1 < pan.size(); k += 2) {
                const Plane frame = cliptest::Interlace(pan[k], pan[k + 1], true);
                NEBRefPtr<NEBCSurface> in;
                ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_NV12,
                                                                     neb::compute::NEBC_UNSIGNED_INT8, width, height,
                                                                     0, 0, nullptr, &in),
                          neb::NEB_OK);
                in->SetFrameType(kTopFirst);
                // Each plane's rows as wide as its pitch: the picture, then noise or zeros.
                for (neb::compute::NEBC_PLANE_TYPE type : {neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_PLANE_UV}) {
                    neb::compute::NEBCPlane* plane = in->GetPlane(type);
                    const bool luma = type == neb::compute::NEBC_PLANE_Y;
                    const int rowBytes = luma ? width : (width + 1) / 2 * 2;
                    Plane rows(plane->GetHPitch(), plane->GetHeight());
                    for (int y = 0; y < rows.height; ++y) {
                        for (int x = 0; x < rows.width; ++x) {
                            int value = garbage ? (x * 131 + y * 71) % 251 : 0;
                            if (x < rowBytes) value = luma ? frame.at(x, y) : 96 + (x + 3 * y) % 64;
                            rows.at(x, y) = static_cast<uint8_t>(value);
                        }
                    }
                    Write(plane, rows);
                }
                for (int pass = 0; pass < 2; ++pass) {
                    const Call call = Run(dir, in);
                    if (call.out) {
                        outputs[garbage].push_back(ReadLuma(call.out));
                        chromaOut[garbage].push_back(ReadChroma(call.out));
                    }
                }
            }
        }
        ASSERT_EQ(outputs[0].size(), 6u);
        ASSERT_EQ(outputs[1].size(), outputs[0].size());
        for (size_t k = 0; k < outputs[0].size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(outputs[0][k].width, (width + 3) / 4 * 4);
            EXPECT_EQ(deinterlacetest::FirstDifference(outputs[0][k], outputs[1][k]), "");
            EXPECT_EQ(deinterlacetest::FirstDifference(chromaOut[0][k], chromaOut[1][k]), "");
        }
    }
}

// Field copies clear their rows' bytes right of the picture and keep every other byte, on the
// shared and on the copying plane path. The plane is whole texels wide, as an NV12 picture's is.
TEST_F(DeinterlaceDirTest, FieldCopiesClearTheirRowPadding) {
    const int width = 178, height = 6;
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "copied");
        UseVendorFunctions(shared);
        NEBRefPtr<neb::compute::NEBCPlane> frame;
        ASSERT_EQ(device_->GetMemoryFactory()->CreatePlane(neb::compute::NEBC_PLANE_Y,
                                                           neb::compute::NEBC_UNSIGNED_INT8, (width + 3) / 4 * 4,
                                                           height, 0, 0, nullptr, &frame),
                  neb::NEB_OK);
        Plane rows(frame->GetHPitch(), height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < rows.width; ++x) rows.at(x, y) = static_cast<uint8_t>(x < width ? x + 7 * y : 0xEE);
        Write(frame, rows);
        neb::compute::NEBCPlaneView<neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT32> texels(frame);
        ASSERT_EQ(texels.GetResult(), neb::NEB_OK);
        ASSERT_EQ(texels->GetWidth(), (width + 3) / 4);
        NEBRefPtr<neb::compute::NEBCPlane> made[2];
        for (int k = 0; k < 2; ++k) {
            neb::compute::NEBCPlane* raw = nullptr;
            ASSERT_EQ(k == 0 ? neb::compute::MakeField(device_, texels, 1, &raw, width)
                             : neb::compute::CopyField(device_, texels, &raw, width),
                      neb::NEB_OK);
            made[k] = raw;
            raw->Release();
        }
        for (int k = 0; k < 2; ++k) {
            neb::compute::NEBCPlane* copy = made[k];
            std::vector<uint8_t> bytes(static_cast<size_t>(copy->GetHPitch()) * copy->GetHeight());
            ASSERT_EQ(copy->CopyToSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
            ASSERT_EQ(copy->GetHeight(), k == 0 ? height / 2 : height);
            for (int i = 0; i < copy->GetHeight(); ++i)
                for (int x = 0; x < 4 * copy->GetWidth(); ++x)
                    ASSERT_EQ(bytes[static_cast<size_t>(i) * copy->GetHPitch() + x],
                              x < width ? rows.at(x, k == 0 ? 2 * i + 1 : i) : 0)
                        << k << ": " << x << "," << i;
        }
    }
}

// The kernels write the output surface's own planes, so a platform without the vendor's image
// functions (where re-typed views are copies) gives the same frames; at 320 pixels the motion
// map's rows are narrower than its image's padded rows.
TEST_F(DeinterlaceDirTest, SameOutputsWithAndWithoutTheVendorFunctions) {
    const std::vector<Plane> pan = cliptest::Pan(320, 64, 16, 3, 9);
    std::vector<Plane> frames;
    for (size_t k = 0; k + 1 < pan.size(); k += 2) frames.push_back(cliptest::Interlace(pan[k], pan[k + 1], true));
    std::vector<Plane> outputs[2], chroma[2];
    for (bool vendor : {true, false}) {
        UseVendorFunctions(vendor);
        NEBRefPtr<DeinterlaceDir> dir = Dir();
        outputs[vendor] = Stream(dir, frames, kTopFirst, &chroma[vendor]);
    }
    ASSERT_EQ(outputs[0].size(), 14u);
    for (size_t k = 0; k < outputs[0].size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(deinterlacetest::FirstDifference(outputs[0][k], outputs[1][k]), "");
        EXPECT_EQ(deinterlacetest::FirstDifference(chroma[0][k], chroma[1][k]), "");
    }
}

// Widths that are no multiple of four keep their width (1366 pixels give 1366, not 1368).
TEST_F(DeinterlaceDirTest, OutputKeepsTheInputWidth) {
    for (int width : {1366, 854}) {
        SCOPED_TRACE(width);
        NEBRefPtr<DeinterlaceDir> dir = Dir();
        const Plane frame = cliptest::BlurredTexture(width, 64, 2);
        NEBRefPtr<NEBCSurface> in = Surface(frame, nullptr, kTopFirst);
        NEBRefPtr<NEBCSurface> last;
        for (int k = 0; k < 6; ++k) {
            const Call c = Run(dir, in);
            if (c.out) last = c.out;
        }
        ASSERT_TRUE(last);
        // The plane as wide as the input's (the platform gives a 1366-pixel plane rows of 1368).
        EXPECT_EQ(last->GetPlane(neb::compute::NEBC_PLANE_Y)->GetWidth(),
                  in->GetPlane(neb::compute::NEBC_PLANE_Y)->GetWidth());
        EXPECT_EQ(ReadLuma(last).width, ReadLuma(in).width);
        // The picture behind the output is as wide as the input, not as its rows of whole texels.
        neb::NEBInterface* raw = nullptr;
        ASSERT_EQ(last->GetPictureBuffer(&raw), neb::NEB_OK);
        const NEBRefPtr<neb::NEBPictureBuffer> picture(raw);
        raw->Release();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->GetWidth(), width);
        EXPECT_EQ(last->GetPlane(neb::compute::NEBC_PLANE_Y)->GetHeight(), 64);
    }
}

TEST_F(DeinterlaceDirTest, RefusesMissingAndNonNV12Input) {
    NEBRefPtr<DeinterlaceDir> dir = Dir();
    NEBCSurface* out = nullptr;
    EXPECT_EQ(dir->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"DeinterlaceDir", L"Execute invalid param"));
    NEBRefPtr<NEBCSurface> bgra;
    ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_BGRA,
                                                         neb::compute::NEBC_UNSIGNED_INT8, 64, 32, 0, 0, nullptr,
                                                         &bgra),
              neb::NEB_OK);
    bgra->SetFrameType(kTopFirst);
    EXPECT_EQ(dir->Execute(bgra, &out), neb::NEB_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(dir->IsKernelTypeSupported(2));
    EXPECT_FALSE(dir->IsKernelTypeSupported(3));
}

// Kernel types 1 and 2 have no holder; a holder whose kernels could not be fetched says so.
TEST_F(DeinterlaceDirTest, MissingKernelsAreReportedNotUsed) {
    NEBRefPtr<NEBCSurface> in = Surface(cliptest::BlurredTexture(64, 16, 3), nullptr, kSingleTop);
    {
        NEBRefPtr<DeinterlaceDir> dir = Dir();
        ASSERT_EQ(dir->SetKernelType(1), neb::NEB_OK);
        for (int k = 0; k < 4; ++k) Run(dir, in);
        const Call c = Run(dir, in);
        EXPECT_EQ(c.result, neb::NEB_NOT_IMPLEMENTED);
        EXPECT_FALSE(c.out);
    }
    noisetest::Faults faults;
    faults.noKernels = true;
    NEBRefPtr<noisetest::FaultyDevice> device = new noisetest::FaultyDevice(device_, &faults);
    NEBRefPtr<DeinterlaceDir> dir = Dir(device);
    faults.noKernels = false;
    for (int k = 0; k < 4; ++k) Run(dir, in);
    const Call c = Run(dir, in);
    EXPECT_EQ(c.result, neb::NEB_NOT_INITIALIZED);
    EXPECT_FALSE(c.out);
    EXPECT_TRUE(Traced(L"DeinterlaceDirGPU", L"ExecutePullDownDetect no kernel"));
}

// A memory factory whose n-th creation of an 8-bit plane fails (0 the next, -1 none).
class PlaneFaultyMemory : public noisetest::FaultyMemory {
public:
    PlaneFaultyMemory(neb::compute::NEBCMemoryFactory* real, noisetest::Faults* faults, int* failPlaneAt)
        : FaultyMemory(real, faults), m_failPlaneAt(failPlaneAt) {}
    neb::NEB_ERROR CreatePlane(neb::compute::NEBC_PLANE_TYPE type, neb::compute::NEBC_CHANNEL_TYPE channels,
                               int32_t width, int32_t height, int32_t hpitch, int32_t vpitch, const void* data,
                               neb::compute::NEBCPlane** out) override {
        // Only the maps count: they are the 8-bit planes (fields are made with 32-bit texels).
        if (channels != neb::compute::NEBC_UNSIGNED_INT8)
            return FaultyMemory::CreatePlane(type, channels, width, height, hpitch, vpitch, data, out);
        if (*m_failPlaneAt == 0) {
            *m_failPlaneAt = -1;
            return neb::NEB_OPENCL_FAILED;
        }
        if (*m_failPlaneAt > 0) --*m_failPlaneAt;
        return FaultyMemory::CreatePlane(type, channels, width, height, hpitch, vpitch, data, out);
    }

private:
    int* m_failPlaneAt;
};

class PlaneFaultyDevice : public noisetest::FaultyDevice {
public:
    PlaneFaultyDevice(neb::compute::NEBCDevice* real, noisetest::Faults* faults, int* failPlaneAt)
        : FaultyDevice(real, faults), m_memory(new PlaneFaultyMemory(real->GetMemoryFactory(), faults, failPlaneAt)) {}
    NEBRefPtr<neb::compute::NEBCMemoryFactory> GetMemoryFactory() override { return m_memory; }

private:
    NEBRefPtr<neb::compute::NEBCMemoryFactory> m_memory;
};

// A plane creation that fails while the maps are made again is returned; the old maps stay
// whole, the next call makes the new set and runs, and nothing ends the process.
TEST_F(DeinterlaceDirTest, FailedMapCreationIsReturnedAndRetried) {
    // The counted creations: the direction map, then per history index a motion map (made again
    // as wide as its padded rows) and two difference maps.
    for (int failAt : {1, 3, 6}) {
        SCOPED_TRACE(failAt);
        noisetest::Faults faults;
        int failPlaneAt = -1;
        NEBRefPtr<PlaneFaultyDevice> device = new PlaneFaultyDevice(device_, &faults, &failPlaneAt);
        NEBRefPtr<DeinterlaceDir> dir = Dir(device);
        NEBRefPtr<NEBCSurface> small = Surface(cliptest::BlurredTexture(64, 16, 3), nullptr, kSingleTop);
        NEBRefPtr<NEBCSurface> large = Surface(cliptest::BlurredTexture(96, 24, 4), nullptr, kSingleTop);
        for (int k = 0; k < 5; ++k) ASSERT_TRUE(Run(dir, small).out || k < 4);
        failPlaneAt = failAt;
        const Call failed = Run(dir, large);
        EXPECT_EQ(failed.result, neb::NEB_OPENCL_FAILED);
        EXPECT_FALSE(failed.out);
        EXPECT_EQ(dir->GetDirectionMap()->GetWidth(), 64);
        const Call retried = Run(dir, large);
        EXPECT_EQ(retried.result, neb::NEB_OK);
        ASSERT_TRUE(retried.out);
        EXPECT_EQ(dir->GetDirectionMap()->GetWidth(), 96);
    }
}

}  // namespace
