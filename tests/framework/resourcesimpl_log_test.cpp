// The resource log: the device's sixteen lines, the OpenCL library's version and the driver's
// registry values; and the process folder path.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/module.h"
#include "resources_test_fixture.h"

using namespace neb;

namespace {

// MissingDriverKeyWritesNoDriverLine puts its value one level above this key and expects no driver
// line, so the final 0000 subkey is part of what is checked.
const wchar_t kDriverKey[] =
    L"SYSTEM\\ControlSet001\\Control\\Class\\{4D36E968-E325-11CE-BFC1-08002BE10318}\\0000";

// The log is read back from the traces the base fixture captures, filtered by the category
// ResourceInformation. Most tests here build the OpenCL context and compare the lines that build
// leaves behind; the driver, version and folder tests also call the single steps directly.
class ResourceLogTest : public restest::ResourcesTest {
protected:
    std::vector<std::wstring> Log() const { return Messages(L"ResourceInformation"); }

    // Building the context writes the log as a side effect, so the context itself is dropped. A
    // failed build does not stop the test here, which is why callers assert the number of lines
    // before they index into them.
    std::vector<std::wstring> BuildAndLog() {
        cl_context context = nullptr;
        EXPECT_EQ(resources_->GetOpenCL(&context), NEB_OK);
        return Log();
    }

    // The device is known only once a context has been built, so call this after BuildAndLog().
    cl_device_id Device() {
        cl_device_id device = nullptr;
        EXPECT_EQ(resources_->GetOpenCLDevice(&device), NEB_OK);
        return device;
    }

    // Widens byte by byte without decoding, which is right for ASCII text only.
    static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
    static neb_wstring WidePath(const char* path) { return neb_wstring(path, path + strlen(path)); }
    static std::wstring Std(const neb_wstring& text) { return std::wstring(text.begin(), text.end()); }
    std::wstring Version(const wchar_t* library) { return Std(resources_->GetLibraryVersion(library)); }
};

TEST_F(ResourceLogTest, DeviceLinesLibraryLineAndDriverLinesInOrder) {
    compat_registry_set_string(HKEY_LOCAL_MACHINE, kDriverKey, L"ReleaseVersion", L"R 23.4");
    compat_registry_set_dword(HKEY_LOCAL_MACHINE, kDriverKey, L"DriverVersion", 31);
    compat_registry_set_string(HKEY_LOCAL_MACHINE, kDriverKey, L"Harbex_Version", L"9.1.0");
    const std::vector<std::wstring> log = BuildAndLog();
    // Sixteen device lines, one library line and two driver lines make 19; the REG_DWORD adds
    // none.
    ASSERT_EQ(log.size(), 19u);

    const cl_device_id device = Device();
    // Each helper must use the exact type OpenCL defines for the parameter. clGetDeviceInfo
    // refuses a buffer that is too small, and the value would then stay 0 and be compared as if it
    // were the answer.
    auto u32 = [&](cl_device_info name) {
        cl_uint value = 0;
        clGetDeviceInfo(device, name, sizeof(value), &value, nullptr);
        return std::to_wstring(value);
    };
    auto u64 = [&](cl_device_info name) {
        cl_ulong value = 0;
        clGetDeviceInfo(device, name, sizeof(value), &value, nullptr);
        return std::to_wstring(value);
    };
    auto size = [&](cl_device_info name) {
        size_t value = 0;
        clGetDeviceInfo(device, name, sizeof(value), &value, nullptr);
        return std::to_wstring(value);
    };
    auto text = [&](cl_device_info name) {
        // Zero-filled, so that a refused query gives an empty string and not stray bytes.
        char value[1000] = {};
        clGetDeviceInfo(device, name, sizeof(value), value, nullptr);
        return Wide(value);
    };
    cl_uint dimensions = 0;
    clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, sizeof(dimensions), &dimensions, nullptr);
    // The sizes come as one size_t per dimension, so the dimension count has to be asked first.
    // Three dimensions need 24 bytes where size_t has 8.
    std::vector<size_t> sizes(dimensions);
    clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizes.size() * sizeof(size_t), sizes.data(), nullptr);
    std::wstring joined = L"[";
    // The comma goes before each size except the first: 256, 256 and 64 give "[256,256,64]".
    for (size_t i = 0; i < sizes.size(); ++i) joined += (i ? L"," : L"") + std::to_wstring(sizes[i]);
    joined += L"]";

    const std::vector<std::wstring> expected = {
        L"CL_DEVICE_MAX_COMPUTE_UNITS:" + u32(CL_DEVICE_MAX_COMPUTE_UNITS),
        L"CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS:" + u32(CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS),
        L"CL_DEVICE_MAX_WORK_GROUP_SIZE:" + size(CL_DEVICE_MAX_WORK_GROUP_SIZE),
        L"CL_DEVICE_MAX_WORK_ITEM_SIZES:" + joined,
        L"CL_DEVICE_MAX_CLOCK_FREQUENCY:" + u32(CL_DEVICE_MAX_CLOCK_FREQUENCY),
        L"CL_DEVICE_IMAGE2D_MAX_WIDTH:" + size(CL_DEVICE_IMAGE2D_MAX_WIDTH),
        L"CL_DEVICE_IMAGE2D_MAX_HEIGHT:" + size(CL_DEVICE_IMAGE2D_MAX_HEIGHT),
        L"CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE:" + u32(CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE),
        L"CL_DEVICE_GLOBAL_MEM_CACHE_SIZE:" + u64(CL_DEVICE_GLOBAL_MEM_CACHE_SIZE),
        L"CL_DEVICE_GLOBAL_MEM_SIZE:" + u64(CL_DEVICE_GLOBAL_MEM_SIZE),
        L"CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE:" + u64(CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE),
        L"CL_DEVICE_LOCAL_MEM_SIZE:" + u64(CL_DEVICE_LOCAL_MEM_SIZE),
        L"CL_DEVICE_NAME:" + text(CL_DEVICE_NAME),
        L"CL_DEVICE_VENDOR:" + text(CL_DEVICE_VENDOR),
        L"CL_DEVICE_VENDOR_ID:" + u32(CL_DEVICE_VENDOR_ID),
        L"CL_DRIVER_VERSION:" + text(CL_DRIVER_VERSION),
        // The library is there, without version information.
        L"zrvocl.dll:",
        // The REG_DWORD "DriverVersion" is skipped.
        L"Harbex_Version:9.1.0",
        L"ReleaseVersion:R 23.4",
    };
    // Comparing whole vectors checks the order too. Harbex_Version is expected before
    // ReleaseVersion although it was set last, so the order of setting does not carry over to the
    // log.
    EXPECT_EQ(log, expected);
    // The work-item sizes are not empty, and a size_t value above 32 bits would print whole.
    EXPECT_GT(dimensions, 0u);
}

TEST_F(ResourceLogTest, MissingDriverKeyWritesNoDriverLine) {
    compat_registry_set_string(HKEY_LOCAL_MACHINE, L"SYSTEM\\ControlSet001\\Control\\Class", L"DriverVersion", L"x");
    const std::vector<std::wstring> log = BuildAndLog();
    // Sixteen device lines and the library line; with no driver line after it, the library line
    // comes last.
    ASSERT_EQ(log.size(), 17u);
    EXPECT_EQ(log.back(), L"zrvocl.dll:");
}

TEST_F(ResourceLogTest, DriverTextsOfTheLimitAndAboveAreSkipped) {
    // REG_SZ data here are 4-byte characters with their terminator: 510 characters are
    // 2,044 bytes, 511 are 2,048 and 512 do not fit the 2,048-byte buffer.
    const struct {
        size_t characters;
        bool logged;
    } rows[] = {{0, true}, {509, true}, {510, true}, {511, false}, {512, false}, {4000, false}};
    // One value is overwritten row after row, so each row stands for a single driver value of that
    // length. A text that fills the buffer exactly is skipped like a longer one, and an empty text
    // still gives a line with nothing after the colon.
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.characters << " characters");
        // Traces pile up across rows; without clearing them, a skipped row would still see the
        // line of the row before it.
        trace_.traces.clear();
        const std::wstring value(row.characters, L'v');
        compat_registry_set_string(HKEY_LOCAL_MACHINE, kDriverKey, L"DriverVersion", value.c_str());
        // Called directly, without a context, so that only driver lines can appear in the log.
        resources_->LogDriverVersions();
        const std::vector<std::wstring> log = Log();
        if (row.logged) {
            EXPECT_EQ(log, std::vector<std::wstring>{L"DriverVersion:" + value});
        } else {
            EXPECT_TRUE(log.empty());
        }
    }
}

TEST_F(ResourceLogTest, LibraryVersionIsTheProductVersionOfTheLoadedFile) {
    // Not on the library search path: the library cannot be loaded, so it has no version,
    // whatever the table says.
    compat_version_set(L"libzrvocl.so", 0x00010002, 0x00030004);
    EXPECT_EQ(Version(L"zrvocl.dll"), L"");
    EXPECT_EQ(Version(nullptr), L"");

    // Loaded by its path, the library is found by its bare name too.
    void* library = module::Load(WidePath(NEB_TEST_ZRVOCL_PATH));
    ASSERT_NE(library, nullptr);
    // Each 32-bit number holds two 16-bit parts, high half first: 0x00010002 and 0x00030004 read
    // as 1.2 and 3.4.
    EXPECT_EQ(Version(L"zrvocl.dll"), L"1.2.3.4");
    // The largest parts must print as unsigned numbers, so 0xFFFF gives 65535 and not -1.
    compat_version_set(L"libzrvocl.so", 0xFFFF0000, 0x0000FFFF);
    EXPECT_EQ(Version(L"zrvocl.dll"), L"65535.0.0.65535");
    compat_version_remove(L"libzrvocl.so");
    // The library is still loaded here; without version information the result is empty, just as
    // for a library that is not loaded.
    EXPECT_EQ(Version(L"zrvocl.dll"), L"");

    compat_version_set(L"libzrvocl.so", 0x00170001, 0x00020003);
    const std::vector<std::wstring> log = BuildAndLog();
    ASSERT_EQ(log.size(), 17u);
    // Index 16 is the line after the sixteen device lines. The high half 0x0017 prints in decimal
    // as 23.
    EXPECT_EQ(log[16], L"zrvocl.dll:23.1.2.3");
    module::Unload(library);
}

TEST_F(ResourceLogTest, NothingIsLoggedWithoutADevice) {
    // No context was built, so there is no device to describe, and the library and driver lines
    // are left out as well.
    resources_->LogResourceInformation();
    EXPECT_TRUE(Log().empty());
}

TEST_F(ResourceLogTest, ProcessFolderPathJoinsTheExecutablesFolderAndTheName) {
    char exe[PATH_MAX] = {};
    // readlink() does not terminate what it writes. The zeroed buffer and the one byte held back
    // keep the path a valid string.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    std::string folder(exe);
    // Cuts the path before its last slash, so /a/b/test becomes /a/b; the expected values add the
    // slash back.
    folder.resize(folder.rfind('/'));
    EXPECT_EQ(Std(NEBResourcesImpl::MakeProcessFolderPath(L"kernels.bin")), Wide(folder) + L"/kernels.bin");
    // An empty name and a null name both give the folder with its trailing slash.
    EXPECT_EQ(Std(NEBResourcesImpl::MakeProcessFolderPath(L"")), Wide(folder) + L"/");
    EXPECT_EQ(Std(NEBResourcesImpl::MakeProcessFolderPath(nullptr)), Wide(folder) + L"/");
}

}  // namespace
