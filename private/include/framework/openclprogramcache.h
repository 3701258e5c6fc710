#pragma once
// The process-wide OpenCL program cache: device binaries of built programs, kept in memory and
// in one file per GPU model (see openclcachestream.h for the files).
//
// An entry is identified by a program hash and a device name. The hash is the 64-bit FNV-1a of
// the program's bytes (intermediate representation or source text, as registered) followed by
// the characters of its build options, so a changed program or changed options simply make a
// new entry; nothing is ever invalidated. Entries read from files keep only their position until
// a binary is first asked for; entries made by Put are "modified" (in no file yet) until Save or
// ExportTo appends them.
//
// Locking: one re-entrant cache lock serialises every operation, file input and output included;
// the folder is read and moved under it too, so any thread may move the folder while others
// load, save or read it: each sees the folder before the move, with the entries indexed from
// it, or the one after, whole. GetCacheFolder gives a copy.
#include <CL/cl.h>

#include <cstdint>
#include <map>

#include "platform/allocator.h"
#include "platform/interface.h"
#include "platform/sync.h"

namespace neb {

class OpenCLCacheStream;
class OpenCLProgramCacheImpl;

// A byte vector of program bytes or a device binary.
using NEBByteVector = neb_vector<uint8_t>;

// A handle on one entry: (cache, program hash, device). Made with a count of 0 by GetCacheRef;
// the caller takes the first reference. It holds the cache and the device without counting: it
// must not outlive either.
class OpenCLCacheRef : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(OpenCLCacheRef)

    // Fills binary with the entry's device binary, loading it from its file on first use; leaves
    // it empty when the cache has none (or it cannot be loaded). Always NEB_OK.
    virtual NEB_ERROR Get(NEBByteVector& binary) = 0;
    // OpenCLProgramCacheImpl::Put with this handle's device and hash.
    virtual NEB_ERROR Put(const NEBByteVector& binary) = 0;
    // OpenCLProgramCacheImpl::Replace with this handle's device and hash: for a cached binary
    // from which no program could be made or built.
    virtual NEB_ERROR Replace(const NEBByteVector& binary) = 0;
};

class OpenCLProgramCache : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(OpenCLProgramCache)

    // A new handle (count 0) on the entry for these program bytes, build options and device;
    // null when memory runs out.
    virtual OpenCLCacheRef* GetCacheRef(const NEBByteVector& program, cl_device_id device,
                                        const neb_string& options) = 0;
    // Forgets every entry, unsaved ones included, and indexes the cache files again.
    virtual NEB_ERROR Reload() = 0;
    // Appends every entry whose binary is in memory and whose device name equals deviceName
    // (every such entry when it is null) to the cache files of folder (the cache's own folder
    // when null or empty), then gives the stream its folder back. Entries never loaded from
    // their files are refused by the writer and traced, which is no failure. The first failure
    // of an entry that could not be written (the others are still written); else NEB_OK.
    virtual NEB_ERROR ExportTo(const wchar_t* deviceName, const wchar_t* folder) = 0;
    // Appends every modified entry to its device's file. A failing entry is traced and stays
    // modified, and the others are still written; the result is the first failure (a folder
    // that cannot be written, a full disk), else NEB_OK. A file is left as it was before a
    // failed append.
    virtual NEB_ERROR Save() = 0;
    // Save when a stream exists, with its result.
    virtual NEB_ERROR Flush() = 0;
    virtual bool IsModified() = 0;
    // Null or empty: "cl.cache" below the per-user application-data folder. A folder other than
    // the current one is created and the cache reloaded from it, dropping unsaved entries.
    virtual NEB_ERROR SetCacheFolder(const wchar_t* folder) = 0;
    // A copy of the stream's cache folder; empty without a stream.
    virtual neb_wstring GetCacheFolder() = 0;
    // The reader and writer of the cache files, owned by the cache; callers do not delete it.
    virtual OpenCLCacheStream* GetStream() = 0;
};

class OpenCLProgramCacheImpl : public NEBInterfaceImpl<OpenCLProgramCache> {
public:
    struct ProgramCacheItemID {
        uint64_t hash = 0;
        neb_wstring deviceName;

        // By hash, then by device name in UTF-16 code-unit order.
        bool operator<(const ProgramCacheItemID& other) const;
    };

    struct ProgramCacheItem {
        NEBByteVector binary;    // empty while an entry read from a file is not loaded
        bool modified = false;   // not yet in any file
        int64_t fileOffset = 0;  // of the binary's first byte; 0 for entries made by Put
        uint32_t size = 0;       // of the binary in its file; 0 for entries made by Put
        neb_wstring deviceName;
        neb_wstring platformVersion;
        uint8_t folderIndex = 0;  // the stream folder the entry's file lies in
        // The binary supersedes the record a file holds for its hash (it came by Replace, or in
        // place of a record that could not be loaded): the writer appends it even where the
        // file holds a binary of that hash already, which it otherwise leaves as it is.
        bool replaces = false;
    };

    using ItemMap = std::map<ProgramCacheItemID, ProgramCacheItem, std::less<ProgramCacheItemID>,
                             neb_allocator<std::pair<const ProgramCacheItemID, ProgramCacheItem>>>;

    // An empty cache with a stream on the default folder, whose files it has indexed. The
    // process uses the one object Instance gives; tests make their own.
    OpenCLProgramCacheImpl();
    // Flushes, then deletes the stream.
    ~OpenCLProgramCacheImpl() override;
    OpenCLProgramCacheImpl(const OpenCLProgramCacheImpl&) = delete;
    OpenCLProgramCacheImpl& operator=(const OpenCLProgramCacheImpl&) = delete;

    // The process-wide cache, made on first use and destroyed (flushed) when the process ends.
    static OpenCLProgramCacheImpl* Instance();

    // The program hash of size bytes at data followed by the characters of options.
    static uint64_t ProgramHash(const void* data, size_t size, const neb_string& options);

    OpenCLCacheRef* GetCacheRef(const NEBByteVector& program, cl_device_id device,
                                const neb_string& options) override;
    NEB_ERROR Reload() override;
    NEB_ERROR ExportTo(const wchar_t* deviceName, const wchar_t* folder) override;
    NEB_ERROR Save() override;
    NEB_ERROR Flush() override;
    bool IsModified() override;
    NEB_ERROR SetCacheFolder(const wchar_t* folder) override;
    neb_wstring GetCacheFolder() override;
    OpenCLCacheStream* GetStream() override;

    // Adds a modified entry with a copy of binary for (hash, the device's name). An entry that
    // already holds a binary keeps it; one whose binary is empty (its file record could not be
    // loaded) is replaced, so the next Save appends a record that supersedes the bad one. An
    // empty binary is refused with NEB_INVALID_PARAM.
    NEB_ERROR Put(cl_device_id device, uint64_t hash, const NEBByteVector& binary);
    // As Put, but replaces whatever the entry holds: for a cached binary from which no program
    // can be made or built.
    NEB_ERROR Replace(cl_device_id device, uint64_t hash, const NEBByteVector& binary);
    // The binary of (hash, the device's name), loaded from its file on first use; empty when
    // there is none.
    void Get(cl_device_id device, uint64_t hash, NEBByteVector& binary);
    // Replaces the stream by a new one (on the default folder when none is set) and reloads.
    void ResetStream();

private:
    friend class OpenCLCacheStream;

    NEB_ERROR Store(cl_device_id device, uint64_t hash, const NEBByteVector& binary, bool replace);
    // The stream's reader files an entry it found, replacing one of the same identifier.
    void Index(const ProgramCacheItemID& id, const ProgramCacheItem& item);

    ItemMap m_items;
    neb_wstring m_folder;
    OpenCLCacheStream* m_stream = nullptr;
    NEBCriticalSection m_lock;
    // The process that made the cache. A forked child's copy is the parent's (and the OpenCL
    // runtime is not the child's to call): the child's end neither flushes nor frees it.
    const int m_process;
};

// Every GPU device of every OpenCL platform whose vendor is the GPU vendor, platforms in the
// loader's order and devices in each platform's order. The handles are the runtime's root
// devices; callers may release them (that changes nothing). Always NEB_OK.
NEB_ERROR GatherCLDevices(neb_vector<cl_device_id>& devices);
// Their device names, in the same order (an unreadable name is empty). Always NEB_OK.
NEB_ERROR GatherCLDeviceNames(neb_vector<neb_wstring>& names);

}  // namespace neb
