// The program cache files: the reader that indexes them, the loader of one binary and the
// writer that appends entries.
#include "framework/openclcachestream.h"

#include <windows.h>

#include "opencl_device_info.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/refptr.h"
#include "platform/stringconv.h"
#include "platform/trace.h"

namespace neb {

namespace {

constexpr wchar_t kScope[] = L"OpenCLProgramCacheImpl";

// Open modes and sharing of the data streams (see datastream.h).
constexpr int32_t kReadOnly = 0;
constexpr int32_t kAppend = 3;
constexpr int32_t kShareRead = 1;
constexpr int32_t kShareAll = 3;

constexpr size_t kRecordHeaderSize = 5;  // tag and 32-bit length
constexpr uint32_t kHashPayloadSize = 8;

// The data streams read their argument as a URL, in which "%XX", "?" and "://" have meanings a
// file name may not intend (a device name holding "%2F" would name a file in another folder).
// Escaping the path makes the stream open exactly the file it names, relative or absolute.
neb_wstring StreamUrlOfPath(const neb_wstring& path) {
    return neb_from_utf8_to_unicode(neb_from_unicode_to_url_utf8(path, false));
}

void AppendLE32(neb_string& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void AppendLE64(neb_string& bytes, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t ReadLE(const uint8_t* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

void AppendRecord(neb_string& bytes, uint8_t tag, const void* payload, uint32_t length) {
    bytes += static_cast<char>(tag);
    AppendLE32(bytes, length);
    bytes.append(static_cast<const char*>(payload), length);
}

void AppendTextRecord(neb_string& bytes, uint8_t tag, const neb_wstring& text) {
    const neb_string utf16 = neb_from_unicode_to_utf16le(text);
    AppendRecord(bytes, tag, utf16.data(), static_cast<uint32_t>(utf16.size()));
}

// Reads exactly size bytes. A stream that ends first gives NEB_EOF; a failing read its code.
NEB_ERROR ReadExactly(NEBDataStream* stream, void* data, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        size_t read = 0;
        const NEB_ERROR err = stream->Read(p, size, &read);
        if (err != NEB_OK && err != NEB_REPEAT && err != NEB_EOF) return err;
        if (read == 0) return NEB_EOF;
        p += read;
        size -= read;
    }
    return NEB_OK;
}

// Why the reader stops at a record whose header says `tag` and `length`, with `room` bytes of the
// file after the header. The reader and the writer share this rule: the writer cuts a file back
// to the end of the last record the reader accepts, so that what it appends is always read.
enum class RecordFault { kNone, kPastEnd, kSizeMismatch };

RecordFault FaultOfRecord(uint8_t tag, int64_t length, int64_t room) {
    // A torn or forged length must neither make the reader allocate what the file does not hold
    // nor misread what follows.
    if (length > room) return RecordFault::kPastEnd;
    if (tag == OpenCLCacheStream::kProgramHashTag && length != kHashPayloadSize) return RecordFault::kSizeMismatch;
    return RecordFault::kNone;
}

// Where the file's leading run of records the reader accepts ends, and why it ends there
// (kNone: at the end of the file); and whether that run holds a binary record the reader takes
// for `hash`.
NEB_ERROR AcceptedRecordsEnd(NEBDataStream* stream, int64_t fileSize, uint64_t hash, int64_t* end,
                             RecordFault* fault, bool* holdsHash) {
    int64_t position = 0;
    uint64_t pending = 0;  // of the last hash record not yet taken by a binary record
    *fault = RecordFault::kNone;
    *holdsHash = false;
    while (position < fileSize) {
        if (fileSize - position < static_cast<int64_t>(kRecordHeaderSize)) {
            *fault = RecordFault::kPastEnd;
            break;
        }
        int64_t reached = 0;
        NEB_ERROR err = stream->Seek(0, position, &reached);
        if (err != NEB_OK) return err;
        uint8_t header[kRecordHeaderSize];
        err = ReadExactly(stream, header, sizeof(header));
        if (err != NEB_OK) return err;
        const int64_t length = static_cast<int64_t>(ReadLE(header + 1, 4));
        *fault = FaultOfRecord(header[0], length, fileSize - position - static_cast<int64_t>(kRecordHeaderSize));
        if (*fault != RecordFault::kNone) break;
        if (header[0] == OpenCLCacheStream::kProgramHashTag) {
            uint8_t bytes[kHashPayloadSize];
            err = ReadExactly(stream, bytes, sizeof(bytes));
            if (err != NEB_OK) return err;
            pending = ReadLE(bytes, sizeof(bytes));
        } else if (header[0] == OpenCLCacheStream::kBinaryTag) {
            if (pending != 0 && pending == hash) *holdsHash = true;
            pending = 0;
        }
        position += static_cast<int64_t>(kRecordHeaderSize) + length;
    }
    *end = position;
    return NEB_OK;
}

// A whole-file lock on a cache file while it lives, on a handle of its own: shared while a file
// is read, exclusive while one is appended to. Processes that start together on a cold cache
// save the same programs at once; under the lock a reader never meets a record another process
// is still appending, and a writer never takes one for a torn record and cuts it off.
class CacheFileLock {
public:
    CacheFileLock(const neb_wstring& path, bool exclusive)
        : m_file(neb_open_file(path, NEB_FILE_ACCESS_READ)), m_locked(m_file && neb_lock_file(m_file, exclusive)) {}
    ~CacheFileLock() {
        if (m_file) neb_close_file(m_file);
    }
    CacheFileLock(const CacheFileLock&) = delete;
    CacheFileLock& operator=(const CacheFileLock&) = delete;

    bool Locked() const { return m_locked; }

private:
    HANDLE m_file;
    bool m_locked;
};

bool NamesNoFile(const neb_wstring& text) {
    return text.find_first_of(L"/\\") != neb_wstring::npos || text.find(L"..") != neb_wstring::npos;
}

}  // namespace

OpenCLCacheStream::OpenCLCacheStream(OpenCLProgramCacheImpl* cache) : m_cache(cache) {}

OpenCLCacheStream::~OpenCLCacheStream() {}

// The folders are the cache's: its lock guards them, so that a caller that reaches the stream
// through the cache never reads a folder while another thread moves it.
NEB_ERROR OpenCLCacheStream::SetFolder(const neb_wstring& folder, bool index) {
    NEBLock lock(m_cache ? &m_cache->m_lock : nullptr, INFINITE);
    m_folders[index ? 1 : 0] = folder;
    return NEB_OK;
}

neb_wstring OpenCLCacheStream::GetFolder(bool index) {
    NEBLock lock(m_cache ? &m_cache->m_lock : nullptr, INFINITE);
    return m_folders[index ? 1 : 0];
}

neb_wstring OpenCLCacheStream::GetFileName(const neb_wstring& deviceName, const neb_wstring& platformVersion) {
    if (NamesNoFile(deviceName) || NamesNoFile(platformVersion)) {
        nebTrace(0, kScope, L"OpenCLCacheStream::GetFileName(): refused a file name from \"%s\" and \"%s\"",
                 platformVersion.c_str(), deviceName.c_str());
        return neb_wstring();
    }
    return platformVersion + L"_" + deviceName + L".dat";
}

neb_wstring OpenCLCacheStream::GetDeviceFileName(cl_device_id device) {
    neb_wstring deviceName, platformVersion;
    if (clinfo::ReadDeviceName(device, deviceName) != CL_SUCCESS ||
        clinfo::ReadPlatformVersion(device, platformVersion) != CL_SUCCESS) {
        return neb_wstring();
    }
    return GetFileName(deviceName, platformVersion);
}

neb_wstring OpenCLCacheStream::GetFilePath(const neb_wstring& deviceName, const neb_wstring& platformVersion,
                                           bool index) {
    const neb_wstring folder = GetFolder(index);
    if (folder.empty()) return neb_wstring();
    const neb_wstring name = GetFileName(deviceName, platformVersion);
    if (name.empty()) return neb_wstring();
    const wchar_t last = folder.back();
    return last == L'/' || last == L'\\' ? folder + name : folder + L"/" + name;
}

NEB_ERROR OpenCLCacheStream::PrepareAll() {
    neb_vector<cl_device_id> devices;
    GatherCLDevices(devices);
    for (cl_device_id device : devices) {
        // A file that cannot be read is traced by Prepare; the other devices' files still count.
        Prepare(device);
        clReleaseDevice(device);
    }
    return NEB_OK;
}

NEB_ERROR OpenCLCacheStream::Prepare(cl_device_id device) {
    ProgramCacheItem found;
    NEB_CHECK_OPENCL(clinfo::ReadDeviceName(device, found.deviceName), kScope,
                     L"\tclGetDeviceInfo(device_id, CL_DEVICE_NAME...) failed");
    NEB_CHECK_OPENCL(clinfo::ReadPlatformVersion(device, found.platformVersion), kScope,
                     L"\tclGetPlatformInfo(CL_PLATFORM_VERSION) failed");
    const neb_wstring path = GetFilePath(found.deviceName, found.platformVersion, false);
    NEBRefPtr<NEBDataStream> stream;
    // No file yet is no failure.
    if (path.empty() || NEBOpenDataStream(StreamUrlOfPath(path).c_str(), kReadOnly, kShareRead, &stream) != NEB_OK) {
        return NEB_OK;
    }
    // Read without the lock (a file system that has none), the walk may stop at a record still
    // being appended: what came before it is indexed all the same.
    const CacheFileLock lock(path, false);
    int64_t fileSize = 0;
    NEB_CHECK_RESULT(stream->GetSize(&fileSize), kScope, L" OpenCLCacheStream::Prepare: Read() failed");

    int64_t position = 0;
    uint64_t hash = 0;  // of the last hash record not yet taken by a binary record
    while (position < fileSize) {
        uint8_t header[kRecordHeaderSize];
        const int64_t left = fileSize - position;
        NEB_CHECK_CONDITION(left >= static_cast<int64_t>(kRecordHeaderSize), NEB_FAIL, kScope,
                            L"OpenCLCacheStream::Prepare: record runs past the end of the file");
        NEB_ERROR err = ReadExactly(stream, header, sizeof(header));
        NEB_CHECK_RESULT(err, kScope, L" OpenCLCacheStream::Prepare: Read() failed");
        position += kRecordHeaderSize;
        const uint8_t tag = header[0];
        const uint32_t length = static_cast<uint32_t>(ReadLE(header + 1, 4));
        // Checked before anything is allocated or skipped.
        const RecordFault fault = FaultOfRecord(tag, length, fileSize - position);
        NEB_CHECK_CONDITION(fault != RecordFault::kPastEnd, NEB_FAIL, kScope,
                            L"OpenCLCacheStream::Prepare: record runs past the end of the file");
        NEB_CHECK_CONDITION(fault != RecordFault::kSizeMismatch, NEB_FAIL, kScope,
                            L"OpenCLCacheStream::Prepare: size mismatch");

        if (tag == kPlatformVersionTag || tag == kDeviceNameTag) {
            // Read to its last byte, an odd one included, so the next record starts where it
            // should. The texts are not used: the file is chosen by its name.
            neb_string text(length, '\0');
            err = ReadExactly(stream, text.data(), length);
            if (tag == kPlatformVersionTag) {
                NEB_CHECK_RESULT(err, kScope, L" OpenCLCacheStream::Prepare: Read() failed");
            } else {
                NEB_CHECK_RESULT(err, kScope, L"OpenCLCacheStream::Prepare: Read() failed");
            }
            position += length;
            continue;
        }
        if (tag == kProgramHashTag) {
            uint8_t bytes[kHashPayloadSize];
            NEB_CHECK_RESULT(ReadExactly(stream, bytes, sizeof(bytes)), kScope,
                             L"OpenCLCacheStream::Prepare: Read() failed");
            hash = ReadLE(bytes, sizeof(bytes));
            position += length;
            continue;
        }
        if (tag == kBinaryTag && hash != 0) {
            ProgramCacheItem item = found;
            item.fileOffset = position;
            item.size = length;
            item.folderIndex = 0;
            m_cache->Index({hash, found.deviceName}, item);
        }
        if (tag == kBinaryTag) hash = 0;
        int64_t reached = 0;
        NEB_CHECK_RESULT(stream->Seek(1, length, &reached), kScope, L"OpenCLCacheStream::Prepare: Seek() failed");
        position += length;
        NEB_CHECK_CONDITION(reached == position, NEB_FAIL, kScope, L"OpenCLCacheStream::Prepare: Seek() failed");
    }
    return NEB_OK;
}

NEB_ERROR OpenCLCacheStream::LoadItem(uint64_t /*hash*/, ProgramCacheItem& entry) {
    const neb_wstring path = GetFilePath(entry.deviceName, entry.platformVersion, entry.folderIndex != 0);
    NEBRefPtr<NEBDataStream> stream;
    NEB_CHECK_RESULT(NEBOpenDataStream(StreamUrlOfPath(path).c_str(), kReadOnly, kShareRead, &stream), kScope,
                     L"OpenCLCacheStream::LoadItem(): NEBOpenDataStream() failed");
    const CacheFileLock lock(path, false);
    NEB_CHECK_RESULT(Read(stream, entry), kScope, L"OpenCLCacheStream::LoadItem(): LoadItem() failed");
    return stream->Close();
}

NEB_ERROR OpenCLCacheStream::Read(NEBDataStream* stream, ProgramCacheItem& entry) {
    int64_t reached = 0;
    NEB_CHECK_RESULT(stream->Seek(0, entry.fileOffset, &reached), kScope, L"OpenCLCacheStream::LoadItem(): Seek() failed");
    if (reached != entry.fileOffset) return NEB_OK;
    // The file may have been cut since it was indexed: never allocate beyond what it holds.
    int64_t fileSize = 0;
    NEB_CHECK_RESULT(stream->GetSize(&fileSize), kScope, L"OpenCLCacheStream::Read(): Read() failed");
    entry.binary.clear();
    NEB_CHECK_RESULT(fileSize - entry.fileOffset >= static_cast<int64_t>(entry.size) ? NEB_OK : NEB_EOF, kScope,
                     L"OpenCLCacheStream::Read(): Read() failed");
    entry.binary.resize(entry.size);
    const NEB_ERROR err = ReadExactly(stream, entry.binary.data(), entry.size);
    if (err != NEB_OK) entry.binary.clear();
    NEB_CHECK_RESULT(err, kScope, L"OpenCLCacheStream::Read(): Read() failed");
    return NEB_OK;
}

NEB_ERROR OpenCLCacheStream::Save(uint64_t hash, ProgramCacheItem& entry) {
    const neb_wstring path = GetFilePath(entry.deviceName, entry.platformVersion, false);
    NEBRefPtr<NEBDataStream> stream;
    NEB_CHECK_RESULT(NEBOpenDataStream(StreamUrlOfPath(path).c_str(), kAppend, kShareAll, &stream), kScope,
                     L"OpenCLProgramCacheImpl::Save(): NEBOpenDataStream() failed");
    // Without the lock the cut-back below could take another process's append for a torn record.
    const CacheFileLock lock(path, true);
    NEB_CHECK_CONDITION(lock.Locked(), NEB_FAIL, kScope, L"OpenCLCacheStream::Save(): could not lock %s",
                        path.c_str());
    int64_t end = 0;
    NEB_CHECK_RESULT(stream->Seek(2, 0, &end), kScope, L"OpenCLProgramCacheImpl::Save(): Seek() failed");
    if (end > 0) {
        // A record the reader stops at (a torn one left by a process killed while it wrote, or a
        // file cut by hand, a hash record of the wrong size) would hide everything appended after
        // it: cut the file back to the records the reader accepts first.
        int64_t accepted = 0;
        RecordFault fault = RecordFault::kNone;
        bool holdsHash = false;
        NEB_CHECK_RESULT(AcceptedRecordsEnd(stream, end, hash, &accepted, &fault, &holdsHash), kScope,
                         L"OpenCLProgramCacheImpl::Save(): Read() failed");
        if (holdsHash && !entry.replaces) {
            // Another process (or an earlier export) saved this program since the file was read:
            // the entry is in the file, once.
            entry.modified = false;
            return stream->Close();
        }
        if (accepted < end) {
            if (fault == RecordFault::kSizeMismatch) {
                nebTrace(0, kScope, L"OpenCLCacheStream::Save(): %s holds a hash record of the wrong size at %I64d bytes",
                         path.c_str(), accepted);
            } else {
                nebTrace(0, kScope, L"OpenCLCacheStream::Save(): %s ends in a torn record at %I64d bytes", path.c_str(),
                         accepted);
            }
            NEB_CHECK_RESULT(neb_truncate_file(path, accepted) ? NEB_OK : NEB_FAIL, kScope,
                             L"OpenCLCacheStream::Save(): could not cut %s back to %I64d bytes", path.c_str(),
                             accepted);
            end = accepted;
        }
    }
    if (end == 0) {
        neb_string header;
        AppendTextRecord(header, kPlatformVersionTag, entry.platformVersion);
        AppendTextRecord(header, kDeviceNameTag, entry.deviceName);
        const NEB_ERROR err = stream->Write(header.data(), header.size(), nullptr);
        if (err != NEB_OK) CutBack(path, end);
        NEB_CHECK_RESULT(err, kScope, L"OpenCLProgramCacheImpl::Save(): Write() failed");
        end = static_cast<int64_t>(header.size());
    }
    const NEB_ERROR err = SaveItem(stream, hash, &entry);
    if (err != NEB_OK && err != NEB_INVALID_PARAM) CutBack(path, end);
    NEB_CHECK_RESULT(err, kScope, L"OpenCLProgramCacheImpl::Save(): Write() failed");
    return stream->Close();
}

NEB_ERROR OpenCLCacheStream::SaveItem(NEBDataStream* stream, uint64_t hash, ProgramCacheItem* entry) {
    const bool valid = stream && hash != 0 && entry && !entry->binary.empty() &&
                       entry->binary.size() <= UINT32_MAX - kRecordHeaderSize;
    NEB_CHECK_RESULT(valid ? NEB_OK : NEB_INVALID_PARAM, kScope, L"OpenCLCacheStream::SaveItem() failed");
    neb_string pair;
    pair.reserve(2 * kRecordHeaderSize + kHashPayloadSize + entry->binary.size());
    neb_string hashBytes;
    AppendLE64(hashBytes, hash);
    AppendRecord(pair, kProgramHashTag, hashBytes.data(), kHashPayloadSize);
    AppendRecord(pair, kBinaryTag, entry->binary.data(), static_cast<uint32_t>(entry->binary.size()));
    // One write, so that the pair is in the file whole or (after the caller's cut) not at all.
    NEB_CHECK_RESULT(stream->Write(pair.data(), pair.size(), nullptr), kScope, L"OpenCLCacheStream::SaveItem() failed");
    entry->modified = false;
    return NEB_OK;
}

void OpenCLCacheStream::CutBack(const neb_wstring& path, int64_t length) {
    if (!neb_truncate_file(path, length)) {
        nebTrace(0, kScope, L"OpenCLCacheStream::Save(): could not cut %s back to %I64d bytes", path.c_str(), length);
    }
}

}  // namespace neb
