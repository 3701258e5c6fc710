// The encode service's client against its stand-in: the record layouts, the wrappers' checks in
// their order, the loader's refusals and the records as the service receives them. Each test
// runs in a fresh process, so the client's process-wide entry table starts unbound.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "compat_jxd_service.h"
#include "compat_loader.h"
#include "jxdclient.h"

using namespace jxd;

namespace {

// The offsets are taken twice, from the false instantiations with their 4-byte pointers and from
// the native names. The native answers assume 8-byte pointers, so the test describes a 64-bit
// build. A field added, moved or widened in a record shared with the service shows up here as a
// wrong number.
TEST(JxdRecords, SizesAndOffsetsOfBothLayouts) {
    struct Row {
        const char* field;
        size_t offset32, offsetNative;
    } rows[] = {
        {"config input size", sizeof(JxdConfigInput<false>), sizeof(JXD_CONFIG_INPUT)},
        {"config input config", offsetof(JxdConfigInput<false>, config), offsetof(JXD_CONFIG_INPUT, config)},
        {"config input reserved", offsetof(JxdConfigInput<false>, reserved1), offsetof(JXD_CONFIG_INPUT, reserved1)},
        {"query output size", sizeof(JxdQueryOutput<false>), sizeof(JXD_QUERY_OUTPUT)},
        {"query output count", offsetof(JxdQueryOutput<false>, count), offsetof(JXD_QUERY_OUTPUT, count)},
        {"query output descriptors", offsetof(JxdQueryOutput<false>, descriptors),
         offsetof(JXD_QUERY_OUTPUT, descriptors)},
        {"descriptor size", sizeof(JxdOutputDesc<false>), sizeof(JXD_OUTPUT_DESC)},
        {"descriptor flags", offsetof(JxdOutputDesc<false>, flags), offsetof(JXD_OUTPUT_DESC, flags)},
        {"descriptor frameId", offsetof(JxdOutputDesc<false>, frameId), offsetof(JXD_OUTPUT_DESC, frameId)},
        {"descriptor type", offsetof(JxdOutputDesc<false>, type), offsetof(JXD_OUTPUT_DESC, type)},
        {"descriptor data", offsetof(JxdOutputDesc<false>, data), offsetof(JXD_OUTPUT_DESC, data)},
        {"descriptor dataSize", offsetof(JxdOutputDesc<false>, dataSize), offsetof(JXD_OUTPUT_DESC, dataSize)},
        {"descriptor timestamp", offsetof(JxdOutputDesc<false>, timestamp), offsetof(JXD_OUTPUT_DESC, timestamp)},
        {"descriptor extra", offsetof(JxdOutputDesc<false>, extra), offsetof(JXD_OUTPUT_DESC, extra)},
        {"descriptor reserved", offsetof(JxdOutputDesc<false>, reserved2), offsetof(JXD_OUTPUT_DESC, reserved2)},
    };
    // One pair per row above, in the same order: the 32-bit answer, then the native one. The
    // config input shows how they part: its pointer starts at 8 in both, the next field comes at 8
    // + 4 = 12 or 8 + 8 = 16, and the native record, ending at 20, is padded to 24 for the
    // pointer's alignment.
    const size_t expected[][2] = {{16, 24}, {8, 8},  {12, 16}, {16, 24}, {8, 8},  {12, 16}, {56, 72}, {4, 4},
                                  {8, 8},   {16, 16}, {20, 24}, {24, 32}, {32, 40}, {40, 48}, {44, 56}};
    // Rows and answers are matched by position alone, so a row added without its pair has to stop
    // the build, or the loop would read past the answers.
    static_assert(sizeof(rows) / sizeof(rows[0]) == sizeof(expected) / sizeof(expected[0]), "one answer per row");
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        SCOPED_TRACE(rows[i].field);
        EXPECT_EQ(rows[i].offset32, expected[i][0]);
        EXPECT_EQ(rows[i].offsetNative, expected[i][1]);
    }
    // The records without pointers are alike in both layouts.
    const size_t sizes[][2] = {
        {sizeof(JXD_VERSION), 12},       {sizeof(JXD_CREATE_INPUT), 68}, {sizeof(JXD_CREATE_OUTPUT), 16},
        {sizeof(JXD_HANDLE_INPUT), 16},  {sizeof(JXD_CONFIG), 100},      {sizeof(JXD_CONTROL_INPUT), 12},
        {sizeof(JXD_RESULT), 8},         {sizeof(JXD_QUERY_INPUT), 16},  {sizeof(JXD_OUTPUT_EXTRA), 16},
        {sizeof(JXD_RECLAIM_INPUT), 16}, {sizeof(JXD_CAPS_INPUT), 16},   {sizeof(JXD_CAPS_OUTPUT), 268},
    };
    for (const auto& size : sizes) EXPECT_EQ(size[0], size[1]);
    // A size stays the same when two equal fields trade places, so one late field in each of these
    // two long records is pinned by its offset as well.
    EXPECT_EQ(offsetof(JXD_CREATE_INPUT, feedbacks), 60u);
    EXPECT_EQ(offsetof(JXD_CONFIG, qpP), 84u);
}

// Valid records for every wrapper.
struct Records {
    JXD_CREATE_INPUT create{};
    JXD_CREATE_OUTPUT created{sizeof(JXD_CREATE_OUTPUT), 0, 0, 0};
    JXD_HANDLE_INPUT handle{sizeof(JXD_HANDLE_INPUT), 0, 1, 0};
    JXD_CONFIG config{};
    // The pointer refers to the config in the same object, so a copied Records still points into
    // the one it was copied from. A comparison with a copy must use the copy's own config, not
    // this pointer.
    JXD_CONFIG_INPUT configInput{sizeof(JXD_CONFIG_INPUT), 0, &config, 0};
    JXD_CONTROL_INPUT control{sizeof(JXD_CONTROL_INPUT), {0, 0}};
    JXD_RESULT result{sizeof(JXD_RESULT), 0};
    JXD_QUERY_INPUT query{sizeof(JXD_QUERY_INPUT), 0, 1, 0};
    JXD_OUTPUT_DESC descriptor{};
    JXD_OUTPUT_EXTRA extra{};
    // Refers to the one descriptor above, whose extra pointer stays null until a test sets it.
    JXD_QUERY_OUTPUT output{sizeof(JXD_QUERY_OUTPUT), 0, 0, &descriptor};
    JXD_RECLAIM_INPUT reclaim{sizeof(JXD_RECLAIM_INPUT), 0, 1, 0};
    JXD_CAPS_INPUT caps{sizeof(JXD_CAPS_INPUT), {0, 0, 0}};
    JXD_CAPS_OUTPUT capsOut{};

    // The records zeroed by their braces get their sizes here, since the wrappers refuse a record
    // whose size is not exactly that of its structure.
    Records() {
        create.size = sizeof(create);
        create.fpsNumerator = 60;
        create.fpsDenominator = 1;
        config.size = sizeof(config);
        descriptor.size = sizeof(descriptor);
        extra.size = sizeof(extra);
        capsOut.size = sizeof(capsOut);
    }
};

// One wrapper, called with valid records, with its first record null, or with the first
// record's size one too large.
enum Case { kValid, kNull, kWrongSize };
// Puts wrappers with differing signatures behind one call shape, so a test can run the same case
// on all of them. The case affects the first record; the second is passed as the Records object
// holds it.
struct Wrapper {
    const char* name;
    // True for JXDCreate and JXDQueryCapabilities, which try to load the library on their own. The
    // others answer JXD_E_NOT_FOUND until a load has bound their entries.
    bool loadsItself;
    std::function<uint32_t(Records&, Case)> call;
};

// Gives the pointer to hand to the wrapper. kWrongSize changes the caller's record in place and
// does not restore it: a handle input of 16 goes out as 17, and a second use would make it 18.
// kNull leaves the record alone, so one Records can serve the null case and then the size case.
template <class R>
R* Pick(R* record, Case c) {
    if (c == kNull) return nullptr;
    if (c == kWrongSize) record->size += 1;
    return record;
}

// Built on first use and kept until the process ends, so the returned reference stays good. The
// lambdas capture nothing and take their records from the argument, so no call leaves changes
// behind in the table.
const std::vector<Wrapper>& Wrappers() {
    static const std::vector<Wrapper> wrappers = {
        {"JXDCreate", true, [](Records& r, Case c) { return JXDCreate(Pick(&r.create, c), &r.created); }},
        {"JXDDestroy", false, [](Records& r, Case c) { return JXDDestroy(Pick(&r.handle, c), &r.result); }},
        {"JXDSetConfig", false,
         [](Records& r, Case c) { return JXDSetConfig(1, Pick(&r.configInput, c), &r.result); }},
        {"JXDStartEncode", false, [](Records& r, Case c) { return JXDStartEncode(1, Pick(&r.control, c), &r.result); }},
        {"JXDStopEncode", false, [](Records& r, Case c) { return JXDStopEncode(1, Pick(&r.control, c), &r.result); }},
        {"JXDQueryOutputs", false,
         [](Records& r, Case c) { return JXDQueryOutputs(1, Pick(&r.query, c), &r.output); }},
        {"JXDReclaimOutputResource", false,
         [](Records& r, Case c) { return JXDReclaimOutputResource(1, Pick(&r.reclaim, c), &r.result); }},
        {"JXDQueryCapabilities", true,
         [](Records& r, Case c) { return JXDQueryCapabilities(0, Pick(&r.caps, c), &r.capsOut); }},
    };
    return wrappers;
}

// There are two stages. With nothing loaded, even bad records yield JXD_E_NOT_FOUND, which shows
// that the entry check precedes the record checks. Then ordinals 1301 to 1309 are hidden while
// 1300 stays visible, so a create loads the library and succeeds, and the other wrappers find
// their own entries missing.
TEST(JxdClient, WrappersNeedTheLibraryAndTheirEntries) {
    // Not loaded: the entry check comes first, except in the two wrappers that load.
    for (const Wrapper& w : Wrappers()) {
        if (w.loadsItself) continue;
        SCOPED_TRACE(w.name);
        for (Case c : {kValid, kNull, kWrongSize}) {
            Records r;
            EXPECT_EQ(w.call(r, c), JXD_E_NOT_FOUND);
        }
    }
    // Loaded without the entries behind the wrappers.
    for (int ordinal = 1301; ordinal <= 1309; ++ordinal)
        compat_loader_hide_entry(L"zrvqxs32.dll", ("ordinal_" + std::to_string(ordinal)).c_str(), true);
    // The create has to follow the hiding: the look-ups are made as part of the load, so entries
    // bound earlier would still be there.
    Records r;
    ASSERT_EQ(JXDCreate(&r.create, &r.created), 0u);
    EXPECT_EQ(r.created.handle, 1u);
    for (const Wrapper& w : Wrappers()) {
        // JXDCreate has its entry and would succeed. JXDQueryCapabilities stays in the loop,
        // because its entry is among the hidden ones although it may load for itself.
        if (w.loadsItself && std::string(w.name) == "JXDCreate") continue;
        SCOPED_TRACE(w.name);
        Records valid;
        EXPECT_EQ(w.call(valid, kValid), JXD_E_NOT_FOUND);
    }
    ASSERT_EQ(jxdstub_calls().size(), 1u) << "only the create reached the service";
    compat_loader_reset();
}

TEST(JxdClient, WrappersCheckTheirRecordsBeforeTheCall) {
    Records loaded;
    ASSERT_EQ(JXDCreate(&loaded.create, &loaded.created), 0u);
    jxdstub_clear_calls();
    for (const Wrapper& w : Wrappers()) {
        SCOPED_TRACE(w.name);
        Records r;
        EXPECT_EQ(w.call(r, kNull), JXD_E_NULL_POINTER);
        EXPECT_EQ(w.call(r, kWrongSize), JXD_E_SIZE_MISMATCH);
    }
    // These rows go beyond the first record: to the second one, to records reached through a
    // pointer and to the extra data behind a descriptor's flag. Each starts from valid records, so
    // the expected code comes from what the row spoils. The row with a null second record spoils
    // nothing, as its call passes the null itself.
    struct Row {
        const char* name;
        std::function<void(Records&)> spoil;
        std::function<uint32_t(Records&)> call;
        uint32_t expected;
    } rows[] = {
        {"second record null", [](Records&) {},
         [](Records& r) { return JXDSetConfig(1, &r.configInput, nullptr); }, JXD_E_NULL_POINTER},
        {"result of size 12", [](Records& r) { r.result.size = 12; },
         [](Records& r) { return JXDStartEncode(1, &r.control, &r.result); }, JXD_E_SIZE_MISMATCH},
        {"null config", [](Records& r) { r.configInput.config = nullptr; },
         [](Records& r) { return JXDSetConfig(1, &r.configInput, &r.result); }, JXD_E_NULL_POINTER},
        {"config of size 96", [](Records& r) { r.config.size = 96; },
         [](Records& r) { return JXDSetConfig(1, &r.configInput, &r.result); }, JXD_E_SIZE_MISMATCH},
        {"descriptor of size 0", [](Records& r) { r.descriptor.size = 0; },
         [](Records& r) { return JXDQueryOutputs(1, &r.query, &r.output); }, JXD_E_SIZE_MISMATCH},
        {"descriptor of the 32-bit size", [](Records& r) { r.descriptor.size = 56; },
         [](Records& r) { return JXDQueryOutputs(1, &r.query, &r.output); }, JXD_E_SIZE_MISMATCH},
        {"flagged descriptor without extra", [](Records& r) { r.descriptor.flags = JXD_OUTPUT_FLAG_EXTRA; },
         [](Records& r) { return JXDQueryOutputs(1, &r.query, &r.output); }, JXD_E_NULL_POINTER},
        {"flagged descriptor with a short extra",
         [](Records& r) {
             // Flag and pointer are both needed to reach the size check: with the pointer left
             // null the answer would be JXD_E_NULL_POINTER, as in the row above. The full extra
             // record has 16 bytes.
             r.descriptor.flags = JXD_OUTPUT_FLAG_EXTRA;
             r.descriptor.extra = &r.extra;
             r.extra.size = 8;
         },
         [](Records& r) { return JXDQueryOutputs(1, &r.query, &r.output); }, JXD_E_SIZE_MISMATCH},
        {"create result of size 12", [](Records& r) { r.created.size = 12; },
         [](Records& r) { return JXDCreate(&r.create, &r.created); }, JXD_E_SIZE_MISMATCH},
        {"capability reply of the wrong size", [](Records& r) { r.capsOut.size = 264; },
         [](Records& r) { return JXDQueryCapabilities(0, &r.caps, &r.capsOut); }, JXD_E_SIZE_MISMATCH},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        Records r;
        row.spoil(r);
        // Copied after the spoiling, so the comparison shows what the wrapper did and not what the
        // row changed. Pointers inside the descriptor compare equal because the copy holds the
        // same addresses.
        const Records before = r;
        EXPECT_EQ(row.call(r), row.expected);
        EXPECT_EQ(std::memcmp(&before.config, &r.config, sizeof(r.config)), 0) << "records are never changed";
        EXPECT_EQ(std::memcmp(&before.descriptor, &r.descriptor, sizeof(r.descriptor)), 0);
    }
    EXPECT_TRUE(jxdstub_calls().empty()) << "no refused call reached the service";
}

// JXDCreate reports the failed load as JXD_E_LOAD_FAILED, while JXDQueryCapabilities, which also
// tries to load, answers JXD_E_NOT_FOUND. JXDStartEncode does not try, so the log holds two failed
// loads, and the first failure did not keep the second call from trying.
TEST(JxdClient, LibraryRefusedByNameFailsToLoad) {
    compat_loader_refuse(L"zrvqxs32.dll", true);
    Records r;
    EXPECT_EQ(JXDCreate(&r.create, &r.created), JXD_E_LOAD_FAILED);
    EXPECT_EQ(JXDQueryCapabilities(0, &r.caps, &r.capsOut), JXD_E_NOT_FOUND);
    EXPECT_EQ(JXDStartEncode(1, &r.control, &r.result), JXD_E_NOT_FOUND);
    EXPECT_TRUE(jxdstub_calls().empty());
    const auto log = compat_loader_log();
    ASSERT_EQ(log.size(), 2u);
    for (const compat_loader_entry& entry : log) {
        EXPECT_EQ(entry.call, compat_loader_entry::LOAD);
        EXPECT_EQ(entry.library, L"zrvqxs32.dll");
        EXPECT_FALSE(entry.succeeded);
    }
    compat_loader_reset();
}

TEST(JxdClient, LibraryWithoutTheCreateEntryIsFreedAndTriedAgain) {
    compat_loader_hide_entry(L"zrvqxs32.dll", "ordinal_1300", true);
    Records r;
    // The second round shows that a failed binding is not remembered: it loads, looks up and frees
    // all over again. Clearing the log makes the count of 12 hold for one round.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        compat_loader_clear_log();
        EXPECT_EQ(JXDCreate(&r.create, &r.created), JXD_E_NOT_FOUND);
        std::vector<compat_loader_entry> log;  // the client's calls: the library's DllMain calls left out
        for (const compat_loader_entry& entry : compat_loader_log())
            if (entry.call != compat_loader_entry::PROCESS_ATTACH && entry.call != compat_loader_entry::PROCESS_DETACH)
                log.push_back(entry);
        ASSERT_EQ(log.size(), 12u) << "load, ten look-ups, free";
        EXPECT_EQ(log.front().call, compat_loader_entry::LOAD);
        // Index 0 is the load, so ordinal 1300 + n stands at index 1 + n. The look-ups go on to
        // 1309 even though the first one failed.
        EXPECT_EQ(log[1].procedure, "ordinal_1300");
        EXPECT_FALSE(log[1].succeeded);
        EXPECT_EQ(log[10].procedure, "ordinal_1309");
        EXPECT_EQ(log.back().call, compat_loader_entry::FREE);
    }
    // Its own entry is visible here, yet it is refused: without ordinal 1300 the library is not
    // kept for the other wrappers either.
    EXPECT_EQ(JXDQueryCapabilities(0, &r.caps, &r.capsOut), JXD_E_NOT_FOUND);
    EXPECT_EQ(JXDStartEncode(1, &r.control, &r.result), JXD_E_NOT_FOUND) << "nothing stays bound into a freed library";
    EXPECT_TRUE(jxdstub_calls().empty());

    compat_loader_hide_entry(L"zrvqxs32.dll", "ordinal_1300", false);
    compat_loader_clear_log();
    EXPECT_EQ(JXDCreate(&r.create, &r.created), 0u);
    EXPECT_EQ(JXDCreate(&r.create, &r.created), 0u);
    size_t loads = 0;
    for (const compat_loader_entry& entry : compat_loader_log()) loads += entry.call == compat_loader_entry::LOAD;
    EXPECT_EQ(loads, 1u) << "loaded once, kept";
    // The refused creates used up no handle, so the two that reached the service were given 1 and
    // 2.
    EXPECT_EQ(r.created.handle, 2u);
    compat_loader_reset();
}

TEST(JxdClient, CreateSendsTheVersionRecords) {
    Records r;
    r.create.width = 1920;
    ASSERT_EQ(JXDCreate(&r.create, &r.created), 0u);
    const auto calls = jxdstub_calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].records.size(), 4u);
    const JXD_VERSION versionIn{12, 0, 0x60000};
    const JXD_VERSION versionOut{12, 0, 0};
    // Asserted before the comparison, which would otherwise read past a shorter copy.
    ASSERT_EQ(calls[0].records[1].size(), sizeof(JXD_VERSION));
    EXPECT_EQ(std::memcmp(calls[0].records[1].data(), &versionIn, sizeof(versionIn)), 0);
    EXPECT_EQ(std::memcmp(calls[0].records[3].data(), &versionOut, sizeof(versionOut)), 0) << "as sent, unfilled";
    ASSERT_EQ(calls[0].records[0].size(), sizeof(JXD_CREATE_INPUT));
    EXPECT_EQ(std::memcmp(calls[0].records[0].data(), &r.create, sizeof(r.create)), 0);
    EXPECT_EQ(r.created.handle, 1u);

    EXPECT_EQ(JXDQueryCapabilities(0, &r.caps, &r.capsOut), 0u);
    ASSERT_EQ(r.capsOut.count, 3u);
    EXPECT_EQ(r.capsOut.ids[0], 0u);
    EXPECT_EQ(r.capsOut.ids[1], 1u);
    EXPECT_EQ(r.capsOut.ids[2], 4u);
}

}  // namespace
