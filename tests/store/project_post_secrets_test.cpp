// The passwords of a recorded login: the POST line keeps placeholders, the project list keeps
// the values apart in the stored secret form, and a body gets them back only through
// PutPostSecrets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/an_stream_kinds.h"
#include "foundation/file_util.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/tree_file.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tw;

namespace {

// The store functions take paths in the program's own spelling, while the tests build them as
// fs::path, so each file name passes through here before saving or loading.
std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

// Each case runs a body and a secrets text through PutPostSecrets. Secrets are lines of number,
// tab and value; the number picks the placeholder that the value replaces.
TEST(PostSecrets, PutBackIntoTheBody) {
    struct Case {
        const char* Name;
        const char* Body;
        const char* Secrets;
        const char* Sent;
    };
    // Values already in form encoding go in unchanged, so "p%26ss+w%3Drd~" is not escaped twice. A
    // raw ampersand, blank or non-ASCII byte is escaped, while an equals sign stays. A placeholder
    // without an entry, or with a number above 64, is left in the body as text. In
    // "[[password-[[password-1]]" the outer start fails, and the search must still find the inner
    // placeholder, giving "[[password-x". Damaged lines are skipped and do not stop the search for
    // a later good entry.
    const Case Cases[] = {
        {"one password", "user=ann&pw=[[password-1]]&go=Log+in", "1\thunter2", "user=ann&pw=hunter2&go=Log+in"},
        {"as the form sent it", "pw=[[password-1]]", "1\tp%26ss+w%3Drd~", "pw=p%26ss+w%3Drd~"},
        {"two fields", "a=[[password-2]]&b=[[password-1]]", "1\tone\n2\ttwo", "a=two&b=one"},
        {"the same placeholder twice", "a=[[password-1]]&b=[[password-1]]", "1\tx", "a=x&b=x"},
        {"no entry for it", "pw=[[password-2]]", "1\tx", "pw=[[password-2]]"},
        {"no secrets", "pw=[[password-1]]", "", "pw=[[password-1]]"},
        {"a plain body", "user=ann&pw=hunter2", "1\tx", "user=ann&pw=hunter2"},
        {"not a placeholder", "a=[[password-]]&b=[[password-01]]&c=[[password-1]&d=[[password-1234]]", "1\tx",
         "a=[[password-]]&b=[[password-01]]&c=[[password-1]&d=[[password-1234]]"},
        {"a number past the cap", "a=[[password-65]]", "65\tx", "a=[[password-65]]"},
        {"a prefix just before one", "a=[[password-[[password-1]]", "1\tx", "a=[[password-x"},
        // A stored value is hostile: it can never add a pair, a line or a blank.
        {"an ampersand in a stored value", "pw=[[password-1]]&go=1", "1\tx&admin=1", "pw=x%26admin=1&go=1"},
        {"a blank and non-ASCII", "pw=[[password-1]]", "1\ta b\xC3\xA9", "pw=a%20b%C3%A9"},
        {"the first entry of a number", "pw=[[password-1]]", "1\tfirst\n1\tsecond", "pw=first"},
        {"damaged entries around a good one", "pw=[[password-3]]", "junk\n3\n\t\n-3\tx\n3\tgood\nx\ty", "pw=good"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(PutPostSecrets(C.Body, C.Secrets), C.Sent);
    }
    // The second body has a broken start followed by a whole placeholder, and it uses 64, the
    // highest number accepted.
    for (const char* Body : {"pw=[[password-1]]", "a=[[password-[[password-64]]"})
        EXPECT_TRUE(HoldsPostSecretPlaceholder(Body)) << Body;
    // These fall just outside the form: the numbers 0 and 65, a missing closing bracket and a
    // letter in place of the number.
    for (const char* Body : {"", "pw=hunter2", "a=[[password-0]]", "a=[[password-65]]", "a=[[password-1]", "[[password-x]]"})
        EXPECT_FALSE(HoldsPostSecretPlaceholder(Body)) << Body;
}

TEST(PostSecrets, AddedEntriesAndWhatAProjectKeeps) {
    std::string S;
    AddPostSecret(S, 1, "hunter2");
    AddPostSecret(S, 2, "a\tb\nc");  // a value that did not come from a form: escaped
    AddPostSecret(S, 0, "x");        // no such number
    AddPostSecret(S, 65, "x");
    AddPostSecret(S, 3, "");  // an empty value is no secret
    // The three rejected calls leave the text untouched, without even an empty line. Tab and line
    // feed separate fields and entries, so inside a value they become %09 and %0A; unescaped, the
    // second secret would split into two broken lines.
    EXPECT_EQ(S, "1\thunter2\n2\ta%09b%0Ac");
    EXPECT_EQ(PostSecretPlaceholder(2), "[[password-2]]");

    struct Case {
        const char* Name;
        const char* Text;
        const char* Secrets;
        const char* Kept;
    };
    // An entry survives only if the text still holds its placeholder. In the damaged case, "1" has
    // no value, "1\ty" repeats a number already taken and "z" is no number, so only "1\tx" is
    // left.
    const Case Cases[] = {
        {"both used", "http://h/\r\nPOST=a=[[password-1]]&b=[[password-2]]", "1\tx\n2\ty", "1\tx\n2\ty"},
        {"the line was edited away", "http://h/\r\nPOST=a=1", "1\tx", ""},
        {"one of two used", "POST=b=[[password-2]]", "1\tx\n2\ty", "2\ty"},
        {"damaged and doubled", "POST=a=[[password-1]]", "1\n1\tx\n1\ty\nz\tq", "1\tx"},
        {"nothing kept", "POST=a=[[password-1]]", "", ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(PostSecretsUsedBy(C.Text, C.Secrets), C.Kept);
    }
}

// Loading fills the global root folders, so they are emptied after each test as well as the other
// globals.
class ProjectPostSecrets : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override {
        RootFolders().clear();
        ResetEngineGlobals();
    }

    // Builds a folder with one project in it. The returned reference belongs to Roots and is valid
    // only as long as Roots keeps the folder.
    static TDClass& AddProject(TRootFolders& Roots, const std::string& Url, const std::string& Secrets) {
        auto Folder = std::make_unique<TDContainer>();
        Folder->Caption = "Sites";
        auto P = std::make_unique<TDClass>();
        P->SetDefaults();
        P->Caption = "login";
        P->SetUrl(Url);
        P->PostPsws = Secrets;
        P->IID = 5;
        // Taken before the pointer is moved away. Moving a unique_ptr does not move the project
        // itself, so the reference stays good.
        TDClass& Ref = *P;
        Folder->AddChild(std::move(P));
        Roots.push_back(std::move(Folder));
        return Ref;
    }

    // The list written and read back: the file's bytes and the project loaded from them.
    static TDClass* SaveAndLoad(TRootFolders& Roots, const fs::path& File, std::string& Bytes) {
        if (!SaveProjectTree(In(File), Roots, "ZqVersion=Tarnwell 1.0")) return nullptr;
        Bytes = twtest::ReadFileBytes(File);
        // Whatever is found after this point can only have come from the file.
        ResetEngineGlobals();
        RootFolders().clear();
        if (LoadProjectTree(In(File), "Projects") != 1) return nullptr;
        // The result is owned by the global root folders, so it must not be used after they are
        // cleared. It is null if the first child is not a project.
        return dynamic_cast<TDClass*>(RootFolders()[0]->Children[0].get());
    }
};

constexpr const char* kRecorded =
    "https://site.example/login\r\nPOST=user=ann&pw=[[password-1]]&go=Log+in\r\n"
    "Additional=ConvertPOSTToFileName\r\nReferer=https://site.example/form.htm";

// Each case saves a tree, inspects the bytes of the file and then compares the reloaded project.
// Saving also drops entries whose placeholder no line uses, which is why KeptSecrets can be empty
// when Secrets is not.
TEST_F(ProjectPostSecrets, TheListKeepsThePasswordApartAndOldPlainLinesAsTheyWere) {
    struct Case {
        const char* Name;
        std::string Url, Secrets;
        const char* Password;  // never in the file in any form but the stored one
        std::string KeptSecrets;
    };
    const Case Cases[] = {
        {"recorded login", kRecorded, "1\tTw%40s3cr%3At", "Tw%40s3cr%3At", "1\tTw%40s3cr%3At"},
        {"a password no line uses any more", "https://site.example/\r\nPOST=a=1", "1\tTw%40s3cr%3At",
         "Tw%40s3cr%3At", ""},
        // An old list (or a line typed by hand) holds the password in the line: kept as it is.
        {"plain line", "https://site.example/login\r\nPOST=user=ann&pw=hunter2", "", nullptr, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ResetEngineGlobals();
        TRootFolders Roots;
        AddProject(Roots, C.Url, C.Secrets);
        twtest::TempDir Dir;
        std::string Bytes;
        TDClass* Back = SaveAndLoad(Roots, Dir.path() / "quelby.dat", Bytes);
        ASSERT_NE(Back, nullptr);
        // The plain-line case has no separate password to look for and skips this search.
        if (C.Password) {
            EXPECT_EQ(Bytes.find(C.Password), std::string::npos);
            // The same password with its escapes undone: %40 is @ and %3A is a colon.
            EXPECT_EQ(Bytes.find("Tw@s3cr:t"), std::string::npos);
        }
        // When no entry is kept, the key must be absent altogether. Otherwise its first occurrence
        // has to be the one followed by byte 1, which begins the stored form.
        EXPECT_EQ(Bytes.find("PostPsws="), C.KeptSecrets.empty() ? std::string::npos : Bytes.find("PostPsws=\x01"));
        // Only the owner may read and write the file. The mask leaves just the ordinary permission
        // bits for the comparison.
        EXPECT_EQ(fs::status(Dir.path() / "quelby.dat").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        // The URL text returns exactly as it was, with its placeholders still unfilled.
        EXPECT_EQ(Back->URL, C.Url);
        EXPECT_EQ(Back->PostPsws, C.KeptSecrets);
        // This frees the project Back points to, so it comes after the last check of the round.
        RootFolders().clear();
    }
}

TEST_F(ProjectPostSecrets, CopiesForOthersCarryOnlyThePlaceholder) {
    TDClass P;
    P.SetDefaults();
    P.SetUrl(kRecorded);
    P.PostPsws = "1\thunter2";
    {
        // Secrets are left out while this object lives. The block ends it, so that SaveToText
        // further down writes them again.
        TOmitSecrets Omit;
        const std::string Published = P.SaveToText();
        EXPECT_EQ(Published.find("hunter2"), std::string::npos);
        EXPECT_EQ(Published.find("PostPsws"), std::string::npos);
        EXPECT_NE(Published.find("[[password-1]]"), std::string::npos);
    }
    TMemoryClipboard Clip;
    {
        // The clipboard copy needs no such guard to leave the secrets out. The block closes the
        // stream before the clipboard is read.
        TClpStream S(smRewrite, &Clip);
        S.WriteObject(P);
    }
    std::string Copied;
    ASSERT_TRUE(Clip.GetText(Copied));
    EXPECT_EQ(Copied.find("hunter2"), std::string::npos);
    EXPECT_EQ(Copied.find("PostPsws"), std::string::npos);
    // The project's own text keeps it in the stored form; copies of settings take it along.
    const std::string Own = P.SaveToText();
    EXPECT_EQ(Own.find("hunter2"), std::string::npos);
    TDClass Back;
    Back.SetDefaults();
    // Reading the project's own text turns the stored form back into the plain entry.
    Back.AssignFromText(Own, true);
    EXPECT_EQ(Back.PostPsws, "1\thunter2");
    TDClass Copy;
    Copy.SetDefaults();
    Copy.AssignSettings(&P, true);
    EXPECT_EQ(Copy.PostPsws, "1\thunter2");
}

}  // namespace
