#pragma once
// Where neb-clip's input frames come from: a raw NV12 file, or a clip made up on the spot.
// Frames are NV12 with tightly packed rows: `width` x `height` luma bytes, then `height` / 2 rows
// of `width` bytes of interleaved chroma (U, V). Both sides are even.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace nebclip {

inline size_t NV12FrameBytes(int width, int height) {
    return static_cast<size_t>(width) * height + static_cast<size_t>(width) * (height / 2);
}

class ClipSource {
public:
    virtual ~ClipSource() {}
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int FrameCount() const { return m_frames; }
    size_t FrameBytes() const { return NV12FrameBytes(m_width, m_height); }
    // Writes frame `index` (0 .. FrameCount() - 1) into `frame`, FrameBytes() long. False, with a
    // message, when the frame cannot be had.
    virtual bool ReadFrame(int index, uint8_t* frame, std::string* error) = 0;

protected:
    ClipSource(int width, int height, int frames) : m_width(width), m_height(height), m_frames(frames) {}

private:
    int m_width;
    int m_height;
    int m_frames;
};

// Why OpenRawClip gave no clip.
enum class RawClipFailure {
    None,
    NotAFile,  // the path names no regular file (a FIFO, a folder, a device): refused unread
    Unusable,  // missing, unreadable, or not the frames asked for
};

// A raw NV12 file of `width` x `height` frames. With `frames` 0 the clip is every frame of the
// file, and the file must hold a whole number of them (at least one); otherwise the clip is its
// first `frames` frames and the file must hold at least that many. A file that is shorter, or
// that cannot be opened or sized, gives null and a message: a clip is never cut short silently.
// Anything but a regular file is refused at once, without waiting for a writer or reading it, and
// so are sides of 0 or below and a negative frame count.
std::unique_ptr<ClipSource> OpenRawClip(const std::string& path, int width, int height, int frames,
                                        std::string* error, RawClipFailure* failure = nullptr);

// A made-up clip of `frames` frames, the same bytes for the same arguments on every run.
std::unique_ptr<ClipSource> MakeGeneratedClip(int width, int height, int frames, bool interlaced,
                                              bool bottomFieldFirst = false);

// Frame `index` of the generated clip into `frame` (NV12FrameBytes long). The picture is a
// moving source in three bands, each across the whole width: a diagonal gradient drifting with
// colour waves (top); the same gradient around a zone plate whose rings move (middle); a
// scrolling checkerboard over diagonal stripes, both with sharp edges, crossed by a bright bar
// (bottom); mild noise on top.
// Progressive frames sample the source at time `index` (in frames). Interlaced frames hold two
// fields, top field first: the even rows (luma, and chroma alike) show the source at time
// `index`, the odd rows at time `index` + 1/2, so motion combs as it does in real video. Bottom
// field first, the odd rows come first and the even rows half a frame later.
void GenerateFrame(int width, int height, int index, bool interlaced, uint8_t* frame, bool bottomFieldFirst = false);

}  // namespace nebclip
