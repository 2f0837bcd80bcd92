// The candidate reader of script and JSON strings over arbitrary bytes, alone and through the
// parse step's script stage (a JSON answer or a script file: candidates, link acceptance,
// rewriting). The first byte picks the kind and the link method, the rest is the body.
//
// Checked: every candidate lies inside the text and holds no escaped quote mark (\" or \'),
// which belongs to the string around a value, never to a link; and the saved answer keeps every
// escaped quote mark of the body, so a rewritten link never breaks the string it stands in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "parse/html_walk.h"
#include "parse/parse_files.h"
#include "parse/parse_step.h"
#include "parse/script_scan.h"
#include "store/project.h"
#include "parse_project.h"

namespace {

std::string Folder() { return fuzzparse::Folder("fuzz_script_candidates"); }

std::vector<tw::TGetRecPtr>& Found() {
    static std::vector<tw::TGetRecPtr> V;
    return V;
}

bool HasEscapedQuote(std::string_view S) {
    for (std::size_t I = 0; I + 1 < S.size(); ++I)
        if (S[I] == '\\' && (S[I + 1] == '"' || S[I + 1] == '\'')) return true;
    return false;
}

std::size_t EscapedQuotes(std::string_view S) {
    std::size_t N = 0;
    for (std::size_t I = 0; I + 1 < S.size(); ++I)
        if (S[I] == '\\' && (S[I + 1] == '"' || S[I + 1] == '\'')) {
            ++N;
            ++I;
        }
    return N;
}

struct Kind {
    const char* Mime;
    const char* Name;
};
const Kind kKinds[] = {
    {"application/json", "a.json"},
    {"application/javascript", "a.js"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static tw::TDClass* Project = fuzzparse::MakeProject(Folder(), [](tw::TParseStages& S) {
        S.ApplySiteScriptRules = [](tw::ParseState& St) {
            tw::LinkContext(St).Collect = &Found();
            tw::ApplySiteScriptRules(St);
        };
    });
    if (Size < 1) return 0;
    const std::uint8_t Sw = Data[0];
    const std::string Body(reinterpret_cast<const char*>(Data + 1), Size - 1);

    // The reader alone, in both of its modes.
    for (bool Xml : {false, true})
        for (const tw::TScriptCandidate& C : tw::ScanScriptStrings(Body, Xml)) {
            if (C.Start > Body.size() || C.Length > Body.size() - C.Start) __builtin_trap();
            if (HasEscapedQuote(std::string_view(Body).substr(C.Start, C.Length))) __builtin_trap();
        }

    // The script stage of the parse step.
    const Kind& K = kKinds[Sw & 1];
    Project->LTMethod = (Sw >> 1) & 3;
    tw::TGetRec Rec;
    Rec.URL = std::string("http://example.com/dir/") + K.Name;
    Rec.Project = Project;
    Rec.Lev = 3;
    Rec.MIMEType = K.Mime;
    Rec.FName = Folder() + "/" + K.Name;
    Rec.Data.Assign(Body);
    tw::TParseCall Call;
    Call.TargetFile = Rec.FName;
    Call.Writable = true;
    bool Parsed = true;
    try {
        tw::ProcessDownloadedFile(Rec, Call);
    } catch (const std::exception&) {
        Parsed = false;
    }
    Found().clear();
    // A body that holds a script block may be decoded in place; only plain data is compared.
    if (Parsed && tw::LowerAscii(Body).find("<script") == std::string::npos) {
        const std::string Saved = tw::LoadFileToStr(Rec.FName);
        if (!Saved.empty() && EscapedQuotes(Saved) != EscapedQuotes(Body)) __builtin_trap();
    }
    return 0;
}
