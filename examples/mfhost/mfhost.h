#pragma once
// A Media Foundation host of our own: it drives the desktop transform library the way a Windows
// application does, for the example program and the end-to-end tests.
//
// The host sets the OS version the transform reads (6.1 for the synchronous mode, 10.0 for the
// asynchronous one) and nothing else; loads "velotx-win32.dll" with LoadLibraryW and creates the
// transform with its exported NEBCreateVideoTransformMFT; makes a Direct3D 11 device with a DXGI
// device manager, a Direct3D 9 device with its manager, or no device at all, and hands the
// manager over; sets an NV12 input type and an NV12, RGB32 (or any other) output type; writes
// the attributes it is given before streaming starts and unlocks the asynchronous mode. It
// feeds NV12 frames in the memory a host has (1-D or 2-D host buffers, textures, texture-array
// slices, Direct3D 9 surfaces), timed index x 10^7 / fps, and runs the synchronous or the
// asynchronous loop; in the asynchronous loop it checks the transform's side of the event
// contract. Every output sample goes through a frame log (digests and an optional dump).
//
// Not thread-safe: one thread drives a Host. Every call answers an HRESULT and never ends the
// process; a host call that fails is traced to the debugger output with its result.
#include <atlbase.h>
#include <d3d11.h>
#include <d3d9.h>
#include <dxva2api.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mfhost {

enum class HostMode { Sync, Async };
// The device the host hands over; None lets the transform make one of its own.
enum class HostDevice { D3D11, D3D9, None };
// Where input frames live. TextureArraySlice: slice 1 of a two-slice NV12 texture array.
enum class InputMemory { Host1D, Host2D, Texture, TextureArraySlice, Surface9 };
// The output subtype set on the transform. YUY2 is accepted by the transform's type setter,
// but nothing renders it: such frames fail inside the transform.
enum class OutputFormat { NV12, RGB32, YUY2 };

const char* ModeName(HostMode mode);
const char* DeviceName(HostDevice device);
const char* InputName(InputMemory input);
const char* FormatName(OutputFormat format);

struct ClipConfig {
    UINT32 width = 0, height = 0;  // the input frame size (even numbers)
    UINT32 fpsNumerator = 30, fpsDenominator = 1;
    // Interlaced input: the input type's interlace mode says fields, and every sample carries
    // the interlace attributes (both fields, top first unless bottomFieldFirst). The output type
    // then runs at the field rate, twice the frame rate: one progressive frame per field.
    bool interlaced = false;
    bool bottomFieldFirst = false;
    // A field order for each frame, where it changes within the stream: frame i's samples are
    // bottom first when bottomFirstFrames[i] (frames past its end: as bottomFieldFirst says).
    std::vector<bool> bottomFirstFrames;
    HostMode mode = HostMode::Sync;
    HostDevice device = HostDevice::D3D11;
    InputMemory input = InputMemory::Host1D;
    OutputFormat output = OutputFormat::NV12;
    UINT32 outWidth = 0, outHeight = 0;  // 0 x 0: the input size
    // Written into the transform's attribute store, in this order, before streaming starts.
    std::vector<std::pair<GUID, UINT32>> attributes;
    // The frame log: the digest log (empty: none), the raw dump (empty: none) and the frame
    // indices (inclusive) the dump holds.
    std::wstring digestPath;
    std::wstring dumpPath;
    int firstDumpFrame = 0;
    int lastDumpFrame = -1;
    // Keep every output's visible bytes in its OutputFrame (tests compare pictures).
    bool keepPixels = false;
};

// One output sample as the host received it.
struct OutputFrame {
    LONGLONG time = -1;
    LONGLONG duration = -1;
    bool cleanPoint = false;
    bool interlaceKeys = false;  // any of the interlaced, single-field, bottom-first attributes
    bool hasProcessingStart = false;
    bool hasPipeTime = false;
    UINT64 processingStart = 0;  // nanoseconds
    UINT64 pipeTime = 0;         // nanoseconds in the chain
    HRESULT logResult = S_OK;    // the frame log's answer for this frame
    // The visible rows, packed (NV12: luma rows, then chroma rows; RGB32: rows of width x 4),
    // when ClipConfig::keepPixels is set.
    std::vector<BYTE> pixels;
};

// The outcome of one run of frames (and of its drain, when it had one).
struct RunResult {
    int framesIn = 0;  // samples the transform accepted
    std::vector<OutputFrame> outputs;
    bool drainCompleted = false;
    // Breaches of the asynchronous event contract, one line each: MF_E_NOTACCEPTING after a
    // need-input event, E_UNEXPECTED after a have-output event, a drain-complete event not
    // preceded by the ProcessOutput that answered "no sample" (0x300), or more than one.
    std::vector<std::string> contractViolations;
    double seconds = 0;  // wall time of the run
};

// The transform's processing-time attributes (milliseconds), published every 30th output.
struct Statistics {
    bool present = false;
    UINT32 average = 0, minimum = 0, maximum = 0;
};

// Fills frame `index` as packed NV12 (width x height luma bytes, then height / 2 rows of width
// chroma bytes); false when there is no such frame.
using FrameSource = std::function<bool(int index, std::vector<BYTE>* nv12)>;

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads the library, creates the transform, the device and its manager, sets the types and
    // the attributes (and unlocks in asynchronous mode). Closes what was open first.
    HRESULT Open(const ClipConfig& config);
    // MFT_MESSAGE_NOTIFY_BEGIN_STREAMING.
    HRESULT Start();
    // Feeds frames first .. first + count - 1 of the source (times from their index), collects
    // the outputs and, with `drain`, drains at the end until the transform says it is done.
    HRESULT Run(const FrameSource& source, int first, int count, bool drain, RunResult* result);
    // A drain with no new frames (Run with none).
    HRESULT Drain(RunResult* result);
    // MFT_MESSAGE_COMMAND_FLUSH; in asynchronous mode the events still queued are dropped.
    HRESULT Flush();
    // The host replaces the device behind its manager with a new one (D3D11 and D3D9 only).
    HRESULT ResetDevice();
    // One attribute write while open.
    HRESULT SetAttribute(REFGUID key, UINT32 value);
    Statistics GetStatistics() const;
    // "<path>: <reason>" for the first file of the frame log that could not be opened, written
    // or closed since it was opened (a full disk, say); empty while there is none. Still
    // readable after Close, which writes and closes the files last.
    std::wstring LogFailure() const;
    // Ends streaming, closes the frame log, releases the transform and frees the library.
    void Close();

    const ClipConfig& Config() const;
    UINT32 OutputWidth() const;
    UINT32 OutputHeight() const;
    // The transform, for calls the host does not wrap; null when closed.
    IMFTransform* Transform() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace mfhost
