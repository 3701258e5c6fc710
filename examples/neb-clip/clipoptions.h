#pragma once
// The command line of neb-clip:
//
//   neb-clip (--input FILE --size WxH | --generate WxH) [--interlaced[=bff]] [--frames N] [--fps F]
//            [--mode sync|async] [--format nv12|rgb32] [--out-size WxH]
//            [--enable deinterlace=bob|directional|weave,pulldown,stabilize,denoise,deblocking,mosquito,
//                      falsecontour,vibrance,skintone,bluestretch,contrast,edge]
//            [--demo] [--still N] --output FILE
//   neb-clip --help | -h
//
// Every option takes its value as the next argument. Parsing is strict: an unknown option, a
// missing or malformed value, an option given twice (except --enable, whose lists add up) or a
// combination that cannot work is refused with a message, so that a typing error never runs a
// clip with settings the user did not ask for.
#include <cstdint>
#include <string>
#include <vector>

namespace nebclip {

struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize& other) const { return width == other.width && height == other.height; }
};

enum class RunMode { Sync, Async };
enum class OutputFormat { NV12, RGB32 };
// The deinterlacing algorithm the transform is asked for; TransformDefault leaves its attribute
// alone (the transform's own default is bob).
enum class DeinterlaceChoice { TransformDefault, Bob, Directional, Weave };

// The stages --enable switches on. A stage that is not listed is switched off, so a run does
// exactly what its command line says; the deinterlacer has no off switch, only an algorithm.
struct StageSet {
    DeinterlaceChoice deinterlace = DeinterlaceChoice::TransformDefault;
    bool pulldown = false;
    bool stabilize = false;  // video stabilization
    bool denoise = false;
    bool deblocking = false;
    bool mosquito = false;
    bool falseContour = false;
    bool vibrance = false;
    bool skinTone = false;
    bool blueStretch = false;
    bool contrast = false;  // dynamic contrast
    bool edge = false;  // edge enhancement
};

struct ClipOptions {
    std::string input;       // raw NV12 file; empty when generating
    bool generate = false;   // make the clip instead of reading one
    FrameSize size;          // the input frame size (--size or --generate)
    bool interlaced = false; // each frame holds two fields, top field first unless bottomFieldFirst
    bool bottomFieldFirst = false;
    int frames = 0;          // 0: every frame of the input file, or kDefaultGeneratedFrames
    double fps = 30.0;
    RunMode mode = RunMode::Sync;
    OutputFormat format = OutputFormat::NV12;
    FrameSize outSize;       // 0 x 0: the input size
    StageSet stages;
    bool demo = false;
    int still = -1;          // output frame to save as a picture; -1: none
    std::string output;
    bool help = false;       // --help or -h: show the usage and run nothing

    // The output size the transform is asked for.
    FrameSize OutputSize() const { return outSize.width ? outSize : size; }
};

constexpr int kDefaultGeneratedFrames = 60;
// Bounds of what the program accepts; the sizes are the frame sizes the transform's surfaces
// take, the frame count keeps a generated clip's index inside its arithmetic.
constexpr int kMinFrameSide = 16;
constexpr int kMaxFrameSide = 8192;
constexpr int kMaxFrames = 1000000;
constexpr double kMinFps = 0.001;
constexpr double kMaxFps = 1000.0;

// Parses the arguments after the program name. On failure returns false and sets `error` to a
// one-line message naming the offending option. --help (or -h) in the place of an option ends
// the parsing: `options` then has help set and nothing else is checked.
bool ParseClipOptions(const std::vector<std::string>& args, ClipOptions* options, std::string* error);

// The frame rate as the ratio Media Foundation types carry: thousandths, reduced (30 gives 30/1,
// 29.97 gives 2997/100).
void FrameRateRatio(double fps, uint32_t* numerator, uint32_t* denominator);

// The usage text printed with every refusal, and for --help.
const char* ClipUsage();

// Names for the report.
const char* RunModeName(RunMode mode);
const char* OutputFormatName(OutputFormat format);
const char* DeinterlaceName(DeinterlaceChoice choice);

}  // namespace nebclip
