/*
 * Turns the options into a host configuration, streams the clip through the host, and judges the
 * outcome. RunClip pulls frames from the clip through a callback, closes the host so that the
 * files are complete, and then tests for failures in a fixed order, CheckRun coming last. The
 * still picture is not taken from memory: it is read back from the finished dump. OutputFilesOf
 * supplies the names for that, and they have to match those the frame log makes from the same
 * output path.
 */
#include "cliprun.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "cliptext.h"
#include "nebtransformattributes.h"
#include "stillpicture.h"
#include "transformtrace.h"

namespace nebclip {

namespace {

// The cast to unsigned prints a negative HRESULT as its usual eight digits, so E_FAIL reads
// 0x80004005. That takes 11 characters with the prefix and the terminator.
std::string HexResult(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The value of the transform's deinterlacing attribute for an algorithm.
UINT32 DeinterlacingValue(DeinterlaceChoice choice) {
    switch (choice) {
        case DeinterlaceChoice::Weave: return 1;
        case DeinterlaceChoice::Bob: return 2;
        case DeinterlaceChoice::Directional: return 3;
        case DeinterlaceChoice::TransformDefault: break;
    }
    // Reached only for TransformDefault, for which MakeHostConfig leaves the attribute out
    // altogether.
    return 0;
}

// Where the frame log splits a path into name and extension: the last dot after the last
// separator ("/" or "\"); npos when the file part has none.
size_t ExtensionDot(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t separator = path.find_last_of("/\\");
    // A dot in a folder name does not count: "out.d/clip" has its dot at 3 and its separator at 5,
    // so the result is npos, while "out/clip.yuv" gives 8.
    return dot != std::string::npos && (separator == std::string::npos || dot > separator) ? dot : std::string::npos;
}

// Checks what the host reports about a run, and the stages' size refusals heard meanwhile; the
// first problem found is the message.
bool CheckRun(const ClipOptions& options, const mfhost::RunResult& result, int frames,
              const std::vector<std::string>& refusals, std::string* error) {
    // The order of the tests decides which message is given when several things went wrong at
    // once; a short input count is reported ahead of everything else.
    if (result.framesIn != frames) {
        *error = "the transform took " + std::to_string(result.framesIn) + " of " + std::to_string(frames) + " frames";
        return false;
    }
    for (size_t i = 0; i < result.outputs.size(); ++i) {
        if (FAILED(result.outputs[i].logResult)) {
            *error = "output frame " + std::to_string(i) + " could not be logged (" +
                     HexResult(result.outputs[i].logResult) + ")";
            return false;
        }
    }
    // A stage that refuses the frames drops them: the run did not do what was asked, whether or
    // not anything came out.
    if (!refusals.empty() || (result.framesIn > 0 && result.outputs.empty())) {
        *error = result.outputs.empty() ? "the transform gave no frame for the " + std::to_string(result.framesIn) +
                                              " put in"
                                        : "a stage of the transform refused frames";
        // The first reason follows a colon and later ones a semicolon, as in "...refused frames:
        // A; B". With no reasons heard the message stays as it is.
        for (size_t i = 0; i < refusals.size(); ++i) *error += (i ? "; " : ": ") + refusals[i];
        return false;
    }
    if (!result.contractViolations.empty()) {
        *error = "the transform broke the event contract: " + result.contractViolations.front();
        return false;
    }
    if (!result.drainCompleted) {
        *error = "the transform did not complete the drain";
        return false;
    }
    // The index counts from 0: with 10 output frames, 9 is the last one accepted and 10 is
    // refused. A negative value, meaning no still, never gets in here.
    if (options.still >= static_cast<int>(result.outputs.size())) {
        *error = "--still " + std::to_string(options.still) + ": the output has " +
                 std::to_string(result.outputs.size()) + " frames";
        return false;
    }
    return true;
}

}  // namespace

mfhost::ClipConfig MakeHostConfig(const ClipOptions& options) {
    mfhost::ClipConfig config;
    config.width = static_cast<UINT32>(options.size.width);
    config.height = static_cast<UINT32>(options.size.height);
    FrameRateRatio(options.fps, &config.fpsNumerator, &config.fpsDenominator);
    config.interlaced = options.interlaced;
    // The field order is passed on only for interlaced input; for progressive input it is false
    // whatever the option says.
    config.bottomFieldFirst = options.interlaced && options.bottomFieldFirst;
    config.mode = options.mode == RunMode::Async ? mfhost::HostMode::Async : mfhost::HostMode::Sync;
    config.device = mfhost::HostDevice::D3D11;
    config.input = mfhost::InputMemory::Host1D;
    config.output = options.format == OutputFormat::RGB32 ? mfhost::OutputFormat::RGB32 : mfhost::OutputFormat::NV12;
    config.outWidth = static_cast<UINT32>(options.OutputSize().width);
    config.outHeight = static_cast<UINT32>(options.OutputSize().height);

    const StageSet& stages = options.stages;
    config.attributes = {
        {VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE, stages.pulldown},
        {VT_ATTRIBUTE_STILLPIX_ENABLE, stages.stabilize},
        {VT_ATTRIBUTE_DENOISE_ENABLE, stages.denoise},
        {VT_ATTRIBUTE_DEBLOCKING_ENABLE, stages.deblocking},
        {VT_ATTRIBUTE_MOSQUITO_NOISE_ENABLE, stages.mosquito},
        {VT_ATTRIBUTE_FALSE_CONTOUR_ENABLE, stages.falseContour},
        {VT_ATTRIBUTE_COLOR_VIBRANCE_ENABLE, stages.vibrance},
        {VT_ATTRIBUTE_SKINTONE_CORRECTION_ENABLE, stages.skinTone},
        {VT_ATTRIBUTE_BRIGHTER_WHITES, stages.blueStretch},
        {VT_ATTRIBUTE_DYNAMIC_CONTRAST_ENABLE, stages.contrast},
        {VT_ATTRIBUTE_EDGE_ENHANCEMENT_ENABLE, stages.edge},
        {VT_ATTRIBUTE_DEMO_MODE, options.demo},
    };
    // Added only for an explicit choice, so that otherwise the transform's own setting stands.
    if (stages.deinterlace != DeinterlaceChoice::TransformDefault)
        config.attributes.emplace_back(VT_ATTRIBUTE_DEINTERLACING, DeinterlacingValue(stages.deinterlace));

    const OutputFiles files = OutputFilesOf(options);
    config.digestPath = Wide(files.digests);
    // The frame log adds the extension itself; it is handed the output path as given.
    config.dumpPath = Wide(options.output);
    // From 0 to INT_MAX the range takes in every output frame, which the still depends on: it is
    // looked up in the dump by its output index.
    config.firstDumpFrame = 0;
    config.lastDumpFrame = INT_MAX;
    return config;
}

OutputFiles OutputFilesOf(const ClipOptions& options) {
    OutputFiles files;
    files.dump = options.output;
    // An output of "clip" becomes "clip.yuv" or "clip.rgb"; "clip.raw" is kept as it is, whatever
    // the format.
    if (ExtensionDot(files.dump) == std::string::npos)
        files.dump += options.format == OutputFormat::RGB32 ? ".rgb" : ".yuv";
    // The dump has an extension by now, so a dot is always found: "clip.yuv" gives "clip.ini".
    files.description = files.dump.substr(0, ExtensionDot(files.dump)) + ".ini";
    // Built on the path as given, not on the dump's name: "clip" gives "clip.md5.txt" and
    // "clip.yuv" gives "clip.yuv.md5.txt".
    files.digests = options.output + ".md5.txt";
    if (options.still >= 0) {
        const size_t dot = ExtensionDot(options.output);
        // Without an extension the dot is npos and substr takes the whole path. For frame 3,
        // "clip" and "clip.rgb" both give "clip-frame3.ppm".
        files.still = options.output.substr(0, dot) + "-frame" + std::to_string(options.still) + ".ppm";
    }
    return files;
}

bool RunClip(const ClipOptions& options, ClipSource* clip, RunSummary* summary, std::string* error) {
    // Made before the host, so that it listens from the library's loading until after its end.
    TransformTrace trace;
    trace.Listen();
    mfhost::Host host;
    HRESULT hr = host.Open(MakeHostConfig(options));
    if (FAILED(hr)) {
        *error = "cannot set up the transform (" + HexResult(hr) + ")";
        return false;
    }
    hr = host.Start();
    if (FAILED(hr)) {
        *error = "the transform does not start streaming (" + HexResult(hr) + ")";
        return false;
    }
    std::string readError;
    // The callback returns false both for a log failure and for a failed read. The two are told
    // apart after the run, through LogFailure and readError.
    const mfhost::FrameSource source = [&](int index, std::vector<BYTE>* nv12) {
        // Once a file cannot be written (a full disk) no further frame is processed.
        if (!host.LogFailure().empty()) return false;
        // ReadFrame fills exactly FrameBytes() bytes and does not size the buffer itself.
        nv12->resize(clip->FrameBytes());
        return clip->ReadFrame(index, nv12->data(), &readError);
    };
    mfhost::RunResult result;
    hr = host.Run(source, 0, clip->FrameCount(), true, &result);
    const mfhost::Statistics statistics = host.GetStatistics();
    // Closing ends the frame log: the dump and its description are complete only after it.
    host.Close();
    // Asked for again after Close, so that a failure while the files are being finished counts
    // too.
    const std::wstring logFailure = host.LogFailure();

    // Filled before any of the checks below, so a run that fails them still reports its counts and
    // times. When Open or Start fails, the summary is left untouched.
    summary->framesIn = result.framesIn;
    summary->framesOut = static_cast<int>(result.outputs.size());
    summary->seconds = result.seconds;
    summary->haveTimes = statistics.present;
    summary->averageMs = statistics.average;
    summary->minimumMs = statistics.minimum;
    summary->maximumMs = statistics.maximum;
    // The causes come before their effects: a full disk or a failed read makes the callback stop
    // the input, which can also show up as a failed result or a short frame count. Testing these
    // two first gives the message that names the file or the frame.
    if (!logFailure.empty()) {
        *error = "cannot write " + Narrow(logFailure);
        return false;
    }
    if (!readError.empty()) {
        *error = readError;
        return false;
    }
    if (FAILED(hr)) {
        *error = "the transform failed while processing (" + HexResult(hr) + ")";
        return false;
    }
    if (!CheckRun(options, result, clip->FrameCount(), trace.SizeRefusals(), error)) return false;
    if (options.still < 0) return true;

    const OutputFiles files = OutputFilesOf(options);
    const FrameSize out = options.OutputSize();
    std::vector<uint8_t> frame;
    // Sizes are for four bytes a pixel, as in an RGB32 dump: 1280x720 makes 3686400 bytes a frame
    // and 5120 a row. Widening to size_t first keeps the product out of int arithmetic. If the
    // read fails no picture is written, and the error is the one from the step that failed.
    return ReadDumpFrame(files.dump, static_cast<size_t>(out.width) * out.height * 4, options.still, &frame, error) &&
           WritePpm(files.still, frame.data(), out.width, out.height, static_cast<size_t>(out.width) * 4, error);
}

}  // namespace nebclip
