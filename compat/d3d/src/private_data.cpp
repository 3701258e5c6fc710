// Private data by GUID, as Direct3D 9 and 11 objects carry it.
#include <cstring>

#include "stand_in.h"

namespace compat_d3d {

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

PrivateData::Result PrivateData::Get(REFGUID guid, void* data, size_t* size) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : entries_) {
        if (entry.first != guid) continue;
        const size_t capacity = *size;
        *size = entry.second.size();
        if (!data) return kOk;
        if (capacity < entry.second.size()) return kMoreData;
        if (!entry.second.empty()) std::memcpy(data, entry.second.data(), entry.second.size());
        return kOk;
    }
    *size = 0;
    return kNotFound;
}

}  // namespace compat_d3d
