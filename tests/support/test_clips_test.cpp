// The clip generators and picture measures shared by the filter tests.
#include "test_clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace {

using cliptest::Plane;

// A plane whose rows are flat, row y holding rowValue(y).
template <class F>
Plane Rows(int width, int height, F rowValue) {
    // rowValue(y) must lie in 0..255, because the cast to uint8_t wraps anything else; the
    // steepest caller, 10 * y over 16 rows, ends at 150.
    Plane p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.at(x, y) = static_cast<uint8_t>(rowValue(y));
    return p;
}

TEST(TestClipsTest, PanMovesTheTextureBySeededSteps) {
    const std::vector<Plane> pan = cliptest::Pan(64, 16, 3, 3, 7);
    ASSERT_EQ(pan.size(), 3u);
    // Frame 2 stands 2 x 3 = 6 pixels further right in the texture than frame 0, so its column x
    // equals column x + 6 of frame 0. The loop stops at x = 57, since the last six columns of
    // frame 2 show texture that frame 0 does not reach.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x + 6 < 64; ++x) ASSERT_EQ(pan[2].at(x, y), pan[0].at(x + 6, y)) << x << "," << y;
    EXPECT_EQ(cliptest::Pan(64, 16, 3, 3, 7)[1], pan[1]);
    EXPECT_NE(cliptest::Pan(64, 16, 3, 3, 8)[1], pan[1]);
    const Plane texture = cliptest::BlurredTexture(96, 96, 1);
    const auto [low, high] = std::minmax_element(texture.data.begin(), texture.data.end());
    // The values are stretched to the full range, so the darkest sample lands exactly on 16 and
    // the brightest exactly on 235, not merely inside them.
    EXPECT_EQ(*low, 16);
    EXPECT_EQ(*high, 235);
    // Less blur leaves more detail.
    EXPECT_GT(cliptest::CombEnergy(cliptest::BlurredTexture(96, 96, 1, 1, 2)), 2 * cliptest::CombEnergy(texture));
}

// The texture by its definition, every tap clamped into the picture on its own: the generator,
// which reads rows straight and clamps only at the edges, must give the same bytes.
Plane PlainBlurredTexture(int width, int height, uint32_t seed, int r, int passes) {
    // The comparison by bytes holds only while both sides draw alike: one mt19937 value per
    // sample, row by row, reduced modulo 256. An extra draw or another order would give a
    // different texture for the same seed.
    std::mt19937 random(seed);
    std::vector<double> v(static_cast<size_t>(width) * height);
    for (double& d : v) d = static_cast<double>(random() % 256);
    // Takes the buffer as an argument because the horizontal pass reads v and the vertical pass
    // reads rows. x and y are clamped separately, so a tap beyond a corner reads the corner
    // sample.
    auto at = [&](const std::vector<double>& p, int x, int y) {
        return p[static_cast<size_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
    };
    for (int pass = 0; pass < passes; ++pass) {
        // Each direction writes to a buffer of its own. Blurring in place would feed samples
        // already averaged into the taps of their neighbours.
        std::vector<double> rows(v.size()), out(v.size());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double sum = 0;
                // With width 2 and r = 2, the taps for x = 0 are columns -2..2, which clamp to 0,
                // 0, 0, 1, 1. Repeated samples count as often as they are hit, so the divisor
                // stays 2r + 1 at the edges too.
                for (int k = -r; k <= r; ++k) sum += at(v, x + k, y);
                rows[static_cast<size_t>(y) * width + x] = sum / (2 * r + 1);
            }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double sum = 0;
                for (int k = -r; k <= r; ++k) sum += at(rows, x, y + k);
                out[static_cast<size_t>(y) * width + x] = sum / (2 * r + 1);
            }
        v = out;
    }
    // low and high are iterators into v, so v must not be changed until the last sample has been
    // scaled.
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    // A flat result, such as the 1 x 1 picture, has no range to stretch. The zero scale avoids a
    // division by zero and turns all its samples into 16.
    const double scale = *high > *low ? (235.0 - 16.0) / (*high - *low) : 0;
    Plane plane(width, height);
    // Adding 0.5 before floor rounds to the nearest level: the lowest value gives floor(16.5) = 16
    // and the highest about 235.5, hence 235.
    for (size_t i = 0; i < v.size(); ++i)
        plane.data[i] = static_cast<uint8_t>(std::clamp(std::floor(16.0 + (v[i] - *low) * scale + 0.5), 0.0, 255.0));
    return plane;
}

TEST(TestClipsTest, BlurredTextureRepeatsItsEdges) {
    // Pictures narrower or lower than the blur, and larger ones.
    const struct {
        int width, height, radius, passes;
    } cases[] = {{1, 1, 2, 3}, {2, 3, 2, 2}, {5, 9, 3, 3}, {17, 4, 2, 2}, {40, 30, 1, 1}, {33, 21, 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " radius " << c.radius << " passes " << c.passes);
        EXPECT_EQ(cliptest::BlurredTexture(c.width, c.height, 9, c.radius, c.passes),
                  PlainBlurredTexture(c.width, c.height, 9, c.radius, c.passes));
    }
}

TEST(TestClipsTest, BilinearWindowRepeatsThePicturesEdges) {
    const Plane picture = cliptest::BlurredTexture(23, 17, 4);
    // Inside, across each edge, across all of them and wholly outside.
    const struct {
        double x, y;
        int width, height;
    } cases[] = {{3.25, 2.5, 9, 7}, {-2.75, 4.5, 8, 5}, {17.5, 1.125, 9, 6}, {5.5, -3.25, 6, 8},
                 {2.0, 12.75, 7, 9},  {-4.5, -3.5, 32, 25}, {30.25, 20.5, 4, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        // floor, not a cast alone, because a cast truncates towards zero: x = -2.75 must give
        // column -3 with weight 0.25, where truncation would give -2 and a negative weight of
        // -0.75.
        const int ix = int(std::floor(c.x)), iy = int(std::floor(c.y));
        const double fx = c.x - ix, fy = c.y - iy;
        Plane expected(c.width, c.height);
        for (int row = 0; row < c.height; ++row)
            for (int col = 0; col < c.width; ++col) {
                // Each of the four neighbours is clamped on its own. For the window at (30.25,
                // 20.5), wholly outside the 23 x 17 picture, they all become sample (22, 16), so
                // the expected window is one flat value.
                const int sx = ix + col, sy = iy + row;
                const double top = picture.clamped(sx, sy) * (1 - fx) + picture.clamped(sx + 1, sy) * fx;
                const double bottom = picture.clamped(sx, sy + 1) * (1 - fx) + picture.clamped(sx + 1, sy + 1) * fx;
                expected.at(col, row) = static_cast<uint8_t>(std::floor(top * (1 - fy) + bottom * fy + 0.5));
            }
        EXPECT_EQ(cliptest::BilinearWindow(picture, c.x, c.y, c.width, c.height), expected);
    }
}

TEST(TestClipsTest, InterlaceTakesTheFirstFrameOnTheFirstFieldsRows) {
    const Plane a(4, 6, 10), b(4, 6, 20);
    for (bool topFirst : {true, false}) {
        SCOPED_TRACE(topFirst);
        const Plane woven = cliptest::Interlace(a, b, topFirst);
        // The comparison with topFirst swaps the parity: when it is false, odd rows give false ==
        // false and so expect 10, the first frame, while even rows expect 20.
        for (int y = 0; y < 6; ++y) EXPECT_EQ(woven.at(3, y), ((y % 2 == 0) == topFirst) ? 10 : 20) << y;
    }
}

TEST(TestClipsTest, TelecineGivesThreeTwoPulldown) {
    // Each film frame is filled with its own 1-based number, which the table below uses too; hence
    // the - 1 where it indexes film. The four frames give 3 + 2 + 3 + 2 = 10 fields, exactly five
    // video frames with nothing left over.
    const std::vector<Plane> film = {Plane(4, 4, 1), Plane(4, 4, 2), Plane(4, 4, 3), Plane(4, 4, 4)};
    // (first field's film frame, second field's) for AA AB BC CC DD.
    const int expected[5][2] = {{1, 1}, {1, 2}, {2, 3}, {3, 3}, {4, 4}};
    for (bool topFirst : {true, false}) {
        SCOPED_TRACE(topFirst);
        const std::vector<Plane> video = cliptest::Telecine32(film, topFirst);
        ASSERT_EQ(video.size(), 5u);
        for (int f = 0; f < 5; ++f) {
            EXPECT_EQ(video[f], cliptest::Interlace(film[expected[f][0] - 1], film[expected[f][1] - 1], topFirst))
                << f;
        }
    }
}

TEST(TestClipsTest, NoiseHasTheAskedSpreadAndFollowsTheSeed) {
    // Grey 128 lies about 25 standard deviations from both 0 and 255, so clamping cannot distort
    // the measured mean or spread.
    const Plane grey(256, 256, 128);
    const Plane noisy = cliptest::AddGaussianNoise(grey, 5.0, 3);
    double sum = 0, squares = 0;
    for (uint8_t v : noisy.data) sum += v - 128.0, squares += (v - 128.0) * (v - 128.0);
    const double n = static_cast<double>(noisy.data.size());
    // Over 65536 samples the mean has a standard error of 5 / 256, about 0.02, so 0.1 leaves
    // roughly five of them. The spread below is measured around 128 and not around the sample
    // mean; rounding to whole levels raises it only to about 5.008.
    EXPECT_NEAR(sum / n, 0.0, 0.1);
    EXPECT_NEAR(std::sqrt(squares / n), 5.0, 0.15);
    EXPECT_EQ(cliptest::AddGaussianNoise(grey, 5.0, 3), noisy);
    EXPECT_NE(cliptest::AddGaussianNoise(grey, 5.0, 4), noisy);
}

TEST(TestClipsTest, DctQuantisationMakesBlocksThatGrowWithTheStep) {
    // The size is a whole number of blocks, and a flat block has no coefficient but DC. 640 / 16 =
    // 40 steps exactly, so quantising loses nothing and the picture must come back unchanged.
    const Plane flat(24, 16, 80);  // DC 640, a whole number of steps of 16
    EXPECT_EQ(cliptest::DctQuantise(flat, 16), flat);
    const Plane texture = cliptest::BlurredTexture(128, 64, 5);
    // An unquantised texture has no reason to step harder on the 8-pixel grid than elsewhere, so
    // its ratio stays near 1. This is the baseline for the coarse result below.
    EXPECT_LT(cliptest::Blockiness(texture), 1.15);
    const Plane fine = cliptest::DctQuantise(texture, 4), coarse = cliptest::DctQuantise(texture, 24);
    EXPECT_GT(cliptest::Psnr(texture, fine), cliptest::Psnr(texture, coarse));
    EXPECT_GT(cliptest::Blockiness(coarse), 1.5);
    // A width that is no multiple of 8 keeps its size.
    EXPECT_EQ(cliptest::DctQuantise(cliptest::BlurredTexture(21, 11, 5), 8).width, 21);
}

TEST(TestClipsTest, BandedRampStepsInWholeBands) {
    const Plane ramp = cliptest::BandedRamp(256, 4, 40, 100, 4);
    std::set<int> levels(ramp.data.begin(), ramp.data.end());
    EXPECT_EQ(*levels.begin(), 40);
    EXPECT_EQ(*levels.rbegin(), 100);
    // From 40 to 100 in steps of 4 there are 60 / 4 = 15 steps, hence 16 levels; a skipped band
    // would lower the count.
    EXPECT_EQ(levels.size(), 16u);
    for (int v : levels) EXPECT_EQ((v - 40) % 4, 0) << v;
    for (int x = 1; x < 256; ++x) EXPECT_GE(ramp.at(x, 3), ramp.at(x - 1, 3));
}

TEST(TestClipsTest, TextOnGreyHasInkAndStrongEdges) {
    const Plane text = cliptest::TextOnGrey(160, 120);
    const std::set<int> values(text.data.begin(), text.data.end());
    // Exact equality of the sets rules out any intermediate grey. Ink and ground differ by 104,
    // above the default edge threshold of 64, so the outlines of the ink count as strong edges in
    // the mask below.
    EXPECT_EQ(values, (std::set<int>{24, 128}));
    const std::vector<uint8_t> zone = cliptest::RingZoneMask(text);
    EXPECT_GT(std::count(zone.begin(), zone.end(), 1), 1000);
}

TEST(TestClipsTest, PsnrOfKnownErrors) {
    const Plane a(8, 8, 100), b(8, 8, 101);
    // An error of 1 on all samples gives a mean squared error of 1, so the result is 10 log10(255
    // x 255) = 48.1308 dB.
    EXPECT_NEAR(cliptest::Psnr(a, b), 48.1308, 1e-3);
    EXPECT_TRUE(std::isinf(cliptest::Psnr(a, a)));
    Plane c = a;
    c.at(0, 0) = 110;  // an error of 10 on one sample, masked out below
    std::vector<uint8_t> mask(64, 1);
    mask[0] = 0;
    EXPECT_TRUE(std::isinf(cliptest::Psnr(a, c, mask)));
    // Without the mask the one squared error of 100 is averaged over all 64 samples, giving a mean
    // squared error of 100 / 64.
    EXPECT_NEAR(cliptest::Psnr(a, c), 10 * std::log10(255.0 * 255.0 * 64 / 100), 1e-9);
}

TEST(TestClipsTest, CombEnergyAndBlockinessOfKnownPictures) {
    struct Case {
        const char* name;
        Plane picture;
        double comb;
        double blockiness;
    };
    // Alternating rows give |2 x 100 - 0 - 0| = 200 on inner rows, and equal steps on and off the
    // grid. A linear ramp has no second difference. In the last case rows 7 and 8 give 90 each
    // over 14 inner rows, and the only steps lie between them, on the grid line, so the divisor of
    // the blockiness is 0.
    const Case cases[] = {
        {"flat", Plane(16, 16, 50), 0.0, 1.0},
        {"alternating rows", Rows(16, 16, [](int y) { return y % 2 ? 100 : 0; }), 200.0, 1.0},
        {"ramp of rows", Rows(16, 16, [](int y) { return 10 * y; }), 0.0, 1.0},
        {"steps on the grid only", Rows(16, 16, [](int y) { return y < 8 ? 0 : 90; }), 90.0 * 2 / 14, INFINITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(cliptest::CombEnergy(c.picture), c.comb);
        // EXPECT_DOUBLE_EQ accepts two equal infinities, so the INFINITY case needs no branch of
        // its own.
        EXPECT_DOUBLE_EQ(cliptest::Blockiness(c.picture), c.blockiness);
    }
}

TEST(TestClipsTest, RingZoneLiesBesideTheEdge) {
    // The step of 180 between columns 9 and 10 exceeds the default threshold of 64. It runs
    // through all four rows, so the zone is the same in each row and checking row 0 below is
    // enough.
    Plane edge(32, 4, 200);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) edge.at(x, y) = 20;
    const std::vector<uint8_t> zone = cliptest::RingZoneMask(edge);
    for (int x = 0; x < 32; ++x) {
        // Columns 9 and 10 are the edge itself.
        const bool inZone = (x >= 4 && x <= 8) || (x >= 11 && x <= 15);
        EXPECT_EQ(zone[static_cast<size_t>(x)], inZone ? 1 : 0) << x;
    }
    Plane ringing = edge;
    ringing.at(12, 1) = 190;
    ringing.at(30, 1) = 0;  // outside the zone: not counted
    // The zone holds 10 columns x 4 rows = 40 samples, and the one error inside it is 10, so the
    // mean squared error is 100 / 40.
    EXPECT_NEAR(cliptest::RingZonePsnr(edge, ringing), 10 * std::log10(255.0 * 255.0 * 40 / 100), 1e-9);
}

TEST(TestClipsTest, MatchingFrameFindsTheEqualOne) {
    const std::vector<Plane> frames = {Plane(4, 4, 1), Plane(4, 4, 2), Plane(4, 4, 2)};
    // Frames 1 and 2 are equal, so this also fixes that the lowest index wins.
    EXPECT_EQ(cliptest::MatchingFrame(Plane(4, 4, 2), frames), 1);
    EXPECT_EQ(cliptest::MatchingFrame(Plane(4, 4, 3), frames), -1);
    // Filled with 1 like frame 0 but half as high: equality covers the dimensions, so it must not
    // match.
    EXPECT_EQ(cliptest::MatchingFrame(Plane(4, 2, 1), frames), -1);
}

TEST(TestClipsTest, ShakenClipWindowsATexturedBaseAlongItsPath) {
    const cliptest::ShakenClip clip = cliptest::MakeShakenClip(320, 180, 30, true, 5);
    ASSERT_EQ(clip.base.width, 480);
    ASSERT_EQ(clip.base.height, 270);
    ASSERT_EQ(clip.frames.size(), 30u);
    const auto [low, high] = std::minmax_element(clip.base.data.begin(), clip.base.data.end());
    EXPECT_GE(*low, 40);
    EXPECT_LE(*high, 220);
    // No 16 x 16 block is flat, or the motion search would have nothing to hold on to there.
    for (int by = 0; by + 16 <= clip.base.height; by += 16)
        for (int bx = 0; bx + 16 <= clip.base.width; bx += 16) {
            // Starting from the opposite ends of the range lets the first sample set both bounds.
            // The explicit int in min and max is needed because the arguments are an int and a
            // uint8_t.
            int lo = 255, hi = 0;
            for (int y = by; y < by + 16; ++y)
                for (int x = bx; x < bx + 16; ++x) {
                    lo = std::min<int>(lo, clip.base.at(x, y));
                    hi = std::max<int>(hi, clip.base.at(x, y));
                }
            ASSERT_GE(hi - lo, 8) << bx << "," << by;
        }
    EXPECT_EQ(clip.frames[17], cliptest::BilinearWindow(clip.base, clip.x[17], clip.y[17], 320, 180));
    // Without shake the pan alone, centred in the base; the shake stays within its amplitudes
    // around it, and is really there.
    const cliptest::ShakenClip still = cliptest::MakeShakenClip(320, 180, 30, false, 5);
    // Switching the shake off must leave the base as it was for the same seed; otherwise the two
    // paths compared below would belong to different clips.
    EXPECT_EQ(still.base, clip.base);
    double spreadX = 0, spreadY = 0;
    for (size_t t = 0; t < clip.x.size(); ++t) {
        // The base is 480 - 320 = 160 pixels wider than a frame, so the centred position is 80.
        // The pan covers 29 pixels in 30 frames and is centred too, so it starts at 80 - 14.5 =
        // 65.5. Vertically there is no pan, and (270 - 180) / 2 = 45.
        ASSERT_DOUBLE_EQ(still.x[t], 65.5 + double(t));
        ASSERT_DOUBLE_EQ(still.y[t], 45);
        const double sx = std::abs(clip.x[t] - still.x[t]), sy = std::abs(clip.y[t] - still.y[t]);
        // The bounds are the sums of the three sine amplitudes, reached only if all peak together:
        // 6 + 3 + 1.5 = 10.5 in x and 4 + 2 + 1 = 7 in y. The 1e-9 allows for floating-point
        // rounding.
        ASSERT_LE(sx, 10.5 + 1e-9);
        ASSERT_LE(sy, 7.0 + 1e-9);
        spreadX = std::max(spreadX, sx), spreadY = std::max(spreadY, sy);
    }
    EXPECT_GT(spreadX, 3);
    EXPECT_GT(spreadY, 2);
    EXPECT_EQ(cliptest::MakeShakenClip(64, 36, 2, true, 5).x, cliptest::MakeShakenClip(64, 36, 2, true, 5).x);
    EXPECT_NE(cliptest::MakeShakenClip(64, 36, 2, true, 6).x, cliptest::MakeShakenClip(64, 36, 2, true, 5).x);
}

TEST(TestClipsTest, JoltedClipWindowsACartoonWithinItsAmplitude) {
    const cliptest::ShakenClip clip = cliptest::MakeJoltedClip(320, 180, 30, 8.0, 3);
    ASSERT_EQ(clip.base, cliptest::CartoonScene(480, 270));
    ASSERT_EQ(clip.frames.size(), 30u);
    EXPECT_EQ(clip.frames[11], cliptest::BilinearWindow(clip.base, clip.x[11], clip.y[11], 320, 180));
    // Independent jolts around the centred window, up to the amplitude and really that large.
    double spreadX = 0, spreadY = 0;
    for (size_t t = 0; t < clip.x.size(); ++t) {
        // The centred corner is half the spare size: (480 - 320) / 2 = 80 and (270 - 180) / 2 =
        // 45.
        ASSERT_LE(std::abs(clip.x[t] - 80), 8.0);
        ASSERT_LE(std::abs(clip.y[t] - 45), 8.0);
        spreadX = std::max(spreadX, std::abs(clip.x[t] - 80)), spreadY = std::max(spreadY, std::abs(clip.y[t] - 45));
    }
    EXPECT_GT(spreadX, 6);
    EXPECT_GT(spreadY, 6);
    EXPECT_NE(cliptest::MakeJoltedClip(64, 36, 2, 8.0, 4).x, clip.x);
    // The sky is flat, and below the horizon the path's upper edge lies where CartoonPath says:
    // the samples cross the middle of its two sides half a row above it.
    for (int x = 0; x < 480; x += 40) ASSERT_EQ(clip.base.at(x, 10), clip.base.at(0, 10)) << x;
    // The size passed is that of the base, 480 x 270, and not of a frame, because the crossings
    // are looked for in the base.
    const cliptest::SlantedEdge edge = cliptest::CartoonPath(480, 270);
    const double middle = (double(edge.above) + edge.below) / 2;
    for (int x = 350; x <= 400; x += 10) {
        // RowAt works in continuous positions, where pixel i has its centre at i + 0.5. So column
        // x is asked for at x + 0.5, and 0.5 is taken off the answer to turn it back into a row
        // index.
        const double row = edge.RowAt(x + 0.5) - 0.5;
        // A negative value means not found yet: it keeps the search going, and if no crossing
        // turns up it fails the comparison below.
        double crossing = -1;
        for (int r = int(row) - 3; r < int(row) + 3 && crossing < 0; ++r) {
            const double a = clip.base.at(x, r), b = clip.base.at(x, r + 1);
            // Looks for a fall from the brighter upper side to the darker lower one, and
            // interpolates between the two rows. With middle 100, a = 120 and b = 80 the crossing
            // is r + 0.5. The condition makes a greater than b, so the divisor cannot be 0.
            if (a >= middle && b < middle) crossing = r + (a - middle) / (a - b);
        }
        EXPECT_NEAR(crossing, row, 0.5) << x;
    }
}

TEST(TestClipsTest, PathOnlyClipsRenderTheSameFrames) {
    // Each pair holds the clip with its frames first and the path-only clip second, made from the
    // same arguments.
    const cliptest::ShakenClip made[][2] = {
        {cliptest::MakeShakenClip(320, 180, 12, true, 5), cliptest::MakeShakenPath(320, 180, 12, true, 5)},
        {cliptest::MakeJoltedClip(320, 180, 12, 8.0, 3), cliptest::MakeJoltedPath(320, 180, 12, 8.0, 3)}};
    for (const auto& [clip, path] : made) {
        ASSERT_EQ(path.base, clip.base);
        ASSERT_EQ(path.x, clip.x);
        ASSERT_EQ(path.y, clip.y);
        EXPECT_TRUE(path.frames.empty());
        EXPECT_EQ(path.width, 320);
        EXPECT_EQ(path.height, 180);
        ASSERT_EQ(clip.frames.size(), 12u);
        for (size_t t = 0; t < clip.frames.size(); ++t) EXPECT_EQ(path.Frame(t), clip.frames[t]) << t;
    }
}

TEST(TestClipsTest, RegistrationFindsASubPixelShift) {
    // Only the 960 x 540 base and the one frame matter here; the cases cut their own frames from
    // the base at known corners.
    const cliptest::ShakenClip clip = cliptest::MakeShakenClip(640, 360, 1, false, 9);
    const struct {
        double x, y, guessX, guessY;
    } cases[] = {{160.0, 90.0, 160, 90}, {123.37, 85.81, 140, 70}, {197.5, 101.25, 170, 120}, {31.8, 5.6, 20, 20}};
    for (const auto& c : cases) {
        const Plane frame = cliptest::BilinearWindow(clip.base, c.x, c.y, 640, 360);
        double x = 0, y = 0;
        ASSERT_TRUE(cliptest::RegisterInBase(frame, clip.base, c.guessX, c.guessY, &x, &y)) << c.x;
        EXPECT_NEAR(x, c.x, 0.1);
        EXPECT_NEAR(y, c.y, 0.1);
    }
    double x = 0, y = 0;
    // Even the leftmost searched position, 900 - 40 = 860, would put the 384-pixel-wide central
    // part past the right edge of the 960-pixel base, so no candidate remains.
    EXPECT_FALSE(cliptest::RegisterInBase(clip.frames[0], clip.base, 900, 90, &x, &y));
    // 20 % of 640 x 360 is the corner (128, 72), and 60 % is the size 384 x 216.
    EXPECT_EQ(cliptest::CentralWindow(clip.frames[0]), cliptest::BilinearWindow(clip.frames[0], 128, 72, 384, 216));
}

TEST(TestClipsTest, ResidualJitterIsTheSpreadAroundTheBestLine) {
    // Two leading outliers left out, then a line of slope 0.5 with a pattern that no line can
    // follow (its sum and its moment are 0), of RMS 1.
    std::vector<double> positions = {1000, -1000};
    // The sum is 1 - 1 - 1 + 1 = 0 and the moment 0 - 1 - 2 + 3 = 0. This holds only over whole
    // periods, so the eight positions from t = 2 to 9 take exactly two; a partial one would tilt
    // the fitted line.
    const double pattern[4] = {1, -1, -1, 1};
    for (int t = 2; t < 10; ++t) positions.push_back(3 + 0.5 * t + pattern[(t - 2) % 4]);
    double slope = 0;
    EXPECT_NEAR(cliptest::ResidualJitter(positions, 2, &slope), 1.0, 1e-12);
    EXPECT_NEAR(slope, 0.5, 1e-12);
    // A single position has no line to fit. The slope still holds 0.5 from the call above, so the
    // next check shows that it is overwritten with 0 and not left alone.
    EXPECT_EQ(cliptest::ResidualJitter({4.0}, 0, &slope), 0);
    EXPECT_EQ(slope, 0);
}

}  // namespace
