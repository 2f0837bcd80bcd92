/*
 * Turns a store target into an answer on the TEvent: ServeStoredFile chooses between built-in
 * bytes, a redirect, a folder listing, a miss and a stored file, and ServeFile sends the last of
 * these. The lookup's root and local path travel together, because the calls that check, list and
 * open a path test it against that root. ServeFile opens the file once, and the special answers,
 * the sniffing, the highlighting and the sending share that handle. Order matters there: special
 * answers come before dates and ranges, and highlighting fixes the size before a range is planned.
 */
#include "server/web_files.h"

#include <charconv>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/http_date.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "net/mime_types.h"
#include "server/web_builtin.h"
#include "server/web_connection.h"
#include "server/web_dispatch.h"
#include "server/web_highlight.h"
#include "server/web_map.h"
#include "server/web_server.h"
#include "store/descr_file.h"
#include "store/local_path.h"

namespace tw::web {

namespace {

// Pages at most this large are highlighted (read whole into memory).
constexpr std::int64_t kMaxHighlightBytes = 10'000'000;
// Files of unknown type smaller than this have their first bytes looked at for "<html".
constexpr std::int64_t kSniffFileLimit = 4'000'000;
// A "<html" that is not complete within this many bytes goes unnoticed, and the type then stays
// application/octet-stream.
constexpr std::int64_t kSniffBytes = 1000;
// Stored files below this size may be redirect stubs or streaming metafiles.
constexpr std::int64_t kSpecialFileLimit = 400;
// Largest file searched for a video address.
constexpr std::int64_t kMaxExtractBytes = 10'000'000;
// AnswerSpecialFile takes the address from the byte after this prefix up to the next double quote,
// so the text has to end exactly at "URL=".
constexpr std::string_view kStubPrefix = "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=";

// A value fit for a head line: control characters removed.
std::string HeadValue(std::string_view V) {
    // With CR and LF gone, a value from a request or a description record stays within its own
    // head line: "a\r\nb" becomes "ab". The cast to unsigned keeps bytes from 0x80 up, which a
    // signed char would make negative and so drop.
    std::string Out;
    for (char C : V)
        if (static_cast<unsigned char>(C) >= 0x20 && C != 0x7F) Out += C;
    return Out;
}

// Makes a target relative for the mapping: "//a/b" gives "a/b", and a target of separators alone
// gives an empty string.
std::string StripLeadingSeparators(std::string_view T) {
    std::size_t I = 0;
    while (I < T.size() && (T[I] == '/' || T[I] == '\\')) ++I;
    return std::string(T.substr(I));
}

// Reads up to Max bytes from the start of the open file.
std::string ReadHead(FileHandle H, std::int64_t Max) {
    // A failed seek gives the same empty string as an empty file.
    if (!Seek64(H, 0)) return {};
    std::string S = ReadStrFromHandle(H, Max);
    // Rewinds, so that the next user of the shared handle does not start where this read stopped.
    Seek64(H, 0);
    return S;
}

// True for a folder as well as a file, so a lookup that names a folder already keeps
// ServeStoredFile from trying its fallback names.
bool ExistsBeneath(const TLookup& L) {
    return !L.LocalPath.empty() && IsInsideRoot(L.LocalPath, L.BaseFolder) &&
           PathKindBeneath(L.BaseFolder, L.LocalPath) != TPathKind::None;
}

// The first line of a small file that is neither empty nor a comment ("<!...").
std::string FirstContentLine(std::string_view Text) {
    std::size_t From = 0;
    while (From < Text.size()) {
        std::size_t End = Text.find('\n', From);
        if (End == std::string_view::npos) End = Text.size();
        const std::string_view Line = TrimBlanks(Text.substr(From, End - From));
        if (!Line.empty() && !StartsWith(Line, "<!")) return std::string(Line);
        // After a last line without a newline, End is the text's size, and this step past it ends
        // the loop.
        From = End + 1;
    }
    return {};
}

// The answers of step "special files". True when one was sent.
bool AnswerSpecialFile(TEvent& C, FileHandle H, std::int64_t Size, std::string_view LocalPath,
                       std::string_view ContentType, std::string_view Target) {
    // A saved video page asked for the address after a marker.
    if (!C.ExtractMarker.empty() && Size <= kMaxExtractBytes) {
        const std::string Text = ReadHead(H, Size);
        // A miss here is no error: control falls through to the other special cases, and the file
        // may still be served as it is.
        const std::ptrdiff_t At = PosLower(LowerAscii(C.ExtractMarker), Text);
        if (At > 0) {
            // PosLower counts from 1, hence the - 1: a marker of 4 bytes found at position 11
            // leaves the text from offset 14 on.
            std::string_view Rest = std::string_view(Text).substr(std::size_t(At - 1) + C.ExtractMarker.size());
            char Delimiter = ' ';
            if (!Rest.empty() && (Rest.front() == '"' || Rest.front() == '\'')) {
                Delimiter = Rest.front();
                Rest.remove_prefix(1);
            }
            // A quoted address runs to the same kind of quote, an unquoted one to the next space,
            // and one without an end to the end of the text. With the marker file= the text
            // file="a.flv" x gives a.flv.
            const std::string_view Address = Rest.substr(0, Rest.find(Delimiter));
            C.Answer(Redirect(Address));
            return true;
        }
    }
    const std::string LowerType = LowerAscii(ContentType);
    const std::string LowerName = LowerAscii(LocalPath);
    const bool Nsc = EndsWith(LowerName, ".nsc"), Ram = EndsWith(LowerName, ".ram");
    const bool RealAudio = LowerType.find("audio/x-pn-realaudio") != std::string::npos;
    // Other types leave here before anything is read, so a picture or an archive costs no extra
    // read.
    if (LowerType.find("text/html") == std::string::npos && !RealAudio && !Nsc && !Ram)
        return false;
    // Handled before the small-file limit below, so an announcement of any size qualifies, though
    // only its first 1 MB is searched.
    if (Nsc) {
        // A saved announcement: answered with the stored copy of the stream it names.
        const std::string Text = ReadHead(H, 1 << 20);
        std::size_t From = 0;
        while (From < Text.size()) {
            std::size_t End = Text.find('\n', From);
            if (End == std::string::npos) End = Text.size();
            const std::string_view Line = std::string_view(Text).substr(From, End - From);
            if (StartsWith(Line, "Original URL=")) {
                // 13 is the length of "Original URL=".
                std::string Url(TrimBlanks(Line.substr(13)));
                UrlToRelativeName(nullptr, Url, false, true, false, nullptr, nullptr, {});
                const std::string T = StripLeadingSeparators(Target);
                // The first segment of the request's target is kept, so the redirect stays in the
                // same top folder: for /p/a/b.nsc and a Url of x/y it goes to /p/x/y.
                const std::string Segment = T.substr(0, T.find_first_of("/\\"));
                C.Answer(Redirect("/" + Segment + "/" + Url));
                return true;
            }
            From = End + 1;
        }
        // An announcement without that line is served like an ordinary file.
        return false;
    }
    if (Size >= kSpecialFileLimit) return false;
    const std::string Line = FirstContentLine(ReadHead(H, Size));
    if (Ram || RealAudio) {
        // A RealAudio metafile: its relative address made absolute on this server.
        const std::string_view T = Target.substr(0, Target.rfind('/') + 1);
        TResponse R;
        R.Body = "http://" + HeadValue(C.Request.Header("host")) + std::string(T) + Line;
        R.Head = MakeHead("200 OK", "Content-Type: " + HeadValue(ContentType) + "\r\n", R.Body.size());
        R.Status = "200";
        C.Answer(R);
        return true;
    }
    if (StartsWith(Line, kStubPrefix)) {
        // A redirect stub that the store wrote for a redirected URL.
        const std::string_view Rest = std::string_view(Line).substr(kStubPrefix.size());
        C.Answer(Redirect(Rest.substr(0, Rest.find('"'))));
        return true;
    }
    return false;
}

// Serves an existing stored file.
void ServeFile(TEvent& C, const TLookup& L, std::string_view Target) {
    const TByteRange Asked = ParseByteRange(C.Request.Header("range"));
    std::string Type = MimeTypeForFile(L.BaseFolder, L.LocalPath);
    const FileHandle H = OpenFileBeneath(L.BaseFolder, L.LocalPath, BeneathAccess::Read);
    if (H == InvalidHandle) {
        C.Answer(ErrorPage("500 Internal Server Error", "The file cannot be opened."));
        return;
    }
    // Closes the handle on each return below, which includes the early ones after a special
    // answer, a 304 or a 416.
    struct Closer {
        FileHandle H;
        ~Closer() { CloseFile(H); }
    } Close{H};
    std::int64_t Size = HandleFileSize64(H);
    // Has to precede the date and range steps: these answers are not the file's bytes, so its size
    // and date do not describe them.
    if (AnswerSpecialFile(C, H, Size, L.LocalPath, Type, Target)) return;
    if (Type == "application/octet-stream" && Size > 0 && Size < kSniffFileLimit &&
        PosLower("<html", ReadHead(H, kSniffBytes)) > 0)
        Type = "text/html";
    TByteRange Range = Asked;
    std::string Page;
    bool FromMemory = false;
    if (!C.Parts.Highlight.empty() && Size <= kMaxHighlightBytes) {
        Page = ReadHead(H, Size);
        HighlightWords(Page, C.Parts.Highlight);
        Size = std::int64_t(Page.size());
        // The client's offsets count bytes of the file as stored, while the marked page has
        // another length, so the page is sent whole.
        Range = {};
        // Also rules out the 304 below: the same file asked for with other words is a different
        // page, though its date is unchanged.
        FromMemory = true;
    }
    // A negative time means that no date is known; then no Last-Modified is sent, no 304 is given,
    // and an If-Range cannot match.
    const std::int64_t Modified = HandleWriteUnixSeconds(H);
    const std::string LastModified =
        Modified >= 0 ? FormatHttpDate(UnixMsToUtcDateTime(Modified * 1000)) + "GMT" : std::string();
    // A copy the client holds that is not older than the file: 304.
    if (Modified >= 0 && !FromMemory && C.Request.HasHeader("if-modified-since")) {
        const TDateTime Since = ParseHttpDate(C.Request.Header("if-modified-since"));
        // A Since of 0 is taken as an unusable date, and the file is sent. The division brings
        // milliseconds down to the whole seconds of Modified: with a file time of 1000, a client
        // date of 1000 gives 304 and one of 999 gives the file.
        if (Since != 0 && Modified <= UtcDateTimeToUnixMs(Since) / 1000) {
            TResponse R;
            R.Head = "HTTP/1.1 304 Not Modified\r\n" + std::string(kServerLine) +
                     "Last-Modified: " + LastModified + "\r\nConnection: close\r\n\r\n";
            R.Status = "304";
            C.Answer(R);
            return;
        }
    }
    // A range asked "if the file is still this one": only a date equal to the file's counts, so
    // an updated file is sent whole and never spliced into an older copy.
    if (Range.Given && C.Request.HasHeader("if-range")) {
        const TDateTime D = ParseHttpDate(C.Request.Header("if-range"));
        if (D == 0 || Modified < 0 || UtcDateTimeToUnixMs(D) / 1000 != Modified) Range = {};
    }
    // Planned only now, because highlighting may have changed Size and cleared Range, and If-Range
    // may have cleared it too.
    const TRangePlan Plan = PlanRange(Range, Size);
    std::string Lines = "Content-Type: " + HeadValue(Type) + "\r\nAccept-Ranges: bytes\r\n";
    if (!LastModified.empty()) Lines += "Last-Modified: " + LastModified + "\r\n";
    if (Plan.Unsatisfiable) {
        TResponse R;
        R.Head = MakeHead("416 Range Not Satisfiable",
                          "Content-Range: bytes */" + std::to_string(Size) + "\r\n", 0);
        R.Status = "416";
        C.Answer(R);
        return;
    }
    const std::int64_t Start = Plan.Partial ? Plan.Start : 0;
    // End is the last byte sent, not the one after it, hence the + 1: 0 to 499 is 500 bytes.
    const std::int64_t Count = Plan.Partial ? Plan.End - Plan.Start + 1 : Size;
    if (Plan.Partial)
        Lines += "Content-Range: bytes " + std::to_string(Plan.Start) + "-" +
                 std::to_string(Plan.End) + "/" + std::to_string(Size) + "\r\n";
    if (LowerAscii(Type) == "video/asx") {
        const std::string Lower = LowerAscii(C.Parts.Unmapped);
        // Keeps the name up to ".asx" and drops the "@" and what follows: "/p/Clip.asx@x" gives
        // "Clip.asx". The search runs on the lowered copy and the cut on the original at the same
        // offset, which keeps the name's capitals.
        if (const std::size_t At = Lower.find(".asx@"); At != std::string::npos) {
            std::string Name = C.Parts.Unmapped.substr(0, At + 4);
            Name.erase(0, Name.rfind('/') + 1);
            Lines += "Content-Disposition: inline; filename=" + HeadValue(Name) + "\r\n";
        }
    }
    // This head goes out through SendRaw without a TResponse, so the status is set by hand.
    // Setting it before the send means that the log line has it even when the client is already
    // gone.
    C.Status = Plan.Partial ? "206" : "200";
    if (!C.SendRaw(MakeHead(Plan.Partial ? "206 Partial Content" : "200 OK", Lines, std::uint64_t(Count))))
        return;
    C.Answered = true;
    if (FromMemory)
        C.SendBody(Page);
    else
        C.SendFileBody(H, Start, Count, ServerSettings()->SlowServer);
}

}  // namespace

// Gathers digits into two strings and changes from the first to the second at the dash. Characters
// before the first digit are passed over; later, anything but a digit or the first dash ends the
// parse. "bytes=5-9,20-30" gives 5 and 9, "bytes=7-" gives 7 and -1, and "bytes=-500" gives -1 and
// 500.
TByteRange ParseByteRange(std::string_view Value) {
    TByteRange R;
    const std::string Lower = LowerAscii(TrimBlanks(Value));
    if (!StartsWith(Lower, "bytes")) return R;
    std::string StartDigits, EndDigits;
    bool InEnd = false;
    for (std::size_t I = 5 + 1; I < Lower.size(); ++I) {
        const char C = Lower[I];
        if (C == '\r' || C == '\n') break;
        if (C == '-') {
            if (InEnd) break;
            InEnd = true;
        } else if (C >= '0' && C <= '9') {
            (InEnd ? EndDigits : StartDigits) += C;
        } else if (InEnd || !StartDigits.empty()) {
            break;
        }
    }
    auto Number = [](const std::string& D) -> std::int64_t {
        if (D.empty()) return -1;
        std::int64_t V = 0;
        const auto [End, Err] = std::from_chars(D.data(), D.data() + D.size(), V);
        // An overlong number must not look absent. As a start, 2^62 makes the range unsatisfiable;
        // as an end, PlanRange clamps it to the last byte; as a suffix length, it takes the whole
        // of a file that is not empty.
        if (Err != std::errc()) return std::int64_t(1) << 62;  // too long: beyond any file
        return V;
    };
    R.Start = Number(StartDigits);
    R.End = Number(EndDigits);
    // "bytes=-" holds no number and so counts as no range at all.
    R.Given = R.Start != -1 || R.End != -1;
    return R;
}

// With both flags left false, the caller sends the whole file with 200. For a Size of 1000,
// 200-299 stays as it is, 900-5000 becomes 900 to 999, 1000- is unsatisfiable, and 300-200 gives
// the whole file.
TRangePlan PlanRange(const TByteRange& Range, std::int64_t Size) {
    TRangePlan P;
    if (!Range.Given) return P;
    std::int64_t Start = Range.Start, End = Range.End;
    if (Start < 0) {
        // The last End bytes; "-0" asks for none.
        if (End <= 0 || Size <= 0) {
            P.Unsatisfiable = true;
            return P;
        }
        // The last 300 bytes of 1000 run from 700 to 999; a suffix as long as the file or longer
        // starts at 0, which keeps Start from going negative.
        Start = End >= Size ? 0 : Size - End;
        End = Size - 1;
    }
    // Also catches an empty file, where even a start of 0 is not below Size.
    if (Start >= Size) {
        P.Unsatisfiable = true;
        return P;
    }
    // An End of -1 here is an open range such as "700-", which runs to the last byte.
    if (End < 0 || End >= Size) End = Size - 1;
    if (End < Start) return P;  // not a range that can be meant: the whole file
    P.Partial = true;
    P.Start = Start;
    P.End = End;
    return P;
}

// The sources are tried from the most specific to the most general: the description record, the
// fixed extensions, then MimeTypeByExtension. The final application/octet-stream matters to
// ServeFile, which looks into a small file of that type for HTML.
std::string MimeTypeForFile(std::string_view Base, std::string_view LocalPath) {
    const std::size_t Sep = LocalPath.rfind('\\');
    if (Sep != std::string_view::npos) {
        const std::string Folder(LocalPath.substr(0, Sep));
        // The description file is read only when it lies beneath the root without a link.
        const FileHandle D =
            OpenFileBeneath(Base, Folder + "\\" + kDescrFileName, BeneathAccess::Read);
        if (D != InvalidHandle) {
            CloseFile(D);
            TDescr3Rec Rec;
            if (ReadDescr(Folder, LocalPath.substr(Sep + 1), Rec) && !Rec.MIME.empty())
                return HeadValue(Rec.MIME);
        }
    }
    const std::string Name = LowerAscii(LocalPath.substr(Sep == std::string_view::npos ? 0 : Sep + 1));
    const std::size_t Dot = Name.rfind('.');
    // Only the last extension counts, with its dot: "a.tar.gz" gives ".gz", and a name without a
    // dot gives an empty string, which matches nothing below.
    const std::string Ext = Dot == std::string::npos ? std::string() : Name.substr(Dot);
    // Searches within the extension instead of comparing it, so that ".html", ".shtml" and
    // ".xhtml" are covered too.
    if (Ext.find("htm") != std::string::npos || Ext.find("stm") != std::string::npos ||
        Ext == ".asp" || Ext == ".idc")
        return "text/html";
    if (Ext == ".jpg" || Ext == ".jpeg") return "image/jpeg";
    if (Ext == ".gif") return "image/gif";
    if (Ext == ".mp4") return "video/mp4";
    if (Ext == ".js") return "application/x-javascript";
    // Style sheets, pictures, fonts and the rest, which browsers need named to use them.
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".css", "text/css"},         {".png", "image/png"},          {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},     {".webp", "image/webp"},        {".bmp", "image/bmp"},
        {".woff", "font/woff"},       {".woff2", "font/woff2"},       {".ttf", "font/ttf"},
        {".otf", "font/otf"},         {".eot", "application/vnd.ms-fontobject"},
        {".mjs", "text/javascript"},  {".json", "application/json"},  {".xml", "text/xml"},
        {".txt", "text/plain"},       {".pdf", "application/pdf"},    {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},        {".webm", "video/webm"},        {".flv", "video/x-flv"},
        {".wasm", "application/wasm"}, {".zip", "application/zip"},   {".asx", "video/asx"},
        {".ram", "audio/x-pn-realaudio"},
    };
    for (const auto& [E, T] : kTypes)
        if (Ext == E) return std::string(T);
    bool Decided = false;
    if (!Ext.empty()) {
        const std::string T = MimeTypeByExtension(Name, Decided);
        // An undecided or empty result is not passed on, so that the caller gets a usable type in
        // any case.
        if (Decided && !T.empty()) return T;
    }
    return "application/octet-stream";
}

// Builds the whole page in memory first, because the head has to state its length. The caller has
// already checked the folder and made sure of the client's access.
void SendDirectoryListing(TEvent& C, std::string_view Target, std::string_view Base,
                          std::string_view LocalFolder) {
    std::vector<BeneathEntry> Entries;
    ListFolderBeneath(Base, LocalFolder, Entries);
    const std::string T = HtmlEncode(Target);
    std::string Page = "<html><head><meta charset=\"utf-8\"><title>" + T +
                       "</title></head><body><h3>Directory of " + T + "</h3><p><hr><table>\r\n";
    for (const BeneathEntry& E : Entries) {
        const std::string Lower = LowerAscii(E.Name);
        // "." is left out but ".." is not: such an entry becomes the way up and gets its own
        // picture below.
        if (E.IsLink || Lower == "." || Lower == "descr.dat" || Lower == "descr.qb3" ||
            EndsWith(Lower, ".primary"))
            continue;
        std::string Href;
        // Percent-encodes what would end or change the link: "a b#1.htm" becomes "a%20b%231.htm".
        // The unsigned type matters, since a negative char would pass the <= 0x20 test and index
        // kHex out of its range.
        for (unsigned char Ch : E.Name) {
            if (Ch <= 0x20 || Ch == '%' || Ch == '#' || Ch == '?' || Ch == '"' || Ch == '<' ||
                Ch == '>' || Ch == 0x7F) {
                static const char* const kHex = "0123456789ABCDEF";
                Href.append("%").append(1, kHex[Ch >> 4]).append(1, kHex[Ch & 15]);
            } else {
                Href += char(Ch);
            }
        }
        // With the slash, a click leads straight to the listing; without it, ServeStoredFile would
        // first answer with a redirect that adds one.
        if (E.IsFolder) Href += '/';
        Page += "<tr><td>";
        if (E.IsFolder)
            Page += std::string("<img src=\"") + (E.Name == ".." ? "/UpFold.gif" : "/Folder.gif") +
                    "\" valign=middle>";
        // Href is encoded a second time, for the attribute, because the percent-encoding above
        // leaves characters such as "&" alone.
        Page += "</td><td align=\"right\"><tt>" + GroupDigits(std::to_string(E.Size)) +
                "&nbsp;</td><td><tt><a href=\"" + HtmlEncode(Href) + "\">" + HtmlEncode(E.Name) +
                "</a></td></tr>\r\n";
    }
    Page += "</table>" + PageFooter();
    TResponse R;
    // The size has to be read before the next line moves Page away.
    R.Head = MakeHead("200 OK", "Content-Type: text/html\r\n", Page.size());
    R.Body = std::move(Page);
    R.Status = "200";
    C.Answer(R);
}

void ServeStoredFile(TEvent& C, std::string Target) {
    // Keeps the target as it was asked for, before an old player name is replaced below.
    C.StoreTarget = Target;
    if (Target.empty()) {
        C.Answer(ServerError());
        return;
    }
    // Player names of older saved pages.
    if (Target.find("/BrevlinFLVPlayer.swf") != std::string::npos)
        Target = "/BrevlinFLVPlayer.swf";
    else if (EndsWith(Target, "/BrevlinFLVSkin.swf"))
        Target = "/BrevlinFLVSkin.swf";
    else if (Target.find("/BrvFLVPlayer.swf") != std::string::npos)
        Target = "/BrevlinFLVPlayer.swf";
    else if (EndsWith(Target, "/BrvFLVSkin.swf"))
        Target = "/BrevlinFLVSkin.swf";
    // Built-in names win over stored files of the same name, as they are looked up before any
    // mapping. The name is lowered first, so capitals in the request do not matter.
    if (const TBuiltinFile B = FindBuiltinFile(LowerAscii(Target)); B.Bytes) {
        // No folder is involved yet, so only the server's own credentials can count here.
        if (RefuseRemoteClient(C)) return;
        TResponse R;
        R.Head = MakeHead("200 OK", "Content-Type: " + std::string(B.ContentType) + "\r\n",
                          B.Bytes->size());
        R.Status = "200";
        // The response carries the head alone, with the length already in it; the bytes follow
        // straight from the built-in file, and only when the head was sent.
        if (C.Answer(R)) C.SendBody(*B.Bytes);
        return;
    }
    const std::string Path = StripLeadingSeparators(Target);
    TLookup L = MapToLocalFile(Path);
    // A fallback replaces L only when it names something that exists. On a miss L remains the
    // first lookup, whose root, credential and realm then apply below.
    if (!ExistsBeneath(L) && !C.Parts.Unshortened.empty()) {
        const TLookup Long = MapToLocalFile(StripLeadingSeparators(C.Parts.Unshortened));
        if (ExistsBeneath(Long)) L = Long;
    }
    // Tried last: a path such as "a.htm?" with an empty query may be stored without the question
    // mark.
    if (!ExistsBeneath(L) && EndsWith(Path, "?")) {
        const TLookup Bare = MapToLocalFile(Path.substr(0, Path.size() - 1));
        if (ExistsBeneath(Bare)) L = Bare;
    }
    C.ProjectIID = L.ProjectIID;
    // Has to follow the fallbacks, since the credential and realm belong to the lookup finally
    // chosen, and to precede the answers below, which would tell a refused client what exists.
    if (RefuseRemoteClient(C, L.Credential, L.Realm)) return;
    if (L.LocalPath.empty()) {
        C.Answer(Redirect("/"));
        return;
    }
    // The log line names the mapped path with the status the answer had.
    struct TLogAtEnd {
        // The destructor posts the line on each return from here on, after the answer has set its
        // status. Requests that were refused or sent to "/" above never reach this object and are
        // not logged by it.
        TEvent& C;
        std::string Path;
        ~TLogAtEnd() { PostServerLog(C, Path); }
    } LogAtEnd{C, L.LocalPath};
    if (!IsInsideRoot(L.LocalPath, L.BaseFolder)) {
        AnswerNotFound(C, L.LocalPath);
        return;
    }
    // Covers both a folder and a path that names nothing; the code below tells them apart.
    if (PathKindBeneath(L.BaseFolder, L.LocalPath) != TPathKind::File) {
        std::string Folder = L.LocalPath;
        const auto Options = CurrentOptions();  // holds the snapshot Doc lives in
        const std::string& Doc = Options->DefaultDoc;
        // The path may end in a default document that does not exist; the folder before it is then
        // tried. With index.htm as the document, "\p\docs\index.htm" is cut to "\p\docs".
        const bool DefaultDocCase = !Doc.empty() && EndsWith(Folder, Doc);
        if (DefaultDocCase) {
            Folder.resize(Folder.size() - Doc.size());
            while (!Folder.empty() && (Folder.back() == '\\' || Folder.back() == '/')) Folder.pop_back();
        }
        if (!Folder.empty() && FolderExistsBeneath(L.BaseFolder, Folder)) {
            // A listing's links are relative, so the browser's address has to end in a slash for
            // them to resolve inside the folder. Without one, the client is redirected to the same
            // address with the slash added.
            if (DefaultDocCase || EndsWith(Target, "/") || EndsWith(Target, "\\")) {
                SendDirectoryListing(C, Target, L.BaseFolder, Folder);
            } else {
                const std::string& U = C.Parts.Unmapped;
                // The address as the client gave it is preferred, but a slash after its query
                // would become part of the query; Target is used then.
                C.Answer(Redirect((U.find('?') == std::string::npos ? U : Target) + "/"));
            }
            return;
        }
        // The miss, named by its stored path (without the folder segment when one was found).
        std::string Rest = Path;
        if (L.ProjectIID >= 0 || !L.Realm.empty()) {
            const std::size_t Sep = Rest.find_first_of("/\\");
            // "p/a/b.htm" becomes "a/b.htm", and a lone segment becomes an empty string.
            Rest = Sep == std::string::npos ? std::string() : Rest.substr(Sep + 1);
        }
        AnswerNotFound(C, Rest);
        return;
    }
    // Reached only for a regular file beneath its root, with the client's access already settled.
    ServeFile(C, L, Target);
}

}  // namespace tw::web
