// Private data by GUID, as Direct3D 9 and 11 objects carry it.
#include <cstring>

#include "stand_in.h"

namespace compat_d3d {

// Set, Remove and Get scan the entry list in order under one mutex. Set overwrites a matching GUID
// in place and appends only when none matches, so a GUID has at most one entry and each scan can
// stop at its first hit.
void PrivateData::Set(REFGUID guid, const void* data, size_t size) {
    const BYTE* bytes = static_cast<const BYTE*>(data);
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& entry : entries_) {
        if (entry.first == guid) {
            entry.second.assign(bytes, bytes + size);
            return;
        }
    }
    entries_.emplace_back(guid, std::vector<BYTE>(bytes, bytes + size));
}

void PrivateData::Remove(REFGUID guid) {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == guid) {
            entries_.erase(it);
            return;
        }
    }
}

HRESULT PrivateData::Get(REFGUID guid, void* data, UINT* size, HRESULT notFound, HRESULT moreData) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : entries_) {
        if (entry.first != guid) continue;
        // The capacity is read before the stored size overwrites it, so a refused caller learns
        // what to allocate: 16 bytes stored and a capacity of 8 give moreData with *size at 16.
        const UINT capacity = *size;
        *size = static_cast<UINT>(entry.second.size());
        if (!data) return S_OK;
        if (capacity < entry.second.size()) return moreData;
        if (!entry.second.empty()) std::memcpy(data, entry.second.data(), entry.second.size());
        return S_OK;
    }
    *size = 0;
    return notFound;
}

}  // namespace compat_d3d
