// The URL filter decision on arbitrary input: project settings, starting URLs, keyword lists,
// disabled URLs and the "urlfilter.ini" lists drawn from the input, then links put through
// CheckUrlFilters and TestUrl. Besides running clean, a starting URL is always followed, a
// refusal always names a reason with a text, and TestUrl agrees with CheckUrlFilters.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/string_list.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "store/project_options.h"
#include "store/url_filter_data.h"

namespace {

using namespace tw;

// Longest string drawn for the larger fields. A drawn string may be shorter, since the provider
// ends it early at a backslash followed by another character, or when the input runs out.
constexpr std::size_t kMaxText = 512;

void FillList(FuzzedDataProvider& In, TStringList& L) {
    L.SetText(In.ConsumeRandomLengthString(kMaxText));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // The lambda runs on the first input only, so the macro limits set in it stay in force for the
    // later inputs of the same process.
    static const bool Ready = [] {
        ResetEngineGlobals();
        // Macro series stay small: the macro language has a fuzz target of its own.
        UrlMacroLimits Limits;
        Limits.maxResults = 2000;
        Limits.maxWork = 2'000'000;
        SetProjectMacroLimits(Limits);
        return true;
    }();
    (void)Ready;
    FuzzedDataProvider In(Data, Size);

    TDClass P;
    P.SetDefaults();
    SetProjectOptionsTrusted(P, false);  // no "{:file=...}" reads from fuzz input
    // Each Consume call takes its bytes from the one input, so adding, removing or moving a call
    // changes what saved corpus inputs mean from there on.
    P.URL = In.ConsumeRandomLengthString(kMaxText);
    P.RSrvsBx = In.ConsumeIntegralInRange(0, 4);
    P.RPathBx = In.ConsumeIntegralInRange(0, 2);
    P.RFileBx = In.ConsumeIntegralInRange(0, 2);
    P.RProtBx = In.ConsumeIntegralInRange(0, 3);
    P.RProt = In.ConsumeIntegral<std::int32_t>();
    P.OtherSrvLev = In.ConsumeIntegralInRange(-1, 3);
    P.OtherSrvDir = In.ConsumeBool();
    P.IgnoreLogout = In.ConsumeBool();
    if (In.ConsumeBool()) P.User = "u";
    P.pswMethod = In.ConsumeIntegralInRange(0, 4);
    // One byte carries the Skip flags, bit G for group G: a value of 5 (binary 101) skips groups 0
    // and 2 and leaves the others on.
    const std::uint8_t Skips = In.ConsumeIntegral<std::uint8_t>();
    for (int G = 0; G < kFTGroupCount; ++G) {
        P.FT[static_cast<std::size_t>(G)].Skip = (Skips >> G) & 1;
        P.FT[static_cast<std::size_t>(G)].Location = In.ConsumeIntegralInRange(0, 5);
    }
    if (In.ConsumeBool()) P.FT[ftText].Exts = In.ConsumeRandomLengthString(64);
    for (TStringList* L : {&P.RSrvsIn, &P.RSrvsEx, &P.RPathIn, &P.RPathEx, &P.RFileIn, &P.RFileEx})
        if (In.ConsumeBool()) FillList(In, *L);
    if (In.ConsumeBool()) P.SkipURLs.Add(In.ConsumeRandomLengthString(64));
    if (In.ConsumeBool()) P.SkipURLs2.Add(In.ConsumeRandomLengthString(64));
    // The exclusions are published without naming a project, so they can outlast this input. Both
    // branches publish, the second an empty set, to keep the result independent of the input that
    // ran before.
    if (In.ConsumeBool())
        PublishUrlExclusions(ParseUrlExclusions(In.ConsumeRandomLengthString(kMaxText)));
    else
        PublishUrlExclusions({});

    // Up to four links go through the same project, so whatever a check leaves in P is met by the
    // next one.
    for (int I = 0; I < 4 && In.remaining_bytes() > 0; ++I) {
        TFilterRecord Rec;
        Rec.URL = In.ConsumeRandomLengthString(kMaxText);
        Rec.PostData = In.ConsumeRandomLengthString(32);
        Rec.LName = In.ConsumeRandomLengthString(32);
        Rec.Referer = In.ConsumeRandomLengthString(32);
        Rec.NotHTML = In.ConsumeBool();
        Rec.FromImgTag = In.ConsumeBool();
        Rec.NewLev = In.ConsumeBool();
        Rec.StartingURL = In.ConsumeBool();
        if (In.ConsumeBool()) {
            Rec.GroupFixed = true;
            // Points into P's own array; P is declared outside the loop and so outlives the
            // record.
            Rec.ContentGroup = &P.FT[In.ConsumeIntegralInRange<std::size_t>(0, kFTGroupCount - 1)];
        }
        const std::string Extra = In.ConsumeRandomLengthString(16);
        const bool Follow = CheckUrlFilters(P, Rec, Extra);
        if (Rec.StartingURL && !Follow) std::abort();
        if (!Follow && RejectReasonText(Rec.RejectCode).empty()) std::abort();

        // TestUrl is given the project and the URL only. The two answers are comparable just when
        // the record holds nothing else that could sway CheckUrlFilters.
        const bool Plain = !Rec.StartingURL && !Rec.FromImgTag && !Rec.GroupFixed &&
                           Rec.PostData.empty() && Rec.LName.empty() && Rec.Referer.empty() &&
                           !Rec.NotHTML && !Rec.NewLev && Extra.empty();
        if (Plain) {
            // Starts at a value other than 0, the code for a followed link, so a followed link
            // whose code was never written fails the comparison below.
            std::int32_t Code = -1;
            std::string Text;
            TestUrl(P, Rec.URL, Code, Text);
            const std::optional<TRejectReason> Reason = RejectReasonFromNumber(Code);
            // The empty Reason is tested first because the last part dereferences it. For a
            // refused link the reason must also be the very one CheckUrlFilters recorded.
            if (!Reason || (Code == 0) != Follow || (!Follow && *Reason != Rec.RejectCode)) std::abort();
            if (Text != RejectReasonText(*Reason)) std::abort();
        }
        // Done for some links only, so later checks run both after a release and without one.
        if (In.ConsumeBool()) FreeFilterLists(P);
    }

    std::string H, D, F;
    SplitUrl(In.ConsumeRandomLengthString(kMaxText), H, D, F);
    // Folder and file parts must be non-empty even for an empty URL; the host part may be empty.
    if (D.empty() || F.empty()) std::abort();
    (void)ParseHostTables(In.ConsumeBytesAsString(In.remaining_bytes()));
    SetProjectOptionsTrusted(P, true);
    return 0;
}
