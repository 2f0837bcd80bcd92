// The name tables of folders and projects and what their entries do through Invoke.
#include "store/qb_class_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/textconv.h"
#include "store/folder.h"
#include "store/project.h"

using namespace tw;

namespace {

// Hooks set for one test and cleared after it.
struct HookScope {
    // Clearing on entry as well keeps a test independent of hooks that an earlier test without a
    // HookScope may have left set.
    HookScope() { DispatchHooks() = {}; }
    // The tests' hooks capture local variables by reference, so they must not stay installed after
    // the test body. A destructor also covers the early return of a failed ASSERT.
    ~HookScope() { DispatchHooks() = {}; }
};

// Calls a member by name the way a client does: GetIDOfName turns the name into a number, then
// Invoke gets the arguments last one first. The arguments {0, 4, "yes"} therefore travel as
// {"yes", 4, 0}. An unknown name returns the lookup's own error and leaves Result untouched.
THResult Call(TQBClass& Obj, std::string_view Name, std::vector<TVariant> ArgsInCallOrder,
              TVariant& Result) {
    std::int32_t id = 0;
    THResult r = Obj.GetIDOfName(Name, id);
    if (r != S_OK) return r;
    std::vector<TVariant> reversed(ArgsInCallOrder.rbegin(), ArgsInCallOrder.rend());
    // Both flags are passed, so the same helper reaches methods and properties; whether a property
    // is read or set then depends on the arguments.
    return Obj.Invoke(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, reversed, Result);
}

// Reads a property by calling it without arguments. A failed read is recorded under the property's
// name but does not stop the test, and the caller then gets a default TVariant.
TVariant Get(TQBClass& Obj, std::string_view Name) {
    TVariant r;
    EXPECT_EQ(Call(Obj, Name, {}, r), S_OK) << Name;
    return r;
}

// Pairs a table with a label for failure messages. Rows is only a view, so the table behind it has
// to outlive this struct.
struct NamedTable {
    const char* Name;
    std::span<const TDispMember> Rows;
};

}  // namespace

// Checks the rules that name lookup and Invoke rest on: within one table no name and no number
// occurs twice, and ITYPE closes the table.
TEST(DispNames, TablesAreWellFormed) {
    const NamedTable tables[] = {{"folder", FolderDispNames()},
                                 {"queue manager", QueueManagerDispNames()},
                                 {"project", ProjectDispNames()}};
    for (const NamedTable& t : tables) {
        // This has to be an ASSERT, because back() on an empty span in the next check would be
        // undefined.
        ASSERT_FALSE(t.Rows.empty()) << t.Name;
        EXPECT_EQ(t.Rows.back().Name, "ITYPE") << t.Name;
        std::set<std::string_view> names;
        std::set<std::int32_t> ids;
        for (const TDispMember& m : t.Rows) {
            // insert().second is false when the value is already in the set, which is how a
            // duplicate shows up.
            EXPECT_TRUE(names.insert(m.Name).second) << t.Name << " " << m.Name;
            EXPECT_TRUE(ids.insert(m.Id).second) << t.Name << " " << m.Name;
            // Read-only describes a property that refuses a value, so a row of kind Method must
            // not carry the flag.
            EXPECT_FALSE(m.ReadOnly && m.Kind == TDispKind::Method) << t.Name << " " << m.Name;
        }
    }
    // The exact sizes are pinned: adding or removing a row must be matched by a change here.
    EXPECT_EQ(ProjectDispNames().size(), 74u);
    EXPECT_EQ(FolderDispNames().size(), 10u);
    EXPECT_EQ(QueueManagerDispNames().size(), 8u);
}

// Walks through the folder and project tables and looks up each name in three spellings, then
// invokes its number. A row added to a table without code to perform it fails here.
TEST(DispNames, EveryRowIsFoundInAnyCaseAndHandled) {
    HookScope hooks;
    TDContainer folder;
    folder.AddChild(std::make_unique<TDClass>());
    // The folder owns the project through the unique_ptr given to AddChild, so this reference
    // holds as long as the child stays in the folder.
    TDClass& project = static_cast<TDClass&>(*folder.Children[0]);
    const std::pair<TQBClass*, std::span<const TDispMember>> objects[] = {
        {&folder, FolderDispNames()}, {&project, ProjectDispNames()}};
    for (auto [obj, rows] : objects) {
        for (const TDispMember& m : rows) {
            std::string lower(m.Name), mixed(m.Name);
            for (size_t i = 0; i < lower.size(); ++i) {
                // The cast to unsigned char is needed because tolower is undefined for negative
                // char values.
                lower[i] = char(std::tolower(static_cast<unsigned char>(lower[i])));
                // Only odd positions are lowered, so CAPTION is also tried as CaPtIoN.
                if (i % 2) mixed[i] = lower[i];
            }
            for (const std::string& n : {std::string(m.Name), lower, mixed}) {
                std::int32_t id = -1;
                ASSERT_EQ(obj->GetIDOfName(n, id), S_OK) << n;
                EXPECT_EQ(id, m.Id) << n;
            }
            // Every row is performed by the class, not passed on to the base.
            TVariant r;
            std::vector<TVariant> none;
            // Only the unknown-name answer is ruled out. A row called without the arguments or
            // hooks it needs may well answer with another error.
            EXPECT_NE(obj->Invoke(m.Id, DISPATCH_PROPERTYGET, none, r), DISP_E_UNKNOWNNAME)
                << m.Name;
        }
    }
    std::int32_t id = 0;
    // The whole name has to match: a known name with one more letter is unknown, and a folder does
    // not answer to the project's URL.
    EXPECT_EQ(project.GetIDOfName("CAPTIONX", id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(folder.GetIDOfName("URL", id), DISP_E_UNKNOWNNAME);
    for (const char* n : {"caption", "Caption", "CAPTION"}) {
        ASSERT_EQ(project.GetIDOfName(n, id), S_OK);
        EXPECT_EQ(id, 5);
    }
}

// Reads each read-only property, tries to set it to 99 and reads it again. The attempt must be
// refused with DISP_E_BADPARAMCOUNT and the text of the value must be the same before and after.
TEST(DispNames, ReadOnlyRowsRefuseArgumentsAndKeepTheirValue) {
    HookScope hooks;
    TDClass project;
    project.IID = 41;
    project.S200 = 7;
    project.URL = "http://a.test/\r\nhttp://b.test/";
    TDContainer folder;
    folder.Dir = "/srv/x/";
    const std::pair<TQBClass*, std::span<const TDispMember>> objects[] = {
        {&folder, FolderDispNames()}, {&project, ProjectDispNames()}};
    for (auto [obj, rows] : objects) {
        for (const TDispMember& m : rows) {
            if (!m.ReadOnly || m.Id == kDispIdIType) continue;
            TVariant before, after, r;
            std::vector<TVariant> none, one = {TVariant::I4(99)};
            ASSERT_EQ(obj->Invoke(m.Id, DISPATCH_PROPERTYGET, none, before), S_OK) << m.Name;
            EXPECT_EQ(obj->Invoke(m.Id, DISPATCH_PROPERTYPUT, one, r), DISP_E_BADPARAMCOUNT)
                << m.Name;
            ASSERT_EQ(obj->Invoke(m.Id, DISPATCH_PROPERTYGET, none, after), S_OK) << m.Name;
            EXPECT_EQ(VariantToText(before), VariantToText(after)) << m.Name;
        }
    }
    // Only the text before the first line break of URL is returned, so the second address does not
    // appear.
    EXPECT_EQ(Get(project, "FIRSTURLLINE").Str, u"http://a.test/");
    EXPECT_EQ(Get(project, "S200").Int, 7);
    EXPECT_EQ(Get(folder, "DIR").Str, u"/srv/x/");
}

// Shows that a property call with one argument sets the value, while an argument of an unaccepted
// type is ignored and still answers S_OK. A client therefore cannot tell from the result whether
// its value was taken.
TEST(DispNames, PropertyConventionOnProjects) {
    HookScope hooks;
    struct Case {
        const char* What;
        std::vector<TVariant> Args;
        THResult Expected;
        std::int32_t LevelAfter;
    };
    TVariant three = TVariant::I4(3);
    // Each case starts at level 1, so a LevelAfter of 1 means the argument was ignored. With two
    // arguments the level becomes 5 from the first one although the call reports an error.
    const Case cases[] = {
        {"a string is no accepted integer type", {TVariant::Ansi("3")}, S_OK, 1},
        {"an integer sets it", {TVariant::I4(3)}, S_OK, 3},
        {"a 16-bit integer", {TVariant::I2(4)}, S_OK, 4},
        {"a double rounds", {TVariant::R8(2.6)}, S_OK, 3},
        {"a Boolean is no integer", {TVariant::Bool(true)}, S_OK, 1},
        {"by reference", {TVariant::ByRef(three)}, S_OK, 3},
        {"two arguments still set from the first", {TVariant::I4(5), TVariant::I4(6)},
         DISP_E_BADPARAMCOUNT, 5},
    };
    for (const Case& c : cases) {
        TDClass p;
        p.Lev = 1;
        TVariant r;
        EXPECT_EQ(Call(p, "LEVEL", c.Args, r), c.Expected) << c.What;
        EXPECT_EQ(p.Lev, c.LevelAfter) << c.What;
        // Reading back through the differently cased name checks that the getter sees the same
        // field as the setter.
        EXPECT_EQ(Get(p, "Level").Int, c.LevelAfter) << c.What;
    }

    TDClass p;
    TVariant r;
    EXPECT_EQ(Call(p, "ONCE", {TVariant::Bool(true)}, r), S_OK);
    EXPECT_TRUE(p.Once);
    // A true Boolean arrives as -1, the automation value for true, not as 1.
    EXPECT_EQ(Get(p, "ONCE").Int, -1);
    EXPECT_EQ(Call(p, "USR", {TVariant::I4(5)}, r), S_OK);  // not a string type
    EXPECT_EQ(p.User, "");
    EXPECT_EQ(Call(p, "USR", {TVariant::Ansi("joe")}, r), S_OK);
    EXPECT_EQ(p.User, "joe");
    // A 64-bit limit is read as 64 bits and set from a sign-extended 32-bit value.
    p.LimTSize = 0x100000000LL;
    // 0x100000000 is the first value that needs more than 32 bits; cut to 32 bits it would read as
    // 0.
    EXPECT_EQ(Get(p, "LIMITSIZE").Type, VT_I8);
    EXPECT_EQ(Get(p, "LIMITSIZE").Int, 0x100000000LL);
    // Without sign extension -2 would be stored as 4294967294.
    EXPECT_EQ(Call(p, "LIMITSIZE", {TVariant::I4(-2)}, r), S_OK);
    EXPECT_EQ(p.LimTSize, -2);
    // A string is no accepted Boolean type; a value converted without a type test raises
    // inside the call when it is not a number.
    EXPECT_EQ(Call(p, "ONCE", {TVariant::Ansi("0")}, r), S_OK);
    // Once was already true, so this shows that "0" was ignored; had it been converted, the value
    // would now be false.
    EXPECT_TRUE(p.Once);
    EXPECT_EQ(Call(p, "SETFFPARAMETER", {TVariant::I4(0), TVariant::I4(4), TVariant::Ansi("yes")},
                   r),
              DISP_E_EXCEPTION);
}

TEST(DispNames, CaptionIsHandedOverAsUtf8BytesAndRenamesAreReported) {
    HookScope hooks;
    std::vector<std::uint64_t> renamed;
    // The ids are collected rather than counted, so the check below also proves which object was
    // reported and in which order.
    DispatchHooks().NodeRenamed = [&](TQBClass& N) { renamed.push_back(N.ObjectId()); };
    TDClass p;
    p.Caption = "caf\xE9";  // ANSI
    // The single ANSI byte E9 becomes the two UTF-8 bytes C3 A9, and each byte is widened to its
    // own UTF-16 unit. The client thus receives five units for a caption of four characters.
    EXPECT_EQ(Get(p, "CAPTION").Str, u"caf\u00C3\u00A9");
    TVariant r;
    EXPECT_EQ(Call(p, "Caption", {TVariant::Ansi("New")}, r), S_OK);
    EXPECT_EQ(p.Caption, "New");
    TDContainer f;
    EXPECT_EQ(Call(f, "caption", {TVariant::Ansi("F")}, r), S_OK);
    EXPECT_EQ(f.Caption, "F");
    // One report for each put, the project first. The check has to stand before the loop below,
    // which renames both objects again.
    EXPECT_EQ(renamed, (std::vector<std::uint64_t>{p.ObjectId(), f.ObjectId()}));
    // A caption stays one line, whatever line breaks a client sends.
    struct Case {
        const char* Put;
        const char* Caption;
    };
    // Each CR and each LF is replaced by one blank of its own, so CR LF leaves two blanks and the
    // length stays the same.
    const Case lines[] = {{"a\r\nRunBefore=x", "a  RunBefore=x"}, {"\n", " "}, {"b\r", "b "}};
    for (const Case& c : lines) {
        EXPECT_EQ(Call(f, "CAPTION", {TVariant::Ansi(c.Put)}, r), S_OK);
        EXPECT_EQ(f.Caption, c.Caption);
        EXPECT_EQ(Call(p, "Caption", {TVariant::Ansi(c.Put)}, r), S_OK);
        EXPECT_EQ(p.Caption, c.Caption);
    }
}

// A client's group number: the documents group has none, so the numbers after the archives
// name the next groups; a number outside the seven names none.
TEST(DispNames, ClientGroupNumbersSkipTheDocumentsGroup) {
    TDClass p;
    // The extreme values make sure that the number is checked against the range before it is used
    // to pick a group.
    const struct {
        std::int32_t number;
        int group;  // -1: none
    } cases[] = {
        {0, ftText},  {1, ftImages}, {2, ftVideo}, {3, ftAudio},    {4, ftArchive},  {5, ftUDef},
        {6, ftOther}, {7, -1},       {-1, -1},     {INT32_MAX, -1}, {INT32_MIN, -1},
    };
    for (const auto& c : cases) {
        // Pointers are compared, not contents: the function must return the project's own element,
        // so that a change made through it reaches the project.
        const TFTRec* want = c.group < 0 ? nullptr : &p.FT[std::size_t(c.group)];
        EXPECT_EQ(ClientFileGroup(p, c.number), want) << c.number;
    }
}

TEST(DispNames, PasswordIsNeverReadBack) {
    HookScope hooks;
    TDClass p;
    p.Psw = "secret";
    // The read succeeds with an empty text instead of an error, although a password is set;
    // writing still works, as the put below shows.
    EXPECT_EQ(Get(p, "PSW").Str, u"");
    TVariant r;
    EXPECT_EQ(Call(p, "PSW", {TVariant::Ansi("other")}, r), S_OK);
    EXPECT_EQ(p.Psw, "other");
}

TEST(DispNames, TextFromClientsTurnsRunningLinesOff) {
    HookScope hooks;
    int disabled = 0;
    // The hook counts its calls, so the checks show that each accepted text triggers it exactly
    // once.
    DispatchHooks().DisableOutsideLines = [&](TDClass&) { return ++disabled; };
    TDClass p;
    TVariant r;
    // The second line of the text looks like a setting that runs a command. Setting URL must raise
    // the project's OptionsUntrusted flag and call the hook.
    EXPECT_EQ(Call(p, "URL", {TVariant::Ansi("http://a.test/\r\nrunbefore=touch /tmp/x")}, r),
              S_OK);
    EXPECT_TRUE(p.OptionsUntrusted.load());
    EXPECT_EQ(disabled, 1);

    TDClass source;
    source.Lev = 6;
    source.URL = "http://b.test/";
    TDClass q;
    // The settings travel as the text written by SaveToText. Level 6 arriving in q proves they
    // were loaded, and q is flagged just as after a URL put.
    EXPECT_EQ(Call(q, "ASSIGNSETTINGS", {TVariant::Ansi(source.SaveToText())}, r), S_OK);
    EXPECT_EQ(q.Lev, 6);
    EXPECT_TRUE(q.OptionsUntrusted.load());
    EXPECT_EQ(disabled, 2);
    EXPECT_EQ(Call(q, "ASSIGNSETTINGS", {}, r), DISP_E_BADPARAMCOUNT);
}

TEST(DispNames, FoldersListAndAddChildren) {
    HookScope hooks;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> added;
    // Records parent and child ids, so that the order and the owner of each reported child can be
    // checked.
    DispatchHooks().NodeAdded = [&](TDContainer& P, TQBClass& N) {
        added.emplace_back(P.ObjectId(), N.ObjectId());
    };
    TDContainer f;
    int filled = 0;
    // Runs before a folder's children are looked at. It counts each run but adds a project only
    // while the folder is empty, so repeated runs leave one child.
    f.OnBeforeList = [&](TDContainer& F) {
        ++filled;
        if (F.ChildCount() == 0) F.AddChild(std::make_unique<TDClass>());
    };
    // The folder starts empty, so an answer of 1 shows that the filling happens before the
    // children are counted.
    EXPECT_EQ(Get(f, "COUNT").Int, 1);
    EXPECT_EQ(filled, 1);

    struct Case {
        std::vector<TVariant> Args;
        THResult Expected;
    };
    // Valid positions run from 0 to COUNT - 1. A position outside them, a string and a missing
    // argument all give DISP_E_BADVARTYPE.
    const Case lists[] = {
        {{TVariant::I4(-1)}, DISP_E_BADVARTYPE},
        {{TVariant::I4(1)}, DISP_E_BADVARTYPE},  // COUNT
        {{TVariant::Ansi("0")}, DISP_E_BADVARTYPE},
        {{}, DISP_E_BADVARTYPE},
        {{TVariant::I4(0)}, S_OK},
    };
    for (const Case& c : lists) {
        TVariant r;
        EXPECT_EQ(Call(f, "LIST", c.Args, r), c.Expected);
    }
    TVariant child;
    ASSERT_EQ(Call(f, "LIST", {TVariant::I4(0)}, child), S_OK);
    EXPECT_EQ(child.Type, VT_DISPATCH);
    // The answer points to the folder's own child, not to a copy.
    EXPECT_EQ(child.Obj, f.Children[0].get());

    TVariant nf, np, r;
    ASSERT_EQ(Call(f, "ADDFOLDER", {}, nf), S_OK);
    ASSERT_EQ(Call(f, "ADDPROJECT", {}, np), S_OK);
    EXPECT_EQ(Call(f, "ADDPROJECT", {TVariant::I4(1)}, r), DISP_E_BADPARAMCOUNT);
    // One child from the filling plus the new folder and the new project; the refused ADDPROJECT
    // added nothing.
    ASSERT_EQ(f.ChildCount(), 3);
    EXPECT_EQ(nf.Obj->Kind, nkFolder);
    ASSERT_EQ(np.Obj->Kind, nkProject);
    // The cast is valid only because the ASSERT above has established the kind.
    auto* newProject = static_cast<TDClass*>(np.Obj);
    EXPECT_EQ(newProject->ParentFolder, &f);
    EXPECT_GT(newProject->IID, 0);
    // Neither the child added by the filling nor the refused call was reported through NodeAdded.
    EXPECT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1], std::make_pair(f.ObjectId(), np.Obj->ObjectId()));
    // The owner of a project answers as an object.
    EXPECT_EQ(Get(*newProject, "OWNER").Obj, &f);
    // 1 + 6 + 3 = 10. Refused calls count too, so the filling takes place before the arguments are
    // checked.
    EXPECT_EQ(filled, 10);  // before COUNT, each of the six LISTs and each of the three adds
    f.ChildrenReady = true;
    Get(f, "COUNT");
    EXPECT_EQ(filled, 10) << "a folder marked as loaded is not filled again";
}

// The first argument is the client's group number and the second the parameter. Numbers 5 and 6
// must reach ftUDef and ftOther, past the documents group.
TEST(DispNames, FileTypeGroupParameters) {
    HookScope hooks;
    TDClass p;
    p.FT[ftUDef].Skip = true;
    p.FT[ftOther].MaxSize = 77;
    struct Case {
        const char* What;
        std::vector<TVariant> Args;
        THResult Expected;
        std::int64_t Value;
    };
    const Case gets[] = {
        {"user defined skip", {TVariant::I4(5), TVariant::I4(0)}, S_OK, -1},
        {"other max size", {TVariant::I4(6), TVariant::I4(6)}, S_OK, 77},
        {"selected reads 1", {TVariant::I4(0), TVariant::I4(1)}, S_OK, 1},
        {"group 7", {TVariant::I4(7), TVariant::I4(0)}, DISP_E_BADVARTYPE, 0},
        {"group -1", {TVariant::I4(-1), TVariant::I4(0)}, DISP_E_BADVARTYPE, 0},
        {"param 9", {TVariant::I4(0), TVariant::I4(9)}, DISP_E_BADVARTYPE, 0},
        {"one argument", {TVariant::I4(0)}, DISP_E_BADPARAMCOUNT, 0},
    };
    for (const Case& c : gets) {
        TVariant r;
        EXPECT_EQ(Call(p, "GETFFPARAMETER", c.Args, r), c.Expected) << c.What;
        // Value is compared only for successful calls; the zeros in the failing cases have no
        // meaning.
        if (c.Expected == S_OK) EXPECT_EQ(r.Int, c.Value) << c.What;
    }
    TVariant r;
    // The value may come as a string: "12" is converted and stored as the number 12 in the video
    // group.
    EXPECT_EQ(Call(p, "SETFFPARAMETER", {TVariant::I4(2), TVariant::I4(4), TVariant::Ansi("12")},
                   r),
              S_OK);
    EXPECT_EQ(p.FT[ftVideo].MinSize, 12);
    // Parameter 1 can be read, as shown above, but an attempt to set it is refused.
    EXPECT_EQ(Call(p, "SETFFPARAMETER", {TVariant::I4(2), TVariant::I4(1), TVariant::I4(0)}, r),
              DISP_E_BADVARTYPE);
    EXPECT_EQ(Call(p, "SETFFPARAMETER", {TVariant::I4(2), TVariant::I4(4)}, r),
              DISP_E_BADPARAMCOUNT);
}

TEST(DispNames, SearchesAndRunsGoThroughTheProgramsHooks) {
    HookScope hooks;
    TDClass p;
    TVariant r;
    // Without a content search nothing is found and no search exists.
    EXPECT_EQ(Call(p, "SEARCHRESULT", {TVariant::I4(0), TVariant::I4(0)}, r), DISP_E_BADINDEX);
    EXPECT_EQ(Call(p, "SEARCHRESULTCOUNT", {TVariant::I4(0)}, r), DISP_E_BADINDEX);
    // The type of the argument is checked before the search is looked up, so a string gives a type
    // error even though no search exists.
    EXPECT_EQ(Call(p, "SEARCHRESULTCOUNT", {TVariant::Ansi("x")}, r), DISP_E_BADVARTYPE);
    // No StartSearch hook is set at this point, hence E_NOTIMPL.
    EXPECT_EQ(Call(p, "SEARCHCONTENTS", {TVariant::Ansi("word")}, r), E_NOTIMPL);

    std::vector<std::string> found = {"a.htm", "b.htm"};
    DispatchHooks().StartSearch = [&](TDClass&, const std::string& T) {
        return T == "word" ? 0 : -1;
    };
    DispatchHooks().SearchItem = [&](std::int32_t I, std::int32_t Item, std::string& Text,
                                     bool& Ok) {
        if (I != 0) return false;
        Ok = Item >= 0 && Item < std::int32_t(found.size());
        if (Ok) Text = found[size_t(Item)];
        return true;
    };
    EXPECT_EQ(Call(p, "SEARCHCONTENTS", {TVariant::Ansi("word")}, r), S_OK);
    EXPECT_EQ(r.Int, 0);
    EXPECT_EQ(Call(p, "SEARCHRESULT", {TVariant::I4(0), TVariant::I4(1)}, r), S_OK);
    EXPECT_EQ(r.Str, u"b.htm");
    // Two items were found, so 2 is the first position past the end; it gives the same error as a
    // missing search.
    EXPECT_EQ(Call(p, "SEARCHRESULT", {TVariant::I4(0), TVariant::I4(2)}, r), DISP_E_BADINDEX);
    EXPECT_EQ(Call(p, "SEARCHRESULT", {TVariant::I4(0), TVariant::Ansi("1")}, r),
              DISP_E_BADVARTYPE);

    int starts = 0;
    DispatchHooks().StartProject = [&](TDClass&) { ++starts; };
    EXPECT_EQ(Call(p, "STARTDOWNLOAD", {}, r), S_OK);
    EXPECT_EQ(Call(p, "STARTDOWNLOAD", {TVariant::I4(1)}, r), DISP_E_BADPARAMCOUNT);
    // The refused call has started the project as well, so a client must not read
    // DISP_E_BADPARAMCOUNT as a sign that nothing happened.
    EXPECT_EQ(starts, 2) << "arguments are refused after the start";
}

// Builds the status text from start, end and size. Two zero times mean never downloaded, an end
// equal to the start means still running, and a size of 0 leaves out the speed.
TEST(DispNames, DownloadStatsText) {
    struct Case {
        const char* What;
        TDateTime Start, End;
        std::int64_t Size;
        std::string Expected;
    };
    const TDateTime t0 = EncodeDateTime(2026, 3, 4, 10, 0, 0);
    // Times are counted in days, so seconds are divided by 86400; 3723 seconds are 1 hour, 2
    // minutes and 3 seconds.
    const TDateTime oneDayLater = t0 + 1 + (3723.0 / 86400.0);  // 1 day 01:02:03
    // The elapsed time is 86400 + 3723 = 90123 seconds, so 90123000 bytes give exactly 1000 bytes
    // per second.
    const Case cases[] = {
        {"never", 0, 0, 0, "<b>Project was not downloaded.</b>"},
        {"running", t0, t0, 5,
         "<b>Download last time started:</b> " + FormatDateTimeText(t0) +
             "<br><b>Still downloading...</b>"},
        {"finished", t0, oneDayLater, 90123000,
         "<b>Download last time started:</b> " + FormatDateTimeText(t0) + "<br><b>Finished:</b> " +
             FormatDateTimeText(oneDayLater) +
             "<br><b>Elapsed time:</b> 1 days 01:02:03<br><b>Average speed:</b> 1000 bytes/sec."},
        {"nothing saved", t0, oneDayLater, 0,
         "<b>Download last time started:</b> " + FormatDateTimeText(t0) + "<br><b>Finished:</b> " +
             FormatDateTimeText(oneDayLater) + "<br><b>Elapsed time:</b> 1 days 01:02:03."},
    };
    for (const Case& c : cases) {
        TDClass p;
        p.LastStart = c.Start;
        p.LastEnd = c.End;
        p.SSiz = c.Size;
        EXPECT_EQ(DownloadStatsHtml(p), c.Expected) << c.What;
    }
}
