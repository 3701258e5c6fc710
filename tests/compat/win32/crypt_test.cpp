// CryptoAPI's MD5 hashes: known digests, handle checks and failure injection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "compat_crypt.h"

namespace {

// Hashes short texts through the CryptoAPI calls and compares the digests as lower-case hex, then
// checks refusals and injected failures by return value and last error. The fixture opens a
// provider and a hash before each test and closes them after it, hash first, then expects both
// live counts to be 0, so a handle left open by a test fails that test. Reading the value finishes
// a hash, so a test feeds in all its data before it calls Value().
std::string Hex(const BYTE* bytes, DWORD size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        // The high half of the byte goes first, so 0xd4 becomes "d4".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// A verification context and one MD5 hash on it; checks that nothing is left behind.
struct Md5 : ::testing::Test {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;

    void SetUp() override {
        ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
        ASSERT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash));
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped at an ASSERT, so either handle may still be 0.
        if (hash) {
            EXPECT_TRUE(CryptDestroyHash(hash));
        }
        if (provider) {
            EXPECT_TRUE(CryptReleaseContext(provider, 0));
        }
        // Drops failures a test left armed, such as one set to COMPAT_CRYPT_ALWAYS, so that they
        // do not reach the next test.
        compat_crypt_clear_failures();
        EXPECT_EQ(compat_crypt_live_hashes(), 0u);
        EXPECT_EQ(compat_crypt_live_providers(), 0u);
    }

    std::string Value() {
        BYTE value[16];
        // In and out: the room in the buffer before the call, the length of the value after it.
        DWORD size = sizeof(value);
        EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
        EXPECT_EQ(size, 16u);
        return Hex(value, size);
    }
};

}  // namespace

TEST_F(Md5, KnownDigestsWhateverThePiecesOfTheInput) {
    struct Case {
        const char* text;
        size_t piece;  // bytes per CryptHashData call
        const char* digest;
    };
    const Case cases[] = {
        {"", 1, "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", 3, "900150983cd24fb0d6963f7d28e17f72"},
        {"abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", 7, "9e107d9d372bb6826bd81d3542a419d6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in pieces of " + std::to_string(c.piece));
        HCRYPTHASH fresh = 0;
        ASSERT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &fresh));
        // Puts the new hash in the member, where Value() and TearDown look for it, and leaves the
        // old one in `fresh` to be destroyed. Each case needs a new hash because the one before it
        // was finished by reading its value.
        std::swap(fresh, hash);
        ASSERT_TRUE(CryptDestroyHash(fresh));
        const size_t length = std::strlen(c.text);
        for (size_t at = 0; at < length; at += c.piece) {
            // The last piece may be shorter: 43 characters in pieces of 7 are six full calls and
            // one of a single byte. The empty text makes no call at all and still has a digest.
            const DWORD n = static_cast<DWORD>(std::min(c.piece, length - at));
            ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(c.text) + at, n, 0));
        }
        EXPECT_EQ(Value(), c.digest);
        EXPECT_EQ(Value(), c.digest) << "a second read gives the same value";
    }
}

TEST_F(Md5, ValueReadFinishesTheHashAndReportsItsSize) {
    DWORD size = 0;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
    EXPECT_EQ(size, 16u);
    BYTE small[8];
    size = sizeof(small);
    EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, small, &size, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    // The failed read replaces the 8 passed in with the size needed, so a caller can allocate and
    // try again.
    EXPECT_EQ(size, 16u);
    // Called for its effect: the read finishes the hash, and the data offered next is refused.
    Value();
    const BYTE more = 1;
    EXPECT_FALSE(CryptHashData(hash, &more, 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
}

TEST_F(Md5, RefusesWhatIsNotOffered) {
    HCRYPTPROV other = 0;
    HCRYPTHASH otherHash = 0;
    DWORD size = 16;
    BYTE value[16];
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    };
    const Case cases[] = {
        {"another provider type",
         [&] { return CryptAcquireContextW(&other, nullptr, nullptr, 24, CRYPT_VERIFYCONTEXT); },
         NTE_PROV_TYPE_NOT_DEF},
        {"another provider",
         [&] { return CryptAcquireContextW(&other, nullptr, L"Other", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT); },
         NTE_KEYSET_NOT_DEF},
        {"a key container", [&] { return CryptAcquireContextW(&other, L"box", nullptr, PROV_RSA_FULL, 0); },
         NTE_BAD_FLAGS},
        {"another algorithm", [&] { return CryptCreateHash(provider, 0x8004, 0, 0, &otherHash); }, NTE_BAD_ALGID},
        {"a stale provider", [&] { return CryptCreateHash(provider + 1000, CALG_MD5, 0, 0, &otherHash); },
         NTE_BAD_UID},
        {"a provider handle as a hash", [&] { return CryptHashData(provider, value, 1, 0); }, NTE_BAD_UID},
        {"another parameter", [&] { return CryptGetHashParam(hash, 4, value, &size, 0); }, NTE_BAD_TYPE},
        {"an unknown hash", [&] { return CryptDestroyHash(hash + 1000); }, NTE_BAD_UID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so an error left by the one before cannot pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
        // A refused call must leave the caller's handle as it was.
        EXPECT_EQ(other, 0u);
        EXPECT_EQ(otherHash, 0u);
    }
}

TEST_F(Md5, HashDataFailsAsToldThenGoesOn) {
    const BYTE data[3] = {'a', 'b', 'c'};
    // Lets one call pass, then fails two: of the four calls below, the second and third fail and
    // the fourth succeeds.
    compat_crypt_fail(COMPAT_CRYPT_HASH_DATA, NTE_BAD_HASH, 1, 2);
    EXPECT_TRUE(CryptHashData(hash, data, 1, 0));
    EXPECT_FALSE(CryptHashData(hash, data + 1, 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
    EXPECT_FALSE(CryptHashData(hash, data + 1, 1, 0));
    // Sends the "bc" that the failed calls did not take in, so the digest is that of "abc".
    EXPECT_TRUE(CryptHashData(hash, data + 1, 2, 0));
    EXPECT_EQ(Value(), "900150983cd24fb0d6963f7d28e17f72") << "the failed calls hashed nothing";
}

TEST_F(Md5, AcquireAndCreateFailAsTold) {
    HCRYPTPROV other = 0;
    HCRYPTHASH otherHash = 0;
    compat_crypt_fail(COMPAT_CRYPT_ACQUIRE_CONTEXT, NTE_KEYSET_NOT_DEF, 0, 1);
    compat_crypt_fail(COMPAT_CRYPT_CREATE_HASH, NTE_NO_MEMORY, 0, COMPAT_CRYPT_ALWAYS);
    EXPECT_FALSE(CryptAcquireContextW(&other, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_FALSE(CryptCreateHash(provider, CALG_MD5, 0, 0, &otherHash));
    EXPECT_FALSE(CryptCreateHash(provider, CALG_MD5, 0, 0, &otherHash));
    EXPECT_EQ(GetLastError(), NTE_NO_MEMORY);
    // Only the fixture's own provider and hash are counted; the failed calls made nothing.
    EXPECT_EQ(compat_crypt_live_providers(), 1u);
    EXPECT_EQ(compat_crypt_live_hashes(), 1u);
}
