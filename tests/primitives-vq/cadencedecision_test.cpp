// The cadence decision on its own: classification of single calls from set-up states, and the
// pattern tables.
#include "CadenceDetection/cadencedecision.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using neb::compute::CadenceDecision;

struct State {
    std::string history = std::string(15, 'x');  // oldest first
    char expected = 'x';
    int32_t prevWave = 0;
    int32_t prevThreshCount = 0;
    std::vector<int32_t> ring = {0, 0, 0, 0, 0};
    bool hdMode = true;
};

void Apply(CadenceDecision& decision, const State& state) {
    decision.Reset();
    ASSERT_EQ(state.history.size(), 15u);
    std::memcpy(decision.history, state.history.data(), 15);
    decision.expected = state.expected;
    decision.prevWave = state.prevWave;
    decision.prevThreshCount = state.prevThreshCount;
    for (int i = 0; i < 5; ++i) decision.minRing[i] = state.ring[i];
    decision.hdMode = state.hdMode;
}

State WithLastTen(const char* lastTen, char expected, bool hdMode) {
    State state;
    state.history = "xxxxx" + std::string(lastTen);
    state.expected = expected;
    state.hdMode = hdMode;
    return state;
}

TEST(CadenceDecisionTest, ResetState) {
    CadenceDecision decision;
    decision.history[3] = 'p';
    decision.minRing[2] = 7;
    decision.Reset();
    EXPECT_STREQ(decision.history, "xxxxxxxxxxxxxxx");
    EXPECT_EQ(decision.expected, 'x');
    EXPECT_EQ(decision.minRing[2], 0);
    EXPECT_TRUE(decision.hdMode);
}

TEST(CadenceDecisionTest, DecidesFromState) {
    State oAfterP = WithLastTen("npnpnpnpnp", 'p', false);
    oAfterP.ring = {1, 2, 3, 4, 5};
    State hint;
    hint.history = "xxxxxxxxxxxoxxx";
    hint.prevWave = 1000;
    struct Case {
        const char* name;
        State state;
        int32_t wave, threshCount, maxDiff;
        int32_t pair;
        bool locked;
        char expected;
        char newest;
        std::vector<int32_t> ring;
    };
    const Case cases[] = {
        // Low counts after a reset: a repeated field, but fifteen 'x' match no O pattern.
        {"reset, all zero", State(), 0, 0, 0, 0, false, 'p', 'o', {0, 0, 0, 0, 0}},
        // A rising wave at a low comb level: 'p', matching the P table.
        {"p as expected", WithLastTen("pnpnpnpnpn", 'p', false), 1000, 5000, 200, 2, true, 'n', 'p', {0, 0, 0, 0, 0}},
        // The same 'p' against the expectation: no weave, and no lock.
        {"p not expected", WithLastTen("pnpnpnpnpn", 'x', false), 1000, 5000, 200, 0, false, 'n', 'p',
         {0, 0, 0, 0, 0}},
        // A repeat right after a 'p' is an 'n': stored so, matched in the N table, and the ring moves.
        {"o after p", oAfterP, 0, 0, 0, 2, true, 'p', 'n', {2, 3, 4, 5, 0}},
        // Equal waves fail the ratio test: 'x', no pattern, no lock.
        {"equal waves", [] {
             State s;
             s.prevWave = 1000;
             return s;
         }(),
         1000, 5000, 200, 0, false, 'x', 'x', {0, 0, 0, 0, 1000}},
        // With the hint, an unchanged wave repeats the expected letter, even 'x'.
        {"hint keeps x", hint, 1000, 5000, 200, 0, false, 'x', 'x', {0, 0, 0, 0, 1000}},
        // Small counts: a repeat by the HD thresholds only.
        {"HD repeat", State(), 500, 50, 50, 0, false, 'p', 'o', {0, 0, 0, 0, 0}},
        {"SD no repeat", WithLastTen("xxxxxxxxxx", 'x', false), 500, 50, 50, 0, false, 'x', 'p', {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CadenceDecision decision;
        Apply(decision, c.state);
        bool locked = !c.locked;
        EXPECT_EQ(decision.Decide(c.wave, c.threshCount, c.maxDiff, &locked), c.pair);
        EXPECT_EQ(locked, c.locked);
        EXPECT_EQ(decision.expected, c.expected);
        EXPECT_EQ(decision.history[14], c.newest);
        EXPECT_EQ(std::string(decision.history, 14), c.state.history.substr(1));
        EXPECT_EQ(std::vector<int32_t>(decision.minRing, decision.minRing + 5), c.ring);
        EXPECT_EQ(decision.prevWave, c.wave);
        EXPECT_EQ(decision.prevThreshCount, c.threshCount);
    }
}

// Locked means a weave: whatever the letters, the flag follows the pair code.
TEST(CadenceDecisionTest, LockedExactlyWhenWeaving) {
    CadenceDecision decision;
    decision.hdMode = false;
    uint32_t seed = 7;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int32_t wave = static_cast<int32_t>((seed >> 8) % 3000);
        const int32_t thresh = static_cast<int32_t>((seed >> 4) % 3000);
        const int32_t diff = static_cast<int32_t>(seed % 256);
        bool locked = false;
        const int32_t pair = decision.Decide(wave, thresh, diff, &locked);
        ASSERT_EQ(locked, pair != 0) << "call " << i;
        ASSERT_EQ(decision.history[15], 0);
    }
}

void SetHistory(CadenceDecision& decision, const std::string& letters) {
    decision.Reset();
    std::memcpy(decision.history + 15 - letters.size(), letters.data(), letters.size());
}

TEST(CadenceDecisionTest, EveryPatternMatchesItsWindow) {
    struct Table {
        const char* name;
        const char* const* patterns;
        size_t count;
        char letter;
        bool (CadenceDecision::*match)(char) const;
    };
    const Table tables[] = {
        {"P", neb::compute::kCadencePTable, 18, 'p', &CadenceDecision::MatchPTable},
        {"N", neb::compute::kCadenceNTable, 18, 'n', &CadenceDecision::MatchNTable},
        {"O10", neb::compute::kCadenceO10Table, 12, 'o', &CadenceDecision::MatchOTable},
        {"O15", neb::compute::kCadenceO15Table, 17, 'o', &CadenceDecision::MatchOTable},
    };
    size_t total = 0;
    for (const Table& table : tables) {
        size_t count = 0;
        for (; table.patterns[count]; ++count) {
            SCOPED_TRACE(std::string(table.name) + " " + table.patterns[count]);
            CadenceDecision decision;
            SetHistory(decision, table.patterns[count]);
            EXPECT_TRUE((decision.*table.match)(table.letter));
            // The table answers only for its own letter ('x' matches nothing).
            EXPECT_FALSE((decision.*table.match)('x'));
        }
        EXPECT_EQ(count, table.count) << table.name;
        total += count;
    }
    EXPECT_EQ(total, 65u);
}

TEST(CadenceDecisionTest, WindowsOutsideTheTablesDoNotMatch) {
    const char* windows[] = {"xxxxxxxxxx", "pppppppppp", "nnnnnnnnnn", "oooooooooo", "pnpnpnpnpx",
                             "xpnpnpnpnp", "npnpnpnpno", "ooooopnooo"};
    for (const char* window : windows) {
        SCOPED_TRACE(window);
        CadenceDecision decision;
        SetHistory(decision, window);
        for (char letter : {'p', 'n', 'o'}) {
            EXPECT_FALSE(decision.MatchPTable(letter));
            EXPECT_FALSE(decision.MatchNTable(letter));
            EXPECT_FALSE(decision.MatchOTable(letter));
        }
    }
    // A fifteen-letter O pattern needs the whole history: its last ten alone do not match.
    CadenceDecision decision;
    SetHistory(decision, std::string(neb::compute::kCadenceO15Table[0]).substr(5));
    EXPECT_FALSE(decision.MatchOTable('o'));
    // An 'n' matches the O table through the N table.
    SetHistory(decision, "npnpnpnpnp");
    EXPECT_TRUE(decision.MatchOTable('n'));
}

}  // namespace
