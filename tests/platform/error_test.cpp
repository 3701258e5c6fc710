/*
 * Exercises the error layer at three levels: the lookup of a code's text, the function that turns
 * a failed result into a trace line and an assertion, and the checking macros. The fixture's two
 * capture objects receive what the code under test traces and asserts, and the tests compare it
 * with literal text. The macros need an enclosing function to return from, so small wrappers hold
 * one macro apiece and report whether control went past it. One table then drives the wrappers
 * with the assertion switch on and off. That switch is global to the process, so tests that turn
 * it off must leave it on for those that follow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <windows.h>

#include "core_test_objects.h"
#include "platform/error.h"

using neb::NEB_ERROR;

namespace {

// Asks twice: a null buffer of size 0 yields the length without the terminator, then a buffer one
// character longer receives the text. For code 0 that is 8, then a buffer of 9. The second call
// must report the same length, and the resize drops the terminator's slot.
std::wstring ErrorText(int32_t code) {
    const uint32_t length = neb::nebGetErrorText(static_cast<NEB_ERROR>(code), nullptr, 0);
    std::wstring text(length + 1, L'?');
    EXPECT_EQ(neb::nebGetErrorText(static_cast<NEB_ERROR>(code), &text[0], length + 1), length);
    text.resize(length);
    return text;
}

// Collects trace lines and assertions, with the assertion switch on.
class CheckTest : public ::testing::Test {
protected:
    // The switch outlives the fixture object, so both hooks turn it on: the table test at the end
    // of the file finishes with it off.
    void SetUp() override { neb::neb_asserts_enable(true); }
    void TearDown() override { neb::neb_asserts_enable(true); }

    // GoogleTest builds a new fixture for each test, so both captures start empty; a test that
    // loops over rows has to clear them itself.
    coretest::TraceCapture trace;
    coretest::AssertCapture asserts;
};

}  // namespace

// A text's position in the array is its code, so entries must stay in numeric order; a new code
// needs its text here and a higher count in both the static_assert and the loop.
TEST(ErrorText, EveryCodeHasItsText) {
    const wchar_t* const expected[] = {
        L"No error", L"Failed", L"Invalid parameter", L"No memory", L"Not allocated",
        L"No interface", L"Not implemented", L"OpenCL failed", L"DirectX filed",
        L"Pipeline destroyed", L"Already initialized", L"Not initialized", L"Wrong state",
        L"Cannot open file", L"End of file", L"Codec not found", L"Repeat",
        L"parameter not found", L"NULL pointer", L"failed to create the direct3d object",
        L"failed to create the direct3d device", L"failed to create the QXS service",
        L"failed to create the encoder", L"failed to destroy the encoder",
        L"failed to open the the encoder", L"invalid resolution (width or height)",
        L"format not supported", L"failed to create the surface",
        L"failed to lock the rect on the texture surface", L"failed to execute QXS encode.",
        L"failed to call QXSReclaim", L"failed to set the config",
        L"failed to create the decoder", L"failed to create the kernels", L"failed to decode",
        L"required XML element is missing", L"required XML attribute is missing",
        L"save XML failed", L" XML parsing error", L"cannot read from file",
        L"Hardware acceleration service isn't supported",
        L"DirectX video service isn't supported",
        L"feature isn't supported on specific platform", L"failed to connect to X server",
        L"failed to use Xv extension",
        L"primitive have buffers full and cannot accept current input - come back later",
        L"XML attribute has wrong value", L"data read from file cannot be parsed",
        L"failed to use ALSA", L"failed to use GLX", L"failed to open the decoder",
        L"stream type is not supported", L"codec not supported",
    };
    // Catches a lost comma at compile time: two adjacent literals would merge into one string and
    // leave 52 entries.
    static_assert(sizeof(expected) / sizeof(expected[0]) == 53, "53 codes");
    for (int32_t code = 0; code < 53; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ErrorText(code), expected[code]);
    }
    // The loop above works with bare integers and would not notice a renumbered enumerator, so
    // three names are tied to their values here.
    EXPECT_EQ(neb::NEB_REPEAT, 16);
    EXPECT_EQ(neb::NEB_INVALID_POINTER, 18);
    EXPECT_EQ(neb::NEB_CODEC_NOT_SUPPORTED, 52);
}

// 53 is the first value past the table; the negative values check that a code below zero gets the
// fallback text too.
TEST(ErrorText, CodesOutsideTheTableAreNEBError) {
    for (int32_t code : {53, 1000, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ErrorText(code), L"NEB Error");
    }
}

// The size counts the terminator while the returned length does not. "codec not supported" has 19
// characters, so size 20 is written and size 19 is refused, yet both calls return 19.
TEST(ErrorText, BufferIsWrittenOnlyWhenTheTextAndTerminatorFit) {
    struct Row {
        int32_t code;
        uint32_t size;
        uint32_t length;
        bool written;
    };
    const Row rows[] = {
        {52, 20, 19, true}, {52, 19, 19, false}, {0, 8, 8, false}, {0, 9, 8, true},
        {53, 9, 9, false},  {-1, 10, 9, true},   {1, 0, 6, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.code) + " size " + std::to_string(row.size));
        // The filler makes any write visible, and 32 characters exceed the longest text in the
        // rows.
        std::wstring buffer(32, L'#');
        EXPECT_EQ(neb::nebGetErrorText(static_cast<NEB_ERROR>(row.code), &buffer[0], row.size),
                  row.length);
        if (row.written) {
            EXPECT_EQ(buffer.substr(0, row.length), ErrorText(row.code));
            EXPECT_EQ(buffer[row.length], L'\0');
        } else {
            // The whole buffer is compared, so a truncated text or a lone terminator would fail as
            // well.
            EXPECT_EQ(buffer, std::wstring(32, L'#'));
        }
    }
    // A null buffer yields the length even when the stated size would be large enough.
    EXPECT_EQ(neb::nebGetErrorText(neb::NEB_OK, nullptr, 100), 8u);
}

TEST_F(CheckTest, SuccessWritesNothing) {
    EXPECT_TRUE(neb::nebCheckResult("f.cpp", 12, "x()", neb::NEB_OK, 0, L"RETURN_IF_FAILED", L""));
    EXPECT_TRUE(trace.lines.empty());
    EXPECT_TRUE(asserts.raised.empty());
}

// With an empty message the line ends after the error code, with no further tabbed line.
TEST_F(CheckTest, FailureWritesFileLineExpressionAndCode) {
    EXPECT_FALSE(neb::nebCheckResult("f.cpp", 12, "x()", neb::NEB_REPEAT, 0, L"RETURN_IF_FAILED", L""));
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0].scope, L"RETURN_IF_FAILED");
    EXPECT_EQ(trace.lines[0].message, L"File f.cpp, Line 12,\n\tExpression is: x(),\n\tError code is: 16\n");
    ASSERT_EQ(asserts.raised.size(), 1u);
    // The captured assertion carries the expression and file of the check inside the header, not
    // the "x()" and "f.cpp" passed in; those appear in the trace line alone. The file is matched
    // by its ending part because the leading path depends on the build.
    EXPECT_EQ(asserts.raised[0].expression, "!err");
    EXPECT_NE(asserts.raised[0].file.find("platform/error.h"), std::string::npos);
}

TEST_F(CheckTest, MessageIsASecondTabbedLineWithItsArguments) {
    EXPECT_FALSE(neb::nebCheckResult("a.cpp", 3, "Run()", neb::NEB_OPENCL_FAILED, 0, L"DeinterlaceBob",
                                     L"GetPlane(%s) FromBuffer failed %d", L"m_pOutputBufferUV", 42));
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0].scope, L"DeinterlaceBob");
    EXPECT_EQ(trace.lines[0].message,
              L"File a.cpp, Line 3,\n\tExpression is: Run(),\n\tError code is: 7\n"
              L"\tGetPlane(m_pOutputBufferUV) FromBuffer failed 42\n");
}

// The level argument filters the trace only: level 2 suppresses the line, while the failure still
// returns false and raises its assertion.
TEST_F(CheckTest, LevelIsTheTraces) {
    EXPECT_FALSE(neb::nebCheckResult("f.cpp", 1, "x", neb::NEB_FAIL, 2, L"S", L""));
    EXPECT_TRUE(trace.lines.empty());  // above the default trace level 1
    EXPECT_EQ(asserts.raised.size(), 1u);
}

// A '%' in a file name or an expression is printed as it stands and never reads an argument.
TEST_F(CheckTest, PercentInFileOrExpressionIsPrintedLiterally) {
    // The single argument 5 belongs to the message's %d. If the %s or %n of the file name were
    // taken as directives, they would consume it or read arguments that were not passed.
    EXPECT_FALSE(neb::nebCheckResult("dir%s/100%n.cpp", 7, "Format(L\"%d%%\", n)", neb::NEB_FAIL, 0,
                                     L"S", L"%d", 5));
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0].message,
              L"File dir%s/100%n.cpp, Line 7,\n\tExpression is: Format(L\"%d%%\", n),\n"
              L"\tError code is: 1\n\t5\n");
}

// The text is cut to 1,023 characters, still ends with a line feed, and a cut through a
// directive (an escaped '%' of the file name or a placeholder of the message) drops the
// half directive instead of leaving a lone '%'.
TEST_F(CheckTest, LongTextIsCutWithoutALoneDirective) {
    // The text is "File " + file + kAfterFile + expression + kAfterExpression + message.
    const size_t kAfterFile = std::wstring(L", Line 9,\n\tExpression is: ").size();
    const size_t kAfterExpression = std::wstring(L",\n\tError code is: 1\n\t").size();
    const size_t kBody = 1022;  // characters before the closing line feed
    // Takes off the 5 characters of "File ", leaving 1017 for the file name and all that follows
    // it.
    const size_t kFileRoom = kBody - 5;
    struct Row {
        std::string file;
        size_t expressionLength;
        std::wstring expectedTail;  // end of the written text
    };
    // In the first row 5 + 1016 characters precede the doubled percent sign, so its halves fall on
    // 1022 and 1023 and the cut splits it. The second row has one character less, so the pair ends
    // on 1022. In the third, 5 + 900 + 26 + 69 + 21 = 1021 characters precede the message, so only
    // the '%' of "%d" fits; an expression of 68 lets the whole directive in.
    const Row rows[] = {
        // "%%" straddles the cut: its first half is the last character that fits
        {std::string(kFileRoom - 1, 'a') + "%tail", 4, L"a\n"},
        // "%%" ends exactly at the cut: kept whole, printed as one '%'
        {std::string(kFileRoom - 2, 'a') + "%tail", 4, L"a%\n"},
        // the message's "%d" is cut after its '%' (the expression places it there)
        {std::string(900, 'b'), kFileRoom - 900 - kAfterFile - kAfterExpression - 1, L"is: 1\n\t\n"},
        // the message's "%d" ends exactly at the cut
        {std::string(900, 'b'), kFileRoom - 900 - kAfterFile - kAfterExpression - 2, L"is: 1\n\t9\n"},
        // plenty of room: nothing is cut
        {"short.cpp", 4, L"e,\n\tError code is: 1\n\t9\n"},
    };
    for (const Row& row : rows) {
        // Rows are labelled by their lengths, since the strings themselves run to about a thousand
        // characters.
        SCOPED_TRACE(std::to_string(row.file.size()) + "/" + std::to_string(row.expressionLength));
        trace.lines.clear();
        const std::string expression(row.expressionLength, 'e');
        neb::nebCheckResult(row.file.c_str(), 9, expression.c_str(), neb::NEB_FAIL, 0, L"S", L"%d", 9);
        ASSERT_EQ(trace.lines.size(), 1u);
        const std::wstring& text = trace.lines[0].message;
        EXPECT_LE(text.size(), 1023u);
        // Stops the test before the subtraction below could wrap around on a text shorter than the
        // tail.
        ASSERT_GE(text.size(), row.expectedTail.size());
        EXPECT_EQ(text.substr(text.size() - row.expectedTail.size()), row.expectedTail);
    }
}

// ---- the checking forms ----------------------------------------------------------------------

namespace {

// Source line of the macro in the wrapper called last, which the table test puts into the expected
// trace text.
int g_lineOfForm = 0;

NEB_ERROR ReturnIfFailed(NEB_ERROR result, bool* wentOn) {
    // The + 1 holds only while the macro stands directly on the next line; nothing, not even a
    // comment, may come between them. This applies to all the wrappers below.
    g_lineOfForm = __LINE__ + 1;
    RETURN_IF_FAILED(result);
    *wentOn = true;
    return neb::NEB_OK;
}

// The parameter's name is part of the expected output, because the macro prints its argument as
// written: renaming "result" here would break the table row.
NEB_ERROR ReturnIfFailedEx(NEB_ERROR result, bool* wentOn) {
    g_lineOfForm = __LINE__ + 1;
    RETURN_IF_FAILED_EX(result, L"DeinterlaceBob", L"GetPlane(%s) FromBuffer failed", L"UV");
    *wentOn = true;
    return neb::NEB_OK;
}

// Shows that the same macro works in a function returning HRESULT. E_FAIL is 0x80004005, which the
// trace prints as the signed number -2147467259.
HRESULT ReturnIfFailedHresult(HRESULT hr, bool* wentOn) {
    g_lineOfForm = __LINE__ + 1;
    RETURN_IF_FAILED(hr);
    *wentOn = true;
    return S_OK;
}

// Unlike the other forms this one does not return on failure: it traces code 1, raises the
// assertion and carries on, so the wrapper still yields NEB_OK.
NEB_ERROR Assert(bool condition, bool* wentOn) {
    g_lineOfForm = __LINE__ + 1;
    ASSERT_(condition == true);
    *wentOn = true;
    return neb::NEB_OK;
}

// On a false condition the macro returns the code it was given and traces the message alone,
// without file or line.
NEB_ERROR CheckCondition(bool condition, bool* wentOn) {
    g_lineOfForm = __LINE__ + 1;
    NEB_CHECK_CONDITION(condition, neb::NEB_INVALID_PARAM, L"NEBPropertyStorageImpl",
                        L"CopyTo() - Invalid Param");
    *wentOn = true;
    return neb::NEB_OK;
}

// NEB_REPEAT counts as success for this form, whereas RETURN_IF_FAILED stops on it. In the wide
// format %S takes the narrow string "k", while %s elsewhere takes a wide one.
NEB_ERROR CheckResult(NEB_ERROR result, bool* wentOn) {
    g_lineOfForm = __LINE__ + 1;
    NEB_CHECK_RESULT(result, L"NEBCKernelFactoryImpl", L"GetOpenCLKernel(%S) Prog = %d: failed", "k", 3);
    *wentOn = true;
    return neb::NEB_OK;
}

// The status does not come back to the caller: a nonzero one appears in the first of three traced
// lines, and the return value is NEB_OPENCL_FAILED.
NEB_ERROR CheckOpenCL(int32_t status, bool* wentOn) {
    g_lineOfForm = __LINE__ + 1;
    NEB_CHECK_OPENCL(status, L"NEBCBufferImplOCL", L"\tclCreateBuffer() failed");
    *wentOn = true;
    return neb::NEB_OK;
}

using Form = NEB_ERROR (*)(NEB_ERROR input, bool* wentOn);

// These adapters give the forms that test a condition, a status or an HRESULT the common Form
// signature, with NEB_OK as the passing input.
NEB_ERROR AssertForm(NEB_ERROR input, bool* wentOn) { return Assert(input == neb::NEB_OK, wentOn); }
NEB_ERROR ConditionForm(NEB_ERROR input, bool* wentOn) {
    return CheckCondition(input == neb::NEB_OK, wentOn);
}
NEB_ERROR OpenCLForm(NEB_ERROR input, bool* wentOn) {
    return CheckOpenCL(input == neb::NEB_OK ? 0 : -5, wentOn);
}
NEB_ERROR HresultForm(NEB_ERROR input, bool* wentOn) {
    return static_cast<NEB_ERROR>(ReturnIfFailedHresult(input == neb::NEB_OK ? S_OK : E_FAIL, wentOn));
}

// Widens char by char without decoding, which is exact for ASCII paths.
std::wstring Widen(const char* text) { return std::wstring(text, text + strlen(text)); }

}  // namespace

TEST_F(CheckTest, EachFormWritesItsLinesAssertsAndReturnsItsCode) {
    // The macros expand inside this file, so the path they report is the same __FILE__.
    const std::wstring file = Widen(__FILE__);
    const std::wstring at = L"File " + file + L", Line ";
    struct Row {
        const char* name;
        Form form;
        NEB_ERROR input;
        bool wentOn;
        NEB_ERROR returned;
        const char* assertion;  // null: none
        std::wstring scope;
        std::vector<std::wstring> lines;  // "@" stands for the form's line number
    };
    // The wentOn column tells apart forms that may return the same code: both a passed check and a
    // failed ASSERT_ yield NEB_OK with wentOn true, and only the trace and the assertion differ.
    const Row rows[] = {
        {"return-if-failed passes 0", &ReturnIfFailed, neb::NEB_OK, true, neb::NEB_OK, nullptr, L"", {}},
        {"return-if-failed stops at 16", &ReturnIfFailed, neb::NEB_REPEAT, false, neb::NEB_REPEAT, "!err",
         L"RETURN_IF_FAILED", {at + L"@,\n\tExpression is: result,\n\tError code is: 16\n"}},
        {"return-if-failed with message", &ReturnIfFailedEx, neb::NEB_FAIL, false, neb::NEB_FAIL, "!err",
         L"DeinterlaceBob",
         {at + L"@,\n\tExpression is: result,\n\tError code is: 1\n\tGetPlane(UV) FromBuffer failed\n"}},
        {"return-if-failed on an HRESULT", &HresultForm, neb::NEB_FAIL, false,
         static_cast<NEB_ERROR>(E_FAIL), "!err", L"RETURN_IF_FAILED",
         {at + L"@,\n\tExpression is: hr,\n\tError code is: -2147467259\n"}},
        {"assertion goes on", &AssertForm, neb::NEB_FAIL, true, neb::NEB_OK, "!err", L"ASSERT_",
         {at + L"@,\n\tExpression is: condition == true,\n\tError code is: 1\n"}},
        {"assertion holds", &AssertForm, neb::NEB_OK, true, neb::NEB_OK, nullptr, L"", {}},
        {"condition false", &ConditionForm, neb::NEB_FAIL, false, neb::NEB_INVALID_PARAM, "exp_res",
         L"NEBPropertyStorageImpl", {L"CopyTo() - Invalid Param"}},
        {"condition true", &ConditionForm, neb::NEB_OK, true, neb::NEB_OK, nullptr, L"", {}},
        {"result form stops at 1", &CheckResult, neb::NEB_FAIL, false, neb::NEB_FAIL,
         "exp_res==neb::NEB_OK || exp_res==neb::NEB_REPEAT", L"NEBCKernelFactoryImpl",
         {L"GetOpenCLKernel(k) Prog = 3: failed"}},
        {"result form passes 16", &CheckResult, neb::NEB_REPEAT, true, neb::NEB_OK, nullptr, L"", {}},
        {"OpenCL form", &OpenCLForm, neb::NEB_FAIL, false, neb::NEB_OPENCL_FAILED, "exp_res==0",
         L"NEBCBufferImplOCL", {L"OpenCL Failed: err=-5", L"\tclCreateBuffer() failed", file + L" @"}},
        {"OpenCL success", &OpenCLForm, neb::NEB_OK, true, neb::NEB_OK, nullptr, L"", {}},
    };
    // Turning the switch off may silence the assertions but must not change the returned code, the
    // control flow or the traced lines, so the same rows run in both states.
    for (bool switchOn : {true, false}) {
        neb::neb_asserts_enable(switchOn);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (switchOn ? ", assertions on" : ", assertions off"));
            trace.lines.clear();
            trace.traces.clear();
            asserts.raised.clear();
            // Starts false for each row; a wrapper sets it only if its macro lets control through.
            bool wentOn = false;
            EXPECT_EQ(row.form(row.input, &wentOn), row.returned);
            EXPECT_EQ(wentOn, row.wentOn);
            // Fatal checks, because the loop below indexes both captures by the row's line count.
            ASSERT_EQ(trace.lines.size(), row.lines.size());
            // Every form traces as nebTrace does: the listeners' OnTrace hears each line too.
            ASSERT_EQ(trace.traces.size(), row.lines.size());
            for (size_t i = 0; i < row.lines.size(); ++i) {
                std::wstring expected = row.lines[i];
                // The line number is filled in after the call, since the wrapper has only just
                // stored it. Lines without the mark are compared as they stand.
                const size_t mark = expected.find(L'@');
                if (mark != std::wstring::npos)
                    expected.replace(mark, 1, std::to_wstring(g_lineOfForm));
                EXPECT_EQ(trace.lines[i].scope, row.scope);
                EXPECT_EQ(trace.lines[i].message, expected);
                EXPECT_EQ(trace.traces[i].scope, row.scope);
                EXPECT_EQ(trace.traces[i].message, expected);
            }
            if (row.assertion && switchOn) {
                ASSERT_EQ(asserts.raised.size(), 1u);
                EXPECT_EQ(asserts.raised[0].expression, row.assertion);
            } else {
                // Reached by passing rows in either state and by failing rows once the switch is
                // off.
                EXPECT_TRUE(asserts.raised.empty());
            }
        }
    }
}

// Runs without the fixture, so nothing sets the switch beforehand, and the last change puts it
// back on for later tests.
TEST(AssertSwitch, IsOnFromLoadAndFollowsTheSetter) {
    EXPECT_TRUE(neb::neb_asserts_enabled());
    neb::neb_asserts_enable(false);
    EXPECT_FALSE(neb::neb_asserts_enabled());
    neb::neb_asserts_enable(true);
    EXPECT_TRUE(neb::neb_asserts_enabled());
}
