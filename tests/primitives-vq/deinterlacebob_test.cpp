// Bob: the kernel against the CPU reference at the common sizes, the field order of each frame
// type, the edge rows, and the refusals.
#include <gtest/gtest.h>

#include <vector>

#include "Deinterlacer/deinterlacebob.h"
#include "bob_reference.h"
#include "deinterlace_test_support.h"

namespace {

using cliptest::Plane;
using deinterlacetest::DeinterlaceTest;
using neb::NEBRefPtr;
using neb::compute::DeinterlaceBob;
using neb::compute::NEBCSurface;

class DeinterlaceBobTest : public DeinterlaceTest {
protected:
    NEBRefPtr<DeinterlaceBob> Bob() { return NEBRefPtr<DeinterlaceBob>(new DeinterlaceBob(device_, nullptr)); }
    // Bytes spread over the whole range, different for every seed.
    static Plane Noise(int width, int height, uint32_t seed) {
        return cliptest::AddGaussianNoise(Plane(width, height, 128), 70.0, seed);
    }
};

TEST_F(DeinterlaceBobTest, KernelEqualsTheReferenceAtCommonSizes) {
    struct Size {
        int width, height;
    };
    for (bool vendor : {true, false}) {
        UseVendorFunctions(vendor);
        for (const Size size : {Size{1920, 1080}, Size{1366, 768}, Size{854, 480}, Size{720, 480}}) {
            const Plane luma = Noise(size.width, size.height, static_cast<uint32_t>(size.width));
            const Plane chroma = Noise(size.width, size.height / 2, static_cast<uint32_t>(size.height));
            for (bool isOdd : {false, true}) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << (isOdd ? " odd" : " even")
                                                << (vendor ? " shared" : " copied"));
                NEBRefPtr<NEBCSurface> in = Surface(
                    luma, &chroma, isOdd ? neb::NEBFT_FIELD_SINGLE_ODD : neb::NEBFT_FIELD_SINGLE_EVEN);
                NEBRefPtr<NEBCSurface> out;
                ASSERT_EQ(Bob()->Execute(in, &out), neb::NEB_OK);
                ASSERT_TRUE(out);
                // The planes as the surface holds them, over their whole width (a plane may be a
                // little wider than asked for: 1366 pixels give rows of 1368).
                EXPECT_EQ(deinterlacetest::FirstDifference(ReadLuma(out), cliptest::BobReference(ReadLuma(in), isOdd)),
                          "");
                EXPECT_EQ(deinterlacetest::FirstDifference(ReadChroma(out),
                                                           cliptest::BobReference(ReadChroma(in), isOdd)),
                          "");
            }
        }
    }
}

// Planes made with a width that is no multiple of four (1366 and 854 pixels; chroma of 683 and
// 427 pairs) are written to the last byte of each row.
TEST_F(DeinterlaceBobTest, WritesWholeRowsOfPlanesOfAnyWidth) {
    for (int width : {1366, 854}) {
        SCOPED_TRACE(width);
        const int height = 8;
        NEBRefPtr<neb::compute::NEBCPlane> luma, chroma;
        auto factory = device_->GetMemoryFactory();
        ASSERT_EQ(factory->CreatePlane(neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT8, width, height,
                                       0, 0, nullptr, &luma),
                  neb::NEB_OK);
        ASSERT_EQ(factory->CreatePlane(neb::compute::NEBC_PLANE_UV, neb::compute::NEBC_UNSIGNED_INT8, width / 2,
                                       height / 2, 0, 0, nullptr, &chroma),
                  neb::NEB_OK);
        ASSERT_EQ(luma->GetWidth(), width);
        ASSERT_EQ(luma->GetHPitch(), chroma->GetHPitch());
        Write(luma, Noise(width, height, 1));
        Write(chroma, Noise(width, height / 2, 2));
        const int32_t pitch = luma->GetHPitch();
        const std::vector<uint8_t> sentinel(static_cast<size_t>(pitch) * height, 0xEE);
        NEBRefPtr<neb::compute::NEBCBuffer> outY, outUV;
        ASSERT_EQ(factory->CreateBuffer(pitch * height, sentinel.data(), &outY), neb::NEB_OK);
        ASSERT_EQ(factory->CreateBuffer(pitch * height / 2, sentinel.data(), &outUV), neb::NEB_OK);
        ASSERT_EQ(Bob()->Execute(luma, chroma, false, outY, outUV, pitch), neb::NEB_OK);
        struct Pair {
            neb::compute::NEBCPlane* in;
            neb::compute::NEBCBuffer* out;
        };
        for (const Pair& p : {Pair{luma, outY}, Pair{chroma, outUV}}) {
            const Plane expected = cliptest::BobReference(Read(p.in), false);
            std::vector<uint8_t> bytes(p.out->GetSize());
            ASSERT_EQ(p.out->CopyToSystemMemory(p.out->GetSize(), 0, bytes.data(), true), neb::NEB_OK);
            Plane got(expected.width, expected.height);
            for (int y = 0; y < got.height; ++y)
                std::copy_n(&bytes[static_cast<size_t>(y) * pitch], got.width, &got.at(0, y));
            EXPECT_EQ(expected.width, width);
            EXPECT_EQ(deinterlacetest::FirstDifference(got, expected), "");
        }
    }
}

// A chroma plane of an odd number of rows (frame heights 18 and 146 give 9 and 73) ends in a
// row pair of one row: the even field's own last row, or a missing row below the odd field's
// last one, which repeats that row. Every row of every output is written, in both field orders,
// as the reference gives it, whatever the memory held before.
TEST_F(DeinterlaceBobTest, OddChromaHeightsWriteEveryRow) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{22, 18}, Size{178, 146}}) {
        const Plane luma = Noise(size.width, size.height, 3);
        const Plane chroma = Noise(size.width, (size.height + 1) / 2, 4);
        for (int32_t type : {neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height
                                            << (type == neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST ? " tff" : " bff"));
            PoisonPool(size.width, size.height, 0xA5);
            NEBRefPtr<DeinterlaceBob> bob = Bob();
            NEBRefPtr<NEBCSurface> in = Surface(luma, &chroma, type);
            ASSERT_EQ(ReadChroma(in).height, (size.height + 1) / 2);
            // Both outputs held, so that each is made in a surface of its own from the pool.
            NEBRefPtr<NEBCSurface> outs[2];
            for (int call = 0; call < 2; ++call) {
                const bool isOdd = (type == neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST) == (call == 0);
                SCOPED_TRACE(isOdd ? "odd field" : "even field");
                ASSERT_EQ(bob->Execute(in, &outs[call]), call == 0 ? neb::NEB_REPEAT : neb::NEB_OK);
                ASSERT_TRUE(outs[call]);
                EXPECT_EQ(deinterlacetest::FirstDifference(ReadChroma(outs[call]),
                                                           cliptest::BobReference(ReadChroma(in), isOdd)),
                          "");
                EXPECT_EQ(deinterlacetest::FirstDifference(ReadLuma(outs[call]),
                                                           cliptest::BobReference(ReadLuma(in), isOdd)),
                          "");
            }
        }
    }
}

// Bytes 10 and 13 average to 11, 10 and 14 to 12; the even field's last row and the odd
// field's first row repeat their neighbour, and so does the odd field's last row at an odd
// height, where the even field's last missing row lies between two of its own rows.
TEST_F(DeinterlaceBobTest, AveragesTruncateAndOuterRowsRepeat) {
    struct Case {
        const char* name;
        int32_t frameType;
        std::vector<int> rows;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"even field", neb::NEBFT_FIELD_SINGLE_EVEN, {10, 99, 13, 99}, {10, 11, 13, 13}},
        {"odd field", neb::NEBFT_FIELD_SINGLE_ODD, {99, 10, 99, 14}, {10, 10, 12, 14}},
        {"odd field, odd height", neb::NEBFT_FIELD_SINGLE_ODD, {99, 10, 99, 14, 99}, {10, 10, 12, 14, 14}},
        {"even field, odd height", neb::NEBFT_FIELD_SINGLE_EVEN, {10, 99, 13, 99, 20}, {10, 11, 13, 16, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int height = static_cast<int>(c.rows.size());
        Plane luma(16, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 16; ++x) luma.at(x, y) = static_cast<uint8_t>(c.rows[static_cast<size_t>(y)]);
        PoisonPool(16, height, 0xA5);
        NEBRefPtr<NEBCSurface> out;
        ASSERT_EQ(Bob()->Execute(Surface(luma, nullptr, c.frameType), &out), neb::NEB_OK);
        const Plane result = ReadLuma(out);
        ASSERT_EQ(result.height, height);
        for (int y = 0; y < height; ++y) EXPECT_EQ(result.at(15, y), c.expected[static_cast<size_t>(y)]) << y;
    }
}

// Each call's output shows which field it came from: even rows hold 50, odd rows 150.
TEST_F(DeinterlaceBobTest, FieldsComeInTheOrderOfTheFrameType) {
    Plane luma(32, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x) luma.at(x, y) = y % 2 ? 150 : 50;
    struct Case {
        const char* name;
        int32_t frameType;
        std::vector<std::pair<neb::NEB_ERROR, int>> calls;  // result, value of the output's rows
    };
    const Case cases[] = {
        {"even first", neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, {{neb::NEB_REPEAT, 50}, {neb::NEB_OK, 150}}},
        {"odd first", neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST, {{neb::NEB_REPEAT, 150}, {neb::NEB_OK, 50}}},
        {"single even", neb::NEBFT_FIELD_SINGLE_EVEN, {{neb::NEB_OK, 50}, {neb::NEB_OK, 50}}},
        {"single odd", neb::NEBFT_FIELD_SINGLE_ODD, {{neb::NEB_OK, 150}, {neb::NEB_OK, 150}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NEBRefPtr<DeinterlaceBob> bob = Bob();
        NEBRefPtr<NEBCSurface> in = Surface(luma, nullptr, c.frameType);
        for (const auto& call : c.calls) {
            NEBRefPtr<NEBCSurface> out;
            ASSERT_EQ(bob->Execute(in, &out), call.first);
            ASSERT_TRUE(out);
            EXPECT_NE(static_cast<NEBCSurface*>(out), static_cast<NEBCSurface*>(in));
            EXPECT_EQ(ReadLuma(out), Plane(32, 8, static_cast<uint8_t>(call.second)));
            EXPECT_EQ(out->GetPts(), -1);
            EXPECT_EQ(out->GetDuration(), -1);
        }
    }
    // A single field between two interleaved calls leaves the second field pending.
    NEBRefPtr<DeinterlaceBob> bob = Bob();
    NEBRefPtr<NEBCSurface> out;
    EXPECT_EQ(bob->Execute(Surface(luma, nullptr, neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST), &out), neb::NEB_REPEAT);
    out = nullptr;
    EXPECT_EQ(bob->Execute(Surface(luma, nullptr, neb::NEBFT_FIELD_SINGLE_ODD), &out), neb::NEB_REPEAT);
    out = nullptr;
    EXPECT_EQ(bob->Execute(Surface(luma, nullptr, neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST), &out), neb::NEB_OK);
    // Reset forgets it.
    EXPECT_EQ(bob->Execute(Surface(luma, nullptr, neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST), &out), neb::NEB_REPEAT);
    EXPECT_EQ(bob->Reset(), neb::NEB_OK);
    out = nullptr;
    EXPECT_EQ(bob->Execute(Surface(luma, nullptr, neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST), &out), neb::NEB_REPEAT);
}

TEST_F(DeinterlaceBobTest, RefusalsGiveTheirCodesAndNoOutput) {
    const Plane luma(16, 4, 7);
    NEBRefPtr<NEBCSurface> bgra;
    ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_BGRA,
                                                         neb::compute::NEBC_UNSIGNED_INT8, 16, 4, 0, 0, nullptr,
                                                         &bgra),
              neb::NEB_OK);
    bgra->SetFrameType(neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST);
    struct Case {
        const char* name;
        NEBRefPtr<NEBCSurface> in;
        int32_t kernelType;
        neb::NEB_ERROR result;
        const wchar_t* trace;
    };
    const Case cases[] = {
        {"no input", nullptr, 0, neb::NEB_INVALID_PARAM, L"Execute invalid param"},
        {"progressive", Surface(luma, nullptr, neb::NEBFT_FRAME_PROGRESSIVE), 0, neb::NEB_FAIL, nullptr},
        {"unknown frame type", Surface(luma, nullptr, 0x03000000), 0, neb::NEB_FAIL, nullptr},
        {"no luma plane", bgra, 0, neb::NEB_FORMAT_NOT_SUPPORTED, L"Execute input is not NV12 (format 2)"},
        {"kernel type without holder", Surface(luma, nullptr, neb::NEBFT_FIELD_SINGLE_EVEN), 1,
         neb::NEB_NOT_IMPLEMENTED, L"Execute no kernels for kernel type 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NEBRefPtr<DeinterlaceBob> bob = Bob();
        ASSERT_EQ(bob->SetKernelType(c.kernelType), neb::NEB_OK);
        neb::compute::NEBCSurface* out = nullptr;
        trace_.traces.clear();
        EXPECT_EQ(bob->Execute(c.in, &out), c.result);
        EXPECT_EQ(out, nullptr);
        if (c.trace) {
            EXPECT_TRUE(Traced(L"DeinterlaceBob", c.trace));
        }
        // The field state is untouched: a good frame still starts with its first field.
        if (c.kernelType == 0) {
            NEBRefPtr<NEBCSurface> first;
            EXPECT_EQ(bob->Execute(Surface(luma, nullptr, neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST), &first),
                      neb::NEB_REPEAT);
        }
    }
    NEBRefPtr<DeinterlaceBob> bob = Bob();
    EXPECT_EQ(bob->SetKernelType(2), neb::NEB_NOT_IMPLEMENTED);
}

TEST(DeinterlaceBobWorkSizeTest, WholeWordsByRowPairs) {
    struct Case {
        int32_t rowBytes, height;
        size_t global0, global1;
    };
    // 1366 and 854 bytes need 342 and 214 words: the partial last word is written too; 33 rows
    // need 17 row pairs, the last of one row.
    const Case cases[] = {{1920, 1080, 480, 544}, {1366, 768, 352, 384}, {854, 480, 224, 240},
                          {720, 480, 192, 240}, {1366, 384, 352, 192}, {4, 2, 16, 16},
                          {356, 33, 96, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rowBytes);
        size_t local[3] = {16, 16, 1}, global[3] = {};
        neb::compute::DeinterlaceBobGPU::GetWorkSize(c.rowBytes, c.height, local, global);
        EXPECT_EQ(global[0], c.global0);
        EXPECT_EQ(global[1], c.global1);
        EXPECT_EQ(global[2], 1u);
    }
}

}  // namespace
