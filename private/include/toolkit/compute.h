#pragma once
// The compute-object toolkit that the video-quality filters share:
//  - NEBCObject / NEBCObjectImpl_T: the counted base of every algorithm object and kernel holder,
//    holding the compute device and the performance counter it works with;
//  - NEBCLaunchSize: the one rounding of element counts to an OpenCL launch;
//  - typed references to compute buffers and planes, re-typed plane views and plane-to-buffer
//    bindings (the host copy of a buffer is toolkit/computehostbuffer.h).
// The views and bindings are scope objects: they do their work in the constructor and the
// destructor, so a kernel pass makes them before setting its arguments and lets them go after
// the launch.
#include <crtdbg.h>

#include <cstddef>
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computeplane.h"
#include "compute/computetypes.h"
#include "platform/error.h"
#include "platform/interface.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"
#include "toolkit/computehostbuffer.h"

namespace neb {
namespace compute {

// ---- counted compute objects -------------------------------------------------------------------

// What an algorithm object or kernel holder works with. Interfaces derived from it append their
// operations after these two.
class NEBCObject : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBCObject)
    // Both borrowed: no reference is added. The counter may be null.
    virtual NEBPerformanceCounter* GetPerformanceCounter() = 0;
    virtual NEBCDevice* GetDevice() = 0;
};

// T is NEBCObject or an interface derived from it. The object answers "NEBUnknown",
// "NEBCObject" and T's own identifier.
template <class T>
class NEBCObjectImpl_T : public NEBInterfaceImpl<T> {
public:
    // Holds a reference to both for the object's whole life; either may be null.
    NEBCObjectImpl_T(NEBCDevice* device, NEBPerformanceCounter* counter)
        : m_pDevice(device), m_pPerformanceCounter(counter) {}
    // Members go in reverse order: the counter is released before the device.
    ~NEBCObjectImpl_T() override {}

    NEBPerformanceCounter* GetPerformanceCounter() override { return m_pPerformanceCounter; }
    NEBCDevice* GetDevice() override { return m_pDevice; }

    NEB_ERROR QueryInterface(NEBIID iid, void** out) override {
        if (iid && out && nebIIDEqual(iid, NEBCObject::IID()))
            return this->QueryInterfaceAs(static_cast<NEBCObject*>(this), out);
        return NEBInterfaceImpl<T>::QueryInterface(iid, out);
    }

private:
    NEBRefPtr<NEBCDevice> m_pDevice;
    NEBRefPtr<NEBPerformanceCounter> m_pPerformanceCounter;
};

// ---- launch size -------------------------------------------------------------------------------

namespace Utility {
// a / b rounded up, in unsigned 32-bit arithmetic; b is not 0.
inline uint32_t DivUp(uint32_t a, uint32_t b) { return (a + b - 1) / b; }
// a rounded up to a multiple of b, in unsigned 32-bit arithmetic; b is not 0.
inline uint32_t AlignValue(uint32_t a, uint32_t b) { return DivUp(a, b) * b; }
}  // namespace Utility

// The global size of a launch over `counts` elements: each count rounded up to a multiple of its
// local size (Utility::AlignValue). Dimensions from `dimensions` on
// get global and local size 1. A local size of 0 (a kernel that declares no work-group size)
// leaves the choice to the runtime, and the global size is the count itself.
inline void NEBCLaunchSize(uint32_t dimensions, const uint32_t counts[], size_t local[3], size_t global[3]) {
    for (uint32_t i = 0; i < 3; ++i) {
        if (i >= dimensions) {
            local[i] = 1;
            global[i] = 1;
            continue;
        }
        const uint32_t n = counts[i];
        const uint32_t l = static_cast<uint32_t>(local[i]);
        global[i] = l == 0 ? n : Utility::AlignValue(n, l);
    }
}

// ---- typed references --------------------------------------------------------------------------

// A buffer reference tagged with the type of its elements.
template <class THostType>
class NEBCTypedBuffer {
public:
    typedef THostType HostType;

    NEBCTypedBuffer() {}
    NEBCTypedBuffer(NEBCBuffer* buffer) : m_pBuffer(buffer) {}
    NEBCTypedBuffer(const NEBRefPtr<NEBCBuffer>& buffer) : m_pBuffer(buffer) {}

    NEBCBuffer* Get() const { return m_pBuffer; }
    operator NEBCBuffer*() const { return m_pBuffer; }
    // So that a host copy can be made straight from a typed buffer.
    operator const NEBRefPtr<NEBCBuffer>&() const { return m_pBuffer; }
    NEBCBuffer* operator->() const { return m_pBuffer.operator->(); }
    explicit operator bool() const { return m_pBuffer != 0; }
    // The out-parameter form: releases what is held and lends the empty slot.
    NEBCBuffer** operator&() { return &m_pBuffer; }
    // Elements that fit in the buffer.
    uint32_t GetCount() const { return m_pBuffer ? m_pBuffer->GetSize() / sizeof(THostType) : 0; }

private:
    NEBRefPtr<NEBCBuffer> m_pBuffer;
};

// The plane and channel types that the filters address through typed planes.
template <NEBC_PLANE_TYPE PlaneType, NEBC_CHANNEL_TYPE ChannelType>
struct NEBCIsTypedPlaneInstance {
    static constexpr bool value = (PlaneType == NEBC_PLANE_Y || PlaneType == NEBC_PLANE_UV) &&
                                  (ChannelType == NEBC_UNSIGNED_INT8 || ChannelType == NEBC_UNSIGNED_INT32 ||
                                   ChannelType == NEBC_UNORM_INT8);
};

// A plane reference tagged with its plane and channel type. The checking constructor asserts
// that the plane is of that kind (a plain debug assertion); an empty pointer is allowed.
template <NEBC_PLANE_TYPE PlaneType, NEBC_CHANNEL_TYPE ChannelType>
class NEBCTypedPlane {
    static_assert(NEBCIsTypedPlaneInstance<PlaneType, ChannelType>::value,
                  "typed planes are Y or UV with 8- or 32-bit unsigned or normalised 8-bit channels");

public:
    NEBCTypedPlane() {}
    NEBCTypedPlane(NEBCPlane* plane) : m_pPlane(plane) { Check(plane); }
    NEBCTypedPlane(const NEBRefPtr<NEBCPlane>& plane) : m_pPlane(plane) { Check(plane); }

    NEBCPlane* Get() const { return m_pPlane; }
    operator NEBCPlane*() const { return m_pPlane; }
    NEBCPlane* operator->() const { return m_pPlane.operator->(); }
    explicit operator bool() const { return m_pPlane != 0; }

protected:
    // Takes a plane made elsewhere (a view) after checking it.
    void Assign(NEBCPlane* plane) {
        Check(plane);
        m_pPlane = plane;
    }

private:
    static void Check(NEBCPlane* plane) {
        if (!plane) return;
        _ASSERT(PlaneType == plane->GetType() && ChannelType == plane->GetChannelType());
    }

    NEBRefPtr<NEBCPlane> m_pPlane;
};

// The source plane re-typed in place: the same memory seen as PlaneType with ChannelType
// texels (an 8-bit plane seen with 32-bit channels has one texel per four bytes, the first byte
// in the lowest bits; seen with normalised 8-bit channels it reads 0.0 to 1.0, so a sampler can
// filter it). The source stays referenced while the view lives. When the source is
// empty or cannot be viewed the view is empty and GetResult tells why.
template <NEBC_PLANE_TYPE PlaneType, NEBC_CHANNEL_TYPE ChannelType>
class NEBCPlaneView : public NEBCTypedPlane<PlaneType, ChannelType> {
    static_assert(ChannelType == NEBC_UNSIGNED_INT32 || ChannelType == NEBC_UNORM_INT8,
                  "views re-type planes to 32-bit or normalised 8-bit channels");

public:
    explicit NEBCPlaneView(NEBCPlane* source) : m_pSource(source) {
        if (!source) {
            m_result = NEB_INVALID_PARAM;
            return;
        }
        NEBRefPtr<NEBCPlane> view;
        m_result = source->ToPlane(PlaneType, ChannelType, &view);
        if (m_result == NEB_OK) this->Assign(view);
    }
    NEBCPlaneView(const NEBCPlaneView&) = delete;
    NEBCPlaneView& operator=(const NEBCPlaneView&) = delete;

    NEB_ERROR GetResult() const { return m_result; }
    NEBCPlane* GetSource() const { return m_pSource; }

private:
    NEBRefPtr<NEBCPlane> m_pSource;
    NEB_ERROR m_result = NEB_OK;
};

// A linear buffer over a plane's rows (at the plane's row pitch), so that buffer kernels can
// address the image. Where the platform shares the image memory the buffer is the plane;
// otherwise it is a copy, and a write-back binding brings it into the plane exactly once, when
// it is destroyed. A binding without write-back never writes the plane.
class NEBCPlaneBindedBuffer {
public:
    NEBCPlaneBindedBuffer(NEBCPlane* plane, bool writeBack) : m_pPlane(plane), m_bWriteBack(writeBack) {
        m_result = plane ? plane->ToBuffer(&m_pBuffer) : NEB_INVALID_PARAM;
    }
    // The plane is released before the buffer, after the write-back.
    ~NEBCPlaneBindedBuffer() {
        if (m_bWriteBack && m_pPlane && m_pBuffer) m_pPlane->FromBuffer(m_pBuffer, 0);
    }
    NEBCPlaneBindedBuffer(const NEBCPlaneBindedBuffer&) = delete;
    NEBCPlaneBindedBuffer& operator=(const NEBCPlaneBindedBuffer&) = delete;

    NEBCBuffer* GetBuffer() const { return m_pBuffer; }
    NEBCPlane* GetPlane() const { return m_pPlane; }
    // The result of the plane's ToBuffer (NEB_INVALID_PARAM without a plane).
    NEB_ERROR GetResult() const { return m_result; }

private:
    NEBRefPtr<NEBCBuffer> m_pBuffer;
    NEBRefPtr<NEBCPlane> m_pPlane;
    bool m_bWriteBack;
    NEB_ERROR m_result = NEB_OK;
};

}  // namespace compute
}  // namespace neb
