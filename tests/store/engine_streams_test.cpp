// The engine's classes in the object streams: the class codes both ways, blocks that give no
// object, the clipboard stream (copy and paste of projects and folders) and the string-list
// stream.
#include "store/engine_streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/an_stream_kinds.h"
#include "foundation/file_util.h"
#include "foundation/string_list.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tw;

namespace {

// Moves engine objects through text streams, as blocks that start with "[Object]" and name their
// class by a number on a "Type=" line. Writing finds the code that fits an object; reading creates
// an object from the code and lets it load its own values. The tests run this over string lists,
// files and a clipboard held in memory. Classes for some codes are registered at run time in a
// table that outlives a test, so the fixture removes its two registrations afterwards.
class EngineStreams : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override {
        RegisterEngineStreamClass(sotGetRec, nullptr, nullptr);
        RegisterEngineStreamClass(sotQueueDesc, nullptr, nullptr);
        ResetEngineGlobals();
    }
    static std::vector<std::unique_ptr<TClass>> ReadAll(TAnStream& S) {
        // A block that gives no object is kept as a null entry, so positions in the list match the
        // blocks in the text. Callers must expect nulls.
        std::vector<std::unique_ptr<TClass>> out;
        while (!S.AtEnd) out.push_back(S.ReadNextObject());
        return out;
    }
    static std::vector<std::unique_ptr<TClass>> ReadText(const std::string& Text) {
        TStringList lines;
        lines.SetText(Text);
        TStringsStream s(lines, smRead);
        return ReadAll(s);
    }
    TMemoryClipboard clip;
};

// Has no code of its own; being a project by inheritance, it must be written with code 0 like its
// base class.
class SpecialProject : public TDClass {};
// Matches no class code, which leads the writer to its fallback code 32767.
class SomethingElse : public TClass {
public:
    void SaveTo(TAnStream& S) override { S.WriteString("Note", "else"); }
};
// Registered under sotGetRec by the tests. Its single URL line shows whether the reader calls
// LoadFrom on the object the factory made.
class FakeRecord : public TClass {
public:
    std::string URL;
    void LoadFrom(TAnStream& S) override { URL = S.ReadString("URL"); }
    void SaveTo(TAnStream& S) override { S.WriteString("URL", URL); }
};
class FakeQueueDesc : public TClass {};

TEST_F(EngineStreams, ObjectsAreWrittenWithTheirClassCodes) {
    // A registration has two halves: the factory serves reading, and the test on the object serves
    // writing, where the code has to be found from an existing object.
    RegisterEngineStreamClass(
        sotGetRec, [] { return std::make_unique<FakeRecord>(); },
        [](const TClass& O) { return dynamic_cast<const FakeRecord*>(&O) != nullptr; });
    RegisterEngineStreamClass(
        sotQueueDesc, [] { return std::make_unique<FakeQueueDesc>(); },
        [](const TClass& O) { return dynamic_cast<const FakeQueueDesc*>(&O) != nullptr; });
    TDClass project;
    SpecialProject special;
    TDContainer folder;
    FakeRecord rec;
    FakeQueueDesc desc;
    TUILayout layout;
    TLockedDownload locked;
    SomethingElse other;
    TClass bare;
    const std::pair<TClass*, int> cases[] = {
        {&project, 0}, {&special, 0}, {&folder, 1},    {&rec, 2},      {&desc, 3},
        {&layout, 4},  {&locked, 5},  {&other, 32767}, {&bare, 32767},
    };
    for (auto [obj, code] : cases) {
        EXPECT_EQ(EngineStreamCodeOf(*obj), code);
        TStringList lines;
        SaveObjectToStrings(*obj, lines);
        EXPECT_EQ(lines.Get(1), "Type=" + std::to_string(code));
    }
}

TEST_F(EngineStreams, CodesCreateTheirClasses) {
    struct Case {
        std::string Block;
        const char* Made;  // class made, or "none"
    };
    // Reading doesn't mirror writing: 32767 is written for objects without a code but creates a
    // project, while 65535 creates a bare TClass. The value -1 has the same low 16 bits as 65535,
    // yet it must give no object, so a code may not simply be cut down to 16 bits.
    const Case cases[] = {
        {"Type=0\r\nIID=1\r\n", "project"},
        {"IID=1\r\n", "project"},  // no "Type=" line: a project
        {"Type=1\r\n", "folder"},
        {"Type=4\r\n", "layout"},
        {"Type=5\r\n", "locked"},
        {"Type=32767\r\n", "project"},
        {"Type=65535\r\n", "bare"},
        {"Type=2\r\n", "none"},  // no download record class registered
        {"Type=3\r\n", "none"},
        {"Type=9\r\n", "none"},
        {"Type=-1\r\n", "none"},
        {"Type=300\r\n", "none"},
        {"Type=x\r\n", "project"},  // not a number: the default code 0
    };
    for (const Case& c : cases) {
        auto objs = ReadText("[Object]\r\n" + c.Block);
        // Even a block with an unknown code counts as one entry, so the size is 1 in every case
        // and only the pointer tells the difference.
        ASSERT_EQ(objs.size(), 1u) << c.Block;
        TClass* o = objs[0].get();
        std::string made = "none";
        // dynamic_cast gives null both for a null pointer and for a bare TClass, so the plain
        // pointer test comes last to tell "bare" from "none".
        if (dynamic_cast<TDClass*>(o))
            made = "project";
        else if (dynamic_cast<TDContainer*>(o))
            made = "folder";
        else if (dynamic_cast<TUILayout*>(o))
            made = "layout";
        else if (dynamic_cast<TLockedDownload*>(o))
            made = "locked";
        else if (o)
            made = "bare";
        EXPECT_EQ(made, c.Made) << c.Block;
    }

    // Code 2 gave no object in the table above; once a factory is registered, the same code
    // creates the record.
    RegisterEngineStreamClass(
        sotGetRec, [] { return std::make_unique<FakeRecord>(); },
        [](const TClass& O) { return dynamic_cast<const FakeRecord*>(&O) != nullptr; });
    auto objs = ReadText("[Object]\r\nType=2\r\nURL=http://x/\r\n");
    auto* rec = dynamic_cast<FakeRecord*>(objs[0].get());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->URL, "http://x/");
}

TEST_F(EngineStreams, OtherClassCodeReadsAsAProjectWithDefaults) {
    // Only IID and Lev are in the block. The other values checked must therefore come from the
    // project's defaults and not be left at zero.
    auto objs = ReadText("[Object]\r\nType=32767\r\nIID=5\r\nLev=2\r\n");
    auto* p = dynamic_cast<TDClass*>(objs[0].get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->IID, 5);
    EXPECT_EQ(p->Lev, 2);
    EXPECT_EQ(p->LimTSize, 10000);
    EXPECT_EQ(p->LimNumber, 5000);
    EXPECT_EQ(p->LimTime, 100);
    EXPECT_EQ(p->FT[ftDocs].Exts, DefaultExtensions(ftDocs));
    EXPECT_EQ(p->SavePageScroll, -10);
}

TEST_F(EngineStreams, UnknownCodeDoesNotStopReading) {
    twtest::TempDir dir;
    const fs::path file = dir.path() / "list.dat";
    // The block with code 9 has a value line of its own. The reader has to pass over it up to the
    // next "[Object]", or the project after it would be lost.
    twtest::WriteFileBytes(file,
                           "Stream 1.2 File\r\n[Object]\r\nType=9\r\nCaption=Nine\r\n"
                           "[Object]\r\nType=0\r\nIID=4\r\nCaption=Four\r\n"
                           "[Object]\r\nType=1\r\nText=F\r\nCount=0\r\n");
    InstallEngineStreamTypes();
    TNewStream s(FromSystemPath(file.string()), smRead);
    auto objs = ReadAll(s);
    ASSERT_EQ(objs.size(), 3u);
    EXPECT_EQ(objs[0], nullptr);
    ASSERT_NE(dynamic_cast<TDClass*>(objs[1].get()), nullptr);
    EXPECT_EQ(static_cast<TDClass*>(objs[1].get())->Caption, "Four");
    EXPECT_NE(dynamic_cast<TDContainer*>(objs[2].get()), nullptr);
}

TEST_F(EngineStreams, CopyingOneProjectPutsItsBlockOnTheClipboard) {
    TDClass p;
    p.SetDefaults();
    p.IID = 8;
    p.Caption = "Copied";
    // Set so that the missing "Psw=" line below proves the clipboard stream left the password out,
    // and not that there was none to write.
    p.Psw = "secret";
    {
        // The stream lives in its own scope, so it is closed before the clipboard text is looked
        // at.
        TClpStream s(smRewrite, &clip);
        // The extra line lands between "[Object]" and "Type=", and the paste further down shows
        // that the reader copes with a line in that place.
        s.ExtraLine = "ZqVersion=Tarnwell 1.0";
        s.WriteObject(p);
    }
    std::string text;
    ASSERT_TRUE(clip.GetText(text));
    EXPECT_TRUE(
        text.starts_with("[Object]\r\nZqVersion=Tarnwell 1.0\r\nType=0\r\nIID=8\r\n"
                         "Caption=Copied\r\n"));
    EXPECT_EQ(text.find("Stream 1.2 File"), std::string::npos);
    EXPECT_EQ(text.find("Psw="), std::string::npos);

    // Pasting it back.
    ResetEngineGlobals();
    TClpStream in(smRead, &clip);
    auto objs = ReadAll(in);
    ASSERT_EQ(objs.size(), 1u);
    auto* back = dynamic_cast<TDClass*>(objs[0].get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Caption, "Copied");
    EXPECT_TRUE(back->Psw.empty());
    // A pasted project came from outside: its dangerous option lines wait for confirmation.
    EXPECT_TRUE(back->OptionsUntrusted);
}

TEST_F(EngineStreams, TheUntrustedMarkSurvivesTheTreeFileAndTaintsCopies) {
    twtest::TempDir dir;
    const std::string file = (dir.path() / "tree.dat").string();
    TDClass marked, plain;
    marked.SetDefaults();
    plain.SetDefaults();
    marked.IID = 1;
    plain.IID = 2;
    marked.OptionsUntrusted = true;
    {
        // The writing stream must be gone before the same file is opened for reading.
        TNewAStream out(file, smRewrite);
        out.WriteObject(marked);
        out.WriteObject(plain);
    }
    ResetEngineGlobals();
    TNewAStream in(file, smRead);
    auto objs = ReadAll(in);
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_TRUE(dynamic_cast<TDClass*>(objs[0].get())->OptionsUntrusted);
    EXPECT_FALSE(dynamic_cast<TDClass*>(objs[1].get())->OptionsUntrusted);
    // Nothing is written for a trusted project, so older tree files stay byte-identical.
    EXPECT_EQ(twtest::ReadFileBytes(file).find("OptionsUntrusted"),
              twtest::ReadFileBytes(file).rfind("OptionsUntrusted"));

    // Settings taken from an untrusted project carry the mark; trusted ones never clear it.
    TDClass target;
    target.SetDefaults();
    target.AssignSettings(&marked, false);
    EXPECT_TRUE(target.OptionsUntrusted);
    // The source is unmarked here, and the mark taken from the first source still stays: assigning
    // settings may add the mark but not remove it.
    target.AssignSettings(&plain, true);
    EXPECT_TRUE(target.OptionsUntrusted);
}

TEST_F(EngineStreams, PastedTextWithIndentationReadsTheSame) {
    // The header's Count=2 speaks of top-level objects. The folder's own Count=1 claims the first
    // project as its child, which leaves the folder and the second project at the top. The text
    // ends without a line break on purpose.
    const std::string plain =
        "Stream 1.2 File\r\nCount=2\r\n[Object]\r\nType=1\r\nText=F\r\nCount=1\r\n"
        "[Object]\r\nType=0\r\nIID=3\r\nCaption=P\r\n[Object]\r\nType=0\r\nIID=4\r\nLev=3";
    std::string quoted;
    TStringList l;
    l.SetText(plain);
    // Even lines get a tab and a space, odd lines get quote signs, and line ends become a bare
    // line feed, as in text copied out of a mail.
    for (int i = 0; i < l.Count(); ++i) quoted += (i % 2 ? " > >" : "\t ") + l[i] + "\n";

    for (const std::string& t : {plain, quoted, "  \r\n" + plain + "\r\n\r\n"}) {
        ResetEngineGlobals();
        clip.SetText(t);
        TClpStream s(smRead, &clip);
        EXPECT_EQ(s.Count, 2);
        auto objs = ReadAll(s);
        ASSERT_EQ(objs.size(), 2u);
        auto* f = dynamic_cast<TDContainer*>(objs[0].get());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->ChildCount(), 1);
        EXPECT_EQ(f->Children[0]->Caption, "P");
        // The last block has a single value line and is read completely.
        auto* last = dynamic_cast<TDClass*>(objs[1].get());
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->Lev, 3);
    }
    // In the string-list stream's header only a line exactly "[Object]" ends the header.
    TStringList lines;
    // The indented and the lower-case "[object]" lines are passed over as header lines. If either
    // ended the header, the list would hold more than the one object with IID 6.
    lines.SetText("Count=1\r\n [Object]\r\n[object]\r\n[Object]\r\nType=0\r\nIID=6\r\n");
    TStringsStream s(lines, smRead);
    auto objs = ReadAll(s);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(static_cast<TDClass*>(objs[0].get())->IID, 6);
}

TEST_F(EngineStreams, UnreadableClipboardGivesAnEmptyStream) {
    clip.SetText("[Object]\r\nType=0\r\n");
    // Text is put on the clipboard first, so the empty stream is due to the failed read and not to
    // an empty clipboard.
    clip.SetFailing(true);
    TClpStream s(smRead, &clip);
    EXPECT_TRUE(s.AtEnd);
    EXPECT_EQ(s.Count, 0);
}

TEST_F(EngineStreams, StringListStreamAppendsBlocksAndLeavesTheClipboardAlone) {
    clip.SetText("untouched");
    // Makes the test's clipboard the process-wide one, so a string-list stream that wrote to the
    // clipboard would replace "untouched".
    SetClipboard(&clip);
    TDContainer f;
    f.Caption = "F";
    for (int i = 1; i <= 2; ++i) {
        auto p = std::make_unique<TDClass>();
        p->IID = i;
        f.AddChild(std::move(p));
    }
    TStringList lines;
    lines.Add("existing");
    {
        TStringsStream s(lines, smRewrite);
        s.WriteObject(f);
    }
    // Collects the line after each "[Object]". Writing the folder alone is enough: its children's
    // blocks follow its own, in child order.
    std::vector<std::string> blocks;
    for (int i = 0; i < lines.Count(); ++i)
        if (lines[i] == "[Object]") blocks.push_back(lines[i + 1]);
    EXPECT_EQ(lines[0], "existing");
    EXPECT_EQ(blocks, (std::vector<std::string>{"Type=1", "Type=0", "Type=0"}));
    EXPECT_EQ(lines[lines.IndexOf("Type=0") + 1], "IID=1");
    std::string text;
    ASSERT_TRUE(clip.GetText(text));
    EXPECT_EQ(text, "untouched");
    // The clipboard is a member of the fixture, so the process-wide pointer is cleared before the
    // fixture is destroyed.
    SetClipboard(nullptr);

    TStringList more;
    WriteObjectToStrings(f, more);
    // Both ways of writing must give the same text once the line that was already in the first
    // list is cut off.
    EXPECT_EQ(more.Text(), lines.Text().substr(std::string("existing\r\n").size()));
}

}  // namespace
