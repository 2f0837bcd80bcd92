// Passwords typed into start addresses: taken out of the URL text the project list keeps, held
// apart in the stored secret form, and put back only into the address they came from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/an_stream_kinds.h"
#include "foundation/file_util.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_describe.h"
#include "store/tree_file.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tw;

namespace {

std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

struct SplitCase {
    const char* name;
    const char* text;   // as typed
    const char* kept;   // the URL text the list keeps
    const char* secret; // a password that must leave the text ("" for none)
};

const SplitCase kSplitCases[] = {
    {"no user", "https://example.com/dir/", "https://example.com/dir/", ""},
    {"user without password", "https://alice@example.com/", "https://alice@example.com/", ""},
    {"user and password", "https://alice:s3cret@example.com/dir/?q=1",
     "https://alice@example.com/dir/?q=1", "s3cret"},
    {"password only", "http://:s3cret@example.com/", "http://@example.com/", "s3cret"},
    {"empty password stays", "http://alice:@example.com/", "http://alice:@example.com/", ""},
    {"escaped @ and :", "https://alice:p%40ss%3Aw@example.com/", "https://alice@example.com/",
     "p%40ss%3Aw"},
    {"unescaped @ and :", "https://alice:p@ss:w@example.com/", "https://alice@example.com/",
     "p@ss:w"},
    {"port", "http://alice:s3cret@example.com:8080/a", "http://alice@example.com:8080/a",
     "s3cret"},
    {"IPv6 host", "http://bob:s3cret@[::1]:8080/x", "http://bob@[::1]:8080/x", "s3cret"},
    {"no path", "ftp://bob:s3cret@files.example", "ftp://bob@files.example", "s3cret"},
    {"no scheme", "carol:s3cret@example.org/a", "carol@example.org/a", "s3cret"},
    {"@ in the query", "https://example.com/a?u:p@x", "https://example.com/a?u:p@x", ""},
    {"@ in the path", "https://example.com/u:p@x/", "https://example.com/u:p@x/", ""},
    {"option line", "Referer=http://u:s3cret@r.example/", "Referer=http://u:s3cret@r.example/",
     ""},
    {"option line without scheme", "logfile=c:\\x:y@z", "logfile=c:\\x:y@z", ""},
    {"tab in the user name", "http://a\tb:s3cret@h.example/", "http://a\tb@h.example/", "s3cret"},
    {"several lines",
     "https://a:one1@one.example/\r\nhttps://two.example/\r\nftp://b:three3@three.example/\r\n"
     "level=3",
     "https://a@one.example/\r\nhttps://two.example/\r\nftp://b@three.example/\r\nlevel=3",
     "three3"},
    {"line ends kept", "http://a:x1@h.example/\nhttp://b:y2@h.example/\r",
     "http://a@h.example/\nhttp://b@h.example/\r", "y2"},
};

TEST(UrlPasswords, SplitKeepsTheUserAndJoinGivesBackWhatWasTyped) {
    for (const auto& c : kSplitCases) {
        SCOPED_TRACE(c.name);
        const TUrlPasswords parts = SplitUrlPasswords(c.text);
        EXPECT_EQ(parts.Text, c.kept);
        if (*c.secret) {
            EXPECT_EQ(parts.Text.find(c.secret), std::string::npos);
            EXPECT_NE(parts.Passwords.find(c.secret), std::string::npos);
        } else {
            EXPECT_EQ(parts.Passwords, "");
        }
        EXPECT_EQ(JoinUrlPasswords(parts.Text, parts.Passwords), c.text);
        EXPECT_EQ(WithoutUrlPasswords(c.text), c.kept);
    }
}

TEST(UrlPasswords, StoredPasswordsGoBackOnlyToTheirOwnAddress) {
    const TUrlPasswords parts =
        SplitUrlPasswords("https://alice:s3cret@one.example/\r\nhttps://two.example/");
    struct Case {
        const char* name;
        const char* text;  // the URL text found in the file
        const char* loaded;
    };
    const Case cases[] = {
        {"unchanged", "https://alice@one.example/\r\nhttps://two.example/",
         "https://alice:s3cret@one.example/\r\nhttps://two.example/"},
        {"other host", "https://alice@evil.example/\r\nhttps://two.example/",
         "https://alice@evil.example/\r\nhttps://two.example/"},
        {"other user", "https://mallory@one.example/", "https://mallory@one.example/"},
        {"other port", "https://alice@one.example:444/", "https://alice@one.example:444/"},
        {"line moved", "https://two.example/\r\nhttps://alice@one.example/",
         "https://two.example/\r\nhttps://alice@one.example/"},
        {"password already there", "https://alice:other@one.example/",
         "https://alice:other@one.example/"},
        {"user removed", "https://one.example/", "https://one.example/"},
        {"path changed only", "https://alice@one.example/new/",
         "https://alice:s3cret@one.example/new/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JoinUrlPasswords(c.text, parts.Passwords), c.loaded);
    }
}

TEST(UrlPasswords, DamagedStoredFormChangesNothing) {
    const std::string text = "https://alice@one.example/";
    for (const char* stored : {"", "garbage", "0", "0\t", "0\talice@one.example",
                               "0\talice@one.example\t", "-1\talice@one.example\tpw",
                               "x\talice@one.example\tpw", "99999999999\talice@one.example\tpw",
                               "1\talice@one.example\tpw", "\n\n\t\t"}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(JoinUrlPasswords(text, stored), text);
    }
    // Good entries around a damaged one still apply.
    EXPECT_EQ(JoinUrlPasswords(text, "junk\n0\talice@one.example\tpw\njunk"),
              "https://alice:pw@one.example/");
}

class ProjectUrlPasswords : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }

    static TDClass& AddProject(TRootFolders& Roots, const std::string& Url,
                               const std::string& Caption) {
        auto folder = std::make_unique<TDContainer>();
        folder->Caption = "Sites";
        auto p = std::make_unique<TDClass>();
        p->SetDefaults();
        p->Caption = Caption;
        p->SetUrl(Url);
        p->IID = 5;
        TDClass& ref = *p;
        folder->AddChild(std::move(p));
        Roots.push_back(std::move(folder));
        return ref;
    }
};

constexpr const char* kTyped =
    "https://alice:Tw%40s3cr%3At@site.example/\r\nhttps://other.example/\r\nlevel=2";
constexpr const char* kSecret = "Tw%40s3cr%3At";

TEST_F(ProjectUrlPasswords, ProjectListKeepsNoPasswordAndLoadsItBack) {
    TRootFolders roots;
    TDClass& made = AddProject(roots, kTyped, "https://alice:Tw%40s3cr%3At@site.example/");
    EXPECT_EQ(made.URL, kTyped);  // the run uses what was typed
    EXPECT_EQ(made.Caption, "https://alice@site.example/");

    twtest::TempDir dir;
    const fs::path file = dir.path() / "quelby.dat";
    ASSERT_TRUE(SaveProjectTree(In(file), roots, "ZqVersion=Tarnwell 1.0"));
    const std::string bytes = twtest::ReadFileBytes(file);
    EXPECT_EQ(bytes.find(kSecret), std::string::npos);
    EXPECT_EQ(bytes.find("Tw@s3cr:t"), std::string::npos);
    EXPECT_NE(bytes.find("URL=https://alice@site.example/"), std::string::npos);
    EXPECT_NE(bytes.find("URLPsws=\x01"), std::string::npos);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ResetEngineGlobals();
    ASSERT_EQ(LoadProjectTree(In(file), "Projects"), 1);
    TDClass* back = dynamic_cast<TDClass*>(RootFolders()[0]->Children[0].get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->URL, kTyped);
    EXPECT_EQ(back->Caption, "https://alice@site.example/");
    RootFolders().clear();
}

TEST_F(ProjectUrlPasswords, OldListWithThePasswordInTheUrlLoadsAndIsWrittenSafely) {
    twtest::TempDir dir;
    const fs::path old = dir.path() / "old.dat";
    twtest::WriteFileBytes(old,
                           "Stream 1.2 File\r\nObjectsCount=2\r\n[Object]\r\nType=1\r\n"
                           "Caption=Sites\r\nCount=1\r\n[Object]\r\nType=0\r\nIID=9\r\n"
                           "Caption=\r\nURL=https://alice:Tw%40s3cr%3At@site.example/\x02\x01"
                           "https://other.example/\x02\x01level=2\r\n");
    ASSERT_EQ(LoadProjectTree(In(old), "Projects"), 1);
    ASSERT_EQ(RootFolders()[0]->ChildCount(), 1);
    TDClass* p = dynamic_cast<TDClass*>(RootFolders()[0]->Children[0].get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->URL, kTyped);
    // A caption made from the URL text shows no password.
    EXPECT_EQ(p->Caption.find(kSecret), std::string::npos);

    const fs::path again = dir.path() / "again.dat";
    ASSERT_TRUE(SaveProjectTree(In(again), RootFolders(), ""));
    const std::string bytes = twtest::ReadFileBytes(again);
    EXPECT_EQ(bytes.find(kSecret), std::string::npos);
    ResetEngineGlobals();
    RootFolders().clear();
    ASSERT_EQ(LoadProjectTree(In(again), "Projects"), 1);
    EXPECT_EQ(dynamic_cast<TDClass*>(RootFolders()[0]->Children[0].get())->URL, kTyped);
    RootFolders().clear();
}

TEST_F(ProjectUrlPasswords, ClipboardAndPublishedTextCarryNoPassword) {
    TDClass p;
    p.SetDefaults();
    p.SetUrl(kTyped);
    {
        TOmitSecrets omit;
        const std::string published = p.SaveToText();
        EXPECT_EQ(published.find(kSecret), std::string::npos);
        EXPECT_EQ(published.find("URLPsws"), std::string::npos);
        EXPECT_NE(published.find("URL=https://alice@site.example/"), std::string::npos);
    }
    TMemoryClipboard clip;
    {
        TClpStream s(smRewrite, &clip);
        s.WriteObject(p);
    }
    std::string copied;
    ASSERT_TRUE(clip.GetText(copied));
    EXPECT_EQ(copied.find(kSecret), std::string::npos);
    EXPECT_EQ(copied.find("URLPsws"), std::string::npos);
    // The project's own text (a project definition file) keeps it, in the stored form.
    const std::string own = p.SaveToText();
    EXPECT_EQ(own.find(kSecret), std::string::npos);
    TDClass back;
    back.SetDefaults();
    back.AssignFromText(own, true);
    EXPECT_EQ(back.URL, kTyped);
}

TEST_F(ProjectUrlPasswords, SummaryShowsTheAddressWithoutItsPassword) {
    TDClass p;
    p.SetDefaults();
    p.SetUrl(kTyped);
    for (int form : {kDescribeHtml, kDescribeText}) {
        SCOPED_TRACE(form);
        const std::string text = DescribeProject(p, form);
        EXPECT_EQ(text.find(kSecret), std::string::npos);
        EXPECT_NE(text.find("alice@site.example/"), std::string::npos) << text;
        EXPECT_NE(text.find("https://other.example/"), std::string::npos);
    }
}

}  // namespace
