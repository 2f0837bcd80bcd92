/*
 * Collects the running program's server state, options and folders into a TLocalRoute, from which
 * LocalAddressFor builds the address to open. OnlineAddressOf goes the other way, towards the
 * address a page came from.
 */
#include "ui/browser/browser_navigate.h"

#include "foundation/file_util.h"
#include "parse/start_url_lines.h"
#include "store/url_clean.h"
#include "foundation/program_options.h"
#include "server/web_server.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

TLocalRoute LocalRouteFor(const TDClass* Project, const TDContainer* Folder) {
    TLocalRoute R;
    const auto Options = CurrentOptions();
    R.ServerRunning = Options->HTTPStart && web::WebServerRunning();
    R.Port = web::WebServerPort();
    R.PathPrefix = Options->PathPrefix;
    R.DefaultDoc = Options->DefaultDoc.empty() ? std::string("default.htm") : Options->DefaultDoc;
    if (Project) {
        R.Project = true;
        R.ProjectIid = std::to_string(Project->IID);
        R.DownloadDir = Project->GetDownloadDir();
        // Without a parent folder ProjectHasFolder stays false, and LocalAddressFor then leaves
        // the IID out of the server address.
        if (Project->ParentFolder) {
            R.ProjectHasFolder = true;
            R.FolderBaseDir = Project->ParentFolder->GetBaseDir();
        }
    }
    if (Folder) {
        R.Folder = true;
        R.FolderCaption = Folder->Caption;
        R.FolderRoot = Folder->GetBaseDir();
    }
    R.FileExists = [](const std::string& P) { return FileExistsNotDir(P); };
    R.FolderExists = [](const std::string& P) { return DirectoryExistsW(P); };
    return R;
}

std::string BrowseAddressFor(std::string_view Url, const TDClass* Project, const TDContainer* Folder) {
    return LocalAddressFor(Url, LocalRouteFor(Project, Folder));
}

std::string OnlineAddressOf(std::string Url) {
    // Session identifiers are stripped only when CleanEnteredUrls returns true; normalising
    // follows in either case.
    if (CleanEnteredUrls(Url, false)) StripSessionIds(Url);
    NormalizeStartUrlLine(Url);
    return Url;
}

}  // namespace tw
