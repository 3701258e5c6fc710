#pragma once
// The host-side classifier of cadence detection. Once per field it takes three measurements of
// the field history (how strongly the measured field combs with the one after it, and how much
// the fields two apart differ), classifies the field with one letter, keeps the last fifteen
// letters and matches them against the pulldown patterns below. The answer says which stored
// pair of fields, if any, makes one progressive frame.
//
// Letters: 'p' and 'n' mark fields that belong with a neighbouring field of the other parity
// (they alternate along a telecined stream), 'o' a field that repeats the field of its parity two
// fields earlier, 'x' a field with no recognisable relation.
//
// The stream counts as locked only when the answer is a weave ('p' or 'n'): a field that matches
// no pattern is not part of a cadence, and ordinary interlaced video must reach the deinterlacer.
//
// Plain integer and single-precision arithmetic, no device access; not thread-safe (one per
// filter, called on the filter's thread).
#include <cstdint>

namespace neb {
namespace compute {

class CadenceDecision {
public:
    // Pair codes of Decide.
    static const int32_t kNoWeave = 0;
    static const int32_t kWeaveWithNext = 1;      // the measured field with the field after it
    static const int32_t kWeaveWithPrevious = 2;  // the measured field with the field before it

    static const int kHistoryLength = 15;
    static const int kRingLength = 5;

    CadenceDecision() { Reset(); }

    void Reset();

    // Classifies the measured field: `wave` pixels comb when it is interleaved with the field
    // after it, `threshCount` pixels differ by at least 20 between the fields before and after
    // it, `maxDiff` is the largest such difference. Answers a pair code; `locked` tells whether
    // the stream follows a cadence.
    int32_t Decide(int32_t wave, int32_t threshCount, int32_t maxDiff, bool* locked);

    // The pattern matches, on the history before `letter` is appended.
    bool MatchPTable(char letter) const;
    bool MatchNTable(char letter) const;
    bool MatchOTable(char letter) const;

    // The state, open so that the filter can set the mode and tests can set up a history.
    int32_t prevThreshCount;
    int32_t prevWave;
    int32_t minRing[kRingLength];  // last values of min(wave, prevWave) of fields not 'o', oldest first
    char expected;                 // the letter expected from the next matched field: 'p', 'n' or 'x'
    char history[kHistoryLength + 1];  // oldest first; history[14] is the newest, then a 0
    bool hdMode;                   // the HD thresholds; the filter sets it before every call

private:
    // The last ten letters, or the whole history, equal one pattern of `table`.
    bool LastTenIn(const char* const* table, int count) const;
    bool WholeIn(const char* const* table, int count) const;
    void Remember(char letter, int32_t wave, int32_t threshCount, int32_t mn);
};

// The pattern tables, exposed for tests: each ends with a null pointer.
extern const char* const kCadencePTable[];
extern const char* const kCadenceNTable[];
extern const char* const kCadenceO10Table[];
extern const char* const kCadenceO15Table[];

}  // namespace compute
}  // namespace neb
