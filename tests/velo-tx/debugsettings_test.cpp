// Debug settings from the registry and the media dumps, read through a trace listener.
#include "debugsettings.h"

#include <atlbase.h>
#include <compat_registry.h>
#include <mfapi.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "mfnames.h"
#include "platform/trace.h"
#include "platform/wideformat.h"

using ATL::CComPtr;

namespace {

// Tests how debug settings come out of the registry and how media attributes are turned into text.
// The settings tests write values under the key below, call Read, then compare the getters, the
// trace level and the log path; the dump tests call the formatters directly or collect trace
// messages through a listener. Registry, trace level, log file and environment belong to the whole
// process, so a fixture resets the first three around each settings test, and tests that change
// the level or time zone put it back or clear it themselves.
const wchar_t kKey[] = L"SOFTWARE\\ZRV\\NEBVideoTransform";

// Every trace call's message, formatted.
class Captured : public neb::NEBTraceListener {
public:
    // Level 5 lets the level 3 dumps through. The call hands back the level it replaces, which is
    // kept for the destructor. Create this object after a test's setup, because the tests compare
    // the complete list of captured lines.
    Captured() {
        m_previousLevel = nebTraceSetLevel(5);
        NEBRegisterTraceListener(this);
    }
    // Unregisters first, while the vectors still exist, so no trace call can reach a
    // half-destroyed listener.
    ~Captured() override {
        NEBUnregisterTraceListener(this);
        nebTraceSetLevel(m_previousLevel);
    }
    // Formats at once because the argument list is valid only during the call. One entry goes into
    // each vector per call, so scopes[i] belongs to lines[i]; a null scope is stored as an empty
    // string.
    void OnTrace(const wchar_t* scope, const wchar_t* format, va_list args) override {
        std::wstring line;
        neb_vformat(line, format, args);
        scopes.push_back(scope ? scope : L"");
        lines.push_back(line);
    }
    void OnTraceLine(const wchar_t*, const wchar_t*) override {}

    std::vector<std::wstring> scopes;
    std::vector<std::wstring> lines;

private:
    int32_t m_previousLevel;
};

// Treats a reported length of 1 or less as no log file and returns an empty string, so callers can
// compare paths without checking a length.
std::wstring LogPath() {
    wchar_t buffer[4096] = {};
    const int32_t length = nebTraceGetFilePath(buffer, 4096);
    return length > 1 ? std::wstring(buffer) : std::wstring();
}

// Widens char by char without decoding, so the result is right for ASCII text only. The folder
// comparisons therefore need an ASCII temp path.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Gives each test an empty registry and a folder path of its own. The folder is only named and
// cleared of leftovers, never created here, so a test can take its existence as proof that the
// settings code made it.
struct Settings : ::testing::Test {
    std::filesystem::path temp;
    void SetUp() override {
        compat_registry_clear();
        temp = std::filesystem::temp_directory_path() /
               ("neb_debug_settings_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(temp);
    }
    // Closes the log before deleting the folder that may hold it, then returns the level to 1 so a
    // DebugLevel read by one test doesn't carry into the next.
    void TearDown() override {
        nebTraceCloseFile();
        nebTraceSetLevel(1);
        std::filesystem::remove_all(temp);
        compat_registry_clear();
    }
};

// Each value is looked up on its own: in the third case DebugLevel 4 comes from the user and
// RegDumpFlags 7 from the machine, while the machine's DebugLevel 2 loses. A value of the wrong
// type, or 0xFFFFFFFF, doesn't block the machine's value: the REG_SZ case falls through to 2.
TEST_F(Settings, TheCurrentUsersValueWinsValueByValue) {
    struct Value {
        HKEY root;
        const wchar_t* name;
        DWORD type;
        ULONGLONG number;
    };
    struct Case {
        const char* name;
        std::vector<Value> values;
        uint32_t debugLevel;
        uint32_t regDumpFlags;
    };
    const Case cases[] = {
        {"user 5 over machine 1", {{HKEY_CURRENT_USER, L"DebugLevel", REG_DWORD, 5}, {HKEY_LOCAL_MACHINE, L"DebugLevel", REG_DWORD, 1}}, 5, 0},
        {"machine only", {{HKEY_LOCAL_MACHINE, L"DebugLevel", REG_DWORD, 1}}, 1, 0},
        {"each value from where it is", {{HKEY_CURRENT_USER, L"DebugLevel", REG_DWORD, 4}, {HKEY_LOCAL_MACHINE, L"RegDumpFlags", REG_DWORD, 7}, {HKEY_LOCAL_MACHINE, L"DebugLevel", REG_DWORD, 2}}, 4, 7},
        {"REG_SZ counts as absent", {{HKEY_CURRENT_USER, L"DebugLevel", REG_SZ, 5}, {HKEY_LOCAL_MACHINE, L"DebugLevel", REG_DWORD, 2}}, 2, 0},
        {"REG_QWORD counts as absent", {{HKEY_CURRENT_USER, L"DebugLevel", REG_QWORD, 5}}, 0, 0},
        {"0xFFFFFFFF counts as absent", {{HKEY_CURRENT_USER, L"DebugLevel", REG_DWORD, 0xFFFFFFFF}, {HKEY_LOCAL_MACHINE, L"DebugLevel", REG_DWORD, 3}}, 3, 0},
        {"nothing set", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compat_registry_clear();
        for (const Value& v : c.values) {
            if (v.type == REG_DWORD) {
                compat_registry_set_dword(v.root, kKey, v.name, DWORD(v.number));
            } else if (v.type == REG_QWORD) {
                compat_registry_set_qword(v.root, kKey, v.name, v.number);
            } else {
                // The number is stored as decimal text, so 5 becomes "5": readable as a number,
                // yet still expected to be ignored because of its type.
                compat_registry_set_string(v.root, kKey, v.name, std::to_wstring(v.number).c_str());
            }
        }
        // A known starting level makes it visible whether Read changed it.
        nebTraceSetLevel(1);
        DebugSettings settings;
        settings.Read();
        EXPECT_EQ(c.debugLevel, settings.GetDebugLevel());
        EXPECT_EQ(c.regDumpFlags, settings.GetRegDumpFlags());
        // Setting the level is also the way to query it: the return value is what Read left
        // behind. With DebugLevel 5 that is 5; with 0 or nothing set, Read must leave the starting
        // 1 alone.
        const int32_t level = nebTraceSetLevel(1);
        EXPECT_EQ(c.debugLevel ? int32_t(c.debugLevel) : 1, level);
        EXPECT_TRUE(settings.GetTraceFolder().empty());
    }
}

TEST_F(Settings, AnExpandableFolderGivesADatedLogFileAndAPlainStringGivesNone) {
    setenv("NEB_TEST_LOG_ROOT", temp.string().c_str(), 1);
    // Holds a variable that would expand to a usable folder, so only the plain string type can be
    // the reason for its rejection.
    compat_registry_set_string(HKEY_CURRENT_USER, kKey, L"TraceDirectory", L"%NEB_TEST_LOG_ROOT%/plain");
    {
        DebugSettings settings;
        settings.Read();
        EXPECT_TRUE(settings.GetTraceFolder().empty());
        EXPECT_FALSE(std::filesystem::exists(temp / "plain"));
    }
    compat_registry_set_expand_string(HKEY_CURRENT_USER, kKey, L"TraceDirectory", L"%NEB_TEST_LOG_ROOT%/logs");
    DebugSettings settings;
    settings.Read();
    // The stored value has no trailing slash; the settings are expected to append one.
    const std::wstring folder = Wide((temp / "logs").string()) + L"/";
    EXPECT_EQ(folder, settings.GetTraceFolder());
    EXPECT_TRUE(std::filesystem::is_directory(temp / "logs"));
    const std::wstring path = LogPath();
    // Must be an ASSERT: with a path shorter than the folder, the substr(folder.size()) below
    // would throw instead of failing cleanly.
    ASSERT_EQ(folder, path.substr(0, folder.size()));
    EXPECT_TRUE(std::regex_match(path.substr(folder.size()),
                                 std::wregex(L"NEBTransform_\\d{4}_\\d{2}_\\d{2}_\\d{2}_\\d{2}\\.log")))
        << std::string(path.begin(), path.end());
    EXPECT_TRUE(std::filesystem::exists(std::string(path.begin(), path.end())));
}

TEST_F(Settings, FoldersAndPathsThatDoNotFitGiveNoLogFile) {
    const std::string longName(3000, 'a');
    setenv("NEB_TEST_LONG_FOLDER", (temp.string() + "/" + longName).c_str(), 1);
    // Builds a folder that fits by itself but leaves no room for the file name. With a temp path
    // of 60 characters, 60 + 1 + 190 gives 251; a slash and the 33-character log name bring it to
    // 285, over the limit of 260. The temp path must not exceed 250 characters, as the subtraction
    // is unsigned.
    const std::wstring nearLimit = Wide(temp.string()) + L"/" + std::wstring(250 - temp.string().size(), L'b');
    struct Case {
        const char* name;
        std::wstring value;
    };
    const Case cases[] = {
        {"a value of 3,000 characters", Wide(temp.string()) + L"/" + std::wstring(3000, L'c')},
        {"an expansion of 3,000 characters", L"%NEB_TEST_LONG_FOLDER%"},
        {"a log path of 260 characters or more", nearLimit},
    };
    // Compared with later instead of expecting an empty path, since the path is process-wide and
    // may still hold an earlier test's value.
    const std::wstring logBefore = LogPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compat_registry_set_expand_string(HKEY_LOCAL_MACHINE, kKey, L"TraceDirectory", c.value.c_str());
        DebugSettings settings;
        settings.Read();
        EXPECT_TRUE(settings.GetTraceFolder().empty());
        EXPECT_EQ(logBefore, LogPath());  // no log file was set up
    }
    EXPECT_FALSE(std::filesystem::exists(temp));  // nothing was created either
}

// The first ReadDebugSettings call in the process fixes the values, so the later change to 2 isn't
// seen. No other test here may call it earlier, or these values would never be loaded; the rest
// use their own DebugSettings objects.
TEST_F(Settings, TheProcessWideSettingsAreReadOnce) {
    compat_registry_set_dword(HKEY_CURRENT_USER, kKey, L"DebugLevel", 4);
    compat_registry_set_dword(HKEY_CURRENT_USER, kKey, L"RegDumpFlags", 9);
    ReadDebugSettings();
    EXPECT_EQ(4u, GetDebugLevel());
    EXPECT_EQ(9u, GetRegDumpFlags());
    compat_registry_set_dword(HKEY_CURRENT_USER, kKey, L"DebugLevel", 2);
    ReadDebugSettings();
    EXPECT_EQ(4u, GetDebugLevel());
    EXPECT_TRUE(GetTraceFolder().empty());
}

TEST(MediaNames, TablesAndFallbacks) {
    // The table sizes are pinned, so adding or removing a name means updating the count here too.
    EXPECT_EQ(137u, kAttributeNameCount);
    EXPECT_EQ(63u, kTypeNameCount);
    EXPECT_EQ(5u, kEventNameCount);
    // In the expected text the first two bytes of the last array form the fourth group, A1B2, and
    // the other six the fifth, all in upper case.
    const GUID unknown = {0x0123abcd, 0x4567, 0x89ef, {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18}};
    struct Case {
        const char* name;
        std::wstring actual;
        std::wstring expected;
    };
    const Case cases[] = {
        {"first attribute", GetAttributeName(MFT_ENUM_HARDWARE_URL_Attribute), L"MFT_ENUM_HARDWARE_URL_Attribute"},
        {"frame size", GetAttributeName(MF_MT_FRAME_SIZE), L"MF_MT_FRAME_SIZE"},
        {"trailing blank", GetAttributeName(MF_PD_AUDIO_ENCODING_BITRATE), L"MF_PD_AUDIO_ENCODING_BITRATE "},
        {"last attribute", GetAttributeName(MF_SA_D3D11_AWARE), L"MF_SA_D3D11_AWARE"},
        {"unknown key", GetAttributeName(unknown), L"{0123ABCD-4567-89EF-A1B2-C3D4E5F60718}"},
        {"major type", GetTypeName(MFMediaType_Video), L"MFMediaType_Video"},
        {"subtype", GetTypeName(MFVideoFormat_NV12), L"MFVideoFormat_NV12"},
        {"last subtype", GetTypeName(MFVideoFormat_MJPG), L"MFVideoFormat_MJPG"},
        {"unknown type", GetTypeName(unknown), L"{0123ABCD-4567-89EF-A1B2-C3D4E5F60718}"},
        {"event", GetEventName(METransformHaveOutput), L"METransformHaveOutput"},
        {"unknown event", GetEventName(605), L"MediaEventType(605)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.actual);
    }
}

// The result only borrows the pointers that tests put in it. They point to local arrays, so it
// must not be passed to PropVariantClear, which would try to free them.
PROPVARIANT Variant(VARTYPE type) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = type;
    return value;
}

TEST(MediaDumps, EachValueFormat) {
    // Times are printed in local time, so the zone is fixed before the expected strings can hold.
    setenv("TZ", "UTC", 1);
    tzset();
    // These locals are not const because the PROPVARIANT members take non-const pointers, and they
    // must outlive the cases, which store only the addresses.
    GUID clsid = MFVideoFormat_RGB32;
    char narrow[] = "narrow \xE9";
    wchar_t wide[] = L"wide text";
    UCHAR bytes[] = {0x01, 0xab, 0x00, 0x10, 0xff};
    UCHAR fileTime[] = {128, 210, 195, 219, 221, 175, 206, 1};  // 2013-09-12 17:31:05 UTC
    struct Case {
        const char* name;
        GUID key;
        PROPVARIANT value;
        std::wstring expected;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, REFGUID key, VARTYPE type, auto fill, const wchar_t* expected) {
        PROPVARIANT v = Variant(type);
        fill(v);
        cases.push_back({name, key, v, expected});
    };
    add("VT_I1", GUID_NULL, VT_I1, [](PROPVARIANT& v) { v.cVal = -5; }, L"-5");
    add("VT_UI1", GUID_NULL, VT_UI1, [](PROPVARIANT& v) { v.bVal = 200; }, L"200");
    add("VT_I2", GUID_NULL, VT_I2, [](PROPVARIANT& v) { v.iVal = -300; }, L"-300");
    add("VT_UI2", GUID_NULL, VT_UI2, [](PROPVARIANT& v) { v.uiVal = 60000; }, L"60000");
    add("VT_I4", GUID_NULL, VT_I4, [](PROPVARIANT& v) { v.lVal = -70000; }, L"-70000");
    // Unsigned 32-bit values are expected in signed form: 0x80000000 prints as -2147483648, and
    // 0xFFFFFFFF in VT_UINT below as -1.
    add("VT_UI4 above 0x7FFFFFFF", GUID_NULL, VT_UI4, [](PROPVARIANT& v) { v.ulVal = 0x80000000u; }, L"-2147483648");
    add("VT_INT", GUID_NULL, VT_INT, [](PROPVARIANT& v) { v.intVal = 7; }, L"7");
    add("VT_UINT", GUID_NULL, VT_UINT, [](PROPVARIANT& v) { v.uintVal = 0xFFFFFFFFu; }, L"-1");
    add("VT_R4", GUID_NULL, VT_R4, [](PROPVARIANT& v) { v.fltVal = 1.5f; }, L"1.500000");
    add("VT_R8", GUID_NULL, VT_R8, [](PROPVARIANT& v) { v.dblVal = -0.25; }, L"-0.250000");
    add("VT_BOOL true", GUID_NULL, VT_BOOL, [](PROPVARIANT& v) { v.boolVal = -1; }, L"True");
    // Only -1, the value of VARIANT_TRUE, counts as true; a plain 1 prints False.
    add("VT_BOOL 1", GUID_NULL, VT_BOOL, [](PROPVARIANT& v) { v.boolVal = 1; }, L"False");
    add("VT_UNKNOWN null", GUID_NULL, VT_UNKNOWN, [](PROPVARIANT& v) { v.punkVal = nullptr; }, L"nullptr IUnknown");
    // The key decides the format. Frame size and frame rate split the 64 bits into a high half N
    // and a low half D; the duration below, with the same type, prints as one number.
    add("VT_UI8 frame size", MF_MT_FRAME_SIZE, VT_UI8, [](PROPVARIANT& v) { v.uhVal.QuadPart = (1920ull << 32) | 1080; },
        L"N: 1920  D: 1080");
    add("VT_UI8 frame rate", MF_MT_FRAME_RATE, VT_UI8, [](PROPVARIANT& v) { v.uhVal.QuadPart = (30000ull << 32) | 1001; },
        L"N: 30000  D: 1001");
    add("VT_UI8 other key", MF_PD_DURATION, VT_UI8, [](PROPVARIANT& v) { v.uhVal.QuadPart = 12345678901234ull; },
        L"12345678901234");
    add("VT_LPSTR", GUID_NULL, VT_LPSTR, [&](PROPVARIANT& v) { v.pszVal = narrow; }, L"narrow \u00e9");
    add("VT_LPWSTR", GUID_NULL, VT_LPWSTR, [&](PROPVARIANT& v) { v.pwszVal = wide; }, L"wide text");
    add("VT_CLSID", MF_MT_SUBTYPE, VT_CLSID, [&](PROPVARIANT& v) { v.puuid = &clsid; }, L"MFVideoFormat_RGB32");
    add("VT_CLSID null", MF_MT_SUBTYPE, VT_CLSID, [](PROPVARIANT& v) { v.puuid = nullptr; },
        L"{00000000-0000-0000-0000-000000000000}");
    add("blob", MF_MT_USER_DATA, VT_VECTOR | VT_UI1, [&](PROPVARIANT& v) { v.caub = {5, bytes}; }, L"01 ab 00 10 ff");
    // Same type as the blob above, but this key turns 8 bytes into a date. Parts aren't padded
    // with zeros, so second 05 prints as 5.
    add("creation time", MF_PD_ASF_FILEPROPERTIES_CREATION_TIME, VT_VECTOR | VT_UI1,
        [&](PROPVARIANT& v) { v.caub = {8, fileTime}; }, L"9/12/2013 17:31:5");
    add("modification time", MF_PD_LAST_MODIFIED_TIME, VT_VECTOR | VT_UI1,
        [&](PROPVARIANT& v) { v.caub = {8, fileTime}; }, L"9/12/2013 17:31:5");
    // A time key with the wrong length falls back to the hex form.
    add("a 5-byte creation time", MF_PD_ASF_FILEPROPERTIES_CREATION_TIME, VT_VECTOR | VT_UI1,
        [&](PROPVARIANT& v) { v.caub = {5, bytes}; }, L"01 ab 00 10 ff");
    add("VT_EMPTY", GUID_NULL, VT_EMPTY, [](PROPVARIANT&) {}, L"");
    // A type without a format gives an empty string even when it holds a value, here 5.
    add("VT_I8", GUID_NULL, VT_I8, [](PROPVARIANT& v) { v.hVal.QuadPart = 5; }, L"");
    add("VT_ERROR", GUID_NULL, VT_ERROR, [](PROPVARIANT& v) { v.scode = E_FAIL; }, L"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, FormatAttributeValue(c.key, c.value));
    }
    // The same bytes again show that the conversion follows the zone: Berlin is two hours ahead of
    // UTC in September, so 17:31 becomes 19:31.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    PROPVARIANT local = Variant(VT_VECTOR | VT_UI1);
    local.caub = {8, fileTime};
    EXPECT_EQ(L"9/12/2013 19:31:5", FormatAttributeValue(MF_PD_LAST_MODIFIED_TIME, local));
    unsetenv("TZ");
    tzset();
}

// Lines are expected in the order the attributes were set, each indented by four spaces, with
// names for known keys and the GUID text for the unknown one. The null store adds a single
// unindented NULL.
TEST(MediaDumps, AStoreDumpsItemByItemAndANullStoreAsNull) {
    CComPtr<IMFMediaType> type;
    ASSERT_EQ(S_OK, MFCreateMediaType(&type));
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 1920, 1080);
    const GUID unknown = {0x0123abcd, 0x4567, 0x89ef, {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18}};
    type->SetUINT32(unknown, 3);
    Captured captured;
    DumpMediaType(3, L"NEBVideoTransform", type);
    DumpAttributes(3, L"NEBVideoTransform", nullptr);
    const std::vector<std::wstring> expected = {
        L"    MF_MT_MAJOR_TYPE : MFMediaType_Video",
        L"    MF_MT_FRAME_SIZE : N: 1920  D: 1080",
        L"    {0123ABCD-4567-89EF-A1B2-C3D4E5F60718} : 3",
        L"NULL",
    };
    EXPECT_EQ(expected, captured.lines);
    for (const std::wstring& scope : captured.scopes) EXPECT_EQ(L"NEBVideoTransform", scope);
}

TEST(MediaDumps, ADumpAboveTheTraceLevelWritesNothing) {
    CComPtr<IMFMediaType> type;
    ASSERT_EQ(S_OK, MFCreateMediaType(&type));
    type->SetUINT32(MF_MT_INTERLACE_MODE, 2);
    Captured captured;
    // Has to follow the listener's construction, which raises the level to 5. A dump at level 3 is
    // now above the limit of 2, and the listener's destructor still restores the level from before
    // the test.
    nebTraceSetLevel(2);
    DumpMediaType(3, L"NEBVideoTransform", type);
    EXPECT_TRUE(captured.lines.empty());
}

}  // namespace
