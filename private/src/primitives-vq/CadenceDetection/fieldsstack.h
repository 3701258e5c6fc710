#pragma once
// The field history of cadence detection: each entry names one field of a frame by the frame's
// planes and the field's rows in them; the stack keeps the newest few.
#include <cstdint>

#include "compute/computeplane.h"
#include "compute/computesurface.h"
#include "platform/error.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

struct CadenceField {
    NEBRefPtr<NEBCPlane> planes[2];  // luma, chroma of the frame the field belongs to
    // The frame itself: it holds the picture whose memory the planes are. Without it the picture
    // would go back to its cache and lend the same memory to the next frame.
    NEBRefPtr<NEBCSurface> frame;
    int32_t offset = 0;              // byte offset of the field's first row: the luma pitch for odd
    int32_t stride = 0;              // two luma rows
    int32_t width = 0;               // luma width
    int32_t height = 0;              // field rows
    bool isOdd = false;              // the bottom field
    bool firstOfFrame = true;        // the field its frame's first call took
    int64_t pts = -1;                // the frame's time and duration
    int64_t duration = -1;

    // A new reference to plane 0 or 1; empty for another index.
    NEBRefPtr<NEBCPlane> GetPlane(int32_t index) const {
        if (index < 0 || index > 1) {
            nebGatedAssert("exp_res", __FILE__, __LINE__);
            return NEBRefPtr<NEBCPlane>();
        }
        return planes[index];
    }
};

// A ring of the newest fields. Get(0) is the newest.
template <int Capacity>
class FieldsStack {
public:
    void Push(const CadenceField& field) {
        m_entries[m_write] = field;
        m_write = (m_write + 1) % Capacity;
        if (m_count < Capacity) ++m_count;
    }
    // The i-th newest entry, or null when there are not that many.
    const CadenceField* Get(int i) const {
        if (i < 0 || i >= m_count) return nullptr;
        int index = m_write - i - 1;
        if (index < 0) index += Capacity;
        return &m_entries[index];
    }
    int Count() const { return m_count; }
    // Forgets the entries; they keep their planes until overwritten, or until Release.
    void Clear() {
        m_count = 0;
        m_write = 0;
    }
    // Clear, and lets go of the planes too.
    void Release() {
        Clear();
        for (CadenceField& entry : m_entries) entry = CadenceField();
    }

private:
    CadenceField m_entries[Capacity];
    int m_count = 0;
    int m_write = 0;
};

}  // namespace compute
}  // namespace neb
