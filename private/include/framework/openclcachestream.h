#pragma once
// The reader and writer of the program cache files.
//
// One file per GPU model, named <platform version>_<device name>.dat in the cache folder; both
// texts are the runtime's own, taken as they are, except that a text holding a path separator
// or ".." makes no file name at all (it would name a file outside the folder). A file is a
// sequence of records, each a tag byte, a 32-bit little-endian payload length and the payload:
//   0x22 platform version, 0x44 device name (UTF-16LE, without terminator): a new file's header;
//   0x33 program hash (8 bytes, little-endian), then 0x66 the device binary: one pair per entry;
//   any other tag (0x55 included) is skipped by its length.
// A 0x66 record takes the hash of the last 0x33 record before it when that is not 0 and no
// other 0x66 record lies between them. Files are only ever appended to; of two records of one
// hash the later wins.
//
// The reader trusts no length: a record that runs past the end of its file (a length field cut
// short included) ends the reading of that file, what came before stays indexed, and nothing is
// allocated beyond what the file holds. The writer appends a record pair (and a new file's
// header) in one write; when that write fails part-way, the file is cut back to its length
// before it, so that a torn record never misaligns the records appended after it.
//
// Several processes may use one cache folder at once. A file is read under a shared lock and
// appended to under an exclusive one (whole-file locks on a handle of their own), so a record in
// progress is never read, nor taken for a torn one: only what a killed process left is cut back.
// The writer appends an entry only when the file holds no binary of its hash yet, unless the
// entry replaces such a binary, so processes that build the same programs store each once.
//
// Not reference counted: made and deleted by its cache, which calls it under the cache lock. The
// folders are read and set under that lock as well, whoever calls.
#include <CL/cl.h>

#include <cstdint>

#include "framework/openclprogramcache.h"
#include "platform/allocator.h"
#include "platform/datastream.h"

namespace neb {

class OpenCLCacheStream {
public:
    using ProgramCacheItem = OpenCLProgramCacheImpl::ProgramCacheItem;

    // The record tags.
    static constexpr uint8_t kPlatformVersionTag = 0x22;
    static constexpr uint8_t kProgramHashTag = 0x33;
    static constexpr uint8_t kDeviceNameTag = 0x44;
    static constexpr uint8_t kBinaryTag = 0x66;

    explicit OpenCLCacheStream(OpenCLProgramCacheImpl* cache);
    virtual ~OpenCLCacheStream();
    OpenCLCacheStream(const OpenCLCacheStream&) = delete;
    OpenCLCacheStream& operator=(const OpenCLCacheStream&) = delete;

    // Folder 0 (index false) holds the cache files; folder 1 is the process executable's folder,
    // kept for the cache's callers but read or written by nothing here. Always NEB_OK.
    virtual NEB_ERROR SetFolder(const neb_wstring& folder, bool index);
    virtual neb_wstring GetFolder(bool index);
    // Indexes the file of every vendor GPU (GatherCLDevices) into the cache. Always NEB_OK.
    virtual NEB_ERROR PrepareAll();
    // Loads the entry's binary from its file position. A short read is a failure; the binary
    // stays empty on every failure.
    virtual NEB_ERROR LoadItem(uint64_t hash, ProgramCacheItem& entry);
    // Appends the entry to its device's file in folder 0, with the header when the file is new,
    // and clears its modified flag. An entry whose hash the file holds a binary for already is
    // not appended again (unless it replaces that binary); its flag is cleared all the same.
    virtual NEB_ERROR Save(uint64_t hash, ProgramCacheItem& entry);
    // The file name for the device; empty when its texts cannot be read or name no file.
    virtual neb_wstring GetDeviceFileName(cl_device_id device);
    // platformVersion + "_" + deviceName + ".dat"; empty (with a trace line) when either text
    // holds '/', '\' or "..".
    virtual neb_wstring GetFileName(const neb_wstring& deviceName, const neb_wstring& platformVersion);

    // The folder of that index, a separator and the file name; empty when the folder is empty or
    // the texts name no file.
    neb_wstring GetFilePath(const neb_wstring& deviceName, const neb_wstring& platformVersion, bool index);
    // Indexes the device's file in folder 0; a missing file is no failure.
    NEB_ERROR Prepare(cl_device_id device);
    // Reads the entry's binary from the open file.
    NEB_ERROR Read(NEBDataStream* stream, ProgramCacheItem& entry);
    // Appends the entry's hash and binary records in one write. A null stream or entry, a hash
    // of 0 and an empty binary are refused with NEB_INVALID_PARAM.
    NEB_ERROR SaveItem(NEBDataStream* stream, uint64_t hash, ProgramCacheItem* entry);

private:
    // Undoes a failed append: cuts the file at path back to length bytes.
    static void CutBack(const neb_wstring& path, int64_t length);

    OpenCLProgramCacheImpl* m_cache;
    neb_wstring m_folders[2];
};

}  // namespace neb
