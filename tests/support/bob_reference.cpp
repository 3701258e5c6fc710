#include "bob_reference.h"

#include <algorithm>

namespace cliptest {

Plane BobReference(const Plane& frame, bool isOdd) {
    Plane out(frame.width, frame.height, 0);
    // The field's last row, and the rows read clamped to it: an odd height's last pair has one row.
    const int lastOwn = std::max(frame.height - 1 - ((frame.height - 1 - (isOdd ? 1 : 0)) & 1), 0);
    const int pairs = (frame.height + 1) / 2;
    for (int pair = 0; pair < pairs; ++pair) {
        const int fieldRow = isOdd ? 2 * pair + 1 : 2 * pair;
        const int missingRow = isOdd ? 2 * pair : 2 * pair + 1;
        const int nearRow = std::min(fieldRow, lastOwn);
        const int farRow = std::clamp(isOdd ? std::max(missingRow - 1, 1) : missingRow + 1, 0, lastOwn);
        for (int x = 0; x < frame.width; ++x) {
            if (fieldRow < frame.height) out.at(x, fieldRow) = frame.at(x, nearRow);
            const int sum = frame.at(x, nearRow) + frame.at(x, farRow);
            if (missingRow < frame.height) out.at(x, missingRow) = static_cast<uint8_t>(sum / 2);
        }
    }
    return out;
}

}  // namespace cliptest
