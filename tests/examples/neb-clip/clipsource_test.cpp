#include "clipsource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace nebclip {
namespace {

const int kW = 64, kH = 48;

std::vector<uint8_t> Generated(int index, bool interlaced, int width = kW, int height = kH) {
    std::vector<uint8_t> frame(NV12FrameBytes(width, height));
    GenerateFrame(width, height, index, interlaced, frame.data());
    return frame;
}

// The rows of one parity of a frame, luma then chroma.
std::vector<uint8_t> RowsOfParity(const std::vector<uint8_t>& frame, int parity) {
    std::vector<uint8_t> rows;
    for (int y = parity; y < kH + kH / 2; y += 2) {
        // Chroma rows start at row kH, which is even, so parity carries over.
        rows.insert(rows.end(), frame.begin() + size_t(y) * kW, frame.begin() + size_t(y + 1) * kW);
    }
    return rows;
}

TEST(GeneratedClip, SameArgumentsGiveSameBytes) {
    EXPECT_EQ(Generated(7, false), Generated(7, false));
    EXPECT_EQ(Generated(7, true), Generated(7, true));
    EXPECT_NE(Generated(7, false), Generated(8, false));  // it moves
    EXPECT_NE(Generated(0, false, 64, 48), std::vector<uint8_t>(NV12FrameBytes(64, 48), 0));
}

TEST(GeneratedClip, InterlacedFramesHoldFieldsOfOneMovingSource) {
    for (int index : {0, 5}) {
        SCOPED_TRACE(index);
        const std::vector<uint8_t> progressive = Generated(index, false), interlaced = Generated(index, true);
        // The first field is the source at the frame's own time; the second is half a frame later.
        EXPECT_EQ(RowsOfParity(interlaced, 0), RowsOfParity(progressive, 0));
        EXPECT_NE(RowsOfParity(interlaced, 1), RowsOfParity(progressive, 1));
        // Bottom field first: the odd rows are the first field.
        std::vector<uint8_t> bottomFirst(NV12FrameBytes(kW, kH));
        GenerateFrame(kW, kH, index, true, bottomFirst.data(), true);
        EXPECT_EQ(RowsOfParity(bottomFirst, 1), RowsOfParity(progressive, 1));
        EXPECT_NE(RowsOfParity(bottomFirst, 0), RowsOfParity(progressive, 0));
    }
}

TEST(GeneratedClip, ReadsOnlyFramesOfTheClip) {
    auto clip = MakeGeneratedClip(kW, kH, 3, true);
    ASSERT_EQ(clip->FrameCount(), 3);
    std::vector<uint8_t> frame(clip->FrameBytes());
    std::string error;
    ASSERT_TRUE(clip->ReadFrame(2, frame.data(), &error)) << error;
    EXPECT_EQ(frame, Generated(2, true));
    EXPECT_FALSE(clip->ReadFrame(3, frame.data(), &error));
    EXPECT_FALSE(clip->ReadFrame(-1, frame.data(), &error));
}

class RawClipTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = ::testing::TempDir() + "neb-clip-raw-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".yuv";
    }
    void TearDown() override { std::filesystem::remove(m_path); }

    // A file of `bytes` bytes: byte i of frame k is (k * 37 + i) & 0xFF.
    void WriteFile(size_t bytes) {
        FILE* file = std::fopen(m_path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const size_t frameBytes = NV12FrameBytes(kW, kH);
        for (size_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>(((i / frameBytes) * 37 + i % frameBytes) & 0xFF), file);
        std::fclose(file);
    }

    std::string m_path;
};

TEST_F(RawClipTest, SizeChecks) {
    const size_t frame = NV12FrameBytes(kW, kH);
    const struct {
        size_t bytes;
        int frames;        // asked for; 0 = all
        int expected;      // frames in the clip; -1 = refused
        const char* message;
    } cases[] = {
        {3 * frame, 0, 3, ""},
        {3 * frame, 2, 2, ""},
        {3 * frame, 3, 3, ""},
        {3 * frame, 4, -1, "too short for 4 frames"},
        {3 * frame + 1, 0, -1, "not a whole number of frames"},
        {3 * frame + 1, 3, 3, ""},
        {frame - 1, 1, -1, "too short for 1 frames"},
        {0, 0, -1, "not a whole number of frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + std::to_string(c.frames) + " frames");
        WriteFile(c.bytes);
        std::string error;
        auto clip = OpenRawClip(m_path, kW, kH, c.frames, &error);
        if (c.expected < 0) {
            EXPECT_EQ(clip, nullptr);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            EXPECT_NE(error.find(m_path), std::string::npos) << error;
        } else {
            ASSERT_NE(clip, nullptr) << error;
            EXPECT_EQ(clip->FrameCount(), c.expected);
        }
    }
}

TEST_F(RawClipTest, ReadsEachFrameWhole) {
    const size_t frameBytes = NV12FrameBytes(kW, kH);
    WriteFile(3 * frameBytes);
    std::string error;
    auto clip = OpenRawClip(m_path, kW, kH, 0, &error);
    ASSERT_NE(clip, nullptr) << error;
    std::vector<uint8_t> frame(frameBytes);
    for (int k : {2, 0, 1}) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(clip->ReadFrame(k, frame.data(), &error)) << error;
        EXPECT_EQ(frame.front(), (k * 37) & 0xFF);
        EXPECT_EQ(frame.back(), (k * 37 + frameBytes - 1) & 0xFF);
    }
    EXPECT_FALSE(clip->ReadFrame(3, frame.data(), &error));
}

// A side of 0 (or below) or a negative count has no frames to give: refused with a message, as
// any other clip the file cannot give, never a division by zero.
TEST_F(RawClipTest, NoSizeIsRefused) {
    WriteFile(3 * NV12FrameBytes(kW, kH));
    const char* const side = "each side must be above 0";
    const char* const count = "the frame count cannot be negative (0 takes every frame)";
    const struct {
        int width, height, frames;
        bool badSide, badCount;  // which refusal the message names
    } cases[] = {{6, 0, 0, true, false},   {0, 6, 1, true, false},   {0, 0, 0, true, false},
                 {-2, kH, 0, true, false}, {kW, -4, 1, true, false}, {kW, kH, -1, false, true},
                 {0, kH, -3, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.frames));
        std::string error;
        RawClipFailure failure = RawClipFailure::None;
        EXPECT_EQ(OpenRawClip(m_path, c.width, c.height, c.frames, &error, &failure), nullptr);
        EXPECT_EQ(failure, RawClipFailure::Unusable);
        EXPECT_NE(error.find(m_path + ": no clip of"), std::string::npos) << error;
        EXPECT_EQ(error.find(side) != std::string::npos, c.badSide) << error;
        EXPECT_EQ(error.find(count) != std::string::npos, c.badCount) << error;
    }
}

TEST_F(RawClipTest, MissingFileIsRefused) {
    std::string error;
    RawClipFailure failure = RawClipFailure::None;
    EXPECT_EQ(OpenRawClip(m_path + ".absent", kW, kH, 0, &error, &failure), nullptr);
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_EQ(failure, RawClipFailure::Unusable);
}

// A FIFO without a writer would block a plain open for ever; a folder has no frames to give.
// Both are refused at once, named, without being read.
TEST_F(RawClipTest, WhatIsNoRegularFileIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(m_path.c_str(), 0600), 0);
    const std::string folder = m_path + ".d";
    std::filesystem::create_directory(folder);
    const struct {
        std::string path;
        const char* kind;
    } cases[] = {{m_path, "(a FIFO)"}, {folder, "(a folder)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (int frames : {0, 1}) {
            std::string error;
            RawClipFailure failure = RawClipFailure::None;
            EXPECT_EQ(OpenRawClip(c.path, kW, kH, frames, &error, &failure), nullptr);
            EXPECT_EQ(failure, RawClipFailure::NotAFile);
            EXPECT_EQ(error, c.path + ": not a regular file " + c.kind);
        }
    }
    std::filesystem::remove(folder);
}

}  // namespace
}  // namespace nebclip
