// The engine's object streams: class codes through the registered mapping, the file stream,
// the clipboard stream over a fake clipboard and the string-list stream.
#include "foundation/an_stream_kinds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/string_list.h"
#include "foundation/textconv.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tw;

namespace {

// Gives the path in the form that the stream constructors and SaveStrToFile take. The checks on
// raw bytes use the fs::path itself.
std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

class Project : public TClass {
public:
    // These starting values stay visible when a block lacks the lines, which is how the tests tell
    // "not read" from "read".
    int IID = 0;
    std::string Caption = "(default)";
    void SaveTo(TAnStream& S) override {
        S.WriteInteger("IID", IID);
        S.WriteString("Caption", Caption);
    }
    void LoadFrom(TAnStream& S) override {
        IID = S.ReadIntegerDef("IID", 0);
        // Without the ValueExists check, a block that has no Caption line would replace
        // "(default)" with the empty result of a missing value.
        if (S.ValueExists("Caption")) Caption = S.ReadString("Caption");
    }
};

// A project of a derived class is written with the project's code.
class SpecialProject : public Project {};

class Folder : public TClass {
public:
    std::string Text;
    std::vector<std::unique_ptr<TClass>> Children;
    int DeepestLevel = 0;
    // Blocks are written flat, one after another with no end mark. Count is the one thing that
    // says how many of the following blocks are children, so it has to match the loop below.
    void SaveTo(TAnStream& S) override {
        S.WriteString("Text", Text);
        S.WriteInteger("Count", int(Children.size()));
        for (auto& c : Children) S.WriteObject(*c);
    }
    void LoadFrom(TAnStream& S) override {
        Text = S.ReadString("Text");
        // Taken while this folder's own level is current. A folder directly under the header sees
        // 2: the header level and its own.
        DeepestLevel = S.LevelCount();
        int n = S.ReadInteger("Count");
        // AtEnd stops the loop when Count promises more blocks than the text holds.
        for (int i = 0; i < n && !S.AtEnd; ++i) {
            std::unique_ptr<TClass> c;
            S.ReadObject(c);
            // A block whose code makes no object leaves c null but still uses up one of the n
            // turns, so Children can end up shorter than Count.
            if (c) Children.push_back(std::move(c));
        }
    }
};

// It writes no values, so its block is just the object line and the Type line.
class Other : public TClass {};

// Registers the test classes for the duration of a test.
class AnStreamKinds : public ::testing::Test {
protected:
    void SetUp() override {
        TStreamObjectTypes t;
        // sotOther shares the branch of sotProject, so a block written for an unknown class comes
        // back as a Project. The null result for other codes is what makes the stream hand back no
        // object.
        t.Create = [](int Code) -> std::unique_ptr<TClass> {
            switch (Code) {
                case sotProject:
                case sotOther:
                    return std::make_unique<Project>();
                case sotFolder:
                    return std::make_unique<Folder>();
                case sotBare:
                    return std::make_unique<TClass>();
                default:
                    return nullptr;
            }
        };
        // dynamic_cast also accepts derived classes, which is how a SpecialProject gets
        // sotProject. Comparing exact types would send it to sotOther.
        t.CodeOf = [](const TClass& Obj) -> int {
            if (dynamic_cast<const Project*>(&Obj)) return sotProject;
            if (dynamic_cast<const Folder*>(&Obj)) return sotFolder;
            return sotOther;
        };
        SetStreamObjectTypes(t);
        SetClipboard(&clip);
    }
    // The mapping and the clipboard pointer are registered outside the fixture and would outlast
    // it. clip is destroyed with the fixture, so its pointer has to be withdrawn here.
    void TearDown() override {
        SetClipboard(nullptr);
        SetStreamObjectTypes(DefaultStreamObjectTypes());
    }

    static std::unique_ptr<Project> MakeProject(int IID, std::string Caption) {
        auto p = std::make_unique<Project>();
        p->IID = IID;
        p->Caption = std::move(Caption);
        return p;
    }
    static Folder MakeFolder() {
        Folder f;
        f.Text = "Sites";
        f.Children.push_back(MakeProject(1, "First"));
        f.Children.push_back(MakeProject(2, "Second"));
        return f;
    }

    // GoogleTest builds a new fixture for each test, so no clipboard text carries over from one
    // test to the next.
    TMemoryClipboard clip;
};

}  // namespace

TEST_F(AnStreamKinds, FileStreamWritesCodesAndCreatesObjects) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "quelby.dat");
    {
        // The writer lives in its own scope so that it is gone before the file's bytes are
        // compared and the file is opened again.
        TNewStream s(name, smRewrite);
        // The count covers top-level objects. The file holds five blocks, but two of them are the
        // folder's children.
        s.WriteCount(3);
        s.ExtraLine = "ZqVersion=Tarnwell 1.0";
        Folder f = MakeFolder();
        SpecialProject sp;
        sp.IID = 5;
        Other o;
        s.WriteObject(f);
        s.WriteObject(sp);
        s.WriteObject(o);
    }
    // The extra line comes before Type and appears in the first block alone. The SpecialProject is
    // the block with Type=0 and IID=5, and the Other object is the bare Type=32767 at the end.
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "quelby.dat"),
              "Stream 1.2 File\r\nCount=3\r\n"
              "[Object]\r\nZqVersion=Tarnwell 1.0\r\nType=1\r\nText=Sites\r\nCount=2\r\n"
              "[Object]\r\nType=0\r\nIID=1\r\nCaption=First\r\n"
              "[Object]\r\nType=0\r\nIID=2\r\nCaption=Second\r\n"
              "[Object]\r\nType=0\r\nIID=5\r\nCaption=(default)\r\n"
              "[Object]\r\nType=32767\r\n");

    TNewStream s(name, smRead);
    EXPECT_EQ(s.Count, 3);
    std::vector<std::unique_ptr<TClass>> objs;
    // Three turns read all five blocks, because loading the folder takes its two children along.
    while (!s.AtEnd) {
        std::unique_ptr<TClass> o;
        s.ReadObject(o);
        ASSERT_NE(o, nullptr);
        objs.push_back(std::move(o));
    }
    ASSERT_EQ(objs.size(), 3u);
    auto* f = dynamic_cast<Folder*>(objs[0].get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Text, "Sites");
    ASSERT_EQ(f->Children.size(), 2u);
    EXPECT_EQ(dynamic_cast<Project*>(f->Children[1].get())->Caption, "Second");
    EXPECT_EQ(f->DeepestLevel, 2) << "header level and the folder's own";
    EXPECT_EQ(dynamic_cast<Project*>(objs[1].get())->IID, 5);
    auto* other = dynamic_cast<Project*>(objs[2].get());
    ASSERT_NE(other, nullptr) << "32767 reads back as a project";
    EXPECT_EQ(other->Caption, "(default)");
    EXPECT_EQ(other->IID, 0);
}

TEST_F(AnStreamKinds, CodesThatMakeNoObjectAreSkipped) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "codes.dat");
    ASSERT_TRUE(SaveStrToFile(name,
                              "[Object]\r\nType=9\r\nIID=1\r\n"
                              "[Object]\r\nIID=2\r\n"
                              "[Object]\r\nType=65535\r\nIID=3\r\n"
                              "[Object]\r\nType=x\r\nIID=4\r\n"
                              "[object]\r\nIID=5\r\n"
                              "[Object]\r\nType=1\r\nText=last\r\n"));
    // The text starts with an object line, so the header level holds no values and the first
    // ReadObject gets the block with code 9.
    TNewAStream s(name, smRead);
    std::vector<std::string> seen;
    while (!s.AtEnd) {
        std::unique_ptr<TClass> o;
        s.ReadObject(o);
        if (!o)
            seen.push_back("none");
        else if (auto* p = dynamic_cast<Project*>(o.get()))
            seen.push_back("project " + std::to_string(p->IID));
        else if (auto* f = dynamic_cast<Folder*>(o.get()))
            seen.push_back("folder " + f->Text);
        else
            seen.push_back("bare");
    }
    // Code 9: nothing, and reading goes on. No "Type=" line: a project. 65535: a bare object.
    // A lower-case "[object]" line does not end a block of this stream, so IID=5 belongs to
    // the fourth block, whose bad code counts as 0.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"none", "project 2", "bare", "project 4", "folder last"}));
}

TEST_F(AnStreamKinds, WithoutRegistrationOnlyBareObjects) {
    // With an empty registration, code 0 yields no object while 65535 still yields a bare one, so
    // bare objects do not depend on the test's Create function.
    SetStreamObjectTypes({});
    TStringList lines;
    lines.SetText("[Object]\r\nType=0\r\n[Object]\r\nType=65535\r\n");
    TStringsStream s(lines, smRead);
    std::unique_ptr<TClass> a, b;
    s.ReadObject(a);
    s.ReadObject(b);
    EXPECT_EQ(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(s.AtEnd);
    TStringList out;
    {
        TStringsStream w(out, smRewrite);
        Project p;
        w.WriteObject(p);
    }
    // Index 0 is the object line, as this stream writes no version line. Without the test's
    // CodeOf, even a Project is written with 32767.
    EXPECT_EQ(out[1], "Type=32767");
}

TEST_F(AnStreamKinds, CopyOneProjectToTheClipboard) {
    clip.SetText("before");
    {
        // The text is collected in the stream first. Inside this scope the clipboard must still
        // hold "before", and the new text shows up once the scope ends.
        TClpStream s(smRewrite);
        s.ExtraLine = "ZqVersion=Tarnwell 1.0";
        auto p = MakeProject(12, "Docs");
        s.WriteObject(*p);
        std::string text;
        ASSERT_TRUE(clip.GetText(text));
        EXPECT_EQ(text, "before") << "the clipboard is written when the stream goes away";
    }
    std::string text;
    ASSERT_TRUE(clip.GetText(text));
    EXPECT_EQ(text, "[Object]\r\nZqVersion=Tarnwell 1.0\r\nType=0\r\nIID=12\r\nCaption=Docs\r\n");
}

TEST_F(AnStreamKinds, PasteReadsEveryBlockIndentedOrNot) {
    // Count=2 means the folder and the last project; the inner project belongs to the folder
    // through the folder's own Count=1. The text ends without a line break.
    const std::string plain =
        "Count=2\r\n[Object]\r\nType=1\r\nText=Sites\r\nCount=1\r\n"
        "[Object]\r\nType=0\r\nIID=3\r\nCaption=Inner\r\n"
        "[Object]\r\nType=0\r\nIID=4";  // the last block has a single value line
    // The same content with LF line ends, mixed indentation by blanks, tabs and ">", and object
    // lines in differing case.
    std::string indented;
    for (const std::string& l :
         {std::string("  Count=2"), std::string(" > [OBJECT]"), std::string("\t>Type=1"),
          std::string("  Text=Sites"), std::string("Count=1"), std::string(">>[object]"),
          std::string("   Type=0"), std::string("IID=3"), std::string("Caption=Inner"),
          std::string("> [Object]"), std::string("Type=0"), std::string("  IID=4")})
        indented += l + "\n";
    for (const std::string& text : {plain, "\r\n\r\n  " + plain + "\r\n  \r\n", indented}) {
        SCOPED_TRACE(text);
        clip.SetText(text);
        TClpStream s(smRead);
        EXPECT_EQ(s.Count, 2);
        std::unique_ptr<TClass> a, b;
        s.ReadObject(a);
        // Loading the folder has also used up the inner block, so exactly one block is left here.
        EXPECT_FALSE(s.AtEnd);
        s.ReadObject(b);
        EXPECT_TRUE(s.AtEnd);
        auto* f = dynamic_cast<Folder*>(a.get());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->Children.size(), 1u);
        EXPECT_EQ(dynamic_cast<Project*>(f->Children[0].get())->Caption, "Inner");
        auto* p = dynamic_cast<Project*>(b.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->IID, 4);
    }
}

TEST_F(AnStreamKinds, UnreadableOrEmptyClipboard) {
    clip.SetText("[Object]\r\nType=0\r\nIID=1\r\n");
    // The clipboard still holds a good object, so an empty result below can come only from the
    // failed read.
    clip.SetFailing(true);
    {
        TClpStream s(smRead);
        EXPECT_TRUE(s.AtEnd);
        EXPECT_EQ(s.Count, 0);
        std::unique_ptr<TClass> o;
        // Reading at the end has to be harmless: the stream stays at its end.
        s.ReadObject(o);
        EXPECT_TRUE(s.AtEnd);
    }
    clip.SetFailing(false);
    clip.Clear();
    TClpStream s(smRead);
    EXPECT_TRUE(s.AtEnd);
    // No clipboard registered at all: the same.
    SetClipboard(nullptr);
    // Both directions must cope with a null clipboard, so a writing stream is also created and
    // destroyed below.
    TClpStream none(smRead);
    EXPECT_TRUE(none.AtEnd);
    { TClpStream w(smRewrite); }
}

TEST_F(AnStreamKinds, ClipboardValuesCannotInjectObjects) {
    {
        TClpStream s(smRewrite, &clip);
        auto p = MakeProject(1, "Title\r\n[Object]\r\nType=1\r\nText=evil");
        s.WriteObject(*p);
        // Object line, Type, IID and Caption make four lines. An unencoded caption would have
        // added four more.
        EXPECT_EQ(s.Lines().Count(), 4);
    }
    TClpStream s(smRead, &clip);
    std::unique_ptr<TClass> o;
    s.ReadObject(o);
    EXPECT_TRUE(s.AtEnd);
    auto* p = dynamic_cast<Project*>(o.get());
    ASSERT_NE(p, nullptr);
    // The stream hands the caption back still encoded, so the caller has to decode it to get the
    // line breaks again.
    EXPECT_EQ(DecodeLineBreaks(p->Caption), "Title\r\n[Object]\r\nType=1\r\nText=evil");
}

TEST_F(AnStreamKinds, StringsStreamAppendsAndLeavesTheClipboard) {
    clip.SetText("untouched");
    TStringList lines;
    lines.Add("Existing=1");
    {
        // smRewrite on a string list does not clear it: the blocks go after the line that is
        // already there.
        TStringsStream s(lines, smRewrite);
        Folder f = MakeFolder();
        s.WriteObject(f);
    }
    std::string text;
    ASSERT_TRUE(clip.GetText(text));
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(lines.Text(),
              "Existing=1\r\n"
              "[Object]\r\nType=1\r\nText=Sites\r\nCount=2\r\n"
              "[Object]\r\nType=0\r\nIID=1\r\nCaption=First\r\n"
              "[Object]\r\nType=0\r\nIID=2\r\nCaption=Second\r\n");

    TStringsStream r(lines, smRead);
    // Before the first ReadObject the current level is the header, so plain lines ahead of the
    // first object line can be read as values.
    EXPECT_EQ(r.ReadInteger("Existing"), 1) << "the header level is current";
    std::unique_ptr<TClass> o;
    r.ReadObject(o);
    EXPECT_TRUE(r.AtEnd);
    auto* f = dynamic_cast<Folder*>(o.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Children.size(), 2u);
    // One existing line plus three blocks of four lines each gives 13.
    EXPECT_EQ(lines.Count(), 13) << "reading leaves the caller's list as it was";
}

TEST_F(AnStreamKinds, StringsStreamHeaderEndsOnlyAtExactObjectLine) {
    TStringList lines;
    // Unlike the clipboard stream, this one accepts neither an indented nor an upper-case object
    // line. Both stay in the header as ordinary lines, and IID=99 lands there too.
    lines.SetText("Count=7\n  [Object]\n[OBJECT]\nIID=99\n[Object]\nType=0\nIID=5\n");
    TStringsStream s(lines, smRead);
    EXPECT_EQ(s.Count, 7);
    EXPECT_EQ(s.ReadInteger("IID"), 99) << "the header ran past the other forms";
    std::unique_ptr<TClass> o;
    s.ReadObject(o);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(dynamic_cast<Project*>(o.get())->IID, 5);
    EXPECT_TRUE(s.AtEnd);
}
