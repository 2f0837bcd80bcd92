// A downloaded file's address from a real project and folder while the local web server is
// stopped: the project's own download folder, its default document, and the folder's root.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/browser/browser_navigate.h"

using namespace tw;

TEST(BrowserNavigate, FilesOfAProjectOpenFromItsDownloadFolder) {
    twtest::TempDir Dir;
    const std::string Root = Dir.str();
    std::filesystem::create_directories(Dir.path() / "proj" / "site");
    // The only file on disk. The address of site/index.htm is expected all the same, so a named
    // document need not exist.
    twtest::WriteFileBytes(Dir.path() / "proj" / "site" / "default.htm", "<p>x</p>");
    TDContainer Folder;
    Folder.Caption = "Sites";
    // The stored directories end in, and contain, backslashes; the addresses below must have
    // forward slashes throughout.
    Folder.Dir = Root + "\\";
    TDClass Project;
    Project.IID = 42;
    Project.Dir = Root + "\\proj\\";
    // The project only points at the folder, so Folder is declared first and outlives it.
    Project.ParentFolder = &Folder;
    EXPECT_EQ(BrowseAddressFor("site\\index.htm", &Project, nullptr), "file://" + Root + "/proj/site/index.htm");
    // "site" is a real directory here, so its default document is looked up on disk and appended.
    EXPECT_EQ(BrowseAddressFor("site", &Project, nullptr), "file://" + Root + "/proj/site/default.htm");
    EXPECT_EQ(BrowseAddressFor("a.htm", nullptr, &Folder), "file://" + Root + "/a.htm");
    EXPECT_EQ(BrowseAddressFor("https://example.com/", &Project, nullptr), "https://example.com/");
    const TLocalRoute R = LocalRouteFor(&Project, &Folder);
    EXPECT_EQ(R.ProjectIid, "42");
    EXPECT_TRUE(R.ProjectHasFolder);
    // The two directories differ, which on the server route means the project's id is used and not
    // the folder's caption.
    EXPECT_NE(R.DownloadDir, R.FolderBaseDir);
}

TEST(BrowserNavigate, OnlineAddressesOfLocalPages) {
    struct Online {
        const char* Url;
        const char* Site;
    };
    // For a local page the first path part is dropped and the second becomes the host; "ftp@" in
    // front of that host turns into the scheme. The session id is cut from local pages only: the
    // last row is a site's own address and keeps it.
    const Online Onlines[] = {
        {"http://127.0.0.1:800/proj/host/dir/a.htm;jsessionid=ABC", "http://host/dir/a.htm"},
        {"http://127.0.0.1:800/proj/ftp@host/f.zip", "ftp://host/f.zip"},
        {"example.com/x", "http://example.com/x"},
        {"http://site/p;jsessionid=1", "http://site/p;jsessionid=1"},
    };
    for (const Online& O : Onlines) EXPECT_EQ(OnlineAddressOf(O.Url), O.Site) << O.Url;
}
