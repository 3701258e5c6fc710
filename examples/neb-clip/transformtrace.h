#pragma once
// What the transform library says about a clip while neb-clip runs it. The library's trace is
// its own (a host cannot listen to it directly); its lines reach the debugger output while the
// library keeps a trace log, which it does when its settings name a trace folder. So, unless
// the settings name one already, neb-clip names a temporary folder of its own for the run and
// removes it afterwards, and listens to the debugger output meanwhile.
//
// A stage of the transform that cannot process the frames it is given (a frame size it does not
// support) drops them and says so in the trace, in a line that reads "frame size WxH not
// supported: <why>": those lines are what the run keeps.
#include <mutex>
#include <string>
#include <vector>

namespace nebclip {

class TransformTrace {
public:
    TransformTrace() = default;
    // Stops listening and removes the temporary folder.
    ~TransformTrace();
    TransformTrace(const TransformTrace&) = delete;
    TransformTrace& operator=(const TransformTrace&) = delete;

    // Call before the transform library is first loaded: it reads its settings then.
    void Listen();
    // One debugger-output text, "<time> : <scope> : <message>" and a line end.
    void Hear(const std::wstring& text);
    // "<scope>: <message>" of each distinct size refusal heard, in the order first heard.
    std::vector<std::string> SizeRefusals() const;

private:
    mutable std::mutex m_lock;  // the library traces from its worker threads
    std::vector<std::string> m_refusals;
    std::string m_folder;  // the temporary trace folder; empty when the settings name one
    bool m_listening = false;
};

}  // namespace nebclip
