#pragma once
// Stand-in for the thread-locale calls. Nothing here depends on a locale (registry scripts and
// type libraries are read the same way in every one), so the calls only keep the contract:
// GetThreadLocale answers US English and SetThreadLocale accepts any value and changes nothing.
#include <windows.h>

typedef DWORD LCID;

#define LOCALE_SYSTEM_DEFAULT ((LCID)0x0800)
#define LOCALE_USER_DEFAULT ((LCID)0x0400)

inline LCID GetThreadLocale() { return 0x0409; }
inline BOOL SetThreadLocale(LCID) { return TRUE; }
