// The encode service's stand-in reached as the encoder reaches it: loaded by its system name,
// entry points by ordinal, records built as native structures.
#include <compat_jxd_service.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat_win32.h"

namespace {

// Loads the service for each test and resets its state on both sides, so handles, injected
// failures and logs do not leak between tests. The helpers fill in the size fields that the
// service checks; a test that wants a wrong size builds its records by hand.
class JxdService : public testing::Test {
protected:
    void SetUp() override {
        m_module = LoadLibraryA("zrvqxs32.dll");
        ASSERT_NE(m_module, nullptr);
        // Ordinals 1302 and 1306 are missing from this list because they are unsupported entries,
        // which one test looks up itself.
        create = Entry<JXD_CREATE_FN>(1300);
        destroy = Entry<JXD_DESTROY_FN>(1301);
        setConfig = Entry<JXD_SET_CONFIG_FN>(1303);
        start = Entry<JXD_CONTROL_FN>(1304);
        stop = Entry<JXD_CONTROL_FN>(1305);
        query = Entry<JXD_QUERY_OUTPUTS_FN>(1307);
        reclaim = Entry<JXD_RECLAIM_FN>(1308);
        caps = Entry<JXD_QUERY_CAPS_FN>(1309);
        ASSERT_TRUE(create && destroy && setConfig && start && stop && query && reclaim && caps);
        jxdstub_reset();
    }
    void TearDown() override {
        // The reset has to come before FreeLibrary, while the module is still held.
        jxdstub_reset();
        FreeLibrary(m_module);
    }

    template <class F>
    F Entry(uintptr_t ordinal) {
        // GetProcAddress takes an ordinal in place of a name when the value fits in the low 16
        // bits of the pointer, as 1300 to 1309 do.
        return reinterpret_cast<F>(GetProcAddress(m_module, reinterpret_cast<LPCSTR>(ordinal)));
    }

    // Creates an encoder of the given rate; 0 on failure.
    uint32_t Create(uint32_t numerator, uint32_t denominator) {
        JXD_CREATE_INPUT input{};
        input.size = sizeof(input);
        input.fpsNumerator = numerator;
        input.fpsDenominator = denominator;
        // The version in the second record starts at 0, so the check after the call shows that the
        // service wrote it.
        JXD_VERSION in{12, 0, JXD_INTERFACE_VERSION}, out{12, 0, 0};
        JXD_CREATE_OUTPUT output{sizeof(output), 0, 0, 0};
        if (create(&input, &in, &output, &out) != 0) return 0;
        EXPECT_EQ(out.version, JXD_INTERFACE_VERSION);
        return output.handle;
    }
    // Start and stop take the same records, so the entry point is passed in as an argument.
    uint32_t Control(JXD_CONTROL_FN entry, uint32_t handle) {
        JXD_CONTROL_INPUT input{sizeof(input), {0, 0}};
        JXD_RESULT result{sizeof(result), 0};
        return entry(handle, &input, &result);
    }
    // A query for `count` descriptors; the answered count goes to *answered.
    uint32_t Query(uint32_t handle, uint32_t count, std::vector<JXD_OUTPUT_DESC>* descriptors, uint32_t* answered) {
        // Descriptors are zeroed on every query, so nothing from an earlier call remains, and a
        // frameId of 0 afterwards means that the descriptor was not filled.
        descriptors->assign(count, JXD_OUTPUT_DESC{});
        for (JXD_OUTPUT_DESC& d : *descriptors) d.size = sizeof(d);
        JXD_QUERY_INPUT input{sizeof(input), 0, count, 0};
        JXD_QUERY_OUTPUT output{sizeof(output), 0, 0, descriptors->data()};
        const uint32_t status = query(handle, &input, &output);
        *answered = output.count;
        return status;
    }
    // A reclaim names a frame, not a piece, so one call covers all the pieces of that frame.
    uint32_t Reclaim(uint32_t handle, uint32_t frameId) {
        JXD_RECLAIM_INPUT input{sizeof(input), 0, frameId, 0};
        JXD_RESULT result{sizeof(result), 0};
        return reclaim(handle, &input, &result);
    }
    // Unlike the other calls on an encoder, destroy takes the handle inside its record.
    uint32_t Destroy(uint32_t handle) {
        JXD_HANDLE_INPUT input{sizeof(input), 0, handle, 0};
        JXD_RESULT result{sizeof(result), 0};
        return destroy(&input, &result);
    }

    JXD_CREATE_FN create = nullptr;
    JXD_DESTROY_FN destroy = nullptr;
    JXD_SET_CONFIG_FN setConfig = nullptr;
    JXD_CONTROL_FN start = nullptr;
    JXD_CONTROL_FN stop = nullptr;
    JXD_QUERY_OUTPUTS_FN query = nullptr;
    JXD_RECLAIM_FN reclaim = nullptr;
    JXD_QUERY_CAPS_FN caps = nullptr;

private:
    HMODULE m_module = nullptr;
};

TEST_F(JxdService, RefusesWhatADriverWouldRefuse) {
    JXD_CREATE_INPUT input{};
    input.size = sizeof(input);
    // Only the version is wrong in the first attempt. It is then corrected and the size spoiled,
    // so each refusal has a single cause.
    JXD_VERSION in{12, 0, 0x50000}, out{12, 0, 0};
    JXD_CREATE_OUTPUT output{sizeof(output), 0, 0, 0};
    EXPECT_EQ(create(&input, &in, &output, &out), JXDSTUB_E_INVALID_PARAMETER) << "version";
    in.version = JXD_INTERFACE_VERSION;
    input.size = 64;
    EXPECT_EQ(create(&input, &in, &output, &out), JXDSTUB_E_INVALID_PARAMETER) << "create size";
    const uint32_t handle = Create(60, 1);
    // Handles count up from 1 after the reset, and the two refused creations used none.
    ASSERT_EQ(handle, 1u);
    EXPECT_EQ(Create(60, 1), 2u);

    JXD_CONFIG config{};
    config.size = sizeof(config);
    JXD_CONFIG_INPUT configInput{16, 0, &config, 0};  // the 32-bit size
    JXD_RESULT result{sizeof(result), 0};
    EXPECT_EQ(setConfig(handle, &configInput, &result), JXDSTUB_E_INVALID_PARAMETER);
    configInput.size = sizeof(configInput);
    EXPECT_EQ(setConfig(7, &configInput, &result), JXDSTUB_E_INVALID_HANDLE);
    config.bitrate = 1234;
    EXPECT_EQ(setConfig(handle, &configInput, &result), 0u);
    // Only the accepted call is recorded: the one with the wrong size and the one with the unknown
    // handle 7 left nothing behind.
    ASSERT_EQ(jxdstub_configs(handle).size(), 1u);
    EXPECT_EQ(jxdstub_configs(handle)[0].bitrate, 1234u);

    std::vector<JXD_OUTPUT_DESC> descriptors;
    uint32_t answered = 0;
    // An encoder must be started before it can be queried or stopped, and it cannot be started
    // twice. A refused call leaves the state as it was, so the start after the refused stop still
    // works.
    EXPECT_EQ(Query(handle, 1, &descriptors, &answered), JXDSTUB_E_INVALID_STATE) << "not started";
    EXPECT_EQ(Control(stop, handle), JXDSTUB_E_INVALID_STATE);
    EXPECT_EQ(Control(start, handle), 0u);
    EXPECT_EQ(Control(start, handle), JXDSTUB_E_INVALID_STATE);
    descriptors.assign(1, JXD_OUTPUT_DESC{});
    // The descriptor is built by hand because the Query helper would set the correct size.
    descriptors[0].size = 56;
    JXD_QUERY_INPUT queryInput{sizeof(queryInput), 0, 1, 0};
    JXD_QUERY_OUTPUT queryOutput{sizeof(queryOutput), 0, 0, descriptors.data()};
    EXPECT_EQ(query(handle, &queryInput, &queryOutput), JXDSTUB_E_INVALID_PARAMETER) << "32-bit descriptor";

    auto unused = Entry<uint32_t (*)(void*, void*, void*)>(1302);
    ASSERT_NE(unused, nullptr);
    std::vector<std::wstring> lines;
    // The hook is a plain function, so the vector travels as its context. The hook has to be
    // removed before the vector goes out of scope, or later debug output would write to a dead
    // object.
    compat_set_debug_output_hook(
        [](const wchar_t* text, void* context) { static_cast<std::vector<std::wstring>*>(context)->push_back(text); },
        &lines);
    EXPECT_EQ(unused(nullptr, nullptr, nullptr), JXDSTUB_E_NOT_SUPPORTED);
    EXPECT_EQ(Entry<uint32_t (*)(void*, void*, void*)>(1306)(nullptr, nullptr, nullptr), JXDSTUB_E_NOT_SUPPORTED);
    compat_set_debug_output_hook(nullptr, nullptr);
    // Each of the two unsupported calls writes one line of debug output, and both are logged like
    // any other call.
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(jxdstub_calls().back().ordinal, 1306u);

    JXD_CAPS_INPUT capsIn{sizeof(capsIn), {0, 0, 0}};
    JXD_CAPS_OUTPUT capsOut{};
    capsOut.size = sizeof(capsOut);
    const uint32_t ids[] = {4};
    jxdstub_set_capabilities(ids, 1);
    // Handle 0 is accepted here, so capabilities can be asked for without an encoder, while an
    // unknown handle such as 9 is still refused.
    EXPECT_EQ(caps(0, &capsIn, &capsOut), 0u);
    EXPECT_EQ(capsOut.count, 1u);
    EXPECT_EQ(capsOut.ids[0], 4u);
    EXPECT_EQ(caps(9, &capsIn, &capsOut), JXDSTUB_E_INVALID_HANDLE);
}

// Frame k is due at start + k frame intervals + the latency: with one frame in ten seconds and
// the latency set 35 seconds back, frames 0 to 3 are due at once and frame 4 is not.
TEST_F(JxdService, DeliversDueFramesInPiecesAndReclaimsThemOnce) {
    // Frame ids start at 1, so frames 0 to 3 of the comment above carry the ids 1 to 4. In seconds
    // from the start they are due at -35, -25, -15 and -5, and id 5 is due at +5. The empty answer
    // expected further down therefore relies on the test getting there within five seconds.
    const uint32_t handle = Create(1, 10);
    jxdstub_set_pieces(2, 16);
    const uint32_t types[] = {1, 5};
    jxdstub_set_piece_types(types, 2);
    jxdstub_set_latency(-350000000);
    ASSERT_EQ(Control(start, handle), 0u);
    std::vector<JXD_OUTPUT_DESC> d;
    uint32_t answered = 0;
    // Three descriptors do not divide evenly into frames of two pieces: they take both pieces of
    // frame 1 and only the first piece of frame 2.
    ASSERT_EQ(Query(handle, 3, &d, &answered), 0u);
    ASSERT_EQ(answered, 3u);
    const uint32_t frames[] = {1, 1, 2};
    const uint32_t pieces[] = {0, 1, 0};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d[i].frameId, frames[i]);
        EXPECT_EQ(d[i].type, types[pieces[i]]);
        EXPECT_EQ(d[i].dataSize, 16u);
        // Timestamps count in units of 100 nanoseconds from the first frame, so frame 1 has 0 and
        // frame 2, ten seconds later, has 100000000.
        EXPECT_EQ(d[i].timestamp, int64_t{frames[i] - 1} * 100000000);
        ASSERT_NE(d[i].data, nullptr);
        for (uint32_t b = 0; b < 16; ++b) EXPECT_EQ(d[i].data[b], jxdstub_expected_byte(frames[i], pieces[i], b));
    }
    // Frame 2 is reclaimed with one piece still to come: that piece is never delivered.
    EXPECT_EQ(Reclaim(handle, 2), 0u);
    ASSERT_EQ(Query(handle, 2, &d, &answered), 0u);
    ASSERT_EQ(answered, 2u);
    EXPECT_EQ(d[0].frameId, 3u);
    EXPECT_EQ(d[1].frameId, 3u);
    ASSERT_EQ(Query(handle, 2, &d, &answered), 0u);
    ASSERT_EQ(answered, 2u);
    EXPECT_EQ(d[0].frameId, 4u);
    // Having nothing due is not an error: the status is still 0 and only the count tells.
    ASSERT_EQ(Query(handle, 1, &d, &answered), 0u);
    EXPECT_EQ(answered, 0u) << "frame 4 is due five seconds later";
    // In this mode an empty answer claims as many descriptors as were asked for but leaves them
    // zero, so a caller that trusts the count alone would meet a null data pointer.
    jxdstub_set_empty_answer(JXDSTUB_EMPTY_ZERO_DESCRIPTORS);
    ASSERT_EQ(Query(handle, 2, &d, &answered), 0u);
    EXPECT_EQ(answered, 2u);
    EXPECT_EQ(d[1].frameId, 0u);
    EXPECT_EQ(d[1].data, nullptr);

    EXPECT_EQ(Reclaim(handle, 1), 0u);
    EXPECT_EQ(Reclaim(handle, 1), JXDSTUB_E_INVALID_PARAMETER) << "second reclaim";
    EXPECT_EQ(Reclaim(handle, 9), JXDSTUB_E_INVALID_PARAMETER) << "never delivered";
    // Reclaims are listed in the order they were made, and the two refused ones are absent.
    EXPECT_EQ(jxdstub_reclaimed(handle), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(Control(stop, handle), 0u);
    EXPECT_EQ(Destroy(handle), 0u);
    EXPECT_EQ(Destroy(handle), JXDSTUB_E_INVALID_HANDLE);
    const auto reports = jxdstub_destroy_reports();
    ASSERT_EQ(reports.size(), 1u);
    // Frames 3 and 4 were delivered but never given back. The bad reclaims are the repeated frame
    // 1 and the unknown frame 9, and the second destroy adds no report.
    EXPECT_EQ(reports[0].unreclaimed, (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(reports[0].badReclaims, 2u);
}

TEST_F(JxdService, InjectsFailuresWrongCountsAndPartialAnswers) {
    const uint32_t handle = Create(0, 0);  // no numerator: every frame is due at once
    ASSERT_EQ(Control(start, handle), 0u);
    std::vector<JXD_OUTPUT_DESC> d;
    uint32_t answered = 0;
    // The rule lets one query through and fails the next two, so the four calls below give 0,
    // 0x1234, 0x1234 and 0. With one piece per frame, the first delivers frame 1 and the last
    // frame 2.
    jxdstub_fail(1307, 0x1234, 1, 2);
    EXPECT_EQ(Query(handle, 1, &d, &answered), 0u);
    EXPECT_EQ(Query(handle, 1, &d, &answered), 0x1234u);
    EXPECT_EQ(Query(handle, 1, &d, &answered), 0x1234u);
    EXPECT_EQ(Query(handle, 1, &d, &answered), 0u);
    EXPECT_EQ(d[0].frameId, 2u) << "failed calls deliver nothing";

    // The count claims 5 although only one descriptor was passed, so answered must not be used
    // here to index d.
    jxdstub_wrong_count(5, 1);
    EXPECT_EQ(Query(handle, 1, &d, &answered), 0u);
    EXPECT_EQ(answered, 5u);
    EXPECT_EQ(d[0].frameId, 3u) << "filled as usual";
    // One of the two requested descriptors is filled, with frame 4. Frame 5 is held back, not
    // lost: the next query delivers 5 and 6, which is why the log below ends with frame 6.
    jxdstub_partial_answers(1, 1);
    EXPECT_EQ(Query(handle, 2, &d, &answered), 0u);
    EXPECT_EQ(answered, 1u);
    EXPECT_EQ(d[1].frameId, 0u);
    EXPECT_EQ(Query(handle, 2, &d, &answered), 0u);
    EXPECT_EQ(answered, 2u);

    const auto calls = jxdstub_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().ordinal, 1307u);
    EXPECT_EQ(calls.back().answeredCount, 2u);
    ASSERT_EQ(calls.back().answered.size(), 2u);
    EXPECT_EQ(calls.back().answered[1].frameId, 6u);
    // The log keeps the raw records of each call in argument order, so index 1 is the output
    // record.
    ASSERT_EQ(calls.back().records.size(), 2u);
    EXPECT_EQ(calls.back().records[1].size(), sizeof(JXD_QUERY_OUTPUT));
}

}  // namespace
