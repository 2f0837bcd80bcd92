// The player substitution over an arbitrary page: the page as a watch page of the configured
// video site (its stream address and player layout both read from the bytes), and the layout
// replacement by itself with a fixed source, each with and without room behind the text. The
// replacement either leaves the page as it was or keeps both copies in step within their room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/get_rec.h"
#include "parse/parse_state.h"
#include "parse/parse_step.h"
#include "parse/video_finder.h"
#include "parse/video_player.h"
#include "store/project.h"

namespace {

char Low(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

// Both copies of a page with Reserve bytes of room behind the text.
struct Page {
    Page(std::string_view Text, std::size_t Reserve) : Cap(Text.size() + Reserve + 1) {
        LowBuf = std::make_unique<char[]>(Cap);
        CasedBuf = std::make_unique<char[]>(Cap);
        std::memset(LowBuf.get(), 0, Cap);
        std::memset(CasedBuf.get(), 0, Cap);
        for (std::size_t I = 0; I < Text.size(); ++I) {
            CasedBuf[I] = Text[I];
            LowBuf[I] = Low(Text[I]);
        }
        State.SetText(LowBuf.get(), CasedBuf.get(), Text.size());
        State.LowCap = State.CasedCap = Cap;
    }
    std::size_t Cap;
    std::unique_ptr<char[]> LowBuf, CasedBuf;
    tw::ParseState State;
};

void Check(bool Ok) {
    if (!Ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static tw::TDClass* Project = [] {
        tw::SetVideoSites(tw::ParseVideoSites("VideoSiteHost=www.v.test\n"));
        tw::TParseStages S;
        S.AddFoundLink = [](tw::ParseState&, tw::TGetRecPtr) {};
        tw::SetParseStages(std::move(S));
        auto* P = new tw::TDClass;
        P->IID = 1;
        return P;
    }();
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    for (std::size_t Reserve : {std::size_t(0), std::size_t(10240)}) {
        Page Stage(Text, Reserve);
        tw::TGetRec Rec;
        Rec.URL = "https://www.v.test/watch?v=1";
        Rec.Project = Project;
        Stage.State.ParsedRec = &Rec;
        tw::VideoPlayerSubstitution(Stage.State);
        Check(Stage.State.TextLength() < Stage.Cap && *Stage.State.TextEnd == '\0');

        Page Direct(Text, Reserve);
        const bool Done = tw::ReplaceWatchPagePlayer(Direct.State, "http://m.test/V.mp4");
        const std::size_t Len = Direct.State.TextLength();
        Check(Len < Direct.Cap && Direct.State.LowText[Len] == '\0');
        if (!Done) Check(Len == Size && std::memcmp(Direct.State.CasedText, Data, Size) == 0);
        for (std::size_t I = 0; I < Len; ++I) Check(Direct.State.LowText[I] == Low(Direct.State.CasedText[I]));
    }
    return 0;
}
