// The parse step: setup, reading, the kind tables and the HTML stages.
#include "parse/parse_step.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/debug_log.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/gunzip.h"
#include "foundation/masks.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "engine/completion.h"
#include "engine/content_class.h"
#include "parse/page_marks.h"
#include "parse/parse_files.h"
#include "parse/parse_output.h"
#include "parse/walk_helpers.h"
#include "parse/parser_thread.h"
#include "parse/substitutions.h"
#include "store/descr_file.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store/local_link.h"
#include "parse/html_walk.h"
#include "store/local_path_hooks.h"
#include "store/project.h"

namespace tw {

// ---- Parse state ----------------------------------------------------------------------------

ParseState::ParseState() = default;

// OutFile is the output writer's own handle: the writer closes it.
ParseState::~ParseState() = default;

// TextEnd itself is accepted, so the result runs from 0 to TextLength() inclusive. With no text
// installed the call throws rather than measuring from a null pointer.
std::size_t ParseState::OffsetOf(const char* LowPos) const {
    if (LowText == nullptr || LowPos < LowText || LowPos > TextEnd)
        throw std::out_of_range("text position outside the page");
    return static_cast<std::size_t>(LowPos - LowText);
}

// The inverse of OffsetOf. The end position is a legal answer, so a caller must compare with
// TextEnd before reading a byte of the page there.
char* ParseState::LowAt(std::size_t Offset) const {
    if (LowText == nullptr || Offset > TextLength())
        throw std::out_of_range("text offset outside the page");
    return LowText + Offset;
}

char* ParseState::CasedAt(std::size_t Offset) const {
    if (Offset > TextLength()) throw std::out_of_range("text offset outside the page");
    // Until MakeTwinText has run there is no cased copy and the working text still has its
    // original case, so the position in that text serves instead. The same offset is valid in both
    // copies.
    return CasedText ? CasedText + Offset : LowText + Offset;
}

// Overwrites bytes in place at one offset of both copies. It never inserts or removes, so the
// copies stay the same length and an offset taken in one keeps its meaning in the other. An empty
// CasedBytes means that the lower-case bytes go into both.
void ParseState::EditBoth(std::size_t Offset, std::string_view LowBytes,
                          std::string_view CasedBytes) {
    if (CasedBytes.empty()) CasedBytes = LowBytes;
    // Offset is checked before it is subtracted. The form "size > TextLength() - Offset" can then
    // neither wrap below zero nor overflow, as a sum of offset and size could.
    if (LowBytes.size() != CasedBytes.size() || Offset > TextLength() ||
        LowBytes.size() > TextLength() - Offset)
        throw std::out_of_range("edit outside the page");
    // The noted marker positions describe the text before the edit, so they are dropped before a
    // byte changes.
    Marks.Forget();
    std::memcpy(LowText + Offset, LowBytes.data(), LowBytes.size());
    if (CasedText) std::memcpy(CasedText + Offset, CasedBytes.data(), CasedBytes.size());
}

// ---- Settings -------------------------------------------------------------------------------

namespace {

// In bytes: 256 shifted left by 20 is 268435456, which is 256 MiB. It is atomic because it may be
// set while pages are being parsed.
std::atomic<std::int64_t> gTextLimit{std::int64_t(256) << 20};

// Guards the pointer gStages and not the set behind it. A published set is const, so a reader
// copies the shared pointer under the lock and then uses the set without it.
std::mutex gStagesLock;
std::shared_ptr<const TParseStages> gStages =
    std::make_shared<const TParseStages>(DefaultParseStages());

// Takes off every byte up to the blank at both ends, control characters included. The unsigned
// casts keep bytes of 128 and above, which would be negative as signed chars and so count as
// blanks.
std::string Trim(std::string_view S) {
    std::size_t A = 0, B = S.size();
    while (A < B && static_cast<unsigned char>(S[A]) <= ' ') ++A;
    while (B > A && static_cast<unsigned char>(S[B - 1]) <= ' ') --B;
    return std::string(S.substr(A, B - A));
}

bool HasText(std::string_view S, std::string_view Sub) {
    return S.find(Sub) != std::string_view::npos;
}
bool EndsCI(std::string_view S, std::string_view LowerSuffix) {
    return EndsWithLower(S, LowerSuffix);
}
// The kind tests on a name: the extension of the URL's path, or the local name's ending when
// the URL has no query (a query gives the local name a tail of its own: "site.css?v=2" is saved
// as "site.css@v=2", "get.php?f=a.css" as "get.php@f=a.css"). TNameEnds takes the record's URL
// apart once for several endings (its URL and name must stay as they are while it is asked).
struct TNameEnds {
    // Views into the record's own strings and not copies. Assigning a new URL or name to the
    // record can leave them dangling, which is why KindTableB builds the object again after the
    // video rule.
    std::string_view Path, Name;
    bool WholeUrl = false;  // the URL has no query or fragment
    explicit TNameEnds(const TGetRec& Rec)
        : Path(UrlPathPart(Rec.URL)), Name(Rec.FName), WholeUrl(Path.size() == Rec.URL.size()) {}
    bool operator()(std::string_view LowerSuffix) const {
        return EndsCI(Path, LowerSuffix) || (WholeUrl && EndsCI(Name, LowerSuffix));
    }
};
bool NameEnds(const TGetRec& Rec, std::string_view LowerSuffix) {
    return TNameEnds(Rec)(LowerSuffix);
}
// Sub must already be lower case, as only S is lowered. Each call makes a lowered copy of S, which
// suits short strings such as options and names but not page text.
bool ContainsLowerCI(std::string_view S, std::string_view LowerSub) {
    return LowerAscii(S).find(LowerSub) != std::string::npos;
}
// Compares bytes exactly, so its meaning depends on when it is called. Before MakeTwinText the
// text has its original case and "FWS" can match; afterwards the text is lower-cased and a prefix
// with capitals could not match.
bool TextBegins(const ParseState& St, std::string_view Prefix) {
    return St.TextLength() >= Prefix.size() &&
           std::memcmp(St.LowText, Prefix.data(), Prefix.size()) == 0;
}
// For tests made before the working text is lower-cased, such as the PDF signature, where the case
// of the page's bytes is still as received.
bool TextBeginsCI(const ParseState& St, std::string_view LowerPrefix) {
    if (St.TextLength() < LowerPrefix.size()) return false;
    for (std::size_t I = 0; I < LowerPrefix.size(); ++I)
        if (LowerAsciiChar(St.LowText[I]) != LowerPrefix[I]) return false;
    return true;
}
// The view holds until the text is replaced or cut. Take it again after ReplaceText or a change of
// TextEnd.
std::string_view TextView(const ParseState& St) { return {St.LowText, St.TextLength()}; }
// A search of the whole page: FindBetween passes over the bytes a block at a time where a plain
// search stops at every "<".
bool TextHas(const ParseState& St, std::string_view Sub) {
    if (Sub.empty()) return true;
    return FindBetween(St.LowText, St.TextEnd, Sub) != nullptr;
}

void Stage(ParseState& St, const char* Text) {
    if (St.StateText) *St.StateText = Text;
}

// A stage that is not set is passed over silently. The row that asked for it still completes its
// other steps, such as KeepPrimaryCopy.
void RunStage(const TParseStages::Stage& S, ParseState& St) {
    if (S) S(St);
}

// Installs a new text of Len bytes (copied from Data) in a buffer with Reserve bytes behind it.
void ReplaceText(ParseState& St, const char* Data, std::size_t Len, std::size_t Reserve) {
    // The new buffer is filled before the old one is let go, so Data may point into the present
    // text. Pointers kept elsewhere into the old buffer, such as the Found fields of the tag
    // table, are stale afterwards and must be set again.
    auto Buf = MakeTextBuffer(Len + Reserve);
    if (Len) std::memcpy(Buf.get(), Data, Len);
    // The reserve is zeroed, so the text is followed by a NUL as long as Reserve is not zero.
    std::memset(Buf.get() + Len, 0, Reserve);
    St.LowBuf = std::move(Buf);
    St.LowCap = Len + Reserve;
    // A cased copy of the former text would no longer match byte for byte. It is dropped here and
    // made again by MakeTwinText.
    St.CasedBuf.reset();
    St.CasedCap = 0;
    St.LowText = St.LowBuf.get();
    St.CasedText = nullptr;
    St.TextEnd = St.LowText + Len;
    St.TextPos = St.LowText;
}

// Passes on the result of a write of the target (errno set by it). A failure is reported like
// any file the store could not write, and the page counts as not put in place: its source and
// its ".primary" copy stay.
bool TargetWritten(ParseState& St, bool Written) {
    if (Written) return true;
    StoreResult Failure;
    Failure.Outcome = StoreOutcome::WriteFailed;
    // errno is read here, ahead of the report, because later calls may overwrite it.
    Failure.Error = errno;
    Failure.Target = St.TargetFile;
    St.PageCommitFailed = true;
    ReportStoreFailure(Failure);
    return false;
}

// Writes the text (as it stands) to the target, replacing it.
bool WriteTextToTarget(ParseState& St, const char* Text) {
    // False here means that there was nowhere to write. No failure is reported and
    // PageCommitFailed stays as it was.
    if (St.TargetFile.empty()) return false;
    return TargetWritten(
        St, ReplaceParseTarget(St, Text, static_cast<std::int64_t>(St.TextLength())));
}

// The unparsed paths: the in-memory body, else the source, goes to the target.
void WriteBodyOrCopy(ParseState& St) {
    TGetRec& Rec = *St.ParsedRec;
    if (St.TargetFile.empty()) return;
    // A body held in memory goes before the source file. When source and target name the same
    // file, the content already stands in place and nothing is copied.
    if (!Rec.Data.Empty()) {
        TargetWritten(St, ReplaceParseTarget(St, Rec.Data.Bytes.get(),
                                             std::int64_t(Rec.Data.Length)));
    } else if (!St.SourceFile.empty() && St.SourceFile != St.TargetFile) {
        TargetWritten(St, CopyToParseTarget(St, St.SourceFile));
    }
}

void SetupArchiveContext(ParseState& St, std::string_view Url) {
    const std::string Host = WebArchiveHost();
    if (Host.empty()) return;
    const std::string Lower = LowerAscii(Url);
    std::size_t SchemeLen = 0;
    if (StartsWith(Lower, "http://")) SchemeLen = 7;
    else if (StartsWith(Lower, "https://")) SchemeLen = 8;
    else return;
    // The 5 is the length of "/web/". A URL shorter than the pattern compares as unequal, so no
    // separate length check is needed.
    if (Lower.compare(SchemeLen, Host.size() + 5, LowerAscii(Host) + "/web/") != 0) return;
    int Slashes = 0;
    for (std::size_t I = 0; I < Url.size(); ++I) {
        const char C = Url[I];
        if (C == '/') {
            ++Slashes;
            if (Slashes == 5) St.ArchivePrefix.assign(Url.substr(0, I + 1));
            if (Slashes == 6) {
                St.ArchivePrefixShort.assign(Url.substr(0, I));
                return;
            }
        } else if (Slashes == 4 && (C < '0' || C > '9')) {
            // Between the fourth and fifth slash only digits are accepted. Anything else there
            // means that the URL is not an archived page, and both prefixes stay empty.
            St.ArchivePrefix.clear();
            St.ArchivePrefixShort.clear();
            return;
        }
    }
}

// Looks only at the folder that directly holds the file. For "c:\s\%&ovr12\a.htm" the scan starts
// before the last backslash, passes over "12", stops at the "r", and the six bytes ending there
// are "\%&ovr". The digits may be missing altogether.
bool UrlInOverflowFolder(std::string_view Url) {
    const std::size_t H = Url.rfind('\\');
    if (H == std::string_view::npos || H < 1) return false;
    std::ptrdiff_t P = std::ptrdiff_t(H) - 1;
    while (P >= 0 && Url[std::size_t(P)] >= '0' && Url[std::size_t(P)] <= '9') --P;
    // Six bytes are needed up to and including P. Without this test the subtraction below would
    // reach before the start of the string.
    if (P < 5) return false;
    return LowerAscii(Url.substr(std::size_t(P) - 5, 6)) == "\\%&ovr";
}

std::int32_t CountRefererDepth(std::string_view Ref) {
    const std::size_t S = Ref.find("://");
    if (S == std::string_view::npos) return 0;
    std::int32_t N = 0;
    for (std::size_t I = S + 3; I < Ref.size(); ++I) {
        const char C = Ref[I];
        if (C == '?' || C == '#') break;
        if (C == '/' || C == '\\') ++N;
    }
    return N;
}

// Removes the first such folder with its leading slash: "site/%ovr3/a.htm" becomes "site/a.htm".
// When no slash follows, everything from the segment on is removed.
void StripOvrSegment(std::string& Path) {
    const std::size_t A = Path.find("/%ovr");
    if (A == std::string::npos) return;
    const std::size_t B = Path.find('/', A + 1);
    Path.erase(A, B == std::string::npos ? std::string::npos : B - A);
}

// Fills the state from the record, the call and the project. It must run before RunStages, since
// LocalNames relies on the names flag and the substitutions set here. A record without a project
// is legal: scripts are then enabled, and the options that depend on a project stay off.
void Setup(ParseState& St, TGetRec& Rec, const TParseCall& Call) {
    TDClass* P = Rec.Project;
    St.Utf8Names = (P && P->ConvertFileNames) || (Call.ParseFlags & kParseUtf8Names);
    Rec.UnicodeNames = St.Utf8Names;
    AllocOutputBuffer(St);
    if (!P) St.InOverflowFolder = UrlInOverflowFolder(Rec.URL);
    // Set when the page is read again from its ".primary" copy or comes from memory.
    St.NoLinkPrecompute = EndsCI(St.SourceFile, ".primary") || !Rec.Data.Empty();
    St.CurKind = TLinkKind::lkPage;
    // The option text can only switch scripts off. A project with ScriptsEnabled false stays
    // without them whatever the option says.
    St.ScriptsEnabled = !P || (P->ScriptsEnabled && !ContainsLowerCI(P->AdditionalOptions,
                                                                    "disablescripts"));
    St.ExploreImageMaps = P && P->ExploreSSMaps;
    St.SkipIFrames = P && (P->SkipIFrames || ContainsLowerCI(P->AdditionalOptions, "skipiframes"));
    St.AbsoluteLinks = P && P->LinkTranslation() == TLinkTranslation::NoConversion;
    St.Project = P;
    if (P && !P->Substs.empty()) {
        // OwnSubsts owns the list and Substs merely points at it, so the pointer is good for as
        // long as this state is. It stays unset when the project has no substitutions, and users
        // test it for null.
        St.OwnSubsts = GetProjectSubstitutions(*P, Rec.Referer);
        St.Substs = St.OwnSubsts.get();
    }
    if (P && P->ExploreDirs) {
        St.ExploredDirs = std::make_unique<TStringList>();
        // A sorted list that ignores duplicates keeps one entry for a folder found many times.
        // Case counts, so "/A/" and "/a/" are two folders.
        St.ExploredDirs->SetSorted(true);
        St.ExploredDirs->SetDuplicates(TDuplicates::dupIgnore);
        St.ExploredDirs->SetCaseSensitive(true);
    }
    St.Page = SplitUrlHost(Rec.URL);
    St.RefererDepth = CountRefererDepth(Rec.Referer);
    St.DefaultDoc = OptionsView()->DefaultDoc;
    if (P) St.DownloadDir = P->DownloadDir.empty() ? P->GetDownloadDir() : P->DownloadDir;
    // The record is attached only when it was really read. PageDescr therefore stays null for a
    // page with no name or no stored description, instead of pointing to an empty record.
    auto D = std::make_shared<TDescr3Rec>();
    if (!Rec.FName.empty() && ReadDescrForPath(Rec.FName, *D)) St.PageDescr = D;
    SetupArchiveContext(St, Rec.URL);
}

void LocalNames(ParseState& St, TGetRec& Rec) {
    bool Changed = false;
    // The names are lower-cased where they were made.
    const auto Lowered = [](std::string S) {
        for (char& C : S) C = LowerAsciiChar(C);
        return S;
    };
    // The referer is lower-cased before it is turned into a name and gets no substitution list,
    // while the page's URL goes in as it stands together with St.Substs. The two calls are not
    // interchangeable.
    St.RefererLocalPath =
        Lowered(UrlToLocalFileName(&Rec, LowerAscii(Rec.Referer), false, false, false,
                                   St.UrlDbSession, nullptr, 0, true, 0, Changed));
    St.PageLocalPath = Lowered(UrlToLocalFileName(&Rec, Rec.URL, false, false, false,
                                                  St.UrlDbSession, St.Substs, 0, true, 0, Changed));
    if (!Rec.Project && (St.ParseFlags & kParseStripOvrSegments)) {
        StripOvrSegment(St.RefererLocalPath);
        StripOvrSegment(St.PageLocalPath);
    }
    // An exported page's links are made relative to its exported name.
    if (ApplyExportLinkRewrite(St, St.PageLocalPath, 0, true)) {
        // The hook may return a name with capitals, so the lower-casing is done again. The
        // referer's path is set to the same name, so that links built on either base are relative
        // to the exported page.
        St.PageLocalPath = LowerAscii(St.PageLocalPath);
        St.RefererLocalPath = St.PageLocalPath;
    }
}

}  // namespace

// True means that the hook was called, not that it changed Name. Without a record, work data or a
// hook the answer is false and Name is untouched.
bool ApplyExportLinkRewrite(ParseState& St, std::string& Name, std::int32_t Kind, bool NoRedirect) {
    TGetRec* Rec = St.ParsedRec;
    if (!Rec || !Rec->HasWork() || !Rec->Ext().OnRewriteLink) return false;
    Rec->Work().OnRewriteLink(Rec, Name, Kind, NoRedirect);
    return true;
}

namespace {

// Row must be a valid index of TagTable. TextPos has to be right before the call because it is
// stored as the place where the row was found. CurKind is overwritten too, so a caller that wants
// another kind sets it afterwards.
void SelectRow(ParseState& St, int Row) {
    St.CurTag = Row;
    St.CurKind = St.TagTable[std::size_t(Row)].Kind;
    St.TagTable[std::size_t(Row)].Found = St.TextPos;
}

// ---- Steps ----------------------------------------------------------------------------------

// Row A4's retirement of a stale ".primary" copy: the record is marked, then the copy goes.
void RetirePrimary(ParseState& St, TGetRec& Rec) {
    try {
        const std::string Target = St.TargetFile.empty() ? Rec.FName : St.TargetFile;
        const std::string Primary = Target + ".primary";
        StoreRequest R;
        R.Root = ParseTargetRoot(St, Target);
        if (FileExistsNotDir(Primary)) R.DeleteAfter.push_back(Primary);
        // Without a folder there is no description record to mark. The request may then hold just
        // the deletion, or nothing, in which case it is not submitted.
        if (!Rec.Path.empty()) {
            TDescr3Rec D;
            D.Name = Rec.RFile;
            R.Records.push_back({StoreRecord::Kind::MarkParsed, Rec.Path, D});
        }
        R.Marker = Rec.Project;
        // The result comes through this callback, so a failure in the store is reported there and
        // does not reach the catch below.
        R.Done = [](const StoreResult& Result) {
            if (!Result.Succeeded()) ReportStoreFailure(Result);
        };
        if (!R.Records.empty() || !R.DeleteAfter.empty()) SubmitToStore(std::move(R));
    } catch (const std::exception& E) {
        // Out of memory: the copy stays and the record unmarked, so the page is parsed again.
        WriteDebugLog("Retiring the primary copy of " + Rec.FName + " failed: " + E.what(), true);
    }
}

// "skipparsingafter=" cuts the text; "resumeparsingafter=" brings back its tail.
void ApplySkipMarkers(ParseState& St, TDClass& P) {
    if (P.SkipParsingAfter.Count() == 0) return;
    const std::string Lower = LowerAscii(TextView(St));
    std::size_t Cut = std::string::npos;
    // The first marker in list order that occurs decides the cut, even when a later one stands
    // earlier in the text.
    for (int I = 0; I < P.SkipParsingAfter.Count(); ++I) {
        const std::string M = LowerAscii(P.SkipParsingAfter.Get(I));
        // An empty marker would be found at offset 0 and cut away the whole page.
        if (M.empty()) continue;
        Cut = Lower.find(M);
        if (Cut != std::string::npos) break;
    }
    if (Cut == std::string::npos) return;
    std::size_t NewLen = Cut;
    const std::string Resume = LowerAscii(P.ResumeParsingAfter);
    if (!Resume.empty()) {
        // The resume marker is kept with the tail. In "aaSTOPbbGOcc" with markers STOP and GO, Cut
        // is 2 and R is 8, so the last 4 bytes move to offset 2 and the text becomes "aaGOcc" with
        // length 6. If the marker is missing or stands at the cut itself, all text from the cut on
        // goes.
        const std::size_t R = Lower.find(Resume, Cut);
        if (R != std::string::npos && R > Cut) {
            const std::size_t Tail = St.TextLength() - R;
            // The two ranges overlap when the tail is longer than the gap, hence memmove. Offsets
            // found in the lowered copy fit the text because lowering ASCII keeps the length.
            std::memmove(St.LowText + Cut, St.LowText + R, Tail);
            NewLen = Cut + Tail;
        }
    }
    St.TextEnd = St.LowText + NewLen;
    *St.TextEnd = 0;
}

// A UTF-16 page becomes a single-byte page.
void ConvertUtf16(ParseState& St) {
    const std::size_t Len = St.TextLength();
    if (Len < 6) return;
    const auto* U = reinterpret_cast<const unsigned char*>(St.LowText);
    // FF FE is the little-endian byte order mark. Bytes 3 and 5 are the high bytes of the first
    // two characters and must be zero, as in FF FE 3C 00 68 00 for "<h". A page that begins
    // otherwise is left as it is.
    if (U[0] != 0xFF || U[1] != 0xFE || U[3] != 0 || U[5] != 0) return;
    // An odd byte at the end is no code unit: it is left out.
    const std::size_t Bytes = (Len - 2) & ~std::size_t(1);
    std::string Out;
    // A failed conversion leaves the text as received.
    if (!WideToAnsiByScript(St.LowText + 2, std::ptrdiff_t(Bytes), Out)) return;
    const std::size_t Decl = Out.find("UTF-16");
    // Six blanks replace the six letters, so the first declaration no longer names an encoding
    // that the converted text does not have. Only this spelling in capitals is matched.
    if (Decl != std::string::npos) Out.replace(Decl, 6, "      ");
    ReplaceText(St, Out.data(), Out.size(), kParseReadReserve);
}

std::string ReplaceAllCI(const std::string& Text, const std::string& Search,
                         const std::string& Repl) {
    // An empty search string would match at every position without moving forward, and the loop
    // would not end.
    if (Search.empty()) return Text;
    // Matching runs on lowered copies while the output is cut from Text, so what is not replaced
    // keeps its case. This works because both have the same length.
    const std::string Lower = LowerAscii(Text);
    const std::string LowSearch = LowerAscii(Search);
    std::string Out;
    std::size_t From = 0;
    for (;;) {
        const std::size_t At = Lower.find(LowSearch, From);
        if (At == std::string::npos) break;
        Out.append(Text, From, At - From);
        Out += Repl;
        // The search goes on behind the match in the source and does not look into the
        // replacement. "aBab" with "ab" replaced by "xab" gives "xabxab" and ends.
        From = At + Search.size();
    }
    Out.append(Text, From, std::string::npos);
    return Out;
}

// The page-text rules of the project's substitutions.
void ApplyPageTextRules(ParseState& St, const TGetRec& Rec) {
    if (!St.Substs) return;
    bool Copied = false;
    std::string Text;
    for (int I = 0; I < St.Substs->Count(); ++I) {
        const std::string& Line = St.Substs->Get(I);
        // A cheap test of the line's ending that spares parsing the rules of other kinds.
        if (!EndsWith(Line, "\tT")) continue;
        const TSubstitutionRule R = ParseSubstitutionRule(Line);
        if (R.Kind != TSubstKind::HtmlText || !MatchesMask(Rec.URL, R.Mask)) continue;
        // The text is copied at the first rule that applies. A page without such a rule keeps its
        // buffer, and its cased copy if there is one.
        if (!Copied) {
            Text.assign(St.LowText, St.TextLength());
            Copied = true;
        }
        // Rules work in list order, each on the result of the one before, so a later rule can
        // change what an earlier one put in.
        Text = ReplaceAllCI(Text, R.Search, R.Replacement);
        // Checked after each rule, so repeated growth is stopped early. The exception ends the
        // parse through the failure path of ProcessDownloadedFile, and the text in the state is
        // still the one from before the rules.
        if (std::int64_t(Text.size()) > ParseTextLimit()) throw std::length_error("page text rules");
    }
    if (Copied) ReplaceText(St, Text.data(), Text.size(), kParseReadReserve);
}

// The text's preparation for the link scan: NULs become blanks, the cased copy is made, the
// working copy is lower-cased in place.
void MakeTwinText(ParseState& St) {
    const std::size_t Len = St.TextLength();
    St.CasedCap = Len + kParseCopyReserve;
    St.CasedBuf = MakeTextBuffer(St.CasedCap);
    std::memset(St.CasedBuf.get() + Len, 0, St.CasedCap - Len);
    // Kept as an offset and turned back into a pointer at the end. OffsetOf also throws if the
    // position has strayed outside the page.
    const std::size_t PosOff = St.OffsetOf(St.TextPos);
    St.CasedText = St.CasedBuf.get();
    // NUL bytes inside the text become blanks in both copies; one pass writes both.
    char* Low = St.LowText;
    char* Cased = St.CasedBuf.get();
    std::size_t I = 0;
#if defined(__SSE2__)
    const __m128i Nul = _mm_setzero_si128(), Blank = _mm_set1_epi8(' ');
    const __m128i BeforeA = _mm_set1_epi8('A' - 1), AfterZ = _mm_set1_epi8('Z' + 1),
                  CaseBit = _mm_set1_epi8('a' - 'A');
    for (; Len - I >= 16; I += 16) {
        __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Low + I));
        const __m128i Zero = _mm_cmpeq_epi8(X, Nul);
        // Each byte of Zero is FF where the text had a NUL and 00 elsewhere. The mask clears those
        // places and puts a blank in them, leaving the other bytes alone.
        X = _mm_or_si128(_mm_andnot_si128(Zero, X), _mm_and_si128(Zero, Blank));
        // The cased copy takes the block before the letters are changed. The working text can be
        // overwritten in place because the block is already held in the register.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Cased + I), X);
        // Signed comparisons: bytes of 128 and above are negative and never in "A" to "Z".
        const __m128i Upper = _mm_and_si128(_mm_cmpgt_epi8(X, BeforeA), _mm_cmplt_epi8(X, AfterZ));
        // Upper selects the bytes from 65 to 90, and 32 is added to those alone: "Q" is 81 and
        // becomes 113, "q". Other bytes get 0 added.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Low + I), _mm_add_epi8(X, _mm_and_si128(Upper, CaseBit)));
    }
#endif
    for (; I < Len; ++I) {
        const char C = Low[I] == 0 ? ' ' : Low[I];
        Cased[I] = C;
        Low[I] = LowerAsciiChar(C);
    }
    St.TextPos = St.LowText + PosOff;
}

// Row B7: script and XML text.
void ScriptAndXmlText(ParseState& St, TGetRec& Rec, const TParseStages& S, bool B5) {
    const std::string& M = Rec.MIMEType;
    const std::string& Name = Rec.FName;
    const bool HasRef = !Rec.Referer.empty();
    // Links of a script are resolved against the page that uses it. The listed XML and media types
    // keep their own base unless the record is a script, has UseRefererForXML set, or is named
    // ".xsl" or ".ivr" without the XML page marker.
    const bool RefererBase =
        (!B5 && (NameEnds(Rec, ".xsl") || NameEnds(Rec, ".ivr"))) || Rec.ScriptFile ||
        (!HasText(M, "text/xml") && !HasText(M, "video/x-ms-asf") &&
         !HasText(M, "vnd.rn-realtext") && !HasText(M, "vnd.rn-rmadriver") &&
         !HasText(M, "application/smil") && !NameEnds(Rec, ".smil")) ||
        Rec.UseRefererForXML;
    if (RefererBase) {
        St.UseRefererBase = true;
        St.UseRefererPath = HasRef;
    }
    if (HasRef && ((!S.PhotoGalleryPrefix.empty() && StartsWith(Rec.URL, S.PhotoGalleryPrefix) &&
                    EndsWith(Rec.URL, "-photogallery.xml")) ||
                   (St.XmlPage && EndsCI(Rec.Referer, ".swf"))))
        St.UseRefererPath = true;
    SelectRow(St, 4);
    St.LevelStepSet = true;
    // Chooses the URL that St.Ref is split from. An XML file of type text/xml with a referer uses
    // its own URL, while one of type javascript uses the referer. With no referer the own URL is
    // the one left to use.
    const bool OwnUrl = Rec.Referer.empty() ||
                        ((HasText(M, "model/vrml") || HasText(M, "text/xml") || B5) &&
                         !Rec.UseRefererForXML && !EndsWith(Name, ".xsl") &&
                         !EndsCI(Rec.Referer, ".swf"));
    St.Ref = SplitUrlHost(OwnUrl ? std::string_view(Rec.URL) : std::string_view(Rec.Referer));
    bool Skip = false;
    const std::string LowName = LowerAscii(Name);
    // HTML delivered under a script's name is not scanned as a script. The test relies on the text
    // being lower-cased already.
    if ((EndsWith(Name, ".js") || HasText(Name, ".js@")) && TextBegins(St, "<!doctype html>"))
        Skip = true;
    // Parts of local names, matched anywhere in the lowered name. That is why some begin with a
    // backslash: "\main.js" matches a file of exactly that beginning in a folder, but not
    // "domain.js". New entries must be lower case.
    static const char* const kLibraries[] = {
        "\\basic-min.js", "gtm.js", "\\jquery", "\\main.js", "\\popper.min.js",
        "\\bootstrap.min.js", "sdk.js", "autoptimize_", "_layouts\\15\\", "\\siteassets\\js\\",
        "\\mquery", "ribbon.js", "\\vendor.min", "\\main.min", "\\jwplayer", "\\amp-", "\\jot_",
        "\\fusioncharts."};
    for (const char* L : kLibraries)
        if (HasText(LowName, L)) Skip = true;
    if (HasText(LowName, "\\load.php") && HasText(LowName, "&only=scripts&")) Skip = true;
    if (!S.LibraryFolder1.empty() && HasText(LowName, LowerAscii(S.LibraryFolder1))) Skip = true;
    if (!S.LibraryFolder2.empty() && HasText(LowName, LowerAscii(S.LibraryFolder2))) Skip = true;
    if (!St.ScriptsEnabled) Skip = true;
    if (Rec.Project && Rec.Project->EPatterns && Rec.Project->EPatterns->Count() > 0 &&
        !Rec.Project->EPattSkip)
        Skip = true;
    // Skipping leaves out only the link rules. The file itself is still completed by
    // KeepPrimaryCopy.
    if (!Skip) RunStage(S.ApplySiteScriptRules, St);
    KeepPrimaryCopy(St);
}

// Stage 13: site rules that change the text before the walk.
void SiteRulesBeforeWalk(ParseState& St, TGetRec& Rec, const TParseStages& S) {
    if ((!S.VideoPagePrefix1.empty() && StartsWith(Rec.URL, S.VideoPagePrefix1)) ||
        (!S.VideoPagePrefix2.empty() && StartsWith(Rec.URL, S.VideoPagePrefix2))) {
        // The cased copy is searched because the URL is taken from it, and paths and escapes may
        // depend on case. The markers must therefore match in their exact case.
        const std::string_view Cased(St.CasedText, St.TextLength());
        const std::size_t A = Cased.find("&videourl");
        if (A != std::string_view::npos) {
            const std::size_t H = Cased.find("http", A);
            if (H != std::string_view::npos) {
                const std::size_t E = Cased.find('&', H);
                // For "&videourl=http%3A%2F%2Fh%2Fa&x=1" the value runs from "http" to the next
                // "&", giving "http%3A%2F%2Fh%2Fa". Without a further "&" it runs to the end of
                // the text.
                const std::string V(Cased.substr(H, E == std::string_view::npos ? E : E - H));
                if (!S.VideoServerEncoded.empty() &&
                    StartsWith(V, "http%3A%2F%2F" + S.VideoServerEncoded)) {
                    TGetRecPtr NewRec(new TGetRec());
                    NewRec->URL = DecodeUrlEscapes(V);
                    NewRec->Project = Rec.Project;
                    HandFoundLink(St, std::move(NewRec));
                }
            }
        }
    }
    if (!S.BookPagePrefix.empty() && StartsWith(Rec.URL, S.BookPagePrefix)) {
        const std::string_view Cased(St.CasedText, St.TextLength());
        const std::size_t A = Cased.find("_oc_redirect()");
        // Replaces the underscore, so the name reads "roc_redirect()" in the working text and is
        // no longer found under its old spelling. One byte for one byte keeps both copies aligned.
        if (A != std::string_view::npos) St.EditBoth(A, "r", "R");
    }
}

// Stage 14: "skipparsingbefore=" and "skipparsingbefore2=".
void SkipBeforeMarkers(ParseState& St, const TDClass& P) {
    const std::string_view Low = TextView(St);
    if (!P.SkipParsingBefore.empty()) {
        const std::size_t A = Low.find(LowerAscii(P.SkipParsingBefore));
        if (A != std::string_view::npos) St.TextPos = St.LowText + A;
    }
    if (!P.SkipParsingBefore2.empty()) {
        const std::string M = LowerAscii(P.SkipParsingBefore2);
        const std::size_t A = Low.find(M);
        // The second marker is itself skipped, while the first is left in the walk. When both are
        // found this one decides, even if it stands earlier in the page.
        if (A != std::string_view::npos) St.TextPos = St.LowText + A + M.size();
    }
}

// Row B4: the video rule's media file is saved under the page's own name. True when a media
// URL was found.
bool VideoPage(ParseState& St, TGetRec& Rec, const TParseStages& S) {
    const std::string Rule = Trim(Rec.Ext().VideoRule);
    if (!S.FindVideoDownloadUrl) return false;
    std::string Media = Trim(S.FindVideoDownloadUrl(St, Rule));
    if (Media.empty()) return false;
    // An answer that is no URL is tried once as Base64 text. If the decoded text does not begin
    // with a scheme either, the answer is dropped.
    if (!StartsWith(Media, "http://") && !StartsWith(Media, "https://"))
        Media = Base64DecodeLoose(Media);
    if (!StartsWith(Media, "http://") && !StartsWith(Media, "https://")) return false;
    TGetRecPtr NewRec(new TGetRec());
    NewRec->URL = Trim(Media);
    NewRec->Project = Rec.Project;
    if (Rec.Project) {
        NewRec->ContentGroup = &Rec.Project->FT[ftVideo];
        NewRec->GroupFixed = true;
    }
    // The page's own file (its full local name): the media takes its place.
    NewRec->Work().PresetName = Rec.FName;
    // A page in an overflow folder gives its media a depth one smaller: depth 4 becomes 3 there
    // and stays 4 elsewhere.
    NewRec->PresetDepth = Rec.Depth - (HasText(LowerAscii(St.PageLocalPath), "\\%&ovr") ? 1 : 0);
    NewRec->KeepLocalName = true;
    HandFoundLink(St, std::move(NewRec));
    KeepPrimaryCopy(St);
    return true;
}

// The B rows from B2 on; answers the row chosen.
TParseKind KindTableB(ParseState& St, TGetRec& Rec, const TParseStages& S, TParseOutcome& Out) {
    const std::string& M = Rec.MIMEType;
    const std::string& Name = Rec.FName;
    // The record's name is taken apart once for the endings asked below, and again after the
    // video rule (whose stage may rename the record).
    TNameEnds Ends(Rec);
    if (HasText(M, "application/metalink")) {
        SelectRow(St, 2);
        St.LevelStepCleared = true;
        RunStage(S.ExtractXmlUrlElements, St);
        KeepPrimaryCopy(St);
        return TParseKind::B2;
    }
    // Asked only of a page named as a play list: the search reads the whole page.
    const auto HasHtml = [&St] { return TextHas(St, "<html>"); };
    // The whole-page search for "<html>" stands last in its group, so it runs only when the
    // cheaper tests before it have left the question open.
    if (TextBegins(St, "<asx") || HasText(M, "video/x-ms-asf") || HasText(M, "audio/x-ms-wax") ||
        HasText(M, "audio/x-wvx") || HasText(M, "video/x-ms-wvx") || HasText(M, "video/x-ms-wmv") ||
        Ends(".asx") || ([&Name] {
            const std::string Low = LowerAscii(Name);
            return HasText(Low, ".asx@") || HasText(Low, ".rpm@");
        }() && !HasHtml()) ||
        Ends(".ram") || HasText(M, "audio/x-pn-realaudio") || HasText(M, "audio/x-scpls") ||
        (HasText(M, "text/plain") && Ends(".wma")) ||
        ((HasText(M, "application/smil") || Ends(".smil")) && TextBegins(St, "rtsp://"))) {
        St.MediaMetaFile = true;
        St.LevelStepCleared = true;
        // The trailing blank matters: the tag must carry attributes to match. Such a text goes
        // through the script rules with links resolved against the referer, and the others go to
        // the play list extractor.
        if (TextHas(St, "<asx ")) {
            St.UseRefererBase = St.UseRefererPath = false;
            SelectRow(St, 4);
            St.Ref = SplitUrlHost(Rec.Referer);
            RunStage(S.ApplySiteScriptRules, St);
        } else {
            SelectRow(St, 2);
            RunStage(S.ExtractAsxLinks, St);
        }
        KeepPrimaryCopy(St);
        return TParseKind::B3;
    }
    const std::string& Rule = Rec.Ext().VideoRule;
    // When VideoPage finds no media URL, the page is not finished here but falls through to the
    // rows below.
    if (!Rule.empty() && Rule != "vimeoframe" && VideoPage(St, Rec, S)) return TParseKind::B4;
    Ends = TNameEnds(Rec);
    bool B5 = false;
    // The marker must lie wholly within the first 256 bytes. A shorter text is simply searched to
    // its end.
    if (TextView(St).substr(0, 256).find("<!doctype xmlpage") != std::string_view::npos) {
        St.XmlPage = true;
        B5 = true;
        // B5 is not a result of its own. The flag leads into the script and XML row, which answers
        // B7, and the caller learns of the marker from this field.
        Out.XmlPageMarked = true;
    }
    if (!Rec.ScriptFile && HasText(M, "text/html") &&
        ((Ends(".js") && !HasHtml()) || TextBegins(St, "document.writeln("))) {
        // Changes the record itself, so the mark outlives this parse. It also makes the next test
        // succeed, and the page is then handled as B7.
        Rec.ScriptFile = true;
        Out.ScriptMarked = true;
    }
    if (Rec.ScriptFile || HasText(M, "javascript") || HasText(M, "model/vrml") ||
        HasText(M, "application/json") || Ends(".ivr") || Ends(".json") ||
        (HasText(M, "text/plain") && (Ends(".ssi") || Ends(".xsl") || Ends(".wpa"))) ||
        HasText(M, "text/xml") || HasText(M, "application/xml") || HasText(M, "svg+xml") ||
        HasText(M, "kml+xml") || HasText(M, "vnd.rn-realtext") || B5 ||
        (HasText(M, "application/octet-stream") && (Ends(".js") || Ends(".dtd")))) {
        ScriptAndXmlText(St, Rec, S, B5);
        return TParseKind::B7;
    }
    struct Row {
        bool Match;
        int TagRow;
        const TParseStages::Stage* Extract;
        TParseKind Kind;
    };
    // All the matches are worked out while the table is built, and then the first true one in
    // table order is taken. A file named "a.css" but sent as audio/x-mpegurl is therefore B8 and
    // not B9.
    const Row Rows[] = {
        {Ends(".m3u") || Ends(".m3u8") || Ends(".rpm") || HasText(M, "audio/x-mpegurl"), 2,
         &S.ExtractPlaylistLinks, TParseKind::B8},
        {Ends(".css") || HasText(M, "text/css"), 5, &S.ExtractCssLinks, TParseKind::B9},
        {Ends(".toc") && HasText(M, "application/octet-stream"), 7, &S.ExtractTocLinks,
         TParseKind::B10},
        {HasText(M, "application/x-dmbproject"), 0, &S.ExtractDmbProjectLinks, TParseKind::B11},
        {HasText(M, "application/x-url"), 2, &S.ExtractUrlLines, TParseKind::B12},
        {Ends(".aam") && (HasText(M, "application/octet-stream") ||
                          HasText(M, "application/x-authorware-map") || HasText(M, "text/plain")),
         7, &S.ExtractAuthorwareMapLinks, TParseKind::B13},
    };
    for (const Row& R : Rows) {
        if (!R.Match) continue;
        SelectRow(St, R.TagRow);
        RunStage(*R.Extract, St);
        KeepPrimaryCopy(St);
        return R.Kind;
    }
    if (Ends(".nsc")) {
        const std::string_view Cased(St.CasedText, St.TextLength());
        // Both markers, in their exact case, mark a stream description.
        const bool Exact = Cased.find("[address]") != std::string_view::npos &&
                           Cased.find("unicast url=") != std::string_view::npos;
        // A file with this ending that is sent as text/html and lacks the markers is treated as an
        // ordinary page and goes on to B15. With another type it is kept here without a link
        // search.
        if (Exact || !HasText(M, "text/html")) {
            std::string Url;
            if (Exact) {
                SelectRow(St, 7);
                if (S.ExtractNscLinks) Url = S.ExtractNscLinks(St);
            }
            if (St.Writable && HasParseOutput(St)) {
                // Output starts again from the beginning, so the cased text replaces whatever the
                // extractor may have written.
                RewindOutput(St);
                OutWrite(St, St.CasedText, std::int64_t(St.TextLength()));
                if (!Url.empty()) OutWrite(St, "\r\nOriginal URL=" + Url + "\r\n");
            }
            // The whole text has just been written, so the position goes to its end before
            // KeepPrimaryCopy completes the page.
            St.TextPos = St.TextEnd;
            KeepPrimaryCopy(St);
            return TParseKind::B14;
        }
    }
    // B15: HTML.
    SiteRulesBeforeWalk(St, Rec, S);
    if (Rec.Project) SkipBeforeMarkers(St, *Rec.Project);
    // The additions, the player substitution and the script decoding before the walk each look
    // for their markers in the whole page: one scan tells them where those stand.
    NotePageMarks(St);
    // The destructor drops the marks on every way out of the function, an exception from a stage
    // included.
    struct TForgetMarks {
        ParseState& St;
        ~TForgetMarks() { St.Marks.Forget(); }
    } ForgetMarks{St};
    Stage(St, "additions");
    RunStage(S.HtmlAdditions, St);
    RunStage(S.VideoPlayerSubstitution, St);
    Stage(St, "tag walk");
    RunStage(S.TagWalk, St);
    KeepPrimaryCopy(St);
    return TParseKind::B15;
}

// Takes one page through reading, the file kinds that are not pages, the preparation of the text
// and the B rows. The A rows test the text as received, so they must come before MakeTwinText
// lowers it. Each early end releases the state through FinishParseCleanup, and the B rows end with
// KeepPrimaryCopy instead.
TParseKind RunStages(ParseState& St, TGetRec& Rec, const TParseStages& S, TParseOutcome& Out) {
    Stage(St, "setup");
    LocalNames(St, Rec);
    Stage(St, "reading");
    const std::string& M = Rec.MIMEType;
    switch (ReadParseSource(St, Out)) {
        case TSourceRead::Read:
            break;
        case TSourceRead::Failed:
            FinishParseCleanup(St);
            return TParseKind::ReadFailed;
        case TSourceRead::Bypass:
        case TSourceRead::TooLarge: {
            // The two read results share one path. The name of the outcome is decided here by the
            // missing text and the type, not by which of the two was returned.
            const bool Bypass = St.LowText == nullptr && (HasText(M, "audio/x-pn-realaudio") ||
                                                          HasText(M, "video/quicktime"));
            // The body in memory is used only when there is no source file. DeleteSource is set
            // after a successful copy alone, so a failed write leaves the downloaded file where it
            // is.
            if (St.Writable && !St.SourceFile.empty() && St.SourceFile != St.TargetFile &&
                !St.TargetFile.empty()) {
                // The source goes only once its copy is in place.
                if (TargetWritten(St, CopyToParseTarget(St, St.SourceFile)))
                    St.DeleteSource = true;
            } else if (St.Writable && !Rec.Data.Empty() && !St.TargetFile.empty() &&
                       St.SourceFile.empty()) {
                TargetWritten(St, ReplaceParseTarget(St, Rec.Data.Bytes.get(),
                                                     std::int64_t(Rec.Data.Length)));
            }
            FinishParseCleanup(St);
            return Bypass ? TParseKind::SizeBypass : TParseKind::TooLarge;
        }
    }
    St.SetText(St.LowText, nullptr, St.TextLength());
    // For a Java class the places found earlier are kept. For other files they are cleared, as
    // they would refer to another text.
    if (!Rec.JavaClass)
        for (auto& Row : St.TagTable) Row.Found = nullptr;
    SelectRow(St, 0);
    // SelectRow has just taken the kind from row 0, so this has to follow it.
    St.CurKind = TLinkKind::lkPage;

    // Compressed VRML and Flash.
    if (St.Writable && TextBegins(St, "\x1F\x8B") &&
        (HasText(M, "model/vrml") || HasText(M, "x-shockwave-flash"))) {
        Stage(St, "gunzip");
        std::string Unpacked;
        bool Over = false;
        // The text read (from the file or the body) is unpacked in memory: no file of the
        // download folder is written for it.
        const std::int64_t N = GUnZipBuffer(St.LowText, St.TextLength(), Unpacked,
                                            std::uint64_t(ParseTextLimit()));
        // A negative count means that the unpacked size went over the limit. It is not treated as
        // damaged data.
        Over = N < 0;
        if (Over) {
            // An unpacked size beyond the limit: the file is saved as it came.
            if (St.Writable) WriteTextToTarget(St, St.LowText);
            FinishParseCleanup(St);
            return TParseKind::TooLarge;
        }
        // Nothing unpacked leaves the packed text in place. Packed VRML then still matches the
        // gzip signature in row A4 and is saved as it came.
        if (!Unpacked.empty()) {
            ReplaceText(St, Unpacked.data(), Unpacked.size(), 100 + kParseReadReserve);
            // The replaced buffer is gone, so the state and row 0's Found are set again to the new
            // text.
            St.SetText(St.LowText, nullptr, St.TextLength());
            SelectRow(St, 0);
        }
    }

    // Files that are not pages: torrents, Java classes, Flash, RealMedia, ASF, RIFF, packed VRML.
    const std::string& Name = Rec.FName;
    if (HasText(M, "application/x-bittorrent") && NameEnds(Rec, ".torrent")) {
        // The file is written before the link is handed on, because the new URL is made from its
        // local name.
        if (St.Writable) WriteBodyOrCopy(St);
        TGetRecPtr NewRec(new TGetRec());
        NewRec->URL = "bttp://" + Name;
        NewRec->Project = Rec.Project;
        HandFoundLink(St, std::move(NewRec));
        FinishParseCleanup(St);
        return TParseKind::A1;
    }
    if (Rec.JavaClass || (HasText(M, "application/octet-stream") && NameEnds(Rec, ".class"))) {
        RunStage(S.ScanJavaClass, St);
        if (St.Writable) WriteBodyOrCopy(St);
        FinishParseCleanup(St);
        return TParseKind::A2;
    }
    if ((IsFlashContent(M, Name) || HasText(Rec.URL, ".swf")) &&
        (TextBegins(St, "FWS") || TextBegins(St, "CWS") || TextBegins(St, "FWC") ||
         TextBegins(St, "XFIR") || TextBegins(St, "RIFX"))) {
        // A failure in the link search costs only the links: it is noted in Out and the log, and
        // the row still cleans up and answers A3.
        try {
            SelectRow(St, 2);
            St.UseRefererPath = !Rec.Referer.empty();
            if (TextBegins(St, "FWS") || TextBegins(St, "CWS") || TextBegins(St, "FWC")) {
                RunStage(S.ExtractSwfLinks, St);
            } else {
                if (!Rec.Data.Empty() && !St.TargetFile.empty())
                    TargetWritten(St, ReplaceParseTarget(St, Rec.Data.Bytes.get(),
                                                         std::int64_t(Rec.Data.Length)));
                RunStage(S.ExtractSwfFileLinks, St);
            }
            // Written after the stage has run, so what the stage changed in the text reaches the
            // target.
            if (St.Writable) WriteTextToTarget(St, St.LowText);
        } catch (const std::exception& E) {
            Out.Failed = true;
            WriteDebugLog("Flash links of " + Rec.URL + " failed: " + E.what(), true);
        }
        FinishParseCleanup(St);
        return TParseKind::A3;
    }
    if (TextBegins(St, ".RMF") || TextBegins(St, "\x30\x26\xB2\x75") || TextBegins(St, "RIFF") ||
        (HasText(M, "/vrml") && TextBegins(St, "\x1F\x8B"))) {
        // Starts as true, so a call that has nothing to write also retires the primary copy. Only
        // a write that was tried and failed keeps it.
        bool Written = true;
        try {
            if (St.Writable && !St.TargetFile.empty()) Written = WriteTextToTarget(St, St.LowText);
        } catch (const std::exception& E) {
            Written = false;
            Out.Failed = true;
            WriteDebugLog("Writing " + Rec.FName + " failed: " + E.what(), true);
        }
        // The primary copy is what is left of a page not written: it goes only with a written one.
        if (Written) RetirePrimary(St, Rec);
        FinishParseCleanup(St);
        return TParseKind::A4;
    }

    if (Rec.Project) ApplySkipMarkers(St, *Rec.Project);
    // QuickTime references.
    if (HasText(M, "video/quicktime")) {
        RunStage(S.ExtractQuickTimeRefs, St);
        if (St.Writable && !St.TargetFile.empty()) {
            // The target gets the file as downloaded and not the text in memory, which the skip
            // markers may have shortened.
            if (!St.SourceFile.empty() && St.SourceFile != St.TargetFile) {
                if (TargetWritten(St, CopyToParseTarget(St, St.SourceFile)))
                    St.DeleteSource = true;
            } else if (St.SourceFile.empty() && !Rec.Data.Empty()) {
                TargetWritten(St, ReplaceParseTarget(St, Rec.Data.Bytes.get(),
                                                     std::int64_t(Rec.Data.Length)));
            }
        }
        FinishParseCleanup(St);
        return TParseKind::A5;
    }
    // The conversion comes first so that the page text rules search single-byte text. In UTF-16 a
    // zero byte between the letters would keep their search strings from matching.
    ConvertUtf16(St);
    ApplyPageTextRules(St, Rec);
    // Either step above may have put in a new buffer, so the text and row 0 are set up once more.
    St.SetText(St.LowText, nullptr, St.TextLength());
    SelectRow(St, 0);
    St.CurKind = TLinkKind::lkPage;
    // Disk space and the target file; a PDF is read by its own extractor.
    if (St.Writable) {
        Stage(St, "disk check");
        if (!CheckParseDiskSpace(St, Out)) {
            FinishParseCleanup(St);
            return TParseKind::LowDisk;
        }
        Stage(St, "target");
        // A target that is put off counts as good for now. If making it fails later,
        // TargetCreateFailed tells, and it is checked after the rows have run.
        if (!DeferParseTarget(St) && !CreateParseTarget(St, Out)) {
            FinishParseCleanup(St);
            return TParseKind::CreateFailed;
        }
    }
    // Both the name and the signature are required. HTML sent under a PDF's name therefore goes on
    // to the B rows.
    if ((NameEnds(Rec, ".pdf") || EndsCI(Rec.URL, ".pdf")) && TextBeginsCI(St, "%pdf-")) {
        SelectRow(St, 2);
        St.TagTable[2].Found = St.LowText;
        // The extractor reads the text as received.
        MakeTwinText(St);
        RunStage(S.ExtractPdfLinks, St);
        KeepPrimaryCopy(St);
        return St.TargetCreateFailed ? TParseKind::CreateFailed : TParseKind::B1;
    }
    MakeTwinText(St);
    const TParseKind Kind = KindTableB(St, Rec, S, Out);
    // A target put off that could not be made ends the page as one not made at the start.
    return St.TargetCreateFailed ? TParseKind::CreateFailed : Kind;
}

// A stage threw: what is left of the page is written unchanged (or the source is copied when
// no target exists yet), then everything is released.
void CompleteAfterFailure(ParseState& St) noexcept {
    try {
        if (St.Writable) {
            // KeepPrimaryCopy ends the page here as it does in the B rows, so the cleanup below is
            // not run after it. If it throws, the catch leads on to that cleanup.
            if (HasParseOutput(St) && St.LowText != nullptr) {
                KeepPrimaryCopy(St);
                return;
            }
            // With no output open, the body or the source is written whole. A target that could
            // not be made before is not tried again.
            if (!HasParseOutput(St) && !St.TargetCreateFailed && !St.TargetFile.empty()) {
                TGetRec& Rec = *St.ParsedRec;
                if (!Rec.Data.Empty())
                    TargetWritten(St, ReplaceParseTarget(St, Rec.Data.Bytes.get(),
                                                         std::int64_t(Rec.Data.Length)));
                else if (!St.SourceFile.empty() && St.SourceFile != St.TargetFile)
                    TargetWritten(St, CopyToParseTarget(St, St.SourceFile));
            }
        }
    } catch (const std::exception& E) {
        WriteDebugLog(std::string("Keeping a failed page unchanged failed: ") + E.what(), true);
    }
    // A block of its own, so that the cleanup runs even when saving the page failed.
    try {
        FinishParseCleanup(St);
    } catch (const std::exception& E) {
        WriteDebugLog(std::string("Cleaning up after a failed page failed: ") + E.what(), true);
    }
}

}  // namespace

std::int64_t ParseTextLimit() { return gTextLimit.load(std::memory_order_relaxed); }
void SetParseTextLimit(std::int64_t Bytes) {
    // Zero or a negative value restores the default of 256 MiB. Relaxed order is enough because no
    // other data is published along with the number.
    gTextLimit.store(Bytes > 0 ? Bytes : (std::int64_t(256) << 20), std::memory_order_relaxed);
}

std::string_view ParseKindName(TParseKind Kind) {
    switch (Kind) {
        case TParseKind::None: return "none";
        case TParseKind::ReadFailed: return "read-failed";
        case TParseKind::SizeBypass: return "size-bypass";
        case TParseKind::TooLarge: return "too-large";
        case TParseKind::A1: return "A1";
        case TParseKind::A2: return "A2";
        case TParseKind::A3: return "A3";
        case TParseKind::A4: return "A4";
        case TParseKind::A5: return "A5";
        case TParseKind::LowDisk: return "low-disk";
        case TParseKind::CreateFailed: return "create-failed";
        case TParseKind::B1: return "B1";
        case TParseKind::B2: return "B2";
        case TParseKind::B3: return "B3";
        case TParseKind::B4: return "B4";
        case TParseKind::B7: return "B7";
        case TParseKind::B8: return "B8";
        case TParseKind::B9: return "B9";
        case TParseKind::B10: return "B10";
        case TParseKind::B11: return "B11";
        case TParseKind::B12: return "B12";
        case TParseKind::B13: return "B13";
        case TParseKind::B14: return "B14";
        case TParseKind::B15: return "B15";
    }
    // Reached by a value outside the enumerators listed above.
    return "?";
}

void SetParseStages(TParseStages Stages) {
    // The new set is built before the lock is taken, so the lock covers just the exchange of the
    // pointer. Pages already running hold the former set and finish with it.
    auto P = std::make_shared<const TParseStages>(std::move(Stages));
    std::lock_guard<std::mutex> G(gStagesLock);
    gStages = std::move(P);
}

std::shared_ptr<const TParseStages> CurrentParseStages() {
    std::lock_guard<std::mutex> G(gStagesLock);
    return gStages;
}

void HandFoundLink(ParseState& State, TGetRecPtr Rec) {
    if (!Rec) return;
    // Takes the stages in force now, which may be a newer set than the one the page began with.
    const auto S = CurrentParseStages();
    if (S->AddFoundLink) {
        S->AddFoundLink(State, std::move(Rec));
        return;
    }
    if (State.Parser) {
        // Ownership is given up before the call, so nothing here deletes the record afterwards.
        // With neither a stage nor a parser to take it, the record is freed when Rec goes out of
        // scope.
        TGetRec* Raw = Rec.release();
        TParser::AddLink(State.Parser, Raw, false);
    }
}

// False covers both a failed copy and the case where there was nothing to copy. Unlike
// TargetWritten it neither reports the failure nor marks the page.
bool CopySourceToTarget(const ParseState& State) {
    if (State.SourceFile.empty() || State.TargetFile.empty() ||
        State.SourceFile == State.TargetFile)
        return false;
    return CopyToParseTarget(State, State.SourceFile);
}

TParseOutcome ProcessDownloadedFile(TGetRec& Rec, const TParseCall& Call) {
    TParseOutcome Out;
    // Held for the whole page, so replacing the stages in another thread cannot pull a function
    // away while it runs.
    const auto Stages = CurrentParseStages();
    // The state keeps bare pointers to Rec and Out. Both outlive it within this call, and nothing
    // may keep the state beyond it.
    ParseState St;
    St.ParsedRec = &Rec;
    St.SourceFile = Call.SourceFile;
    St.TargetFile = Call.TargetFile;
    St.Writable = Call.Writable;
    St.DeleteSource = Call.DeleteSource;
    St.RelocateOnly = Call.RelocateOnly;
    St.UrlDbSession = Call.UrlDbSession;
    St.ParseFlags = Call.ParseFlags;
    St.Parser = Call.Parser;
    St.StateText = Call.StateText;
    St.CommitLater = Call.CommitLater;
    St.Outcome = &Out;
    try {
        Setup(St, Rec, Call);
        Out.Kind = RunStages(St, Rec, *Stages, Out);
    } catch (...) {
        Out.Failed = true;
        CompleteAfterFailure(St);
        // The outcome is lost when the exception goes on, so the record is the way to tell the
        // caller whether the source may be deleted. It is set after the completion, which can
        // still change the flag.
        Rec.DeleteTemp = St.DeleteSource;
        throw;
    }
    // Read back from the state because the rows may have set it after copying the source. The
    // initial value came from the call.
    Out.DeleteSource = St.DeleteSource;
    Rec.DeleteTemp = St.DeleteSource;
    return Out;
}

}  // namespace tw
