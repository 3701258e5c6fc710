// FrameLog; see framelog.h.
#include "framelog.h"

#include <atlbase.h>
#include <d3d11.h>
#include <d3d9.h>
#include <evr.h>
#include <mfapi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "mfplatformapi.h"
#include "platform/files.h"

using ATL::CComPtr;

namespace {

constexpr DWORD kDigestSize = 16;

// A verification context with a fresh MD5 hash on it; false (nothing held) on failure.
bool AcquireMd5(HCRYPTPROV* provider, HCRYPTHASH* hash) {
    *provider = 0;
    *hash = 0;
    if (!CryptAcquireContextW(provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        *provider = 0;
        return false;
    }
    if (!CryptCreateHash(*provider, CALG_MD5, 0, 0, hash)) {
        CryptReleaseContext(*provider, 0);
        *provider = 0;
        *hash = 0;
        return false;
    }
    return true;
}

void ReleaseMd5(HCRYPTPROV* provider, HCRYPTHASH* hash) {
    if (*hash) CryptDestroyHash(*hash);
    if (*provider) CryptReleaseContext(*provider, 0);
    *hash = 0;
    *provider = 0;
}

// The hash's value as 32 upper-case hexadecimal digits; false when it cannot be read.
bool DigestText(HCRYPTHASH hash, char (&text)[2 * kDigestSize + 1]) {
    BYTE value[kDigestSize];
    DWORD size = sizeof(value);
    if (!CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0) || size != kDigestSize) return false;
    static const char digits[] = "0123456789ABCDEF";
    for (DWORD i = 0; i < kDigestSize; ++i) {
        text[2 * i] = digits[value[i] >> 4];
        text[2 * i + 1] = digits[value[i] & 15];
    }
    text[2 * kDigestSize] = '\0';
    return true;
}

// The position of the dot that starts the file part's extension, or npos when it has none.
size_t ExtensionDot(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"/\\");
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (separator != std::wstring::npos && dot < separator)) return std::wstring::npos;
    return dot;
}

// The C library's text for an error number, widened byte by byte (it is ASCII).
std::wstring ReasonText(int error) {
    const char* text = std::strerror(error);
    std::wstring wide;
    for (const char* p = text; *p; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return wide;
}

bool IsNV12(const GUID& subtype) { return IsEqualGUID(subtype, MFVideoFormat_NV12); }
bool IsRGB32(const GUID& subtype) { return IsEqualGUID(subtype, MFVideoFormat_RGB32); }

// Polls until the device reports done; S_OK then, or the failure of a call.
template <class Poll>
HRESULT PollUntilDone(Poll poll) {
    HRESULT hr;
    while ((hr = poll()) == S_FALSE) std::this_thread::yield();
    return FAILED(hr) ? hr : S_OK;
}

// Waits until the device has finished all work queued before: an event query ended on the
// immediate context, the context flushed, then polled.
HRESULT WaitForDevice(ID3D11Device* device, ID3D11DeviceContext* context) {
    const D3D11_QUERY_DESC desc = {D3D11_QUERY_EVENT, 0};
    CComPtr<ID3D11Query> query;
    HRESULT hr = device->CreateQuery(&desc, &query);
    if (FAILED(hr)) return hr;
    context->End(query);
    context->Flush();
    return PollUntilDone([&] {
        BOOL done = FALSE;
        return context->GetData(query, &done, sizeof(done), 0);
    });
}

HRESULT WaitForDevice(IDirect3DDevice9* device) {
    CComPtr<IDirect3DQuery9> query;
    HRESULT hr = device->CreateQuery(D3DQUERYTYPE_EVENT, &query);
    if (FAILED(hr)) return hr;
    hr = query->Issue(D3DISSUE_END);
    if (FAILED(hr)) return hr;
    return PollUntilDone([&] { return query->GetData(nullptr, 0, D3DGETDATA_FLUSH); });
}

// Rows of memory a locked Direct3D 9 surface spans: 4:2:0 formats add half as many chroma rows.
UINT SurfaceRows(const D3DSURFACE_DESC& desc) {
    return desc.Format == static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2')) ? desc.Height + (desc.Height + 1) / 2
                                                                                 : desc.Height;
}

}  // namespace

// Where a frame's pixels are: the top-left pixel, the distance between rows, and the bytes that
// may be read, [start, start + length). Destruction unlocks whatever made them reachable.
struct FrameLog::Pixels {
    const BYTE* first = nullptr;
    LONG pitch = 0;
    const BYTE* start = nullptr;
    uint64_t length = 0;

    CComPtr<ID3D11DeviceContext> context;  // with staging: the copy is mapped
    CComPtr<ID3D11Texture2D> staging;
    CComPtr<IDirect3DSurface9> surface;    // locked
    CComPtr<IMF2DBuffer> buffer2D;         // Lock2D
    CComPtr<IMFMediaBuffer> buffer;        // Lock

    ~Pixels() {
        if (staging) context->Unmap(staging, 0);
        if (surface) surface->UnlockRect();
        if (buffer2D) buffer2D->Unlock2D();
        if (buffer) buffer->Unlock();
    }
};

namespace {

// The texture behind a DXGI buffer, copied whole into a staging texture and mapped for reading.
// Fails (for the next way to be tried) unless the texture has the surface's size.
HRESULT ReadThroughStaging(IMFMediaBuffer* buffer, UINT32 surfaceWidth, UINT32 surfaceHeight,
                           CComPtr<ID3D11DeviceContext>& mappedContext, CComPtr<ID3D11Texture2D>& mappedStaging,
                           D3D11_MAPPED_SUBRESOURCE* mapped) {
    CComPtr<IMFDXGIBuffer> dxgi;
    HRESULT hr = buffer->QueryInterface(__uuidof(IMFDXGIBuffer), reinterpret_cast<void**>(&dxgi));
    if (FAILED(hr)) return hr;
    UINT subresource = 0;
    CComPtr<ID3D11Texture2D> texture;
    if (FAILED(hr = dxgi->GetSubresourceIndex(&subresource)) ||
        FAILED(hr = dxgi->GetResource(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture)))) {
        return hr;
    }
    CComPtr<ID3D11Device> device;
    texture->GetDevice(&device);
    if (!device) return E_FAIL;
    CComPtr<ID3D11DeviceContext> context;
    device->GetImmediateContext(&context);
    if (!context) return E_FAIL;
    if (FAILED(hr = WaitForDevice(device, context))) return hr;

    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    if (desc.Width != surfaceWidth || desc.Height != surfaceHeight) return E_FAIL;
    desc.ArraySize = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    desc.BindFlags = 0;
    desc.MiscFlags = 0;
    CComPtr<ID3D11Texture2D> staging;
    if (FAILED(hr = device->CreateTexture2D(&desc, nullptr, &staging))) return hr;
    context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, subresource, nullptr);
    if (FAILED(hr = context->Map(staging, 0, D3D11_MAP_READ, 0, mapped))) return hr;
    mappedContext = context;
    mappedStaging = staging;
    return S_OK;
}

// The Direct3D 9 surface behind a buffer, locked whole once its device is idle. Fails unless
// the surface has the surface size.
HRESULT ReadSurface(IMFMediaBuffer* buffer, UINT32 surfaceWidth, UINT32 surfaceHeight,
                    CComPtr<IDirect3DSurface9>& lockedSurface, D3DLOCKED_RECT* locked, UINT* rows) {
    CComPtr<IMFGetService> services;
    HRESULT hr = buffer->QueryInterface(__uuidof(IMFGetService), reinterpret_cast<void**>(&services));
    if (FAILED(hr)) return hr;
    CComPtr<IDirect3DSurface9> surface;
    hr = services->GetService(MR_BUFFER_SERVICE, __uuidof(IDirect3DSurface9), reinterpret_cast<void**>(&surface));
    if (FAILED(hr)) return hr;
    CComPtr<IDirect3DDevice9> device;
    if (FAILED(hr = surface->GetDevice(&device)) || FAILED(hr = WaitForDevice(device))) return hr;
    D3DSURFACE_DESC desc{};
    if (FAILED(hr = surface->GetDesc(&desc))) return hr;
    if (desc.Width != surfaceWidth || desc.Height != surfaceHeight) return E_FAIL;
    if (FAILED(hr = surface->LockRect(locked, nullptr, 0))) return hr;
    lockedSurface = surface;
    *rows = SurfaceRows(desc);
    return S_OK;
}

}  // namespace

FrameLog::~FrameLog() {
    ReleaseRecordingHash();
    CloseFiles();
}

void FrameLog::SetFiles(const std::wstring& digestPath, const std::wstring& dumpPath, int32_t firstDumpFrame,
                        int32_t lastDumpFrame) {
    m_digestPath = digestPath;
    m_dumpPath = dumpPath;
    m_firstDumpFrame = firstDumpFrame;
    m_lastDumpFrame = lastDumpFrame;
}

void FrameLog::Configure(int32_t width, int32_t height, const GUID& subtype, double frameRate) {
    m_width = width;
    m_height = height;
    m_subtype = subtype;
    m_frameRate = frameRate;
    if (m_state != 0) m_state = 1;
}

void FrameLog::ReleaseRecordingHash() { ReleaseMd5(&m_provider, &m_totalHash); }

HRESULT FrameLog::Failed(const std::wstring& path, int error) {
    if (m_failure.empty()) m_failure = path + L": " + ReasonText(error);
    return error == ENOSPC || error == EDQUOT ? HRESULT_FROM_WIN32(ERROR_DISK_FULL)
                                              : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

HRESULT FrameLog::Abandon(HRESULT hr) {
    ReleaseRecordingHash();
    CloseFiles();
    m_state = 2;
    return hr;
}

void FrameLog::CloseFiles() {
    if (m_digestFile) std::fclose(m_digestFile);
    if (m_dumpFile) std::fclose(m_dumpFile);
    m_digestFile = nullptr;
    m_dumpFile = nullptr;
}

HRESULT FrameLog::Open() {
    m_frameIndex = 0;
    ReleaseRecordingHash();
    CloseFiles();
    m_failure.clear();
    HRESULT hr = S_OK;
    if (!m_digestPath.empty()) {
        m_digestFile = neb_file_open(m_digestPath.c_str(), L"wb");
        if (!m_digestFile) Failed(m_digestPath, errno);
        if (!m_digestFile || !AcquireMd5(&m_provider, &m_totalHash)) hr = E_FAIL;
    }
    if (SUCCEEDED(hr) && !m_dumpPath.empty()) {
        std::wstring path = m_dumpPath;
        if (ExtensionDot(path) == std::wstring::npos) {
            if (IsNV12(m_subtype)) {
                path += L".yuv";
            } else if (IsRGB32(m_subtype)) {
                path += L".rgb";
            } else {
                hr = E_FAIL;
            }
        }
        if (SUCCEEDED(hr)) {
            m_dumpFilePath = path;
            m_dumpFile = neb_file_open(path.c_str(), L"wb");
            if (!m_dumpFile) {
                Failed(path, errno);
                hr = E_FAIL;
            }
        }
    }
    if (FAILED(hr)) {
        ReleaseRecordingHash();
        CloseFiles();
    }
    m_state = SUCCEEDED(hr) ? 0 : 2;
    return hr;
}

int64_t FrameLog::RowBytes() const {
    if (IsNV12(m_subtype)) return m_width;
    if (IsRGB32(m_subtype)) return int64_t(m_width) * 4;
    return -1;
}

HRESULT FrameLog::FindPixels(IMFMediaBuffer* buffer, UINT32 surfaceWidth, UINT32 surfaceHeight,
                             Pixels* pixels) const {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (SUCCEEDED(ReadThroughStaging(buffer, surfaceWidth, surfaceHeight, pixels->context, pixels->staging,
                                     &mapped))) {
        pixels->first = pixels->start = static_cast<const BYTE*>(mapped.pData);
        pixels->pitch = static_cast<LONG>(mapped.RowPitch);
        pixels->length = mapped.DepthPitch;
        return S_OK;
    }
    D3DLOCKED_RECT locked{};
    UINT rows = 0;
    if (SUCCEEDED(ReadSurface(buffer, surfaceWidth, surfaceHeight, pixels->surface, &locked, &rows))) {
        pixels->first = pixels->start = static_cast<const BYTE*>(locked.pBits);
        pixels->pitch = locked.Pitch;
        pixels->length = locked.Pitch > 0 ? uint64_t(locked.Pitch) * rows : 0;
        return S_OK;
    }
    // A buffer with rows reaches as far as its maximum length, counted from the first row, as
    // host memory with rows is bounded everywhere in the transform; a bottom-up layout (negative
    // pitch) therefore cannot be bounded and fails the row check.
    CComPtr<IMF2DBuffer> buffer2D;
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    if (SUCCEEDED(buffer->QueryInterface(__uuidof(IMF2DBuffer), reinterpret_cast<void**>(&buffer2D))) &&
        SUCCEEDED(buffer2D->Lock2D(&scanline0, &pitch))) {
        pixels->buffer2D = buffer2D;
        DWORD maxLength = 0;
        if (FAILED(buffer->GetMaxLength(&maxLength))) maxLength = 0;
        pixels->first = pixels->start = scanline0;
        pixels->pitch = pitch;
        pixels->length = maxLength;
        return S_OK;
    }
    LONG stride = 0;
    BYTE* data = nullptr;
    DWORD maxLength = 0;
    if (SUCCEEDED(MFPlatformApi::Instance()->MFGetStrideForBitmapInfoHeader(m_subtype.Data1, surfaceWidth,
                                                                            &stride)) &&
        SUCCEEDED(buffer->Lock(&data, &maxLength, nullptr))) {
        pixels->buffer = buffer;
        pixels->first = pixels->start = data;
        pixels->pitch = std::labs(stride);
        pixels->length = maxLength;
        return S_OK;
    }
    return E_FAIL;
}

// The rows the walk reads must lie in the surface and in the memory that was reached: the
// visible picture no larger than the surface, a row no longer than the pitch, and the last row
// (the last chroma row of NV12, surface-height rows below the first) ending inside the memory.
HRESULT FrameLog::CheckRows(const Pixels& pixels, UINT32 surfaceWidth, UINT32 surfaceHeight) const {
    const int64_t rowBytes = RowBytes();
    if (rowBytes < 0 || m_width < 0 || m_height < 0 || uint32_t(m_width) > surfaceWidth ||
        uint32_t(m_height) > surfaceHeight) {
        return E_INVALIDARG;
    }
    if (m_height == 0 || rowBytes == 0) return S_OK;  // nothing is read
    if (pixels.pitch < rowBytes || pixels.first < pixels.start) return E_INVALIDARG;
    const uint64_t chromaRows = IsNV12(m_subtype) ? uint64_t(m_height / 2) : 0;
    const uint64_t lastRow = chromaRows ? surfaceHeight + chromaRows - 1 : uint64_t(m_height) - 1;
    const uint64_t end = uint64_t(pixels.first - pixels.start) + lastRow * uint64_t(pixels.pitch) + uint64_t(rowBytes);
    return end <= pixels.length ? S_OK : E_INVALIDARG;
}

HRESULT FrameLog::WalkRows(const Pixels& pixels, UINT32 surfaceHeight, HCRYPTHASH frameHash) {
    const int64_t rowBytes = RowBytes();
    // Nothing visible is nothing to read: no row is walked, however many the picture claims, and
    // no address is formed from a base that may be null (an empty buffer locks as null).
    if (m_height <= 0 || rowBytes <= 0) return S_OK;
    const bool dumping = m_dumpFile && m_firstDumpFrame <= m_frameIndex && m_frameIndex <= m_lastDumpFrame;
    auto walk = [&](ptrdiff_t firstRow, int32_t rows) {
        for (int32_t r = 0; r < rows; ++r) {
            const BYTE* row = pixels.first + (firstRow + r) * ptrdiff_t(pixels.pitch);
            if ((frameHash && !CryptHashData(frameHash, row, DWORD(rowBytes), 0)) ||
                (m_totalHash && !CryptHashData(m_totalHash, row, DWORD(rowBytes), 0))) {
                return E_FAIL;
            }
            if (dumping && std::fwrite(row, 1, size_t(rowBytes), m_dumpFile) != size_t(rowBytes)) {
                return Abandon(Failed(m_dumpFilePath, errno));
            }
        }
        return S_OK;
    };
    HRESULT hr = walk(0, m_height);
    // The chroma plane starts surface-height rows below the first row.
    if (SUCCEEDED(hr) && IsNV12(m_subtype)) hr = walk(ptrdiff_t(surfaceHeight), m_height / 2);
    return hr;
}

HRESULT FrameLog::LogFrame(IMFSample* sample, UINT32 surfaceWidth, UINT32 surfaceHeight) {
    if (!sample) return E_POINTER;
    if (m_state == 1) Open();
    if (m_state == 2) return E_FAIL;

    DWORD count = 0;
    HRESULT hr = sample->GetBufferCount(&count);
    if (FAILED(hr)) return hr;
    if (count == 0) return E_INVALIDARG;
    CComPtr<IMFMediaBuffer> buffer;
    hr = count == 1 ? sample->GetBufferByIndex(0, &buffer) : sample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr)) return hr;
    if (!buffer) return E_FAIL;

    HCRYPTPROV provider = 0;
    HCRYPTHASH frameHash = 0;
    if (!m_digestPath.empty() && !AcquireMd5(&provider, &frameHash)) return E_FAIL;

    {
        Pixels pixels;
        hr = FindPixels(buffer, surfaceWidth, surfaceHeight, &pixels);
        if (SUCCEEDED(hr)) hr = CheckRows(pixels, surfaceWidth, surfaceHeight);
        if (SUCCEEDED(hr)) hr = WalkRows(pixels, surfaceHeight, frameHash);
    }

    // A frame that failed has no digest of its own: only what was read whole is logged.
    if (frameHash && SUCCEEDED(hr)) {
        char text[2 * kDigestSize + 1];
        if (!DigestText(frameHash, text)) {
            hr = E_FAIL;
        } else if (std::fprintf(m_digestFile, "Frame index:%d | frame CRC:%s\r\n\r\n", m_frameIndex, text) < 0) {
            hr = Abandon(Failed(m_digestPath, errno));
        }
    }
    ++m_frameIndex;
    ReleaseMd5(&provider, &frameHash);
    return hr;
}

HRESULT FrameLog::WriteDescription() {
    const size_t dot = ExtensionDot(m_dumpPath);
    const std::wstring path = dot == std::wstring::npos ? m_dumpPath + L".ini" : m_dumpPath.substr(0, dot + 1) + L"ini";
    FILE* file = neb_file_open(path.c_str(), L"wb");
    if (!file) return Failed(path, errno);
    const bool written =
        std::fprintf(file, "[INFO]\nWidth=%d\nHeight=%d\nStride=%d\nFormat=%s\nFrameRate=%.3f", m_width, m_height,
                     static_cast<int>(RowBytes()), IsNV12(m_subtype) ? "NV12" : "BGRA", m_frameRate) >= 0;
    const int error = errno;
    // Closing writes what is buffered: a full disk often shows only here.
    if (std::fclose(file) != 0) return Failed(path, errno);
    return written ? S_OK : Failed(path, error);
}

// Both files are closed here, each checked: a buffered write that fails shows only at closing.
HRESULT FrameLog::Close() {
    if (m_state != 0) return S_OK;
    HRESULT hr = S_OK;
    const auto keep = [&hr](HRESULT result) {
        if (SUCCEEDED(hr)) hr = result;
    };
    char text[2 * kDigestSize + 1];
    if (m_totalHash && m_digestFile && DigestText(m_totalHash, text) &&
        std::fprintf(m_digestFile, "Total CRC:%s", text) < 0) {
        keep(Failed(m_digestPath, errno));
    }
    ReleaseRecordingHash();
    if (m_digestFile) {
        if (std::fclose(m_digestFile) != 0) keep(Failed(m_digestPath, errno));
        m_digestFile = nullptr;
    }
    if (m_dumpFile) {
        const bool closed = std::fclose(m_dumpFile) == 0;
        m_dumpFile = nullptr;
        // A dump that did not close whole gets no description.
        keep(closed ? WriteDescription() : Failed(m_dumpFilePath, errno));
    }
    m_state = 1;
    return hr;
}
