// The VBScript interpreter of the script pages: the language the templates use, its errors in
// place, and its bounds.
#include <gtest/gtest.h>

#include "server/web_script.h"

namespace tw::web {
namespace {

// Small VBScript blocks run through TScriptEngine, and the text that comes back is compared. A
// block that begins with = gives its value, while statements give nothing and write through the
// host. TFakeHost plays the page's objects: GlobalObject hands out a handle for Response,
// CallMember acts by member name and RequestValue answers request(...). Variables and functions
// live on in an engine between runs, so table rows take a fresh host and engine, while the test of
// state shares one.
class TFakeHost : public TScriptHost {
public:
    std::string Output;
    bool GlobalObject(std::string_view Name, TScriptObject& Out) override {
        if (Name != "Response" && Name != "response") return false;
        // The numbers in the handle don't matter here, as CallMember ignores its object and goes
        // by the member name alone.
        Out = {1, 0};
        return true;
    }
    TScriptValue CallMember(const TScriptObject&, std::string_view Member,
                            const std::vector<TScriptValue>& Args, bool Put) override {
        // Write wants exactly one argument and no Put; a call in another form falls through to the
        // throw below.
        if (Member == "Write" && !Put && Args.size() == 1) {
            Output += ScriptToText(Args[0]);
            return TScriptEmpty{};
        }
        if (Member == "Twice" && Args.size() == 1) return ScriptToText(Args[0]) + ScriptToText(Args[0]);
        // The engine shows this text in place of the block's result. The error table looks for
        // "doesn't support" in it.
        throw EScriptError("Object doesn't support this property or method: '" + std::string(Member) + "'");
    }
    std::string RequestValue(std::string_view Name) override {
        return Name == "q" ? "a \"quoted\" value" : "";
    }
};

TEST(WebScript, Expressions) {
    struct Case {
        const char* Code;
        const char* Want;
    };
    // Powers group from the left, so 2^3^2 is 8^2 = 64, and they bind tighter than the minus, so
    // -2^2 is -4. And works on the bits of numbers: 101 and 011 share only the lowest, which gives
    // 1. Len counts bytes, three for h and an accented e in UTF-8. The last sum leaves the 64-bit
    // range and goes on as a floating-point number instead of wrapping round.
    const Case Cases[] = {
        {"=1+1", "2"},
        {"=\"a\" & 3 & True", "a3True"},
        {"=2^3^2", "64"},
        {"=-2^2", "-4"},
        {"=7 \\ 2", "3"},
        {"=7 Mod 3", "1"},
        {"=10/4", "2.5"},
        {"=1 + 2 * 3 - 4", "3"},
        {"=Not 1 = 2", "True"},
        {"=True And False Or True", "True"},
        {"=5 And 3", "1"},
        {"=\"a\" < \"b\"", "True"},
        {"=\"10\" = 10", "True"},
        {"=\"abc\" + \"def\"", "abcdef"},
        {"=&HFF", "255"},
        {"=Len(\"h\u00e9\")", "3"},
        {"=Mid(\"offline\", 4, 3) & Left(\"abc\", 2) & Right(\"abc\", 1)", "linabc"},
        {"=InStr(\"a,b,c\", \",\") & InStr(3, \"a,b,c\", \",\")", "24"},
        {"=Replace(\"a-b-c\", \"-\", \"+\")", "a+b+c"},
        {"=UCase(\"ab\") & LCase(\"CD\") & \"[\" & Trim(\"  x  \") & \"]\"", "ABcd[x]"},
        {"=CLng(\"12\") + 1", "13"},
        {"=IsNumeric(\"1.5\") & IsNumeric(\"x\") & IsEmpty(nothingSetHere)", "TrueFalseTrue"},
        {"=Escape(\"a b&c\")", "a%20b%26c"},
        {"=request(\"q\")", "a \"quoted\" value"},
        {"=Response.Twice(\"ab\")", "abab"},
        {"=9223372036854775807 + 1", "9.22337203685478E+18"},
    };
    for (const Case& C : Cases) {
        TFakeHost H;
        TScriptEngine E(H);
        EXPECT_EQ(E.Run(C.Code), C.Want) << C.Code;
    }
}

TEST(WebScript, StatementsAndStateAcrossBlocks) {
    TFakeHost H;
    TScriptEngine E(H);
    // The order matters: the fifth block sets X to 3, and the next two choose Y and Z by it.
    const char* const Blocks[] = {
        "Function Fact(N)\r\n  If N <= 1 Then\r\n    Fact = 1\r\n  Else\r\n    Fact = N * Fact(N - 1)\r\n  End If\r\nEnd Function",
        "Dim S\r\nS = \"\"\r\nFor I = 10 To 1 Step -3\r\n  S = S & I & \",\"\r\nNext",
        "Dim N : N = 0\r\nDo While N < 100\r\n  N = N + 7\r\n  If N > 20 Then Exit Do\r\nLoop",
        "Dim K : K = 0\r\nDo\r\n  K = K + 1\r\nLoop Until K >= 3",
        "X = 1 + _\r\n    2 ' a comment\r\nRem another",
        "If X = 2 Then\r\n  Y = \"two\"\r\nElseIf X = 3 Then\r\n  Y = \"three\"\r\nElse\r\n  Y = \"other\"\r\nEnd If",
        "If X > 10 Then Z = \"big\" Else Z = \"small\"",
        "Sub Say(T)\r\n  Response.Write \"<\" & T & \">\"\r\nEnd Sub\r\nSay \"hi\"\r\nCall Say(\"there\")\r\nResponse.Write(\"!\")",
        "For J = 1 To 5\r\n  If J = 3 Then Exit For\r\nNext",
    };
    for (const char* B : Blocks) EXPECT_EQ(E.Run(B), "") << B;
    EXPECT_EQ(E.Run("=Fact(5) & \"|\" & S & \"|\" & N & \"|\" & K & \"|\" & X & Y & Z & \"|\" & J"),
              "120|10,7,4,1,|21|3|3threesmall|3");
    // A Sub called without brackets, one with Call and a member called with brackets must all
    // write, in this order.
    EXPECT_EQ(H.Output, "<hi><there>!");
}

TEST(WebScript, ErrorsShowInPlaceAndStopOnlyTheBlock) {
    struct Case {
        std::string Code;
        const char* Contains;
    };
    // Some rows test bounds, not syntax: the empty loop, the endless recursion, the string that
    // doubles itself and the 300 brackets must each end in an error, instead of hanging or using
    // up stack and memory.
    const Case Cases[] = {
        {"=1/0", "Division by zero"},
        {"=1 +", "Expected expression"},
        {"If 1 Then\r\nX = 1", "Expected 'end'"},
        {"=\"open", "Unterminated string"},
        {"Response.Nothing 1", "doesn't support"},
        {"=NoSuchFunction(1)", "Type mismatch"},
        {"Do\r\nLoop", "ran too long"},
        {"Function R(N)\r\nR = R(N + 1)\r\nEnd Function\r\nX = R(1)", "Out of stack space"},
        {"S = \"x\"\r\nDo\r\nS = S & S\r\nLoop", "Out of string space"},
        {"=" + std::string(300, '(') + "1" + std::string(300, ')'), "nested too deeply"},
        {"=Mid(\"abc\", 0)", "Invalid procedure call"},
        {"For Each X In Y\r\nNext", "not supported"},
    };
    for (const Case& C : Cases) {
        TFakeHost H;
        TScriptEngine E(H);
        bool Failed = false;
        const std::string Out = E.Run(C.Code, &Failed);
        EXPECT_TRUE(Failed) << C.Code;
        EXPECT_NE(Out.find(C.Contains), std::string::npos) << C.Code << " gave " << Out;
        // The engine works on for the next block.
        EXPECT_EQ(E.Run("=1+2"), "3");
    }
}

TEST(WebScript, CommentLinesAroundABlockAreNoScript) {
    TFakeHost H;
    TScriptEngine E(H);
    // The comment marks stand on lines of their own and are skipped; read as script they would be
    // syntax errors.
    EXPECT_EQ(E.Run("<!--\r\nResponse.Write \"ok\"\r\n-->"), "");
    EXPECT_EQ(H.Output, "ok");
}

}  // namespace
}  // namespace tw::web
