// Link acceptance: a found link becomes a download record that inherits its level, referrer and
// project from the page, passes the project's filters and is queued, or is refused with a reason.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/completion.h"
#include "engine/queue_manager.h"
#include "engine/skipped_links.h"
#include "engine/url_normalize.h"
#include "foundation/file_names.h"
#include "foundation/masks.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "net/http_client_request.h"
#include "parse/html_walk.h"
#include "parse/parse_step.h"
#include "parse/parser_thread.h"
#include "parse/tag_scan.h"
#include "store/local_link.h"
#include "store/local_path.h"
#include "store/project.h"
#include "store/url_db_iface.h"

namespace tw {

namespace {

bool EndsCI(std::string_view S, std::string_view P) {
    if (P.empty()) return true;
    return S.size() >= P.size() && StartsWithLower(S.substr(S.size() - P.size()), P);
}
bool Has(std::string_view S, std::string_view P) { return S.find(P) != std::string_view::npos; }

// The host names of two absolute URLs, compared without case.
bool SameHost(std::string_view A, std::string_view B) {
    HttpClientRequest Ra, Rb;
    Ra.SetURL(A);
    Rb.SetURL(B);
    return !Ra.Host().empty() && LowerAscii(Ra.Host()) == LowerAscii(Rb.Host());
}

int HexVal(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// "\x" followed by two hex digits becomes the byte, while the escape starts before the last
// four characters; a pair that decodes to 0 (or is not hex) stops.
void UnescapeScriptHex(std::string& Url) {
    size_t Pos = Url.find("\\x");
    while (Pos != std::string::npos && Url.size() >= 4 && Pos < Url.size() - 4) {
        const int H = HexVal(Url[Pos + 2]), L = HexVal(Url[Pos + 3]);
        if (H < 0 || L < 0 || (H == 0 && L == 0)) break;
        Url.replace(Pos, 4, 1, char(H * 16 + L));
        Pos = Url.find("\\x", Pos);
    }
}

bool IsPageKindForLevel(TLinkKind K) {
    switch (K) {
        case TLinkKind::lkPage: case TLinkKind::lkParam: case TLinkKind::lkOption:
        case TLinkKind::lkFormAction: case TLinkKind::lkLinkTag: case TLinkKind::lkScript:
        case TLinkKind::lkFrame:
            return true;
        default:
            return false;
    }
}

// A URL that names a file (the script level rule).
bool LooksLikeFile(const ParseState& St, std::string_view Url) {
    static constexpr std::string_view Markers[] = {
        ".com", ".org", ".ca", ".dk", ".se", ".au", ".nl", ".de", ".cn", ".net", ".stm",
        ".shtm", ".htm", ".asp", ".jsp", ".cgi", ".php", ".dll", ".jhtm", ".cfm", "/?"};
    const bool Swf = Has(Url, ".swf?");
    if (!Swf)
        for (auto M : Markers)
            if (Has(Url, M)) return false;
    if (!Url.empty() && Url.back() == '/') return false;
    // A file extension in the last path segment.
    std::string_view Path = Url.substr(0, std::min(Url.find_first_of("?#"), Url.size()));
    const size_t Slash = Path.find_last_of('/');
    const std::string_view Last = Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
    if (Last.find('.') == std::string_view::npos) return false;
    const auto& C = *St.Links;
    if (C.ScriptHrefValue && !Swf) {
        return Url.ends_with(".css") || Url.ends_with(".dtd") || Url.ends_with(".xsl") ||
               Url.ends_with(".asf") || Url.ends_with(".swf");
    }
    return true;
}

// Hands an accepted record on; the result is the record when it is still alive.
TGetRec* Deliver(ParseState& St, TGetRecPtr Rec) {
    TLinkContext& C = LinkContext(St);
    if (C.Collect) {
        C.Collect->push_back(std::move(Rec));
        return C.Collect->back().get();
    }
    if (St.Parser) {
        TGetRec* Raw = Rec.release();
        TParser::AddLink(St.Parser, Raw, C.ForceFoundLinks);
        return Raw;
    }
    // The queue takes a record of a project whatever it answers: a stopping queue, a URL seen
    // already or a block spilled to disk frees it at once, so it is alive only on true.
    TQueueManager* Q = QueueManager();
    if (!Q || !Rec->Project) return nullptr;
    TGetRec* Raw = Rec.release();
    return Q->Requeue(Raw, true, true, true) ? Raw : nullptr;
}

}  // namespace

TLinkContext& LinkContext(ParseState& State) {
    if (!State.Links) State.Links = std::make_shared<TLinkContext>();
    return *State.Links;
}

TGetRec* AddFoundLink(ParseState& St, TGetRecPtr NewRec, bool ScriptContext, bool ScriptFile,
                      bool& Consulted, bool FreeUnqueued, bool NoQueue, bool NoDirExplore,
                      bool LevelRuleOff) {
    Consulted = false;
    if (!NewRec) return nullptr;
    TLinkContext& C = LinkContext(St);
    TGetRec* ParentP = St.ParsedRec;
    if (!ParentP) return nullptr;
    TGetRec& Parent = *ParentP;
    TGetRec& R = *NewRec;
    TDClass* Project = Parent.Project;
    ++C.Found;

    // A link of a forced page is forced too; a pass that only relocates follows nothing.
    R.Forced = Parent.Forced;
    if (St.RelocateOnly) return nullptr;
    // A value too long to be a link is not followed.
    if (R.URL.size() > kMaxLinkValue) return nullptr;

    // Code page.
    if (C.PageCodePage > 0) R.URL = CodePageToUtf8(C.PageCodePage, R.URL);

    // Pre-mapping.
    if (Project && !C.ResolvedUrl.empty()) {
        R.URL = C.ResolvedUrl;
    } else if (Project && !St.NoLinkPrecompute && !St.DeleteSource &&
               Project->LinkTranslation() != TLinkTranslation::NoConversion) {
        RemoveDotSegments(R.URL);
        if (StartsWithLower(R.URL, "https://https?"))
            R.URL.erase(8, 6);
        else if (StartsWithLower(R.URL, "http://https?"))
            R.URL.erase(7, 6);
        if (!St.DefaultDoc.empty() && R.URL.size() > St.DefaultDoc.size() &&
            EndsCI(R.URL, LowerAscii(St.DefaultDoc)) &&
            R.URL[R.URL.size() - St.DefaultDoc.size() - 1] == '/')
            R.URL.resize(R.URL.size() - St.DefaultDoc.size());
    }
    C.ResolvedUrl.clear();
    C.LinkRewrite.clear();

    // Script escapes.
    if (ScriptContext) UnescapeScriptHex(R.URL);

    // Flags from the parse state.
    const TLinkKind Kind = St.CurKind;
    R.NotHTML = !(Kind == TLinkKind::lkPage || Kind == TLinkKind::lkFrame);
    R.Img = Parent.Img;
    R.IsImage = Kind == TLinkKind::lkEmbedded;
    R.FromImgTag = St.CurTag == 0;
    R.KeepAmp = (St.ParseFlags & 0x40) != 0;
    R.FromStylesheet = C.StylesheetLink;
    if (Project && C.StylesheetLink) {
        TFTRec& U = Project->FT[6];
        if (("\n" + U.Exts + "\n").find("\ncss\n") != std::string::npos) {
            R.ContentGroup = &U;
            R.GroupFixed = true;
        }
    }

    // Content filter.
    bool ContentFiltered = false;
    if (Project && Parent.KeywordsSearched && !Project->CFKeywords.empty()) {
        const bool NotFound = Parent.KeywordsNotFound;
        if ((NotFound && !(Project->CFFlags & 2)) || (!NotFound && (Project->CFFlags & 0x40))) {
            R.Img = false;
            if (R.IsImage || R.FromStylesheet || (ScriptContext && EndsCI(R.URL, ".js"))) {
                if (R.RejectCode == TRejectReason::None) R.RejectCode = TRejectReason::ContentFilter;
                ContentFiltered = true;
            }
        }
    }

    // Applets: the record is a class file.
    if (Kind == TLinkKind::lkApplet) {
        R.JavaClass = true;
        if (EndsCI(R.URL, ".java")) R.URL.replace(R.URL.size() - 5, 5, ".class");
        if (!C.CodeBase.empty()) R.ClassBase = C.CodeBase;
    }

    // Levels.
    const TTagEntry* Row = St.CurTag >= 0 ? &St.TagTable[size_t(St.CurTag)] : nullptr;
    const bool LevelStep = Row && Row->LevelStep != 0;
    R.AbsLev = Parent.AbsLev;
    if (Parent.Lev > 0) {
        if (LevelStep || ScriptContext) {
            R.Lev = Parent.Lev - 1;
            R.AbsLev = Parent.AbsLev + 1;
        } else {
            R.Lev = Parent.Lev;
        }
    } else {
        R.Lev = 0;
        // With no levels left the page's links are refused or expected to be images: from now
        // on a link found again with more levels is followed again.
        if (Project) TParser::LevelsDecide(St.Parser, *Project);
    }
    bool Beyond = Parent.Lev <= 0 && IsPageKindForLevel(Kind) && LevelStep;
    R.ExpectImage = Parent.Lev <= 0 && !Beyond;

    // Fixed rewrites.
    if (!St.ArchivePrefix.empty() && StartsWithLower(R.URL, "http://") &&
        !StartsWithLower(R.URL, LowerAscii(St.ArchivePrefix.substr(0, St.ArchivePrefix.find('/', 8)))))
        R.URL = St.ArchivePrefix + R.URL.substr(7);
    if (StartsWithLower(R.URL, "http://") && R.URL.find('/', 7) == std::string::npos) R.URL += '/';
    if (ScriptContext && Has(R.URL, "file=") && Has(R.URL, ".flv&")) {
        std::string V = R.URL.substr(R.URL.find("file=") + 5);
        V.resize(std::min(V.find('&'), V.size()));
        R.URL = V;
    }
    if (C.UrlParamPlayer) {
        const size_t P = R.URL.find("&url=");
        if (P != std::string::npos) {
            R.URL.erase(0, P + 5);
            R.URL.resize(std::min(R.URL.find('&'), R.URL.size()));
        }
    }

    // Script level rule.
    if (ScriptContext && !LevelRuleOff && Parent.Lev <= 0 && LevelStep) {
        const std::size_t Off = St.TextPos && St.TextPos >= St.LowText ? St.OffsetOf(St.TextPos) : 0;
        const bool AfterSrc = Off >= 6 && std::memcmp(St.LowText + Off - 6, " src=\"", 6) == 0;
        if (!AfterSrc && !LooksLikeFile(St, R.URL)) Beyond = true;
    }
    // Media, script and style-sheet files named in a script are never beyond the level.
    if (Project && ScriptContext) {
        static constexpr std::string_view Media[] = {".flv", ".jpg", ".gif", ".png", ".mp4",
                                                     ".mp3", ".js",  ".css", ".jpeg", ".mpg"};
        for (auto M : Media)
            if (EndsCI(R.URL, M)) Beyond = false;
    }
    // Addresses of an MMS list are MMS streams.
    if (C.MmsList && StartsWithLower(R.URL, "http://")) R.URL = "mms://" + R.URL.substr(7);

    // Inheritance.
    R.InitWay = Parent.InitWay;
    // The parent's credentials and cookie are handed on only after normalisation, and only to
    // links on the parent's own server (below): a page must not make the program send the
    // user's password or session to another host it links to.
    R.URLPsw.clear();
    R.ScriptFile = ScriptFile || (Parent.ScriptFile && EndsCI(R.URL, ".js"));
    if ((EndsCI(Parent.URL, ".swf") && EndsCI(R.URL, ".swf")) || Parent.ScriptFile ||
        (St.XmlPage && Parent.UseRefererForXML))
        R.Referer = Parent.Referer;
    else
        R.Referer = Parent.URL;
    R.Project = Project;
    R.NewLev = R.NewLev || Parent.NewLev;
    R.UseRefererForXML = Kind == TLinkKind::lkParam || (St.XmlPage && Parent.UseRefererForXML);
    R.LinkKind = Kind;
    R.UnicodeNames = Parent.UnicodeNames;

    // Streams.
    if (St.MediaMetaFile && Parent.StartingURL &&
        (StartsWithLower(Parent.URL, "http://") || StartsWithLower(Parent.URL, "mms://") ||
         StartsWithLower(Parent.URL, "mmst://")) &&
        (StartsWithLower(R.URL, "mms://") || StartsWithLower(R.URL, "rtsp://") || StartsWithLower(R.URL, "mmst://") ||
         StartsWithLower(R.URL, "pnm://")))
        R.StartingURL = true;

    // Link text.
    if (Row && !ScriptContext && Kind != TLinkKind::lkFormAction && Row->Found &&
        Row->Found >= St.LowText && Row->Found < St.TextEnd) {
        if (R.LName.empty()) R.LName = TagLinkText(St, Row->Found);
        if (R.LName.empty() && Kind == TLinkKind::lkEmbedded) R.LName = TagAltText(St, Row->Found);
        if (Kind == TLinkKind::lkPage) {
            const std::string N = TagNameText(St, Row->Found);
            if (!N.empty()) R.LName += (R.LName.empty() ? "" : " ") + N;
        }
    }

    // Found links that name a local file are followed only from local pages; so are UNC paths.
    bool Accepted = false;
    std::string Fragment;
    if (StartsWithLower(R.URL, "file:") && !StartsWithLower(Parent.URL, "file:")) {
        if (R.RejectCode == TRejectReason::None) R.RejectCode = TRejectReason::Unsafe;
    } else if (Kind == TLinkKind::lkEmbedded && Project &&
               (Project->FT[ftImages].Skip || !R.Img) &&
               !(R.GroupFixed && R.ContentGroup && R.ContentGroup != &Project->FT[ftImages])) {
        // Images of a disabled group are refused.
        // The URL is still normalised for the rewritten link; the refusal stays that of the
        // file filters.
        const TRejectReason Code =
            R.RejectCode != TRejectReason::None ? R.RejectCode : TRejectReason::FileFilters;
        NormalizeFoundLinkUrl(R, Fragment, !St.NoLinkPrecompute, true, ScriptContext, St.Substs,
                              C.LinkRewrite, St.XmlPage);
        R.RejectCode = Code;
    } else {
        Accepted = NormalizeFoundLinkUrl(R, Fragment, !St.NoLinkPrecompute, true, ScriptContext,
                                         St.Substs, C.LinkRewrite, St.XmlPage);
        if (Kind == TLinkKind::lkPage || Kind == TLinkKind::lkFrame) {
            if (!C.LinkRewrite.empty()) C.LinkRewrite += Fragment;
            C.LastPageLink = C.LinkRewrite;
        } else if (ScriptContext && !C.LinkRewrite.empty()) {
            // A link in a script or JSON string keeps the place in the page it points to.
            C.LinkRewrite += Fragment;
        }
        if (ScriptContext) {
            R.URL = FastStringReplace(R.URL, "%3F", "?", rfReplaceAll | rfIgnoreCase);
            R.URL = FastStringReplace(R.URL, "%3D", "=", rfReplaceAll | rfIgnoreCase);
            R.URL = FastStringReplace(R.URL, "%26", "&", rfReplaceAll | rfIgnoreCase);
        }
    }

    // Credentials a link carries itself were taken by the normalisation; the inherited ones go
    // only to the same scheme, host and port, the inherited cookie only to the same host.
    if (R.URLPsw.empty() && !Parent.URLPsw.empty() && SameOrigin(Parent.URL, R.URL))
        R.URLPsw = Parent.URLPsw;
    if (!Parent.Cookie.empty() && SameHost(Parent.URL, R.URL)) R.Cookie = Parent.Cookie;

    // Overrides.
    if (ContentFiltered) Accepted = false;
    if (Beyond && Project && Parent.Lev <= 0 && R.NewLev && R.ContentGroup == &Project->FT[ftImages] &&
        Project->FT[ftImages].Where() != TGroupLocation::ServerRules)
        Beyond = false;
    if (Accepted && St.VisualBlocks) {
        const bool UserOrImages =
            Project && (R.ContentGroup == &Project->FT[ftUDef] || R.ContentGroup == &Project->FT[ftImages]);
        const std::int64_t Off =
            St.TextPos ? std::int64_t(St.OffsetOf(St.TextPos)) + 1 : 1;
        bool Test = false;
        if (Kind == TLinkKind::lkScript)
            Test = !(St.TextPos && IsPrecededByWord(St, St.TextPos, "src", false)) && !UserOrImages;
        else
            Test = Kind != TLinkKind::lkEmbedded && Kind != TLinkKind::lkStyle &&
                   Kind != TLinkKind::lkLinkTag;
        if (Test && !InVisualBlock(St, Off)) {
            Accepted = false;
            if (R.RejectCode == TRejectReason::None) R.RejectCode = TRejectReason::VisualBlock;
        }
    }
    if (Beyond && R.RejectCode == TRejectReason::None) R.RejectCode = TRejectReason::InsufficientLevel;

    // Directories.
    if (!NoDirExplore && Project && Project->ExploreDirs && Parent.Lev > 0 && Accepted) {
        const std::string U = CutQuery(R.URL);
        const size_t Host = U.find("://");
        const size_t First = Host == std::string::npos ? std::string::npos : U.find('/', Host + 3);
        if (First != std::string::npos && First >= 2 && First + 2 < U.size()) {
            const int Saved = St.CurTag;
            const TLinkKind SavedKind = St.CurKind;
            SelectTag(St, kTagAnchor);
            size_t P = U.find_last_of('/');
            std::vector<std::string> Dirs;
            while (P != std::string::npos && P > First) {
                Dirs.push_back(U.substr(0, P + 1));
                P = U.find_last_of('/', P - 1);
            }
            for (const std::string& D : Dirs) {
                if (std::find(C.ExploredDirs.begin(), C.ExploredDirs.end(), D) !=
                    C.ExploredDirs.end())
                    continue;
                C.ExploredDirs.push_back(D);
                TGetRecPtr Dir(new TGetRec);
                Dir->URL = D;
                const std::string SavedRewrite = C.LinkRewrite;
                bool Cons = false;
                AddFoundLink(St, std::move(Dir), false, false, Cons, true, false, true, false);
                C.LinkRewrite = SavedRewrite;
                C.LinkSeen = true;
            }
            SelectTag(St, Saved);
            St.CurKind = SavedKind;
        }
    }

    // Rewrite text.
    if (C.LinkRewrite.empty()) {
        C.LinkRewrite = R.URL;
        if (!Fragment.empty() && !C.LinkRewrite.empty() && C.LinkRewrite.back() == '/')
            C.LinkRewrite += St.DefaultDoc;
        C.LinkRewrite += Fragment;
    }

    // The page's found-link notice.
    if (Parent.HasWork() && Parent.Ext().OnFoundLink) {
        Consulted = true;
        Parent.Work().OnFoundLink(Parent, R.URL, std::int32_t(Kind));
    }
    if (Parent.HasWork() && Parent.Ext().OnFoundLinkText) {
        Consulted = true;
        Parent.Work().OnFoundLinkText(Parent, R.URL, R.LName, std::int32_t(Kind));
    }

    // The program's own add-link address.
    if (StartsWithLower(R.URL, "http://127.0.0.1") && Has(R.URL, "/addlink?a")) Accepted = false;
    // Somebody waits for the page's file: its links go to the front of the queue.
    if (Parent.DoneEvent) R.FrontOnce = true;

    // Outcome.
    if (Project && Accepted && (!Beyond || (R.NewLev && !Parent.NewLev))) {
        ++C.Accepted;
        if (Kind == TLinkKind::lkFormAction) {
            C.FormRec = std::move(NewRec);
            C.LinkSeen = true;
            return C.FormRec.get();
        }
        if (NoQueue) {
            if (FreeUnqueued) return nullptr;
            C.Kept.push_back(std::move(NewRec));
            return C.Kept.back().get();
        }
        return Deliver(St, std::move(NewRec));
    }
    C.LinkSeen = Project && !R.URL.empty() && Project->IsUrlSeen(R.URL, true);
    if (Project && !R.URL.empty() && R.RejectCode != TRejectReason::None) NoteSkippedLink(*Project, R.URL);
    if (St.Parser && Row) TParser::AddLinkForDatabase(St.Parser, R);
    if (Kind == TLinkKind::lkFormAction) C.FormRec.reset();
    return nullptr;
}

void AddFoundLinkStage(ParseState& State, TGetRecPtr NewRec) {
    bool Consulted = false;
    AddFoundLink(State, std::move(NewRec), false, false, Consulted, true, false, false, false);
}

// ---- Rewriting -------------------------------------------------------------------------------

TLinkRewrite LinkTranslationMode(ParseState& St) {
    const TDClass* P = St.ParsedRec ? St.ParsedRec->Project : nullptr;
    if (!P) return TLinkRewrite::WhenLoaded;
    const TLinkTranslation T = P->LinkTranslation();
    if (T == TLinkTranslation::Offline) return TLinkRewrite::Always;
    if (T != TLinkTranslation::Online) return TLinkRewrite::WhenLoaded;
    if (P->LTExceptions.Count() > 0 &&
        MatchesAnyMaskLower(LowerAscii(LinkContext(St).LinkRewrite), &P->LTExceptions))
        return P->LinkExceptionMode() == TLinkExceptionMode::KeepLocal ? TLinkRewrite::Always : TLinkRewrite::Never;
    return TLinkRewrite::WhenLoaded;
}

std::string MakeRelativeLinkFrom(std::string_view Base, std::string_view Local) {
    auto IsSep = [](char Ch) { return Ch == '/' || Ch == '\\'; };
    const size_t N = std::min(Base.size(), Local.size());
    size_t I = 0;
    size_t LastSep = std::string::npos;
    int Common = 0;
    // Compare while both have characters left, the last character of the shorter excluded.
    // Where the link, its letters lowered, has the base's very bytes (a page and the files it
    // links share most of their folders, and the page's name is kept in lower case), 16 bytes
    // are passed at a time, counting the separators among them.
#if defined(__SSE2__)
    for (; I + 16 < N; I += 16) {
        const __m128i L = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Local.data() + I));
        const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Base.data() + I));
        const __m128i Upper = _mm_and_si128(_mm_cmpgt_epi8(L, _mm_set1_epi8('A' - 1)),
                                            _mm_cmpgt_epi8(_mm_set1_epi8('Z' + 1), L));
        const __m128i Lowered = _mm_add_epi8(L, _mm_and_si128(Upper, _mm_set1_epi8(0x20)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(Lowered, B)) != 0xFFFF) break;
        auto Seps = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(B, _mm_set1_epi8('/')), _mm_cmpeq_epi8(B, _mm_set1_epi8('\\')))));
        if (Seps != 0) LastSep = I + 31 - static_cast<size_t>(__builtin_clz(Seps));
        for (; Seps != 0; Seps &= Seps - 1) ++Common;
    }
#endif
    while (I + 1 < N) {
        const char L = LowerAsciiChar(Local[I]);
        const char B = Base[I];
        const bool Same = L == B || (IsSep(L) && IsSep(B)) || LowerAsciiChar(B) == L;
        if (!Same) break;
        if (IsSep(B)) {
            ++Common;
            LastSep = I;
        }
        ++I;
    }
    // Separators of the base after the last common one (its last character excluded).
    int K = 0;
    const size_t From = LastSep == std::string::npos ? 0 : LastSep + 1;
    for (size_t J = From; J + 1 < Base.size(); ++J)
        if (IsSep(Base[J])) ++K;
    std::string_view Rest = Local;
    if (Common > 0) {
        if (Local.size() > Base.size() && Local[Base.size()] == '#' &&
            Local.substr(0, Base.size()) == Base)
            Rest = Local.substr(Base.size());
        else
            Rest = Local.substr(LastSep + 1);
    }
    if (!Rest.empty() && Rest[0] == '/') Rest.remove_prefix(1);
    std::string Out;
    Out.reserve(size_t(K) * 3 + Rest.size());
    for (int J = 0; J < K; ++J) Out += "../";
    Out += Rest;
    return Out;
}

std::string MakeRelativeLink(const ParseState& St, std::string_view LocalName) {
    return MakeRelativeLinkFrom(St.UseRefererPath ? St.RefererLocalPath : St.PageLocalPath,
                                LocalName);
}

}  // namespace tw
