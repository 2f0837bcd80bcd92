// Fuzz target: both forms of the local path scheme, the way back and URL cleaning.
//
// The first byte chooses options; the rest is the URL. Checked: no file name leaves the
// download folder, no link leaves it either, the link, with its escapes decoded as a browser
// decodes them, spells the file name that the file-name form gives, and a link written right
// after its record's name is the link mapped afresh; the system path of a name made in one
// pass is the one its split gives.
#include "store/local_path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/file_names.h"
#include "foundation/strsearch.h"
#include "store/local_link.h"
#include "store/local_to_url.h"
#include "store/project.h"
#include "store/url_clean.h"
#include "support/reference_models.h"

namespace {

using twref::PercentDecode;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) return 0;
    const uint8_t Flags = Data[0];
    const std::string Url(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    static const std::string Root = "\\fz\\root\\";

    static tw::TDClass* Project = new tw::TDClass();
    Project->ConvertFileNames = (Flags & 1) != 0;

    // The file-name form, joined to the download folder.
    std::string File = Url;
    tw::UrlToRelativeName(Project, File, true, (Flags & 2) == 0, (Flags & 4) != 0, nullptr, nullptr,
                          Root);
    if (!Url.empty() && !tw::LocalPathStaysInside(File, Root)) std::abort();

    // The link form, without a record (no project, no database).
    bool Changed = false;
    std::string Link = tw::UrlToLocalFileName(nullptr, Url, false, (Flags & 8) != 0, false, nullptr,
                                              nullptr, 0, false, 0, Changed);
    const size_t Hash = Link.find('#');
    if (Hash != std::string::npos) Link.erase(Hash);
    const bool DriveLink = Link.size() >= 2 && Link[1] == ':';
    if (!Link.empty() && !DriveLink) {
        if (Link[0] == '/' || Link[0] == '\\') std::abort();
        std::string Resolved = Root + PercentDecode(Link);
        if (!tw::LocalPathStaysInside(Resolved, Root)) std::abort();
    }

    // The two forms spell the same name (options that only one form has left out).
    if (Flags == 0 && !Url.empty() && !DriveLink && Url.find("&amp;") == std::string::npos &&
        !tw::StartsWithLower(Url, "mms")) {
        std::string Rel = Url;
        tw::UrlToRelativeName(nullptr, Rel, false, true, false, nullptr, nullptr, "");
        if (Rel.empty() || Rel.back() == '/') Rel += "default.htm";
        if (PercentDecode(Link) != Rel) std::abort();
    }

    // A link written right after its record was named (the file form of the URL, or of the URL
    // without its fragment) is the link mapped afresh.
    {
        static tw::TLocalNameRecord* Page = [] {
            auto* R = new tw::TLocalNameRecord;
            R->Project = Project;
            return R;
        }();
        Page->UnicodeNames = (Flags & 16) != 0;
        std::string Other = "http://elsewhere/";
        tw::UrlToRelativeName(Project, Other, false, true, false, nullptr, nullptr, "");
        bool FreshChanged = false;
        const std::string Fresh = tw::UrlToLocalFileName(Page, Url, false, false, false, nullptr,
                                                         nullptr, 0, true, 0, FreshChanged);
        std::string Record = (Flags & 64) != 0 ? Url.substr(0, Url.find('#')) : Url;
        tw::UrlToRelativeName(Project, Record, false, (Flags & 2) == 0, (Flags & 4) != 0, nullptr,
                              nullptr, "");
        bool AfterChanged = false;
        const std::string After = tw::UrlToLocalFileName(Page, Url, false, false, false, nullptr,
                                                         nullptr, 0, true, 0, AfterChanged);
        if (After != Fresh || AfterChanged != FreshChanged) std::abort();
    }

    // The way back and the helpers must not fail on anything.
    std::string Name = Url;
    tw::UnescapeLocalName(Name, (Flags & 16) != 0, (Flags & 32) != 0);
    (void)tw::LocalFileToUrl(Url);
    (void)tw::TrimToHostFolder(Url);
    std::string Clean = Url;
    tw::CleanEnteredUrls(Clean, (Flags & 64) != 0);
    std::string Dots = Url;
    tw::RemoveDotSegments(Dots);
    (void)tw::SplitUrlHost(Url);
    std::string Server = Url;
    tw::UrlToLocalPath(Server, (Flags & 16) != 0, (Flags & 128) == 0);
    std::string Sessions = Url;
    tw::StripSessionIds(Sessions);
    if (Sessions.size() > Url.size()) std::abort();
    // The system path the file routines make of a name in one pass is the split's.
    if (tw::filenames::SystemPathOf(Url) != tw::filenames::Join(tw::filenames::Split(Url)))
        std::abort();
    return 0;
}
