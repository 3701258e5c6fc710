// The encoder as a host reaches it: libcastrel-win32.so loaded by name, the creation function
// found by its mangled name, and a short run against the stand-ins of the display library and
// the encode service, which the library loads itself. This executable links no platform core.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "child_process.h"
#include "compat_jxd_service.h"
#include "compat_qrb_library.h"
#include "castrel_library.h"
#include "elf_symbols.h"
#include "wait_for.h"
#include "wireless-encoder/encoder.h"

namespace {

const char kCreateName[] = "_ZN3neb22NEBCreateEncoderTQEJXDEPPNS_16NEBEncoderTQEJXDE";

TEST(CastrelEncoder, ShortRunThroughTheLibraryAlone) {
    platformtest::LockFolder locks;
    ASSERT_FALSE(locks.path().empty());
    EXPECT_EQ(platformtest::DynamicSymbols(NEB_CASTREL_LIBRARY).count(kCreateName), 1u);

    HMODULE module = castreltest::LoadCastrelLibrary();
    ASSERT_NE(module, nullptr) << GetLastError();
    auto create = reinterpret_cast<void (*)(neb::NEBEncoderTQEJXD**)>(GetProcAddress(module, kCreateName));
    ASSERT_NE(create, nullptr);

    neb::NEBEncoderTQEJXD* encoder = nullptr;
    create(&encoder);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->AcquireDisplay(), neb::NEB_OK);
    EXPECT_EQ(encoder->CreateEncoder(), neb::NEB_OK);
    EXPECT_EQ(encoder->StartEncode(), neb::NEB_OK);
    for (uint32_t frame = 1; frame <= 3; ++frame) {
        neb::NEBJxdBuffer* buffer = nullptr;
        neb::NEB_ERROR err = neb::NEB_REPEAT;
        ASSERT_TRUE(neb_test::WaitForAnswer([&] { return (err = encoder->QueryOutput(&buffer)) != neb::NEB_REPEAT; }))
            << "no output for frame " << frame << " after " << neb_test::kSlowAnswerLimit.count() << " s";
        ASSERT_EQ(err, neb::NEB_OK) << frame;
        uint8_t* data = nullptr;
        EXPECT_EQ(buffer->GetData(&data), neb::NEB_OK);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data[0], jxdstub_expected_byte(frame, 0, 0));
        buffer->Release();
    }
    EXPECT_EQ(jxdstub_reclaimed(1), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(encoder->Release(), 0);  // the last release stops, destroys and releases

    EXPECT_EQ(qrbstub_count(QRBSTUB_ACQUIRE), 1u);
    EXPECT_EQ(qrbstub_count(QRBSTUB_RELEASE), 1u);
    EXPECT_TRUE(qrbstub_held().empty());
    std::vector<uint32_t> steps;
    for (const jxdstub_call& call : jxdstub_calls())
        if (call.ordinal != 1307 && call.ordinal != 1308) steps.push_back(call.ordinal);
    EXPECT_EQ(steps, (std::vector<uint32_t>{1300, 1303, 1304, 1305, 1301}));
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
