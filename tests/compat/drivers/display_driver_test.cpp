// The display driver's stand-in read through its entry point: it decodes records by its own
// native offsets, so these tests build the records as raw words.
#include <compat_display_driver.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A request record (40 bytes) over a capability query (48) or a callback block (24).
struct RawRequest {
    // Both buffers are aligned to 8 because they carry 64-bit addresses: at offset 24 of the
    // request, and at offset 40 of a capability query.
    alignas(8) BYTE request[40] = {};
    alignas(8) BYTE input[48] = {};

    // Fills in a request that is accepted as it stands: its own size, the version, a fixed word,
    // the function, the input size and the input's address. That address points into this same
    // object, so a copy of a RawRequest would still refer to the input of the original.
    RawRequest(UINT32 function, UINT32 inputSize) {
        Put(request, 0, 40);
        Put(request, 4, 2);
        Put(request, 8, 1);
        Put(request, 12, function);
        Put(request, 16, inputSize);
        void* address = input;
        std::memcpy(request + 24, &address, sizeof(address));
    }
    static void Put(BYTE* record, size_t offset, UINT32 value) { std::memcpy(record + offset, &value, 4); }
    static UINT32 Get(const BYTE* record, size_t offset) {
        UINT32 value;
        std::memcpy(&value, record + offset, 4);
        return value;
    }
    // The size passed beside the record is separate from the size field inside it, so a test can
    // make the two disagree.
    HRESULT Send(UINT size = 40) {
        return compat_driver_output_extension(&compat_driver_extension_guid, size, request);
    }
};

TEST(DisplayDriver, RefusesRecordsOfAnotherLayout) {
    struct Case {
        const char* name;
        size_t offset;  // a word of the request to change, or of the input when >= 100
        UINT32 value;
    } cases[] = {
        {"32-bit request size", 0, 28}, {"version", 4, 3},        {"fixed word", 8, 0},
        {"32-bit query size", 16, 40},  {"unknown function", 12, 9}, {"reserved word", 32, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh valid request and changes one word, so the refusal can
        // only come from that word.
        RawRequest r(1, 48);
        RawRequest::Put(r.request, c.offset, c.value);
        // When the size field itself is changed, the same value is passed as the data size. The
        // two then agree at 28, and the refusal is for the size, not for a mismatch.
        EXPECT_EQ(E_INVALIDARG, r.Send(c.offset == 0 ? c.value : 40));
    }
    RawRequest r(1, 48);
    EXPECT_EQ(E_INVALIDARG, r.Send(28)) << "data size other than the size field";
    GUID other = compat_driver_extension_guid;
    other.Data1 ^= 1;
    EXPECT_EQ(E_NOTIMPL, compat_driver_output_extension(&other, 40, r.request));
    // The six are the rows of the table above, so a new row raises this number. The mismatched
    // data size and the foreign GUID are not logged.
    EXPECT_EQ(6u, compat_driver_calls().size()) << "refused records are logged; calls that never reach the driver not";
}

TEST(DisplayDriver, SizingAndFetchCallsAnswerFromTheSetArray) {
    const UINT32 answer[4] = {2, 3, 19, 1};
    compat_driver_set_answer(1, answer, sizeof(answer));
    RawRequest r(1, 48);
    RawRequest::Put(r.input, 0, 8);   // mode bits
    RawRequest::Put(r.input, 4, 720);
    ASSERT_EQ(S_OK, r.Send());
    // The output address at offset 40 is still zero, which makes this a sizing call: it reports
    // the 16 bytes of the four-word answer and copies nothing.
    EXPECT_EQ(16u, RawRequest::Get(r.input, 32)) << "sizing: bytes needed";

    UINT32 out[4] = {};
    void* address = out;
    std::memcpy(r.input + 40, &address, sizeof(address));
    // The answer has 16 bytes but the capacity is 8, so only the words 2 and 3 are copied and
    // out[2] keeps its zero.
    RawRequest::Put(r.input, 28, 8);  // room for one entry
    ASSERT_EQ(S_OK, r.Send());
    EXPECT_EQ(8u, RawRequest::Get(r.input, 32)) << "fetch: bytes written";
    EXPECT_EQ(2u, out[0]);
    EXPECT_EQ(3u, out[1]);
    EXPECT_EQ(0u, out[2]) << "nothing past the capacity";

    // This overrides only the number written at offset 32. Copying still follows the capacity of
    // 8, so even a huge reported size leaves out[2] untouched.
    compat_driver_set_reported_size(1, 0xFFFFFFF8u);
    ASSERT_EQ(S_OK, r.Send());
    EXPECT_EQ(0xFFFFFFF8u, RawRequest::Get(r.input, 32));
    EXPECT_EQ(0u, out[2]) << "a reported size changes nothing that is copied";

    const auto calls = compat_driver_calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(8u, calls[0].mode);
    EXPECT_EQ(720u, calls[0].width);
    EXPECT_EQ(8u, calls[1].capacity);
}

TEST(DisplayDriver, StoresTheCallbacksOfBothFormsAndCanRefuseTheListForm) {
    // This is static because the callback is a plain function of a local struct, which cannot use
    // the automatic variables of the test.
    static void* seenContext = nullptr;
    struct Callbacks {
        static uint32_t List(void* context, uint32_t, uint32_t, void*, uint32_t count) {
            seenContext = context;
            return count;
        }
    };
    int context = 0;
    // The 24-byte block holds the function pointer at offset 0 and the context at offset 8.
    RawRequest list(6, 24);
    auto callback = &Callbacks::List;
    std::memcpy(list.input, &callback, sizeof(callback));
    void* contextAddress = &context;
    std::memcpy(list.input + 8, &contextAddress, sizeof(contextAddress));
    ASSERT_EQ(S_OK, list.Send());
    uint32_t result = 0;
    ASSERT_TRUE(compat_driver_call_list_callback(nullptr, 5, &result));
    EXPECT_EQ(5u, result);
    EXPECT_EQ(&context, seenContext);

    compat_driver_refuse_list_form(true);
    EXPECT_EQ(E_NOTIMPL, list.Send()) << "a failure code through Direct3D 11";
    BYTE params[120] = {};
    void* record = list.request;
    // Offset 68 is not a multiple of 8, so the address is copied bytewise instead of stored
    // through a pointer.
    std::memcpy(params + 68, &record, sizeof(record));
    EXPECT_EQ(S_FALSE, compat_driver_blit(params)) << "S_FALSE through Direct3D 9";

    // The single form is one 32-byte record with no separate input. It is accepted while the list
    // form is still refused, and its context is stored even though the callback is left null.
    alignas(8) BYTE single[32] = {};
    RawRequest::Put(single, 0, 32);
    RawRequest::Put(single, 4, 1);
    RawRequest::Put(single, 8, 1);
    std::memcpy(single + 24, &contextAddress, sizeof(contextAddress));
    EXPECT_EQ(S_OK, compat_driver_output_extension(&compat_driver_extension_guid, 32, single));
    EXPECT_EQ(&context, compat_driver_registered().feature_context);
    EXPECT_FALSE(compat_driver_call_feature_callback(1, 0, &result)) << "a null callback is no callback";
}

}  // namespace
