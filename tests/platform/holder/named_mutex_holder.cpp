// A second process for the named-mutex tests: it holds named mutexes on request. One command per
// line on standard input, one answer per line on standard output:
//   create <0|1> <name>   -> "handle" or "null"    (initially owned when 1)
//   open <name>           -> "handle" or "null"
//   lock <ms>             -> "true" or "false"     (on the handle made last)
//   unlock                -> "true" or "false"
//   close                 -> "true" or "false"
// It ends at the end of its input.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/os.h"
#include "serve_commands.h"

namespace {

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

int main() {
    void* handle = nullptr;
    platformtest::ServeCommands([&handle](const std::string& command, const std::string& rest) -> std::string {
        if (command == "create" && rest.size() > 2) {
            handle = neb_create_mutex(rest[0] == '1' ? 1 : 0, Widen(rest.substr(2)).c_str());
            return handle ? "handle" : "null";
        }
        if (command == "open") {
            handle = neb_open_mutex(Widen(rest).c_str());
            return handle ? "handle" : "null";
        }
        if (command == "lock") return neb_wait_for_mutex(handle, static_cast<uint32_t>(std::stoul(rest))) ? "true" : "false";
        if (command == "unlock") return neb_release_mutex(handle) ? "true" : "false";
        if (command == "close") {
            const bool closed = neb_delete_mutex(handle);
            handle = nullptr;
            return closed ? "true" : "false";
        }
        return "unknown";
    });
    return 0;
}
