// A second process for the display-acquisition tests: it acquires the wireless display through
// the encoder's display-library client on request. One command per line on standard input, one
// answer per line on standard output:
//   ready          -> "ready"                 (the library's stand-in is loaded)
//   pause <ms>     -> "ok"                    (a wait inside each acquire, after the display is taken)
//   acquire        -> "acquired" or "failed <code>"
//   release        -> "released"
// It ends at the end of its input, releasing what it holds.
#include <iostream>
#include <memory>
#include <string>

#include "compat_qrb_library.h"
#include "qrbclient.h"

int main() {
    std::shared_ptr<qrb::RemoteDisplay> display;
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        std::string answer = "unknown";
        if (command == "ready") {
            answer = "ready";
        } else if (command == "pause") {
            qrbstub_set_acquire_pause(static_cast<uint32_t>(std::stoul(rest)));
            answer = "ok";
        } else if (command == "acquire") {
            try {
                display = FindRemoteDisplay(std::wstring());
                answer = "acquired";
            } catch (const qrb::qrb_runtime_error& error) {
                answer = "failed " + std::to_string(error.code);
            }
        } else if (command == "release") {
            display.reset();
            answer = "released";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
