// URL map entries of saved files.
#include "engine/url_map_entry.h"

#include <charconv>

#include "engine/get_rec.h"
#include "foundation/strsearch.h"
#include "store/engine_globals.h"
#include "store/project.h"

namespace tw {

std::string UrlMapEntry(const TGetRec& Rec, std::int64_t Size) {
    // Built in one buffer: a line per saved file.
    char Level[16], Bytes[24];
    const char* const LevelEnd = std::to_chars(Level, Level + sizeof Level, Rec.AbsLev).ptr;
    const char* const BytesEnd = std::to_chars(Bytes, Bytes + sizeof Bytes, Size).ptr;
    std::string Line;
    Line.reserve(Rec.FName.size() + Rec.MIMEType.size() + Rec.Referer.size() +
                 std::size_t(LevelEnd - Level) + std::size_t(BytesEnd - Bytes) + 12);
    Line += Rec.FName;
    if (!Rec.MIMEType.empty()) {
        Line += '\t';
        Line += Rec.MIMEType;
        if (Rec.ScriptFile) {
            Line += '\t';
            Line += Rec.Referer;
        } else if (!Rec.URL.empty() && Rec.URL.back() == '/') {
            Line += "\t/";
        }
    }
    Line += "\tA=";
    Line.append(Level, std::size_t(LevelEnd - Level));
    Line += "\tFS=";
    Line.append(Bytes, std::size_t(BytesEnd - Bytes));
    return Line;
}

bool SavedFileGoesToUrlMap(const TGetRec& Rec) {
    const TDClass* P = Rec.Project;
    if (!P || Engine().NoMap || Rec.FName.empty()) return false;
    if (PosLower("nomap", P->AdditionalOptions) > 0) return false;
    return !(Rec.KeywordsNotFound && !(P->CFFlags & 1));
}

void AddSavedFileToUrlMap(TGetRec& Rec, std::int64_t Size) {
    TDClass* P = Rec.Project;
    if (!SavedFileGoesToUrlMap(Rec)) return;
    // The file may still be on its way into place (the file-save thread moves it): it is listed
    // all the same, and readers of the map skip what is missing.
    P->AddMapLine(UrlMapEntry(Rec, Size));
}

}  // namespace tw
