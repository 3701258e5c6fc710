// The resource log of the resources context: the chosen device's properties, the version of the
// vendor's OpenCL library and the display driver's version values; and the process folder path.
#include <windows.h>
#include <winreg.h>
#include <winver.h>

#include "framework/resourcesimpl.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/stringconv.h"
#include "platform/trace.h"
#include "platform/wideformat.h"

namespace neb {

namespace {

// Every trace line written from here carries this scope, so the resource log can be told apart
// from the kScope messages of the OpenCL side.
constexpr wchar_t kLogScope[] = L"ResourceInformation";

#ifndef NEB_BUILD_STORE
// The GPU vendor's OpenCL driver library.
constexpr wchar_t kOpenCLLibrary[] = L"zrvocl.dll";

// The first display adapter's driver key and the driver package's version texts in it.
constexpr wchar_t kDriverKey[] =
    L"SYSTEM\\ControlSet001\\Control\\Class\\{4D36E968-E325-11CE-BFC1-08002BE10318}\\0000";
// Logged in this order, each on its own line; a value that is missing or unusable is left out and
// the rest still follow.
const wchar_t* const kDriverValues[] = {L"Harbex_Version", L"DriverVersion", L"ReleaseVersion"};

// Registry texts at or above this size in bytes are not logged.
constexpr DWORD kDriverValueLimit = 2046;
#endif

// Writes one NAME:value line as it stands (it is no format).
void LogLine(const neb_string& line) {
    // Labels and OpenCL texts are narrow, while nebTrace takes wide text, so each line is
    // converted here once.
    const neb_wstring text = neb_from_utf8_to_unicode(line);
    nebTrace(0, kLogScope, L"%s", text.c_str());
}

// A failed query gives 0.
template <class Value>
Value QueryValue(cl_device_id device, cl_device_info name) {
    Value value = 0;
    // Value must be at least as wide as the property's own type. OpenCL refuses a buffer that is
    // too small, so a cl_ulong property read as cl_uint would be logged as 0.
    if (clGetDeviceInfo(device, name, sizeof(value), &value, nullptr) != CL_SUCCESS) return 0;
    return value;
}

void LogUInt32(cl_device_id device, const char* label, cl_device_info name) {
    char line[160];
    // The longest label passed here has 35 characters; with the colon and at most 10 digits it
    // stays far below 160.
    neb_snprintf(line, sizeof(line), "%s:%u", label, QueryValue<cl_uint>(device, name));
    LogLine(line);
}

void LogUInt64(cl_device_id device, const char* label, cl_device_info name) {
    char line[160];
    // The cast makes the argument exactly the 64-bit type that %I64u reads from the variable
    // arguments.
    neb_snprintf(line, sizeof(line), "%s:%I64u", label, static_cast<uint64_t>(QueryValue<cl_ulong>(device, name)));
    LogLine(line);
}

// size_t values are read and printed at the native width of size_t.
void LogSize(cl_device_id device, const char* label, cl_device_info name) {
    char line[160];
    neb_snprintf(line, sizeof(line), "%s:%Iu", label, QueryValue<size_t>(device, name));
    LogLine(line);
}

// Logs an array property as NAME:[a,b,c]. The byte count that the query returns gives the number
// of elements: 24 bytes with an 8-byte size_t are three values. A failed query sets the count to 0
// and logs NAME:[].
void LogSizes(cl_device_id device, const char* label, cl_device_info name) {
    size_t values[250] = {};
    size_t bytes = 0;
    if (clGetDeviceInfo(device, name, sizeof(values), values, &bytes) != CL_SUCCESS) bytes = 0;
    neb_string line = neb_string(label) + ":[";
    // The element count is capped at the array's 250 entries, so the loop stays inside values
    // whatever size the driver reports.
    const size_t count = bytes / sizeof(size_t) < 250 ? bytes / sizeof(size_t) : 250;
    for (size_t i = 0; i < count; ++i) {
        char value[32];
        neb_snprintf(value, sizeof(value), i == 0 ? "%Iu" : ",%Iu", values[i]);
        line += value;
    }
    line += "]";
    LogLine(line);
}

// A failed query gives nothing after the colon.
void LogText(cl_device_id device, const char* label, cl_device_info name) {
    char text[1000] = {};
    if (clGetDeviceInfo(device, name, sizeof(text), text, nullptr) != CL_SUCCESS) text[0] = '\0';
    // The driver is given the whole buffer, so the last byte is forced to zero before the text is
    // used as a C string.
    text[sizeof(text) - 1] = '\0';
    LogLine(neb_string(label) + ":" + text);
}

}  // namespace

// GetOpenCL calls this once it has made its context and queue, since the queries need m_clDevice.
// Each property goes through the helper that matches its OpenCL type: cl_uint, cl_ulong, size_t,
// size_t array or text.
void NEBResourcesImpl::LogResourceInformation() {
    cl_device_id device = m_clDevice;
    if (!device) return;
    LogUInt32(device, "CL_DEVICE_MAX_COMPUTE_UNITS", CL_DEVICE_MAX_COMPUTE_UNITS);
    LogUInt32(device, "CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS", CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS);
    LogSize(device, "CL_DEVICE_MAX_WORK_GROUP_SIZE", CL_DEVICE_MAX_WORK_GROUP_SIZE);
    LogSizes(device, "CL_DEVICE_MAX_WORK_ITEM_SIZES", CL_DEVICE_MAX_WORK_ITEM_SIZES);
    LogUInt32(device, "CL_DEVICE_MAX_CLOCK_FREQUENCY", CL_DEVICE_MAX_CLOCK_FREQUENCY);
    LogSize(device, "CL_DEVICE_IMAGE2D_MAX_WIDTH", CL_DEVICE_IMAGE2D_MAX_WIDTH);
    LogSize(device, "CL_DEVICE_IMAGE2D_MAX_HEIGHT", CL_DEVICE_IMAGE2D_MAX_HEIGHT);
    LogUInt32(device, "CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE", CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE);
    LogUInt64(device, "CL_DEVICE_GLOBAL_MEM_CACHE_SIZE", CL_DEVICE_GLOBAL_MEM_CACHE_SIZE);
    LogUInt64(device, "CL_DEVICE_GLOBAL_MEM_SIZE", CL_DEVICE_GLOBAL_MEM_SIZE);
    LogUInt64(device, "CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE", CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE);
    LogUInt64(device, "CL_DEVICE_LOCAL_MEM_SIZE", CL_DEVICE_LOCAL_MEM_SIZE);
    LogText(device, "CL_DEVICE_NAME", CL_DEVICE_NAME);
    LogText(device, "CL_DEVICE_VENDOR", CL_DEVICE_VENDOR);
    LogUInt32(device, "CL_DEVICE_VENDOR_ID", CL_DEVICE_VENDOR_ID);
    LogText(device, "CL_DRIVER_VERSION", CL_DRIVER_VERSION);

    // The Store edition reads neither the OpenCL library's file version nor the registry.
#ifndef NEB_BUILD_STORE
    const neb_wstring version = GetLibraryVersion(kOpenCLLibrary);
    nebTrace(0, kLogScope, L"zrvocl.dll:%s", version.c_str());
    LogDriverVersions();
#endif
}

#ifndef NEB_BUILD_STORE

// Gives the product version from the library's version resource, or an empty string when any step
// fails. The library is loaded only to learn its full path; the version is then read from the file
// at that path.
neb_wstring NEBResourcesImpl::GetLibraryVersion(const wchar_t* fileName) {
    if (!fileName) return neb_wstring();
    void* library = module::Load(neb_get_library_file_name(fileName));
    if (!library) return neb_wstring();
    const neb_wstring path = module::FileName(library);
    neb_wstring version;
    const DWORD size = path.empty() ? 0 : GetFileVersionInfoSizeW(path.c_str(), nullptr);
    if (size != 0) {
        neb_vector<uint8_t> block(size);
        VS_FIXEDFILEINFO* info = nullptr;
        UINT infoSize = 0;
        // The order matters: the block must be filled before it is searched, and info points into
        // the block, so it is valid only while block lives.
        if (GetFileVersionInfoW(path.c_str(), 0, size, block.data()) &&
            VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) && info &&
            infoSize >= sizeof(VS_FIXEDFILEINFO)) {
            wchar_t text[64];
            // Each 32-bit half holds two 16-bit numbers, high word first: 0x001E0065 and
            // 0x00060589 give 30.101.6.1417.
            neb_swprintf(text, sizeof(text) / sizeof(text[0]), L"%u.%u.%u.%u", info->dwProductVersionMS >> 16,
                         info->dwProductVersionMS & 0xFFFF, info->dwProductVersionLS >> 16,
                         info->dwProductVersionLS & 0xFFFF);
            version = text;
        }
    }
    // Reached with or without a version, so the load above is balanced on each path.
    module::Unload(library);
    return version;
}

void NEBResourcesImpl::LogDriverVersions() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    for (const wchar_t* name : kDriverValues) {
        // Zeroed and sized in bytes; REG_SZ characters are wchar_t here.
        wchar_t text[2048 / sizeof(wchar_t)] = {};
        DWORD type = 0;
        DWORD size = sizeof(text);
        // The call replaces size with the stored length in bytes. A text larger than the buffer
        // makes it fail, so that value is skipped like a missing one.
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
            type != REG_SZ || size >= kDriverValueLimit) {
            continue;
        }
        // Registry strings need not be stored with a terminator. The limit keeps size at 2045 or
        // less, so the index is at most 1022 in an array of 1024.
        text[size / sizeof(wchar_t)] = L'\0';
        nebTrace(0, kLogScope, L"%s:%s", name, text);
    }
    RegCloseKey(key);
}
#endif  // NEB_BUILD_STORE

// Joins the folder of the running executable and fileName with a forward slash: C:\app\run.exe and
// a.bin give C:\app/a.bin. A null fileName gives the folder with the slash alone.
neb_wstring NEBResourcesImpl::MakeProcessFolderPath(const wchar_t* fileName) {
    const neb_wstring process = neb_get_process_path();
    const size_t separator = process.find_last_of(L"/\\");
    const neb_wstring folder = separator == neb_wstring::npos ? neb_wstring() : process.substr(0, separator);
    return folder + L"/" + (fileName ? fileName : L"");
}

}  // namespace neb
