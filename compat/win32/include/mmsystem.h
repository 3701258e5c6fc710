#pragma once
// Stand-in for the multimedia header's one macro the product uses: FOURCC codes of pixel formats.
#include <windows.h>

#ifndef MAKEFOURCC
#define MAKEFOURCC(a, b, c, d)                                                  \
    ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | \
     ((DWORD)(BYTE)(d) << 24))
#endif
