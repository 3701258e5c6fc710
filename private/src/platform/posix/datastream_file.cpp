// The "file" data stream over a POSIX file descriptor.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <new>

#include "native_path.h"
#include "retry_interrupted.h"
#include "platform/datastream.h"
#include "platform/error.h"
#include "platform/stringconv.h"
#include "platform/trace.h"

namespace neb {

namespace {

// Streams a local file named by a file URL through one POSIX descriptor. Open checks the URL,
// turns its path into a native path and opens it; the descriptor then sits in m_fd, where -1 means
// closed. Reads, writes, seeks and queries all work on m_fd and the kernel's own file position,
// and are refused while it is -1. Close may be called at any time, and both Open and the
// destructor rely on it.
constexpr wchar_t kScope[] = L"NEBDataStreamFileImpl";

// Modes 1 and 2 empty an existing file, while 3 keeps its contents. O_APPEND makes each write in
// mode 3 land at the end of the file, wherever Seek has put the position. Any other mode reads and
// creates nothing.
int OpenFlags(int32_t mode) {
    switch (mode) {
    case 1: return O_WRONLY | O_CREAT | O_TRUNC;
    case 2: return O_RDWR | O_CREAT | O_TRUNC;
    case 3: return O_RDWR | O_CREAT | O_APPEND;
    default: return O_RDONLY;
    }
}

bool IsShareMode(int32_t share) { return share >= 0 && share <= 3; }

// A file URL names a file of this machine: no host, or "localhost", and no port.
bool IsLocalAuthority(const NEBUrl& url) {
    return url.GetPort().empty() &&
           (url.GetHost().empty() || neb_string_to_lower(url.GetHost()) == "localhost");
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when an escape of the path decodes to a NUL byte ("%00", or a "%" without hexadecimal
// digits): the decoded name would end there and name another file than the one written.
bool HasNulEscape(const neb_string& path) {
    // For "%2F" the digits give 2 * 16 + 15 = 47, so the scan steps over them and goes on. For
    // "%00", or for "%zz" where no digit is taken, value stays 0 and the path is refused.
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') continue;
        size_t digits = 0;
        unsigned value = 0;
        while (digits < 2 && i + 1 + digits < path.size() && IsHexDigit(path[i + 1 + digits])) {
            const char c = path[i + 1 + digits];
            // Setting bit 0x20 turns 'A' to 'F' into lower case, so one subtraction serves both
            // cases.
            value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            ++digits;
        }
        if (value == 0) return true;
        i += digits;
    }
    return false;
}


}  // namespace

NEBDataStream* NEBDataStreamFileImpl::Create() { return new (std::nothrow) NEBDataStreamFileImpl(); }

NEBDataStreamFileImpl::NEBDataStreamFileImpl() {}

NEBDataStreamFileImpl::~NEBDataStreamFileImpl() { Close(); }

// Returns the code it was given, so a method can report the misuse and leave in one statement.
NEB_ERROR NEBDataStreamFileImpl::Refuse(NEB_ERROR code, const wchar_t* text) {
    nebGatedAssert(code == NEB_FILE_NOT_OPEN ? "m_fd != -1" : "valid parameter", __FILE__, __LINE__);
    nebTrace(0, kScope, L"%s", text);
    return code;
}

NEB_ERROR NEBDataStreamFileImpl::Open(const wchar_t* url, int32_t mode, int32_t share) {
    // The previous file is let go first, so it is closed even when the new URL is then refused.
    if (m_fd != -1) Close();
    if (!url || !IsShareMode(share)) return Refuse(NEB_INVALID_PARAM, L"Open() - Invalid Param");
    m_url = url;
    const NEBUrl parsed(url);
    if (!IsLocalAuthority(parsed)) {
        nebTrace(0, kScope, L"Open() - Host not supported: %s", neb_from_utf8_to_unicode(parsed.GetHost()).c_str());
        return NEB_INVALID_PARAM;
    }
    // The check needs the encoded path, since after decoding the NUL could no longer be told from
    // the end of the name.
    if (HasNulEscape(parsed.GetEncodedPath())) {
        nebTrace(0, kScope, L"Open() - Invalid escape in path");
        return NEB_INVALID_PARAM;
    }
    neb_string nativePath;
    if (!native::ToNativePath(parsed.GetPath(), nativePath)) return NEB_FAIL;
    const int fd =
        native::RetryInterrupted([&] { return ::open(nativePath.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666); });
    if (fd == -1) return NEB_FAIL;
    // A folder opens for reading here but is no file to stream.
    struct stat status;
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(fd);
        return NEB_FAIL;
    }
    // Stored only once the folder check has passed, so a failed Open leaves the stream closed.
    m_fd = fd;
    return NEB_OK;
}

NEB_ERROR NEBDataStreamFileImpl::Close() {
    if (m_fd == -1) return NEB_OK;
    const int result = ::close(m_fd);
    // Cleared whatever close returned, so the destructor cannot close a number that another open
    // may have been given since.
    m_fd = -1;
    // After an interrupted close the descriptor is gone all the same on Linux.
    return result == 0 || errno == EINTR ? NEB_OK : NEB_FAIL;
}

// Makes one system read, so fewer bytes than asked for is still NEB_OK and the caller must look at
// the count. NEB_EOF comes with a count of 0.
NEB_ERROR NEBDataStreamFileImpl::Read(void* data, size_t size, size_t* read) {
    if (m_fd == -1) return Refuse(NEB_FILE_NOT_OPEN, L"Read() - File not open");
    if (!data && size != 0) return Refuse(NEB_INVALID_PARAM, L"Read() - Invalid Param");
    const ssize_t count = native::RetryInterrupted([&] { return ::read(m_fd, data, size); });
    if (read) *read = count > 0 ? static_cast<size_t>(count) : 0;
    if (count == -1) return NEB_FAIL;
    return count == 0 ? NEB_EOF : NEB_OK;
}

// Makes one system write. A short one is NEB_FAIL, yet the bytes it reports in written are in the
// file and the position has moved past them.
NEB_ERROR NEBDataStreamFileImpl::Write(const void* data, size_t size, size_t* written) {
    if (m_fd == -1) return Refuse(NEB_FILE_NOT_OPEN, L"Write() - File not Open");
    if (!data && size != 0) return Refuse(NEB_INVALID_PARAM, L"Write() - Invalid Param");
    const ssize_t count = native::RetryInterrupted([&] { return ::write(m_fd, data, size); });
    if (written) *written = count > 0 ? static_cast<size_t>(count) : 0;
    return count >= 0 && static_cast<size_t>(count) == size ? NEB_OK : NEB_FAIL;
}

NEB_ERROR NEBDataStreamFileImpl::Seek(int32_t origin, int64_t offset, int64_t* newPosition) {
    if (m_fd == -1) return Refuse(NEB_FILE_NOT_OPEN, L"Seek() - File not Open");
    // Origins other than 1 and 2 count from the start of the file.
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    const off_t position = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (position == -1) return NEB_FAIL;
    if (newPosition) *newPosition = position;
    return NEB_OK;
}

NEB_ERROR NEBDataStreamFileImpl::GetPosition(int64_t* position) {
    if (!position) return Refuse(NEB_INVALID_PARAM, L"GetPosition() - Invalid Param");
    if (m_fd == -1) return Refuse(NEB_FILE_NOT_OPEN, L"GetPosition() - File not Open");
    // Moving by 0 from the current position changes nothing and returns where the stream stands.
    const off_t current = ::lseek(m_fd, 0, SEEK_CUR);
    if (current == -1) return NEB_FAIL;
    *position = current;
    return NEB_OK;
}

NEB_ERROR NEBDataStreamFileImpl::GetSize(int64_t* size) {
    if (!size) return Refuse(NEB_INVALID_PARAM, L"GetSize() - Invalid Param");
    if (m_fd == -1) return Refuse(NEB_FILE_NOT_OPEN, L"GetSize() - File not open");
    // The file's status gives its size without moving the position.
    struct stat status;
    if (fstat(m_fd, &status) != 0) return NEB_FAIL;
    *size = status.st_size;
    return NEB_OK;
}

bool NEBDataStreamFileImpl::IsSeekable() { return true; }

}  // namespace neb
