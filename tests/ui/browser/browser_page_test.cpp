// Page commands decided without the engine: zoom steps, which addresses are local copies or may
// go to the desktop's browser, the certificate exceptions, and the highlighting script's words.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <string>

#include "ui/browser/browser_page.h"

using namespace tw;

TEST(BrowserPage, ZoomSteps) {
    // Direction 1 takes the next larger step and -1 the next smaller one, so 1.05 goes to 1.1 or
    // 1.0; 0 returns to 1.0 from anywhere. The ends hold at 0.25 and 5.0, and a factor outside
    // them comes back to the nearer end: 9.0 goes down to 5.0.
    struct Case {
        double From;
        int Direction;
        double To;
    } const Cases[] = {
        {1.0, 1, 1.1},  {1.0, -1, 0.9},  {1.1, -1, 1.0},   {5.0, 1, 5.0},   {0.25, -1, 0.25},
        {1.05, 1, 1.1}, {1.05, -1, 1.0}, {3.7, 0, 1.0},    {0.2, 1, 0.25},  {9.0, -1, 5.0},
        // The engine keeps factors as floats: a step read back slightly off is still that step.
        {1.1000001, 1, 1.25}, {0.8999999, -1, 0.8},
    };
    for (const Case& C : Cases) EXPECT_DOUBLE_EQ(NextZoom(C.From, C.Direction), C.To) << C.From << " " << C.Direction;
}

TEST(BrowserPage, LocalCopiesAndOutsideBrowser) {
    struct Case {
        const char* Address;
        int Port;
        bool Local;
        bool Outside;
    } const Cases[] = {
        {"http://127.0.0.1:800/3/site/index.htm", 800, true, true},
        {"HTTP://127.0.0.1:800/x", 800, true, true},
        {"http://127.0.0.1:8000/x", 800, false, true},
        {"http://127.0.0.1/x", 80, true, true},
        {"http://127.0.0.1:800/x", 0, false, true},
        {"file:///home/u/site/index.htm", 0, true, false},
        {"https://example.com/a?b#c", 800, false, true},
        {"javascript:alert(1)", 800, false, false},
        {"ftp://example.com/", 800, false, false},
        {"mailto:a@example.com", 800, false, false},
        {"http://", 800, false, false},
        {"https:///etc/passwd", 800, false, false},
        {"http://example.com/a b", 800, false, false},
        {"http://example.com/\n--flag", 800, false, false},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(IsLocalBrowserAddress(C.Address, C.Port), C.Local) << C.Address;
        EXPECT_EQ(MayOpenOutside(C.Address), C.Outside) << C.Address;
    }
}

TEST(BrowserPage, CertificateExceptionsAreBoundedAndIgnoreCase) {
    TCertificateExceptions E;
    EXPECT_FALSE(E.Allows("example.com"));
    EXPECT_FALSE(E.Allow(""));
    // The port is part of the key and letter case is not.
    EXPECT_TRUE(E.Allow("Example.COM:8443"));
    EXPECT_TRUE(E.Allows("example.com:8443"));
    EXPECT_FALSE(E.Allows("example.com")) << "another port is another site";
    EXPECT_FALSE(E.Allows("sub.example.com:8443"));
    EXPECT_FALSE(E.Allows(""));
    // Starts at Count(), which is 1 here because the empty host was refused, and fills the list
    // exactly to its bound.
    for (std::size_t I = E.Count(); I < TCertificateExceptions::kMaxHosts; ++I)
        EXPECT_TRUE(E.Allow("h" + std::to_string(I) + ".test"));
    EXPECT_FALSE(E.Allow("one-too-many.test"));
    EXPECT_FALSE(E.Allows("one-too-many.test"));
    EXPECT_TRUE(E.Allow("example.com:8443")) << "a host already allowed stays allowed";
}

namespace {

// The words the script was given: the JSON array between the function and the styles.
QJsonArray WordsOf(const std::string& Script) {
    // The marker's last character is the array's own "[", so the JSON starts 3 characters after
    // Open. In })(["a"], ["color the marker is at 0 and the styles at 8, which leaves 8 - 0 - 3 =
    // 5 characters: ["a"].
    const std::size_t Open = Script.rfind("})([");
    const std::size_t Styles = Script.rfind(", [\"color");
    if (Open == std::string::npos || Styles == std::string::npos || Styles < Open) return {};
    const std::string Json = Script.substr(Open + 3, Styles - Open - 3);
    QJsonParseError Error;
    const QJsonDocument D = QJsonDocument::fromJson(QByteArray::fromStdString(Json), &Error);
    // A parse error comes back as an array holding the bad text, so the failed comparison prints
    // it.
    return Error.error == QJsonParseError::NoError ? D.array() : QJsonArray{"<not JSON: " + QString::fromStdString(Json)};
}

}  // namespace

TEST(BrowserPage, HighlightWordsReachTheScriptOnlyAsStrings) {
    // Words that differ only in letter case count once, in their first spelling. A quote that is
    // never closed discards the rest, so only "x" is left of the third row. The script tag has no
    // blanks and stays one word, carried as data.
    struct Case {
        const char* Text;
        QJsonArray Words;
    } const Cases[] = {
        {"alpha beta", {"alpha", "beta"}},
        {"\"two words\" Alpha alpha", {"two words", "Alpha"}},
        {"x\"); alert(1); //", {"x"}},
        {"</script><script>alert(1)</script>", {"</script><script>alert(1)</script>"}},
        {"back\\slash \u2028line", {"back\\slash", "\u2028line"}},
    };
    for (const Case& C : Cases) {
        const std::string Script = HighlightScript(C.Text, false);
        EXPECT_EQ(WordsOf(Script), C.Words) << C.Text;
        EXPECT_TRUE(Script.ends_with(", false);")) << Script.substr(Script.size() - 40);
    }
    EXPECT_TRUE(HighlightScript("a", true).ends_with(", true);"));
    // With no words left there is no script at all, not one with an empty list.
    for (const char* Nothing : {"", "   ", "\"\"", "\"unclosed"}) EXPECT_EQ(HighlightScript(Nothing, true), "") << Nothing;
    std::string Many;
    // The words w0 to w99 all differ, so dropping repeats cannot shorten the list; only the bound
    // can.
    for (int I = 0; I < 100; ++I) Many += "w" + std::to_string(I) + " ";
    EXPECT_EQ(WordsOf(HighlightScript(Many, false)).size(), static_cast<qsizetype>(kMaxHighlightWords));
}
