// The data stream over a block of memory. The Store edition has none.
#include "platform/datastream.h"

#ifndef NEB_BUILD_STORE

#include <cstring>
#include <limits>

#include "platform/os.h"
#include "platform/trace.h"

namespace neb {

namespace {

// Keeps a growable block of memory behind the data stream interface, with one 32-bit position
// shared by reading and writing. Open() allocates nothing: the block first appears when Write() or
// Resize() asks for a size above zero, and until then Read() is refused. Close() frees the block
// and resets the state, and the destructor relies on it.
constexpr wchar_t kScope[] = L"NEBDataStreamMemoryImpl";

NEB_ERROR Refuse(NEB_ERROR code, const wchar_t* text) {
    nebTrace(0, kScope, L"%s", text);
    return code;
}

}  // namespace

NEBDataStreamMemoryImpl::NEBDataStreamMemoryImpl() {}

NEBDataStreamMemoryImpl::~NEBDataStreamMemoryImpl() { Close(); }

NEB_ERROR NEBDataStreamMemoryImpl::Open(const wchar_t*, int32_t, int32_t) { return NEB_OK; }

NEB_ERROR NEBDataStreamMemoryImpl::Close() {
    if (m_pData) neb_virtual_free(m_pData);
    m_pData = nullptr;
    m_dataSize = 0;
    m_allocatedSize = 0;
    m_position = 0;
    return NEB_OK;
}

NEB_ERROR NEBDataStreamMemoryImpl::Read(void* data, size_t size, size_t* read) {
    if (!data) return Refuse(NEB_INVALID_PARAM, L"Read() - pData==NULL");
    if (!m_pData) return Refuse(NEB_NOT_ALLOCATED, L"Read() - Stream is not allocated");
    size_t count = 0;
    // At or past the end nothing is copied and the call still returns NEB_OK, so callers recognise
    // the end by a count of 0. With 100 bytes and position 90, a request for 20 gives 10.
    if (m_position < m_dataSize) {
        count = m_dataSize - m_position;
        if (size < count) count = size;
        std::memcpy(data, m_pData + m_position, count);
        m_position += static_cast<uint32_t>(count);
    }
    if (read) *read = count;
    return NEB_OK;
}

NEB_ERROR NEBDataStreamMemoryImpl::Write(const void* data, size_t size, size_t* written) {
    if (!data) return Refuse(NEB_INVALID_PARAM, L"Write() - pData==NULL");
    // Sizes are 32-bit: an end beyond that is refused rather than wrapped into a short block.
    if (size > std::numeric_limits<uint32_t>::max() - m_position)
        return Refuse(NEB_INVALID_PARAM, L"Write() - Stream would exceed 4 GiB");
    const NEB_ERROR err = Resize(m_position + static_cast<uint32_t>(size));
    if (err != NEB_OK) return err;
    // Reached by an empty write to a stream without a block, since Resize(0) allocates nothing.
    if (!m_pData) return Refuse(NEB_NOT_ALLOCATED, L"Write() - Stream is not allocated");
    if (size != 0) std::memcpy(m_pData + m_position, data, size);
    m_position += static_cast<uint32_t>(size);
    if (written) *written = size;
    return NEB_OK;
}

NEB_ERROR NEBDataStreamMemoryImpl::Resize(uint32_t size) {
    if (size > m_dataSize) {
        auto* block = static_cast<uint8_t*>(neb_virtual_alloc(size));
        // Nothing has changed yet, so a failed growth keeps the old block, size and position.
        if (!block) return NEB_NO_MEMORY;
        if (m_pData) {
            std::memcpy(block, m_pData, m_dataSize);
            neb_virtual_free(m_pData);
        }
        m_pData = block;
        m_allocatedSize = size;
    }
    // Shrinking keeps the block and only lowers the size; the position is then pulled back to the
    // new end.
    m_dataSize = size;
    if (m_position > size) m_position = size;
    return NEB_OK;
}

NEB_ERROR NEBDataStreamMemoryImpl::Seek(int32_t origin, int64_t offset, int64_t* newPosition) {
    // A negative offset works for origin 1 through unsigned wrap-around: from position 10, -4
    // becomes 4294967292 and the sum wraps to 6.
    const uint32_t low = static_cast<uint32_t>(offset);
    switch (origin) {
    case 1: m_position += low; break;
    case 2: m_position = m_dataSize - low; break;
    default: m_position = low; break;
    }
    if (newPosition) *newPosition = m_position;
    return NEB_OK;
}

NEB_ERROR NEBDataStreamMemoryImpl::GetPosition(int64_t* position) {
    if (!position) return Refuse(NEB_INVALID_PARAM, L"GetPosition() - pPosition==NULL");
    *position = m_position;
    return NEB_OK;
}

NEB_ERROR NEBDataStreamMemoryImpl::GetSize(int64_t* size) {
    if (!size) return Refuse(NEB_INVALID_PARAM, L"GetPosition() - pSize==NULL");
    *size = m_dataSize;
    return NEB_OK;
}

bool NEBDataStreamMemoryImpl::IsSeekable() { return true; }

}  // namespace neb

#endif  // NEB_BUILD_STORE
