// The HTML walk over arbitrary bytes: the page becomes its rewritten copy and its found links
// through the whole parse step (additions, walk, link acceptance, rewriting, image maps). The
// first byte picks the switches of the project (link method, image maps, saved-from comment,
// level), the rest is the page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "parse/html_walk.h"
#include "parse/parse_files.h"
#include "parse/parse_step.h"
#include "store/project.h"
#include "parse_project.h"

namespace {

std::string Folder() { return fuzzparse::Folder("fuzz_html_walk"); }

std::vector<tw::TGetRecPtr>& Found() {
    static std::vector<tw::TGetRecPtr> V;
    return V;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static tw::TDClass* Project = fuzzparse::MakeProject(Folder(), [](tw::TParseStages& S) {
        S.TagWalk = [](tw::ParseState& St) {
            tw::LinkContext(St).Collect = &Found();
            tw::HtmlTagWalk(St);
        };
    });
    if (Size < 1) return 0;
    const std::uint8_t Sw = Data[0];
    Project->LTMethod = Sw & 3;
    Project->ExploreSSMaps = (Sw & 4) != 0;
    Project->AddOriginalUrl = (Sw & 8) != 0;
    Project->LTNoFollow = (Sw & 16) != 0;
    Project->ExploreDirs = (Sw & 32) != 0;
    tw::TGetRec Rec;
    Rec.URL = (Sw & 64) ? "https://example.com/dir/page.htm" : "http://example.com/page.htm";
    Rec.Project = (Sw & 128) ? nullptr : Project;
    Rec.Lev = Sw & 1;
    Rec.MIMEType = "text/html";
    Rec.FName = Folder() + "/page.htm";
    Rec.Data.Assign(std::string(reinterpret_cast<const char*>(Data + 1), Size - 1));
    tw::TParseCall Call;
    Call.TargetFile = Rec.FName;
    Call.Writable = true;
    try {
        tw::ProcessDownloadedFile(Rec, Call);
    } catch (const std::exception&) {
    }
    Found().clear();
    return 0;
}
