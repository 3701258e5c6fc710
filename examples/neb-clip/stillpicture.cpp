/*
 * Turns one BGRX frame into a binary PPM, row by row, and cuts a single frame out of a raw dump by
 * seeking to it. Both functions report failure by returning false with a message that starts with
 * the path.
 */
#include "stillpicture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace nebclip {

bool WritePpm(const std::string& path, const uint8_t* bgrx, int width, int height, size_t pitch, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    bool ok = std::fprintf(file, "P6\n%d %d\n255\n", width, height) > 0;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; ok && y < height; ++y) {
        const uint8_t* in = bgrx + static_cast<size_t>(y) * pitch;
        for (int x = 0; x < width; ++x) {
            // PPM stores R, G, B, so bytes 2, 1, 0 are taken and byte 3 is dropped: 10, 20, 30, 0
            // becomes 30, 20, 10.
            row[3 * x + 0] = in[4 * x + 2];
            row[3 * x + 1] = in[4 * x + 1];
            row[3 * x + 2] = in[4 * x + 0];
        }
        ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    // Saved before fclose, which may change errno; a close error counts only when every write
    // succeeded.
    int reason = ok ? 0 : errno;
    // A full disk may show only when the buffered bytes are written out.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    if (!ok) *error = path + ": cannot write: " + std::strerror(reason);
    return ok;
}

bool ReadDumpFrame(const std::string& path, size_t frameBytes, int index, std::vector<uint8_t>* frame,
                   std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = path + ": cannot open";
        return false;
    }
    frame->resize(frameBytes);
    const off_t offset = static_cast<off_t>(index) * static_cast<off_t>(frameBytes);
    // Seeking past the end can succeed, so the full-length read is what proves the frame is there.
    const bool ok = index >= 0 && fseeko(file, offset, SEEK_SET) == 0 &&
                    std::fread(frame->data(), 1, frameBytes, file) == frameBytes;
    std::fclose(file);
    if (!ok) *error = path + ": holds no frame " + std::to_string(index);
    return ok;
}

}  // namespace nebclip
