#pragma once
// FrameLog: a diagnostic recorder for frames at a Media Foundation sample boundary. For every
// frame it computes an MD5 digest of the visible picture and writes it with the frame's index to
// a text log; it can also dump a range of frames as raw rows, with a description file beside
// the dump. It reads the pixels wherever the sample keeps them: a Direct3D 11 texture, a
// Direct3D 9 surface, a two-dimensional buffer or a plain buffer.
//
// Nothing in the transform uses it; hosts link it. Plain buffers need the process's
// MFPlatformApi table for their row pitch (MFGetStrideForBitmapInfoHeader): the host loads it
// (MFPlatformApi::Instance()->Load()) before the first frame, as the transform's DllMain does
// for the transform's own copy.
//
// Before a frame is read, its rows are checked against the surface and the memory that holds
// them: a frame whose rows do not fit fails with E_INVALIDARG and reads nothing. A frame that
// fails gets no digest line. Destruction closes both files.
//
// Every write and close of the files is checked. The first file that cannot be opened, written
// or closed is kept as Failure(), with the system's reason. A write that fails (a full disk)
// ends the recording: both files are closed as they are, and every later frame fails until the
// log is configured again.
//
// Not thread-safe: one thread drives a FrameLog. Reading a texture or surface waits on that
// thread until its device has finished the work queued before.
#include <mfidl.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>

class FrameLog {
public:
    FrameLog() = default;
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // The digest log (empty: no digests), the raw dump (empty: no dump) and the dump range,
    // frame indices inclusive. Takes effect at the next opening.
    void SetFiles(const std::wstring& digestPath, const std::wstring& dumpPath, int32_t firstDumpFrame,
                  int32_t lastDumpFrame);
    // The visible picture: its size, MFVideoFormat_NV12 or MFVideoFormat_RGB32, and the frame
    // rate written to the description file. Unless the log is open, the next LogFrame opens it.
    void Configure(int32_t width, int32_t height, const GUID& subtype, double frameRate);
    // Records one frame held in a surface of the given allocation size (which may exceed the
    // visible size). E_POINTER for no sample; E_FAIL when the log cannot be opened (or has ended
    // after a failed write), a digest cannot be made or the pixels cannot be reached;
    // E_INVALIDARG for a sample without a buffer (the index stays) or a frame whose rows do not
    // fit its surface or memory; HRESULT_FROM_WIN32(ERROR_DISK_FULL) when the disk is full and
    // HRESULT_FROM_WIN32(ERROR_WRITE_FAULT) when a write fails otherwise.
    HRESULT LogFrame(IMFSample* sample, UINT32 surfaceWidth, UINT32 surfaceHeight);
    // Ends the recording: writes the total digest, closes both files and writes the description
    // file beside a dump that closed whole. The next LogFrame opens (and truncates) both files
    // again. Does nothing (S_OK) unless open; otherwise the failure of the first write or close
    // that failed, as LogFrame gives it.
    HRESULT Close();

    // The index the next frame gets.
    int32_t FrameIndex() const { return m_frameIndex; }
    // "<path>: <the system's reason>" for the first file that could not be opened, written or
    // closed since the log was last opened; empty while every file operation succeeded.
    const std::wstring& Failure() const { return m_failure; }

private:
    struct Pixels;  // where a frame's pixels are, and what unlocks them (framelog.cpp)

    HRESULT Open();
    void ReleaseRecordingHash();
    void CloseFiles();
    HRESULT FindPixels(IMFMediaBuffer* buffer, UINT32 surfaceWidth, UINT32 surfaceHeight, Pixels* pixels) const;
    HRESULT CheckRows(const Pixels& pixels, UINT32 surfaceWidth, UINT32 surfaceHeight) const;
    HRESULT WalkRows(const Pixels& pixels, UINT32 surfaceHeight, HCRYPTHASH frameHash);
    HRESULT WriteDescription();
    // Keeps the first failure (path and errno's text) and gives the write failure's result.
    HRESULT Failed(const std::wstring& path, int error);
    // After a failed write: the recording ends, both files closed as they are.
    HRESULT Abandon(HRESULT hr);
    // Bytes of one row of the visible picture; -1 for a subtype the log does not know.
    int64_t RowBytes() const;

    int32_t m_state = 2;  // 2: not configured or failed; 1: to be opened at the next frame; 0: open
    std::wstring m_digestPath;
    std::wstring m_dumpPath;
    int32_t m_width = 0;
    int32_t m_height = 0;
    GUID m_subtype = {};
    double m_frameRate = 25.0;
    FILE* m_dumpFile = nullptr;
    int32_t m_firstDumpFrame = 0;
    int32_t m_lastDumpFrame = 0;
    int32_t m_frameIndex = 0;
    FILE* m_digestFile = nullptr;
    HCRYPTPROV m_provider = 0;
    HCRYPTHASH m_totalHash = 0;
    std::wstring m_dumpFilePath;  // the dump as opened, its extension added
    std::wstring m_failure;
};
