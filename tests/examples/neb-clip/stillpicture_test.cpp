/*
 * Checks three helpers: WritePpm, which turns padded four-byte pixels into a binary PPM;
 * ReadDumpFrame, which takes one whole frame out of a raw dump; and FormatReport, which words the
 * counts and times of a run. The file tests work in the test temporary folder and remove what they
 * made, and failures are judged by their message as well as by the result.
 */
#include "stillpicture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clipreport.h"

namespace nebclip {
namespace {

TEST(StillPicture, WritesRgbRowsTopFirst) {
    // 2 x 2 pixels, rows padded to 12 bytes; the padding and X bytes must not show up.
    const uint8_t bgrx[] = {1, 2, 3, 99, 4, 5, 6, 99, 77, 77, 77, 77,
                            7, 8, 9, 99, 10, 11, 12, 99, 77, 77, 77, 77};
    const std::string path = ::testing::TempDir() + "neb-clip-still.ppm";
    std::string error;
    ASSERT_TRUE(WritePpm(path, bgrx, 2, 2, 12, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each pixel drops its fourth byte and turns round, so 1, 2, 3, 99 becomes 3, 2, 1. The
    // escapes are octal: \11\10\7 is 9, 8, 7 and \14\13\12 is 12, 11, 10.
    EXPECT_EQ(bytes, std::string("P6\n2 2\n255\n") + std::string("\3\2\1\6\5\4\11\10\7\14\13\12", 12));
    std::filesystem::remove(path);
    EXPECT_FALSE(WritePpm(::testing::TempDir() + "absent-folder/x.ppm", bgrx, 2, 2, 12, &error));
    EXPECT_NE(error.find("cannot create: No such file or directory"), std::string::npos) << error;
    // A full disk shows when the buffered bytes go out at the latest.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(WritePpm("/dev/full", bgrx, 2, 2, 12, &error));
        EXPECT_EQ(error, "/dev/full: cannot write: No space left on device");
    }
}

TEST(StillPicture, ReadsOneWholeFrameOfADump) {
    const std::string path = ::testing::TempDir() + "neb-clip-dump.rgb";
    {
        // The inner scope closes the stream, so all ten bytes are in the file before it is read.
        std::ofstream out(path, std::ios::binary);
        out << "aaaabbbbcc";  // two frames of 4 bytes and a cut third
    }
    // With 4-byte frames, frame 2 would need bytes 8 to 11 and the file ends after byte 9, so it
    // is refused like an index past the end or below 0.
    const struct {
        int index;
        bool ok;
        const char* bytes;
    } cases[] = {{0, true, "aaaa"}, {1, true, "bbbb"}, {2, false, ""}, {3, false, ""}, {-1, false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        std::vector<uint8_t> frame;
        std::string error;
        ASSERT_EQ(ReadDumpFrame(path, 4, c.index, &frame, &error), c.ok) << error;
        if (c.ok)
            EXPECT_EQ(std::string(frame.begin(), frame.end()), c.bytes);
        else
            EXPECT_NE(error.find("holds no frame"), std::string::npos) << error;
    }
    std::filesystem::remove(path);
}

TEST(ClipReport, CountsTimesAndSpeed) {
    RunSummary s;
    // Speed counts the frames that came out: 120 / 4.0 gives 30.0, where the frames in would give
    // 15.0.
    s.framesIn = 60, s.framesOut = 120, s.seconds = 4.0;
    s.haveTimes = true, s.averageMs = 12, s.minimumMs = 8, s.maximumMs = 31;
    EXPECT_EQ(FormatReport(s),
              "frames in: 60, frames out: 120\n"
              "processing time: average 12 ms, minimum 8 ms, maximum 31 ms\n"
              "frames per second: 30.0\n");
    // Times and seconds stay at their defaults, so the report must say so in words and print a
    // dash in place of a speed.
    RunSummary shortRun;
    shortRun.framesIn = shortRun.framesOut = 12;
    EXPECT_EQ(FormatReport(shortRun),
              "frames in: 12, frames out: 12\n"
              "processing time: not published (the transform gives it every 30 frames)\n"
              "frames per second: -\n");
}

}  // namespace
}  // namespace nebclip
