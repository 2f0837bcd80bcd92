// The URL text rules over arbitrary bytes: rule lines up to the first empty line, then the URL.
// Both passes run with the flag taken from the first byte; a URL's fragment must come back
// unchanged at its end, no URL grows past the rules' length limit, and the other clean-up
// routines (snapshot URLs, starting-URL lines, doubled schemes, typed folders) run clean with
// their own promises checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/string_list.h"
#include "parse/start_url_lines.h"
#include "parse/substitutions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 8192) return 0;
    const unsigned Flags = data[0];
    const std::string_view In(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t Split = In.find("\n\n");
    const std::string_view RuleText = In.substr(0, Split);
    const std::string Url0(Split == std::string_view::npos ? std::string_view{} : In.substr(Split + 2));

    tw::TStringList Rules;
    std::size_t B = 0;
    while (B <= RuleText.size()) {
        const std::size_t E = RuleText.find('\n', B);
        Rules.Add(std::string(RuleText.substr(B, E == std::string_view::npos ? std::string_view::npos : E - B)));
        if (E == std::string_view::npos) break;
        B = E + 1;
    }
    for (int I = 0; I < Rules.Count(); ++I) (void)tw::ParseSubstitutionRule(Rules[I]);

    for (bool FileNames : {false, true}) {
        std::string Url = Url0;
        tw::ApplySubstitutions(Url, Rules, FileNames, Flags & 1);
        const std::size_t Hash = Url0.find('#');
        if (Hash != std::string::npos) {
            const std::string Fragment = Url0.substr(Hash);
            if (Url.size() < Fragment.size() || Url.compare(Url.size() - Fragment.size(), Fragment.size(), Fragment) != 0)
                std::abort();
        }
        if (Url.size() > 5 * (1u << 20) + Url0.size()) std::abort();
    }

    tw::SetArchiveHostForUnwrap("web.archive.example");
    std::string Snap = Url0;
    tw::UnwrapArchiveUrl(Snap);
    if (Snap.size() > Url0.size() + 8) std::abort();

    std::string Line = Url0;
    tw::NormalizeStartUrlLine(Line);
    std::string Doubled = Url0;
    tw::StripDoubledScheme(Doubled);
    if (Doubled.size() > Url0.size()) std::abort();
    const std::string Folder = tw::SanitizeFolderPath(Url0);
    if (!Folder.empty() && Folder.back() != '\\') std::abort();
    for (std::size_t I = 2; I < Folder.size(); ++I) {
        const char C = Folder[I];
        if (C == '"' || C == '*' || C == ':' || C == '<' || C == '>' || C == '?' || C == '|' || C == '/')
            std::abort();
        if (C == '\\' && Folder[I - 1] == ' ') std::abort();
    }
    return 0;
}
