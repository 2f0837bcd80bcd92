// Fuzz target for the description file cache: a file of any bytes is read through the cache, and
// every name the walk finds answers with its first record, in any letter case, from the disk and
// from the cache alike; a record described again and a new one are found afterwards, and the
// file the cache wrote walks to the same records as the cache answers. Some inputs grow the file
// past what the cache keeps whole, and the same holds then.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "foundation/strsearch.h"
#include "platform/paths.h"
#include "store/descr_file.h"

namespace {

const std::string& Folder() {
    static const std::string F = [] {
        char Name[] = "/tmp/fuzz-descr-cache.XXXXXX";
        if (!mkdtemp(Name)) std::abort();
        return std::string(Name);
    }();
    return F;
}

// The first record of each lower-cased name, as the walk finds it.
std::map<std::string, tw::TDescr3Rec> FirstRecords(const std::string& Content) {
    std::map<std::string, tw::TDescr3Rec> Out;
    tw::WalkDescr(Content, [&](const tw::DescrRecordView& R) {
        tw::TDescr3Rec Rec;
        tw::DecodeDescrRecord(Content, R, Rec);
        Out.emplace(tw::LowerAscii(Rec.Name), Rec);
        return true;
    });
    return Out;
}

bool Same(const tw::TDescr3Rec& A, const tw::TDescr3Rec& B) {
    return A.Name == B.Name && A.Data == B.Data && A.Modf == B.Modf && A.MIME == B.MIME &&
           A.OLen == B.OLen && A.Stamp == B.Stamp && A.SubD == B.SubD && A.NeedPrimary == B.NeedPrimary;
}

void CheckAll(const std::string& Internal, const std::map<std::string, tw::TDescr3Rec>& Expected) {
    for (const auto& [Lower, Rec] : Expected) {
        std::string Upper = Rec.Name;
        for (char& C : Upper)
            if (C >= 'a' && C <= 'z') C = char(C - 'a' + 'A');
        for (const std::string& Name : {Rec.Name, Upper}) {
            tw::TDescr3Rec Got;
            if (!tw::ReadDescr(Internal, Name, Got) || !Same(Got, Rec)) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string Content(reinterpret_cast<const char*>(data), size);
    const std::string File = Folder() + "/Descr.QB3";
    std::ofstream(File, std::ios::binary | std::ios::trunc).write(Content.data(), std::streamsize(size));
    const std::string Internal = tw::ToInternalSpelling(Folder());
    tw::ClearDescrCache();
    const auto Expected = FirstRecords(Content);
    CheckAll(Internal, Expected);  // the first read fills the cache
    CheckAll(Internal, Expected);  // then from the cache
    tw::TDescr3Rec Missing;
    if (Expected.find("fuzz-new.htm") == Expected.end() && tw::ReadDescr(Internal, "fuzz-new.htm", Missing))
        std::abort();

    // Described again (the first name found) and a new record, then everything from the cache and
    // from the file the cache wrote.
    tw::TDescr3Rec New;
    New.Name = "Fuzz-New.htm";
    New.MIME = "text/html";
    New.OLen = 7;
    if (!tw::WriteDescr(Internal, New, false)) return 0;
    if (!Expected.empty()) {
        tw::TDescr3Rec Again = Expected.begin()->second;
        Again.MIME = "text/x-again";
        if (!tw::WriteDescr(Internal, Again, false)) return 0;
    }
    std::ifstream In(File, std::ios::binary);
    const std::string Written((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    const auto After = FirstRecords(Written);
    if (After.find("fuzz-new.htm") == After.end()) std::abort();
    CheckAll(Internal, After);
    tw::ClearDescrCache();
    CheckAll(Internal, After);

    // One input in sixteen grows the file past what the cache keeps whole: from then on the
    // cache keeps where the records lie and reads them from the file, which must answer the same.
    if (size == 0 || (data[0] & 0x0F) != 0) return 0;
    for (int I = 0; I < 2100; ++I) {
        tw::TDescr3Rec More;
        More.Name = "Fuzz-Large-" + std::to_string(I) + ".htm";
        More.OLen = std::uint32_t(I);
        if (!tw::WriteDescr(Internal, More, false)) return 0;
    }
    tw::TDescr3Rec Again = After.begin()->second;
    Again.MIME = "text/x-large";
    if (!tw::WriteDescr(Internal, Again, false)) return 0;
    std::ifstream Grown(File, std::ios::binary);
    const std::string Large((std::istreambuf_iterator<char>(Grown)), std::istreambuf_iterator<char>());
    const auto Last = FirstRecords(Large);
    if (Last.size() < 2100 || Last.at(tw::LowerAscii(Again.Name)).MIME != "text/x-large") std::abort();
    // The input's own records and a sample of the added ones.
    std::map<std::string, tw::TDescr3Rec> Checked;
    int Added = 0;
    for (const auto& [Lower, Rec] : Last)
        if (Lower.rfind("fuzz-large-", 0) != 0 || Added++ % 97 == 0) Checked.emplace(Lower, Rec);
    CheckAll(Internal, Checked);
    tw::ClearDescrCache();
    CheckAll(Internal, Checked);
    CheckAll(Internal, Checked);
    return 0;
}
