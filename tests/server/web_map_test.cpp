// The store lookup: first segments, escapes, overflow folders, other download roots, and that no
// spelling or planted link reaches outside the root.
#include <gtest/gtest.h>

#include "server/web_map.h"
#include "server/web_target.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "web_test_store.h"

namespace tw::web {
namespace {

using test::Internal;
using test::TStore;

// The local path a target names (rewritten as a request would be), empty when nothing.
std::string Found(std::string_view Target) {
    TTargetParts P;
    P.Target = std::string(Target);
    // The escapes and the query are handled here, before the lookup, so the tests go through the
    // same spelling rules as a request.
    RewriteTarget(P, {});
    std::string Path = P.Target;
    while (!Path.empty() && Path.front() == '/') Path.erase(0, 1);
    const TLookup L = MapToLocalFile(Path);
    // The lookup can name a path that is not acceptable or not there, so its answer is checked
    // twice: first the spelling against the base folder, then what really exists beneath it.
    if (L.LocalPath.empty() || !IsInsideRoot(L.LocalPath, L.BaseFolder)) return {};
    return PathKindBeneath(L.BaseFolder, L.LocalPath) == TPathKind::None ? std::string() : L.LocalPath;
}

TEST(WebMapToLocalFile, FindsStoredFiles) {
    TStore S;
    struct Case {
        const char* Target;
        std::filesystem::path Want;
    };
    // Segments match in any letter case, and a doubly escaped space (%2520) is understood too. In
    // the stored name the "?" of a query is "@" and a "/" within it is "_2F", so "s?a/b" is the
    // file "s@a_2Fb". The files f.html and g.html lie in overflow folders that the target does not
    // mention.
    const Case Cases[] = {
        {"/My%20Docs/host/a%20b.html", S.Docs / "host" / "a b.html"},
        {"/MY%20DOCS/host/a%20b.html", S.Docs / "host" / "a b.html"},
        {"/my%2520docs/host/%5Bx%5D.html", S.Docs / "host" / "[x].html"},
        {"/7/host/a%20b.html", S.Docs / "host" / "a b.html"},  // a project by its IID
        {"/My%20Docs/host/s?a/b", S.Docs / "host" / "s@a_2Fb"},
        {"/My%20Docs/host/sub/f.html", S.Docs / "host" / "sub" / "%&ovr2" / "f.html"},
        {"/My%20Docs/host/sub/g.html", S.Docs / "host" / "sub" / "%&ovr0" / "g.html"},
        {"/127.0.0.1_3A9/index.html", S.Root / "127.0.0.1_3A9" / "index.html"},  // no folder: the root
        {"/elsewhere/x.html", S.Other / "elsewhere" / "x.html"},  // another download root
    };
    for (const Case& C : Cases) EXPECT_EQ(Found(C.Target), Internal(C.Want)) << C.Target;
}

// The first segment can be a folder name or the number of a project, and it decides which
// credential and realm apply to the request.
TEST(WebMapToLocalFile, RootsAndCredentialsOfTheFirstSegment) {
    TStore S;
    TLookup L = MapToLocalFile("locked/host/a b.html");
    EXPECT_EQ(L.Credential, "dXNlcjpwdw==");
    EXPECT_EQ(L.Realm, "locked");
    L = MapToLocalFile("7/host/a b.html");
    EXPECT_EQ(L.ProjectIID, TStore::kProjectIID);
    EXPECT_EQ(L.Realm, "My Docs");  // a project's realm is its folder's name
    L = MapToLocalFile("my docs/");
    EXPECT_TRUE(L.LocalPath.empty());  // the folder alone: the server redirects to "/"
}

// The same escape is spelled with plain dots, with single and double escapes, and with
// backslashes. The others try a zero byte, a doubled slash, and links to a file and to a folder;
// the linked folder itself is refused as well as what lies in it.
TEST(WebMapToLocalFile, NothingOutsideTheRootIsReached) {
    TStore S;
    const char* const Targets[] = {
        "/My%20Docs/../outside/secret.txt",
        "/My%20Docs/host/../../outside/secret.txt",
        "/My%20Docs/%2e%2e/outside/secret.txt",
        "/My%20Docs/..%2foutside/secret.txt",
        "/My%20Docs/%252e%252e/outside/secret.txt",
        "/My%20Docs/..\\outside\\secret.txt",
        "/My%20Docs/..%5coutside%5csecret.txt",
        "/My%20Docs/host/a%00b",
        "//etc/passwd",
        "/My%20Docs/host/link.html",
        "/My%20Docs/host/linkdir/secret.txt",
        "/My%20Docs/host/linkdir",
    };
    for (const char* T : Targets) EXPECT_EQ(Found(T), "") << T;
}

// Dot segments are resolved before comparing, so "a\..\b.html" is inside but "..\x.html" is not.
// Sharing the first letters is not enough: "\s\rootx" lies outside "\s\root\". An empty base
// contains nothing.
TEST(WebIsInsideRoot, Spellings) {
    struct Case {
        const char* Path;
        const char* Base;
        bool Want;
    };
    const Case Cases[] = {
        {"\\s\\root\\a\\b.html", "\\s\\root\\", true},
        {"\\s\\ROOT\\a.html", "\\s\\root\\", true},
        {"\\s\\root\\a\\..\\b.html", "\\s\\root\\", true},
        {"\\s\\root\\..\\x.html", "\\s\\root\\", false},
        {"\\s\\root\\.\\.\\..\\..\\x", "\\s\\root\\", false},
        {"\\s\\rootx\\a", "\\s\\root\\", false},
        {"relative\\a.html", "\\s\\root\\", false},
        {"\\s\\root\\a", "", false},
        {"", "\\s\\root\\", false},
    };
    for (const Case& C : Cases) EXPECT_EQ(IsInsideRoot(C.Path, C.Base), C.Want) << C.Path;
    // A zero byte inside the path is refused. The length is given because the string would
    // otherwise end at that byte.
    EXPECT_FALSE(IsInsideRoot(std::string("\\s\\root\\a\0b", 12), "\\s\\root\\"));
}

TEST(WebPublishWebTree, SnapshotOfTheProjectTree) {
    TStore S;
    // The tree is global, so it is emptied first to leave this project as the sole entry.
    RootFolders().clear();
    auto F = std::make_unique<TDContainer>();
    F->Caption = "Caption Case";
    F->Dir = test::InternalDir(S.Docs);
    F->HTTPPasswordProtect = true;
    F->HTTPUsername = "u";
    F->HTTPPassword = "p";
    RootFolders().push_back(std::move(F));
    // Published once the folder is complete, because the lookups below expect all of its values.
    PublishWebTree();
    const TProjectRoot R = FindProjectRoot("caption case");
    EXPECT_TRUE(R.Found);
    EXPECT_EQ(R.Root, test::InternalDir(S.Docs));
    // The credential is the Base64 form of "u:p", user name and password joined by a colon as HTTP
    // basic authentication sends them.
    EXPECT_EQ(R.Credential, "dTpw");
    // The whole caption must match, though in any letter case; its first word is not enough.
    EXPECT_FALSE(FindProjectRoot("caption").Found);
    // Emptied again so that the project does not stay in the global tree for later tests.
    RootFolders().clear();
}

}  // namespace
}  // namespace tw::web
