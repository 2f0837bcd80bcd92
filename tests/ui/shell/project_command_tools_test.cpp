// The window's tool and dialog commands: the table the menus are built from, the names proposed
// for saved files, and projects saved to a text file and loaded back into the tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "store/project.h"
#include "support/test_support.h"
#include "ui/shell/project_command_tools.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/project_tree_fixture.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Each table entry is tested for a unique name, a command that leads back to that same entry, and
// a display text free of menu markup.
TEST(OpenCommands, EveryItemHasItsOwnNameAndATitle) {
    std::set<std::string> Names;
    for (const auto& E : OpenCommands()) {
        EXPECT_TRUE(Names.insert(E.Name).second) << "two items named " << E.Name;
        // Compares addresses, so the table and the lookup must share one storage. Two entries with
        // the same command would fail here too, because the lookup can return only one of them.
        EXPECT_EQ(FindOpenCommand(E.Command), &E) << E.Name;
        const std::string Text = NotAvailableText(E);
        EXPECT_EQ(Text.find('&'), std::string::npos) << Text;
        EXPECT_EQ(Text.find("..."), std::string::npos) << Text;
    }
    // A single ampersand is dropped, a doubled one yields one: "Save && &Close" becomes "Save &
    // Close". Dots at the end go, while a trailing blank stays.
    const struct {
        const char* Caption;
        const char* Title;
    } Cases[] = {
        {"Release &Notes...", "Release Notes"},
        {"&Web Site", "Web Site"},
        {"Save && &Close", "Save & Close"},
        {"Trailing &", "Trailing "},
        {"", ""},
    };
    for (const auto& C : Cases) EXPECT_EQ(CommandTitle(C.Caption), C.Title) << C.Caption;
}

TEST(OpenCommands, ProposedNamesAreSafeAndChosenNamesEndOnce) {
    const struct {
        const char* Caption;
        const char* Extension;
        const char* Typed;  // the name the user confirms
        const char* Final;
    } Cases[] = {
        {"http://ex.com/a?b:c", ".bzq", "ex.com_a_b_c.bzq", "ex.com_a_b_c.bzq"},
        {"https://x.org/", ".txt", "x.org_.txt.txt", "x.org_.txt"},
        {"Sites \"new\" *", ".bzq", "mine.BZQ.bzq", "mine.BZQ"},
        {"a;b|c<d>", ".txt", "list.txt", "list.txt"},
    };
    // Runs parallel to Cases by index, so a new case needs its proposed name at the same position.
    const std::string Proposed[] = {"ex.com_a_b_c.bzq", "x.org_.txt", "Sites _new_ _.bzq", "a_b_c_d_.txt"};
    int I = 0;
    for (const auto& C : Cases) {
        TDClass P;
        P.Caption = C.Caption;
        EXPECT_EQ(ProposedFileName(P, C.Extension), Proposed[I++]) << C.Caption;
        // The repeat is found whatever its letter case, and the first spelling stays:
        // "mine.BZQ.bzq" ends as "mine.BZQ".
        EXPECT_EQ(WithSingleExtension(C.Typed, C.Extension), C.Final) << C.Typed;
    }
}

class TextFiles : public treetest::ProjectTreeTest {};

TEST_F(TextFiles, SavedNodesComeBackWithTheirProgramsOff) {
    BuildTree("Sites(a Sub(c d)) Other()");
    static_cast<TDClass*>(Node("c"))->SetUrl("http://c/\r\nrunbefore=/bin/sh -c x\r\nlevel=2");
    twtest::TempDir Dir;
    const std::string File = (Dir.path() / "list.txt").string();
    std::string Error;
    ASSERT_TRUE(SaveProjectsToTextFile({Node("Sub"), Node("a")}, File, "ZqVersion=Tarnwell 0.1.0", Error)) << Error;
    EXPECT_NE(twtest::ReadFileBytes(File).find("ZqVersion=Tarnwell 0.1.0\r\n"), std::string::npos);

    // Taken before loading, since afterwards two nodes carry the caption "c" and only the id tells
    // the copy from the original.
    const std::int32_t OldC = static_cast<TDClass*>(Node("c"))->IID;
    TLoadedProjects L = LoadProjectsFromTextFile(*Model, Node("Other"), File, "Default");
    ASSERT_EQ(L.Error, "");
    // Only the runbefore line counts; "level=2" starts no program and comes back unchanged.
    EXPECT_EQ(L.DisabledLines, 1);
    // Put in as a paste onto the folder puts them: the folder beside it, then into the folder.
    EXPECT_EQ(Shape(), "Sites .a .Sub ..c ..d Other Sub .c .d .a ");
    TDClass* Loaded = nullptr;
    for (std::size_t I = 0; I < Model->NodeCount(); ++I)
        if (auto* P = dynamic_cast<TDClass*>(Model->NodeAt(std::int64_t(I))); P && P->Caption == "c" && P->IID != OldC)
            Loaded = P;
    ASSERT_NE(Loaded, nullptr) << "the loaded c has an id of its own";
    EXPECT_EQ(Loaded->URL, "http://c/\r\n#runbefore=/bin/sh -c x\r\nlevel=2");
    // Counts the two saved top nodes, Sub and a, and not the c and d inside Sub.
    EXPECT_EQ(L.Pasted.Pasted, 2);
}

TEST_F(TextFiles, FilesThatHoldNoProjectsAreRefused) {
    BuildTree("Sites(a)");
    twtest::TempDir Dir;
    const fs::path Big = Dir.path() / "big.txt";
    // The heading makes this look like a project file and pushes it ten bytes past the limit, so
    // size alone is the reason to refuse it.
    twtest::WriteFileBytes(Big, "[Object]\r\n" + std::string(kMaxProjectTextBytes, 'x'));
    twtest::WriteFileBytes(Dir.path() / "plain.txt", "http://example.com/\r\n");
    const struct {
        std::string File;
        const char* Error;
    } Cases[] = {
        {(Dir.path() / "missing.txt").string(), "could not be read"},
        {Big.string(), "too large"},
        {(Dir.path() / "plain.txt").string(), "holds no projects"},
        {Dir.path().string(), "could not be read"},
    };
    for (const auto& C : Cases) {
        TLoadedProjects L = LoadProjectsFromTextFile(*Model, Node("a"), C.File, "Default");
        EXPECT_NE(L.Error.find(C.Error), std::string::npos) << C.File << ": " << L.Error;
        EXPECT_EQ(L.Pasted.Pasted, 0) << C.File;
    }
    // None of the refused loads may leave a node behind in the tree.
    EXPECT_EQ(Shape(), "Sites .a ");
    std::string Error;
    // The folder "no" does not exist and saving does not create it, so the call returns false and
    // fills in Error.
    EXPECT_FALSE(SaveProjectsToTextFile({Node("a")}, (Dir.path() / "no" / "such.txt").string(), "", Error));
    EXPECT_NE(Error.find("could not be written"), std::string::npos) << Error;
}

}  // namespace
