// The parse step over arbitrary bytes: the first byte picks a content type and file name (so
// every row of the kind tables is reached), the second picks the switches, the rest is the
// body, held in memory or read from a file. A tag walk over the text exercises the cursors
// into the twin buffers. The step must end every input with its file saved and nothing left
// open.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "parse/parse_files.h"
#include "parse/parse_output.h"
#include "parse/parse_step.h"
#include "parse/tag_scan.h"
#include "parse/walk_helpers.h"

namespace {

struct Kind {
    const char* Mime;
    const char* Name;
};
const Kind kKinds[] = {
    {"text/html", "a.htm"},
    {"application/x-bittorrent", "a.torrent"},
    {"application/octet-stream", "a.class"},
    {"application/x-shockwave-flash", "a.swf"},
    {"model/vrml", "a.wrl"},
    {"video/quicktime", "a.mov"},
    {"application/pdf", "a.pdf"},
    {"application/metalink+xml", "a.meta4"},
    {"video/x-ms-asf", "a.asx"},
    {"text/html", "a.js"},
    {"application/javascript", "a.js"},
    {"text/xml", "a.xml"},
    {"audio/x-mpegurl", "a.m3u"},
    {"text/css", "a.css"},
    {"application/octet-stream", "a.toc"},
    {"application/x-dmbproject", "a.dmb"},
    {"application/x-url", "a.url"},
    {"text/plain", "a.aam"},
    {"text/html", "a.nsc"},
    {"audio/x-pn-realaudio", "a.ram"},
};

std::string Folder() {
    static std::string Dir = [] {
        char Tmpl[] = "/tmp/fuzz_parse_stepXXXXXX";
        const char* D = mkdtemp(Tmpl);
        return D ? std::string(D) : std::string("/tmp");
    }();
    return Dir;
}

void Walk(tw::ParseState& St) {
    int Steps = 0;
    int Row = tw::NextTag(St, St.TextPos);
    while (Row >= 0 && Steps++ < 10000) {
        tw::SelectTag(St, Row);
        const char* At = St.TagTable[std::size_t(Row)].Found;
        if (At == nullptr || At < St.TextPos || At >= St.TextEnd) break;
        tw::WriteUpTo(St, At);
        (void)St.CasedAt(St.OffsetOf(At));
        tw::SkipCurrentTag(St);
        Row = St.CurTag;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static bool Setup = [] {
        tw::SetDiskFreeProbe([](std::string_view) { return std::int64_t(1) << 40; });
        tw::SetParseTextLimit(1 << 20);
        tw::TParseStages S;
        S.TagWalk = Walk;
        S.AddFoundLink = [](tw::ParseState&, tw::TGetRecPtr) {};
        tw::SetParseStages(S);
        return true;
    }();
    (void)Setup;
    if (Size < 2) return 0;
    const Kind& K = kKinds[Data[0] % (sizeof kKinds / sizeof kKinds[0])];
    const std::uint8_t Switches = Data[1];
    const std::string Body(reinterpret_cast<const char*>(Data + 2), Size - 2);
    const std::string Dir = Folder();
    tw::TGetRec Rec;
    Rec.URL = std::string("http://example.com/") + K.Name;
    Rec.MIMEType = K.Mime;
    Rec.FName = Dir + "/" + K.Name;
    tw::TParseCall Call;
    Call.TargetFile = Rec.FName + ".out";
    Call.Writable = (Switches & 1) != 0;
    if (Switches & 2) {
        Rec.Data.Assign(Body);
    } else {
        Call.SourceFile = Dir + "/source";
        tw::SaveBufToFile(Call.SourceFile, Body.data(), std::int64_t(Body.size()));
    }
    try {
        tw::ProcessDownloadedFile(Rec, Call);
    } catch (const std::exception&) {
        // A stage may give up on a page; the step has completed it by then.
    }
    return 0;
}
