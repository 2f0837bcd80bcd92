// Fuzz target for the folder description file walk: every record found must lie inside the
// data, decode without reading outside it, and encode back to a record the walk reads the same;
// a new record put where the walk ended (end or broken tail) must be found afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/strsearch.h"
#include "store/descr_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string Content(reinterpret_cast<const char*>(data), size);
    std::size_t Expected = 0;
    const tw::DescrWalkEnd End = tw::WalkDescr(Content, [&](const tw::DescrRecordView& R) {
        if (R.Start != Expected || R.Next <= R.Start || R.Next > Content.size() ||
            R.FixedStart + tw::kDescrFixedSize > R.Next)
            std::abort();
        Expected = R.Next;
        tw::TDescr3Rec Rec;
        tw::DecodeDescrRecord(Content, R, Rec);
        if (Rec.Modf.size() > tw::kDescrModfMax || Rec.MIME.size() > tw::kDescrMimeMax) std::abort();
        const std::string Again = tw::EncodeDescrRecord(Rec);
        int Count = 0;
        tw::WalkDescr(Again, [&](const tw::DescrRecordView& R2) {
            tw::TDescr3Rec Back;
            tw::DecodeDescrRecord(Again, R2, Back);
            if (Back.Name != Rec.Name || Back.Data != Rec.Data || Back.MIME != Rec.MIME ||
                Back.Modf != Rec.Modf || Back.OLen != Rec.OLen || Back.Stamp != Rec.Stamp)
                std::abort();
            ++Count;
            return true;
        });
        if (Count != 1) std::abort();
        return true;
    });
    if (End.BrokenTail ? End.TailStart != Expected : Expected != Content.size()) std::abort();

    // A new record where a writer puts it is found by the next walk.
    tw::TDescr3Rec New;
    New.Name = "fuzz-new.htm";
    New.MIME = "text/html";
    std::string Written = Content.substr(0, End.BrokenTail ? End.TailStart : Content.size());
    const std::string Record = tw::EncodeDescrRecord(New);
    if (End.BrokenTail && End.TailStart + Record.size() < Content.size())
        Written += Record + Content.substr(End.TailStart + Record.size());
    else
        Written += Record;
    bool Found = false;
    tw::WalkDescr(Written, [&](const tw::DescrRecordView& R) {
        Found |= tw::LowerAscii(Written.substr(R.Start + 12, R.NameLen)) == "fuzz-new.htm";
        return true;
    });
    if (!Found) std::abort();
    return 0;
}
