// URL values: one candidate stretch of the page becomes a found link (absolute in any of the
// encodings pages use, or relative to the base href, the referrer, the code base or the page)
// and is replaced in the saved page by the link to the saved file, the absolute URL or itself.
#include <cstring>

#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/file_names.h"
#include "foundation/strsearch.h"
#include "foundation/url_resolve.h"
#include "parse/html_walk.h"
#include "parse/parse_output.h"
#include "parse/parse_step.h"
#include "parse/tag_scan.h"
#include "parse/walk_helpers.h"
#include "store/local_link.h"
#include "store/local_to_url.h"
#include "store/project.h"
#include "store/url_db_iface.h"

namespace tw {

namespace {


enum class TValueForm : std::uint8_t { Relative, Root, Absolute };

// The local link of Url (link form, relative to the download folder); in export mode the
// exported link.
std::string LocalLinkName(ParseState& St, const std::string& Url) {
    bool Changed = false;
    std::string Name = UrlToLocalFileName(St.ParsedRec, Url, false, false, false, St.UrlDbSession,
                                          St.Substs, 0, true, 0, Changed);
    ApplyExportLinkRewrite(St, Name, static_cast<std::int32_t>(St.CurKind), false);
    return Name;
}

// An exported link that became an online URL (MHT, a missing file kept online).
bool IsOnlineLink(std::string_view Link) {
    const std::size_t Scheme = Link.find("://");
    return Scheme != std::string_view::npos && Scheme > 0 && Scheme < 8 &&
           Link.substr(0, Scheme).find_first_of("/.\\") == std::string_view::npos;
}

// Writes what replaces a handled value; Value is the cased value as found.
void WriteLink(ParseState& St, TValueForm Form, std::string_view Value, const char* EndP) {
    TLinkContext& C = LinkContext(St);
    TDClass* P = St.ParsedRec ? St.ParsedRec->Project : nullptr;
    St.TextPos = const_cast<char*>(EndP);
    if (!St.Writable) return;
    const std::string& Rewrite = C.LinkRewrite;
    if (!Rewrite.empty() && Rewrite[0] == '#') {
        OutWrite(St, Rewrite);
        return;
    }
    if (Rewrite.empty()) {
        OutWrite(St, Value);
        return;
    }
    // A local file (or share) named by a page from a server is no part of the copy: the link
    // stays as the page wrote it. A local name made of it would be read back by an update run
    // into a request to the server.
    if (StartsWithLower(Rewrite, "file:") && St.ParsedRec &&
        !StartsWithLower(St.ParsedRec->URL, "file:")) {
        OutWrite(St, Value);
        return;
    }
    if (St.ParsedRec && St.ParsedRec->KeepTargets) {
        OutWrite(St, P ? Rewrite : LocalLinkName(St, Rewrite));
        return;
    }
    const TLinkRewrite Mode = LinkTranslationMode(St);
    const TLinkTranslation Method = P ? P->LinkTranslation() : TLinkTranslation::Offline;
    bool Translate = !P;
    if (P && Method != TLinkTranslation::NoConversion && Mode != TLinkRewrite::Never) {
        Translate = Mode == TLinkRewrite::Always || C.LinkSeen;
        if (!Translate) {
            const std::string Local = LocalPathOfUrl(St, Rewrite);
            Translate = !Local.empty() && PathExists(Local);
        }
    }
    if (Translate) {
        std::string Local = LocalLinkName(St, Rewrite);
        std::string Link = IsOnlineLink(Local) ? Local : MakeRelativeLink(St, Local);
        if (Link.empty()) Link = "./";
        for (int I = 0; I < C.ExtraUpCount; ++I) OutWrite(St, "../");
        if (!C.SkipLocalLink) OutWrite(St, Link);
        if (St.CurKind == TLinkKind::lkPage || St.CurKind == TLinkKind::lkFrame)
            C.LastLocalLink = Link;
        return;
    }
    // Not translated.
    if (Method == TLinkTranslation::NoConversion ||
        (Method == TLinkTranslation::Mixed && Form == TValueForm::Relative)) {
        OutWrite(St, Form == TValueForm::Absolute ? std::string_view(Rewrite) : Value);
        return;
    }
    OutWrite(St, Rewrite);
    if (St.CurKind == TLinkKind::lkPage && P && P->LTNoFollow) {
        // The closing quote, then the attribute.
        if (EndP < St.TextEnd && (*EndP == '"' || *EndP == '\'')) {
            OutWrite(St, ToOrigPos(St, EndP), 1);
            St.TextPos = const_cast<char*>(EndP + 1);
        }
        OutWrite(St, " rel=\"nofollow\"");
    }
}

// True when the page being parsed is a saved copy whose links were written as local names (not a
// fresh download in a temporary file, not an unchanged ".primary" copy, not a body in memory):
// its relative links then name saved files and are read back into URLs.
bool LinksArePremapped(const ParseState& St) {
    const TDClass* P = St.ParsedRec ? St.ParsedRec->Project : nullptr;
    return !St.NoLinkPrecompute && !St.DeleteSource &&
           !(P && P->LinkTranslation() == TLinkTranslation::NoConversion);
}

// A relative link of a saved page that climbs out of the page's folders. Text has its leading
// "../" groups in "/" form. When it climbs exactly to the download folder, the rest is a saved
// local path whose first segment is a host folder: answers its URL. A climb past the host folder
// is cut back so that it stops at the page's host folder.
std::string LocalLinkToUrl(ParseState& St, std::string& Text, std::int32_t PageDepth) {
    std::int32_t Up = 0;
    while (Text.compare(size_t(Up) * 3, 3, "../") == 0) ++Up;
    // Without a known depth (a record that never had its local name worked out) the climb is
    // left as it is.
    if (Up == 0 || PageDepth <= 0 || Up < PageDepth) return {};
    const bool Premapped = LinksArePremapped(St);
    std::string Resolved;
    if (Up == PageDepth && Premapped) {
        std::string Path = Text.substr(size_t(Up) * 3);
        TDClass* P = St.ParsedRec ? St.ParsedRec->Project : nullptr;
        if (P && IsHashedLocalName(Path) && St.UrlDbSession) {
            std::string Stored = LowerAscii(Path);
            if (LookupUrlOfFile(Stored, St.UrlDbSession)) Resolved = Stored;
        }
        // The local form of a file: link, written by versions that turned such links into local
        // names: read back as the file: link it was (never fetched from a server's page), not
        // as a path on the page's server.
        if (Resolved.empty() && (StartsWithLower(Path, "file@/") || StartsWithLower(Path, "file@\\")))
            Resolved = "file://" + Path.substr(5);
        if (Resolved.empty()) {
            std::string Scheme = "http://";
            static constexpr std::pair<std::string_view, std::string_view> kSchemeFolders[] = {
                {"ftp@", "ftp://"}, {"https@", "https://"}, {"mms@", "mms://"},
                {"rtsp@", "rtsp://"}, {"flex@", "flex://"}, {"pnm@", "pnm://"}};
            for (const auto& [Folder, S] : kSchemeFolders)
                if (StartsWithLower(Path, Folder)) {
                    Scheme = std::string(S);
                    Path.erase(0, Folder.size());
                    break;
                }
            const size_t SegEnd = std::min(Path.find_first_of("/\\"), Path.size());
            for (size_t I = 0; I < SegEnd; ++I)
                if (Path[I] == '+') Path[I] = ':';
            size_t Dots = 0;
            for (size_t I = 0; I < SegEnd; ++I)
                if (Path[I] == '.') ++Dots;
            if (Dots >= 2 || (Dots == 1 && SegEnd < Path.size())) {
                UnescapeLocalName(Path, false, false);
                Resolved = Scheme + Path;
            }
        }
    }
    if (Up > PageDepth || (Up == PageDepth && ((St.ParseFlags & 0x10) || St.NoLinkPrecompute)))
        Text.erase(0, size_t(Up - PageDepth + 1) * 3);
    return Resolved;
}

// Non-link schemes of relative values.
constexpr std::string_view kNonLinkSchemes[] = {
    "opera:", "mailto:", "mailto&#58;", "mailto&#058;", "file:", "telnet:", "gopher:", "data:",
    "about:", "res:", "ed2k:", "book:", "irc:", "mk:@", "javascript:", "tel:", "sms:"};

}  // namespace

TGetRec* ScanTagForUrls(ParseState& St, const char*& P, const char* EndP, bool InScript,
                        bool WantRecord, bool FreeUnqueued, bool LevelRuleOff, bool ScriptFile) {
    TLinkContext& C = LinkContext(St);
    C.ResolvedUrl.clear();
    C.LinkRewrite.clear();
    if (!P || !EndP || EndP < P || P < St.LowText || EndP > St.TextEnd) return nullptr;
    // Everything before the value is written first.
    WriteUpTo(St, P);
    std::string_view Low(P, size_t(EndP - P));
    std::string_view Cased(ToOrigPos(St, P), Low.size());
    auto CopyThrough = [&]() -> TGetRec* {
        WriteUpTo(St, EndP);
        P = EndP;
        return nullptr;
    };
    if (Low.size() > kMaxLinkValue) return CopyThrough();
    if (InScript && Low.starts_with(" http://")) {
        Low.remove_prefix(1);
        Cased.remove_prefix(1);
        WriteUpTo(St, P + 1);
    }
    // Leading entity line breaks.
    while (Low.starts_with("&#xa;") || Low.starts_with("&#xd;")) {
        const size_t N = Low.starts_with("&#xa;") ? 5 : 5;
        Low.remove_prefix(N);
        Cased.remove_prefix(N);
        while (!Low.empty() && Low[0] == ' ') {
            Low.remove_prefix(1);
            Cased.remove_prefix(1);
        }
    }
    // Values that are not links.
    if (Low.empty() || Low.starts_with("data:") || Low.starts_with("mailto:") ||
        Low.starts_with("{{") || Low.ends_with("}}") || (!InScript && Low.starts_with("'+")) ||
        Low.starts_with("javascript:") || Low.starts_with("about:"))
        return CopyThrough();
    if (Low.starts_with("#") && !(St.ParsedRec && St.ParsedRec->SingleFile)) return CopyThrough();

    // Absolute forms.
    std::string Url;
    TValueForm Form = TValueForm::Relative;
    const std::string_view Work = Cased;
    const TLowerHead Lw(Work);
    if (InScript && Lw.StartsWith("http%3a//")) {
        Url = "http://";
        Url += Work.substr(9);
        Form = TValueForm::Absolute;
    } else if (Lw.StartsWith("http:\\\\")) {
        Url = "http://";
        Url += Work.substr(7);
        Form = TValueForm::Absolute;
    } else if (InScript && (Lw.StartsWith("http:\\/\\/") || Lw.StartsWith("https:\\/\\/"))) {
        Url = FastStringReplace(Work, "\\/", "/", rfReplaceAll);
        Form = TValueForm::Absolute;
    } else if (Lw.StartsWith("//")) {
        const bool Https = St.ParsedRec && StartsWithLower(St.ParsedRec->URL, "https://");
        Url = Https ? "https:" : "http:";
        Url += Work;
        Form = TValueForm::Absolute;
    } else if (Lw.StartsWith("http&#58;") || Lw.StartsWith("https&#x3a;") ||
               Lw.StartsWith("http:\\u002f\\u002f") || Lw.StartsWith("https:\\u002f\\u002f")) {
        Url = DecodeUrlEscapes(Work);
        Form = TValueForm::Absolute;
    } else if (InScript && (Lw.StartsWith("http:\\x2f\\x2f") || Lw.StartsWith("http%3a%2f%2f") ||
                            Lw.StartsWith("http\\x3a\\x2f\\x2f"))) {
        Url = FastStringReplace(Work, "\\x2f", "/", rfReplaceAll | rfIgnoreCase);
        Url = FastStringReplace(Url, "\\x3d", "=", rfReplaceAll | rfIgnoreCase);
        Url = FastStringReplace(Url, "\\x3a", ":", rfReplaceAll | rfIgnoreCase);
        if (StartsWithLower(Url, "http%3a%2f%2f")) Url = DecodeUrlEscapes(Url);
        Form = TValueForm::Absolute;
    } else if (Lw.StartsWith("http://") || Lw.StartsWith("https://") ||
               Lw.StartsWith("ftp://") || Lw.StartsWith("mms://") ||
               Lw.StartsWith("mmst://") || Lw.StartsWith("rtsp://") ||
               Lw.StartsWith("flex://") || Lw.StartsWith("pnm://") ||
               Lw.StartsWith("file://")) {
        Url = Work;
        Form = TValueForm::Absolute;
    } else if (Lw.StartsWith("\\\\")) {
        Url = "file://";
        Url += Work;
        Form = TValueForm::Absolute;
    }
    if (Form == TValueForm::Absolute) {
        if (InScript) {
            Url = FastStringReplace(Url, "\\u0026", "&amp;", rfReplaceAll | rfIgnoreCase);
            Url = FastStringReplace(Url, "\\u002f", "/", rfReplaceAll | rfIgnoreCase);
            Url = FastStringReplace(Url, "\\/", "/", rfReplaceAll);
        }
        if (C.MmsList || St.MediaMetaFile) {
            if (St.MediaMetaFile && StartsWithLower(Url, "http://") &&
                (Url.ends_with("/") || StartsWithLower(Url.substr(Url.size() - 4), ".asx") ||
                 Url.ends_with("asf")))
                Url = "mms://" + Url.substr(7);
        }
        if (!St.ArchivePrefixShort.empty())
            Url = FastStringReplace(Url, "/http://", "/", rfReplaceAll | rfIgnoreCase);
    } else {
        // Schemes that are not followed.
        for (auto S : kNonLinkSchemes)
            if (S[0] == Lw.First() && Lw.StartsWith(S)) {
                if (St.ParsedRec && St.ParsedRec->Project && S.starts_with("mailto")) {
                    std::string Addr = DecodeUrlEscapes(Work);
                    const size_t Colon = Addr.find(':');
                    Addr = Colon == std::string::npos ? Addr : Addr.substr(Colon + 1);
                    (void)Addr;  // e-mail collection belongs to the project's own switch
                }
                return CopyThrough();
            }
        // Another scheme (a letter run up to ":" before any "/", "?", "#"): not a link we follow.
        const std::string Scheme = UrlSchemeOf(Work);
        if (!Scheme.empty() && Scheme != "http" && Scheme != "https") return CopyThrough();
        Form = (Lw.StartsWith("/") || Lw.StartsWith("\\") || Lw.StartsWith("http:/") ||
                Lw.StartsWith("\\u002f") || Lw.StartsWith("&#x2f;"))
                   ? TValueForm::Root
                   : TValueForm::Relative;
        std::string Text(Work);
        if (StartsWithLower(Text, "http:") && !StartsWithLower(Text, "http://")) Text.erase(0, 5);
        if (StartsWithLower(Text, "\\u002f") || StartsWithLower(Text, "&#x2f;")) Text = DecodeUrlEscapes(Text);
        if (InScript) {
            Text = FastStringReplace(Text, "\\u0026", "&amp;", rfReplaceAll | rfIgnoreCase);
            Text = FastStringReplace(Text, "\\u002f", "/", rfReplaceAll | rfIgnoreCase);
            Text = FastStringReplace(Text, "\\/", "/", rfReplaceAll);
        }
        if (Form == TValueForm::Root) Text = NormalizeSlashes(Text);
        // Leading "..\" groups become "../".
        for (size_t I = 0; Text.size() - I >= 3 && Text[I] == '.' && Text[I + 1] == '.' &&
                           (Text[I + 2] == '\\' || Text[I + 2] == '/');
             I += 3)
            Text[I + 2] = '/';
        while (!Text.empty() && Text[0] == ' ') Text.erase(0, 1);
        // A saved page's links name saved files: read them back as URLs.
        std::string SavedUrl;
        if (Form == TValueForm::Relative && St.ParsedRec) {
            const std::int32_t PageDepth = St.UseRefererPath ? St.RefererDepth
                                           : C.HasBase       ? C.BaseDepth
                                                             : St.ParsedRec->Depth;
            SavedUrl = LocalLinkToUrl(St, Text, PageDepth);
        }
        if (LinksArePremapped(St)) UnescapeLocalName(Text, false, false);
        // The base: the referrer (for XML pages and referrer-based kinds), the base href, the
        // applet's code base, or the page.
        std::string_view Base = St.ParsedRec ? std::string_view(St.ParsedRec->URL) : std::string_view();
        const bool RefBase = (St.UseRefererBase || St.XmlPage) && !St.WapPage &&
                             !St.Ref.Host.empty() && St.ParsedRec &&
                             !St.ParsedRec->Referer.empty();
        if (RefBase)
            Base = St.ParsedRec->Referer;
        else if (C.HasBase)
            Base = C.BaseFull;
        else if (C.CodeBaseActive && !C.CodeBase.empty() && Form == TValueForm::Relative)
            Base = C.CodeBase;
        Url = SavedUrl.empty() ? ResolveUrlReference(Base, Text, true) : SavedUrl;
    }
    C.LinkSeen = true;
    TGetRecPtr Rec(new TGetRec);
    Rec->URL = std::move(Url);
    bool Consulted = false;
    TGetRec* Result = AddFoundLink(St, std::move(Rec), InScript, ScriptFile, Consulted,
                                   FreeUnqueued, WantRecord, false, LevelRuleOff);
    WriteLink(St, Form, std::string_view(ToOrigPos(St, P), size_t(EndP - P)), EndP);
    P = EndP;
    C.ExtraUpCount = 0;
    C.SkipLocalLink = false;
    return Result;
}

// ---- CSS url() ---------------------------------------------------------------------------------

void ExtractCssUrls(ParseState& St, const char*& Cursor) {
    TLinkContext& C = LinkContext(St);
    const char* End = C.ScriptEnd && C.ScriptEnd <= St.TextEnd ? C.ScriptEnd : St.TextEnd;
    const char* P = Cursor;
    if (!P || P < St.TextPos || P >= End) return;
    // Blanks, quotes and "(" before the value.
    while (P < End && (static_cast<unsigned char>(*P) < '!' || *P == '"' || *P == '\'' || *P == '('))
        ++P;
    if (P >= End) {
        Cursor = End;
        return;
    }
    // The delimiter.
    char Delim = ' ';
    if (P > St.LowText && (P[-1] == '"' || P[-1] == '\'')) Delim = P[-1];
    bool Entity = false;
    if (size_t(End - P) >= 6 && std::memcmp(P, "&quot;", 6) == 0) {
        P += 6;
        Delim = '&';
        Entity = true;
    }
    (void)Entity;
    // Text before the value.
    WriteUpTo(St, P);
    // The value's end.
    const char* E = P;
    if (Delim == ' ') {
        int Depth = 0;
        while (E < End) {
            const char Ch = *E;
            if (Ch == ';' && !(E - P >= 4 && std::memcmp(E - 4, "&amp", 4) == 0)) break;
            if (static_cast<unsigned char>(Ch) <= ' ' || Ch == '"' || Ch == '\'') break;
            if (Ch == '(') ++Depth;
            if (Ch == ')') {
                if (Depth == 0 || (E + 1 < End && E[1] == ';')) break;
                --Depth;
            }
            ++E;
        }
    } else {
        while (E < End && static_cast<unsigned char>(*E) >= ' ' && *E != Delim) ++E;
    }
    // Hand the value on.
    if (E > P && *P != ')') {
        const std::string_view V(P, size_t(E - P));
        TTagEntry* Row = St.CurTag >= 0 ? &St.TagTable[size_t(St.CurTag)] : nullptr;
        const std::int32_t SavedStep = Row ? Row->LevelStep : 0;
        if (Row && (V.ends_with(".css") || V.ends_with(".png") || V.ends_with(".gif") ||
                    V.ends_with(".jpg")))
            Row->LevelStep = 0;
        const size_t DataImg = V.find("/data:image");
        if (DataImg != std::string_view::npos) {
            // Drop the text up to and including that "/", keep the rest.
            St.TextPos = const_cast<char*>(P + DataImg + 1);
            WriteUpTo(St, E);
        } else {
            const char* Q = P;
            const TLinkKind SavedKind = St.CurKind;
            St.CurKind = TLinkKind::lkEmbedded;
            ScanTagForUrls(St, Q, E, false, false, true, false, false);
            St.CurKind = SavedKind;
        }
        if (Row) Row->LevelStep = SavedStep;
    }
    // The rest of the value is copied, and scanning goes on after it.
    if (St.TextPos < E) WriteUpTo(St, E);
    Cursor = E;
}

void ScanCssText(ParseState& St, const char* From, const char* To) {
    TLinkContext& C = LinkContext(St);
    if (!From || !To || To <= From || From < St.TextPos || To > St.TextEnd) return;
    const char* SavedEnd = C.ScriptEnd;
    C.ScriptEnd = To;
    const char* P = From;
    while (P < To) {
        const void* U = memmem(P, size_t(To - P), "url(", 4);
        const void* I = memmem(P, size_t(To - P), "@import", 7);
        const char* Up = static_cast<const char*>(U);
        const char* Ip = static_cast<const char*>(I);
        if (!Up && !Ip) break;
        const char* Cursor;
        if (Up && (!Ip || Up < Ip)) {
            Cursor = Up + 4;
        } else {
            Cursor = Ip + 7;
            while (Cursor < To && (*Cursor == ' ' || *Cursor == '\t')) ++Cursor;
            if (Cursor < To && (*Cursor == '"' || *Cursor == '\'')) {
                ++Cursor;
            } else {
                P = Cursor;  // "@import url(...)" is met by the url( search
                continue;
            }
        }
        if (Cursor < St.TextPos) Cursor = St.TextPos;
        const char* Before = Cursor;
        ExtractCssUrls(St, Cursor);
        P = Cursor > Before ? Cursor : Before + 1;
    }
    C.ScriptEnd = SavedEnd;
}

}  // namespace tw
