// URL map entries of saved files.
#include "engine/url_map_entry.h"

#include "engine/get_rec.h"
#include "foundation/strsearch.h"
#include "store/engine_globals.h"
#include "store/project.h"

namespace tw {

std::string UrlMapEntry(const TGetRec& Rec, std::int64_t Size) {
    std::string Line = Rec.FName;
    if (!Rec.MIMEType.empty()) {
        Line += "\t" + Rec.MIMEType;
        if (Rec.ScriptFile) Line += "\t" + Rec.Referer;
        else if (!Rec.URL.empty() && Rec.URL.back() == '/') Line += "\t/";
    }
    Line += "\tA=" + std::to_string(Rec.AbsLev) + "\tFS=" + std::to_string(Size);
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
