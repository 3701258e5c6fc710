// The display library's stand-in checks the records as the library does: the adapter records'
// total size and every byte of the acquire record, EDID checksums included. Its table of held
// displays is a file of the named mutexes' lock folder that no other user can reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "compat_qrb_library.h"
#include "posix/lock_folder.h"
#include "qrb_functions.h"

extern "C" {
int32_t QRB_Main_Control_Create(QRB_ALLOC_FN alloc, int32_t flags);
int32_t QRB_Adapter_AdapterInfo_Get(void* records, int32_t bytes);
int32_t QRB_Display_DisplayInfo_Get(int32_t adapterIndex, int32_t* count, void** records, int32_t flags);
int32_t QRB_RemoteDisplay_Display_Acquire(int32_t adapterIndex, QRB_DISPLAY_ID id, void* record, int32_t* handle);
int32_t QRB_RemoteDisplay_Display_Release_All();
}

namespace {

void* Allocate(int32_t size) { return std::malloc(static_cast<size_t>(size)); }

// A record the library takes: the sizes, an EDID whose blocks sum to 0, the zero and 0xFF areas.
std::vector<uint8_t> ValidRecord() {
    std::vector<uint8_t> record(1032, 0);
    const int32_t sizes[2] = {1032, 256};
    std::memcpy(record.data(), sizes, sizeof(sizes));
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(record.data() + 8, header, sizeof(header));
    record[8 + 127] = static_cast<uint8_t>(256 - (6 * 0xFF) % 256);
    record[8 + 128] = 0x02;
    record[8 + 255] = 0xFE;
    std::memset(record.data() + 520, 0xFF, 512);
    return record;
}

namespace fs = std::filesystem;

constexpr char kTableName[] = "qrbstub-held-displays";
// A line of the table as the stand-in writes it: adapter 0's wireless display, handle 7, process 123.
constexpr char kHeldLine[] = "0 51524244 0 1 1d1d1d1d 7 123\n";

// The wireless display of adapter 0, with the library created.
QRB_DISPLAY_ID WirelessDisplay() {
    QRB_DISPLAY_ID id{};
    int32_t count = 0;
    void* displays = nullptr;
    if (QRB_Main_Control_Create(Allocate, 1) != 0 || QRB_Display_DisplayInfo_Get(0, &count, &displays, 0) != 0)
        return id;
    if (count == 2) std::memcpy(id.bytes, static_cast<uint8_t*>(displays) + 552, sizeof(id.bytes));
    std::free(displays);
    return id;
}

// What the file at path holds; nothing when there is no file.
std::optional<std::string> Contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(QrbLibraryStandIn, ChecksTheRecords) {
    platformtest::LockFolder locks;
    ASSERT_FALSE(locks.path().empty());
    ASSERT_EQ(QRB_Main_Control_Create(Allocate, 1), 0);
    std::vector<uint8_t> adapters(2 * 1572);
    EXPECT_EQ(QRB_Adapter_AdapterInfo_Get(adapters.data(), 2 * 1572), QRBSTUB_E_INVALID_PARAMETER) << "one adapter";
    EXPECT_EQ(QRB_Adapter_AdapterInfo_Get(adapters.data(), 1572), 0);

    int32_t count = 0;
    void* displays = nullptr;
    ASSERT_EQ(QRB_Display_DisplayInfo_Get(0, &count, &displays, 0), 0);
    ASSERT_EQ(count, 2);
    QRB_DISPLAY_ID wireless;
    std::memcpy(wireless.bytes, static_cast<uint8_t*>(displays) + 552, sizeof(wireless.bytes));
    int32_t connector = 0;
    std::memcpy(&connector, static_cast<uint8_t*>(displays) + 552 + 540, sizeof(connector));
    EXPECT_EQ(connector, QRBSTUB_CONNECTOR_WIRELESS);
    std::free(displays);

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
    } cases[] = {
        {"record size", [](std::vector<uint8_t>& r) { r[0] = 0; }},
        {"EDID length", [](std::vector<uint8_t>& r) { r[4] = 128; }},
        {"EDID header", [](std::vector<uint8_t>& r) { r[8] = 1; }},
        {"base checksum", [](std::vector<uint8_t>& r) { r[8 + 20] = 1; }},
        {"extension checksum", [](std::vector<uint8_t>& r) { r[8 + 200] = 1; }},
        {"zero area", [](std::vector<uint8_t>& r) { r[264 + 255] = 1; }},
        {"0xFF area", [](std::vector<uint8_t>& r) { r[1031] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> record = ValidRecord();
        c.spoil(record);
        int32_t handle = 0;
        EXPECT_EQ(QRB_RemoteDisplay_Display_Acquire(0, wireless, record.data(), &handle), QRBSTUB_E_INVALID_PARAMETER);
    }
    EXPECT_TRUE(qrbstub_held().empty());
    std::vector<uint8_t> record = ValidRecord();
    int32_t handle = 0;
    EXPECT_EQ(QRB_RemoteDisplay_Display_Acquire(0, wireless, record.data(), &handle), 0);
    EXPECT_EQ(qrbstub_held().size(), 1u);
    EXPECT_EQ(QRB_RemoteDisplay_Display_Acquire(0, wireless, record.data(), &handle), QRBSTUB_E_BUSY);
}

// The table lives in the lock folder that the named mutexes use: the runtime folder when it is the
// user's own, else the folder the platform falls back to, never a runtime folder others may write.
TEST(QrbLibraryStandIn, KeepsTheTableInTheLockFolder) {
    const struct Case {
        const char* name;
        fs::perms mode;  // of the runtime folder
        bool inRuntimeFolder;
    } cases[] = {
        {"the user's own", fs::perms::owner_all, true},
        {"others may write", fs::perms::all, false},
        {"the group may write", fs::perms::owner_all | fs::perms::group_all, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platformtest::LockFolder locks;
        ASSERT_FALSE(locks.path().empty());
        fs::permissions(locks.path(), c.mode, fs::perm_options::replace);
        std::string folder, why;
        const int fd = neb::posix::OpenLockFolder(folder, why);
        ASSERT_GE(fd, 0) << why;
        close(fd);
        ASSERT_EQ(folder == locks.path().string(), c.inRuntimeFolder);

        const bool existed = fs::exists(fs::symlink_status(fs::path(folder) / kTableName));
        qrbstub_held();  // opens the table, making it when absent
        EXPECT_EQ(fs::exists(fs::symlink_status(locks.path() / kTableName)), c.inRuntimeFolder);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(folder) / kTableName)));
        // A table made in the user's real folder goes again.
        if (!c.inRuntimeFolder && !existed) fs::remove(fs::path(folder) / kTableName);
    }
}

// What lies at the table's place is used only when it is a file of the user's that nobody else
// can open: a link is not followed (what it points at stays as it was, absent included), and a
// file that others may open is neither read nor changed. The table is then unusable.
TEST(QrbLibraryStandIn, UsesNoTableOthersCouldReach) {
    const QRB_DISPLAY_ID wireless = WirelessDisplay();
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    const struct Case {
        const char* name;
        bool link;             // the place holds a link to the file, elsewhere; else the file itself
        const char* contents;  // of the file; null: no file
        fs::perms mode;        // of the file
    } cases[] = {
        {"a link to a table", true, kHeldLine, ownerOnly},
        {"a link to no file", true, nullptr, ownerOnly},
        {"a table the group may read", false, kHeldLine, ownerOnly | fs::perms::group_read},
        {"a table others may write", false, kHeldLine, ownerOnly | fs::perms::others_write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platformtest::LockFolder locks;
        platformtest::TempFolder elsewhere;
        ASSERT_FALSE(locks.path().empty() || elsewhere.path().empty());
        const fs::path place = locks.path() / kTableName;
        const fs::path file = c.link ? elsewhere.path() / "table" : place;
        if (c.link) fs::create_symlink(file, place);
        if (c.contents) {
            std::ofstream(file, std::ios::binary) << c.contents;
            fs::permissions(file, c.mode, fs::perm_options::replace);
        }

        EXPECT_TRUE(qrbstub_held().empty());
        std::vector<uint8_t> record = ValidRecord();
        int32_t handle = 0;
        EXPECT_EQ(QRB_RemoteDisplay_Display_Acquire(0, wireless, record.data(), &handle), QRBSTUB_E_TABLE);
        EXPECT_EQ(QRB_RemoteDisplay_Display_Release_All(), QRBSTUB_E_TABLE);
        EXPECT_EQ(Contents(file), c.contents ? std::optional<std::string>(c.contents) : std::nullopt);
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(place)), c.link);
    }
}

}  // namespace
