/*
 * Labels a field with a letter by comparing its comb count with the one left by the previous call,
 * then looks up the preceding letters in pattern tables to decide whether and which way to weave.
 * Decide does the measuring and choosing, the Match functions read the history as it stood before
 * the new letter, and Remember stores the letter and counts last. Because each result depends on
 * that stored state, calls must come once per field in stream order, and Reset is needed before
 * unrelated fields.
 */
#include "CadenceDetection/cadencedecision.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace neb {
namespace compute {

// Each row is the ten letters that must come just before a 'p'. Rows must be at least ten
// characters long because the comparison reads ten bytes, and the closing null is what TableSize
// stops at.
const char* const kCadencePTable[] = {
    "pnpnpnpnpn", "pnoopnpnpn", "pnpnopnpno", "pnopnpnpno", "pnpnopnopn", "pnopnpnopn",
    "opnpnpnopn", "pnpnpnoopn", "pnpnoopnpn", "pnopnopnpn", "opnpnopnpn", "pnpnpnopno",
    "pnpnpnpnoo", "pnooopnooo", "pnoooopnoo", "pnoopnoooo", "ooopnooooo", "oopnoooooo", nullptr,
};
const char* const kCadenceNTable[] = {
    "npnpnpnpnp", "npnoopnpnp", "noopnpnpnp", "pnpnopnpnp", "nopnopnpnp", "npnopnopnp",
    "nopnpnopnp", "pnpnpnopnp", "nopnpnpnop", "npnopnpnop", "npnpnopnop", "npnpnoopnp",
    "npnpnpnoop", "nooopnooop", "noooopnoop", "noopnoooop", "oopnooooop", "opnoooooop", nullptr,
};
const char* const kCadenceO10Table[] = {
    "npnpnpnpnp", "pnpnpnpnpn", "opnpnpnpno", "oopnpnpnpn", "opnopnpnpn", "opnpnpnopn",
    "npnpnopnpn", "npnopnpnpn", "opnooopnoo", "oopnooopno", "ooopnooopn", "opnpnopnpn", nullptr,
};
const char* const kCadenceO15Table[] = {
    "ooopnoopnoooopn", "oopnoopnoooopno", "noopnoooopnoopn", "oopnoooopnoopno", "opnoooopnoopnoo",
    "pnoooopnoopnooo", "ooooopnoooooopn", "oooopnoooooopno", "ooopnoooooopnoo", "oopnoooooopnooo",
    "opnoooooopnoooo", "oooooopnooooopn", "ooooopnooooopno", "oooopnooooopnoo", "ooopnooooopnooo",
    "oopnooooopnoooo", "opnooooopnooooo", nullptr,
};

namespace {

struct Thresholds {
    // t1 and t2 bound the lower comb count, b1 and b2 the count of differing pixels, a1 the
    // current comb count and d the largest difference. r is the least ratio between the two comb
    // counts.
    int32_t t1, t2, b1, b2, a1, d;
    float r;
};
const Thresholds kSD = {4000, 1500, 20, 2000, 200, 100, 1.5f};
const Thresholds kHD = {24000, 9000, 120, 12000, 1200, 100, 3.5f};

const int32_t kRingTolerance = 100000;
const float kThreshCountScale = 100000.0f;
const float kKeepRatio = 1.02f;

int TableSize(const char* const* table) {
    int n = 0;
    while (table[n]) ++n;
    return n;
}

}  // namespace

// No pattern contains 'x', so after this at least ten fields must be labelled before any table can
// match.
void CadenceDecision::Reset() {
    prevThreshCount = 0;
    prevWave = 0;
    std::fill(minRing, minRing + kRingLength, 0);
    expected = 'x';
    std::memset(history, 'x', kHistoryLength);
    history[kHistoryLength] = 0;
    hdMode = true;
}

bool CadenceDecision::LastTenIn(const char* const* table, int count) const {
    for (int i = 0; i < count; ++i)
        if (std::memcmp(history + kHistoryLength - 10, table[i], 10) == 0) return true;
    return false;
}

bool CadenceDecision::WholeIn(const char* const* table, int count) const {
    for (int i = 0; i < count; ++i)
        if (std::memcmp(history, table[i], kHistoryLength) == 0) return true;
    return false;
}

bool CadenceDecision::MatchPTable(char letter) const {
    return letter == 'p' && LastTenIn(kCadencePTable, TableSize(kCadencePTable));
}

bool CadenceDecision::MatchNTable(char letter) const {
    return letter == 'n' && LastTenIn(kCadenceNTable, TableSize(kCadenceNTable));
}

bool CadenceDecision::MatchOTable(char letter) const {
    if (letter == 'o')
        return LastTenIn(kCadenceO10Table, TableSize(kCadenceO10Table)) ||
               WholeIn(kCadenceO15Table, TableSize(kCadenceO15Table));
    return MatchNTable(letter);
}

int32_t CadenceDecision::Decide(int32_t a, int32_t b, int32_t d, bool* locked) {
    const Thresholds& t = hdMode ? kHD : kSD;
    const int32_t mn = std::min(a, prevWave);
    const int32_t mx = std::max(a, prevWave);
    // In 64 bits: a count far from the previous one must not overflow.
    const int64_t g = std::llabs(static_cast<int64_t>(b) - prevThreshCount);
    // Fails whenever b is 0; with b = 1 it still holds for a change of up to 99999.
    const bool scaled = static_cast<float>(b) * kThreshCountScale > static_cast<float>(g);
    const bool historyHint = std::strchr(history, 'o') != nullptr && std::strstr(history, "oo") == nullptr;
    const int32_t rmin = *std::min_element(minRing, minRing + kRingLength);
    const int32_t rmax = *std::max_element(minRing, minRing + kRingLength);
    const bool inRange = static_cast<int64_t>(mn) < static_cast<int64_t>(rmin) + kRingTolerance &&
                         static_cast<int64_t>(mn) >= static_cast<int64_t>(rmax) - kRingTolerance;
    const bool low1 = inRange && mn < t.t1 && rmax < t.t1;
    const bool low2 = inRange && mn < t.t2 && rmax < t.t2;

    char c = 'x';
    // In HD mode b = 5000 with d = 50 counts as a repeat only if a is below 1200; under b = 120, a
    // is not consulted.
    if (low1 && ((b < t.b1 && d < t.d) || (b < t.b2 && d < t.d && a < t.a1))) {
        c = 'o';
    } else if ((inRange && static_cast<float>(mx) >= static_cast<float>(mn) * t.r) || historyHint) {
        // Counts this close, such as 1000 and 1015, give no direction, so the expected letter is
        // kept. Two zero counts also end up here.
        if (static_cast<float>(mn) * kKeepRatio >= static_cast<float>(mx)) {
            c = expected;
        } else if (a < prevWave) {
            // The current count is the smaller one, so the field combs less with its successor. In
            // HD mode a minimum of 15000 passes low1 only and then needs historyHint as well.
            c = scaled && (low2 || (low1 && historyHint)) ? 'n' : 'x';
        } else {
            c = low2 || (low1 && historyHint) ? 'p' : 'x';
        }
    }

    char r;
    if (c == 'o') {
        // No pattern has an 'o' directly after a 'p', so the letter becomes 'n' here and is
        // matched against the N table and stored as such.
        if (history[kHistoryLength - 1] == 'p') c = 'n';
        r = a < prevWave ? 'n' : 'p';
        expected = 'p';
        if (!MatchOTable(c)) r = 'x';
    } else if (MatchPTable(c)) {
        // The first match after a miss finds 'x' expected and yields 'c', which does not lock; it
        // only sets the next expectation. With alternating letters, a matching 'p' therefore gives
        // 'c' and the 'n' after it locks.
        r = c == expected ? 'p' : 'c';
        expected = 'n';
    } else if (MatchNTable(c)) {
        r = c == expected ? 'n' : 'c';
        expected = 'p';
    } else {
        r = 'c';
        expected = 'x';
    }

    *locked = r == 'p' || r == 'n';
    // Must follow the matching, which needs the history without this letter, and the comparisons
    // with prevWave, which is overwritten here.
    Remember(c, a, b, mn);
    if (r == 'n') return kWeaveWithNext;
    if (r == 'p') return kWeaveWithPrevious;
    return kNoWeave;
}

void CadenceDecision::Remember(char letter, int32_t wave, int32_t threshCount, int32_t mn) {
    prevThreshCount = threshCount;
    prevWave = wave;
    // Moves fourteen letters down and leaves the terminating 0 in place, which strchr and strstr
    // in Decide rely on.
    std::memmove(history, history + 1, kHistoryLength - 1);
    history[kHistoryLength - 1] = letter;
    // A field that repeats an earlier one says nothing about the comb level of the stream.
    if (letter != 'o') {
        std::memmove(minRing, minRing + 1, (kRingLength - 1) * sizeof(minRing[0]));
        minRing[kRingLength - 1] = mn;
    }
}

}  // namespace compute
}  // namespace neb
