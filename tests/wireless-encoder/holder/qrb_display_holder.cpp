// A second process for the display-acquisition tests: it acquires the wireless display through
// the encoder's display-library client on request. One command per line on standard input, one
// answer per line on standard output:
//   ready          -> "ready"                 (the library's stand-in is loaded)
//   pause <ms>     -> "ok"                    (a wait inside each acquire, after the display is taken)
//   acquire        -> "acquired" or "failed <code>"
//   release        -> "released"
// It ends at the end of its input, releasing what it holds.
#include <memory>
#include <string>

#include "compat_qrb_library.h"
#include "qrbclient.h"
#include "serve_commands.h"

int main() {
    std::shared_ptr<qrb::RemoteDisplay> display;
    platformtest::ServeCommands([&display](const std::string& command, const std::string& rest) -> std::string {
        if (command == "ready") return "ready";
        if (command == "pause") {
            qrbstub_set_acquire_pause(static_cast<uint32_t>(std::stoul(rest)));
            return "ok";
        }
        if (command == "acquire") {
            try {
                display = FindRemoteDisplay(std::wstring());
                return "acquired";
            } catch (const qrb::qrb_runtime_error& error) {
                return "failed " + std::to_string(error.code);
            }
        }
        if (command == "release") {
            display.reset();
            return "released";
        }
        return "unknown";
    });
    return 0;
}
