// Fuzz target for the reply filters of a download record and the Content-Disposition name.
//
// Input: byte 0 the switches (bit 0 the record is a starting URL, bit 1 Img, bit 2 run mode 2,
// bit 3 image dimensions on, bit 4 skip markers, bit 5 the Images group is skipped, bit 6 UTF-8
// names, bit 7 a group size limit), byte 1 the block size of the body (1 to 256), bytes 2-3 the
// status (little-endian, modulo 1000), then the reply header up to the first empty line and the
// body after it. The header callback and the data callback run over it; the transfer may end
// at most once and only with one of the filter messages; a memory body never passes its
// capacity; every Content-Disposition name is one safe component; the case-blind search finds
// in the body what a plain byte-by-byte search finds (fixed needles and the header's first bytes).
#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "engine/completion.h"
#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "engine/reply_callbacks.h"
#include "engine/reply_common.h"
#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "net/http_client.h"
#include "store/project.h"

namespace {

struct Driver : tw::TClientDriver {
    int Ends = 0;
    std::string Message;
    void Fail(tw::THTTPClient&, const std::string& Text) override {
        ++Ends;
        Message = Text;
    }
    void Disconnect(tw::THTTPClient&) override { ++Ends; }
    void SetPaused(tw::THTTPClient&, bool) override {}
};

std::shared_ptr<Driver> gDriver;
tw::TReplyFacts gFacts;

void Setup() {
    static int argc = 1;
    static char name[] = "fuzz_reply_header";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    char Dir[] = "/tmp/fuzz-reply-XXXXXX";
    if (!::mkdtemp(Dir)) std::abort();
    std::string Internal = Dir;
    for (char& C : Internal)
        if (C == '/') C = '\\';
    tw::UpdateOptions([&](tw::ProgramOptions& O) { O.TempDirectory = Internal + "\\"; });
    gDriver = std::make_shared<Driver>();
    tw::SetClientDriver(gDriver);
    tw::SetReplyFactsSource([](const tw::THTTPClient&) { return gFacts; });
}

bool IsFilterMessage(const std::string& M) {
    static const std::set<std::string> Known = {"",
                                                tw::kMsgImageExpected,
                                                tw::kMsgFileTypeDisabled,
                                                tw::kMsgImagesDisabled,
                                                tw::kMsgVideosDisabled,
                                                tw::kMsgAudioDisabled,
                                                tw::kMsgTooSmall,
                                                tw::kMsgTooBig,
                                                tw::kMsgCategoryDisabled,
                                                "Cannot write a temporary file."};
    if (Known.count(M)) return true;
    if (M.rfind("File ", 0) == 0 && M.size() > 16 && M.substr(M.size() - 16) == " already exists.")
        return true;
    return M.rfind("The image dimensions are not allowed by the Project settings (", 0) == 0;
}

// A case-blind search at every place, the model of tw::ContainsCI.
bool PlainContainsCI(std::string_view S, std::string_view Sub) {
    const auto Low = [](char C) { return (C >= 'A' && C <= 'Z') ? char(C + 32) : C; };
    for (std::size_t I = 0; I + Sub.size() <= S.size(); ++I) {
        std::size_t K = 0;
        while (K < Sub.size() && Low(S[I + K]) == Low(Sub[K])) ++K;
        if (K == Sub.size()) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static bool Ready = (Setup(), true);
    (void)Ready;
    if (Size < 4) return 0;
    const unsigned Flags = Data[0];
    const std::size_t Step = Data[1] ? Data[1] : 1;
    const int Status = (Data[2] | (Data[3] << 8)) % 1000;
    const std::string Rest(reinterpret_cast<const char*>(Data) + 4, Size - 4);
    const auto Split = Rest.find("\r\n\r\n");
    const std::string Header = Split == std::string::npos ? Rest : Rest.substr(0, Split + 4);
    const std::string Body = Split == std::string::npos ? std::string() : Rest.substr(Split + 4);

    // The case-blind search alone.
    const std::string_view Needles[] = {"</html", "<HTML", "ntlm", "a", "aA",
                                        std::string_view(Header).substr(0, Flags % 8)};
    for (std::string_view Needle : Needles)
        if (tw::ContainsCI(Body, Needle) != PlainContainsCI(Body, Needle)) std::abort();

    // The name extraction alone.
    for (bool Utf8 : {false, true}) {
        const std::string N = tw::ContentDispositionName(Header, Utf8);
        if (!N.empty()) {
            if (N == "." || N == ".." || N.find_first_of("/\\:?#") != std::string::npos)
                std::abort();
            for (unsigned char C : N)
                if (C < 0x20 || C == 0x7F || (!Utf8 && C >= 0x80)) std::abort();
        }
    }

    tw::TDClass P;
    P.DownloadDir = "\\tmp\\fuzz-reply-none\\";
    P.RunMode = (Flags & 4) ? tw::TRunMode::Missing : tw::TRunMode::ProjectOwn;
    P.ImageDims.DimsEnabled = (Flags & 8) != 0;
    if (Flags & 16) P.SkipParsingAfter.Add("<!--cut-->");
    P.FT[tw::ftImages].Skip = (Flags & 32) != 0;
    if (Flags & 128) {
        P.FT[tw::ftText].MaxSizeOn = true;
        P.FT[tw::ftText].MaxSize = 1;
        P.FT[tw::ftText].MinSizeOn = true;
        P.FT[tw::ftText].MinSize = 1;
    }
    P.ConvertFileNames = (Flags & 64) != 0;
    tw::THTTPClient Client;
    auto* Rec = new tw::TGetRec();
    Rec->Project = &P;
    Rec->URL = "http://fuzz.example/a.htm";
    Rec->Path = "\\tmp\\fuzz-reply-none";
    Rec->RFile = "a.htm";
    Rec->FName = Rec->Path + "\\a.htm";
    Rec->StartingURL = (Flags & 1) != 0;
    Rec->Img = (Flags & 2) != 0;
    Rec->ContentGroup = &P.FT[tw::ftText];

    gFacts = {};
    gFacts.Status = Status;
    gFacts.Header = Header;
    gFacts.ContentLength = std::int64_t(Body.size() & 0xFFFF);
    gDriver->Ends = 0;
    gDriver->Message.clear();

    bool Stop = false;
    tw::RecordOnHeader(*Rec, Client, Stop);
    for (std::size_t At = 0; gDriver->Ends == 0 && !Stop && At < Body.size(); At += Step) {
        const std::string Block = Body.substr(At, Step);
        tw::RecordOnFirstData(*Rec, Client, Block.data(), Stop, std::int64_t(Block.size()));
        if (Rec->Data.Bytes && Rec->Data.Length >= Rec->Data.Capacity) std::abort();
    }
    if (gDriver->Ends > 1) std::abort();
    if (gDriver->Ends == 1 && !IsFilterMessage(gDriver->Message)) std::abort();
    tw::DiscardBody(*Rec, false);
    tw::ReleaseGetRec(Rec);
    return 0;
}
