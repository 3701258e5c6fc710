#pragma once
// The one place where the host meets the frame log: every output sample goes through it. The
// frame log reaches Media Foundation through its own entry-point table (the host's copy, not the
// transform library's), which the host loads.
#include <mfidl.h>

#include <string>

#include "framelog.h"
#include "mfplatformapi.h"

namespace mfhost {

class FrameLogSeam {
public:
    bool LoadEntryPoints() { return MFPlatformApi::Instance()->Load(); }
    void SetFiles(const std::wstring& digestPath, const std::wstring& dumpPath, int firstDump, int lastDump) {
        m_log.SetFiles(digestPath, dumpPath, firstDump, lastDump);
    }
    void Configure(UINT32 width, UINT32 height, REFGUID subtype, double frameRate) {
        m_log.Configure(int32_t(width), int32_t(height), subtype, frameRate);
    }
    HRESULT LogFrame(IMFSample* sample, UINT32 surfaceWidth, UINT32 surfaceHeight) {
        return m_log.LogFrame(sample, surfaceWidth, surfaceHeight);
    }
    HRESULT Close() { return m_log.Close(); }
    // The first file of the log that could not be opened, written or closed, with the reason.
    const std::wstring& Failure() const { return m_log.Failure(); }

private:
    FrameLog m_log;
};

}  // namespace mfhost
