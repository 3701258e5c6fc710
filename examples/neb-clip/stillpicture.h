#pragma once
// The still picture neb-clip saves with --still: one RGB32 output frame as a binary PPM ("P6").
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nebclip {

// Writes `width` x `height` pixels of RGB32 memory (bytes B, G, R, X per pixel, rows `pitch`
// bytes apart, top row first) to `path` as a binary PPM with a maximum value of 255. False, with
// a message, when the file cannot be written completely.
bool WritePpm(const std::string& path, const uint8_t* bgrx, int width, int height, size_t pitch, std::string* error);

// Reads frame `index` of a raw dump of `frameBytes`-byte frames into `frame`. False, with a
// message, when the file does not hold that frame whole.
bool ReadDumpFrame(const std::string& path, size_t frameBytes, int index, std::vector<uint8_t>* frame,
                   std::string* error);

}  // namespace nebclip
