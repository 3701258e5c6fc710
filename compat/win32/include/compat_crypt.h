#pragma once
// Test hooks of the CryptoAPI stand-in; product code never includes this.
#include <wincrypt.h>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {

enum compat_crypt_call {
    COMPAT_CRYPT_ACQUIRE_CONTEXT,  // CryptAcquireContextW
    COMPAT_CRYPT_CREATE_HASH,      // CryptCreateHash
    COMPAT_CRYPT_HASH_DATA,        // CryptHashData
    COMPAT_CRYPT_CALL_COUNT
};

#define COMPAT_CRYPT_ALWAYS 0xFFFFFFFFu

// After `skip` calls that go on as usual, the next `times` calls (COMPAT_CRYPT_ALWAYS: all) of
// `call` answer FALSE with `error` as the last error, changing nothing. Replaces an earlier rule
// for the call; times 0 removes it.
void compat_crypt_fail(enum compat_crypt_call call, DWORD error, UINT skip, UINT times);
// Removes every rule.
void compat_crypt_clear_failures();

// Providers and hashes acquired and not yet released.
UINT compat_crypt_live_providers();
UINT compat_crypt_live_hashes();
}
#pragma GCC visibility pop
