// The process-wide OpenCL program cache: the entry map, its handles and the vendor's GPU list.
#include "framework/openclprogramcache.h"

#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/kernelprogramlock.h"
#include "framework/openclcachestream.h"
#include "opencl_device_info.h"
#include "platform/datastream.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/stringconv.h"
#include "platform/trace.h"

namespace neb {

namespace {

constexpr wchar_t kScope[] = L"OpenCLProgramCacheImpl";

// CL_PLATFORM_VENDOR of the GPU vendor's OpenCL platforms.
constexpr char kVendorName[] = "Quillon Semiconductor, Inc.";

// Wide characters are UTF-32 here. In UTF-16 code-unit order a character above U+FFFF (a
// surrogate pair, 0xD800 to 0xDBFF first) sorts between U+D7FF and U+E000; this key gives a
// UTF-32 character that place.
uint32_t Utf16OrderKey(wchar_t c) {
    const uint32_t value = static_cast<uint32_t>(c);
    if (value < 0xD800) return value;
    if (value >= 0x10000) return 0xD800 + (value - 0x10000);
    return value + 0x100000;
}

class OpenCLCacheRefImpl : public NEBInterfaceImpl<OpenCLCacheRef> {
public:
    OpenCLCacheRefImpl(OpenCLProgramCacheImpl* cache, uint64_t hash, cl_device_id device)
        : m_cache(cache), m_hash(hash), m_device(device) {}

    NEB_ERROR Get(NEBByteVector& binary) override {
        m_cache->Get(m_device, m_hash, binary);
        return NEB_OK;
    }
    NEB_ERROR Put(const NEBByteVector& binary) override { return m_cache->Put(m_device, m_hash, binary); }
    NEB_ERROR Replace(const NEBByteVector& binary) override { return m_cache->Replace(m_device, m_hash, binary); }

private:
    OpenCLProgramCacheImpl* m_cache;  // not counted: the cache outlives its handles
    uint64_t m_hash;
    cl_device_id m_device;
};

}  // namespace

namespace clinfo {

cl_int ReadDeviceName(cl_device_id device, neb_wstring& name) {
    char buffer[256] = {};
    const cl_int status = clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(buffer), buffer, nullptr);
    if (status != CL_SUCCESS) return status;
    buffer[sizeof(buffer) - 1] = '\0';
    name = neb_from_multibyte_to_unicode(buffer);
    return CL_SUCCESS;
}

cl_int ReadPlatformVersion(cl_device_id device, neb_wstring& version) {
    cl_platform_id platform = nullptr;
    cl_int status = clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof(platform), &platform, nullptr);
    if (status != CL_SUCCESS) return status;
    size_t size = 0;
    status = clGetPlatformInfo(platform, CL_PLATFORM_VERSION, 0, nullptr, &size);
    if (status != CL_SUCCESS) return status;
    neb_string text(size, '\0');
    status = clGetPlatformInfo(platform, CL_PLATFORM_VERSION, size, text.data(), nullptr);
    if (status != CL_SUCCESS) return status;
    version = neb_from_multibyte_to_unicode(text.c_str());
    return CL_SUCCESS;
}

}  // namespace clinfo

bool OpenCLProgramCacheImpl::ProgramCacheItemID::operator<(const ProgramCacheItemID& other) const {
    if (hash != other.hash) return hash < other.hash;
    return std::lexicographical_compare(deviceName.begin(), deviceName.end(), other.deviceName.begin(),
                                        other.deviceName.end(), [](wchar_t a, wchar_t b) {
                                            return Utf16OrderKey(a) < Utf16OrderKey(b);
                                        });
}

OpenCLProgramCacheImpl::OpenCLProgramCacheImpl() : m_process(getpid()) {
    // The stream factory is made before this object is complete, so that it is destroyed after
    // it: the flush at the end of the process still opens files through it.
    NEBGetDataStreamFactory();
    ResetStream();
}

OpenCLProgramCacheImpl::~OpenCLProgramCacheImpl() {
    if (getpid() != m_process) return;
    Flush();
    NEBLock lock(&m_lock, INFINITE);
    delete m_stream;
    m_stream = nullptr;
}

OpenCLProgramCacheImpl* OpenCLProgramCacheImpl::Instance() {
    // Made once, under the lock the language keeps for the first call; destroyed, and thereby
    // flushed, when the process ends.
    static OpenCLProgramCacheImpl cache;
    return &cache;
}

uint64_t OpenCLProgramCacheImpl::ProgramHash(const void* data, size_t size, const neb_string& options) {
    return KernelProgramHash(data, size, options.data(), options.size());
}

OpenCLCacheRef* OpenCLProgramCacheImpl::GetCacheRef(const NEBByteVector& program, cl_device_id device,
                                                    const neb_string& options) {
    const uint64_t hash = ProgramHash(program.data(), program.size(), options);
    return new (std::nothrow) OpenCLCacheRefImpl(this, hash, device);
}

void OpenCLProgramCacheImpl::Get(cl_device_id device, uint64_t hash, NEBByteVector& binary) {
    binary.clear();
    NEBLock lock(&m_lock, INFINITE);
    ProgramCacheItemID id{hash, {}};
    if (clinfo::ReadDeviceName(device, id.deviceName) != CL_SUCCESS) return;
    auto it = m_items.find(id);
    if (it == m_items.end()) return;
    ProgramCacheItem& item = it->second;
    // A failed load is traced by the stream and leaves the binary empty.
    if (item.binary.empty() && item.fileOffset != 0 && item.size != 0 && m_stream) m_stream->LoadItem(hash, item);
    binary = item.binary;
}

NEB_ERROR OpenCLProgramCacheImpl::Put(cl_device_id device, uint64_t hash, const NEBByteVector& binary) {
    return Store(device, hash, binary, false);
}

NEB_ERROR OpenCLProgramCacheImpl::Replace(cl_device_id device, uint64_t hash, const NEBByteVector& binary) {
    return Store(device, hash, binary, true);
}

NEB_ERROR OpenCLProgramCacheImpl::Store(cl_device_id device, uint64_t hash, const NEBByteVector& binary,
                                        bool replace) {
    // An empty binary could never be written, and would keep the cache modified for ever.
    NEB_CHECK_CONDITION(!binary.empty(), NEB_INVALID_PARAM, kScope, L"OpenCLProgramCacheImpl::Put(): empty binary");
    NEBLock lock(&m_lock, INFINITE);
    ProgramCacheItem item;
    NEB_CHECK_OPENCL(clinfo::ReadDeviceName(device, item.deviceName), kScope,
                     L"\tclGetDeviceInfo(device_id, CL_DEVICE_NAME...) failed");
    NEB_CHECK_OPENCL(clinfo::ReadPlatformVersion(device, item.platformVersion), kScope,
                     L"\tclGetPlatformInfo(CL_PLATFORM_VERSION) failed");
    const ProgramCacheItemID id{hash, item.deviceName};
    auto it = m_items.find(id);
    if (it != m_items.end() && !replace && !it->second.binary.empty()) return NEB_OK;
    item.binary = binary;
    item.modified = true;
    // An entry already here has no binary in memory: its file record could not be loaded.
    item.replaces = replace || it != m_items.end();
    if (it != m_items.end()) {
        it->second = std::move(item);
    } else {
        m_items.emplace(id, std::move(item));
    }
    return NEB_OK;
}

void OpenCLProgramCacheImpl::Index(const ProgramCacheItemID& id, const ProgramCacheItem& item) {
    m_items[id] = item;
}

bool OpenCLProgramCacheImpl::IsModified() {
    NEBLock lock(&m_lock, INFINITE);
    for (const auto& entry : m_items) {
        if (entry.second.modified) return true;
    }
    return false;
}

NEB_ERROR OpenCLProgramCacheImpl::Save() {
    NEBLock lock(&m_lock, INFINITE);
    if (m_items.empty() || !m_stream) return NEB_OK;
    NEB_ERROR result = NEB_OK;
    for (auto& entry : m_items) {
        if (!entry.second.modified) continue;
        // A failing entry is traced by the stream and stays modified for the next Save; the
        // others are still written. The caller learns that the cache is not all on disk.
        const NEB_ERROR err = m_stream->Save(entry.first.hash, entry.second);
        if (err != NEB_OK && result == NEB_OK) result = err;
    }
    return result;
}

NEB_ERROR OpenCLProgramCacheImpl::Flush() {
    NEBLock lock(&m_lock, INFINITE);
    return m_stream ? Save() : NEB_OK;
}

NEB_ERROR OpenCLProgramCacheImpl::Reload() {
    NEBLock lock(&m_lock, INFINITE);
    m_items.clear();
    if (m_stream) m_stream->PrepareAll();
    return NEB_OK;
}

NEB_ERROR OpenCLProgramCacheImpl::ExportTo(const wchar_t* deviceName, const wchar_t* folder) {
    NEBLock lock(&m_lock, INFINITE);
    if (m_items.empty() || !m_stream) return NEB_OK;
    const bool otherFolder = folder && *folder;
    const neb_wstring previous = m_stream->GetFolder(false);
    if (otherFolder) {
        neb_make_dir(folder);
        m_stream->SetFolder(folder, false);
    }
    NEB_ERROR result = NEB_OK;
    for (auto& entry : m_items) {
        if (deviceName && entry.first.deviceName != deviceName) continue;
        // An entry whose binary was never loaded is refused (and traced) by the writer: it has
        // nothing to export. Any other entry that fails to go is reported.
        const NEB_ERROR err = m_stream->Save(entry.first.hash, entry.second);
        if (err != NEB_OK && !entry.second.binary.empty() && result == NEB_OK) result = err;
    }
    if (otherFolder) m_stream->SetFolder(previous, false);
    return result;
}

NEB_ERROR OpenCLProgramCacheImpl::SetCacheFolder(const wchar_t* folder) {
    // Every load and save reads the folder, and the entries were indexed from it: under the lock
    // they see the folder before the move with its entries, or the one after with its own.
    NEBLock lock(&m_lock, INFINITE);
    if (!m_stream) return NEB_OK;
    neb_wstring target;
    if (folder && *folder) {
        target = folder;
    } else {
        wchar_t buffer[MAX_PATH];
        NEB_CHECK_CONDITION(neb_get_application_data_path(buffer, MAX_PATH), NEB_NOT_FOUND, kScope,
                            L"OpenCLProgramCacheImpl::SetCacheFolder(): no application-data folder");
        target = buffer;
        target += L"cl.cache";
    }
    if (target == m_folder) return NEB_OK;
    m_folder = target;
    // A folder that cannot be made shows when its files cannot be written.
    neb_make_dir(m_folder);
    m_stream->SetFolder(m_folder, false);
    m_stream->SetFolder(neb_get_process_folder(), true);
    return Reload();
}

neb_wstring OpenCLProgramCacheImpl::GetCacheFolder() {
    NEBLock lock(&m_lock, INFINITE);
    return m_stream ? m_stream->GetFolder(false) : neb_wstring();
}

OpenCLCacheStream* OpenCLProgramCacheImpl::GetStream() {
    NEBLock lock(&m_lock, INFINITE);
    return m_stream;
}

void OpenCLProgramCacheImpl::ResetStream() {
    NEBLock lock(&m_lock, INFINITE);
    delete m_stream;
    m_stream = new OpenCLCacheStream(this);
    if (m_folder.empty()) {
        SetCacheFolder(nullptr);
    } else {
        // The new stream works in the folder the cache already has.
        m_stream->SetFolder(m_folder, false);
        m_stream->SetFolder(neb_get_process_folder(), true);
    }
    Reload();
}

NEB_ERROR GatherCLDevices(neb_vector<cl_device_id>& devices) {
    devices.clear();
    cl_uint platformCount = 0;
    if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) return NEB_OK;
    neb_vector<cl_platform_id> platforms(platformCount);
    if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) return NEB_OK;
    for (cl_platform_id platform : platforms) {
        char vendor[1000] = {};
        if (clGetPlatformInfo(platform, CL_PLATFORM_VENDOR, sizeof(vendor), vendor, nullptr) != CL_SUCCESS) continue;
        vendor[sizeof(vendor) - 1] = '\0';
        if (std::strcmp(vendor, kVendorName) != 0) continue;
        cl_uint deviceCount = 0;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 0, nullptr, &deviceCount) != CL_SUCCESS || deviceCount == 0) {
            continue;
        }
        neb_vector<cl_device_id> found(deviceCount);
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, deviceCount, found.data(), nullptr) != CL_SUCCESS) continue;
        devices.insert(devices.end(), found.begin(), found.end());
    }
    return NEB_OK;
}

NEB_ERROR GatherCLDeviceNames(neb_vector<neb_wstring>& names) {
    names.clear();
    neb_vector<cl_device_id> devices;
    GatherCLDevices(devices);
    for (cl_device_id device : devices) {
        neb_wstring name;
        clinfo::ReadDeviceName(device, name);
        names.push_back(name);
        clReleaseDevice(device);
    }
    return NEB_OK;
}

}  // namespace neb
