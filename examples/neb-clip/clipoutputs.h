#pragma once
// The files a run of neb-clip writes, looked at and opened before the first frame is processed,
// so that a run never ends up destroying its input, hanging on a FIFO, or processing a whole
// clip into a file it cannot write.
#include <string>

#include "clipoptions.h"

namespace nebclip {

enum class OutputCheck {
    Ready,
    Refused,     // an output is no regular file, or is the input: a refused argument
    Unwritable,  // an output cannot be opened for writing
};

// Every file the run writes (the dump, its description, the digest log and, with --still, the
// picture; see OutputFilesOf), first looked at, then opened:
//  - an existing output that is not a regular file (a FIFO would block the run for good, a
//    folder or a device takes no frames), or that is the input file under any name, is refused
//    before anything is opened for writing (Refused);
//  - each is then opened for writing, a missing one created and none cut (the frame log and the
//    still writer truncate them as they write), so that one that cannot be written stops the
//    run at once (Unwritable).
// On a problem, `error` names the file and the reason.
OutputCheck PrepareOutputs(const ClipOptions& options, std::string* error);

}  // namespace nebclip
