#pragma once
// Small reference-counted objects and capture helpers shared by the platform core tests.
#include <crtdbg.h>

#include <string>
#include <vector>

#include "platform/interface.h"
#include "platform/refptr.h"
#include "platform/trace.h"
#include "platform/variant.h"
#include "platform/wideformat.h"

namespace coretest {

// A variant's type and value in one text, so that a mismatch of either prints.
inline std::string Describe(const neb::NEBVARIANT& v) {
    switch (v.type) {
        case neb::NEB_VARIANT_EMPTY: return "empty";
        case neb::NEB_VARIANT_BOOL: return v.boolVal ? "bool true" : "bool false";
        case neb::NEB_VARIANT_INT64: return "int64 " + std::to_string(v.int64Val);
        case neb::NEB_VARIANT_DOUBLE: return "double " + std::to_string(v.doubleVal);
        case neb::NEB_VARIANT_STRING: return std::string("string '") + v.stringVal + "'";
        case neb::NEB_VARIANT_WSTRING: {
            std::string text;
            for (const wchar_t* p = v.wstringVal; *p; ++p) text += static_cast<char>(*p);
            return "wstring '" + text + "'";
        }
        case neb::NEB_VARIANT_INTERFACE: return "interface";
        default: return "type " + std::to_string(v.type);
    }
}

class ITestThing : public virtual neb::NEBInterface {
public:
    NEB_DECLARE_IID(ITestThing)
    virtual int Value() = 0;
};

class ITestOther : public virtual neb::NEBInterface {
public:
    NEB_DECLARE_IID(ITestOther)
    virtual int Other() = 0;
};

// Counts its destructions in a caller's counter; may keep another object alive.
class TestThing : public neb::NEBInterfaceImpl<ITestThing> {
public:
    explicit TestThing(int* deleted = nullptr) : m_deleted(deleted) {}
    ~TestThing() override {
        if (m_deleted) ++*m_deleted;
    }
    int Value() override { return 7; }

    neb::NEBRefPtr<neb::NEBInterface> kept;

private:
    int* m_deleted;
};

// Adds ITestOther on top of a base layer the way implementation layers extend the query:
// the base is asked first, then the layer's own identifiers.
template <class Base>
class OtherLayer : public Base, public ITestOther {
public:
    using Base::Base;
    int Other() override { return 9; }
    neb::NEB_ERROR QueryInterface(neb::NEBIID iid, void** out) override {
        if (Base::QueryInterface(iid, out) == neb::NEB_OK) return neb::NEB_OK;
        if (neb::nebIIDEqual(iid, ITestOther::IID()))
            return this->QueryInterfaceAs(static_cast<ITestOther*>(this), out);
        return neb::NEB_NO_INTERFACE;
    }
};
using TestBoth = OtherLayer<TestThing>;

// A creation function as the framework writes them: the caller owns one reference.
template <class Impl, class I>
neb::NEB_ERROR Create(I** out, int* deleted = nullptr) {
    if (!out) return neb::NEB_INVALID_POINTER;
    I* object = new Impl(deleted);
    object->Acquire();
    *out = object;
    return neb::NEB_OK;
}

// Collects the lines the trace writes (message part, after the time) with their scopes.
// The trace writes nothing until a file is set, so it is switched to its no-file mode.
class TraceCapture : public neb::NEBTraceListener {
public:
    struct Line {
        std::wstring scope;
        std::wstring message;
    };

    TraceCapture() {
        nebTraceSetFileMode(NEB_TRACE_FILE_NONE, 30);
        NEBRegisterTraceListener(this);
    }
    ~TraceCapture() override { NEBUnregisterTraceListener(this); }

    // What OnTrace heard: the scope and the message formatted from its format and arguments.
    void OnTrace(const wchar_t* scope, const wchar_t* format, va_list args) override {
        std::wstring message;
        neb_vformat(message, format, args);
        traces.push_back({scope ? scope : L"", message});
    }
    void OnTraceLine(const wchar_t* scope, const wchar_t* line) override {
        std::wstring text = line;
        const size_t separator = text.find(L" : ");
        lines.push_back({scope ? scope : L"",
                         separator == std::wstring::npos ? text : text.substr(separator + 3)});
    }

    std::vector<Line> lines;
    std::vector<Line> traces;
};

// Counts debug assertions while it lives.
class AssertCapture {
public:
    struct Raised {
        std::string expression;
        std::string file;
        int line;
    };

    AssertCapture() : m_previous(compat_set_assert_handler(&Handler)) { s_current = this; }
    ~AssertCapture() {
        compat_set_assert_handler(m_previous);
        s_current = nullptr;
    }

    std::vector<Raised> raised;

private:
    static void Handler(const char* expression, const char* file, int line, const wchar_t*) {
        if (s_current) s_current->raised.push_back({expression ? expression : "", file ? file : "", line});
    }
    static inline AssertCapture* s_current = nullptr;
    compat_assert_handler m_previous;
};

}  // namespace coretest
