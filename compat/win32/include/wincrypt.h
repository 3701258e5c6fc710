#pragma once
// Stand-in for the CryptoAPI calls the product makes: a verification context on the base
// provider and MD5 hashes. The digests come from OpenSSL's libcrypto (its EVP digest calls);
// nothing here computes a digest by hand. Handles are pointer-sized numbers handed out by the
// stand-in, never addresses, so a stale or foreign handle is refused instead of followed.
// Failing calls answer FALSE and leave the reason for GetLastError.
#include <windows.h>

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTKEY;
typedef UINT ALG_ID;

#define MS_DEF_PROV_W L"Microsoft Base Cryptographic Provider v1.0"
#define MS_DEF_PROV MS_DEF_PROV_W
#define PROV_RSA_FULL 1
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CALG_MD5 0x00008003u
#define HP_HASHVAL 0x0002u

// Reasons a call leaves for GetLastError.
#define NTE_BAD_UID ((DWORD)0x80090001u)           // not a live handle of this kind
#define NTE_BAD_HASH ((DWORD)0x80090002u)
#define NTE_BAD_ALGID ((DWORD)0x80090008u)         // only CALG_MD5 is offered
#define NTE_BAD_FLAGS ((DWORD)0x80090009u)
#define NTE_BAD_TYPE ((DWORD)0x8009000Au)          // a hash parameter other than HP_HASHVAL
#define NTE_BAD_HASH_STATE ((DWORD)0x8009000Cu)    // data after the value was read
#define NTE_NO_MEMORY ((DWORD)0x8009000Eu)
#define NTE_PROV_TYPE_NOT_DEF ((DWORD)0x80090017u) // a provider type other than PROV_RSA_FULL
#define NTE_KEYSET_NOT_DEF ((DWORD)0x80090019u)    // a provider name other than the base provider's

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {
// Only verification contexts (no container, CRYPT_VERIFYCONTEXT) of PROV_RSA_FULL, on the base
// provider (a null name means it too).
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                          DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
// MD5 only, without a key. The hash lives on after its provider is released.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// HP_HASHVAL: the 16-byte digest, which finishes the hash (later data is refused). A null
// buffer asks for the size; a smaller one gives ERROR_MORE_DATA and the size.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);
}
#pragma GCC visibility pop

#define CryptAcquireContext CryptAcquireContextW
