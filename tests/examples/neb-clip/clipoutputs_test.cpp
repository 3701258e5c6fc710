/*
 * Checks that PrepareOutputs either refuses a clip's output paths and leaves the folder as it was,
 * or opens the outputs without cutting them. The table test builds a temporary folder for each
 * row, turns the row's paths into paths below it, parses the arguments into ClipOptions and makes
 * the call. Its picture of the folder has to be taken after the layout and before the call,
 * because a refusal is judged by comparing the two states. The second test starts from an output
 * that already holds bytes.
 */
#include "clipoutputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../../platform/test_support.h"

namespace nebclip {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, so a
// comparison with known bytes fails instead of throwing.
std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// EXPECT_TRUE, since the fatal ASSERT form returns without a value and does not compile in a
// function that returns ClipOptions.
ClipOptions Parsed(const std::vector<std::string>& args) {
    ClipOptions options;
    std::string error;
    EXPECT_TRUE(ParseClipOptions(args, &options, &error)) << error;
    return options;
}

// Each row lays out the folder, runs the check with the given arguments (paths below the
// folder) and names what must come of it. A refusal opens nothing for writing: no output
// appears, and what was there keeps its bytes.
TEST(ClipOutputs, AreRefusedOrOpenedBeforeTheFirstFrame) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> lay;
        // Paths are relative here; the loop below puts the folder in front of the word after
        // --input or --output.
        std::vector<std::string> args;
        OutputCheck expected;
        const char* message;  // part of the error; "" for Ready
    };
    // The temporary stream is destroyed at the end of the statement, which flushes and closes it,
    // so the bytes are on disk before the check looks.
    const auto writeInput = [](const fs::path& folder) { std::ofstream(folder / "in.yuv") << "frames"; };
    // One --output o.yuv also stands for o.ini and o.yuv.md5.txt, so rows can collide with a name
    // that no argument spells out, as the input o.ini does.
    const Row rows[] = {
        {"new files", [](const fs::path&) {}, {"--generate", "64x48", "--output", "o.yuv"}, OutputCheck::Ready, ""},
        {"a FIFO, at once", [](const fs::path& f) { ASSERT_EQ(mkfifo((f / "o.yuv").c_str(), 0600), 0); },
         {"--generate", "64x48", "--output", "o.yuv"}, OutputCheck::Refused, "o.yuv: not a regular file (a FIFO)"},
        {"the digest log a FIFO", [](const fs::path& f) { ASSERT_EQ(mkfifo((f / "o.yuv.md5.txt").c_str(), 0600), 0); },
         {"--generate", "64x48", "--output", "o.yuv"}, OutputCheck::Refused, "o.yuv.md5.txt: not a regular file (a FIFO)"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f / "o.yuv"); },
         {"--generate", "64x48", "--output", "o.yuv"}, OutputCheck::Refused, "not a regular file (a folder)"},
        {"a device", [](const fs::path& f) { fs::create_symlink("/dev/null", f / "o.yuv"); },
         {"--generate", "64x48", "--output", "o.yuv"}, OutputCheck::Refused, "not a regular file (a device)"},
        {"the input", writeInput, {"--input", "in.yuv", "--size", "64x48", "--output", "in.yuv"},
         OutputCheck::Refused, "in.yuv is the input file"},
        {"the input by a link", [&](const fs::path& f) { writeInput(f), fs::create_hard_link(f / "in.yuv", f / "o.yuv"); },
         {"--input", "in.yuv", "--size", "64x48", "--output", "o.yuv"}, OutputCheck::Refused, "o.yuv is the input file"},
        {"the input as the description", [](const fs::path& f) { std::ofstream(f / "o.ini") << "frames"; },
         {"--input", "o.ini", "--size", "64x48", "--output", "o.yuv"}, OutputCheck::Refused, "o.ini is the input file"},
        {"a missing folder", [](const fs::path&) {}, {"--generate", "64x48", "--output", "absent/o.yuv"},
         OutputCheck::Unwritable, "absent/o.yuv: No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platformtest::TempFolder folder("neb-clip-outputs");
        row.lay(folder.path());
        std::vector<std::string> args = row.args;
        // Starts at 1 because each word is judged by the one before it: o.yuv after --output gets
        // the folder in front, 64x48 after --generate stays.
        for (size_t i = 1; i < args.size(); ++i)
            if (args[i - 1] == "--input" || args[i - 1] == "--output") args[i] = (folder.path() / args[i]).string();
        const ClipOptions options = Parsed(args);
        // What the folder holds: every name, and the bytes of the regular files.
        const auto look = [&] {
            std::vector<std::pair<std::string, std::string>> held;
            // Reading is limited to regular files: opening a FIFO that has no writer would block
            // the test. FIFOs, folders and the link to /dev/null count by name, with empty bytes.
            for (const auto& entry : fs::directory_iterator(folder.path()))
                held.emplace_back(entry.path().filename(), entry.is_regular_file() ? Contents(entry.path()) : "");
            // directory_iterator promises no order, so two pictures of the same folder compare
            // equal only once sorted.
            std::sort(held.begin(), held.end());
            return held;
        };
        const auto before = look();

        std::string error;
        // With a plain blocking open for writing, the FIFO rows would hang here for want of a
        // reader.
        EXPECT_EQ(PrepareOutputs(options, &error), row.expected);
        if (row.expected == OutputCheck::Ready) {
            // Every output exists now, made before any frame.
            for (const char* name : {"o.yuv", "o.ini", "o.yuv.md5.txt"})
                EXPECT_TRUE(fs::is_regular_file(folder.path() / name)) << name;
        } else {
            EXPECT_NE(error.find(row.message), std::string::npos) << error;
            EXPECT_EQ(look(), before) << "nothing made, nothing cut";
        }
    }
}

// The Ready row of the table starts from an empty folder and cannot tell an open that cuts from
// one that does not. Here ten old bytes are in the way and must all survive.
TEST(ClipOutputs, AnExistingFileIsOpenedButNotCut) {
    platformtest::TempFolder folder("neb-clip-outputs");
    std::ofstream(folder.path() / "o.yuv") << "old frames";
    std::string error;
    ASSERT_EQ(PrepareOutputs(Parsed({"--generate", "64x48", "--output", (folder.path() / "o.yuv").string()}), &error),
              OutputCheck::Ready)
        << error;
    EXPECT_EQ(Contents(folder.path() / "o.yuv"), "old frames") << "the frame log cuts it when it writes";
}

}  // namespace
}  // namespace nebclip
