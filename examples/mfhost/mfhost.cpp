/*
 * Runs a video Media Foundation transform from a DLL and collects what it produces, so that one
 * clip can be played through different modes, devices and input memories. Open builds the
 * transform, device and types into one shared state; Start then announces streaming, and Run or
 * Drain moves frames. In both loops a source fills packed NV12, MakeSample wraps it in the chosen
 * kind of memory, and each sample that ProcessOutput returns goes through Record into the frame
 * log and the caller's result. The synchronous loop is steered by return codes, the asynchronous
 * one by events whose unanswered requests carry over between runs. Close undoes it all and has to
 * release the transform before its DLL.
 */
#include "mfhost.h"

#include <compat_win32.h>
#include <evr.h>
#include <mferror.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "framelogseam.h"
#include "nebvideotransform.h"
#include "outstream.h"

namespace mfhost {
namespace {

using ATL::CComPtr;

// The bytes in memory order are 4E 56 31 32, the characters NV12. The same value serves
// MFCreate2DMediaBuffer and, cast to D3DFORMAT, the Direct3D 9 surface.
constexpr DWORD kNV12FourCC = 0x3231564E;
// Interlace modes of a media type beyond the two the headers name.
constexpr UINT32 kFieldsUpperFirst = 3;
constexpr UINT32 kFieldsLowerFirst = 4;
// Media Foundation counts time in units of 100 ns. The 64-bit type also makes the products with
// frame index and denominator 64-bit.
constexpr LONGLONG kUnitsPerSecond = 10000000;
// Rounds of MF_E_NOTACCEPTING without any output after which a synchronous host gives up: the
// transform waits up to a second for room in each round, so this is minutes of no progress.
constexpr int kStalledRounds = 200;

// GetProcAddress returns an untyped pointer, so nothing checks this signature against the export;
// a change on one side has to be made on the other.
typedef HRESULT (*CreateTransformFn)(REFIID, void**);

// A failed host call, for the debugger output.
HRESULT Report(const char* what, HRESULT hr) {
    // The code passes through unchanged, success or failure, which lets callers write "return
    // Report(...)" as their last step.
    if (FAILED(hr)) {
        char line[256];
        std::snprintf(line, sizeof(line), "mfhost: %s failed, hr 0x%08X\n", what, static_cast<unsigned>(hr));
        OutputDebugStringA(line);
    }
    return hr;
}

// Returns from the enclosing function on failure, so it fits only functions that return HRESULT.
// The call is evaluated once, and the do/while makes the macro a single statement that can follow
// an if without braces.
#define HOST_CHECK(call)                          \
    do {                                          \
        const HRESULT hr_ = (call);               \
        if (FAILED(hr_)) return Report(#call, hr_); \
    } while (0)

GUID SubtypeOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::NV12: return MFVideoFormat_NV12;
        case OutputFormat::RGB32: return MFVideoFormat_RGB32;
        case OutputFormat::YUY2: return MFVideoFormat_YUY2;
    }
    // Reached only by a value outside the enumerators.
    return GUID_NULL;
}

// Bytes of one visible row and the visible rows of a picture of that subtype, plane by plane.
struct Layout {
    // Entries from `planes` upwards stay zero; the packed formats use the first one alone.
    UINT32 rowBytes[2] = {0, 0};
    UINT32 rows[2] = {0, 0};
    int planes = 0;
};

Layout LayoutOf(OutputFormat format, UINT32 width, UINT32 height) {
    Layout layout;
    switch (format) {
        case OutputFormat::NV12:
            layout.planes = 2;
            layout.rowBytes[0] = width;
            layout.rows[0] = height;
            // A chroma row holds one U and one V byte for two pixels, so an odd width rounds up: a
            // 5x5 picture has 3 chroma rows of 6 bytes. Open demands even sizes of the input only,
            // so the output can be odd.
            layout.rowBytes[1] = (width + 1) & ~1u;
            layout.rows[1] = (height + 1) / 2;
            break;
        case OutputFormat::RGB32:
            layout.planes = 1;
            layout.rowBytes[0] = width * 4;
            layout.rows[0] = height;
            break;
        case OutputFormat::YUY2:
            layout.planes = 1;
            // YUY2 packs two pixels into four bytes, so a row of 5 pixels takes the 12 bytes of 6.
            layout.rowBytes[0] = ((width + 1) & ~1u) * 2;
            layout.rows[0] = height;
            break;
    }
    return layout;
}

// Copies packed NV12 into rows `pitch` apart, the chroma rows `surfaceHeight` rows after the
// first luma row.
void WriteNV12(const std::vector<BYTE>& nv12, UINT32 width, UINT32 height, BYTE* rows, size_t pitch,
               UINT32 surfaceHeight) {
    // The source has no padding: at 4x4 the luma is 16 bytes and the chroma starts at offset 16
    // with two rows of 4. The vector must hold the whole frame; InputBuffer checks that before any
    // caller gets here.
    const UINT32 rowBytes = (width + 1) & ~1u;
    for (UINT32 y = 0; y < height; ++y) std::memcpy(rows + y * pitch, nv12.data() + size_t(y) * width, width);
    const BYTE* chroma = nv12.data() + size_t(width) * height;
    // The offset is counted in destination rows, padding included, and not in picture bytes,
    // because the pitch may be larger than the width.
    BYTE* chromaRows = rows + size_t(surfaceHeight) * pitch;
    for (UINT32 y = 0; y < (height + 1) / 2; ++y)
        std::memcpy(chromaRows + y * pitch, chroma + size_t(y) * rowBytes, rowBytes);
}

// The frame rate of what comes out: the deinterlacer makes a progressive frame of each field,
// so interlaced input comes out at twice its frame rate. False when that does not fit a ratio.
bool OutputFrameRate(const ClipConfig& config, UINT32* numerator, UINT32* denominator) {
    *numerator = config.fpsNumerator;
    *denominator = config.fpsDenominator;
    if (!config.interlaced) return true;
    // Halving the denominator comes first as it cannot overflow: 50/2 becomes 50/1, while
    // 30000/1001 becomes 60000/1001. The numerator is doubled only up to 2147483647, the largest
    // value whose double still fits 32 bits.
    if (*denominator % 2 == 0) {
        *denominator /= 2;
    } else if (*numerator <= UINT32_MAX / 2) {
        *numerator *= 2;
    } else {
        return false;
    }
    return true;
}

// Tests for presence, whatever the type or value: a key stored as 0 counts as there.
bool HasItem(IMFAttributes* attributes, REFGUID key) {
    MF_ATTRIBUTE_TYPE type;
    return SUCCEEDED(attributes->GetItemType(key, &type));
}

}  // namespace

const char* ModeName(HostMode mode) { return mode == HostMode::Sync ? "sync" : "async"; }

const char* DeviceName(HostDevice device) {
    switch (device) {
        case HostDevice::D3D11: return "d3d11";
        case HostDevice::D3D9: return "d3d9";
        case HostDevice::None: return "none";
    }
    // There is no default case above, which lets a compiler warn about an enumerator that was
    // added and not named; a value outside the enumerators ends here.
    return "?";
}

const char* InputName(InputMemory input) {
    switch (input) {
        case InputMemory::Host1D: return "host1d";
        case InputMemory::Host2D: return "host2d";
        case InputMemory::Texture: return "texture";
        case InputMemory::TextureArraySlice: return "texture-slice";
        case InputMemory::Surface9: return "surface9";
    }
    return "?";
}

const char* FormatName(OutputFormat format) {
    switch (format) {
        case OutputFormat::NV12: return "nv12";
        case OutputFormat::RGB32: return "rgb32";
        case OutputFormat::YUY2: return "yuy2";
    }
    return "?";
}

// All that an open host holds. The interface pointers are released by hand in Close and not left
// to the destructors, because their order against FreeLibrary matters.
struct Host::State {
    ClipConfig config;
    // The output size after Open has replaced a zero in the config with the input size; the loops
    // and ReadPixels use these and not the config's fields.
    UINT32 outWidth = 0, outHeight = 0;
    // Must stay loaded as long as any of the interfaces below that come from it is held.
    HMODULE module = nullptr;
    CComPtr<IMFTransform> transform;
    CComPtr<IMFAttributes> attributes;
    CComPtr<IMFMediaEventGenerator> events;
    CComPtr<ID3D11Device> d3d11;
    CComPtr<IMFDXGIDeviceManager> dxgiManager;
    CComPtr<IDirect3D9> d3d9;
    CComPtr<IDirect3DDevice9> device9;
    CComPtr<IDirect3DDeviceManager9> manager9;
    // Handed out when a device manager is created and required by each ResetDevice on it. One
    // field is enough for both kinds, as MakeDevice creates at most one manager.
    UINT resetToken = 0;
    // Need-input events received and not yet answered (asynchronous mode). They outlive a run:
    // the transform asks once per free place and waits for the answer.
    int pendingRequests = 0;
    // A drain completed (asynchronous mode): the transform asks for input again only once the
    // next run begins with MFT_MESSAGE_NOTIFY_START_OF_STREAM.
    bool drained = false;
    // Set as the last step of Open, so that Close leaves a log alone that was not fully
    // configured.
    bool logOpen = false;
    FrameLogSeam log;

    HRESULT MakeDevice();
    HRESULT SetTypes();
    HRESULT MakeSample(int index, const std::vector<BYTE>& nv12, IMFSample** sample);
    HRESULT InputBuffer(const std::vector<BYTE>& nv12, IMFMediaBuffer** buffer);
    HRESULT TextureBuffer(const std::vector<BYTE>& nv12, IMFMediaBuffer** buffer);
    HRESULT SurfaceBuffer(const std::vector<BYTE>& nv12, IMFMediaBuffer** buffer);
    void Record(IMFSample* sample, RunResult* result);
    void SurfaceSize(IMFMediaBuffer* buffer, UINT32* width, UINT32* height);
    void ReadPixels(IMFMediaBuffer* buffer, UINT32 surfaceHeight, std::vector<BYTE>* pixels);
    LONGLONG FrameDuration() const {
        // Integer division drops the fraction: 25/1 gives 400000, 30000/1001 gives 333666. A zero
        // numerator counts as 1 to keep the division defined.
        return kUnitsPerSecond * config.fpsDenominator / (config.fpsNumerator ? config.fpsNumerator : 1);
    }

    HRESULT RunSync(const FrameSource& source, int first, int count, bool drain, RunResult* result);
    HRESULT CollectSync(RunResult* result, bool* gotOutput);
    HRESULT RunAsync(const FrameSource& source, int first, int count, bool drain, RunResult* result);
    HRESULT AnswerHaveOutput(RunResult* result, bool* noSample);
};

Host::Host() : m_state(new State) {}

Host::~Host() { Close(); }

// A failure part way leaves what was already acquired in the state; the next Open or the
// destructor releases it through Close.
HRESULT Host::Open(const ClipConfig& config) {
    Close();
    State& s = *m_state;
    s.config = config;
    s.outWidth = config.outWidth ? config.outWidth : config.width;
    s.outHeight = config.outHeight ? config.outHeight : config.height;
    const bool needsDevice = config.input == InputMemory::Texture || config.input == InputMemory::TextureArraySlice ||
                             config.input == InputMemory::Surface9;
    UINT32 outNumerator = 0, outDenominator = 0;
    // Even sizes make the NV12 frame exactly width * height * 3 / 2 bytes, with chroma halved in
    // both directions. The numerator is a divisor in the sample times, so zero is refused here.
    if (config.width == 0 || config.height == 0 || config.width % 2 || config.height % 2 ||
        config.fpsNumerator == 0 || config.fpsDenominator == 0 ||
        !OutputFrameRate(config, &outNumerator, &outDenominator)) {
        return Report("Open: frame size and rate", E_INVALIDARG);
    }
    // The comparison lets Surface9 go only with D3D9 and textures only with D3D11. A missing
    // device needs its own test: for a texture input without a device both sides are false and
    // would count as a match.
    if (needsDevice && (config.device == HostDevice::None ||
                        (config.input == InputMemory::Surface9) != (config.device == HostDevice::D3D9))) {
        return Report("Open: input memory of another device", E_INVALIDARG);
    }

    // The transform decides its mode from the OS version when it is created.
    if (config.mode == HostMode::Sync) {
        // Version 6.1 is Windows 7 and 10.0 is Windows 10. The version is set ahead of
        // LoadLibraryW, so it is in place for whatever the DLL reads while loading too.
        compat_set_windows_version(6, 1, 7601);
    } else {
        compat_set_windows_version(10, 0, 0);
    }
    s.module = LoadLibraryW(L"velotx-win32.dll");
    if (!s.module) return Report("LoadLibraryW(velotx-win32.dll)", HRESULT_FROM_WIN32(GetLastError()));
    const auto create = reinterpret_cast<CreateTransformFn>(GetProcAddress(s.module, "NEBCreateVideoTransformMFT"));
    if (!create) return Report("GetProcAddress(NEBCreateVideoTransformMFT)", E_NOINTERFACE);
    // Taking the address of a CComPtr expects it to be empty, which the Close at the top has
    // ensured.
    HOST_CHECK(create(__uuidof(IMFTransform), reinterpret_cast<void**>(&s.transform)));
    HOST_CHECK(s.transform->GetAttributes(&s.attributes));
    // Asked for in both modes, though only the asynchronous paths read events: a transform without
    // an event generator fails to open in synchronous mode as well.
    HOST_CHECK(s.transform->QueryInterface(IID_PPV_ARGS(&s.events)));
    // The types may be set only once the asynchronous mode is unlocked.
    if (config.mode == HostMode::Async) HOST_CHECK(s.attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1));
    // The device manager goes in before the types, so the transform already knows its device when
    // the formats are negotiated.
    HOST_CHECK(s.MakeDevice());
    HOST_CHECK(s.SetTypes());
    // Applied in the order of the config and after the types; the first one refused ends Open with
    // its error.
    for (const auto& attribute : config.attributes) HOST_CHECK(s.attributes->SetUINT32(attribute.first, attribute.second));

    // The frame log's own Media Foundation entry points.
    if (!s.log.LoadEntryPoints()) return Report("frame log entry points", E_FAIL);
    s.log.SetFiles(config.digestPath, config.dumpPath, config.firstDumpFrame, config.lastDumpFrame);
    // The description of the output gives the output's rate, as its type states it, so that a
    // player of the raw dump runs it at the right speed.
    CComPtr<IMFMediaType> outputType;
    HOST_CHECK(s.transform->GetOutputCurrentType(0, &outputType));
    HOST_CHECK(MFGetAttributeRatio(outputType, MF_MT_FRAME_RATE, &outNumerator, &outDenominator));
    // Both values were reused to read the rate back from the transform; the denominator divides in
    // the next call.
    if (outNumerator == 0 || outDenominator == 0) return Report("output frame rate", E_UNEXPECTED);
    s.log.Configure(s.outWidth, s.outHeight, SubtypeOf(config.output), double(outNumerator) / double(outDenominator));
    s.logOpen = true;
    return S_OK;
}

HRESULT Host::State::MakeDevice() {
    switch (config.device) {
        case HostDevice::D3D11:
            // Asks for a hardware device with no software fallback, so Open fails on a machine
            // without one.
            HOST_CHECK(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                         &d3d11, nullptr, nullptr));
            HOST_CHECK(MFCreateDXGIDeviceManager(&resetToken, &dxgiManager));
            // The manager is empty until it is given a device, so this has to precede the message
            // that hands the manager to the transform.
            HOST_CHECK(dxgiManager->ResetDevice(d3d11, resetToken));
            return Report("SET_D3D_MANAGER",
                          transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                                    reinterpret_cast<ULONG_PTR>(dxgiManager.p)));
        case HostDevice::D3D9: {
            // Direct3DCreate9 returns a pointer that already carries a reference. Attach takes it
            // over; a plain assignment would add a second one that nobody releases.
            d3d9.Attach(Direct3DCreate9(D3D_SDK_VERSION));
            if (!d3d9) return Report("Direct3DCreate9", E_FAIL);
            D3DPRESENT_PARAMETERS present{};
            // A windowed device on the desktop window spares the host from creating a window of
            // its own.
            present.SwapEffect = D3DSWAPEFFECT_DISCARD;
            present.Windowed = TRUE;
            HOST_CHECK(d3d9->CreateDevice(0, D3DDEVTYPE_HAL, GetDesktopWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                          &present, &device9));
            HOST_CHECK(DXVA2CreateDirect3DDeviceManager9(&resetToken, &manager9));
            HOST_CHECK(manager9->ResetDevice(device9, resetToken));
            return Report("SET_D3D_MANAGER", transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                                                      reinterpret_cast<ULONG_PTR>(manager9.p)));
        }
        case HostDevice::None:
            return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT Host::State::SetTypes() {
    CComPtr<IMFMediaType> input;
    HOST_CHECK(MFCreateMediaType(&input));
    HOST_CHECK(input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
    HOST_CHECK(input->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12));
    HOST_CHECK(MFSetAttributeSize(input, MF_MT_FRAME_SIZE, config.width, config.height));
    HOST_CHECK(MFSetAttributeRatio(input, MF_MT_FRAME_RATE, config.fpsNumerator, config.fpsDenominator));
    // The field order is stated for the whole stream here; MakeSample repeats it for each
    // interlaced sample, where single frames may differ.
    const UINT32 interlace = !config.interlaced           ? UINT32(MFVideoInterlace_Progressive)
                             : config.bottomFieldFirst ? kFieldsLowerFirst
                                                       : kFieldsUpperFirst;
    HOST_CHECK(input->SetUINT32(MF_MT_INTERLACE_MODE, interlace));
    HOST_CHECK(transform->SetInputType(0, input, 0));

    CComPtr<IMFMediaType> output;
    HOST_CHECK(MFCreateMediaType(&output));
    HOST_CHECK(output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
    HOST_CHECK(output->SetGUID(MF_MT_SUBTYPE, SubtypeOf(config.output)));
    HOST_CHECK(MFSetAttributeSize(output, MF_MT_FRAME_SIZE, outWidth, outHeight));
    UINT32 outNumerator = 0, outDenominator = 0;
    // The result can be ignored: Open has already refused a rate for which this fails.
    OutputFrameRate(config, &outNumerator, &outDenominator);
    HOST_CHECK(MFSetAttributeRatio(output, MF_MT_FRAME_RATE, outNumerator, outDenominator));
    // Progressive even for interlaced input, which matches the doubled rate set just above.
    HOST_CHECK(output->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive));
    HOST_CHECK(transform->SetOutputType(0, output, 0));
    return S_OK;
}

HRESULT Host::Start() {
    State& s = *m_state;
    if (!s.transform) return Report("Start: not open", E_UNEXPECTED);
    // With the mark cleared, the next asynchronous run does not send
    // MFT_MESSAGE_NOTIFY_START_OF_STREAM and goes straight to its requests and events.
    s.drained = false;
    return Report("BEGIN_STREAMING", s.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
}

HRESULT Host::Flush() {
    State& s = *m_state;
    if (!s.transform) return Report("Flush: not open", E_UNEXPECTED);
    HOST_CHECK(s.transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0));
    if (s.config.mode == HostMode::Async) {
        // The flushed pipeline's requests and announcements are void; the flush has stopped its
        // worker, so every event it raised is queued by now.
        for (;;) {
            // Declared inside the loop so that each event is released before the next is fetched.
            // GetEvent without waiting fails on an empty queue, which is the way out.
            CComPtr<IMFMediaEvent> event;
            if (FAILED(s.events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event))) break;
        }
        // A request counted before the flush would otherwise be answered with a sample the
        // transform no longer asks for.
        s.pendingRequests = 0;
    }
    return S_OK;
}

HRESULT Host::ResetDevice() {
    State& s = *m_state;
    if (!s.transform) return Report("ResetDevice: not open", E_UNEXPECTED);
    switch (s.config.device) {
        case HostDevice::D3D11: {
            CComPtr<ID3D11Device> device;
            // The new device goes into a local first and replaces the held one only after the
            // manager has accepted it; if either call fails, the state keeps the old device. Input
            // textures made afterwards are created on the new one.
            HOST_CHECK(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                         D3D11_SDK_VERSION, &device, nullptr, nullptr));
            HOST_CHECK(s.dxgiManager->ResetDevice(device, s.resetToken));
            s.d3d11 = device;
            return S_OK;
        }
        case HostDevice::D3D9: {
            D3DPRESENT_PARAMETERS present{};
            present.SwapEffect = D3DSWAPEFFECT_DISCARD;
            present.Windowed = TRUE;
            CComPtr<IDirect3DDevice9> device;
            // Made from the same IDirect3D9 object and with the same parameters as in MakeDevice;
            // the two places have to stay alike for a reset to give an equal device.
            HOST_CHECK(s.d3d9->CreateDevice(0, D3DDEVTYPE_HAL, GetDesktopWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                            &present, &device));
            HOST_CHECK(s.manager9->ResetDevice(device, s.resetToken));
            s.device9 = device;
            return S_OK;
        }
        case HostDevice::None:
            break;
    }
    return Report("ResetDevice: no device manager", E_INVALIDARG);
}

HRESULT Host::SetAttribute(REFGUID key, UINT32 value) {
    State& s = *m_state;
    if (!s.attributes) return Report("SetAttribute: not open", E_UNEXPECTED);
    return Report("SetAttribute", s.attributes->SetUINT32(key, value));
}

Statistics Host::GetStatistics() const {
    Statistics statistics;
    const State& s = *m_state;
    if (!s.attributes) return statistics;
    // The chain stops at the first value that cannot be read, so `present` is true only with all
    // three there. When it is false, some fields may still have been filled.
    statistics.present = SUCCEEDED(s.attributes->GetUINT32(VT_ATTRIBUTE_PROCESS_AVERAGE_TIME, &statistics.average)) &&
                         SUCCEEDED(s.attributes->GetUINT32(VT_ATTRIBUTE_PROCESS_MIN_TIME, &statistics.minimum)) &&
                         SUCCEEDED(s.attributes->GetUINT32(VT_ATTRIBUTE_PROCESS_MAX_TIME, &statistics.maximum));
    return statistics;
}

// Returned by value, so the text stays valid after the host is closed or destroyed.
std::wstring Host::LogFailure() const { return m_state->log.Failure(); }

// May be called repeatedly or on a host that was never opened: each step tests for or tolerates
// what is missing. The config and output size are kept and can still be read afterwards.
void Host::Close() {
    State& s = *m_state;
    if (s.logOpen) {
        // A failure to finish the log is reported but does not stop the teardown.
        Report("frame log: Close", s.log.Close());
        s.logOpen = false;
    }
    if (s.transform) {
        s.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
        s.transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        CComPtr<IMFShutdown> shutdown;
        // IMFShutdown is optional for a transform, so its absence is no error.
        if (SUCCEEDED(s.transform->QueryInterface(IID_PPV_ARGS(&shutdown)))) shutdown->Shutdown();
    }
    // Releasing an interface of the transform runs code in the DLL, so all three pointers must be
    // gone before FreeLibrary below.
    s.events.Release();
    s.attributes.Release();
    s.transform.Release();
    s.manager9.Release();
    s.device9.Release();
    s.d3d9.Release();
    s.dxgiManager.Release();
    s.d3d11.Release();
    s.pendingRequests = 0;
    s.drained = false;
    if (s.module) {
        FreeLibrary(s.module);
        s.module = nullptr;
    }
}

const ClipConfig& Host::Config() const { return m_state->config; }
UINT32 Host::OutputWidth() const { return m_state->outWidth; }
UINT32 Host::OutputHeight() const { return m_state->outHeight; }
// No reference is added for the caller; without one of its own, the pointer is good only until
// Close or the next Open.
IMFTransform* Host::Transform() const { return m_state->transform; }

// ---- input samples -----------------------------------------------------------------------------

HRESULT Host::State::MakeSample(int index, const std::vector<BYTE>& nv12, IMFSample** sample) {
    CComPtr<IMFMediaBuffer> buffer;
    HOST_CHECK(InputBuffer(nv12, &buffer));
    CComPtr<IMFSample> made;
    HOST_CHECK(MFCreateSample(&made));
    HOST_CHECK(made->AddBuffer(buffer));
    // Computed from the index and not by adding durations, so rounding does not pile up: at
    // 30000/1001 frame 3 starts at 1001000, while three durations add up to 1000998.
    HOST_CHECK(made->SetSampleTime(kUnitsPerSecond * index * config.fpsDenominator / config.fpsNumerator));
    HOST_CHECK(made->SetSampleDuration(FrameDuration()));
    if (config.interlaced) {
        HOST_CHECK(made->SetUINT32(MFSampleExtension_Interlaced, 1));
        // The list is looked up by the absolute frame index, not by the position within a run.
        // Frames beyond its end take the clip's field order.
        const bool bottomFirst = index >= 0 && size_t(index) < config.bottomFirstFrames.size()
                                     ? config.bottomFirstFrames[size_t(index)]
                                     : config.bottomFieldFirst;
        HOST_CHECK(made->SetUINT32(MFSampleExtension_BottomFieldFirst, bottomFirst ? 1 : 0));
    }
    *sample = made.Detach();
    return S_OK;
}

HRESULT Host::State::InputBuffer(const std::vector<BYTE>& nv12, IMFMediaBuffer** buffer) {
    // For 1920x1080 this is 3110400 bytes. A longer vector is accepted and its tail ignored.
    const size_t frameBytes = size_t(config.width) * config.height * 3 / 2;
    if (nv12.size() < frameBytes) return Report("input frame: short", E_INVALIDARG);
    switch (config.input) {
        case InputMemory::Host1D: {
            CComPtr<IMFMediaBuffer> made;
            HOST_CHECK(MFCreateMemoryBuffer(static_cast<DWORD>(frameBytes), &made));
            BYTE* data = nullptr;
            HOST_CHECK(made->Lock(&data, nullptr, nullptr));
            std::memcpy(data, nv12.data(), frameBytes);
            made->Unlock();
            // A new memory buffer has a current length of 0, so without this the transform would
            // see an empty buffer.
            HOST_CHECK(made->SetCurrentLength(static_cast<DWORD>(frameBytes)));
            *buffer = made.Detach();
            return S_OK;
        }
        case InputMemory::Host2D: {
            CComPtr<IMFMediaBuffer> made;
            // FALSE asks for top-down rows, which gives the positive pitch that the cast to size_t
            // below relies on.
            HOST_CHECK(MFCreate2DMediaBuffer(config.width, config.height, kNV12FourCC, FALSE, &made));
            CComPtr<IMF2DBuffer> rows;
            HOST_CHECK(made->QueryInterface(IID_PPV_ARGS(&rows)));
            BYTE* scanline0 = nullptr;
            LONG pitch = 0;
            HOST_CHECK(rows->Lock2D(&scanline0, &pitch));
            WriteNV12(nv12, config.width, config.height, scanline0, size_t(pitch), config.height);
            rows->Unlock2D();
            DWORD length = 0;
            made->GetMaxLength(&length);
            made->SetCurrentLength(length);
            *buffer = made.Detach();
            return S_OK;
        }
        case InputMemory::Texture:
        case InputMemory::TextureArraySlice:
            return TextureBuffer(nv12, buffer);
        case InputMemory::Surface9:
            return SurfaceBuffer(nv12, buffer);
    }
    return E_INVALIDARG;
}

// The frame goes into a staging texture the host writes, then into the slice of a default
// texture on the host's device, as a decoder's output would lie there.
HRESULT Host::State::TextureBuffer(const std::vector<BYTE>& nv12, IMFMediaBuffer** buffer) {
    const bool sliced = config.input == InputMemory::TextureArraySlice;
    // In the array case the frame goes into the second slice and the first is left unwritten, so a
    // reader that ignores the slice index gets none of the frame.
    const UINT slice = sliced ? 1 : 0;
    CComPtr<ID3D11Device> device;
    if (d3d11) device = d3d11;
    if (!device) return Report("texture input: no Direct3D 11 device", E_UNEXPECTED);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = config.width;
    desc.Height = config.height;
    // With a single mip level the subresource index equals the slice number, which is why `slice`
    // can be passed as it is to the copy and to the buffer.
    desc.MipLevels = 1;
    desc.ArraySize = sliced ? 2 : 1;
    desc.Format = DXGI_FORMAT_NV12;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    CComPtr<ID3D11Texture2D> texture;
    HOST_CHECK(device->CreateTexture2D(&desc, nullptr, &texture));

    D3D11_TEXTURE2D_DESC stagingDesc = desc;
    // Direct3D 11 refuses a staging texture with bind flags, and the shared flag does not suit one
    // either, so both copied values are cleared.
    stagingDesc.ArraySize = 1;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.MiscFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    CComPtr<ID3D11Texture2D> staging;
    HOST_CHECK(device->CreateTexture2D(&stagingDesc, nullptr, &staging));
    CComPtr<ID3D11DeviceContext> context;
    device->GetImmediateContext(&context);
    if (!context) return Report("GetImmediateContext", E_FAIL);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    HOST_CHECK(context->Map(staging, 0, D3D11_MAP_WRITE, 0, &mapped));
    // One mapping covers both planes: the chroma rows follow after Height rows of RowPitch bytes
    // each.
    WriteNV12(nv12, config.width, config.height, static_cast<BYTE*>(mapped.pData), mapped.RowPitch, config.height);
    // The staging texture has to be unmapped before the copy may read it.
    context->Unmap(staging, 0);
    context->CopySubresourceRegion(texture, slice, 0, 0, 0, staging, 0, nullptr);
    return Report("MFCreateDXGISurfaceBuffer",
                  MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, slice, FALSE, buffer));
}

HRESULT Host::State::SurfaceBuffer(const std::vector<BYTE>& nv12, IMFMediaBuffer** buffer) {
    if (!device9) return Report("surface input: no Direct3D 9 device", E_UNEXPECTED);
    CComPtr<IDirect3DSurface9> surface;
    HANDLE shared = nullptr;
    HOST_CHECK(device9->CreateOffscreenPlainSurface(config.width, config.height, static_cast<D3DFORMAT>(kNV12FourCC),
                                                    D3DPOOL_DEFAULT, &surface, &shared));
    D3DLOCKED_RECT locked{};
    HOST_CHECK(surface->LockRect(&locked, nullptr, 0));
    // As with the staging texture, one lock reaches both planes and the chroma begins
    // `config.height` rows down.
    WriteNV12(nv12, config.width, config.height, static_cast<BYTE*>(locked.pBits), size_t(locked.Pitch),
              config.height);
    surface->UnlockRect();
    return Report("MFCreateDXSurfaceBuffer", MFCreateDXSurfaceBuffer(__uuidof(IDirect3DSurface9), surface, FALSE, buffer));
}

// ---- output samples ----------------------------------------------------------------------------

void Host::State::SurfaceSize(IMFMediaBuffer* buffer, UINT32* width, UINT32* height) {
    *width = outWidth;
    *height = outHeight;
    // The visible output size is the fallback for plain memory. A surface may be taller than the
    // picture: with 1080 visible rows in a surface of 1088, the chroma starts at row 1088.
    CComPtr<IMFDXGIBuffer> dxgi;
    if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(&dxgi)))) {
        CComPtr<ID3D11Texture2D> texture;
        if (SUCCEEDED(dxgi->GetResource(IID_PPV_ARGS(&texture)))) {
            D3D11_TEXTURE2D_DESC desc{};
            texture->GetDesc(&desc);
            *width = desc.Width;
            *height = desc.Height;
        }
        // A DXGI buffer ends here even if its texture cannot be fetched, with the fallback size
        // kept.
        return;
    }
    CComPtr<IDirect3DSurface9> surface;
    // A Direct3D 9 surface is reached through the buffer's service interface and not by
    // QueryInterface.
    if (SUCCEEDED(MFGetService(buffer, MR_BUFFER_SERVICE, IID_PPV_ARGS(&surface)))) {
        D3DSURFACE_DESC desc{};
        surface->GetDesc(&desc);
        *width = desc.Width;
        *height = desc.Height;
    }
}

// The visible rows, packed. Rows with a pitch come through IMF2DBuffer (the chroma plane of NV12
// `surfaceHeight` rows below the first luma row); a plain buffer holds them packed.
void Host::State::ReadPixels(IMFMediaBuffer* buffer, UINT32 surfaceHeight, std::vector<BYTE>* pixels) {
    const Layout layout = LayoutOf(config.output, outWidth, outHeight);
    size_t total = 0;
    for (int p = 0; p < layout.planes; ++p) total += size_t(layout.rowBytes[p]) * layout.rows[p];
    // Zero-filled at full size first, so a failed lock below leaves a picture of zeros and not an
    // empty vector.
    pixels->assign(total, 0);
    BYTE* to = pixels->data();
    CComPtr<IMF2DBuffer> rows;
    if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(&rows)))) {
        BYTE* scanline0 = nullptr;
        LONG pitch = 0;
        if (FAILED(rows->Lock2D(&scanline0, &pitch))) return;
        for (int p = 0; p < layout.planes; ++p) {
            // Signed arithmetic keeps a negative pitch of a bottom-up picture working. With a
            // pitch of 2048 and 1088 surface rows, the chroma starts 2228224 bytes in.
            const BYTE* from = scanline0 + (p == 0 ? 0 : ptrdiff_t(surfaceHeight) * pitch);
            for (UINT32 y = 0; y < layout.rows[p]; ++y, to += layout.rowBytes[p])
                std::memcpy(to, from + ptrdiff_t(y) * pitch, layout.rowBytes[p]);
        }
        rows->Unlock2D();
        return;
    }
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return;
    // A buffer shorter than the picture leaves the rest of the pixels zero; a longer one is cut
    // off at the picture's size.
    std::memcpy(to, data, std::min<size_t>(total, length));
    buffer->Unlock();
}

void Host::State::Record(IMFSample* sample, RunResult* result) {
    OutputFrame frame;
    sample->GetSampleTime(&frame.time);
    sample->GetSampleDuration(&frame.duration);
    UINT32 clean = 0;
    frame.cleanPoint = SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &clean)) && clean;
    // Notes whether any field key is present on the output, even one set to 0.
    frame.interlaceKeys = HasItem(sample, MFSampleExtension_Interlaced) ||
                          HasItem(sample, MFSampleExtension_SingleField) ||
                          HasItem(sample, MFSampleExtension_BottomFieldFirst);
    frame.hasProcessingStart = SUCCEEDED(sample->GetUINT64(VT_SAMPLE_PROCESSING_START, &frame.processingStart));
    frame.hasPipeTime = SUCCEEDED(sample->GetUINT64(VT_SAMPLE_PIPE_TIME, &frame.pipeTime));
    CComPtr<IMFMediaBuffer> buffer;
    UINT32 surfaceWidth = outWidth, surfaceHeight = outHeight;
    if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer))) SurfaceSize(buffer, &surfaceWidth, &surfaceHeight);
    // The log's answer is kept with the frame and does not end the run, so later frames are still
    // collected.
    frame.logResult = log.LogFrame(sample, surfaceWidth, surfaceHeight);
    if (config.keepPixels && buffer) ReadPixels(buffer, surfaceHeight, &frame.pixels);
    result->outputs.push_back(std::move(frame));
}

// ---- the loops ---------------------------------------------------------------------------------

HRESULT Host::Run(const FrameSource& source, int first, int count, bool drain, RunResult* result) {
    State& s = *m_state;
    if (!result) return E_POINTER;
    if (!s.transform) return Report("Run: not open", E_UNEXPECTED);
    const auto started = std::chrono::steady_clock::now();
    const HRESULT hr = s.config.mode == HostMode::Sync ? s.RunSync(source, first, count, drain, result)
                                                        : s.RunAsync(source, first, count, drain, result);
    // Overwritten by each run, also a failed one, while outputs and frame counts add up in a
    // result passed in again. The time includes the source and the logging.
    result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return hr;
}

// With a count of 0 both loops test the range before they ask the source, so the empty function is
// not called.
HRESULT Host::Drain(RunResult* result) { return Run(FrameSource(), 0, 0, true, result); }

// ProcessOutput until the transform wants more input (or a drain has ended without a rebuild).
HRESULT Host::State::CollectSync(RunResult* result, bool* gotOutput) {
    for (;;) {
        MFT_OUTPUT_DATA_BUFFER buffer{};
        DWORD status = 0;
        const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status);
        CComPtr<IMFSample> sample;
        // Attach takes over the reference before the result is looked at, so the sample is
        // released on each way out. The host passes no sample in; the transform supplies it.
        sample.Attach(buffer.pSample);
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;
        if (FAILED(hr)) return Report("ProcessOutput", hr);
        // Success without a sample also ends the round, as otherwise this loop could spin without
        // progress.
        if (!sample) return S_OK;
        Record(sample, result);
        // Only ever set to true, so the caller clears it first; null is allowed where the answer
        // does not matter.
        if (gotOutput) *gotOutput = true;
    }
}

HRESULT Host::State::RunSync(const FrameSource& source, int first, int count, bool drain, RunResult* result) {
    std::vector<BYTE> nv12;
    int stalled = 0;
    for (int index = first; index < first + count;) {
        // A source that ends early is no error: the outputs are still collected and the drain
        // still follows.
        if (!source(index, &nv12)) break;
        CComPtr<IMFSample> sample;
        // A refused frame is fetched from the source and wrapped again in the next round, so the
        // source has to give the same picture when asked twice for an index.
        HOST_CHECK(MakeSample(index, nv12, &sample));
        const HRESULT hr = transform->ProcessInput(0, sample, 0);
        if (hr == MF_E_NOTACCEPTING) {
            bool got = false;
            HOST_CHECK(CollectSync(result, &got));
            // Any output resets the count, so giving up takes 201 fruitless rounds in a row.
            stalled = got ? 0 : stalled + 1;
            if (stalled > kStalledRounds) return Report("ProcessInput: no progress", hr);
            continue;  // the same frame again
        }
        if (FAILED(hr)) return Report("ProcessInput", hr);
        ++result->framesIn;
        ++index;
        stalled = 0;
    }
    // Picks up what is ready by now; without a drain, frames still in the transform stay there for
    // a later run.
    HOST_CHECK(CollectSync(result, nullptr));
    if (!drain) return S_OK;
    HOST_CHECK(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    HOST_CHECK(CollectSync(result, nullptr));  // waits for every frame, then the end
    result->drainCompleted = true;
    return S_OK;
}

// One ProcessOutput for one have-output event.
HRESULT Host::State::AnswerHaveOutput(RunResult* result, bool* noSample) {
    MFT_OUTPUT_DATA_BUFFER buffer{};
    DWORD status = 0;
    const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status);
    CComPtr<IMFSample> sample;
    sample.Attach(buffer.pSample);
    // Noted as a violation and answered with success, so the run goes on and can gather further
    // ones.
    if (hr == E_UNEXPECTED) {
        result->contractViolations.push_back("ProcessOutput answered E_UNEXPECTED after METransformHaveOutput");
        return S_OK;
    }
    if (FAILED(hr)) return Report("ProcessOutput", hr);
    // The flag is raised only for an explicit "no sample" status and is not cleared here; RunAsync
    // clears it before each call.
    if (sample) {
        Record(sample, result);
    } else if (buffer.dwStatus == MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE) {
        *noSample = true;
    }
    return S_OK;
}

HRESULT Host::State::RunAsync(const FrameSource& source, int first, int count, bool drain, RunResult* result) {
    std::vector<BYTE> nv12;
    int index = first;
    bool drainSent = false, sourceEnded = false;
    bool noSampleAnswered = false;  // the last ProcessOutput answered "no sample" (0x300)
    // Captures by reference, so each call sees the current state. Two frames with a drain use up
    // three requests: one for each frame and one for the drain message.
    auto moreToSend = [&] { return (index < first + count && !sourceEnded) || (drain && !drainSent); };
    // Requests kept from before the drain's end are still counted; the message makes the transform
    // raise the further ones this run waits for.
    if (drained && moreToSend()) {
        HOST_CHECK(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0));
        drained = false;
    }
    for (;;) {
        // Answer the need-input requests first: a sample each, then the drain, once.
        while (pendingRequests > 0 && moreToSend()) {
            if (index < first + count && !sourceEnded) {
                if (!source(index, &nv12)) {
                    // The request is not used up here: the next pass answers it with the drain, if
                    // one is wanted.
                    sourceEnded = true;
                    continue;
                }
                CComPtr<IMFSample> sample;
                HOST_CHECK(MakeSample(index, nv12, &sample));
                const HRESULT hr = transform->ProcessInput(0, sample, 0);
                if (hr == MF_E_NOTACCEPTING) {
                    result->contractViolations.push_back("ProcessInput answered MF_E_NOTACCEPTING after "
                                                         "METransformNeedInput");
                    // The request counts as spent although the frame was refused; keeping it would
                    // offer the same frame again in a tight loop without reading events.
                    --pendingRequests;
                    continue;  // the frame waits for the next request
                }
                if (FAILED(hr)) return Report("ProcessInput", hr);
                ++result->framesIn;
                ++index;
            } else {
                HOST_CHECK(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
                drainSent = true;
            }
            --pendingRequests;
        }
        if (!moreToSend() && !drain) return S_OK;  // what is still in flight belongs to a later run

        CComPtr<IMFMediaEvent> event;
        // Blocks until an event arrives. With a drain the loop stays here until the drain has
        // completed, even when all input has been sent.
        HOST_CHECK(events->GetEvent(0, &event));
        MediaEventType type = 0;
        HOST_CHECK(event->GetType(&type));
        switch (type) {
            case METransformNeedInput:
                ++pendingRequests;
                break;
            case METransformHaveOutput:
                // Cleared before each answer, so the drain check below sees the latest
                // ProcessOutput and not some earlier one.
                noSampleAnswered = false;
                HOST_CHECK(AnswerHaveOutput(result, &noSampleAnswered));
                break;
            case METransformDrainComplete: {
                // The completion event is expected only after the drain was sent and the last
                // answer was "no sample"; anything else is noted, and the run still ends normally.
                if (!drainSent || !noSampleAnswered) {
                    result->contractViolations.push_back("METransformDrainComplete not queued by the ProcessOutput "
                                                         "that answered no sample");
                }
                result->drainCompleted = true;
                // Makes the next run that has something to send announce a new stream first.
                drained = true;
                // Exactly one: look at what is queued already, keeping the new pipeline's
                // requests for the next run.
                for (;;) {
                    CComPtr<IMFMediaEvent> more;
                    if (FAILED(events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &more))) break;
                    MediaEventType moreType = 0;
                    more->GetType(&moreType);
                    if (moreType == METransformNeedInput) {
                        ++pendingRequests;
                    } else if (moreType == METransformDrainComplete) {
                        result->contractViolations.push_back("a second METransformDrainComplete");
                    } else if (moreType == METransformHaveOutput) {
                        result->contractViolations.push_back("METransformHaveOutput after the drain completed");
                    }
                }
                return S_OK;
            }
            // Other event types carry nothing the loop needs and are dropped.
            default:
                break;
        }
    }
}

}  // namespace mfhost
