#pragma once
// Host copies of compute planes for the length of a scope:
//  - NEBCHostPlane<T>: the plane's linear buffer read into host memory (blocking); a writable
//    copy is written back into the plane by Commit or, failing that, by the destructor;
//  - NEBCPlane2DAccessor<T, AddressPolicy>: a writable copy with a matrix accessor over it,
//    (plane element size x width / sizeof(T)) elements wide, at the plane's row pitch.
// T is uint8_t for luma and uint16_t for one chroma pair (U in the low byte).
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computeplane.h"
#include "platform/error.h"
#include "platform/os.h"
#include "platform/refptr.h"
#include "toolkit/compute.h"
#include "toolkit/matrix2daccessor.h"

namespace neb {
namespace compute {

template <class T>
class NEBCHostPlane {
public:
    // A read-only copy of a typed plane.
    template <NEBC_PLANE_TYPE PlaneType, NEBC_CHANNEL_TYPE ChannelType>
    explicit NEBCHostPlane(const NEBCTypedPlane<PlaneType, ChannelType>& plane) {
        Attach(plane.Get(), false);
    }
    // A writable copy, written back into the plane.
    explicit NEBCHostPlane(const NEBRefPtr<NEBCPlane>& plane) { Attach(plane, true); }
    virtual ~NEBCHostPlane() {
        if (m_bWriteBack) Commit();
        neb_free(m_pData);
    }
    NEBCHostPlane(const NEBCHostPlane&) = delete;
    NEBCHostPlane& operator=(const NEBCHostPlane&) = delete;

    // Null when the copy could not be made; GetResult then tells why.
    uint8_t* GetData() const { return m_pData; }
    NEB_ERROR GetResult() const { return m_result; }
    NEBCPlane* GetPlane() const { return m_pPlane; }

    // Writes a writable copy back into the plane now (once); the result of the copy, or of the
    // attach when there was nothing to write.
    NEB_ERROR Commit() {
        if (!m_bWriteBack) return m_result;
        m_bWriteBack = false;
        if (m_result != NEB_OK || !m_pData) return m_result;
        m_result = m_pBuffer->CopyFromSystemMemory(m_size, m_pData, true);
        if (m_result == NEB_OK) m_result = m_pPlane->FromBuffer(m_pBuffer, m_pPlane->GetHPitch());
        return m_result;
    }

private:
    void Attach(NEBCPlane* plane, bool writeBack) {
        m_pPlane = plane;
        m_bWriteBack = writeBack;
        if (!plane) {
            m_result = NEB_INVALID_PARAM;
            return;
        }
        m_result = plane->ToBuffer(&m_pBuffer);
        if (m_result != NEB_OK) return;
        m_size = m_pBuffer->GetSize();
        m_pData = static_cast<uint8_t*>(neb_alloc(m_size));
        if (!m_pData) {
            m_result = NEB_FAIL;
            return;
        }
        m_result = m_pBuffer->CopyToSystemMemory(m_size, 0, m_pData, true);
    }

    NEBRefPtr<NEBCPlane> m_pPlane;
    uint8_t* m_pData = nullptr;
    NEBRefPtr<NEBCBuffer> m_pBuffer;
    bool m_bWriteBack = false;
    uint32_t m_size = 0;
    NEB_ERROR m_result = NEB_OK;
};

template <class T, class AddressPolicy>
class NEBCPlane2DAccessor : public NEBCHostPlane<T>, public NEBMatrix2DAccessor<T, AddressPolicy> {
public:
    explicit NEBCPlane2DAccessor(const NEBRefPtr<NEBCPlane>& plane)
        : NEBCHostPlane<T>(plane),
          NEBMatrix2DAccessor<T, AddressPolicy>(Elements(this->GetData(), plane), Rows(this->GetData(), plane),
                                                plane ? plane->GetHPitch() : 0, this->GetData()) {}

private:
    // No element at all without a copy, so that nothing is read through a null pointer.
    static int32_t Elements(const uint8_t* data, NEBCPlane* plane) {
        return data ? plane->GetElementSize() * plane->GetWidth() / static_cast<int32_t>(sizeof(T)) : 0;
    }
    static int32_t Rows(const uint8_t* data, NEBCPlane* plane) { return data ? plane->GetHeight() : 0; }
};

}  // namespace compute
}  // namespace neb
