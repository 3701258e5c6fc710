// The Store edition's "file" stream over a POSIX file descriptor.
#ifdef NEB_BUILD_STORE
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <new>

#include "native_path.h"
#include "retry_interrupted.h"
#include "platform/datastream.h"
#include "platform/error.h"
#include "platform/trace.h"

namespace neb {

namespace {

// Streams a file through one POSIX descriptor kept in m_fd, with -1 for closed. Open takes the
// path out of the URL and creates the file if it is missing; Read, Write and Seek then share the
// kernel's file position. Most failures come back as plain NEB_FAIL, and position and size queries
// are not supported.
constexpr wchar_t kScope[] = L"DataStreamWinRTFile2";

int AccessFlags(int32_t mode) {
    switch (mode) {
    case 0: return O_RDONLY;
    case 2: return O_RDWR;
    // No mode here truncates or appends: writing starts at offset 0 over the old contents, and old
    // bytes beyond the last one written stay.
    default: return O_WRONLY;  // 1 and 3
    }
}

}  // namespace

NEBDataStream* NEBDataStreamWinRTFile2Impl::Create() { return new (std::nothrow) NEBDataStreamWinRTFile2Impl(); }

NEBDataStreamWinRTFile2Impl::NEBDataStreamWinRTFile2Impl() {}

NEBDataStreamWinRTFile2Impl::~NEBDataStreamWinRTFile2Impl() { Close(); }

// The share mode is ignored. Closing comes first, so after any failure the stream is closed rather
// than still on the earlier file.
NEB_ERROR NEBDataStreamWinRTFile2Impl::Open(const wchar_t* url, int32_t mode, int32_t) {
    Close();
    if (!url) {
        nebTrace(0, kScope, L"Open() - Invalid Param");
        return NEB_FAIL;
    }
    neb_string nativePath;
    if (!native::ToNativePath(NEBUrl(url).GetPath(), nativePath) || nativePath.empty()) {
        nebTrace(0, kScope, L"Open() - Invalid path");
        return NEB_FAIL;
    }
    // An existing file opens as it is; a missing one is created.
    const int flags = AccessFlags(mode) | O_CREAT | O_CLOEXEC;
    const int fd = native::RetryInterrupted([&] { return ::open(nativePath.c_str(), flags, 0666); });
    if (fd == -1) return NEB_FAIL;
    m_fd = fd;
    return NEB_OK;
}

// Reports NEB_OK even when nothing is open, which lets Open and the destructor call it without a
// check.
NEB_ERROR NEBDataStreamWinRTFile2Impl::Close() {
    if (m_fd != -1) ::close(m_fd);
    m_fd = -1;
    return NEB_OK;
}

NEB_ERROR NEBDataStreamWinRTFile2Impl::Read(void* data, size_t size, size_t* read) {
    if (m_fd == -1) {
        nebTrace(0, kScope, L"Read() - File not Open");
        return NEB_FAIL;
    }
    if (!data && size != 0) return NEB_FAIL;
    const ssize_t count = native::RetryInterrupted([&] { return ::read(m_fd, data, size); });
    if (read) *read = count > 0 ? static_cast<size_t>(count) : 0;
    // The end of the file is NEB_OK with a count of 0, so a caller has to watch the count to know
    // when to stop.
    return count == -1 ? NEB_FAIL : NEB_OK;
}

NEB_ERROR NEBDataStreamWinRTFile2Impl::Write(const void* data, size_t size, size_t* written) {
    if (m_fd == -1) {
        nebTrace(0, kScope, L"Write() - File not Open");
        return NEB_FAIL;
    }
    if (!data && size != 0) return NEB_FAIL;
    // A file write writes everything or fails.
    size_t done = 0;
    while (done < size) {
        // If 6 of 10 bytes went out, the next round starts at data + 6 and asks for the remaining
        // 4.
        const char* from = static_cast<const char*>(data) + done;
        const ssize_t count = native::RetryInterrupted([&] { return ::write(m_fd, from, size - done); });
        // A count of 0 must end the loop too, or it would repeat without progress.
        if (count <= 0) break;
        done += static_cast<size_t>(count);
    }
    // Set on failure as well, so the caller learns how much reached the file before the error.
    if (written) *written = done;
    return done == size ? NEB_OK : NEB_FAIL;
}

// Origin 1 with offset 0 yields the current position through newPosition, which GetPosition does
// not provide. On failure newPosition is left untouched.
NEB_ERROR NEBDataStreamWinRTFile2Impl::Seek(int32_t origin, int64_t offset, int64_t* newPosition) {
    if (m_fd == -1) {
        nebTrace(0, kScope, L"Seek() - File not Open");
        return NEB_FILE_NOT_OPEN;
    }
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    const off_t position = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (position == -1) return NEB_FAIL;
    if (newPosition) *newPosition = position;
    return NEB_OK;
}

// Fails without writing to its argument, as GetSize does, so callers must not read the result.
NEB_ERROR NEBDataStreamWinRTFile2Impl::GetPosition(int64_t*) { return NEB_FAIL; }

NEB_ERROR NEBDataStreamWinRTFile2Impl::GetSize(int64_t*) { return NEB_FAIL; }

bool NEBDataStreamWinRTFile2Impl::IsSeekable() { return true; }

}  // namespace neb
#endif  // NEB_BUILD_STORE
