// Writes frames of neb-clip's generated clip to a raw NV12 file, so that the smoke test can give
// neb-clip as --input exactly what --generate makes:
//   neb-clip-write-clip WIDTH HEIGHT FRAMES progressive|tff|bff FILE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clipsource.h"

int main(int argc, char** argv) {
    const std::string order = argc == 6 ? argv[4] : "";
    const int width = argc == 6 ? std::atoi(argv[1]) : 0;
    const int height = argc == 6 ? std::atoi(argv[2]) : 0;
    const int frames = argc == 6 ? std::atoi(argv[3]) : 0;
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || frames <= 0 ||
        (order != "progressive" && order != "tff" && order != "bff")) {
        std::fprintf(stderr, "usage: neb-clip-write-clip WIDTH HEIGHT FRAMES progressive|tff|bff FILE\n");
        return 2;
    }
    FILE* file = std::fopen(argv[5], "wb");
    if (!file) {
        std::fprintf(stderr, "neb-clip-write-clip: %s: cannot open\n", argv[5]);
        return 1;
    }
    std::vector<uint8_t> frame(nebclip::NV12FrameBytes(width, height));
    bool ok = true;
    for (int index = 0; index < frames && ok; ++index) {
        nebclip::GenerateFrame(width, height, index, order != "progressive", frame.data(), order == "bff");
        ok = std::fwrite(frame.data(), 1, frame.size(), file) == frame.size();
    }
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::fprintf(stderr, "neb-clip-write-clip: %s: cannot write\n", argv[5]);
    return ok ? 0 : 1;
}
