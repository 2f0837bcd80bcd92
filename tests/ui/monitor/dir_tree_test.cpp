// The folder tree: a download folder and a URL map shown as URLs, folders read on first
// expansion (on a worker for the disk), links never followed, names that are not UTF-8, paths
// and URLs of nodes, and files added while a download runs.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "foundation/map_strings.h"
#include "store/local_path.h"
#include "support/test_support.h"
#include "ui/monitor/dir_tree.h"
#include "ui/shell/ui_strings.h"

using namespace tw;
using namespace twtest;
namespace fs = std::filesystem;

namespace {

// The internal spelling of a folder, ending in "\".
std::string Internal(const fs::path& P) {
    std::string S = P.string();
    std::replace(S.begin(), S.end(), '/', '\\');
    return S + "\\";
}

void Touch(const fs::path& P) {
    fs::create_directories(P.parent_path());
    WriteFileBytes(P, "x");
}

// The texts of a node's children, in order.
std::vector<std::string> Texts(const TDirNode* Node) {
    std::vector<std::string> Out;
    for (int I = 0; I < TDirTree::NodeChildCount(Node); ++I)
        Out.push_back(TDirTree::NodeText(TDirTree::NodeChild(Node, I)));
    return Out;
}

TDirNode* ChildNamed(const TDirNode* Node, const std::string& Text) {
    for (int I = 0; I < TDirTree::NodeChildCount(Node); ++I)
        if (TDirTree::NodeText(TDirTree::NodeChild(Node, I)) == Text) return TDirTree::NodeChild(Node, I);
    return nullptr;
}

// A disk tree over Folder, active, its root read. The model tester (when asked for) reads
// every folder it sees, as a view that expands everything would.
struct DiskTree {
    TDirTree Tree;
    std::unique_ptr<QAbstractItemModelTester> Tester;
    explicit DiskTree(const fs::path& Folder, bool SortByExtension = false, bool WithTester = true) {
        if (WithTester)
            Tester = std::make_unique<QAbstractItemModelTester>(&Tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
        Tree.SortByExtension = SortByExtension;
        Tree.SetDirectory(Internal(Folder));
        Tree.SetActive(true);
        EXPECT_TRUE(PumpUntil([&] { return !Tree.Filling(); }));
    }
    TDirNode* Root() { return Tree.FirstChild(nullptr); }
};

}  // namespace

TEST(DirTree, HostFoldersShowAsUrlsAndDescriptionFilesNeverShow) {
    TempDir D;
    Touch(D.path() / "http@example.com" / "index.htm");
    Touch(D.path() / "ftp@files.net" / "a.zip");
    Touch(D.path() / "example.org" / "b.htm");
    for (const char* Hidden : {"descr.dat", "DESCR.QB3", "Descr.Dat", "page.htm.primary", "x.PRIMARY"})
        Touch(D.path() / Hidden);
    Touch(D.path() / "readme.txt");

    DiskTree T(D.path());
    TDirNode* Root = T.Root();
    ASSERT_NE(Root, nullptr);
    EXPECT_EQ(TDirTree::NodeText(Root), "Web Sites");
    EXPECT_EQ(Texts(Root), (std::vector<std::string>{"example.org", "ftp://files.net", "http://example.com", "readme.txt"}));

    struct Case {
        std::string Text, Path, Url;
    };
    const Case Cases[] = {
        {"http://example.com", "http@example.com\\", "http://example.com\\"},
        {"ftp://files.net", "ftp@files.net\\", "ftp://files.net\\"},
        {"example.org", "example.org\\", "http://example.org\\"},
        {"readme.txt", "readme.txt", "http://readme.txt\\"},  // a file at host level is taken as a host
    };
    for (const Case& C : Cases) {
        TDirNode* N = ChildNamed(Root, C.Text);
        ASSERT_NE(N, nullptr) << C.Text;
        EXPECT_EQ(T.Tree.GetNodePath(N), C.Path) << C.Text;
        EXPECT_EQ(T.Tree.GetNodeUrl(N), C.Url) << C.Text;
        EXPECT_EQ(T.Tree.FindNodeByPath(Internal(D.path()) + C.Path), N) << C.Text;
    }
    // Below a host the file's path and URL go through the host folder.
    TDirNode* Index = T.Tree.FindNodeByPath(Internal(D.path()) + "http@example.com\\index.htm");
    ASSERT_NE(Index, nullptr);
    EXPECT_EQ(T.Tree.GetNodePath(Index), "http@example.com\\index.htm");
    EXPECT_EQ(T.Tree.GetNodeUrl(Index), "http://example.com\\index.htm\\");
    EXPECT_EQ(T.Tree.NodeImage(Index), kDirImageFile);
    EXPECT_EQ(T.Tree.NodeImage(ChildNamed(Root, "example.org")), kDirImageHost);
}

TEST(DirTree, LinkLoopsAndNamesThatAreNotUtf8) {
    TempDir D;
    const fs::path Host = D.path() / "example.com";
    Touch(Host / "sub" / "page.htm");
    fs::create_directory_symlink(".", Host / "loop");       // a loop into itself
    fs::create_directory_symlink("/", Host / "outside");    // a way out of the folder
    fs::create_directory_symlink("..", Host / "sub" / "up");
    Touch(Host / std::string("caf\xe9.htm"));               // Latin-1, not UTF-8
    Touch(Host / std::string("caf\xc3\xa9-utf8.htm"));
    fs::create_directories(Host / std::string("dir\xff\xfe"));
    Touch(Host / std::string("dir\xff\xfe") / "in.htm");

    DiskTree T(D.path());
    // Expand everything there is, as a view that opens every folder would.
    for (int Round = 0; Round < 10; ++Round) {
        bool Asked = false;
        std::vector<QModelIndex> Stack{QModelIndex()};
        while (!Stack.empty()) {
            QModelIndex I = Stack.back();
            Stack.pop_back();
            if (T.Tree.canFetchMore(I)) {
                T.Tree.fetchMore(I);
                Asked = true;
            }
            for (int R = 0; R < T.Tree.rowCount(I); ++R) Stack.push_back(T.Tree.index(R, 0, I));
        }
        if (!Asked) break;
        ASSERT_TRUE(PumpUntil([&] { return !T.Tree.Filling(); }));
    }
    TDirNode* H = ChildNamed(T.Root(), "example.com");
    ASSERT_NE(H, nullptr);
    for (const char* Link : {"loop", "outside"}) {
        TDirNode* L = ChildNamed(H, Link);
        ASSERT_NE(L, nullptr) << Link;
        EXPECT_FALSE(TDirTree::NodeIsFolder(L)) << Link;  // shown, never opened
        EXPECT_FALSE(T.Tree.hasChildren(T.Tree.IndexOf(L))) << Link;
    }
    TDirNode* Odd = ChildNamed(H, std::string("dir\xff\xfe"));
    ASSERT_NE(Odd, nullptr);
    EXPECT_EQ(Texts(Odd), std::vector<std::string>{"in.htm"});
    EXPECT_EQ(T.Tree.GetNodePath(TDirTree::NodeChild(Odd, 0)), std::string("example.com\\dir\xff\xfe\\in.htm"));

    struct Case {
        std::string Stored;
        QString Shown;
    };
    const Case Cases[] = {
        {std::string("caf\xe9.htm"), QString::fromLatin1("caf\xe9.htm")},
        {std::string("caf\xc3\xa9-utf8.htm"), QString::fromUtf8("caf\xc3\xa9-utf8.htm")},
        {std::string("dir\xff\xfe"), QString::fromLatin1("dir\xff\xfe")},
    };
    for (const Case& C : Cases) {
        TDirNode* N = ChildNamed(H, C.Stored);
        ASSERT_NE(N, nullptr) << C.Stored;
        EXPECT_EQ(T.Tree.data(T.Tree.IndexOf(N)).toString(), C.Shown) << C.Stored;
    }
}

TEST(DirTree, FileOrderByNameOrByExtension) {
    TempDir D;
    for (const char* Name : {"zeta", "b.css", "a.htm", "c.css", "B.htm"}) Touch(D.path() / "h.com" / Name);
    fs::create_directories(D.path() / "h.com" / "Zdir");
    fs::create_directories(D.path() / "h.com" / "adir");
    struct Case {
        bool ByExtension;
        std::vector<std::string> Order, AfterAddingBHtm;
    };
    const Case Cases[] = {
        {false,
         {"adir", "Zdir", "B.htm", "a.htm", "b.css", "c.css", "zeta"},
         {"adir", "Zdir", "B.htm", "a.htm", "b.css", "bb.htm", "c.css", "zeta"}},
        {true,  // no extension, then ".css", then ".htm"
         {"adir", "Zdir", "zeta", "b.css", "c.css", "B.htm", "a.htm"},
         {"adir", "Zdir", "zeta", "b.css", "c.css", "B.htm", "a.htm", "bb.htm"}},
    };
    for (const Case& C : Cases) {
        DiskTree T(D.path(), C.ByExtension);
        TDirNode* H = T.Tree.FindNodeByPath("h.com\\");
        ASSERT_NE(H, nullptr);
        ASSERT_TRUE(T.Tree.FillNode(H, false));
        EXPECT_EQ(Texts(H), C.Order) << C.ByExtension;
        // A file added later takes its sorted place, once; a name that differs only in case
        // is the file already shown.
        TDirNode* Added = T.Tree.AddFilePath(Internal(D.path()) + "h.com\\bb.htm");
        ASSERT_NE(Added, nullptr);
        EXPECT_EQ(T.Tree.AddFilePath(Internal(D.path()) + "h.com\\BB.htm"), Added);
        EXPECT_EQ(T.Tree.AddFilePath(Internal(D.path()) + "h.com\\b.htm"), ChildNamed(H, "B.htm"));
        EXPECT_EQ(Texts(H), C.AfterAddingBHtm) << C.ByExtension;
    }
}

TEST(DirTree, ShortenedNamesShowTheLastSegmentOfTheirUrl) {
    TempDir D;
    struct Case {
        std::string Stored, Shown;
    };
    const Case Cases[] = {
        {"Page0123456789", "page0123456789"},                  // ten digits: shortened, whole-path decode
        {"Page@q=1_3A0123ABCDEF", "page?q=1:0123abcdef"},      // upper-case hex tail, query kept
        {"Other@q=1_3A0123abcdef", "Other?q=1:0123abcdef"},    // lower-case tail: a plain name
        {"0123456789", "0123456789"},                          // ten characters are not more than ten
        {"a_7Cb.htm", "a|b.htm"},
        {"x.htm\tnot-a-type", "x.htm"},                       // the type text after a tab is not shown
    };
    for (const Case& C : Cases) Touch(D.path() / "example.com" / C.Stored);
    DiskTree T(D.path());
    TDirNode* H = T.Tree.FindNodeByPath("example.com\\");
    ASSERT_NE(H, nullptr);
    ASSERT_TRUE(T.Tree.FillNode(H, false));
    for (const Case& C : Cases) EXPECT_NE(ChildNamed(H, C.Shown), nullptr) << C.Stored << " " << ::testing::PrintToString(Texts(H));
}

TEST(DirTree, DuplicateNamesUpToATabShowOnce) {
    TempDir D;
    Touch(D.path() / "example.com" / "a.htm");
    Touch(D.path() / "example.com" / "a.htm\ttext");
    Touch(D.path() / "example.com" / "A.HTM");
    DiskTree T(D.path());
    TDirNode* H = T.Tree.FindNodeByPath("example.com\\");
    ASSERT_NE(H, nullptr);
    ASSERT_TRUE(T.Tree.FillNode(H, false));
    EXPECT_EQ(TDirTree::NodeChildCount(H), 1) << ::testing::PrintToString(Texts(H));
}

TEST(DirTree, LongPathsAreShortenedAsTheStoreShortensNames) {
    TempDir D;
    TDirTree Tree;
    Tree.SetDirectory(Internal(D.path() / "missing"));
    Tree.SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return !Tree.Filling(); }));
    TDirNode* Root = Tree.FirstChild(nullptr);
    ASSERT_NE(Root, nullptr);
    EXPECT_EQ(TDirTree::NodeChildCount(Root), 0);  // a missing folder: a root without children

    struct Case {
        std::string Host, File;
        std::size_t Keep;  // characters kept before the hash
        bool LowerRest;
    };
    const Case Cases[] = {
        // 39 + "\" + 171 = 211 characters, the last "\" at 40: 140 kept.
        {std::string(39, 'h'), std::string(171, 'F'), 140, true},
        // "@" at 6 ("https@..."): 6 + 105 kept, the rest hashed as it is.
        {"https://" + std::string(33, 'h'), std::string(171, 'F'), 111, false},
        // 210 characters stay.
        {std::string(39, 'h'), std::string(170, 'F'), 0, false},
    };
    for (const Case& C : Cases) {
        TDirNode* Host = Tree.InsertChild(Root, C.Host, true);
        ASSERT_NE(Host, nullptr);
        TDirNode* File = Tree.InsertChild(Host, C.File, false);
        ASSERT_NE(File, nullptr);
        std::string Full = Tree.GetNodePath(Host) + C.File;
        if (C.Host.find("://") != std::string::npos) EXPECT_EQ(Full.substr(0, 6), "https@");
        std::string Expected = Full;
        if (C.Keep) {
            std::string Rest = Full.substr(C.Keep);
            if (C.LowerRest) std::transform(Rest.begin(), Rest.end(), Rest.begin(), ::tolower);
            Expected = Full.substr(0, C.Keep) + MakeShortHash(Rest);
        }
        EXPECT_EQ(Tree.GetNodePath(File), Expected) << C.Host;
    }
}

TEST(DirTree, MapModeShowsTheMapAndGreysMissingFiles) {
    LoadBuiltInUIStrings();
    TempDir D;
    const std::string Dir = Internal(D.path());
    Touch(D.path() / "example.com" / "here.htm");
    Touch(D.path() / "example.com" / "sub" / "deep.htm");

    {  // no map: the root alone
        TDirTree Tree;
        Tree.RootMode = 0;
        Tree.SetDirectory(Dir);
        Tree.SetActive(true);
        TDirNode* Root = Tree.FirstChild(nullptr);
        ASSERT_NE(Root, nullptr);
        EXPECT_EQ(TDirTree::NodeText(Root), "No Project selected");
        EXPECT_FALSE(Tree.hasChildren(Tree.IndexOf(Root)));
    }

    TMapStringsA Map;
    Map.Add(Dir + "example.com\\here.htm\ttext/html");
    Map.Add(Dir + "example.com\\gone.htm");
    Map.Add(Dir + "example.com\\sub\\deep.htm");
    Map.Add(Dir + "example.com\\descr.dat");
    Map.Add(Dir + "lost.net\\x.htm");  // no folder on disk
    struct Case {
        bool ShowMissing;
        std::vector<std::string> Hosts, Files;
    };
    const Case Cases[] = {
        {false, {"example.com"}, {"sub", "here.htm"}},
        {true, {"example.com", "lost.net"}, {"sub", "gone.htm", "here.htm"}},
    };
    for (const Case& C : Cases) {
        TDirTree Tree;
        QAbstractItemModelTester Tester(&Tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
        Tree.RootMode = 0;
        Tree.Map = &Map;
        Tree.RootCaption = "Project";
        Tree.ShowMissing = C.ShowMissing;
        std::vector<std::string> Asked;
        Tree.OnGetIndex = [&](const std::string& Folder, std::string& Type, int& Image, const std::string& Name) {
            Asked.push_back(Folder + Name + "|" + Type);
            Image = 7;
        };
        Tree.SetDirectory(Dir);
        Tree.SetActive(true);
        TDirNode* Root = Tree.FirstChild(nullptr);
        ASSERT_NE(Root, nullptr);
        EXPECT_EQ(TDirTree::NodeText(Root), "Project");
        EXPECT_EQ(Texts(Root), C.Hosts) << C.ShowMissing;
        TDirNode* H = Tree.FindNodeByPath(Dir + "example.com\\");
        ASSERT_NE(H, nullptr);
        ASSERT_TRUE(Tree.FillNode(H, false));
        EXPECT_EQ(Texts(H), C.Files) << C.ShowMissing;
        TDirNode* Here = ChildNamed(H, "here.htm");
        ASSERT_NE(Here, nullptr);
        EXPECT_EQ(Tree.NodeImage(Here), 7);
        EXPECT_EQ(Asked.back(), Dir + "example.com\\here.htm|text/html");
        EXPECT_FALSE(Tree.data(Tree.IndexOf(Here), TDirTree::MissingRole).toBool());
        if (TDirNode* Gone = ChildNamed(H, "gone.htm")) {
            EXPECT_TRUE(Tree.data(Tree.IndexOf(Gone), TDirTree::MissingRole).toBool());
            EXPECT_EQ(Tree.NodeImage(Gone), kDirImageFile);  // a missing file is not asked for
        }
    }
}

TEST(DirTree, AFolderGoneFromDiskLosesItsNode) {
    TempDir D;
    Touch(D.path() / "example.com" / "old" / "a.htm");
    Touch(D.path() / "example.com" / "keep" / "b.htm");
    DiskTree T(D.path());
    TDirNode* H = T.Tree.FindNodeByPath("example.com\\");
    ASSERT_NE(H, nullptr);
    ASSERT_TRUE(T.Tree.FillNode(H, false));
    ASSERT_EQ(Texts(H), (std::vector<std::string>{"keep", "old"}));
    fs::remove_all(D.path() / "example.com" / "old");
    EXPECT_FALSE(T.Tree.FillNode(ChildNamed(H, "old"), true));
    EXPECT_EQ(Texts(H), std::vector<std::string>{"keep"});
    // An empty folder that exists stays.
    fs::remove(D.path() / "example.com" / "keep" / "b.htm");
    EXPECT_TRUE(T.Tree.FillNode(ChildNamed(H, "keep"), true));
    EXPECT_EQ(Texts(H), std::vector<std::string>{"keep"});
}

TEST(DirTree, AddedFilesOutsideTheFolderOrBelowUnreadFoldersChangeNothing) {
    TempDir D;
    Touch(D.path() / "example.com" / "a.htm");
    DiskTree T(D.path(), false, false);
    const std::string Dir = Internal(D.path());
    struct Case {
        std::string Path;
        bool Added;
    };
    const Case Cases[] = {
        {"\\elsewhere\\example.com\\x.htm", false},
        {Dir + "example.com\\x.htm", false},       // example.com was never read: reading shows it
        {Dir + "new.org\\y.htm", false},           // a new host folder; y.htm shows when it is read
        {Dir + "top.htm", true},
        {Dir + "descr.dat", false},
    };
    for (const Case& C : Cases) EXPECT_EQ(T.Tree.AddFilePath(C.Path) != nullptr, C.Added) << C.Path;
    EXPECT_EQ(Texts(T.Root()), (std::vector<std::string>{"example.com", "new.org", "top.htm"}));
    TDirNode* NewHost = ChildNamed(T.Root(), "new.org");
    EXPECT_EQ(T.Tree.NodeImage(NewHost), kDirImageHost);
    EXPECT_TRUE(T.Tree.canFetchMore(T.Tree.IndexOf(NewHost)));
}

// The worker reads a large folder while the window goes on; the rows arrive in one insertion,
// and a file saved while the folder is read is there when they arrive.
TEST(DirTreeConcurrent, ALargeFolderIsReadOffTheMainThread) {
    TempDir D;
    constexpr int kFiles = 3000;
    for (int I = 0; I < kFiles; ++I) Touch(D.path() / "big.com" / ("f" + std::to_string(I) + ".htm"));
    DiskTree T(D.path(), false, false);
    TDirNode* Big = ChildNamed(T.Root(), "big.com");
    ASSERT_NE(Big, nullptr);
    const QModelIndex BigIndex = T.Tree.IndexOf(Big);
    QSignalSpy Inserted(&T.Tree, &QAbstractItemModel::rowsInserted);
    std::vector<std::pair<int, int>> Progress;
    T.Tree.OnProgress = [&](int Position, int Max) { Progress.emplace_back(Position, Max); };
    T.Tree.fetchMore(BigIndex);
    EXPECT_EQ(T.Tree.rowCount(BigIndex), 0);  // nothing read on this thread
    EXPECT_FALSE(T.Tree.canFetchMore(BigIndex));
    Touch(D.path() / "big.com" / "late.htm");
    EXPECT_EQ(T.Tree.AddFilePath(Internal(D.path()) + "big.com\\late.htm"), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !T.Tree.Filling(); }));
    EXPECT_EQ(T.Tree.rowCount(BigIndex), kFiles + 1);
    EXPECT_NE(ChildNamed(Big, "late.htm"), nullptr);
    // One insertion for the listing (late.htm may be in it or come after it).
    ASSERT_GE(Inserted.count(), 1);
    EXPECT_LE(Inserted.count(), 2);
    EXPECT_GE(Inserted.first().at(2).toInt(), kFiles - 1);
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.back(), std::make_pair(-1, -1));
    EXPECT_EQ(Progress.front().first, 0);
    EXPECT_GE(Progress.front().second, kFiles - 1);  // Max counts the entries minus one
}

// A tree destroyed while its worker still lists a folder gets nothing delivered.
TEST(DirTreeConcurrent, ATreeDestroyedDuringAFillIsLeftAlone) {
    TempDir D;
    for (int I = 0; I < 500; ++I) Touch(D.path() / "h.com" / ("f" + std::to_string(I)));
    for (int Round = 0; Round < 5; ++Round) {
        auto Tree = std::make_unique<TDirTree>();
        Tree->SetDirectory(Internal(D.path()));
        Tree->SetActive(true);
        Tree.reset();
        PumpFor(20);
    }
    PumpFor(100);
}

TEST(DirTree, SelectPathIsFoundAfterTheRootIsRead) {
    TempDir D;
    Touch(D.path() / "https@example.com" / "docs" / "guide.htm");
    TDirTreeView View;
    TDirTree& Tree = View.Tree();
    Tree.SelectPath = Internal(D.path()) + "https@example.com\\docs\\guide.htm";
    QSignalSpy Selected(&Tree, &TDirTree::PathSelected);
    Tree.SetDirectory(Internal(D.path()));
    Tree.SetActive(true);
    EXPECT_TRUE(Tree.SelectPath.empty());
    ASSERT_TRUE(PumpUntil([&] { return Selected.count() == 1; }));
    const QModelIndex I = Selected.first().at(0).value<QModelIndex>();
    ASSERT_TRUE(I.isValid());
    EXPECT_EQ(I.data().toString(), "guide.htm");
    EXPECT_EQ(View.currentIndex(), I);
    EXPECT_EQ(Tree.GetNodeUrl(Tree.NodeAt(I)), "https://example.com\\docs\\guide.htm\\");
}

TEST(DirTree, MapEntriesAddedDuringADownload) {
    TempDir D;
    const std::string Dir = Internal(D.path());
    TMapStringsA Map;
    Map.Add(Dir + "example.com\\a.htm");
    Map.Add(Dir + "example.com\\sub\\b.htm");
    TDirTree Tree;
    QAbstractItemModelTester Tester(&Tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Tree.RootMode = 0;
    Tree.Map = &Map;
    Tree.ShowMissing = true;
    // The handler names the type of pages that came without one.
    Tree.OnGetIndex = [](const std::string&, std::string& Type, int& Image, const std::string& Name) {
        if (Type.empty() && Name.ends_with(".htm")) Type = "text/html";
        Image = 9;
    };
    Tree.SetDirectory(Dir);
    Tree.SetActive(true);
    TDirNode* Root = Tree.FirstChild(nullptr);
    ASSERT_NE(Root, nullptr);
    TDirNode* Host = ChildNamed(Root, "example.com");
    ASSERT_NE(Host, nullptr);
    ASSERT_TRUE(Tree.FillNode(Host, false));
    struct Case {
        std::string Line;
        std::string Shown;          // the new node's text; empty: nothing added
        std::string MapEntry;       // what the map then holds for the path
    };
    const Case Cases[] = {
        {Dir + "example.com\\c.htm", "c.htm", Dir + "example.com\\c.htm\ttext/html"},
        {Dir + "example.com\\d.css\ttext/css\tmore", "d.css", ""},       // type unchanged: map untouched
        {Dir + "example.com\\sub\\e.htm", "e.htm", ""},
        {Dir + "example.com\\new\\f.htm", "f.htm", ""},                  // a file may go below a new folder
        {"\\not\\a\\download\\folder\\g.htm", "", ""},
    };
    for (const Case& C : Cases) {
        TDirNode* N = Tree.AddMapEntry(Root, C.Line);
        EXPECT_EQ(N ? TDirTree::NodeText(N) : std::string(), C.Shown) << C.Line;
        if (N) EXPECT_EQ(Tree.NodeImage(N), 9);
        if (!C.MapEntry.empty()) {
            const int I = Map.IndexOf(C.MapEntry);
            ASSERT_GE(I, 0) << C.Line;
            std::string Stored;
            Map.Get(I, Stored);
            EXPECT_EQ(Stored, C.MapEntry);
        }
    }
    EXPECT_NE(ChildNamed(Host, "new"), nullptr);
}
