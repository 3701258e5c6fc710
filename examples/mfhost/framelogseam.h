#pragma once
// The one place where the host meets the frame log: every output sample goes through it. The
// frame log reaches Media Foundation through its own entry-point table, which the host loads.
#include <mfidl.h>

#include <string>

#include "mfplatformapi.h"

namespace mfhost {

class FrameLogSeam {
public:
    bool LoadEntryPoints() { return MFPlatformApi::Instance()->Load(); }
    void SetFiles(const std::wstring& digestPath, const std::wstring& dumpPath, int firstDump, int lastDump) {
        (void)digestPath;
        (void)dumpPath;
        (void)firstDump;
        (void)lastDump;
    }
    void Configure(UINT32 width, UINT32 height, REFGUID subtype, double frameRate) {
        (void)width;
        (void)height;
        (void)subtype;
        (void)frameRate;
    }
    HRESULT LogFrame(IMFSample* sample, UINT32 surfaceWidth, UINT32 surfaceHeight) {
        (void)surfaceWidth;
        (void)surfaceHeight;
        return sample ? S_OK : E_POINTER;
    }
    void Close() {}
};

}  // namespace mfhost
