/*
 * Checks each output path twice, by name and then through an open descriptor. The first pass
 * covers the whole list before the second opens anything, so a refusal there leaves no new file
 * behind. A failure in the second pass leaves the files already created in place.
 */
#include "clipoutputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cliprun.h"

namespace nebclip {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return " (a folder)";
    if (S_ISFIFO(mode)) return " (a FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return " (a device)";
    if (S_ISSOCK(mode)) return " (a socket)";
    return "";
}

// Inode numbers are unique only within a device, so both must match. Hard links share the pair and
// stat follows symbolic links, so another name for the input is still recognised.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Refused, with the message, when the file at `path` (as `status` describes it) may not be
// written to.
bool Refuses(const std::string& path, const struct stat& status, const struct stat* input, std::string* error) {
    if (!S_ISREG(status.st_mode)) {
        *error = path + ": not a regular file" + KindOf(status.st_mode);
        return true;
    }
    if (input && SameFile(status, *input)) {
        *error = path + " is the input file";
        return true;
    }
    return false;
}

std::vector<std::string> FilesOf(const ClipOptions& options) {
    const OutputFiles files = OutputFilesOf(options);
    std::vector<std::string> paths = {files.dump, files.description, files.digests};
    if (!files.still.empty()) paths.push_back(files.still);
    return paths;
}

}  // namespace

OutputCheck PrepareOutputs(const ClipOptions& options, std::string* error) {
    struct stat input {};
    // With no input path, or one that stat cannot read, Refuses tests only the kind of file.
    const bool haveInput = !options.input.empty() && stat(options.input.c_str(), &input) == 0;
    const std::vector<std::string> paths = FilesOf(options);
    for (const std::string& path : paths) {
        struct stat status {};
        if (stat(path.c_str(), &status) == 0 && Refuses(path, status, haveInput ? &input : nullptr, error))
            return OutputCheck::Refused;
    }
    for (const std::string& path : paths) {
        // Not blocking: should a FIFO have come in place meanwhile, opening it fails at once.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return OutputCheck::Unwritable;
        }
        struct stat status {};
        // errno is kept before close, which may change it.
        const int reason = fstat(fd, &status) == 0 ? 0 : errno;
        close(fd);
        if (reason != 0) {
            *error = "cannot write " + path + ": " + std::strerror(reason);
            return OutputCheck::Unwritable;
        }
        // Asked again of the file actually opened, which may not be the one seen by name. A FIFO
        // that already has a reader opens without error and is caught here.
        if (Refuses(path, status, haveInput ? &input : nullptr, error)) return OutputCheck::Refused;
    }
    return OutputCheck::Ready;
}

}  // namespace nebclip
