// A small download store for the server tests: a download root with a folder "My Docs" (its own
// root), a project in it, files whose names need the store's escapes, overflow folders, a
// second download root, and links planted to point outside.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/program_options.h"
#include "platform/paths.h"
#include "server/web_map.h"
#include "support/test_support.h"

namespace tw::web::test {

namespace fs = std::filesystem;

inline std::string Internal(const fs::path& P) { return ToInternalSpelling(P); }
inline std::string InternalDir(const fs::path& P) { return ToInternalSpelling(P) + "\\"; }

class TStore {
public:
    twtest::TempDir Temp;
    fs::path Root = Temp.path() / "Download";   // the program's download root
    fs::path Docs = Temp.path() / "docs";       // root of the folder "My Docs"
    fs::path Other = Temp.path() / "other";     // a second download root (DDs)
    fs::path Outside = Temp.path() / "outside"; // never served
    static constexpr int kProjectIID = 7;

    TStore() {
        for (const fs::path& D : {Root, Docs, Other, Outside}) fs::create_directories(D);
        Write(Docs / "host" / "a b.html", "<html><body>spaced</body></html>");
        Write(Docs / "host" / "[x].html", "brackets");
        Write(Docs / "host" / "s@a_2Fb", "query with a slash");
        Write(Docs / "host" / "sub" / "%&ovr0" / "g.html", "overflow 0");
        Write(Docs / "host" / "sub" / "%&ovr1" / "h.html", "overflow 1");
        Write(Docs / "host" / "sub" / "%&ovr2" / "f.html", "overflow 2");
        fs::create_directories(Docs / "host" / "empty dir");
        Write(Root / "127.0.0.1_3A9" / "index.html", "<html><body>root page</body></html>");
        Write(Other / "elsewhere" / "x.html", "in the second root");
        Write(Outside / "secret.txt", "SECRET-OUTSIDE");
        fs::create_symlink(Outside / "secret.txt", Docs / "host" / "link.html");
        fs::create_directory_symlink(Outside, Docs / "host" / "linkdir");
        UpdateOptions([this](ProgramOptions& O) {
            O.PathPrefix = InternalDir(Root);
            O.DDs.Clear();
            O.DDs.Add(InternalDir(Root));
            O.DDs.Add(InternalDir(Other));
        });
        Publish();
    }

    ~TStore() { PublishWebTree(TWebTree{}); }

    void Publish() {
        TWebTree T;
        T.Folders.push_back({"my docs", "My Docs", InternalDir(Docs), ""});
        T.Folders.push_back({"locked", "Locked", InternalDir(Docs), "dXNlcjpwdw=="});  // user:pw
        TWebTree::Project P;
        P.IID = kProjectIID;
        P.PrevDownloadDir = InternalDir(Docs);
        P.DownloadDir = InternalDir(Docs);
        P.FolderCaption = "My Docs";
        T.Projects.push_back(P);
        PublishWebTree(std::move(T));
    }

    static void Write(const fs::path& P, const std::string& Bytes) {
        fs::create_directories(P.parent_path());
        twtest::WriteFileBytes(P, Bytes);
    }
};

}  // namespace tw::web::test
