// A second process for the named-mutex tests: it holds named mutexes on request. One command per
// line on standard input, one answer per line on standard output:
//   create <0|1> <name>   -> "handle" or "null"    (initially owned when 1)
//   open <name>           -> "handle" or "null"
//   lock <ms>             -> "true" or "false"     (on the handle made last)
//   unlock                -> "true" or "false"
//   close                 -> "true" or "false"
//   tick-owner            -> as a clock tick of the thread start times begins, a new thread takes
//                            the mutex (of the handle made last) and stays: "<thread> <start>" (its
//                            number and start time in clock ticks), or "false"
//   guard                 -> "inside" once it holds the guard over the mutex's shared state (of the
//                            handle made last), which it keeps until the next input line; then
//                            "left", or "false" when it could not hold it
//   grab <n> <prefix>     -> for each of the names <prefix>0 to <prefix><n-1> in turn: opens it as
//                            soon as it exists, tries to take it at once and closes it again; one
//                            line per name, "true" when it was taken, "false" when not, "timeout"
//                            when the name did not come within 10 s; then "done"
// It ends at the end of its input.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/test_hooks.h"
#include "serve_commands.h"

namespace {

// The calling thread's start time, in clock ticks since boot (field 22 of its stat line).
std::string StartTicks() {
    std::ifstream stat("/proc/thread-self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i) {
    }
    return field;
}

// Returns as the boot clock enters a new tick of the thread start times.
void StartOfATick() {
    const int64_t tickNs = 1000000000LL / sysconf(_SC_CLK_TCK);
    const auto tick = [tickNs] {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return (static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec) / tickNs;
    };
    for (const int64_t first = tick(); tick() == first;) {
    }
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

int main() {
    void* handle = nullptr;
    std::vector<void*> made;  // every handle not closed yet
    platformtest::ServeCommands([&handle, &made](const std::string& command, const std::string& rest) -> std::string {
        if (command == "create" && rest.size() > 2) {
            handle = neb_create_mutex(rest[0] == '1' ? 1 : 0, Widen(rest.substr(2)).c_str());
            if (handle) made.push_back(handle);
            return handle ? "handle" : "null";
        }
        if (command == "open") {
            handle = neb_open_mutex(Widen(rest).c_str());
            if (handle) made.push_back(handle);
            return handle ? "handle" : "null";
        }
        if (command == "lock") return neb_wait_for_mutex(handle, static_cast<uint32_t>(std::stoul(rest))) ? "true" : "false";
        if (command == "unlock") return neb_release_mutex(handle) ? "true" : "false";
        if (command == "tick-owner") {
            StartOfATick();
            std::string answer = "false";
            std::atomic<bool> answered{false};
            std::thread([&answer, &answered, handle] {
                const bool owns = neb_wait_for_mutex(handle, 0);
                if (owns) answer = std::to_string(gettid()) + " " + StartTicks();
                answered = true;  // answer and answered are gone once this is seen
                if (owns) pause();  // the owner stays until the process ends
            }).detach();
            while (!answered) {
            }
            return answer;
        }
        if (command == "guard") {
            const bool held = neb::posix::InsideNamedMutexGuard(handle, [] {
                std::cout << "inside" << std::endl;
                std::string line;
                std::getline(std::cin, line);
            });
            return held ? "left" : "false";
        }
        if (command == "grab") {
            const size_t space = rest.find(' ');
            const unsigned long rounds = std::stoul(rest.substr(0, space));
            const std::string prefix = space == std::string::npos ? std::string() : rest.substr(space + 1);
            for (unsigned long i = 0; i < rounds; ++i) {
                const std::wstring name = Widen(prefix + std::to_string(i));
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                void* m = nullptr;
                while (!(m = neb_open_mutex(name.c_str())) && std::chrono::steady_clock::now() < deadline) {
                }
                if (!m) {
                    std::cout << "timeout" << std::endl;
                    continue;
                }
                const bool taken = neb_wait_for_mutex(m, 0);
                if (taken) neb_release_mutex(m);
                neb_delete_mutex(m);
                std::cout << (taken ? "true" : "false") << std::endl;
            }
            return "done";
        }
        if (command == "close") {
            const bool closed = neb_delete_mutex(handle);
            made.erase(std::remove(made.begin(), made.end(), handle), made.end());
            handle = nullptr;
            return closed ? "true" : "false";
        }
        return "unknown";
    });
    // Handles that later ones took the place of stay open until the end, as the tests expect.
    for (void* h : made) neb_delete_mutex(h);
    return 0;
}
