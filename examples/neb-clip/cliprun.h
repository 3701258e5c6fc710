#pragma once
// How neb-clip drives the transform: the host configuration its options make, the files a run
// writes, and the run itself (open, stream, drain, close, still picture).
#include <string>

#include "clipoptions.h"
#include "clipreport.h"
#include "clipsource.h"
#include "mfhost.h"

namespace nebclip {

// The host settings for the options: a Direct3D 11 device, NV12 input in host memory, the
// output format and size, and the stage attributes. Every stage switch is written (on or off)
// and so is demo mode; the deinterlacing algorithm only when one was chosen. Every output frame
// goes to the frame log's dump and its digest goes to the digest log.
mfhost::ClipConfig MakeHostConfig(const ClipOptions& options);

// The files of a run. The frame log names the dump and its description: the output path as
// given, or with ".yuv" (NV12) or ".rgb" (RGB32) added when its file part has no extension, and
// the description is the dump with its extension replaced by "ini".
struct OutputFiles {
    std::string dump;
    std::string description;
    std::string digests;  // the output path with ".md5.txt" appended
    std::string still;    // with --still N: the output path's stem with "-frame<N>.ppm"; else empty
};
OutputFiles OutputFilesOf(const ClipOptions& options);

// Runs the clip through the transform and writes the files. False, with a message, when
// anything fails: the transform cannot be opened or started, an input frame cannot be read or
// is refused, a file cannot be written (the run stops there; the message names the file and
// the system's reason), an output frame is not logged, frames go in and none come out, a stage
// refuses the frame size (the message gives the stage's reason), the drain does not complete,
// the asynchronous event contract is broken, or the still frame is not in the output. `summary`
// is filled as far as the run got.
bool RunClip(const ClipOptions& options, ClipSource* clip, RunSummary* summary, std::string* error);

}  // namespace nebclip
