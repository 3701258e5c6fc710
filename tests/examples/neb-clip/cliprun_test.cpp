/*
 * Pins how command-line arguments become the host's configuration, the names of the output files
 * and a frame-rate fraction. Most tests send their arguments through Parsed first, so a change in
 * the parser can fail them too, and hand the options to MakeHostConfig or OutputFilesOf;
 * FrameRateRatio is called directly. Stage switches are compared as whole maps from GUID to value,
 * so a missing, extra or repeated attribute fails just as a wrong value does.
 */
#include "cliprun.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "nebtransformattributes.h"

namespace nebclip {
namespace {

// A refused command line is recorded with the parser's message, yet the function still returns, so
// the comparisons after it run on whatever was filled in.
ClipOptions Parsed(const std::vector<std::string>& args) {
    ClipOptions options;
    std::string error;
    EXPECT_TRUE(ParseClipOptions(args, &options, &error)) << error;
    return options;
}

// The attribute writes of a configuration, by GUID; a GUID written twice fails the test.
std::map<std::string, UINT32> Attributes(const mfhost::ClipConfig& config) {
    std::map<std::string, UINT32> values;
    for (const auto& [key, value] : config.attributes) {
        // GUID has no ordering of its own, so its raw bytes serve as the map key. The length is
        // passed because a GUID may contain zero bytes, which would end a C string early.
        const std::string name(reinterpret_cast<const char*>(&key), sizeof(GUID));
        // emplace leaves the first value in place when the key exists and reports false, which is
        // how a second write of the same attribute shows.
        EXPECT_TRUE(values.emplace(name, value).second) << "an attribute is written twice";
    }
    return values;
}

// Has to build the key exactly as Attributes does, or no expected entry would match a written one.
std::string Key(const GUID& guid) { return std::string(reinterpret_cast<const char*>(&guid), sizeof(GUID)); }

// Each expected map lists all twelve on/off switches, also those at 0, so a new switch has to be
// added to every case. The deinterlacing attribute is different: it appears only when an algorithm
// is named, with weave giving 1, bob 2 and directional 3.
TEST(ClipRun, StagesBecomeTransformAttributes) {
    const GUID& pulldown = VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE;
    // Some stage words differ from the attribute they set: stabilize sets the STILLPIX attribute,
    // and bluestretch sets BRIGHTER_WHITES.
    const GUID& stabilize = VT_ATTRIBUTE_STILLPIX_ENABLE;
    const GUID& denoise = VT_ATTRIBUTE_DENOISE_ENABLE;
    const GUID& deblocking = VT_ATTRIBUTE_DEBLOCKING_ENABLE;
    const GUID& mosquito = VT_ATTRIBUTE_MOSQUITO_NOISE_ENABLE;
    const GUID& contour = VT_ATTRIBUTE_FALSE_CONTOUR_ENABLE;
    const GUID& demo = VT_ATTRIBUTE_DEMO_MODE;
    const GUID& vibrance = VT_ATTRIBUTE_COLOR_VIBRANCE_ENABLE;
    const GUID& skinTone = VT_ATTRIBUTE_SKINTONE_CORRECTION_ENABLE;
    const GUID& blueStretch = VT_ATTRIBUTE_BRIGHTER_WHITES;
    const GUID& edge = VT_ATTRIBUTE_EDGE_ENHANCEMENT_ENABLE;
    const GUID& deinterlacing = VT_ATTRIBUTE_DEINTERLACING;
    const GUID& contrast = VT_ATTRIBUTE_DYNAMIC_CONTRAST_ENABLE;
    const struct {
        std::vector<std::string> extra;
        std::map<std::string, UINT32> expected;
    } cases[] = {
        // Nothing listed: every switch off, the algorithm left to the transform.
        {{},
         {{Key(pulldown), 0}, {Key(stabilize), 0}, {Key(denoise), 0}, {Key(deblocking), 0}, {Key(mosquito), 0}, {Key(contour), 0},
          {Key(demo), 0}, {Key(vibrance), 0}, {Key(skinTone), 0}, {Key(blueStretch), 0}, {Key(contrast), 0}, {Key(edge), 0}}},
        {{"--enable", "deinterlace=weave,pulldown,mosquito", "--demo"},
         {{Key(pulldown), 1}, {Key(stabilize), 0}, {Key(denoise), 0}, {Key(deblocking), 0}, {Key(mosquito), 1}, {Key(contour), 0},
          {Key(demo), 1}, {Key(deinterlacing), 1}, {Key(vibrance), 0}, {Key(skinTone), 0}, {Key(blueStretch), 0}, {Key(contrast), 0}, {Key(edge), 0}}},
        {{"--enable", "deinterlace=bob,denoise,deblocking,falsecontour"},
         {{Key(pulldown), 0}, {Key(stabilize), 0}, {Key(denoise), 1}, {Key(deblocking), 1}, {Key(mosquito), 0}, {Key(contour), 1},
          {Key(demo), 0}, {Key(deinterlacing), 2}, {Key(vibrance), 0}, {Key(skinTone), 0}, {Key(blueStretch), 0}, {Key(contrast), 0}, {Key(edge), 0}}},
        {{"--enable", "deinterlace=directional"},
         {{Key(pulldown), 0}, {Key(stabilize), 0}, {Key(denoise), 0}, {Key(deblocking), 0}, {Key(mosquito), 0}, {Key(contour), 0},
          {Key(demo), 0}, {Key(deinterlacing), 3}, {Key(vibrance), 0}, {Key(skinTone), 0}, {Key(blueStretch), 0}, {Key(contrast), 0}, {Key(edge), 0}}},
        {{"--enable", "vibrance,skintone,bluestretch"},
         {{Key(pulldown), 0}, {Key(stabilize), 0}, {Key(denoise), 0}, {Key(deblocking), 0}, {Key(mosquito), 0}, {Key(contour), 0},
          {Key(demo), 0}, {Key(vibrance), 1}, {Key(skinTone), 1}, {Key(blueStretch), 1}, {Key(contrast), 0}, {Key(edge), 0}}},
        {{"--enable", "contrast"},
         {{Key(pulldown), 0}, {Key(stabilize), 0}, {Key(denoise), 0}, {Key(deblocking), 0}, {Key(mosquito), 0}, {Key(contour), 0},
          {Key(demo), 0}, {Key(vibrance), 0}, {Key(skinTone), 0}, {Key(blueStretch), 0}, {Key(contrast), 1}, {Key(edge), 0}}},
        {{"--enable", "stabilize"},
         {{Key(pulldown), 0}, {Key(stabilize), 1}, {Key(denoise), 0}, {Key(deblocking), 0}, {Key(mosquito), 0}, {Key(contour), 0},
          {Key(demo), 0}, {Key(vibrance), 0}, {Key(skinTone), 0}, {Key(blueStretch), 0}, {Key(contrast), 0}, {Key(edge), 0}}},
        {{"--enable", "edge"},
         {{Key(pulldown), 0}, {Key(stabilize), 0}, {Key(denoise), 0}, {Key(deblocking), 0}, {Key(mosquito), 0}, {Key(contour), 0},
          {Key(demo), 0}, {Key(vibrance), 0}, {Key(skinTone), 0}, {Key(blueStretch), 0}, {Key(contrast), 0}, {Key(edge), 1}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--generate", "64x48", "--output", "o"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // The base arguments fill indexes 0 to 3 and --enable is at 4, so args[5] is the stage
        // list, such as "edge". Without extras there are four words and index 5 would be out of
        // range.
        SCOPED_TRACE(args.size() > 4 ? args[5] : "no stages");
        EXPECT_EQ(Attributes(MakeHostConfig(Parsed(args))), c.expected);
    }
}

TEST(ClipRun, HostSettings) {
    // Settings away from their defaults go in together here; the plain clip further down shows
    // what the defaults are.
    const mfhost::ClipConfig config = MakeHostConfig(
        Parsed({"--generate", "176x144", "--interlaced", "--fps", "29.97", "--mode", "async", "--format", "rgb32",
                "--out-size", "351x289", "--output", "out/clip"}));
    EXPECT_EQ(config.width, 176u);
    EXPECT_EQ(config.height, 144u);
    // 29.97 is taken as the decimal it is written as, 2997/100, and not as the broadcast ratio
    // 30000/1001.
    EXPECT_EQ(config.fpsNumerator, 2997u);
    EXPECT_EQ(config.fpsDenominator, 100u);
    EXPECT_TRUE(config.interlaced);
    // --interlaced without a value means top field first; it takes =bff to turn the order round.
    EXPECT_FALSE(config.bottomFieldFirst);
    EXPECT_EQ(config.mode, mfhost::HostMode::Async);
    // No argument names a device, so this is the default.
    EXPECT_EQ(config.device, mfhost::HostDevice::D3D11);
    EXPECT_EQ(config.output, mfhost::OutputFormat::RGB32);
    // Both sides are odd on purpose: the requested size must reach the host without being rounded
    // to even numbers.
    EXPECT_EQ(config.outWidth, 351u);
    EXPECT_EQ(config.outHeight, 289u);
    // The host gets the path as typed, without an added extension, and the digest name is built on
    // that same text.
    EXPECT_EQ(config.dumpPath, L"out/clip");
    EXPECT_EQ(config.digestPath, L"out/clip.md5.txt");
    // From 0 to INT_MAX leaves no frame index out at the upper end, so the dump is not limited to
    // a part of the clip.
    EXPECT_EQ(config.firstDumpFrame, 0);
    EXPECT_EQ(config.lastDumpFrame, INT_MAX);

    const mfhost::ClipConfig plain = MakeHostConfig(Parsed({"--generate", "64x48", "--output", "o.yuv"}));
    EXPECT_EQ(plain.fpsNumerator, 30u);
    EXPECT_EQ(plain.fpsDenominator, 1u);
    EXPECT_EQ(plain.mode, mfhost::HostMode::Sync);
    EXPECT_EQ(plain.output, mfhost::OutputFormat::NV12);
    // Without --out-size the output takes the size of the input.
    EXPECT_EQ(plain.outWidth, 64u);
    EXPECT_EQ(plain.outHeight, 48u);
    EXPECT_FALSE(plain.interlaced);

    // A file's fields are typed as a generated clip's are.
    const mfhost::ClipConfig bff =
        MakeHostConfig(Parsed({"--input", "in.yuv", "--size", "64x48", "--interlaced=bff", "--output", "o.yuv"}));
    EXPECT_TRUE(bff.interlaced);
    EXPECT_TRUE(bff.bottomFieldFirst);
}

// The dump keeps an extension that is given, else gets .rgb for rgb32 or .yuv for nv12. The
// description replaces the extension with .ini, while the digest log appends .md5.txt to the name
// as typed: clip gives clip.md5.txt, not clip.rgb.md5.txt. A dot in a folder name such as out.d is
// no extension, and of clip.v1.raw only the last part is replaced.
TEST(ClipRun, OutputFileNames) {
    const struct {
        const char* output;
        const char* format;
        const char* still;  // nullptr: no --still
        OutputFiles expected;
    } cases[] = {
        {"build/demo/clip.rgb", "rgb32", "30",
         {"build/demo/clip.rgb", "build/demo/clip.ini", "build/demo/clip.rgb.md5.txt", "build/demo/clip-frame30.ppm"}},
        {"build/demo/clip", "rgb32", "0",
         {"build/demo/clip.rgb", "build/demo/clip.ini", "build/demo/clip.md5.txt", "build/demo/clip-frame0.ppm"}},
        {"out.d/clip", "nv12", nullptr, {"out.d/clip.yuv", "out.d/clip.ini", "out.d/clip.md5.txt", ""}},
        {"out\\clip.v1.raw", "nv12", nullptr, {"out\\clip.v1.raw", "out\\clip.v1.ini", "out\\clip.v1.raw.md5.txt", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"--generate", "64x48", "--format", c.format, "--output", c.output};
        // The test is on the pointer, so "0" still asks for the still of frame 0.
        if (c.still) args.insert(args.end(), {"--still", c.still});
        const OutputFiles files = OutputFilesOf(Parsed(args));
        EXPECT_EQ(files.dump, c.expected.dump);
        EXPECT_EQ(files.description, c.expected.description);
        EXPECT_EQ(files.digests, c.expected.digests);
        EXPECT_EQ(files.still, c.expected.still);
    }
}

// The expected ratios are in lowest terms: 23.976 is 23976/1000, and dividing both by 8 gives
// 2997/125. Decimals such as 29.97 have no exact binary form, so the conversion must arrive at the
// decimal that was meant.
TEST(ClipRun, FrameRateRatios) {
    const struct {
        double fps;
        uint32_t numerator, denominator;
    } cases[] = {{30, 30, 1}, {29.97, 2997, 100}, {23.976, 2997, 125}, {0.5, 1, 2}, {0.001, 1, 1000}, {1000, 1000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        // No expected value is 0, so a call that leaves either result unwritten fails.
        uint32_t numerator = 0, denominator = 0;
        FrameRateRatio(c.fps, &numerator, &denominator);
        EXPECT_EQ(numerator, c.numerator);
        EXPECT_EQ(denominator, c.denominator);
    }
}

}  // namespace
}  // namespace nebclip
