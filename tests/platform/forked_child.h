#pragma once
// A function of the test run in a child process made by fork() without exec, spoken to one line at
// a time: for the cases where what a child inherits from its parent matters, or where the child
// must start as another user or in a PID namespace of its own.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "child_process.h"
#include "wait_for.h"

namespace platformtest {

// Reads lines from a file descriptor, each waited for within a bound.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    // The next line, without its end; "" when the writer is gone or limit passed first.
    std::string Next(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (m_fd < 0 || left.count() <= 0) return "";
            pollfd p{m_fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return "";
            char chunk[256];
            const ssize_t got = read(m_fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return "";
            m_buffer.append(chunk, static_cast<size_t>(got));
        }
    }

private:
    int m_fd;
    std::string m_buffer;
};

// The child's side: lines from the test, and lines to it.
class ChildLines {
public:
    ChildLines(int in, int out) : m_in(in), m_out(out), m_reader(in) {}
    // The next line from the test; "" at the end of its input.
    std::string Read() { return m_reader.Next(std::chrono::hours(24)); }
    void Write(const std::string& line) {
        const std::string text = line + "\n";
        for (size_t done = 0; done < text.size();) {
            const ssize_t wrote = write(m_out, text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return;
            done += static_cast<size_t>(wrote);
        }
    }
    // Waits until the test ends the input (or is gone), so that the child keeps what it holds till then.
    void WaitForEnd() {
        while (!Read().empty()) {
        }
    }
    int InputFd() const { return m_in; }

private:
    int m_in;
    int m_out;
    LineReader m_reader;
};

class ForkedChild {
public:
    // body runs in the child, which then waits for the end of its input and ends without running
    // the test's exit code. With ownPidNamespace it runs as process 1 of a PID namespace of its own
    // (which needs root: without it the child's first line is "skip: " and why).
    explicit ForkedChild(std::function<void(ChildLines&)> body, bool ownPidNamespace = false) {
        int toChild[2], fromChild[2];
        if (!MakePipes(toChild, fromChild)) return;
        m_pid = fork();
        if (m_pid == 0) {
            // Another child's input, held here, would never end.
            for (int fd : TestPipeEnds()) close(fd);
            close(toChild[1]);
            close(fromChild[0]);
            ChildLines lines(toChild[0], fromChild[1]);
            if (ownPidNamespace) RunInOwnPidNamespace(body, lines);
            body(lines);
            lines.WaitForEnd();
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        if (m_pid < 0) {
            close(toChild[1]);
            close(fromChild[0]);
            return;
        }
        m_to = toChild[1];
        m_from = fromChild[0];
        m_reader = LineReader(m_from);
        TestPipeEnds().push_back(m_to);
        TestPipeEnds().push_back(m_from);
    }
    // Ends the child's input and lets it end by itself (it may close what it holds first), within the
    // bound of a slow answer; then kills it.
    ~ForkedChild() {
        CloseInput();
        if (m_pid > 0 && neb_test::WaitFor([this] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; }))
            m_pid = -1;
        Kill();
        if (m_from >= 0) {
            ForgetPipeEnd(m_from);
            close(m_from);
        }
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    bool Running() const { return m_pid > 0; }
    // The child's number in this process's PID namespace.
    pid_t Pid() const { return m_pid; }

    void Send(const std::string& line) {
        if (m_to < 0) return;
        const std::string text = line + "\n";
        if (write(m_to, text.data(), text.size()) < 0) {
        }
    }
    // The child's next line, waited for as a slow answer is; "" when it ended or did not answer.
    std::string Answer() {
        return m_reader.Next(std::chrono::duration_cast<std::chrono::milliseconds>(neb_test::kSlowAnswerLimit));
    }
    // The child's next line if it comes within limit; "" otherwise.
    std::string AnswerWithin(std::chrono::milliseconds limit) { return m_reader.Next(limit); }
    std::string Ask(const std::string& line) {
        Send(line);
        return Answer();
    }
    // Ends the child's input: a child that waits for it ends, and so does one that it left behind.
    void CloseInput() {
        if (m_to < 0) return;
        ForgetPipeEnd(m_to);
        close(m_to);
        m_to = -1;
    }
    // Ends the child with SIGKILL (and with it a PID namespace of its own): it releases nothing itself.
    void Kill() { KillChild(m_pid); }

private:
    // Runs the body as process 1 of a new PID namespace and never returns: this process only waits
    // for it, and the body's process dies with this one.
    [[noreturn]] static void RunInOwnPidNamespace(const std::function<void(ChildLines&)>& body, ChildLines& lines) {
        if (unshare(CLONE_NEWPID) != 0) {
            lines.Write(std::string("skip: no PID namespace of its own (") + std::strerror(errno) + ")");
            lines.WaitForEnd();
            _exit(0);
        }
        const pid_t inner = fork();
        if (inner == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            body(lines);
            lines.WaitForEnd();
            _exit(0);
        }
        if (inner < 0) lines.Write(std::string("skip: no process 1 (") + std::strerror(errno) + ")");
        waitpid(inner, nullptr, 0);
        _exit(0);
    }

    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    LineReader m_reader{-1};
};

}  // namespace platformtest
