// The display library's stand-in checks the records as the library does: the adapter records'
// total size and every byte of the acquire record, EDID checksums included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "child_process.h"
#include "compat_qrb_library.h"
#include "qrb_functions.h"

extern "C" {
int32_t QRB_Main_Control_Create(QRB_ALLOC_FN alloc, int32_t flags);
int32_t QRB_Adapter_AdapterInfo_Get(void* records, int32_t bytes);
int32_t QRB_Display_DisplayInfo_Get(int32_t adapterIndex, int32_t* count, void** records, int32_t flags);
int32_t QRB_RemoteDisplay_Display_Acquire(int32_t adapterIndex, QRB_DISPLAY_ID id, void* record, int32_t* handle);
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

}  // namespace
