// Real video through the desktop transform library, end to end, driven by our Media Foundation
// host as a Windows application would drive it: the library loaded with LoadLibraryW, the
// transform made by its export, devices and managers of the stand-ins, samples in every kind of
// memory, the synchronous and the asynchronous loop. One table of cases; each case is a clip, a
// host configuration, a script of host steps and the checks its outputs must pass.
//
// The kernel program cache is built once for all cases by a CTest fixture (ProgramCache.Build),
// in a folder of the build tree that every case's process uses as its application data.
#include <compat_opencl.h>
#include <compat_win32.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cstdio>
#include <ostream>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BLT/bltcolormatrices.h"
#include "BLT/bltcommon.h"
#include "blt_reference.h"
#include "mfhost.h"
#include "nebtransformattributes.h"
#include "test_clips.h"
#include "test_support.h"

namespace {

using namespace mfhost;
using cliptest::Plane;
using Frame = std::vector<BYTE>;

// The library and every test process share the program cache below this folder.
struct AppData {
    AppData() { setenv("APPDATA", NEB_E2E_APPDATA, 1); }
} g_appData;

// ---- clips -------------------------------------------------------------------------------------

enum class ClipKind {
    Pattern,         // a pan over a texture with moving chroma gradients and a sharp bar
    Noisy,           // the pattern with Gaussian noise on the luma
    Blocky,          // the pattern coarsely quantised in 8 x 8 blocks, with text on a flat field
    Banded,          // a ramp in flat bands four levels apart
    FieldsPan,       // interlaced: the fields of a 60p pan, top first
    Telecine,        // interlaced: 3:2 telecine of a 24p pan, top first
    TelecineBottomFirst,  // the same telecined bottom field first
    Shaken,          // a pan of one pixel a frame with a hand shake, over a still picture
    IndexedFields,   // FieldsPan, every field showing its own index
    IndexedFilm,     // Telecine, every film frame showing its own index
    IndexedCutFilm,  // IndexedFilm cut after the telecine: the cut ends a five-field cycle after
                     // its second field, where a film frame's first field is woven and its second
                     // has no partner
    IndexedFrames,   // progressive frames of a still texture, every frame showing its own index
    IndexedJoinedOrders,  // film and video of both field orders joined, every picture showing its
                          // own index: where the order changes, two neighbouring fields share a
                          // parity
};

// A picture of the clip at its time: what a host must be shown then.
struct Moment {
    LONGLONG time = 0, duration = 0;
    int index = 0;
    bool operator==(const Moment& other) const {
        return time == other.time && duration == other.duration && index == other.index;
    }
};

void PrintTo(const Moment& moment, std::ostream* out) {
    *out << "{" << moment.time << ", " << moment.duration << ", #" << moment.index << "}";
}

struct Clip {
    int width = 0, height = 0;
    std::vector<Frame> frames;   // what the host feeds
    std::vector<Plane> clean;    // progressive clips: the luma before noise or blocking
    std::vector<Plane> truth;    // fields of a pan: the 60p frames; telecine: the film frames
    // Indexed clips: every picture the clip shows, in order (a field of an interlaced frame stands
    // for its half of the frame's time), with the index it shows; `frameOf` is its input frame.
    std::vector<Moment> moments;
    std::vector<int> frameOf;
    std::vector<bool> bottomFirst;  // each frame's field order, where it changes within the clip
    // Edited clips: whether each segment is film, and each field's segment; `truth` holds the
    // pictures, which a film segment's woven outputs show exactly.
    std::vector<bool> segmentIsFilm;
    std::vector<size_t> segmentOf;
};

Frame PackNV12(const Plane& luma, int frame) {
    const int w = luma.width, h = luma.height;
    Frame nv12(size_t(w) * h * 3 / 2);
    std::copy(luma.data.begin(), luma.data.end(), nv12.begin());
    BYTE* chroma = nv12.data() + size_t(w) * h;
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            chroma[size_t(y) * w + 2 * x] = BYTE(64 + (x * 3 + frame * 2) % 128);
            chroma[size_t(y) * w + 2 * x + 1] = BYTE(64 + (y * 5 + frame) % 128);
        }
    }
    return nv12;
}

Frame PackGreyNV12(const Plane& luma) {
    Frame nv12(size_t(luma.width) * luma.height * 3 / 2, 128);
    std::copy(luma.data.begin(), luma.data.end(), nv12.begin());
    return nv12;
}

Plane LumaOf(const Frame& nv12, int width, int height) {
    Plane plane(width, height);
    std::copy(nv12.begin(), nv12.begin() + size_t(width) * height, plane.data.begin());
    return plane;
}

// A moving texture with a sharp vertical bar that walks right, two pixels a frame.
std::vector<Plane> PatternLuma(int width, int height, int frames) {
    std::vector<Plane> pan = cliptest::Pan(width, height, frames, 2, 7);
    for (int k = 0; k < frames; ++k)
        for (int y = height / 4; y < height * 3 / 4; ++y)
            for (int x = 0; x < 6; ++x) pan[k].at((10 + 2 * k + x) % width, y) = 235;
    return pan;
}

// ---- pictures that carry their index -----------------------------------------------------------

// Bit b of the index's Gray code fills the cell of column 1 + b in row 1 of a grid of 16-pixel
// cells, bright for 1 and dark for 0; its complement fills the cell below in row 3. Neighbouring
// indices differ in one cell, so a motion-adaptive stage never sees a cell flicker between
// fields. Every stage keeps such flat cells on their side of mid-grey, so the index of an output
// is read exactly, and a picture mixed of two indices reads as none.
constexpr int kCell = 16, kIndexBits = 7;

void FillCell(Plane* luma, int column, int row, uint8_t value) {
    for (int y = row * kCell; y < (row + 1) * kCell; ++y)
        for (int x = column * kCell; x < (column + 1) * kCell; ++x) luma->at(x, y) = value;
}

Plane WithIndex(Plane luma, int index) {
    const int gray = index ^ (index >> 1);
    for (int b = 0; b < kIndexBits; ++b) {
        const bool bit = (gray >> b) & 1;
        FillCell(&luma, 1 + b, 1, bit ? 220 : 30);
        FillCell(&luma, 1 + b, 3, bit ? 30 : 220);
    }
    return luma;
}

// 1 or 0 when the middle of the cell (8 x 8 pixels) lies wholly on one side of mid-grey, else -1.
int CellBit(const Plane& luma, int column, int row) {
    int bright = 0;
    for (int y = row * kCell + 4; y < row * kCell + 12; ++y)
        for (int x = column * kCell + 4; x < column * kCell + 12; ++x) bright += luma.at(x, y) > 128;
    return bright == 64 ? 1 : bright == 0 ? 0 : -1;
}

// The index a luma plane shows; -1 when a cell is unclear or disagrees with its complement.
int IndexShown(const Plane& luma) {
    int gray = 0;
    for (int b = 0; b < kIndexBits; ++b) {
        const int bit = CellBit(luma, 1 + b, 1);
        const int complement = CellBit(luma, 1 + b, 3);
        if (bit < 0 || complement < 0 || bit == complement) return -1;
        gray |= bit << b;
    }
    int index = gray;
    for (int shift = 1; shift < kIndexBits; shift <<= 1) index ^= index >> shift;
    return index;
}

// The host's time of frame `index`: index x 10^7 / fps, at 30 frames a second.
LONGLONG TimeOf(int index) { return LONGLONG(index) * 10000000 / 30; }
constexpr LONGLONG kFrameDuration = 10000000 / 30;

// Field j of an interlaced clip: the first or second half of frame j / 2.
Moment FieldMoment(int field, int index) {
    return {TimeOf(field / 2) + (field % 2) * (kFrameDuration / 2), kFrameDuration / 2, index};
}

Clip MakeClip(ClipKind kind, int width, int height, int frames) {
    Clip clip;
    clip.width = width;
    clip.height = height;
    switch (kind) {
        case ClipKind::Pattern:
        case ClipKind::Noisy:
        case ClipKind::Blocky: {
            clip.clean = PatternLuma(width, height, frames);
            if (kind == ClipKind::Blocky) {
                const Plane text = cliptest::TextOnGrey(width, height / 2);
                for (Plane& luma : clip.clean)
                    for (int y = 0; y < height / 2; ++y)
                        for (int x = 0; x < width; ++x) luma.at(x, y) = text.at(x, y);
            }
            for (int k = 0; k < frames; ++k) {
                Plane luma = clip.clean[k];
                if (kind == ClipKind::Noisy) luma = cliptest::AddGaussianNoise(luma, 8.0, 100 + k);
                if (kind == ClipKind::Blocky) luma = cliptest::DctQuantise(luma, 24.0);
                clip.frames.push_back(PackNV12(luma, k));
            }
            break;
        }
        case ClipKind::Banded:
            for (int k = 0; k < frames; ++k) {
                clip.clean.push_back(cliptest::BandedRamp(width, height, 60, 100, 1));
                clip.frames.push_back(PackGreyNV12(cliptest::BandedRamp(width, height, 60, 100, 4)));
            }
            break;
        case ClipKind::FieldsPan:
            clip.truth = cliptest::Pan(width, height, 2 * frames, 3, 2024, 1, 2);
            for (int k = 0; k < frames; ++k)
                clip.frames.push_back(PackGreyNV12(cliptest::Interlace(clip.truth[2 * k], clip.truth[2 * k + 1], true)));
            break;
        case ClipKind::Telecine:
        case ClipKind::TelecineBottomFirst: {
            // Four film frames make five video frames.
            const bool topFirst = kind == ClipKind::Telecine;
            clip.truth = cliptest::Pan(width, height, (frames * 4 + 4) / 5 + 1, 4, 13);
            for (const Plane& woven : cliptest::Telecine32(clip.truth, topFirst)) {
                if (int(clip.frames.size()) == frames) break;
                clip.frames.push_back(PackGreyNV12(woven));
            }
            break;
        }
        case ClipKind::Shaken:
            clip.clean = cliptest::MakeShakenClip(width, height, frames, true, 17).frames;
            for (const Plane& luma : clip.clean) clip.frames.push_back(PackGreyNV12(luma));
            break;
        case ClipKind::IndexedFields: {
            const std::vector<Plane> pan = cliptest::Pan(width, height, 2 * frames, 3, 2024, 1, 2);
            for (int k = 0; k < frames; ++k)
                clip.frames.push_back(PackGreyNV12(
                    cliptest::Interlace(WithIndex(pan[2 * k], 2 * k), WithIndex(pan[2 * k + 1], 2 * k + 1), true)));
            for (int j = 0; j < 2 * frames; ++j) {
                clip.moments.push_back(FieldMoment(j, j));
                clip.frameOf.push_back(j / 2);
            }
            break;
        }
        case ClipKind::IndexedFilm: {
            // Four film frames make five video frames: 3, 2, 3, 2, ... fields each.
            const int filmFrames = (frames * 4 + 4) / 5 + 1;
            const std::vector<Plane> pan = cliptest::Pan(width, height, filmFrames, 4, 13, 1, 2);
            std::vector<Plane> film;
            for (int f = 0; f < filmFrames; ++f) film.push_back(WithIndex(pan[f], f));
            const std::vector<Plane> video = cliptest::Telecine32(film, true);
            for (int k = 0; k < frames; ++k) clip.frames.push_back(PackGreyNV12(video[k]));
            for (int f = 0, j = 0; j < 2 * frames; ++f)
                for (int repeat = f % 2 ? 2 : 3; repeat > 0 && j < 2 * frames; --repeat, ++j) {
                    clip.moments.push_back(FieldMoment(j, f));
                    clip.frameOf.push_back(j / 2);
                }
            break;
        }
        case ClipKind::IndexedCutFilm: {
            // 42 fields of one film, then 44 of another that start at the fourth field of a cycle.
            const cliptest::EditedClip edited =
                cliptest::MakeEditedClip(width, height, {{true, 0, 42}, {true, 3, 44}}, 29);
            std::vector<Plane> pictures;
            for (size_t p = 0; p < edited.pictures.size(); ++p)
                pictures.push_back(WithIndex(edited.pictures[p], int(p)));
            const std::vector<Plane> video = cliptest::WeaveFields(pictures, edited.fields, true);
            for (int k = 0; k < frames && k < int(video.size()); ++k) clip.frames.push_back(PackGreyNV12(video[k]));
            for (int j = 0; j < 2 * int(clip.frames.size()); ++j) {
                clip.moments.push_back(FieldMoment(j, int(edited.fields[j])));
                clip.frameOf.push_back(j / 2);
            }
            break;
        }
        case ClipKind::IndexedJoinedOrders: {
            // Segments of whole frames: top-first film, bottom-first film, bottom-first video,
            // top-first film.
            const std::vector<cliptest::ClipSegment> segments = {
                {true, 0, 36}, {true, 2, 38, false}, {false, 0, 12, false}, {true, 1, 40}};
            const cliptest::EditedClip edited = cliptest::MakeEditedClip(width, height, segments, 31);
            for (size_t p = 0; p < edited.pictures.size(); ++p)
                clip.truth.push_back(WithIndex(edited.pictures[p], int(p)));
            for (const cliptest::ClipSegment& segment : segments) clip.segmentIsFilm.push_back(segment.film);
            clip.segmentOf = edited.segmentOf;
            const std::vector<Plane> video = cliptest::WeaveFields(clip.truth, edited.fields, edited.topFirst);
            for (int k = 0; k < frames && k < int(video.size()); ++k) {
                clip.frames.push_back(PackGreyNV12(video[k]));
                clip.bottomFirst.push_back(!edited.topFirst[k]);
            }
            for (int j = 0; j < 2 * int(clip.frames.size()); ++j) {
                clip.moments.push_back(FieldMoment(j, int(edited.fields[j])));
                clip.frameOf.push_back(j / 2);
            }
            break;
        }
        case ClipKind::IndexedFrames: {
            const Plane texture = cliptest::BlurredTexture(width, height, 33, 2, 2);
            for (int k = 0; k < frames; ++k) {
                clip.frames.push_back(PackGreyNV12(WithIndex(texture, k)));
                clip.moments.push_back({TimeOf(k), kFrameDuration, k});
                clip.frameOf.push_back(k);
            }
            break;
        }
    }
    return clip;
}

// The moments of frames first .. first + count - 1.
std::vector<Moment> MomentsOf(const Clip& clip, int first, int count) {
    std::vector<Moment> moments;
    for (size_t i = 0; i < clip.moments.size(); ++i)
        if (clip.frameOf[i] >= first && clip.frameOf[i] < first + count) moments.push_back(clip.moments[i]);
    return moments;
}

FrameSource SourceOf(const Clip& clip) {
    return [&clip](int index, std::vector<BYTE>* nv12) {
        if (index < 0 || index >= int(clip.frames.size())) return false;
        *nv12 = clip.frames[index];
        return true;
    };
}

// ---- cases -------------------------------------------------------------------------------------

// The host's steps.
enum class Script {
    Plain,        // every frame, then a drain
    FlushMidway,  // half the frames, a flush, a new start, the other half and a drain
    TwoDrains,    // every frame and a drain, then a second drain at once
    DeviceReset,  // half the frames and a drain, a new device behind the manager, a drain,
                  // then the other half on the new device and a drain
    ShortThenLong,  // the first kShortRun frames and a drain, then the others and a drain
};

constexpr int kShortRun = 4;

// What the outputs must show beyond the checks every case passes.
enum class Expect {
    SameAsInput,       // NV12 at the input size, equal to the input byte for byte
    RgbReference,      // RGB32 at the output size, within 2 codes of the CPU reference
    Changed,           // every frame passes and the picture is not the input
    LumaChanged,       // changed, the chroma equal to the input's byte for byte
    DenoiseImproves,   // changed, and the Y-PSNR against the clean source rises
    DemoSplit,         // left half: the input; right half: the denoise output
    TwoPerFrame,       // two progressive outputs per input frame, no combs
    OnePerField,       // the same with the directional deinterlacer
    TelecineLocks,     // film frames come back byte for byte once the cadence is locked
    Stabilized,        // changed, every frame in order, with its time
    EveryFrameFails,   // no output, no crash, the drain completes
    EachPictureAtItsTime,  // every picture of an indexed clip once, in order, at its own time
};

struct Case {
    const char* name;
    ClipKind clip;
    int width, height, frames;
    HostMode mode;
    HostDevice device;
    InputMemory input;
    OutputFormat output;
    UINT32 outWidth, outHeight;
    std::vector<std::pair<GUID, UINT32>> attributes;
    Script script;
    Expect expect;
    bool copyingPaths;  // sharing and the vendor's image functions switched off
};

constexpr auto S = HostMode::Sync;
constexpr auto A = HostMode::Async;
constexpr auto D11 = HostDevice::D3D11;
constexpr auto D9 = HostDevice::D3D9;
constexpr auto NoDevice = HostDevice::None;
constexpr auto Host1D = InputMemory::Host1D;
constexpr auto Host2D = InputMemory::Host2D;
constexpr auto Tex = InputMemory::Texture;
constexpr auto Slice = InputMemory::TextureArraySlice;
constexpr auto Surf = InputMemory::Surface9;
constexpr auto NV12 = OutputFormat::NV12;


// Every stage of the chain off (the colour stages are off by default).
const std::vector<std::pair<GUID, UINT32>> kAllOff = {{VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE, 0}};
const std::vector<std::pair<GUID, UINT32>> kDefaults = {};

std::vector<std::pair<GUID, UINT32>> With(std::initializer_list<std::pair<GUID, UINT32>> extra) {
    std::vector<std::pair<GUID, UINT32>> attributes = kAllOff;
    attributes.insert(attributes.end(), extra);
    return attributes;
}

constexpr int kSmallW = 176, kSmallH = 144, kSmallFrames = 32;
constexpr int kBigW = 720, kBigH = 480;
// Indexed clips: large enough for the stabilizer's motion search, small for the sanitizers.
constexpr int kIndexW = 160, kIndexH = 96;
// Edited clips whose every cut the cadence must see: at 160 x 96 the cadence stays locked for a
// field or two past a cut and weaves fields of two pictures.
constexpr int kEditedW = 320, kEditedH = 240;

// The chains a stream must come through whole.
const std::vector<std::pair<GUID, UINT32>> kBob = With({{VT_ATTRIBUTE_DEINTERLACING, 2}});
const std::vector<std::pair<GUID, UINT32>> kPulldownDirectional = {{VT_ATTRIBUTE_DEINTERLACING, 3}};
const std::vector<std::pair<GUID, UINT32>> kEveryStage = {{VT_ATTRIBUTE_DEINTERLACING, 3},
                                                          {VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE, 1},
                                                          {VT_ATTRIBUTE_STILLPIX_ENABLE, 1},
                                                          {VT_ATTRIBUTE_DENOISE_ENABLE, 1},
                                                          {VT_ATTRIBUTE_DEBLOCKING_ENABLE, 1},
                                                          {VT_ATTRIBUTE_MOSQUITO_NOISE_ENABLE, 1},
                                                          {VT_ATTRIBUTE_FALSE_CONTOUR_ENABLE, 1},
                                                          {VT_ATTRIBUTE_COLOR_VIBRANCE_ENABLE, 1},
                                                          {VT_ATTRIBUTE_SKINTONE_CORRECTION_ENABLE, 1},
                                                          {VT_ATTRIBUTE_BRIGHTER_WHITES, 1},
                                                          {VT_ATTRIBUTE_DYNAMIC_CONTRAST_ENABLE, 1},
                                                          {VT_ATTRIBUTE_EDGE_ENHANCEMENT_ENABLE, 1}};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"SyncHostMemory", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, NV12, 0, 0, kAllOff,
         Script::Plain, Expect::SameAsInput, false},
        {"AsyncHostMemory", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, A, D11, Host1D, NV12, 0, 0, kAllOff,
         Script::Plain, Expect::SameAsInput, false},
        {"SyncTexture", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, S, D11, Tex, NV12, 0, 0, kAllOff,
         Script::Plain, Expect::SameAsInput, false},
        {"AsyncTexture", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, A, D11, Tex, NV12, 0, 0, kAllOff,
         Script::Plain, Expect::SameAsInput, false},
        {"SyncHostRows", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, S, D11, Host2D, NV12, 0, 0, kAllOff,
         Script::Plain, Expect::SameAsInput, false},
        {"AsyncTextureArraySlice", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, A, D11, Slice, NV12, 0, 0,
         kAllOff, Script::Plain, Expect::SameAsInput, false},
        {"RGB32Larger", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, OutputFormat::RGB32, 240,
         192, kAllOff, Script::Plain, Expect::RgbReference, false},
        {"CopyingPaths", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, A, D11, Tex, NV12, 0, 0, kAllOff,
         Script::Plain, Expect::SameAsInput, true},
        {"Direct3D9", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, S, D9, Surf, NV12, 0, 0, kAllOff,
         Script::Plain, Expect::SameAsInput, false},
        {"NoDeviceManager", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, A, NoDevice, Host1D, NV12, 0, 0,
         kAllOff, Script::Plain, Expect::SameAsInput, false},
        {"SyncFlushMidway", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, NV12, 0, 0, kAllOff,
         Script::FlushMidway, Expect::SameAsInput, false},
        {"AsyncFlushMidway", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, A, D11, Tex, NV12, 0, 0, kAllOff,
         Script::FlushMidway, Expect::SameAsInput, false},
        {"TwoDrains", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, A, D11, Host1D, NV12, 0, 0, kAllOff,
         Script::TwoDrains, Expect::SameAsInput, false},
        {"SyncTwoDrains", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, NV12, 0, 0, kAllOff,
         Script::TwoDrains, Expect::SameAsInput, false},
        {"DeviceResetD3D11", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, A, D11, Tex, NV12, 0, 0, kAllOff,
         Script::DeviceReset, Expect::SameAsInput, false},
        {"DeviceResetD3D9", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, S, D9, Surf, NV12, 0, 0, kAllOff,
         Script::DeviceReset, Expect::SameAsInput, false},
        {"ProgressiveDefaults", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, A, D11, Host1D, NV12, 0, 0,
         kDefaults, Script::Plain, Expect::SameAsInput, false},
        {"DenoiseAlone", ClipKind::Noisy, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_DENOISE_ENABLE, 1}}), Script::Plain, Expect::DenoiseImproves, false},
        {"DeblockingAlone", ClipKind::Blocky, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_DEBLOCKING_ENABLE, 1}}), Script::Plain, Expect::Changed, false},
        {"MosquitoNoiseAlone", ClipKind::Blocky, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_MOSQUITO_NOISE_ENABLE, 1}}), Script::Plain, Expect::Changed, false},
        {"FalseContourAlone", ClipKind::Banded, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_FALSE_CONTOUR_ENABLE, 1}}), Script::Plain, Expect::Changed, false},
        {"DynamicContrastAlone", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_DYNAMIC_CONTRAST_ENABLE, 1}}), Script::Plain, Expect::Changed, false},
        {"ColorManagementAlone", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_COLOR_VIBRANCE_ENABLE, 1},
               {VT_ATTRIBUTE_SKINTONE_CORRECTION_ENABLE, 1},
               {VT_ATTRIBUTE_BRIGHTER_WHITES, 1}}),
         Script::Plain, Expect::Changed, false},
        {"StabilizationAlone", ClipKind::Shaken, kSmallW, kSmallH, 16, S, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_STILLPIX_ENABLE, 1}}), Script::Plain, Expect::Stabilized, false},
        {"EdgeEnhancementAlone", ClipKind::Pattern, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_EDGE_ENHANCEMENT_ENABLE, 1}}), Script::Plain, Expect::LumaChanged, false},
        {"FourNoiseStages", ClipKind::Blocky, kSmallW, kSmallH, kSmallFrames, A, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_DENOISE_ENABLE, 1},
               {VT_ATTRIBUTE_DEBLOCKING_ENABLE, 1},
               {VT_ATTRIBUTE_MOSQUITO_NOISE_ENABLE, 1},
               {VT_ATTRIBUTE_FALSE_CONTOUR_ENABLE, 1}}),
         Script::Plain, Expect::Changed, false},
        {"DemoModeWithDenoise", ClipKind::Noisy, kSmallW, kSmallH, kSmallFrames, S, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_DENOISE_ENABLE, 1}, {VT_ATTRIBUTE_DEMO_MODE, 1}}), Script::Plain, Expect::DemoSplit,
         false},
        {"YUY2Output", ClipKind::Pattern, kSmallW, kSmallH, 8, A, D11, Host1D, OutputFormat::YUY2, 0, 0, kAllOff,
         Script::Plain, Expect::EveryFrameFails, false},
        {"InterlacedDefaults", ClipKind::FieldsPan, kBigW, kBigH, 12, S, D11, Host1D, NV12, 0, 0, kDefaults,
         Script::Plain, Expect::TwoPerFrame, false},
        {"InterlacedDirectional", ClipKind::FieldsPan, kBigW, kBigH, 8, A, D11, Tex, NV12, 0, 0,
         With({{VT_ATTRIBUTE_DEINTERLACING, 3}}), Script::Plain, Expect::OnePerField, false},
        {"TelecineLocks", ClipKind::Telecine, kBigW, kBigH, 24, S, D11, Host1D, NV12, 0, 0, kDefaults, Script::Plain,
         Expect::TelecineLocks, false},
        {"TelecineLocksBottomFirst", ClipKind::TelecineBottomFirst, kBigW, kBigH, 24, S, D11, Host1D, NV12, 0, 0,
         kDefaults, Script::Plain, Expect::TelecineLocks, false},
        // Whole streams of 4 and then 30 frames: every field out at its own time, none lost at the
        // start or at the end of either stream.
        {"WholeStreamsBob", ClipKind::IndexedFields, kIndexW, kIndexH, 34, S, D11, Host1D, NV12, 0, 0, kBob,
         Script::ShortThenLong, Expect::EachPictureAtItsTime, false},
        {"WholeStreamsBobAsync", ClipKind::IndexedFields, kIndexW, kIndexH, 34, A, D11, Host1D, NV12, 0, 0, kBob,
         Script::ShortThenLong, Expect::EachPictureAtItsTime, false},
        {"WholeStreamsDefaults", ClipKind::IndexedFields, kIndexW, kIndexH, 34, S, D11, Host1D, NV12, 0, 0, kDefaults,
         Script::ShortThenLong, Expect::EachPictureAtItsTime, false},
        {"WholeStreamsDefaultsAsync", ClipKind::IndexedFields, kIndexW, kIndexH, 34, A, D11, Host1D, NV12, 0, 0,
         kDefaults, Script::ShortThenLong, Expect::EachPictureAtItsTime, false},
        {"WholeStreamsDirectional", ClipKind::IndexedFields, kIndexW, kIndexH, 34, S, D11, Host1D, NV12, 0, 0,
         kPulldownDirectional, Script::ShortThenLong, Expect::EachPictureAtItsTime, false},
        {"WholeStreamsDirectionalAsync", ClipKind::IndexedFields, kIndexW, kIndexH, 34, A, D11, Host1D, NV12, 0, 0,
         kPulldownDirectional, Script::ShortThenLong, Expect::EachPictureAtItsTime, false},
        {"WholeStreamsEveryStage", ClipKind::IndexedFields, kIndexW, kIndexH, 34, S, D11, Host1D, NV12, 0, 0,
         kEveryStage, Script::ShortThenLong, Expect::EachPictureAtItsTime, false},
        {"WholeStreamsEveryStageAsync", ClipKind::IndexedFields, kIndexW, kIndexH, 34, A, D11, Host1D, NV12, 0, 0,
         kEveryStage, Script::ShortThenLong, Expect::EachPictureAtItsTime, false},
        // 3:2 telecine: every film frame, at the times of the fields it was telecined into.
        {"WholeFilmDefaults", ClipKind::IndexedFilm, kIndexW, kIndexH, 20, S, D11, Host1D, NV12, 0, 0, kDefaults,
         Script::Plain, Expect::EachPictureAtItsTime, false},
        {"WholeFilmDefaultsAsync", ClipKind::IndexedFilm, kIndexW, kIndexH, 20, A, D11, Host1D, NV12, 0, 0, kDefaults,
         Script::Plain, Expect::EachPictureAtItsTime, false},
        {"WholeFilmDirectional", ClipKind::IndexedFilm, kIndexW, kIndexH, 20, S, D11, Host1D, NV12, 0, 0,
         kPulldownDirectional, Script::Plain, Expect::EachPictureAtItsTime, false},
        {"WholeFilmDirectionalAsync", ClipKind::IndexedFilm, kIndexW, kIndexH, 20, A, D11, Host1D, NV12, 0, 0,
         kPulldownDirectional, Script::Plain, Expect::EachPictureAtItsTime, false},
        // Film cut after the telecine: every field once, at its own time, where the cut breaks
        // the cadence too.
        {"CutFilmDefaults", ClipKind::IndexedCutFilm, kIndexW, kIndexH, 43, S, D11, Host1D, NV12, 0, 0, kDefaults,
         Script::Plain, Expect::EachPictureAtItsTime, false},
        {"CutFilmDefaultsAsync", ClipKind::IndexedCutFilm, kIndexW, kIndexH, 43, A, D11, Host1D, NV12, 0, 0, kDefaults,
         Script::Plain, Expect::EachPictureAtItsTime, false},
        // Sources of both field orders joined: every field once, at its own time, each in the
        // order of its own frame.
        {"JoinedOrdersDefaults", ClipKind::IndexedJoinedOrders, kEditedW, kEditedH, 63, S, D11, Host1D, NV12, 0, 0,
         kDefaults, Script::Plain, Expect::EachPictureAtItsTime, false},
        {"JoinedOrdersDefaultsAsync", ClipKind::IndexedJoinedOrders, kEditedW, kEditedH, 63, A, D11, Host1D, NV12, 0, 0,
         kDefaults, Script::Plain, Expect::EachPictureAtItsTime, false},
        // The stabilizer shows every frame, each at its own time.
        {"WholeStreamStabilized", ClipKind::IndexedFrames, kIndexW, kIndexH, 40, S, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_STILLPIX_ENABLE, 1}}), Script::Plain, Expect::EachPictureAtItsTime, false},
        {"WholeStreamStabilizedAsync", ClipKind::IndexedFrames, kIndexW, kIndexH, 40, A, D11, Host1D, NV12, 0, 0,
         With({{VT_ATTRIBUTE_STILLPIX_ENABLE, 1}}), Script::Plain, Expect::EachPictureAtItsTime, false},
        // A flush drops what the chain holds: after it only the frames fed since come out, whole.
        {"FlushDropsWhatIsHeld", ClipKind::IndexedFields, kIndexW, kIndexH, 10, S, D11, Host1D, NV12, 0, 0,
         kPulldownDirectional, Script::FlushMidway, Expect::EachPictureAtItsTime, false},
        {"FlushDropsWhatIsHeldAsync", ClipKind::IndexedFields, kIndexW, kIndexH, 10, A, D11, Host1D, NV12, 0, 0,
         kPulldownDirectional, Script::FlushMidway, Expect::EachPictureAtItsTime, false},
    };
    return cases;
}

// ---- checks ------------------------------------------------------------------------------------

// The MD5 of a packed frame as the frame log writes it: 32 upper-case hex digits.
std::string Md5Of(const Frame& frame) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[16] = {};
    DWORD length = sizeof(digest);
    const bool made = CryptAcquireContextW(&provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
                      CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
                      CryptHashData(hash, frame.data(), DWORD(frame.size()), 0) &&
                      CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0);
    if (hash) CryptDestroyHash(hash);
    if (provider) CryptReleaseContext(provider, 0);
    if (!made) return "no digest";
    std::string text;
    char hex[3];
    for (BYTE b : digest) {
        std::snprintf(hex, sizeof(hex), "%02X", b);
        text += hex;
    }
    return text;
}

// The digests of the frame log's lines, in frame-index order.
std::vector<std::string> LoggedDigests(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::vector<std::string> digests;
    const std::string key = "frame CRC:";
    for (size_t at = text.str().find(key); at != std::string::npos; at = text.str().find(key, at + 1))
        digests.push_back(text.str().substr(at + key.size(), 32));
    return digests;
}

// The luma of an NV12 output.
Plane OutputLuma(const OutputFrame& frame, int width, int height) { return LumaOf(frame.pixels, width, height); }

// What every delivered frame carries: the clean point, no interlace keys, both timing
// attributes with a positive time in the chain, a successful frame log.
void CheckAttributes(const std::vector<OutputFrame>& outputs) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "output " << i);
        const OutputFrame& frame = outputs[i];
        EXPECT_TRUE(frame.cleanPoint);
        EXPECT_FALSE(frame.interlaceKeys);
        EXPECT_TRUE(frame.hasProcessingStart);
        EXPECT_TRUE(frame.hasPipeTime);
        EXPECT_GT(frame.pipeTime, 0u);
        EXPECT_EQ(frame.logResult, S_OK);
    }
}

// What an output shows: its time, its duration and the index of its picture.
Moment MomentShown(const OutputFrame& frame, int width, int height) {
    return {frame.time, frame.duration,
            frame.pixels.size() >= size_t(width) * height ? IndexShown(OutputLuma(frame, width, height)) : -1};
}

// Progressive frames first .. first + count - 1 came out once each, in order, with their times.
void CheckFrames(const std::vector<OutputFrame>& outputs, int first, int count, LONGLONG duration) {
    ASSERT_EQ(int(outputs.size()), count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << first + i);
        EXPECT_EQ(outputs[i].time, TimeOf(first + i));
        EXPECT_EQ(outputs[i].duration, duration);
    }
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Failed checks inside the library, as its check helper reports them to the debugger output.
std::atomic<int> g_failedChecks{0};
void CountFailedChecks(const wchar_t* text, void*) {
    if (std::wcsstr(text, L"Assertion failed")) ++g_failedChecks;
}

class EndToEnd : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const Case& c = GetParam();
        if (c.copyingPaths) {
            SwitchSharing(false);
        }
        g_failedChecks = 0;
        compat_set_debug_output_hook(&CountFailedChecks, nullptr);
    }
    void TearDown() override {
        host_.Close();
        compat_set_debug_output_hook(nullptr, nullptr);
        if (GetParam().copyingPaths) SwitchSharing(true);
    }
    static void SwitchSharing(bool on) {
        for (compat_opencl_functions group :
             {COMPAT_OPENCL_D3D11_SHARING, COMPAT_OPENCL_DX9_MEDIA_SHARING, COMPAT_OPENCL_PLANE_FROM_IMAGE,
              COMPAT_OPENCL_CONVERT_IMAGE, COMPAT_OPENCL_BUFFER_FROM_IMAGE})
            compat_opencl_enable_functions(group, on);
    }

    ClipConfig ConfigOf(const Case& c, const std::vector<std::pair<GUID, UINT32>>& attributes) const {
        ClipConfig config;
        config.width = UINT32(c.width);
        config.height = UINT32(c.height);
        config.interlaced = c.clip == ClipKind::FieldsPan || c.clip == ClipKind::Telecine ||
                            c.clip == ClipKind::TelecineBottomFirst || c.clip == ClipKind::IndexedFields ||
                            c.clip == ClipKind::IndexedFilm || c.clip == ClipKind::IndexedCutFilm ||
                            c.clip == ClipKind::IndexedJoinedOrders;
        config.bottomFieldFirst = c.clip == ClipKind::TelecineBottomFirst;
        config.mode = c.mode;
        config.device = c.device;
        config.input = c.input;
        config.output = c.output;
        config.outWidth = c.outWidth;
        config.outHeight = c.outHeight;
        config.attributes = attributes;
        config.keepPixels = true;
        config.digestPath = (temp_.path() / "digests.txt").wstring();
        return config;
    }

    // Opens, starts, feeds every frame and drains; the outputs in *result.
    void RunPlain(const ClipConfig& config, const Clip& clip, RunResult* result) {
        ASSERT_EQ(host_.Open(config), S_OK);
        ASSERT_EQ(host_.Start(), S_OK);
        ASSERT_EQ(host_.Run(SourceOf(clip), 0, int(clip.frames.size()), true, result), S_OK);
        EXPECT_TRUE(result->drainCompleted);
        EXPECT_EQ(result->framesIn, int(clip.frames.size()));
        EXPECT_EQ(result->contractViolations, std::vector<std::string>{});
    }

    platformtest::TempFolder temp_{"neb-endtoend"};
    Host host_;
};

TEST_P(EndToEnd, Runs) {
    const Case& c = GetParam();
    const Clip clip = MakeClip(c.clip, c.width, c.height, c.frames);
    ClipConfig config = ConfigOf(c, c.attributes);
    config.bottomFirstFrames = clip.bottomFirst;
    const LONGLONG d = 10000000LL * config.fpsDenominator / config.fpsNumerator;
    const int n = int(clip.frames.size());
    const int half = n / 2;

    std::vector<OutputFrame> outputs;   // the frames expected whole, in order from frame `first`
    int first = 0;
    RunResult run;
    switch (c.script) {
        case Script::Plain:
            RunPlain(config, clip, &run);
            outputs = run.outputs;
            break;
        case Script::FlushMidway: {
            ASSERT_EQ(host_.Open(config), S_OK);
            ASSERT_EQ(host_.Start(), S_OK);
            RunResult before;
            ASSERT_EQ(host_.Run(SourceOf(clip), 0, half, false, &before), S_OK);
            ASSERT_EQ(host_.Flush(), S_OK);
            ASSERT_EQ(host_.Start(), S_OK);
            // What came out before the flush came whole and in order.
            for (size_t i = 0; i < before.outputs.size(); ++i) {
                if (!clip.moments.empty()) {
                    ASSERT_LT(i, clip.moments.size());
                    EXPECT_EQ(MomentShown(before.outputs[i], c.width, c.height), clip.moments[i]) << i;
                    continue;
                }
                EXPECT_EQ(before.outputs[i].time, TimeOf(int(i)));
                EXPECT_EQ(before.outputs[i].pixels, clip.frames[i]) << i;
            }
            CheckAttributes(before.outputs);
            ASSERT_EQ(host_.Run(SourceOf(clip), half, n - half, true, &run), S_OK);
            EXPECT_TRUE(run.drainCompleted);
            EXPECT_EQ(run.contractViolations, std::vector<std::string>{});
            outputs = run.outputs;
            first = half;
            break;
        }
        case Script::TwoDrains: {
            RunPlain(config, clip, &run);
            outputs = run.outputs;
            RunResult second;
            ASSERT_EQ(host_.Drain(&second), S_OK);
            EXPECT_TRUE(second.drainCompleted);
            EXPECT_TRUE(second.outputs.empty());
            EXPECT_EQ(second.contractViolations, std::vector<std::string>{});
            break;
        }
        case Script::ShortThenLong: {
            // After the first drain the transform streams again: synchronously without a new
            // message, asynchronously from the START_OF_STREAM that the host sends first.
            RunResult shortRun;
            ASSERT_EQ(host_.Open(config), S_OK);
            ASSERT_EQ(host_.Start(), S_OK);
            ASSERT_EQ(host_.Run(SourceOf(clip), 0, kShortRun, true, &shortRun), S_OK);
            EXPECT_TRUE(shortRun.drainCompleted);
            ASSERT_EQ(host_.Run(SourceOf(clip), kShortRun, n - kShortRun, true, &run), S_OK);
            EXPECT_TRUE(run.drainCompleted);
            EXPECT_EQ(run.contractViolations, std::vector<std::string>{});
            outputs = shortRun.outputs;
            outputs.insert(outputs.end(), run.outputs.begin(), run.outputs.end());
            break;
        }
        case Script::DeviceReset: {
            ASSERT_EQ(host_.Open(config), S_OK);
            ASSERT_EQ(host_.Start(), S_OK);
            RunResult before;
            ASSERT_EQ(host_.Run(SourceOf(clip), 0, half, true, &before), S_OK);
            CheckFrames(before.outputs, 0, half, d);
            ASSERT_EQ(host_.ResetDevice(), S_OK);
            RunResult drained;
            ASSERT_EQ(host_.Drain(&drained), S_OK);
            EXPECT_TRUE(drained.drainCompleted);
            // The input now lives on the new device: the pipeline must have been rebuilt on it.
            ASSERT_EQ(host_.Run(SourceOf(clip), half, n - half, true, &run), S_OK);
            EXPECT_TRUE(run.drainCompleted);
            EXPECT_EQ(run.contractViolations, std::vector<std::string>{});
            outputs = run.outputs;
            first = half;
            break;
        }
    }
    if (HasFatalFailure()) return;

    const int outW = int(host_.OutputWidth()), outH = int(host_.OutputHeight());
    switch (c.expect) {
        case Expect::SameAsInput:
        case Expect::RgbReference:
        case Expect::Changed:
        case Expect::LumaChanged:
        case Expect::DenoiseImproves:
        case Expect::DemoSplit:
        case Expect::Stabilized: {
            const int count = c.script == Script::Plain || c.script == Script::TwoDrains ? n : n - first;
            CheckFrames(outputs, first, count, d);
            CheckAttributes(outputs);
            if (HasFatalFailure()) return;
            break;
        }
        default:
            break;
    }
    if (c.expect == Expect::EveryFrameFails) {
        EXPECT_GE(g_failedChecks.load(), n) << "each frame fails with its trace";
    } else {
        EXPECT_EQ(g_failedChecks.load(), 0) << "no check failed inside the library";
    }
    // After the 30th output the statistics are there and ordered.
    const int delivered = int(run.outputs.size());
    if (delivered >= 30) {
        const Statistics statistics = host_.GetStatistics();
        EXPECT_TRUE(statistics.present);
        EXPECT_LE(statistics.minimum, statistics.average);
        EXPECT_LE(statistics.average, statistics.maximum);
    }

    switch (c.expect) {
        case Expect::SameAsInput:
            for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i].pixels, clip.frames[first + i]) << i;
            if (c.script != Script::FlushMidway) {
                // Frame by frame the digests of the input, which the synchronous host-memory case
                // gives too.
                host_.Close();
                const std::vector<std::string> logged = LoggedDigests(temp_.path() / "digests.txt");
                ASSERT_EQ(int(logged.size()), n);
                for (int i = 0; i < n; ++i) EXPECT_EQ(logged[i], Md5Of(clip.frames[i])) << "frame " << i;
            }
            break;
        case Expect::RgbReference: {
            neb::BltColorAdjustment record = neb::kDefaultBltColorAdjustment;
            record.dynamicRange = 0;  // what the blit deduces at this size
            neb::BltYuvToRgbTriples triples;
            ASSERT_EQ(neb::BuildYuvToRgbMatrix(record, &triples), neb::NEB_OK);
            float a[12];
            neb::ToMatrix3x4(triples, a);
            for (size_t i = 0; i < outputs.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "frame " << i);
                neb_test::RefNV12 source(c.width, c.height);
                const Frame& frame = clip.frames[i];
                std::copy(frame.begin(), frame.begin() + size_t(c.width) * c.height, source.y.data.begin());
                std::copy(frame.begin() + size_t(c.width) * c.height, frame.end(), source.uv.data.begin());
                neb_test::RefPlane expected(outW, outH, 4);
                neb_test::RefNV12ToRGBLinear(source, neb::NEBFloatRect(float(c.width), float(c.height)), expected,
                                             neb::NEBFloatRect(float(outW), float(outH)), 0, a, 1.0f);
                ASSERT_EQ(outputs[i].pixels.size(), expected.data.size());
                int worst = 0;
                for (size_t b = 0; b < expected.data.size(); ++b)
                    worst = std::max(worst, std::abs(int(outputs[i].pixels[b]) - int(expected.data[b])));
                EXPECT_LE(worst, 2);
            }
            break;
        }
        case Expect::Changed:
        case Expect::LumaChanged:
        case Expect::DenoiseImproves:
        case Expect::Stabilized: {
            int changed = 0;
            double before = 0, after = 0;
            const size_t luma = size_t(c.width) * c.height;
            for (size_t i = 0; i < outputs.size(); ++i) {
                changed += outputs[i].pixels != clip.frames[i];
                if (c.expect == Expect::LumaChanged) {
                    ASSERT_EQ(outputs[i].pixels.size(), clip.frames[i].size());
                    EXPECT_TRUE(std::equal(outputs[i].pixels.begin() + luma, outputs[i].pixels.end(),
                                           clip.frames[i].begin() + luma))
                        << "the chroma of frame " << i;
                }
                before += cliptest::Psnr(LumaOf(clip.frames[i], c.width, c.height), clip.clean[i]);
                after += cliptest::Psnr(OutputLuma(outputs[i], outW, outH), clip.clean[i]);
            }
            EXPECT_GT(changed, 0) << "the stage is in the chain";
            if (c.expect == Expect::DenoiseImproves) {
                EXPECT_GT(after, before) << "mean Y-PSNR over the frames";
            }
            break;
        }
        case Expect::DemoSplit: {
            // The same clip through denoise alone gives the right half.
            Host alone;
            ClipConfig denoised = ConfigOf(c, With({{VT_ATTRIBUTE_DENOISE_ENABLE, 1}}));
            host_.Close();
            RunResult reference;
            ASSERT_EQ(alone.Open(denoised), S_OK);
            ASSERT_EQ(alone.Start(), S_OK);
            ASSERT_EQ(alone.Run(SourceOf(clip), 0, n, true, &reference), S_OK);
            ASSERT_EQ(reference.outputs.size(), outputs.size());
            for (size_t i = 0; i < outputs.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "frame " << i);
                const Frame& shown = outputs[i].pixels;
                const Frame& input = clip.frames[i];
                const Frame& right = reference.outputs[i].pixels;
                int leftWrong = 0, rightWrong = 0;
                for (int y = 0; y < c.height * 3 / 2; ++y) {
                    for (int x = 0; x < c.width; ++x) {
                        const size_t at = size_t(y) * c.width + x;
                        if (x < c.width / 2) {
                            leftWrong += shown[at] != input[at];
                        } else {
                            rightWrong += shown[at] != right[at];
                        }
                    }
                }
                EXPECT_EQ(leftWrong, 0);
                EXPECT_EQ(rightWrong, 0);
            }
            break;
        }
        case Expect::EveryFrameFails:
            EXPECT_TRUE(run.outputs.empty());
            EXPECT_TRUE(run.drainCompleted);
            break;
        case Expect::TwoPerFrame:
        case Expect::OnePerField: {
            // Every field gives a progressive frame, half a frame time after the one before (within
            // the rounding of the host's 100-ns times).
            ASSERT_EQ(int(outputs.size()), 2 * n);
            CheckAttributes(outputs);
            for (size_t i = 1; i < outputs.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "output " << i);
                EXPECT_GT(outputs[i].time, outputs[i - 1].time);
                EXPECT_NEAR(double(outputs[i].time - outputs[i - 1].time), double(d) / 2, 2.0);
            }
            double truthComb = 0;
            for (const Plane& frame : clip.truth) truthComb = std::max(truthComb, cliptest::CombEnergy(frame));
            for (size_t i = 0; i < outputs.size(); ++i) {
                const double comb = cliptest::CombEnergy(OutputLuma(outputs[i], outW, outH));
                EXPECT_LE(comb, truthComb) << "output " << i;
            }
            break;
        }
        case Expect::TelecineLocks: {
            // From some output on, every output to the end is a film frame: the drain hands on the
            // last frame woven as the locked cadence says. The lock comes within 30 field calls
            // (15 input frames).
            ASSERT_EQ(int(outputs.size()), 2 * n);
            size_t locked = outputs.size();
            while (locked > 0 &&
                   cliptest::MatchingFrame(OutputLuma(outputs[locked - 1], outW, outH), clip.truth) >= 0)
                --locked;
            ASSERT_LT(locked, outputs.size()) << "the last output is no film frame";
            for (size_t i = 1; i < outputs.size(); ++i) EXPECT_GT(outputs[i].time, outputs[i - 1].time) << i;
            CheckAttributes(outputs);
            const LONGLONG lockedAt = outputs[locked].time;
            EXPECT_LE(lockedAt, 15 * d) << "locked within 30 field calls";
            break;
        }
        case Expect::EachPictureAtItsTime: {
            const std::vector<Moment> expected = MomentsOf(clip, first, n - first);
            std::vector<Moment> shown;
            for (const OutputFrame& frame : outputs) shown.push_back(MomentShown(frame, outW, outH));
            EXPECT_EQ(shown, expected);
            // The lists print cut short: name the outputs that differ.
            if (shown != expected) {
                std::ostringstream text;
                int named = 0;
                for (size_t i = 0; i < std::max(shown.size(), expected.size()) && named < 12; ++i) {
                    if (i < shown.size() && i < expected.size() && shown[i] == expected[i]) continue;
                    ++named;
                    text << "\noutput " << i << ": ";
                    if (i < shown.size()) PrintTo(shown[i], &text);
                    text << ", expected ";
                    if (i < expected.size()) PrintTo(expected[i], &text);
                }
                ADD_FAILURE() << shown.size() << " outputs, " << expected.size() << " expected" << text.str();
            }
            if (!clip.segmentIsFilm.empty() && shown == expected) {
                // Film comes back woven in each of its segments, whichever its field order; video
                // never does.
                std::vector<int> woven(clip.segmentIsFilm.size(), 0);
                for (size_t i = 0; i < outputs.size(); ++i) {
                    const bool exact = OutputLuma(outputs[i], outW, outH) == clip.truth[expected[i].index];
                    woven[clip.segmentOf[2 * first + i]] += exact;
                }
                for (size_t s = 0; s < woven.size(); ++s) {
                    if (clip.segmentIsFilm[s]) {
                        EXPECT_GT(woven[s], 0) << "segment " << s;
                    } else {
                        EXPECT_EQ(woven[s], 0) << "segment " << s;
                    }
                }
            }
            CheckAttributes(outputs);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The fixture's set-up: the first start builds the kernel program cache for every case.
TEST(ProgramCache, Build) {
    Host host;
    ClipConfig config;
    config.width = kSmallW;
    config.height = kSmallH;
    ASSERT_EQ(host.Open(config), S_OK);
    ASSERT_EQ(host.Start(), S_OK);
}

}  // namespace

namespace {

// ---- a flat picture, to every edge ---------------------------------------------------------------
// A flat picture must come out flat, right to its edges, at the sizes a host meets every day:
// widths whose chroma rows hold an odd number of pairs (1366, 854, 178) and heights whose chroma
// plane has an odd number of rows (486, 270, 146), progressive or either field first, through each
// stage and through scaling, NV12 and RGB32 out. Only the stabiliser's black margin is left out.

constexpr BYTE kFlatY = 100, kFlatU = 90, kFlatV = 170;
constexpr int kFlatFrames = 4;
// The stabiliser shows the picture inside a margin of at most 24 pixels.
constexpr int kStabiliserMargin = 24;

enum class Fields { None, TopFirst, BottomFirst };

struct FlatCase {
    const char* name;
    int width, height;
    Fields fields;
    OutputFormat output;
    UINT32 outWidth, outHeight;  // 0 x 0: the input size
    std::vector<std::pair<GUID, UINT32>> attributes;
};

void PrintTo(const FlatCase& c, std::ostream* out) { *out << c.name; }

constexpr auto RGB = OutputFormat::RGB32;
constexpr auto P = Fields::None;
constexpr auto TFF = Fields::TopFirst;
constexpr auto BFF = Fields::BottomFirst;

const std::vector<std::pair<GUID, UINT32>> kWeave = With({{VT_ATTRIBUTE_DEINTERLACING, 1}});
const std::vector<std::pair<GUID, UINT32>> kDirectional = With({{VT_ATTRIBUTE_DEINTERLACING, 3}});
const std::vector<std::pair<GUID, UINT32>> kPulldown = {{VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE, 1}};
const std::vector<std::pair<GUID, UINT32>> kEdge = With({{VT_ATTRIBUTE_EDGE_ENHANCEMENT_ENABLE, 1}});
const std::vector<std::pair<GUID, UINT32>> kStabilise = With({{VT_ATTRIBUTE_STILLPIX_ENABLE, 1}});
const std::vector<std::pair<GUID, UINT32>> kNoiseStages = With({{VT_ATTRIBUTE_DENOISE_ENABLE, 1},
                                                                  {VT_ATTRIBUTE_DEBLOCKING_ENABLE, 1},
                                                                  {VT_ATTRIBUTE_MOSQUITO_NOISE_ENABLE, 1}});
const std::vector<std::pair<GUID, UINT32>> kFalseContour = With({{VT_ATTRIBUTE_FALSE_CONTOUR_ENABLE, 1}});
// Every stage but the stabiliser, whose margin would hide every edge.
const std::vector<std::pair<GUID, UINT32>> kEveryStageUnstabilised = [] {
    std::vector<std::pair<GUID, UINT32>> attributes = kEveryStage;
    for (auto& attribute : attributes)
        if (attribute.first == VT_ATTRIBUTE_STILLPIX_ENABLE) attribute.second = 0;
    return attributes;
}();
const std::vector<std::pair<GUID, UINT32>> kColourStages = With({{VT_ATTRIBUTE_COLOR_VIBRANCE_ENABLE, 1},
                                                                   {VT_ATTRIBUTE_SKINTONE_CORRECTION_ENABLE, 1},
                                                                   {VT_ATTRIBUTE_BRIGHTER_WHITES, 1},
                                                                   {VT_ATTRIBUTE_DYNAMIC_CONTRAST_ENABLE, 1}});

// Rows that share their code with another are left out: one size per path where the path does not
// depend on the size, every odd width and odd chroma height where it does.
const std::vector<FlatCase>& FlatCases() {
    static const std::vector<FlatCase> cases = {
        // The blit alone: NV12 out at the same size is the input; RGB32 reads each row's last pair.
        {"Off1366x768Rgb", 1366, 768, P, RGB, 0, 0, kAllOff},
        {"Off1368x768Rgb", 1368, 768, P, RGB, 0, 0, kAllOff},
        {"Off854x480Rgb", 854, 480, P, RGB, 0, 0, kAllOff},
        {"Off178x146Nv12", 178, 146, P, NV12, 0, 0, kAllOff},
        // Scaling from a width whose last pair is odd, up and down, and from an odd chroma height.
        {"Scale1366x768To1920x1080Nv12", 1366, 768, P, NV12, 1920, 1080, kAllOff},
        {"Scale1366x768To854x480Rgb", 1366, 768, P, RGB, 854, 480, kAllOff},
        {"Scale1366x768To720x486Rgb", 1366, 768, P, RGB, 720, 486, kAllOff},
        {"Scale1366x768To640x360Nv12", 1366, 768, P, NV12, 640, 360, kAllOff},
        {"Scale178x146To1368x768Rgb", 178, 146, P, RGB, 1368, 768, kAllOff},
        // Deinterlacing: each algorithm at an odd chroma height, both field orders.
        {"Bob720x486BffNv12", 720, 486, BFF, NV12, 0, 0, kBob},
        {"Bob480x270TffRgb", 480, 270, TFF, RGB, 0, 0, kBob},
        {"Bob178x146TffNv12", 178, 146, TFF, NV12, 0, 0, kBob},
        {"Pulldown720x486TffNv12", 720, 486, TFF, NV12, 0, 0, kPulldown},
        {"Pulldown178x146BffRgb", 178, 146, BFF, RGB, 0, 0, kPulldown},
        {"Directional720x486TffNv12", 720, 486, TFF, NV12, 0, 0, kDirectional},
        {"Directional1366x768BffNv12", 1366, 768, BFF, NV12, 0, 0, kDirectional},
        {"Directional178x146BffRgb", 178, 146, BFF, RGB, 0, 0, kDirectional},
        {"Weave854x486BffRgb", 854, 486, BFF, RGB, 0, 0, kWeave},
        // The other stages, each at an odd pair width and an odd or even chroma height.
        {"Edge1366x768Nv12", 1366, 768, P, NV12, 0, 0, kEdge},
        {"Edge854x270Nv12", 854, 270, P, NV12, 0, 0, kEdge},
        {"Edge178x146Rgb", 178, 146, P, RGB, 0, 0, kEdge},
        {"NoiseStages1366x486Nv12", 1366, 486, P, NV12, 0, 0, kNoiseStages},
        {"FalseContour854x146Rgb", 854, 146, P, RGB, 0, 0, kFalseContour},
        {"ColourStages178x270Rgb", 178, 270, P, RGB, 0, 0, kColourStages},
        {"Stabilise1366x486Nv12", 1366, 486, P, NV12, 0, 0, kStabilise},
        {"EveryStage1366x768TffRgb", 1366, 768, TFF, RGB, 0, 0, kEveryStage},
        {"EveryStageUnstabilised1366x768TffRgb", 1366, 768, TFF, RGB, 0, 0, kEveryStageUnstabilised},
        {"EveryStageUnstabilised178x146BffNv12", 178, 146, BFF, NV12, 0, 0, kEveryStageUnstabilised},
    };
    return cases;
}

Frame FlatNV12(int width, int height) {
    Frame nv12(size_t(width) * height * 3 / 2, kFlatY);
    for (size_t i = size_t(width) * height; i + 1 < nv12.size(); i += 2) {
        nv12[i] = kFlatU;
        nv12[i + 1] = kFlatV;
    }
    return nv12;
}

// The pixels of an output more than 2 codes from its centre pixel, in any channel, outside a
// margin of `margin` pixels; the first few are described in `*where`.
int OffCentre(const std::vector<BYTE>& pixels, OutputFormat format, int width, int height, int margin,
              std::string* where) {
    int count = 0;
    // The elements of a plane at `base`, `columns` x `rows` elements of `stride` bytes, of which the
    // first `size` are compared.
    auto check = [&](const char* plane, size_t base, int columns, int rows, int stride, int size, int m) {
        const BYTE* centre = &pixels[base + (size_t(rows / 2) * columns + columns / 2) * stride];
        for (int y = m; y < rows - m; ++y) {
            for (int x = m; x < columns - m; ++x) {
                const BYTE* at = &pixels[base + (size_t(y) * columns + x) * stride];
                bool off = false;
                for (int c = 0; c < size; ++c) off = off || std::abs(int(at[c]) - int(centre[c])) > 2;
                if (!off) continue;
                if (++count <= 4) {
                    std::ostringstream text;
                    text << " " << plane << "(" << x << "," << y << ")=";
                    for (int c = 0; c < size; ++c) text << (c ? "," : "") << int(at[c]);
                    text << " centre ";
                    for (int c = 0; c < size; ++c) text << (c ? "," : "") << int(centre[c]);
                    *where += text.str();
                }
            }
        }
    };
    if (format == OutputFormat::RGB32) {
        if (pixels.size() != size_t(width) * height * 4) return -1;
        check("BGR", 0, width, height, 4, 3, margin);
    } else {
        if (pixels.size() != size_t(width) * height * 3 / 2) return -1;
        check("Y", 0, width, height, 1, 1, margin);
        check("UV", size_t(width) * height, width / 2, height / 2, 2, 2, margin / 2);
    }
    return count;
}

class FlatPicture : public testing::TestWithParam<FlatCase> {
protected:
    void TearDown() override { host_.Close(); }
    Host host_;
};

TEST_P(FlatPicture, ComesOutFlatToItsEdges) {
    const FlatCase& c = GetParam();
    ClipConfig config;
    config.width = UINT32(c.width);
    config.height = UINT32(c.height);
    config.interlaced = c.fields != Fields::None;
    config.bottomFieldFirst = c.fields == Fields::BottomFirst;
    config.output = c.output;
    config.outWidth = c.outWidth;
    config.outHeight = c.outHeight;
    config.attributes = c.attributes;
    config.keepPixels = true;
    const Frame flat = FlatNV12(c.width, c.height);
    const FrameSource source = [&flat](int index, std::vector<BYTE>* nv12) {
        if (index < 0 || index >= kFlatFrames) return false;
        *nv12 = flat;
        return true;
    };
    RunResult run;
    ASSERT_EQ(host_.Open(config), S_OK);
    ASSERT_EQ(host_.Start(), S_OK);
    ASSERT_EQ(host_.Run(source, 0, kFlatFrames, true, &run), S_OK);
    EXPECT_TRUE(run.drainCompleted);
    EXPECT_EQ(run.contractViolations, std::vector<std::string>{});
    // Every frame comes back, one a field when the input is interlaced.
    ASSERT_EQ(int(run.outputs.size()), config.interlaced ? 2 * kFlatFrames : kFlatFrames);
    const int outW = int(host_.OutputWidth()), outH = int(host_.OutputHeight());
    const bool stabilised =
        std::find(c.attributes.begin(), c.attributes.end(), std::make_pair(VT_ATTRIBUTE_STILLPIX_ENABLE, UINT32(1))) !=
        c.attributes.end();
    for (size_t i = 0; i < run.outputs.size(); ++i) {
        std::string where;
        EXPECT_EQ(OffCentre(run.outputs[i].pixels, c.output, outW, outH, stabilised ? kStabiliserMargin : 0, &where), 0)
            << "output " << i << ":" << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlatPicture, testing::ValuesIn(FlatCases()),
                         [](const testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.name); });

}  // namespace
