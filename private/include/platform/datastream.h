#pragma once
// Byte streams opened by URL, and the process-wide protocol factory that makes them.
//
// NEBOpenDataStream parses the URL, asks the factory for a stream of the URL's protocol ("file"
// when it names none) and opens that stream with the whole URL. The factory serves "file" from
// its construction on: NEBDataStreamFileImpl over a file descriptor. NEBDataStreamMemoryImpl is
// a stream over a growable block of memory, made directly; no protocol serves it.
//
// Open modes: 0 read only; 1 write only, created or truncated; 2 read and write, created or
// truncated; 3 read and write, created when missing, every write at the end.
// Share modes: 0 deny others read and write; 1 deny write; 2 deny read; 3 deny none.
// Seek origins: 0 from the beginning, 1 from the current position, 2 from the end.
//
// Streams are not thread-safe: one stream belongs to one user at a time. The factory is.
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "platform/allocator.h"
#include "platform/interface.h"
#include "platform/neb_export.h"

namespace neb {

// A URL split into its parts, on its UTF-8 text; a value type. Parsing:
//  - "proto://" names the protocol. Only then can an authority follow: the text up to the next
//    "/" (not a drive's "C:/", and none when a "\" comes first) is "host" or "host:port", and
//    the path starts at that "/" (kept, so "file:///home/x" and "file://host/x" name absolute
//    paths). Without "://" the whole text is the path ("dir/a.bin", "/home/x", "C:\d\a.bin").
//  - The path ends at the first "?"; the query follows it. Its "name=value" pairs are separated
//    by "&"; a pair with an empty name is skipped, a repeated name keeps its last value.
class NEBUrl {
public:
    using ParameterMap = std::map<neb_string, neb_string, std::less<neb_string>,
                                  neb_allocator<std::pair<const neb_string, neb_string>>>;

    // Null counts as an empty URL.
    explicit NEBUrl(const wchar_t* url);

    // URL-decoded ("%XX" escapes undone, then UTF-8 decoded).
    neb_wstring GetProtocol() const;
    neb_wstring GetPath() const;

    // The parts as they stand in the URL, UTF-8.
    const neb_string& GetUrl() const { return m_url; }
    const neb_string& GetEncodedPath() const { return m_path; }
    const neb_string& GetHost() const { return m_host; }
    const neb_string& GetPort() const { return m_port; }
    const neb_string& GetQuery() const { return m_query; }
    const ParameterMap& GetParameters() const { return m_parameters; }

private:
    void Parse();
    void ParseAuthority(size_t begin, size_t end);
    void ParseQuery();

    neb_string m_url;
    neb_string m_protocol;
    neb_string m_host;
    neb_string m_port;
    neb_string m_path;
    neb_string m_query;
    ParameterMap m_parameters;
};

class NEBDataStream : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBDataStream)

    virtual NEB_ERROR Open(const wchar_t* url, int32_t mode, int32_t share) = 0;
    virtual NEB_ERROR Close() = 0;
    // read and written may be null.
    virtual NEB_ERROR Read(void* data, size_t size, size_t* read) = 0;
    virtual NEB_ERROR Write(const void* data, size_t size, size_t* written) = 0;
    // newPosition may be null.
    virtual NEB_ERROR Seek(int32_t origin, int64_t offset, int64_t* newPosition) = 0;
    virtual NEB_ERROR GetPosition(int64_t* position) = 0;
    virtual NEB_ERROR GetSize(int64_t* size) = 0;
    virtual bool IsSeekable() = 0;
};

// Makes a new stream with a reference count of 0, or returns null when memory runs out.
typedef NEBDataStream* (*NEBDataStreamCreator)();

class NEBDataStreamFactory {
public:
    virtual ~NEBDataStreamFactory() {}

    // The stream of the first registration whose name equals protocol exactly, acquired once
    // for the caller. NEB_INVALID_PARAM when no registration matches (or an argument is null),
    // NEB_NO_MEMORY when the creator makes no stream.
    virtual NEB_ERROR CreateStream(const wchar_t* protocol, NEBDataStream** stream) = 0;
    // Appends a registration; names may repeat. Null arguments are ignored.
    virtual void RegisterProtocol(const wchar_t* protocol, NEBDataStreamCreator creator) = 0;
    // Removes the first registration made with that creator, if any.
    virtual void UnregisterProtocol(NEBDataStreamCreator creator) = 0;
    virtual int32_t GetProtocolCount() = 0;
    // The name of a registration (valid while it stays registered), or null outside the range.
    virtual const wchar_t* GetProtocolName(int32_t index) = 0;
};

// Registers a protocol from a static object's construction. Not used for "file", which the
// factory registers itself so that no linker can drop it.
class NEBDataStreamProtocolRegistrar {
public:
    NEBDataStreamProtocolRegistrar(const wchar_t* protocol, NEBDataStreamCreator creator);
};

// The "file" protocol: a file descriptor of the runtime. The URL's decoded path names the file;
// a host other than "localhost" cannot be reached here and is refused. Share modes are checked
// (0 to 3) but not enforced: POSIX files have no deny modes.
class NEBDataStreamFileImpl : public NEBInterfaceImpl<NEBDataStream> {
public:
    NEBDataStreamFileImpl();
    ~NEBDataStreamFileImpl() override;

    // The creator registered for "file".
    static NEBDataStream* Create();

    NEB_ERROR Open(const wchar_t* url, int32_t mode, int32_t share) override;
    NEB_ERROR Close() override;
    NEB_ERROR Read(void* data, size_t size, size_t* read) override;
    NEB_ERROR Write(const void* data, size_t size, size_t* written) override;
    NEB_ERROR Seek(int32_t origin, int64_t offset, int64_t* newPosition) override;
    NEB_ERROR GetPosition(int64_t* position) override;
    NEB_ERROR GetSize(int64_t* size) override;
    bool IsSeekable() override;

private:
    // Traces the text, raises the gated debug assertion and returns code.
    NEB_ERROR Refuse(NEB_ERROR code, const wchar_t* text);

    int32_t m_fd = -1;
    neb_wstring m_url;
};

#ifdef NEB_BUILD_STORE
// The Store edition's own "file" stream, registered after the plain file stream, so that it is
// created only where that registration has been removed. POSIX underneath: opening creates a
// missing file and never truncates (the disposition that opens an existing file or creates a new
// one), and share modes, which POSIX files lack, are accepted and ignored. Position and size are
// not told (NEB_FAIL).
class NEBDataStreamWinRTFile2Impl : public NEBInterfaceImpl<NEBDataStream> {
public:
    NEBDataStreamWinRTFile2Impl();
    ~NEBDataStreamWinRTFile2Impl() override;

    // The creator registered for "file".
    static NEBDataStream* Create();

    // Access 0: read; 2: read and write; 1 or 3: write.
    NEB_ERROR Open(const wchar_t* url, int32_t mode, int32_t share) override;
    NEB_ERROR Close() override;
    NEB_ERROR Read(void* data, size_t size, size_t* read) override;
    NEB_ERROR Write(const void* data, size_t size, size_t* written) override;
    // Origin 1: from the current position; 2: from the end; else from the start.
    // NEB_FILE_NOT_OPEN before Open.
    NEB_ERROR Seek(int32_t origin, int64_t offset, int64_t* newPosition) override;
    NEB_ERROR GetPosition(int64_t* position) override;
    NEB_ERROR GetSize(int64_t* size) override;
    bool IsSeekable() override;

private:
    int32_t m_fd = -1;
};
#endif

#ifndef NEB_BUILD_STORE
// A stream over one block of memory taken with neb_virtual_alloc; usable as soon as it exists.
// Every growth takes a new block of exactly the new size, zero-filled, so a gap left by a seek
// past the end reads as zeros. A write that ends before the end of the data cuts the data
// there. Sizes and positions are 32-bit: a write that would end beyond 4 GiB - 1 is refused.
class NEBDataStreamMemoryImpl : public NEBInterfaceImpl<NEBDataStream> {
public:
    NEBDataStreamMemoryImpl();
    ~NEBDataStreamMemoryImpl() override;

    // Does nothing.
    NEB_ERROR Open(const wchar_t* url, int32_t mode, int32_t share) override;
    // Frees the block and empties the stream.
    NEB_ERROR Close() override;
    NEB_ERROR Read(void* data, size_t size, size_t* read) override;
    NEB_ERROR Write(const void* data, size_t size, size_t* written) override;
    // Takes the low 32 bits of the offset; from the end it counts back (position = size -
    // offset).
    NEB_ERROR Seek(int32_t origin, int64_t offset, int64_t* newPosition) override;
    NEB_ERROR GetPosition(int64_t* position) override;
    NEB_ERROR GetSize(int64_t* size) override;
    bool IsSeekable() override;

private:
    NEB_ERROR Resize(uint32_t size);

    uint8_t* m_pData = nullptr;
    uint32_t m_dataSize = 0;
    uint32_t m_allocatedSize = 0;
    uint32_t m_position = 0;
};
#endif

}  // namespace neb

NEB_EXTERN_C_BEGIN

// Opens a stream by URL. On success *stream holds one reference for the caller; on failure it
// is null and the factory's or the stream's code is returned unchanged.
NEB_API neb::NEB_ERROR NEB_STDCALL NEBOpenDataStream(const wchar_t* url, int32_t mode, int32_t share,
                                                     neb::NEBDataStream** stream);
// The process-wide factory, made on the first call with "file" registered.
NEB_API neb::NEBDataStreamFactory* NEB_STDCALL NEBGetDataStreamFactory(void);

NEB_EXTERN_C_END
