/*
 * Exercises the command-line parser of the clip tool with argument lists built in memory, without
 * opening the files they name. Each test passes a list through the Parse helper, which fills a
 * ClipOptions and an error string, and then checks the resulting fields or, for a refused list,
 * the error text. The accepting tests stop at the first failed parse, because the fields mean
 * nothing after it, while the table of refusals carries on through its remaining cases. No state
 * passes from one test to another.
 */
#include "clipoptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nebclip {
namespace {

using Args = std::vector<std::string>;

// The Args parameter lets a test write the command line as a braced list of literals. The list
// starts directly with the first option, with no program name in front.
bool Parse(const Args& args, ClipOptions* options, std::string* error) {
    return ParseClipOptions(args, options, error);
}

TEST(ClipOptions, GeneratedClipDefaults) {
    ClipOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--generate", "640x360", "--output", "out.yuv"}, &o, &error)) << error;
    EXPECT_TRUE(o.generate);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(o.size, (FrameSize{640, 360}));
    EXPECT_FALSE(o.interlaced);
    EXPECT_EQ(o.frames, kDefaultGeneratedFrames);
    // 30.0 has an exact binary form, so plain equality is enough here. 29.97 has none and is
    // compared with EXPECT_DOUBLE_EQ in the next test.
    EXPECT_EQ(o.fps, 30.0);
    EXPECT_EQ(o.mode, RunMode::Sync);
    EXPECT_EQ(o.format, OutputFormat::NV12);
    // Without --out-size the output takes the size of the source, here 640x360.
    EXPECT_EQ(o.OutputSize(), (FrameSize{640, 360}));
    EXPECT_EQ(o.stages.deinterlace, DeinterlaceChoice::TransformDefault);
    // Joined with ||, so a single stage switched on by default fails the check.
    EXPECT_FALSE(o.stages.pulldown || o.stages.stabilize || o.stages.denoise || o.stages.deblocking ||
                 o.stages.mosquito || o.stages.falseContour);
    EXPECT_FALSE(o.stages.vibrance || o.stages.skinTone || o.stages.blueStretch || o.stages.contrast ||
                 o.stages.edge);
    EXPECT_FALSE(o.demo);
    // -1 stands for no still requested. It cannot be mistaken for a frame number given on the
    // command line, such as the 5 used below.
    EXPECT_EQ(o.still, -1);
    EXPECT_EQ(o.output, "out.yuv");
}

TEST(ClipOptions, EveryOptionIsRead) {
    ClipOptions o;
    std::string error;
    // --enable appears three times and its lists add up, whereas options such as --generate or
    // --demo are refused when repeated. The output size 351x289 is odd on both sides, which passes
    // only because the format is rgb32; NV12 output refuses 65x64.
    ASSERT_TRUE(Parse({"--input", "in.yuv", "--size", "176x144", "--frames", "12", "--fps", "29.97", "--mode",
                       "async", "--format", "rgb32", "--out-size", "351x289", "--enable",
                       "deinterlace=directional,denoise", "--enable",
                       "deblocking,mosquito,falsecontour,pulldown,stabilize",
                       "--enable", "vibrance,skintone,bluestretch,contrast,edge",
                       "--demo", "--still", "5", "--output", "out/clip"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.input, "in.yuv");
    EXPECT_FALSE(o.generate);
    EXPECT_EQ(o.size, (FrameSize{176, 144}));
    EXPECT_EQ(o.frames, 12);
    EXPECT_DOUBLE_EQ(o.fps, 29.97);
    EXPECT_EQ(o.mode, RunMode::Async);
    EXPECT_EQ(o.format, OutputFormat::RGB32);
    EXPECT_EQ(o.OutputSize(), (FrameSize{351, 289}));
    EXPECT_EQ(o.stages.deinterlace, DeinterlaceChoice::Directional);
    // Joined with &&, so one stage name lost from any of the three lists fails the check.
    EXPECT_TRUE(o.stages.pulldown && o.stages.stabilize && o.stages.denoise && o.stages.deblocking &&
                o.stages.mosquito && o.stages.falseContour);
    EXPECT_TRUE(o.stages.vibrance && o.stages.skinTone && o.stages.blueStretch && o.stages.contrast &&
                o.stages.edge);
    EXPECT_TRUE(o.demo);
    EXPECT_EQ(o.still, 5);
    EXPECT_EQ(o.output, "out/clip");
    // An input file without --frames means all of it.
    ASSERT_TRUE(Parse({"--input", "in.yuv", "--size", "176x144", "--output", "o"}, &o, &error)) << error;
    // The same object held 12 from the first parse, so 0 also shows that a second parse does not
    // keep old values. Only leaving the option out gives 0 here; the refusals show an explicit
    // --frames 0 being turned down for a generated clip.
    EXPECT_EQ(o.frames, 0);
}

TEST(ClipOptions, DeinterlaceAlgorithms) {
    const struct {
        const char* item;
        DeinterlaceChoice choice;
    } cases[] = {{"deinterlace=bob", DeinterlaceChoice::Bob},
                 {"deinterlace=directional", DeinterlaceChoice::Directional},
                 {"deinterlace=weave", DeinterlaceChoice::Weave},
                 {"deinterlace=weave,deinterlace=weave", DeinterlaceChoice::Weave}};
    // The last case names weave twice and is accepted, since both agree. Two different algorithms,
    // as in bob followed by weave, are refused in the table at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        ClipOptions o;
        std::string error;
        ASSERT_TRUE(Parse({"--generate", "64x64", "--interlaced", "--enable", c.item, "--output", "o"}, &o, &error))
            << error;
        EXPECT_EQ(o.stages.deinterlace, c.choice);
        EXPECT_TRUE(o.interlaced);
    }
}

TEST(ClipOptions, InterlacedGoesWithEitherSource) {
    const struct {
        Args args;
        // False means the top field comes first, which is what a bare --interlaced selects.
        bool bottomFieldFirst;
    } cases[] = {
        {{"--generate", "64x64", "--interlaced", "--output", "o"}, false},
        {{"--generate", "64x64", "--interlaced=bff", "--output", "o"}, true},
        {{"--input", "f", "--size", "64x64", "--interlaced", "--output", "o"}, false},
        {{"--interlaced=bff", "--input", "f", "--size", "64x64", "--output", "o"}, true},
    };
    // The field order is attached with '=' instead of being the next argument, so a bare
    // --interlaced does not swallow the option after it. The last case puts it ahead of --input,
    // which shows that it need not follow its source.
    for (const auto& c : cases) {
        // Index 2 exists because each list has at least four arguments; a shorter case would read
        // past the end.
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        ClipOptions o;
        std::string error;
        ASSERT_TRUE(Parse(c.args, &o, &error)) << error;
        EXPECT_TRUE(o.interlaced);
        EXPECT_EQ(o.bottomFieldFirst, c.bottomFieldFirst);
    }
}

TEST(ClipOptions, HelpInThePlaceOfAnOptionAsksForTheUsageAlone) {
    // These lists would fail without the help option: the third has no --output and the fourth
    // contains an unknown option after -h. Asking for help therefore has to succeed before the
    // checks for required options, and before later arguments are judged.
    const Args asks[] = {{"--help"}, {"-h"}, {"--generate", "64x64", "--help"}, {"-h", "--bogus"}};
    for (const Args& args : asks) {
        SCOPED_TRACE(args[0]);
        ClipOptions o;
        std::string error;
        ASSERT_TRUE(Parse(args, &o, &error)) << error;
        EXPECT_TRUE(o.help);
        EXPECT_TRUE(o.output.empty());
    }
    // As the value of an option it is that value.
    ClipOptions o;
    std::string error;
    // -h directly after --output is taken as the file name. An option name in that position is
    // different: --generate followed by --output is reported as a missing value.
    ASSERT_TRUE(Parse({"--generate", "64x64", "--output", "-h"}, &o, &error)) << error;
    EXPECT_FALSE(o.help);
    EXPECT_EQ(o.output, "-h");
    EXPECT_NE(std::string(ClipUsage()).find("--help"), std::string::npos);
}

// The cases also fix which complaint wins. 65x64 is within range but odd, so it gets the NV12
// message, while 2x2 is even and gets the range message. 0x64 is read as a width of zero, not as a
// hexadecimal number, so it is out of range, whereas +64x64 already fails on its form. nan
// deserves its own case because it compares false with any limit, so a plain test for too small or
// too large would let it through.
TEST(ClipOptions, RefusalsNameTheProblem) {
    const struct {
        Args args;
        // Matched as a substring, so a case can quote just the telling words and survive changes
        // to the rest of the text.
        const char* message;  // part of the error
    } cases[] = {
        {{}, "--input FILE or --generate"},
        {{"--generate", "64x64"}, "--output FILE is required"},
        {{"--generate", "64x64", "--output", "o", "--verbose"}, "unknown option '--verbose'"},
        {{"--generate", "64x64", "--output"}, "--output needs a value"},
        {{"--generate", "--output", "o"}, "--generate needs a value"},
        {{"--generate", "64x64", "--generate", "64x64", "--output", "o"}, "--generate is given twice"},
        {{"--generate", "64x64", "--demo", "--demo", "--output", "o"}, "--demo is given twice"},
        {{"--generate", "64x64", "--input", "f", "--output", "o"}, "exclude each other"},
        {{"--input", "f", "--output", "o"}, "--input needs --size"},
        {{"--generate", "64x64", "--size", "64x64", "--output", "o"}, "--size goes with --input"},
        {{"--generate", "64x64", "--interlaced", "--interlaced=bff", "--output", "o"}, "--interlaced is given twice"},
        {{"--generate", "64x64", "--interlaced=tff", "--output", "o"}, "--interlaced: unknown field order 'tff'"},
        {{"--input", "f", "--size", "64x64", "--interlaced=", "--output", "o"}, "unknown field order ''"},
        {{"--generate", "65x64", "--output", "o"}, "--generate: bad value '65x64': NV12 frames have an even width and height"},
        {{"--input", "f", "--size", "1365x768", "--output", "o"}, "--size: bad value '1365x768': NV12 frames have an even"},
        {{"--generate", "64x63", "--output", "o"}, "bad value '64x63': NV12 frames have an even"},
        {{"--generate", "2x2", "--output", "o"}, "--generate: bad value '2x2': each side must be 16 to 8192 pixels"},
        {{"--generate", "64x64", "--out-size", "2x2", "--output", "o"}, "--out-size: bad value '2x2': each side must be 16 to 8192"},
        {{"--generate", "8x64", "--output", "o"}, "each side must be 16 to 8192 pixels"},
        {{"--generate", "64x16384", "--output", "o"}, "each side must be 16 to 8192 pixels"},
        {{"--generate", "0x64", "--output", "o"}, "each side must be 16 to 8192 pixels"},
        {{"--generate", "64*64", "--output", "o"}, "bad value '64*64': a size is WIDTHxHEIGHT in pixels"},
        {{"--generate", "64x", "--output", "o"}, "a size is WIDTHxHEIGHT"},
        {{"--generate", "+64x64", "--output", "o"}, "a size is WIDTHxHEIGHT"},
        {{"--generate", "64x64", "--frames", "0", "--output", "o"}, "--frames: bad value '0'"},
        {{"--generate", "64x64", "--frames", "-3", "--output", "o"}, "bad value"},
        {{"--generate", "64x64", "--frames", "99999999999", "--output", "o"}, "bad value"},
        {{"--generate", "64x64", "--frames", "12x", "--output", "o"}, "bad value"},
        {{"--generate", "64x64", "--fps", "0", "--output", "o"}, "--fps: bad value"},
        {{"--generate", "64x64", "--fps", "nan", "--output", "o"}, "--fps: bad value"},
        {{"--generate", "64x64", "--fps", "25fps", "--output", "o"}, "--fps: bad value"},
        {{"--generate", "64x64", "--fps", "1e9", "--output", "o"}, "--fps: bad value"},
        {{"--generate", "64x64", "--mode", "fast", "--output", "o"}, "--mode: bad value 'fast'"},
        {{"--generate", "64x64", "--format", "yuy2", "--output", "o"}, "--format: bad value 'yuy2'"},
        {{"--generate", "64x64", "--out-size", "65x64", "--output", "o"}, "NV12 output needs an even"},
        {{"--generate", "64x64", "--enable", "sharpen", "--output", "o"}, "unknown stage 'sharpen'"},
        {{"--generate", "64x64", "--enable", "denoise,,deblocking", "--output", "o"}, "empty stage name"},
        {{"--generate", "64x64", "--enable", "deinterlace", "--output", "o"}, "deinterlace takes an algorithm"},
        {{"--generate", "64x64", "--enable", "deinterlace=linear", "--output", "o"}, "deinterlace takes an algorithm"},
        {{"--generate", "64x64", "--enable", "deinterlace=bob,deinterlace=weave", "--output", "o"}, "two algorithms"},
        {{"--generate", "64x64", "--still", "3", "--output", "o"}, "--still needs --format rgb32"},
        {{"--generate", "64x64", "--still", "x", "--format", "rgb32", "--output", "o"}, "--still: bad value"},
    };
    for (const auto& c : cases) {
        // The whole command line goes into the trace, because many cases share the same first
        // arguments and several expect the same message. The first case has no arguments and
        // leaves it empty.
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        ClipOptions o;
        // A marker that no case passes as its output, set before the call so that any write to
        // this field by a failing parse shows up. Most cases do contain a valid --output o, which
        // would replace it if options were stored as they are read.
        o.output = "untouched";
        std::string error;
        EXPECT_FALSE(Parse(c.args, &o, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(o.output, "untouched");  // a refused command line sets nothing
    }
}

}  // namespace
}  // namespace nebclip
