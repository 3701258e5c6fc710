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

namespace {

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

int main() {
    void* handle = nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        std::string answer = "unknown";
        if (command == "create" && rest.size() > 2) {
            handle = neb_create_mutex(rest[0] == '1' ? 1 : 0, Widen(rest.substr(2)).c_str());
            answer = handle ? "handle" : "null";
        } else if (command == "open") {
            handle = neb_open_mutex(Widen(rest).c_str());
            answer = handle ? "handle" : "null";
        } else if (command == "lock") {
            answer = neb_wait_for_mutex(handle, static_cast<uint32_t>(std::stoul(rest))) ? "true" : "false";
        } else if (command == "unlock") {
            answer = neb_release_mutex(handle) ? "true" : "false";
        } else if (command == "close") {
            answer = neb_delete_mutex(handle) ? "true" : "false";
            handle = nullptr;
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
