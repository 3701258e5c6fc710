#pragma once
// Test helpers for cross-process cases: a lock folder of the test's own, and a helper program
// started as a second process and spoken to one line at a time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace platformtest {

// $XDG_RUNTIME_DIR points at a fresh, empty folder while this object lives, so that fixed names
// of named mutexes (and files kept beside them) do not meet across tests running at once.
class LockFolder {
public:
    LockFolder() {
        if (m_folder.path().empty()) return;
        m_locks = m_folder.path() / "locks";
        if (!std::filesystem::create_directory(m_locks)) m_locks.clear();
        if (m_locks.empty()) return;
        // Only the user may write a lock folder: one that others can write is not used.
        std::filesystem::permissions(m_locks, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        const char* previous = getenv("XDG_RUNTIME_DIR");
        m_hadPrevious = previous != nullptr;
        if (previous) m_previous = previous;
        setenv("XDG_RUNTIME_DIR", m_locks.c_str(), 1);
    }
    ~LockFolder() {
        if (m_locks.empty()) return;
        if (m_hadPrevious)
            setenv("XDG_RUNTIME_DIR", m_previous.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    LockFolder(const LockFolder&) = delete;
    LockFolder& operator=(const LockFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& path() const { return m_locks; }

private:
    TempFolder m_folder{"neb-locks"};  // holds only the lock folder
    std::filesystem::path m_locks;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// The test's own ends of the pipes to its child processes. A child made by fork() without exec
// closes them all but its own, so that it never holds another child's input open.
inline std::vector<int>& TestPipeEnds() {
    static std::vector<int> ends;
    return ends;
}
inline void ForgetPipeEnd(int fd) {
    std::vector<int>& ends = TestPipeEnds();
    for (auto it = ends.begin(); it != ends.end(); ++it) {
        if (*it != fd) continue;
        ends.erase(it);
        return;
    }
}

// The two pipes to and from a child, closed on exec: a later child must not hold this one's input
// open, or this one would never see its end. False, with neither made, when one cannot be.
inline bool MakePipes(int to[2], int from[2]) {
    if (pipe2(to, O_CLOEXEC) != 0) return false;
    if (pipe2(from, O_CLOEXEC) == 0) return true;
    close(to[0]);
    close(to[1]);
    return false;
}

// Ends a child with SIGKILL and waits for it; pid becomes -1.
inline void KillChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// A program run as a child process with the test's environment, its standard input and output
// connected to the test through two pipes. It is expected to end at the end of its input.
class ChildProcess {
public:
    explicit ChildProcess(const char* program, const std::vector<std::string>& arguments = {}) {
        // The child's own ends are duplicated onto its standard input and output.
        int in[2], out[2];
        if (!MakePipes(in, out)) return;
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&m_pid, program, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_to = fdopen(in[1], "w");
        m_from = fdopen(out[0], "r");
        TestPipeEnds().push_back(in[1]);
        TestPipeEnds().push_back(out[0]);
    }
    ~ChildProcess() {
        ForgetPipeEnd(m_to ? fileno(m_to) : -1);
        ForgetPipeEnd(m_from ? fileno(m_from) : -1);
        if (m_to) fclose(m_to);  // end of input ends the program
        if (m_from) fclose(m_from);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running() const { return m_pid > 0 && m_to && m_from; }
    pid_t Pid() const { return m_pid; }

    // One command line, without waiting for its answer.
    void Send(const std::string& command) {
        if (!Running()) return;
        std::fprintf(m_to, "%s\n", command.c_str());
        std::fflush(m_to);
    }
    // The next answer line ("" when the program is gone).
    std::string Answer() {
        if (!Running()) return "";
        char answer[256] = {};
        if (!std::fgets(answer, sizeof answer, m_from)) return "";
        std::string text(answer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // One command and its answer.
    std::string Ask(const std::string& command) {
        Send(command);
        return Answer();
    }

    // Ends the program with SIGKILL: it releases nothing itself.
    void Kill() { KillChild(m_pid); }

private:
    pid_t m_pid = -1;
    FILE* m_to = nullptr;
    FILE* m_from = nullptr;
};

}  // namespace platformtest
