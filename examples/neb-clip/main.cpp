// neb-clip: runs a raw or generated NV12 clip through the desktop transform and writes the
// output frames, their digests and, on request, one frame as a picture. See clipoptions.h for
// the command line. Exit status: 0 done (or --help), 1 the run failed, 2 the command line was
// refused.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "clipoptions.h"
#include "clipoutputs.h"
#include "clipreport.h"
#include "cliprun.h"
#include "clipsource.h"

using namespace nebclip;

namespace {

std::string Describe(const ClipOptions& o) {
    std::string text = std::to_string(o.size.width) + "x" + std::to_string(o.size.height) +
                       (o.interlaced ? o.bottomFieldFirst ? " interlaced (bottom field first)" : " interlaced" : "") + " NV12 -> " + std::to_string(o.OutputSize().width) +
                       "x" + std::to_string(o.OutputSize().height) + " " + OutputFormatName(o.format) + ", " +
                       RunModeName(o.mode) + ", deinterlace " + DeinterlaceName(o.stages.deinterlace);
    const struct {
        bool on;
        const char* name;
    } stages[] = {{o.stages.pulldown, "pulldown"},   {o.stages.stabilize, "stabilize"},
                  {o.stages.denoise, "denoise"},
                  {o.stages.deblocking, "deblocking"}, {o.stages.mosquito, "mosquito"},
                  {o.stages.falseContour, "falsecontour"}, {o.stages.vibrance, "vibrance"},
                  {o.stages.skinTone, "skintone"},     {o.stages.blueStretch, "bluestretch"},
                  {o.stages.contrast, "contrast"},    {o.stages.edge, "edge"},
                  {o.demo, "demo"}};
    for (const auto& stage : stages)
        if (stage.on) text += std::string(", ") + stage.name;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    ClipOptions options;
    std::string error;
    if (!ParseClipOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "neb-clip: %s\n%s", error.c_str(), ClipUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(ClipUsage(), stdout);
        return 0;
    }
    RawClipFailure failure = RawClipFailure::None;
    std::unique_ptr<ClipSource> clip =
        options.generate ? MakeGeneratedClip(options.size.width, options.size.height, options.frames,
                                             options.interlaced, options.bottomFieldFirst)
                         : OpenRawClip(options.input, options.size.width, options.size.height, options.frames,
                                       &error, &failure);
    // An input that is no regular file is a refused argument, like the others.
    if (failure == RawClipFailure::NotAFile) {
        std::fprintf(stderr, "neb-clip: --input %s\n%s", error.c_str(), ClipUsage());
        return 2;
    }
    if (!clip) {
        std::fprintf(stderr, "neb-clip: %s\n", error.c_str());
        return 1;
    }
    // Before anything is opened for writing; then every output is opened once, before the
    // first frame.
    switch (PrepareOutputs(options, &error)) {
        case OutputCheck::Refused:
            std::fprintf(stderr, "neb-clip: --output: %s\n%s", error.c_str(), ClipUsage());
            return 2;
        case OutputCheck::Unwritable:
            std::fprintf(stderr, "neb-clip: %s\n", error.c_str());
            return 1;
        case OutputCheck::Ready:
            break;
    }
    std::printf("neb-clip: %d frames, %s\n", clip->FrameCount(), Describe(options).c_str());
    std::fflush(stdout);

    RunSummary summary;
    const bool ok = RunClip(options, clip.get(), &summary, &error);
    // A run that never got to its frames has nothing to report.
    if (ok || summary.framesIn > 0) std::printf("%s", FormatReport(summary).c_str());
    if (!ok) {
        std::fprintf(stderr, "neb-clip: %s\n", error.c_str());
        return 1;
    }
    const OutputFiles files = OutputFilesOf(options);
    std::printf("wrote %s, %s, %s", files.dump.c_str(), files.description.c_str(), files.digests.c_str());
    std::printf(files.still.empty() ? "\n" : ", %s\n", files.still.c_str());
    return 0;
}
