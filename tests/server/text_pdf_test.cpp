// PDF text through pdftotext: PDFs made by ghostscript and qpdf, and fake pdftotext programs
// that hang or print without end.
#include "server/text_pdf.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "server/text_extract.h"
#include "support/test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The PDFs are made once for the whole suite and shared through static members, since starting
// ghostscript and qpdf for each test would be slow. Tests must therefore leave these files
// unchanged.
class PdfText : public ::testing::Test {
protected:
    // Plain has to be made first: the two encrypted files and the truncated one are derived from
    // it.
    static void SetUpTestSuite() {
        Dir = new twtest::TempDir;
        // Each showpage ends a page, so this gives two pages, the second with two lines of text.
        const fs::path Ps = Dir->path() / "two.ps";
        twtest::WriteFileBytes(
            Ps,
            "%!PS\n/Helvetica findfont 18 scalefont setfont\n"
            "72 700 moveto (First page holds apples) show showpage\n"
            "72 700 moveto (Second page holds pears) show\n"
            "72 650 moveto (and a second line) show showpage\n");
        Plain = (Dir->path() / "two.pdf").string();
        ASSERT_EQ(twtest::RunProgram({"ps2pdf", Ps.string(), Plain}).exitCode, 0)
            << "ps2pdf (ghostscript) is needed";
        Locked = (Dir->path() / "locked.pdf").string();
        // The arguments after --encrypt are the user password, the owner password and the key
        // length. With a user password set, the text cannot be read without it.
        ASSERT_EQ(twtest::RunProgram({"qpdf", "--encrypt", "user-pw", "owner-pw", "256", "--",
                                      Plain, Locked})
                      .exitCode,
                  0)
            << "qpdf is needed";
        OwnerOnly = (Dir->path() / "owner-only.pdf").string();
        // The empty user password lets anyone open the file although it is encrypted, so its text
        // must be found.
        ASSERT_EQ(twtest::RunProgram(
                      {"qpdf", "--encrypt", "", "owner-pw", "256", "--", Plain, OwnerOnly})
                      .exitCode,
                  0);
        const std::string Bytes = twtest::ReadFileBytes(Plain);
        Truncated = (Dir->path() / "truncated.pdf").string();
        // The first third keeps the PDF header but loses the end of the file, where the
        // cross-reference table normally stands.
        twtest::WriteFileBytes(Truncated, Bytes.substr(0, Bytes.size() / 3));
        Corrupt = (Dir->path() / "corrupt.pdf").string();
        twtest::WriteFileBytes(Corrupt, "%PDF-1.4\nthis is no PDF at all\n%%EOF\n");
    }
    static void TearDownTestSuite() {
        // Deleting the directory object here, after the last test of the suite, ends the life of
        // the shared files.
        delete Dir;
        Dir = nullptr;
    }

    // What pdftotext itself prints for the file, pages joined by one space.
    static std::string Reference(const std::string& File) {
        std::string Out = twtest::RunProgram({"pdftotext", "-q", "-enc", "UTF-8", File, "-"}).out;
        // pdftotext puts a form feed after each page, the last one included, so the expected text
        // ends with a space too.
        std::replace(Out.begin(), Out.end(), '\f', ' ');
        return Out;
    }

    // A pointer, so that the directory is created when the suite starts and not when the program
    // loads.
    static inline twtest::TempDir* Dir = nullptr;
    static inline std::string Plain, Locked, OwnerOnly, Truncated, Corrupt;
};

TEST_F(PdfText, PagesInOrderEachFollowedByOneSpace) {
    std::string Text;
    EXPECT_EQ(PdfFileText(Plain, Text), TPdfTextResult::Done);
    EXPECT_EQ(Text, Reference(Plain));
    const std::size_t First = Text.find("apples"), Second = Text.find("pears");
    // Both must be checked before the comparison: a missing "pears" would leave Second at npos,
    // and First < npos would hold anyway.
    ASSERT_NE(First, std::string::npos);
    ASSERT_NE(Second, std::string::npos);
    EXPECT_LT(First, Second);
    EXPECT_EQ(std::count(Text.begin(), Text.end(), '\f'), 0);
    // The same PDF from memory must give the same text as from its path.
    std::string FromBytes;
    EXPECT_EQ(PdfBytesText(twtest::ReadFileBytes(Plain), FromBytes), TPdfTextResult::Done);
    EXPECT_EQ(FromBytes, Text);
}

TEST_F(PdfText, FileSearchReadsEveryKindOfPdf) {
    struct Case {
        const char* Name;
        std::string File;
        int Result;
    };
    const Case Cases[] = {
        {"plain, word of the second page", Plain, 1},
        {"encrypted without a user password", OwnerOnly, 1},
        {"encrypted with a user password", Locked, -1},
        {"corrupt", Corrupt, -1},
    };
    // Both words of the query stand on the second page and MatchAll is set, so a result of 1 shows
    // that reading went past the first page.
    for (const Case& C : Cases) {
        TFileSearch S;
        EXPECT_EQ(FindWordsInFile(C.File, nullptr, 0, false, S, true, "pears second"), C.Result)
            << C.Name;
        // The same bytes handed over in memory.
        const std::string Bytes = twtest::ReadFileBytes(C.File);
        EXPECT_EQ(FindWordsInFile("", Bytes.data(), Bytes.size(), false, S, true,
                                  "pears second"),
                  C.Result)
            << C.Name;
    }
    // A truncated file gives what pdftotext can still read, never more.
    std::string Text;
    // The result code is left unchecked here; what counts is that the text equals the output of
    // pdftotext, even if that is empty.
    PdfFileText(Truncated, Text);
    EXPECT_EQ(Text, Reference(Truncated));
}

TEST_F(PdfText, TextOfTheMatchComesFromThePage) {
    TFileSearch S;
    ASSERT_EQ(FindWordsInFile(Plain, nullptr, 0, false, S, false, "apples"), 1);
    EXPECT_EQ(S.Context.Match, "apples");
    EXPECT_EQ(S.Context.Before, "First page holds ");
}

// A directory on PATH holding a fake pdftotext, for the life of the object.
class FakePdfToText {
public:
    // The new directory goes in front of PATH, so the fake is found before the real program. The
    // old entries stay behind it, because the scripts need sleep and yes.
    explicit FakePdfToText(const std::string& Script) {
        const fs::path Bin = dir_.path() / "pdftotext";
        twtest::WriteFileBytes(Bin, "#!/bin/sh\n" + Script + "\n");
        // The file is written as plain data and needs the execute bits before it can be started.
        fs::permissions(Bin, fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
        // The value is copied into a string before setenv, which may invalidate the pointer that
        // getenv returned.
        old_ = getenv("PATH");
        setenv("PATH", (dir_.str() + ":" + old_).c_str(), 1);
    }
    // PATH is restored before dir_ is destroyed, since members go after the destructor body. PATH
    // thus does not name a removed directory.
    ~FakePdfToText() { setenv("PATH", old_.c_str(), 1); }

private:
    twtest::TempDir dir_;
    std::string old_;
};

TEST_F(PdfText, LimitsEndTheChild) {
    struct Case {
        const char* Name;
        const char* Script;
        TPdfTextResult Want;
        std::string Text;
    };
    // With exec, sleep and yes take over the process of the shell, so ending the child ends them
    // as well. Text printed before a timeout or a failure is kept, with the form feed turned into
    // a space.
    const Case Cases[] = {
        {"hangs after printing", "printf 'early words\\f'; exec sleep 30", TPdfTextResult::TimedOut,
         "early words "},
        {"prints without end", "exec yes word", TPdfTextResult::Truncated, ""},
        {"fails", "printf 'partial'; exit 3", TPdfTextResult::Failed, "partial"},
    };
    TPdfTextLimits Limits;
    // 300 ms is far below the 30 seconds of the sleeping script, and 1000 bytes are soon filled by
    // yes.
    Limits.TimeoutMs = 300;
    Limits.MaxTextBytes = 1000;
    for (const Case& C : Cases) {
        FakePdfToText Fake(C.Script);
        std::string Text;
        EXPECT_EQ(PdfFileText(Plain, Text, Limits), C.Want) << C.Name;
        // Endless output must be cut at exactly 1000 bytes; the Text of that row is not compared.
        if (C.Want == TPdfTextResult::Truncated) EXPECT_EQ(Text.size(), Limits.MaxTextBytes);
        else EXPECT_EQ(Text, C.Text) << C.Name;
    }
    {
        FakePdfToText Fake("exit 0");
        // Replaces the PATH that Fake has just set, so no pdftotext can be found at all. The
        // destructor of Fake puts the real PATH back.
        setenv("PATH", "/nonexistent", 1);
        std::string Text;
        EXPECT_EQ(PdfFileText(Plain, Text, Limits), TPdfTextResult::NotStarted);
    }
}

}  // namespace
}  // namespace tw
