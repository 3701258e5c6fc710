#include "mfhost.h"

namespace mfhost {

const char* ModeName(HostMode mode) { return mode == HostMode::Sync ? "sync" : "async"; }
const char* DeviceName(HostDevice device) {
    switch (device) {
        case HostDevice::D3D11: return "d3d11";
        case HostDevice::D3D9: return "d3d9";
        case HostDevice::None: return "none";
    }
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

struct Host::State {
    ClipConfig config;
};

Host::Host() : m_state(new State) {}
Host::~Host() { Close(); }
HRESULT Host::Open(const ClipConfig& config) {
    m_state->config = config;
    return E_NOTIMPL;
}
HRESULT Host::Start() { return E_NOTIMPL; }
HRESULT Host::Run(const FrameSource&, int, int, bool, RunResult*) { return E_NOTIMPL; }
HRESULT Host::Drain(RunResult*) { return E_NOTIMPL; }
HRESULT Host::Flush() { return E_NOTIMPL; }
HRESULT Host::ResetDevice() { return E_NOTIMPL; }
HRESULT Host::SetAttribute(REFGUID, UINT32) { return E_NOTIMPL; }
Statistics Host::GetStatistics() const { return Statistics{}; }
void Host::Close() {}
const ClipConfig& Host::Config() const { return m_state->config; }
UINT32 Host::OutputWidth() const { return m_state->config.outWidth ? m_state->config.outWidth : m_state->config.width; }
UINT32 Host::OutputHeight() const {
    return m_state->config.outHeight ? m_state->config.outHeight : m_state->config.height;
}
IMFTransform* Host::Transform() const { return nullptr; }

}  // namespace mfhost
