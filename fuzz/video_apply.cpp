// Rule application over an arbitrary page: a one-step and a two-step rule with every source
// and operation kind, the second step applied to the same page through its session.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parse/video_apply.h"

namespace {

const tw::TVideoRuleEngine& Engine() {
    static tw::TVideoRuleEngine* E = [] {
        const char* Text =
            "Name=F\nKeySubstrings=/v/\nStepCount=2\n0.ParamParsingCount=3\n"
            "0.0.ParsingSourceCount=2\n0.0.0.ParsingSource=string\t<video\t>\n0.0.1.ParsingSource=url\n"
            "0.0.ParsingRulesCount=3\n0.0.0.ParsingRule=urlparams\n0.0.1.ParsingRule=string\tsrc\tsrc=\"\t\"\n"
            "0.0.2.ParsingRule=decode\tsrc\turlencoding\n"
            "0.1.ParsingSourceCount=2\n0.1.0.ParsingSource=embed_url\n0.1.1.ParsingSource=param\tmovie\n"
            "0.1.ParsingRulesCount=1\n0.1.0.ParsingRule=replaceall\tsrc\t\\/\t/\n"
            "0.2.ParsingSourceCount=1\n0.2.0.ParsingSource=calculated_param\tsrc\n"
            "0.2.ParsingRulesCount=1\n0.2.0.ParsingRule=string\tid\t/\t.\n"
            "0.DomainNames=f.test\n0.TemplateRequestURL=http://f.test/i?{:id}{:{:src}}\n"
            "0.TemplateVideoTitleExtract={:PAGETITLE}{:hex-bin=4142}\n"
            "1.ParamParsingCount=1\n1.0.ParsingSourceCount=1\n1.0.0.ParsingSource=string\t\"url\":\"\t\"\n"
            "1.0.ParsingRulesCount=1\n1.0.0.ParsingRule=string\tu\t\t\n"
            "1.TemplateDirectDownloadURL={:u}\n";
        auto R = tw::TVHRule::ReadFromStrings(Text);
        return new tw::TVideoRuleEngine(tw::BuildVideoRuleSet({*R}));
    }();
    return *E;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view Page(reinterpret_cast<const char*>(Data), Size);
    auto& E = const_cast<tw::TVideoRuleEngine&>(Engine());
    const tw::TVideoAnswer A = E.Apply(Page, "http://f.test/v/1?x=1&y=2", "", "", "");
    (void)E.Apply(Page, "http://f.test/i", "", A.SessionId, "");
    // The page's first bytes as a record's mark: a session id, a site marker or anything else.
    (void)E.Apply(Page, "http://f.test/v/2", "", Page.substr(0, 24), "");
    (void)tw::GetEmbedSrc(Page, "");
    std::vector<std::string> Values;
    (void)tw::RunParsingRules(Page.substr(0, Size / 2), Page.substr(Size / 2), Values);
    return 0;
}
