// The object text stream on files: the worked example byte for byte, the reading rules (line
// ends, indentation, the value lookup and its cursor), nesting, consuming objects in place, and
// the sturdiness rules (line breaks in values, fixed date form, bad values, large files, missing
// files).
#include "foundation/an_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/textconv.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tw;

namespace {

// Gives the path in the form that the stream constructor and SaveStrToFile take. The checks on raw
// bytes use the fs::path itself.
std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

// The class of the worked example.
class Item : public TClass {
public:
    int IID = 0;
    std::string Caption, Dir;
    int Lev = 0;
    bool Expanded = false;

    Item() = default;
    Item(int I, std::string C, std::string D, int L, bool E)
        : IID(I), Caption(std::move(C)), Dir(std::move(D)), Lev(L), Expanded(E) {}

    // The order of these calls is the order of lines that the byte comparisons expect. The last
    // three writers leave their line out for an empty, zero or false value, so Item(7, "Docs", "",
    // 0, true) gives just IID, Caption and Expanded after Type.
    void SaveTo(TAnStream& S) override {
        S.WriteInteger("IID", IID);
        S.WriteString("Caption", Caption);
        S.WriteStringNE("Dir", Dir);
        S.WriteIntegerNZ("Lev", Lev);
        S.WriteBoolTrue("Expanded", Expanded);
    }
    void LoadFrom(TAnStream& S) override {
        // The default of -1 differs from the member's starting 0, so a test can see that LoadFrom
        // ran and found no IID line.
        IID = S.ReadIntegerDef("IID", -1);
        S.ReadString("Caption", Caption);
        S.ReadString("Dir", Dir);
        Lev = S.ReadIntegerDef("Lev", 0);
        Expanded = S.ReadBool("Expanded");
    }
};

// A folder-like class: its own values, a child count, then its children's blocks.
class Node : public TClass {
public:
    std::string Name;
    std::vector<std::unique_ptr<Node>> Children;

    // A node's own lines come first, then its children's blocks, depth first. Count is what ties
    // the children to their parent, since the text has no mark for the end of an object.
    void SaveTo(TAnStream& S) override {
        S.WriteString("Name", Name);
        S.WriteInteger("Count", int(Children.size()));
        for (auto& c : Children) S.WriteObject(*c);
    }
    void LoadFrom(TAnStream& S) override {
        Name = S.ReadString("Name");
        int n = S.ReadInteger("Count");
        // The loop trusts Count no further than the data goes: AtEnd ends it when the blocks run
        // out.
        for (int i = 0; i < n && !S.AtEnd; ++i) {
            auto c = std::make_unique<Node>();
            // The caller supplies the object here, so the block needs no Type line and no
            // registered class mapping.
            S.ReadObjectInto(*c);
            Children.push_back(std::move(c));
        }
    }
};

// Two values are chosen as traps. "A=B" has a second equals sign inside the value, and Dir ends
// with a backslash right before the line break, so a backslash must not act as an escape there.
const char kWorkedExample[] =
    "Stream 1.2 File\r\n"
    "Count=2\r\n"
    "[Object]\r\n"
    "Note=first\r\n"
    "Type=32767\r\n"
    "IID=7\r\n"
    "Caption=Docs\r\n"
    "Expanded=True\r\n"
    "[Object]\r\n"
    "Type=32767\r\n"
    "IID=8\r\n"
    "Caption=A=B\r\n"
    "Dir=c:\\x\\\r\n"
    "Lev=3\r\n";

void WriteWorkedExample(const std::string& Name) {
    TAnStream s(Name, smRewrite);
    // The count and the extra line must be set before the first object: the count belongs in the
    // header, and the extra line goes into the next block written.
    s.WriteCount(2);
    s.ExtraLine = "Note=first";
    Item a(7, "Docs", "", 0, true), b(8, "A=B", "c:\\x\\", 3, false);
    s.WriteObject(a);
    s.WriteObject(b);
    EXPECT_TRUE(s.Close());
}

// Reads the worked example's two objects and checks what the text of the example says.
void ExpectWorkedExample(const std::string& Name) {
    TAnStream s(Name, smRead);
    EXPECT_EQ(s.Count, 2);
    EXPECT_FALSE(s.AtEnd);
    ASSERT_NE(s.CurrentLevel(), nullptr);
    // The line that ends a level is kept as that level's last line. It compares equal for the
    // indented variants as well, so the indentation has been stripped by then.
    EXPECT_EQ(s.CurrentLevel()->back(), "[Object]") << "the header level ends with line 3";
    Item a, b;
    s.ReadObjectInto(a);
    EXPECT_FALSE(s.AtEnd);
    EXPECT_EQ(a.IID, 7);
    EXPECT_EQ(a.Caption, "Docs");
    EXPECT_EQ(a.Dir, "");
    EXPECT_TRUE(a.Expanded);
    s.ReadObjectInto(b);
    EXPECT_TRUE(s.AtEnd);
    EXPECT_EQ(b.IID, 8);
    EXPECT_EQ(b.Caption, "A=B");
    EXPECT_EQ(b.Dir, "c:\\x\\");
    EXPECT_EQ(b.Lev, 3);
    EXPECT_FALSE(b.Expanded);
}

// Reads one block of Text with Probe looking at it.
class Probe : public TClass {
public:
    // Has to be set before the object is read, because calling an empty std::function throws.
    std::function<void(TAnStream&)> Fn;
    void LoadFrom(TAnStream& S) override { Fn(S); }
};

// Fn runs inside LoadFrom, while the block made of Lines is the current level, so its look-ups see
// just these lines. Lines must not contain an object line, which would end the block early.
void WithBlock(const twtest::TempDir& Dir, const std::string& Lines,
               const std::function<void(TAnStream&)>& Fn) {
    std::string name = In(Dir.path() / "probe.txt");
    ASSERT_TRUE(SaveStrToFile(name, "Stream 1.2 File\r\n[Object]\r\n" + Lines));
    TAnStream s(name, smRead);
    Probe p;
    p.Fn = Fn;
    s.ReadObjectInto(p);
}

}  // namespace

TEST(AnStream, WorkedExampleByteForByte) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "example.dat");
    WriteWorkedExample(name);
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "example.dat"), kWorkedExample);
    ExpectWorkedExample(name);

    // Read back and written again: the same bytes.
    {
        // Item does not keep the Note line, so it is supplied again through ExtraLine. Everything
        // else in the second file comes from the values read from the first.
        TAnStream in(name, smRead);
        std::string out = In(dir.path() / "again.dat");
        TAnStream o(out, smRewrite);
        o.WriteCount(in.Count);
        o.ExtraLine = "Note=first";
        while (!in.AtEnd) {
            Item it;
            in.ReadObjectInto(it);
            o.WriteObject(it);
        }
    }
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "again.dat"), kWorkedExample);
}

TEST(AnStream, LineEndsAndIndentationReadTheSame) {
    twtest::TempDir dir;
    std::string base = kWorkedExample;
    auto replaceAll = [](std::string s, const std::string& a, const std::string& b) {
        // Stepping over the replacement matters when it contains the search text. Replacing CR LF
        // by CR LF plus indentation would otherwise find its own CR LF again and never finish.
        for (size_t p = 0; (p = s.find(a, p)) != std::string::npos; p += b.size())
            s.replace(p, a.size(), b);
        return s;
    };
    std::string indented = base;
    // A replace of length 0 is an insertion, so the indentation goes in front of Caption=Docs and
    // nothing is lost.
    indented.replace(indented.find("Caption=Docs"), 0, "  > ");
    // Two variants also test the end of the text. One drops the final line break, and the one with
    // tabs leaves a last line of pure indentation, which must count as blank for AtEnd to be true
    // after the second object.
    const std::pair<const char*, std::string> variants[] = {
        {"CR LF", base},
        {"LF", replaceAll(base, "\r\n", "\n")},
        {"CR", replaceAll(base, "\r\n", "\r")},
        {"mixed, blank lines, no final break",
         replaceAll(replaceAll(base, "IID=8\r\n", "IID=8\n\n\r\r\n"), "Lev=3\r\n", "Lev=3")},
        {"indent before line 7", indented},
        {"tabs and > everywhere", replaceAll(base, "\r\n", "\r\n\t>> ")},
        {"no header line", base.substr(base.find("Count="))},
    };
    for (const auto& [what, text] : variants) {
        SCOPED_TRACE(what);
        std::string name = In(dir.path() / "v.dat");
        ASSERT_TRUE(SaveStrToFile(name, text));
        ExpectWorkedExample(name);
    }
}

TEST(AnStream, WorkedExampleLookups) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "example.dat");
    ASSERT_TRUE(SaveStrToFile(name, kWorkedExample));
    TAnStream s(name, smRead);
    std::vector<bool> dirExists;
    Probe p;
    // The probe is called once per block, and the length of dirExists tells which block it is. The
    // detailed checks wait for the second block, the one that has a Dir line.
    p.Fn = [&](TAnStream& st) {
        dirExists.push_back(st.ValueExists("Dir"));
        if (dirExists.size() == 2) {
            EXPECT_EQ(st.ReadInteger("IID"), 8);
            EXPECT_EQ(st.ReadInteger("IID"), 8) << "reading twice gives the same";
            EXPECT_EQ(st.ReadString("Caption"), "A=B");
            EXPECT_FALSE(st.ReadBool("Expanded"));
            EXPECT_EQ(st.ReadIntegerDef("Lev", 0), 3);
            // Type stands above the Lev line that was found just before, so this look-up has to
            // start again from the top of the block.
            EXPECT_EQ(st.ReadInteger("Type"), 32767);
        }
    };
    s.ReadObjectInto(p);
    s.ReadObjectInto(p);
    EXPECT_EQ(dirExists, (std::vector<bool>{false, true}));
}

TEST(AnStream, ValueReadingRules) {
    twtest::TempDir dir;
    // One block holds all the cases, each under its own name, so that a bad value can be seen to
    // leave its neighbours readable.
    WithBlock(dir,
              "caption=lower\r\n"
              "Caption= spaced = \r\n"
              "B1=true\r\n"
              "B2= True \r\n"
              "B3=TRUE\r\n"
              "N= 5 \r\n"
              "X=x\r\n"
              "Big=3000000000\r\n"
              "Neg=-17\r\n"
              "Plus=+4\r\n"
              "Empty=\r\n"
              "C1=1.5\r\n"
              "C2=2.5\r\n"
              "C3=-3.5\r\n"
              "C4=1e3\r\n"
              "C5=12345678901234567\r\n"
              "C6=1,5\r\n"
              "C7=1e30\r\n"
              "D1=2021-03-04\r\n"
              "D2=04.03.2021\r\n"
              "Name\r\n"
              "Nam=short\r\n",
              [](TAnStream& s) {
                  // Names are matched with their case, so the earlier "caption=lower" line is
                  // passed over. The value is everything after the name's equals sign, including
                  // blanks and a further "=".
                  EXPECT_EQ(s.ReadString("Caption"), " spaced = ") << "raw, not trimmed";
                  EXPECT_FALSE(s.ReadBool("B1")) << "lower-case true is false";
                  EXPECT_TRUE(s.ReadBool("B2")) << "trimmed True";
                  EXPECT_FALSE(s.ReadBool("B3"));
                  EXPECT_FALSE(s.ReadBool("Missing"));
                  // The number is trimmed before it is converted, while ReadString on the same
                  // line keeps the blanks.
                  EXPECT_EQ(s.ReadIntegerDef("N", 0), 5);
                  EXPECT_EQ(s.ReadString("N"), " 5 ");
                  EXPECT_EQ(s.ReadIntegerDef("X", 4), 4);
                  EXPECT_EQ(s.ReadInteger("X"), 0) << "a bad value loses that value only";
                  // 3000000000 is above 2147483647, the largest 32-bit value, so the default is
                  // returned instead of a wrapped number. The 64-bit read of the same line
                  // succeeds.
                  EXPECT_EQ(s.ReadIntegerDef("Big", 9), 9) << "beyond 32 bits";
                  EXPECT_EQ(s.ReadInt64Def("Big", 9), 3000000000);
                  EXPECT_EQ(s.ReadInt64Def("Missing", -2), -2);
                  EXPECT_EQ(s.ReadInteger("Neg"), -17);
                  EXPECT_EQ(s.ReadInteger("Plus"), 4);
                  EXPECT_EQ(s.ReadIntegerDef("Empty", 6), 6);
                  EXPECT_EQ(s.ReadInteger("Empty"), 0);
                  // Fractions are rounded to the nearest integer and halves go to the even
                  // neighbour: 1.5 and 2.5 both give 2, and -3.5 gives -4.
                  EXPECT_EQ(s.ReadComp("C1"), 2);
                  EXPECT_EQ(s.ReadComp("C2"), 2) << "ties to even";
                  EXPECT_EQ(s.ReadComp("C3"), -4);
                  EXPECT_EQ(s.ReadComp("C4"), 1000);
                  // Above 2^53 a double holds just even integers in this range. 12345678901234567
                  // lies halfway between ...566 and ...568, and the tie goes to ...568.
                  EXPECT_EQ(s.ReadComp("C5"), 12345678901234568) << "read through a double";
                  EXPECT_EQ(s.ReadComp("C6"), 0) << "one decimal mark, whatever the locale";
                  // 1e30 is a valid number but far beyond the 64-bit limit of about 9.2e18, so it
                  // is treated like a bad value.
                  EXPECT_EQ(s.ReadComp("C7"), 0) << "out of range";
                  EXPECT_EQ(s.ReadComp("Missing"), 0);
                  EXPECT_EQ(s.ReadDate("D1"), EncodeDate(2021, 3, 4));
                  EXPECT_EQ(s.ReadDate("D2"), 0) << "only the stored form";
                  EXPECT_EQ(s.ReadDate("Missing"), 0);
                  EXPECT_EQ(s.ReadString("Name"), "") << "a line without = matches nothing";
                  EXPECT_FALSE(s.ValueExists("Name"));
                  // The "Nam" line must not answer for "Name", nor the other way round: the equals
                  // sign has to follow the name directly.
                  EXPECT_TRUE(s.ValueExists("Nam"));
                  EXPECT_FALSE(s.ValueExists("caption=lower"));
              });
}

TEST(AnStream, CursorPrefersCopiesAtOrAfterIt) {
    twtest::TempDir dir;
    WithBlock(dir, "K=1\r\nA=a\r\nK=2\r\nB=b\r\n", [](TAnStream& s) {
        EXPECT_EQ(s.ReadString("K"), "1") << "cursor 0: searched from the top";
        EXPECT_EQ(s.ReadString("B"), "b");
        EXPECT_EQ(s.ReadString("K"), "1") << "nothing at or after B: from the top again";
        EXPECT_EQ(s.ReadString("A"), "a");
        EXPECT_EQ(s.ReadString("K"), "2") << "the copy after the cursor wins";
        std::string v = "old";
        EXPECT_FALSE(s.FindValue("Nope", v));
        EXPECT_EQ(v, "");
        // The search includes the cursor's own line, so K=2 is found again. Had the miss reset the
        // cursor to the top, this would give "1".
        EXPECT_EQ(s.ReadString("K"), "2") << "a miss leaves the cursor";
    });
}

// Look-ups answer from the level that is current now, whatever was looked up before: names
// with "=" in them, a level pushed over another, a line added after a look-up, a level popped.
TEST(AnStream, LookupsFollowTheCurrentLevelAndItsLines) {
    twtest::TempDir dir;
    // One line can answer to two names: "A" gives "B=C" and "A=B" gives "C". Splitting each line
    // at its first equals sign would miss the second.
    WithBlock(dir, "A=B=C\r\nX=1\r\n", [](TAnStream& s) {
        std::string v;
        struct Row {
            const char* Name;
            bool Found;
            const char* Value;
        };
        auto Check = [&](std::initializer_list<Row> Rows, const char* Where) {
            for (const Row& R : Rows) {
                // v is shared by all rows, so a miss must clear it; otherwise the value of the row
                // before would show up here.
                EXPECT_EQ(s.FindValue(R.Name, v), R.Found) << Where << ": " << R.Name;
                EXPECT_EQ(v, R.Value) << Where << ": " << R.Name;
            }
        };
        Check({{"A", true, "B=C"}, {"A=B", true, "C"}, {"B", false, ""}, {"X", true, "1"}, {"Y", false, ""}},
              "the block");
        // Child refers to the pushed level itself and is used to add lines to it. It is not
        // touched again after PopLevel.
        TStreamLevel& Child = s.PushLevel();
        Child.push_back("Y=2");
        Check({{"X", false, ""}, {"Y", true, "2"}, {"Z", false, ""}}, "a pushed level");
        // Z was looked up and missed a moment ago. The line is added behind the stream's back, so
        // an index or a remembered miss from before would now be wrong.
        Child.push_back("Z=3");
        Check({{"Z", true, "3"}, {"Y", true, "2"}}, "a line added");
        s.PopLevel();
        // Y and Z went away with the pushed level, and X and A answer again from the block beneath
        // it.
        Check({{"X", true, "1"}, {"Y", false, ""}, {"Z", false, ""}, {"A", true, "B=C"}}, "popped back");
    });
}

TEST(AnStream, WritersThatWriteNothing) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "w.dat");
    {
        TAnStream s(name, smRewrite);
        Probe p;
        class W : public TClass {
            // The override is private in this local class but is still reached through TClass. Its
            // parameter hides the outer stream of the same name.
            void SaveTo(TAnStream& s) override {
                s.WriteIntegerNZ("A", 0);
                s.WriteInt64NZ("A64", 0);
                s.WriteStringNE("B", "");
                s.WriteBoolTrue("C", false);
                // NZ leaves out zero and nothing else: a negative value is written, here one
                // beyond 32 bits.
                s.WriteInt64NZ("D", -5000000000);
                s.WriteNumber("E", -3);
                // WriteText writes "F=" for an empty string, in contrast to WriteStringNE above,
                // which writes no line.
                s.WriteText("F", "");
                s.WriteBool("G", false);
                // This is 2^53 + 1, which a double would turn into ...992. The expected text ends
                // in ...993, so writing keeps the full integer.
                s.WriteComp("H", 9007199254740993);
                // The time of day is dropped; the date part alone reaches the file.
                s.WriteDate("I", EncodeDateTime(2020, 2, 29, 13, 14, 15));
            }
        } w;
        s.WriteObject(w);
    }
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "w.dat"),
              "Stream 1.2 File\r\n[Object]\r\nType=32767\r\nD=-5000000000\r\nE=-3\r\nF=\r\n"
              "G=False\r\nH=9007199254740993\r\nI=2020-02-29\r\n");
    // The left-out lines lose nothing, because a missing line reads back as the very zero, empty
    // or false value that was not written.
    WithBlock(dir, "D=1\r\n", [](TAnStream& s) {
        EXPECT_EQ(s.ReadInteger("A"), 0);
        EXPECT_EQ(s.ReadString("B"), "");
        EXPECT_FALSE(s.ReadBool("C"));
    });
}

TEST(AnStream, HeaderOnlyFilesAndObjectLineForms) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "h.dat");
    ASSERT_TRUE(SaveStrToFile(name, "Stream 1.2 File\r\nCount=5\r\nDTemplate=7\r\n"));
    {
        TAnStream s(name, smRead);
        // With no object line, the whole file is header, and its values stay readable although the
        // stream is already at its end.
        EXPECT_TRUE(s.AtEnd) << "no [Object]: all header";
        EXPECT_EQ(s.Count, 5);
        EXPECT_TRUE(s.ValueExists("DTemplate"));
        EXPECT_EQ(s.ReadIntegerDef("DTemplate", 0), 7);
    }
    // A line that begins with "[object]" in any case ends a block, whatever follows.
    ASSERT_TRUE(
        SaveStrToFile(name, "[OBJECT] and more\r\nA=1\r\n[object]x\r\nA=2\r\n[Object]\r\nA=3"));
    // The first line already ends the header, which is therefore empty and gives a Count of 0.
    // Three blocks follow, and the last has no final line break.
    TAnStream s(name, smRead);
    EXPECT_EQ(s.Count, 0);
    std::vector<int> seen;
    Probe p;
    p.Fn = [&](TAnStream& st) { seen.push_back(st.ReadInteger("A")); };
    while (!s.AtEnd) s.ReadObjectInto(p);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(AnStream, EmptyLastBlockStillLoads) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "e.dat");
    ASSERT_TRUE(SaveStrToFile(name, "[Object]\r\nA=1\r\n[Object]\r\n   \r\n"));
    TAnStream s(name, smRead);
    int loads = 0;
    Probe p;
    p.Fn = [&](TAnStream& st) {
        ++loads;
        // The second block holds nothing but blanks, yet LoadFrom still runs for it and gets the
        // default for every name.
        if (loads == 2) { EXPECT_EQ(st.ReadIntegerDef("A", -1), -1); }
    };
    s.ReadObjectInto(p);
    EXPECT_FALSE(s.AtEnd) << "only blanks follow, but the reader has not seen that yet";
    s.ReadObjectInto(p);
    EXPECT_TRUE(s.AtEnd);
    EXPECT_EQ(loads, 2);
}

TEST(AnStream, NestedObjectsRoundTrip) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "tree.dat");
    Node root;
    root.Name = "root";
    // The children get 0, 1 and 2 children of their own, so leaves and inner nodes alternate. With
    // the root that makes seven blocks, and "second" is the eighth.
    for (int i = 0; i < 3; ++i) {
        auto c = std::make_unique<Node>();
        c->Name = "child" + std::to_string(i);
        for (int j = 0; j < i; ++j) {
            auto g = std::make_unique<Node>();
            g->Name = c->Name + ".g" + std::to_string(j);
            c->Children.push_back(std::move(g));
        }
        root.Children.push_back(std::move(c));
    }
    Node second;
    second.Name = "second";
    {
        TAnStream s(name, smRewrite);
        s.WriteObject(root);
        s.WriteObject(second);
    }
    TAnStream s(name, smRead);
    Node r, r2;
    s.ReadObjectInto(r);
    EXPECT_FALSE(s.AtEnd);
    // Each finished object must drop its own level, however deep the nesting went. A level left
    // over would make the next look-ups answer from the wrong block.
    EXPECT_EQ(s.LevelCount(), 1) << "only the header level is left";
    s.ReadObjectInto(r2);
    EXPECT_TRUE(s.AtEnd);
    EXPECT_EQ(r.Name, "root");
    ASSERT_EQ(r.Children.size(), 3u);
    EXPECT_EQ(r.Children[2]->Name, "child2");
    ASSERT_EQ(r.Children[2]->Children.size(), 2u);
    EXPECT_EQ(r.Children[2]->Children[1]->Name, "child2.g1");
    EXPECT_EQ(r2.Name, "second");
}

TEST(AnStream, LyingChildCountStopsAtTheEnd) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "lie.dat");
    // The parent claims two children but one block follows. After that block the stream is at its
    // end, so the child loop stops with one child.
    ASSERT_TRUE(SaveStrToFile(
        name, "[Object]\r\nName=p\r\nCount=2\r\n[Object]\r\nName=only\r\nCount=0\r\n"));
    TAnStream s(name, smRead);
    Node n;
    s.ReadObjectInto(n);
    ASSERT_EQ(n.Children.size(), 1u);
    EXPECT_EQ(n.Children[0]->Name, "only");
    EXPECT_TRUE(s.AtEnd);

    // 2000000000 still fits in 32 bits, so it is accepted as a count and the end of the data is
    // what has to stop the loop.
    ASSERT_TRUE(SaveStrToFile(name, "[Object]\r\nName=p\r\nCount=2000000000\r\n"));
    TAnStream s2(name, smRead);
    Node huge;
    s2.ReadObjectInto(huge);
    // One empty child is tolerated, since a reader may learn that nothing follows only by trying
    // to read it.
    EXPECT_LE(huge.Children.size(), 1u) << "a huge count reads what is there";
}

TEST(AnStream, BlankConsumedThenReopenReadsTheRest) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "que.tmp");
    {
        TAnStream s(name, smRewrite);
        s.WriteCount(3);
        for (int i = 1; i <= 3; ++i) {
            Item it(i, "c" + std::to_string(i), "", i, false);
            s.WriteObject(it);
        }
    }
    const auto size = fs::file_size(dir.path() / "que.tmp");
    {
        TAnStream s(name, smRead);
        Item first;
        s.ReadObjectInto(first);
        EXPECT_EQ(first.IID, 1);
        // The objects read so far are blanked out in the file, so the next stream opened on it
        // begins with the second one.
        EXPECT_TRUE(s.BlankConsumed());
    }
    // The file must keep its size: consumed blocks are overwritten, not cut out.
    EXPECT_EQ(fs::file_size(dir.path() / "que.tmp"), size) << "overwritten in place";
    {
        TAnStream s(name, smRead);
        // The header is left alone, so Count still says 3 although two objects remain. Readers
        // have to go by AtEnd.
        EXPECT_EQ(s.Count, 3);
        std::vector<int> ids;
        while (!s.AtEnd) {
            Item it;
            s.ReadObjectInto(it);
            ids.push_back(it.IID);
        }
        EXPECT_EQ(ids, (std::vector<int>{2, 3}));
    }
    // Consuming again, now the second object: only the third is left.
    {
        // The blanked region of the first object is still in the file and must be skipped before
        // the second one is found.
        TAnStream s(name, smRead);
        Item it;
        s.ReadObjectInto(it);
        EXPECT_EQ(it.IID, 2);
        EXPECT_TRUE(s.BlankConsumed());
    }
    TAnStream s(name, smRead);
    Item it;
    s.ReadObjectInto(it);
    EXPECT_EQ(it.IID, 3);
    EXPECT_EQ(it.Caption, "c3");
    EXPECT_TRUE(s.AtEnd);
}

TEST(AnStream, BlankConsumedOnlyWhereItCan) {
    // The superuser can write to a file in spite of its permission bits, so the test has to run
    // without those rights to see the refusal.
    twtest::RunUnprivileged([](const fs::path& base) {
        std::string name = In(base / "ro.tmp");
        ASSERT_TRUE(SaveStrToFile(name, "[Object]\r\nIID=1\r\n[Object]\r\nIID=2\r\n"));
        fs::permissions(base / "ro.tmp", fs::perms::owner_read, fs::perm_options::replace);
        // Makes sure the file really cannot be written here; otherwise the final check would prove
        // nothing.
        ASSERT_NE(access((base / "ro.tmp").c_str(), W_OK), 0);
        TAnStream s(name, smRead);
        Item it;
        s.ReadObjectInto(it);
        EXPECT_EQ(it.IID, 1) << "a read-only file is still read";
        EXPECT_FALSE(s.BlankConsumed());
    });
}

TEST(AnStream, ExtraLineOnlyInTheFirstBlock) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "x.dat");
    {
        TAnStream s(name, smRewrite);
        s.ExtraLine = "ZqVersion=1";
        Item a(1, "a", "", 0, false), b(2, "b", "", 0, false);
        s.WriteObject(a);
        // WriteObject uses the line up and clears the member, which is why the second block does
        // not get it.
        EXPECT_EQ(s.ExtraLine, "");
        s.WriteObject(b);
    }
    std::string text = twtest::ReadFileBytes(dir.path() / "x.dat");
    // "[Object]" has 8 characters and CR LF adds 2, so an offset of 10 is the line directly below
    // the first object line.
    EXPECT_EQ(text.find("ZqVersion=1"), text.find("[Object]") + 10);
    EXPECT_EQ(text.find("ZqVersion=1", text.find("ZqVersion=1") + 1), std::string::npos);
}

TEST(AnStream, LineBreaksInValuesCannotInjectLines) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "inj.dat");
    // Holds all three kinds of break, CR LF, LF and CR, each followed by text that would count as
    // a line of its own.
    const std::string evil = "Title\r\n[Object]\r\nType=0\nIID=666\rCaption=pwned";
    {
        TAnStream s(name, smRewrite);
        class Evil : public TClass {
        public:
            std::string V;
            void SaveTo(TAnStream& s) override {
                s.WriteInteger("IID", 1);
                s.WriteString("Caption", V);
                s.WriteText("Descr", V);
                s.WriteInteger("After", 2);
            }
        } e;
        e.V = evil;
        s.WriteObject(e);
    }
    std::string text = twtest::ReadFileBytes(dir.path() / "inj.dat");
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // Version line, object line, Type, IID, Caption, Descr and After make seven. Any break that
    // got through as LF would raise the number.
    EXPECT_EQ(lines, 7u) << text;
    TAnStream s(name, smRead);
    int blocks = 0;
    Probe p;
    p.Fn = [&](TAnStream& st) {
        ++blocks;
        // The value carries an IID=666 of its own. Reading 1 shows that it stayed inside the
        // caption's line.
        EXPECT_EQ(st.ReadInteger("IID"), 1);
        EXPECT_EQ(DecodeLineBreaks(st.ReadString("Caption")), evil);
        EXPECT_EQ(st.ReadInteger("After"), 2);
    };
    while (!s.AtEnd) s.ReadObjectInto(p);
    EXPECT_EQ(blocks, 1);
}

// Either line-break byte alone, at either end of a value, is encoded: a value whose only
// break is a CR, or one in its last byte, must not end its line early.
TEST(AnStream, EachLineBreakByteAnywhereInAValueIsEncoded) {
    // The long value puts its single break after 300 ordinary characters, and "plain" has none, to
    // show that such a value comes back unchanged.
    const std::string Values[] = {"\n", "\r", "tail\r", "tail\n", "\rhead", "\nhead",
                                  "mid\rdle", std::string(300, 'x') + "\r", "plain"};
    for (const std::string& Value : Values) {
        SCOPED_TRACE(testing::PrintToString(Value));
        twtest::TempDir dir;
        std::string name = In(dir.path() / "one.dat");
        {
            TAnStream s(name, smRewrite);
            class One : public TClass {
            public:
                std::string V;
                void SaveTo(TAnStream& s) override {
                    s.WriteString("V", V);
                    s.WriteInteger("After", 2);
                }
            } o;
            o.V = Value;
            s.WriteObject(o);
        }
        const std::string text = twtest::ReadFileBytes(dir.path() / "one.dat");
        std::size_t cr = 0, lf = 0;
        for (char c : text) {
            cr += c == '\r';
            lf += c == '\n';
        }
        // Every line of the file ends with CR LF and no other break is left.
        EXPECT_EQ(cr, lf) << text;
        TAnStream s(name, smRead);
        int blocks = 0;
        Probe p;
        p.Fn = [&](TAnStream& st) {
            ++blocks;
            EXPECT_EQ(DecodeLineBreaks(st.ReadString("V")), Value);
            // After is the line behind the value. If the value had broken its line, this read or
            // the block count would show it.
            EXPECT_EQ(st.ReadInteger("After"), 2);
        };
        while (!s.AtEnd) s.ReadObjectInto(p);
        EXPECT_EQ(blocks, 1);
    }
}

TEST(AnStream, BadCountLosesOnlyTheCount) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "c.dat");
    ASSERT_TRUE(SaveStrToFile(name, "Stream 1.2 File\r\nCount=many\r\n[Object]\r\nIID=4\r\n"));
    TAnStream s(name, smRead);
    // The bad number counts as 0 and the reader goes on; the object after it still loads in full.
    EXPECT_EQ(s.Count, 0);
    Item it;
    s.ReadObjectInto(it);
    EXPECT_EQ(it.IID, 4);
}

TEST(AnStream, DatesIgnoreTheLocale) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "d.dat");
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The text has to be copied, because a later setlocale call may overwrite the string that the
    // pointer refers to.
    std::string saved = old ? old : "C";
    // A failed setlocale leaves the locale as it was, so skipping here needs no restoring.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale";
    {
        TAnStream s(name, smRewrite);
        class D : public TClass {
            void SaveTo(TAnStream& s) override {
                // A date following the locale would come out as 24.12.2023, and a grouped number
                // might carry dots. Both must be stored in the fixed form and read back under the
                // same locale.
                s.WriteDate("When", EncodeDateTime(2023, 12, 24, 18, 30));
                s.WriteComp("Size", 1234567);
            }
        } d;
        s.WriteObject(d);
    }
    {
        TAnStream s(name, smRead);
        Probe p;
        p.Fn = [](TAnStream& st) {
            EXPECT_EQ(st.ReadString("When"), "2023-12-24");
            EXPECT_EQ(st.ReadDate("When"), EncodeDate(2023, 12, 24));
            EXPECT_EQ(st.ReadString("Size"), "1234567");
            EXPECT_EQ(st.ReadComp("Size"), 1234567);
        };
        s.ReadObjectInto(p);
    }
    // The locale belongs to the whole process, so later tests depend on this line. The checks
    // above are EXPECTs, which do not return early, so a failed one still gets here.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(AnStream, MissingFilesAndFailedWrites) {
    twtest::TempDir dir;
    std::string missing = In(dir.path() / "none.dat");
    {
        TAnStream s(missing, smRead);
        EXPECT_TRUE(s.AtEnd);
        EXPECT_EQ(s.Count, 0);
        Item it;
        s.ReadObjectInto(it);
        // A new Item starts with 0, so -1 shows that LoadFrom was called even though there is no
        // block to read.
        EXPECT_EQ(it.IID, -1) << "every read gives its missing result";
        EXPECT_EQ(s.ReadString("Caption"), "");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "none.dat")) << "reading does not create the file";

    // An empty file reads as empty too.
    ASSERT_TRUE(SaveStrToFile(missing, ""));
    {
        TAnStream s(missing, smRead);
        EXPECT_TRUE(s.AtEnd);
    }

    // Appending to a missing file and rewriting into a missing folder fail, and say so.
    {
        // Appending needs an existing file. Writing to the failed stream is allowed and does
        // nothing but keep Close returning false, and no file appears.
        TAnStream s(In(dir.path() / "nofile.dat"), smAppend);
        EXPECT_FALSE(s.Ok());
        Item it;
        s.WriteObject(it);
        EXPECT_FALSE(s.Close());
    }
    EXPECT_FALSE(fs::exists(dir.path() / "nofile.dat"));
    // The folder "no" does not exist, and the stream does not create it.
    TAnStream bad(In(dir.path() / "no" / "x.dat"), smRewrite);
    EXPECT_FALSE(bad.Ok());

    // Appending adds blocks without a header.
    std::string name = In(dir.path() / "ap.dat");
    WriteWorkedExample(name);
    {
        TAnStream s(name, smAppend);
        Item it(9, "appended", "", 0, false);
        s.WriteObject(it);
        EXPECT_TRUE(s.Close());
        // Close has already reported success, so a late write can be noticed only through Ok,
        // which turns false.
        s.WriteInteger("Late", 1);
        EXPECT_FALSE(s.Ok()) << "nothing is written after Close";
    }
    std::string text = twtest::ReadFileBytes(dir.path() / "ap.dat");
    // The old content is kept byte for byte, and the new block follows it with no second version
    // or count line.
    EXPECT_EQ(text, std::string(kWorkedExample) +
                        "[Object]\r\nType=32767\r\nIID=9\r\nCaption=appended\r\n");
}

TEST(AnStream, RewrittenFilesAreUserOnly) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "p.dat");
    { TAnStream s(name, smRewrite); }
    // The mask drops the file type, and the rest must be exactly read and write for the owner.
    EXPECT_EQ(fs::status(dir.path() / "p.dat").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AnStream, FilesAboveTwoGigabytesAreReadWhole) {
    twtest::TempDir dir;
    fs::path p = dir.path() / "huge.dat";
    const std::string head = "Stream 1.2 File\r\nCount=2\r\n[Object]\r\nIID=1\r\n";
    const std::string tail = "[Object]\r\nIID=2\r\nCaption=far\r\n";
    // Also above 2147483647, so an offset kept in a signed 32-bit integer could not reach the
    // second block.
    const off_t at = off_t(2200000000);  // beyond the old 2,000,000,000-byte view
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    // Writing far past the end leaves a gap that reads as zero bytes. No line break separates it
    // from the second object line, so that line has to be recognised straight after some 2.2
    // billion zeros.
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), at), ssize_t(tail.size()));
    close(fd);

    TAnStream s(In(p), smRead);
    EXPECT_EQ(s.Count, 2);
    Item a, b;
    // The first block runs up to the next object line and so spans the whole gap. IID stands
    // before the gap and must come out unharmed.
    s.ReadObjectInto(a);
    s.ReadObjectInto(b);
    EXPECT_EQ(a.IID, 1);
    EXPECT_EQ(b.IID, 2);
    EXPECT_EQ(b.Caption, "far");
    EXPECT_TRUE(s.AtEnd);
}
