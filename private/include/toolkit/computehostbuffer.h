#pragma once
// A host copy of a whole compute buffer for the length of a scope: the constructor reads the
// buffer into framework memory (blocking), GetData gives the copy, and the destructor writes it
// back (blocking) when asked to, then frees it. The results of the two copies are not checked;
// a copy that cannot be allocated, or a buffer without memory (size 0), leaves GetData null, so
// that a caller filling the size it asked for never writes past a copy of nothing.
#include <cstdint>

#include "compute/computebuffer.h"
#include <crtdbg.h>

#include "platform/os.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

template <class THostType>
class NEBCHostBuffer {
public:
    // The typed form: elements of THostType, always written back. The buffer's size must be a
    // whole number of elements.
    explicit NEBCHostBuffer(const NEBRefPtr<NEBCBuffer>& buffer) : m_pBuffer(buffer), m_bWriteBack(true) {
        _ASSERT(0 == (m_pBuffer->GetSize() % sizeof(THostType)));
        Read();
    }
    // The plain form: written back when `writeBack` is set.
    NEBCHostBuffer(NEBCBuffer* buffer, bool writeBack) : m_pBuffer(buffer), m_bWriteBack(writeBack) { Read(); }
    ~NEBCHostBuffer() {
        if (m_pData && m_bWriteBack) m_pBuffer->CopyFromSystemMemory(m_size, m_pData, true);
        neb_free(m_pData);
    }
    NEBCHostBuffer(const NEBCHostBuffer&) = delete;
    NEBCHostBuffer& operator=(const NEBCHostBuffer&) = delete;

    THostType* GetData() { return m_pData; }

private:
    void Read() {
        if (!m_pBuffer) return;
        m_size = m_pBuffer->GetSize();
        if (m_size == 0) return;
        m_pData = static_cast<THostType*>(neb_alloc(m_size));
        if (m_pData) m_pBuffer->CopyToSystemMemory(m_size, 0, m_pData, true);
    }

    NEBRefPtr<NEBCBuffer> m_pBuffer;
    THostType* m_pData = nullptr;
    uint32_t m_size = 0;
    bool m_bWriteBack;
};

}  // namespace compute
}  // namespace neb
