#include "clipsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "clipoptions.h"

namespace nebclip {

namespace {

// ---- the generated clip ---------------------------------------------------------------------

const double kPi = 3.14159265358979323846;

// A 0..1 triangle wave of period 2.
double Triangle(double phase) { return std::fabs(std::fmod(std::fabs(phase), 2.0) - 1.0); }

uint8_t ToByte(double value) { return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0)); }

// A well-mixed 64-bit hash (the finaliser of SplitMix64): noise that depends only on where and
// when a sample is, never on the order samples are made in.
uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// -4 .. +4, most often near 0 (the sum of two small uniform values).
int Noise(int x, int y, int index) {
    const uint64_t h = Mix((static_cast<uint64_t>(index) << 32) ^ (static_cast<uint64_t>(y) << 16) ^
                           static_cast<uint64_t>(x));
    return static_cast<int>(h % 5) + static_cast<int>((h >> 8) % 5) - 4;
}

// The moving source, sampled at luma position (x, y) and time t in frames. Coordinates of the
// chroma samples are luma coordinates too, so both planes show the same layout. Every band spans
// the whole width, so the two halves of a demo-mode split show the same kinds of content.
class Source {
public:
    Source(int width, int height)
        : m_width(width), m_band1(height / 3), m_band2(2 * height / 3), m_band3Middle((2 * height / 3 + height) / 2),
          m_barWidth(std::max(8, width / 16)), m_zoneRadius(std::max(1.0, height / 6.0)) {}

    double Luma(int x, int y, double t) const {
        if (OnBar(x, y, t)) return OnBarEdge(x, t) ? 16.0 : 235.0;
        if (InZonePlate(x, y)) {
            // Rings whose spatial frequency grows to half a cycle a pixel at the radius.
            const double dx = x - m_width / 2.0, dy = y - (m_band1 + m_band2) / 2.0;
            return 128.0 + 96.0 * std::cos(kPi * (dx * dx + dy * dy) / (2.0 * m_zoneRadius) - 0.6 * t);
        }
        if (y < m_band2) return 32.0 + 192.0 * Triangle((x + y + 4.0 * t) / (m_width / 2.0));
        if (y < m_band3Middle) {
            const long cell = static_cast<long>(std::floor((x + 3.0 * t) / 16.0)) + (y - m_band2) / 16;
            return (cell & 1) ? 208.0 : 48.0;
        }
        const long stripe = static_cast<long>(std::floor((x - y - 2.0 * t) / 12.0));
        return (stripe & 1) ? 192.0 : 64.0;
    }

    void Chroma(int x, int y, double t, uint8_t* u, uint8_t* v) const {
        double cu = 128.0, cv = 128.0;
        if (OnBar(x, y, t)) {
            cu = 84.0, cv = 192.0;
        } else if (InZonePlate(x, y)) {
            // grey rings
        } else if (y < m_band2) {
            cu = 128.0 + 60.0 * std::sin(2.0 * kPi * (static_cast<double>(x) / m_width + t / 40.0));
            cv = 128.0 + 60.0 * std::cos(2.0 * kPi * (static_cast<double>(y) / m_band2 - t / 60.0));
        } else {
            cu = y < m_band3Middle ? 110.0 : 150.0;
            cv = y < m_band3Middle ? 140.0 : 110.0;
        }
        *u = ToByte(cu);
        *v = ToByte(cv);
    }

private:
    // The zone plate: a square box around the centre of the middle band, one radius either side.
    bool InZonePlate(int x, int y) const {
        return y >= m_band1 && y < m_band2 && std::fabs(x - m_width / 2.0) < m_zoneRadius;
    }
    // A bright bar crossing the bottom band in 48 frames, then coming round again.
    double BarLeft(double t) const { return std::fmod(t * m_width / 48.0, double(m_width + m_barWidth)) - m_barWidth; }
    bool OnBar(int x, int y, double t) const {
        const double left = BarLeft(t);
        return y >= m_band2 && x >= left && x < left + m_barWidth;
    }
    bool OnBarEdge(int x, double t) const {
        const double left = BarLeft(t);
        return x < left + 2 || x >= left + m_barWidth - 2;
    }

    int m_width;
    int m_band1;        // first row of the middle band
    int m_band2;        // first row of the bottom band
    int m_band3Middle;  // where the bottom band's checkerboard gives way to the stripes
    int m_barWidth;
    double m_zoneRadius;
};

class GeneratedClip : public ClipSource {
public:
    GeneratedClip(int width, int height, int frames, bool interlaced, bool bottomFieldFirst)
        : ClipSource(width, height, frames), m_interlaced(interlaced), m_bottomFieldFirst(bottomFieldFirst) {}

    bool ReadFrame(int index, uint8_t* frame, std::string* error) override {
        if (index < 0 || index >= FrameCount()) {
            *error = "frame " + std::to_string(index) + " is not in the clip";
            return false;
        }
        GenerateFrame(Width(), Height(), index, m_interlaced, frame, m_bottomFieldFirst);
        return true;
    }

private:
    bool m_interlaced;
    bool m_bottomFieldFirst;
};

// ---- the raw file ---------------------------------------------------------------------------

class RawClip : public ClipSource {
public:
    RawClip(FILE* file, const std::string& path, int width, int height, int frames)
        : ClipSource(width, height, frames), m_file(file), m_path(path) {}
    ~RawClip() override { std::fclose(m_file); }

    bool ReadFrame(int index, uint8_t* frame, std::string* error) override {
        if (index < 0 || index >= FrameCount()) {
            *error = "frame " + std::to_string(index) + " is not in the clip";
            return false;
        }
        const off_t offset = static_cast<off_t>(index) * static_cast<off_t>(FrameBytes());
        if (fseeko(m_file, offset, SEEK_SET) != 0 || std::fread(frame, 1, FrameBytes(), m_file) != FrameBytes()) {
            // The file was checked when it was opened: it has shrunk or failed since.
            *error = m_path + ": cannot read frame " + std::to_string(index);
            return false;
        }
        return true;
    }

private:
    FILE* m_file;
    std::string m_path;
};

}  // namespace

void GenerateFrame(int width, int height, int index, bool interlaced, uint8_t* frame, bool bottomFieldFirst) {
    const Source source(width, height);
    // The rows of an interlaced frame's second field (the odd ones, top field first) are half a
    // frame later.
    const int secondField = bottomFieldFirst ? 0 : 1;
    auto timeOfRow = [&](int row) { return index + (interlaced && (row & 1) == secondField ? 0.5 : 0.0); };
    for (int y = 0; y < height; ++y) {
        const double t = timeOfRow(y);
        uint8_t* row = frame + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) row[x] = ToByte(source.Luma(x, y, t) + Noise(x, y, index));
    }
    uint8_t* chroma = frame + static_cast<size_t>(width) * height;
    for (int cy = 0; cy < height / 2; ++cy) {
        const double t = timeOfRow(cy);
        uint8_t* row = chroma + static_cast<size_t>(cy) * width;
        for (int cx = 0; cx < width / 2; ++cx) source.Chroma(2 * cx, 2 * cy, t, &row[2 * cx], &row[2 * cx + 1]);
    }
}

std::unique_ptr<ClipSource> MakeGeneratedClip(int width, int height, int frames, bool interlaced,
                                              bool bottomFieldFirst) {
    return std::make_unique<GeneratedClip>(width, height, frames, interlaced, bottomFieldFirst);
}

namespace {

// The file at path for reading, or null with a message and the reason. Opening does not block
// (a FIFO would wait for a writer), and what was opened must be a regular file: checked on the
// open file, so nothing can be swapped in between.
FILE* OpenRegularFile(const std::string& path, std::string* error, RawClipFailure* failure) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        if (fd >= 0) close(fd);
        *error = path + ": cannot open";
        *failure = RawClipFailure::Unusable;
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        *error = path + ": not a regular file" + (S_ISDIR(status.st_mode) ? " (a folder)"
                                                  : S_ISFIFO(status.st_mode) ? " (a FIFO)"
                                                                             : "");
        *failure = RawClipFailure::NotAFile;
        return nullptr;
    }
    FILE* file = fcntl(fd, F_SETFL, 0) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        close(fd);
        *error = path + ": cannot open";
        *failure = RawClipFailure::Unusable;
    }
    return file;
}

}  // namespace

std::unique_ptr<ClipSource> OpenRawClip(const std::string& path, int width, int height, int frames,
                                        std::string* error, RawClipFailure* failure) {
    RawClipFailure ignored = RawClipFailure::None;
    if (!failure) failure = &ignored;
    *failure = RawClipFailure::None;
    // A side of 0 has no frame size to divide the file by, and a negative side or count no clip.
    if (width <= 0 || height <= 0 || frames < 0) {
        std::string why;
        if (width <= 0 || height <= 0) why = "each side must be above 0";
        if (frames < 0) {
            why += std::string(why.empty() ? "" : "; ") + "the frame count cannot be negative (0 takes every frame)";
        }
        *error = path + ": no clip of " + std::to_string(frames) + " frames of " + std::to_string(width) + "x" +
                 std::to_string(height) + " (" + why + ")";
        *failure = RawClipFailure::Unusable;
        return nullptr;
    }
    FILE* file = OpenRegularFile(path, error, failure);
    if (!file) return nullptr;
    off_t size = -1;
    if (fseeko(file, 0, SEEK_END) == 0) size = ftello(file);
    if (size < 0) {
        std::fclose(file);
        *error = path + ": cannot find its size";
        *failure = RawClipFailure::Unusable;
        return nullptr;
    }
    const off_t frameBytes = static_cast<off_t>(NV12FrameBytes(width, height));
    const off_t whole = size / frameBytes;
    const std::string frameText =
        " (" + std::to_string(width) + "x" + std::to_string(height) + " NV12 frames of " + std::to_string(frameBytes) +
        " bytes)";
    std::string problem;
    if (frames > 0 && whole < frames)
        problem = ": too short for " + std::to_string(frames) + " frames: " + std::to_string(size) + " bytes" + frameText;
    else if (frames == 0 && (size == 0 || size % frameBytes != 0))
        problem = ": " + std::to_string(size) + " bytes is not a whole number of frames" + frameText;
    else if (frames == 0 && whole > kMaxFrames)
        problem = ": more than " + std::to_string(kMaxFrames) + " frames; choose some with --frames";
    if (!problem.empty()) {
        std::fclose(file);
        *error = path + problem;
        *failure = RawClipFailure::Unusable;
        return nullptr;
    }
    return std::make_unique<RawClip>(file, path, width, height, frames > 0 ? frames : static_cast<int>(whole));
}

}  // namespace nebclip
