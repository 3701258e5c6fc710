#include "bob_reference.h"

#include <algorithm>

namespace cliptest {

Plane BobReference(const Plane& frame, bool isOdd) {
    Plane out(frame.width, frame.height, 0);
    const int pairs = frame.height / 2;
    for (int pair = 0; pair < pairs; ++pair) {
        const int fieldRow = isOdd ? 2 * pair + 1 : 2 * pair;
        const int missingRow = isOdd ? 2 * pair : 2 * pair + 1;
        const int farRow = isOdd ? std::max(missingRow - 1, 1) : std::min(missingRow + 1, frame.height - 2);
        for (int x = 0; x < frame.width; ++x) {
            out.at(x, fieldRow) = frame.at(x, fieldRow);
            const int sum = frame.at(x, fieldRow) + frame.at(x, farRow);
            out.at(x, missingRow) = static_cast<uint8_t>(sum / 2);
        }
    }
    return out;
}

}  // namespace cliptest
