// CryptoAPI: verification contexts and MD5 hashes over libcrypto's EVP digest calls.
#include <openssl/evp.h>

#include <compat_failure_rule.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "compat_crypt.h"
#include "compat_fork.h"

namespace {

// Size in bytes of an MD5 digest; it is also the length that CryptGetHashParam reports and
// requires.
constexpr DWORD kDigestSize = 16;

// Ties the libcrypto context to its Hash, so erasing the map entry or leaving CryptCreateHash
// early frees it.
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One hash: the running digest until its value is read, then the value.
struct Hash {
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context;
    // Set only once the digest has been finalized successfully; from then on value is valid and
    // the context takes no more data.
    bool finished = false;
    BYTE value[kDigestSize] = {};
};

// Every live handle, and the failure rules; handles are numbers from one counter, never reused.
struct State {
    std::mutex lock;  // guards everything below
    // Starts above zero because failing calls hand back 0 as the handle. Providers and hashes draw
    // from the same counter, so a provider's number is not found among the hashes, or the other
    // way round.
    ULONG_PTR next = 0x100;
    std::set<ULONG_PTR> providers;
    std::map<ULONG_PTR, Hash> hashes;
    compat_failure_rule rules[COMPAT_CRYPT_CALL_COUNT];
};

// Built on first use, and C++ makes that initialization safe when several threads arrive together.
State& TheState() {
    static State state;
    return state;
}

COMPAT_FORK_GUARD(std::mutex, StateLock, &TheState().lock);

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// True (with the last error set) when an injected rule fails this call; under the state lock.
bool Injected(State& s, compat_crypt_call call) {
    HRESULT error = S_OK;
    if (!s.rules[call].Consume(&error)) return false;
    // Rules store the code as an HRESULT; casting back restores the same 32 bits, so 0x80090008
    // survives the trip.
    SetLastError(static_cast<DWORD>(error));
    return true;
}

// The comparison is exact, including upper and lower case.
bool IsBaseProvider(LPCWSTR name) { return !name || std::wcscmp(name, MS_DEF_PROV_W) == 0; }

}  // namespace

extern "C" {

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                          DWORD flags) {
    if (!provider) return Fail(ERROR_INVALID_PARAMETER);
    *provider = 0;
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    // Rules are consulted before the remaining arguments are checked, so an injected error takes
    // precedence over, say, a wrong provider type.
    if (Injected(s, COMPAT_CRYPT_ACQUIRE_CONTEXT)) return FALSE;
    if (providerType != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NOT_DEF);
    if (!IsBaseProvider(providerName)) return Fail(NTE_KEYSET_NOT_DEF);
    // Key containers are not offered: only the context that needs none.
    if (flags != CRYPT_VERIFYCONTEXT || (container && *container)) return Fail(NTE_BAD_FLAGS);
    const ULONG_PTR handle = s.next++;
    s.providers.insert(handle);
    *provider = handle;
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
    if (flags != 0) return Fail(NTE_BAD_FLAGS);
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    // Erasing doubles as the liveness check: a second release of the same handle finds nothing and
    // fails. Hashes hold no reference to their provider, so they are untouched.
    if (s.providers.erase(provider) == 0) return Fail(NTE_BAD_UID);
    return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
    if (!hash) return Fail(ERROR_INVALID_PARAMETER);
    *hash = 0;
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    if (Injected(s, COMPAT_CRYPT_CREATE_HASH)) return FALSE;
    if (s.providers.count(provider) == 0) return Fail(NTE_BAD_UID);
    if (algorithm != CALG_MD5) return Fail(NTE_BAD_ALGID);
    if (key != 0 || flags != 0) return Fail(NTE_BAD_FLAGS);
    // Built as a local first, so a libcrypto failure leaves the map unchanged and uses up no
    // handle number.
    Hash entry;
    entry.context.reset(EVP_MD_CTX_new());
    if (!entry.context || EVP_DigestInit_ex(entry.context.get(), EVP_md5(), nullptr) != 1) return Fail(NTE_NO_MEMORY);
    const ULONG_PTR handle = s.next++;
    // Moved because the context has a single owner and cannot be copied.
    s.hashes.emplace(handle, std::move(entry));
    *hash = handle;
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
    if (flags != 0) return Fail(NTE_BAD_FLAGS);
    // A null pointer is accepted with length 0, which adds nothing to the digest.
    if (!data && length) return Fail(ERROR_INVALID_PARAMETER);
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    if (Injected(s, COMPAT_CRYPT_HASH_DATA)) return FALSE;
    auto it = s.hashes.find(hash);
    if (it == s.hashes.end()) return Fail(NTE_BAD_UID);
    // Checked even for an empty write, so a call with length 0 on a finished hash fails as well.
    if (it->second.finished) return Fail(NTE_BAD_HASH_STATE);
    if (length && EVP_DigestUpdate(it->second.context.get(), data, length) != 1) return Fail(NTE_BAD_HASH);
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length, DWORD flags) {
    if (!length) return Fail(ERROR_INVALID_PARAMETER);
    if (flags != 0) return Fail(NTE_BAD_FLAGS);
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    auto it = s.hashes.find(hash);
    if (it == s.hashes.end()) return Fail(NTE_BAD_UID);
    if (parameter != HP_HASHVAL) return Fail(NTE_BAD_TYPE);
    // Asking for the size does not finish the hash, so more data may still follow.
    if (!data) {
        *length = kDigestSize;
        return TRUE;
    }
    // A length of 8, for example, comes back as 16 with ERROR_MORE_DATA. The hash stays open here
    // too, and the caller can retry with a larger buffer.
    if (*length < kDigestSize) {
        *length = kDigestSize;
        return Fail(ERROR_MORE_DATA);
    }
    Hash& h = it->second;
    // A context can be finalized only once, so the first read stores the digest and later reads
    // return the stored copy.
    if (!h.finished) {
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(h.context.get(), h.value, &size) != 1 || size != kDigestSize) return Fail(NTE_BAD_HASH);
        h.finished = true;
    }
    std::memcpy(data, h.value, kDigestSize);
    *length = kDigestSize;
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    // Works at any stage, whether or not the value was read; erasing the entry frees its context.
    if (s.hashes.erase(hash) == 0) return Fail(NTE_BAD_UID);
    return TRUE;
}

void compat_crypt_fail(compat_crypt_call call, DWORD error, UINT skip, UINT times) {
    // The call indexes the rules array, so values outside it are ignored.
    if (call < 0 || call >= COMPAT_CRYPT_CALL_COUNT) return;
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    // Replaces whatever rule this call had before; rules do not add up.
    s.rules[call] = compat_failure_rule{static_cast<HRESULT>(error), skip, times};
}

void compat_crypt_clear_failures() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    for (auto& rule : s.rules) rule = compat_failure_rule{};
}

UINT compat_crypt_live_providers() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    return static_cast<UINT>(s.providers.size());
}

// Finished hashes count too, until CryptDestroyHash removes them.
UINT compat_crypt_live_hashes() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    return static_cast<UINT>(s.hashes.size());
}

}  // extern "C"
