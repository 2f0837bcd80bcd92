// "file://" URLs: path repairs, the folder page, ranges and the made-up header, and the
// client's transfer of a local file.
#include "net/local_file.h"

#include <algorithm>
#include <cstdio>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/string_list.h"
#include "net/http_client.h"
#include "net/mime_types.h"

namespace tw {

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// The -1 for a non-digit lets DecodeLeadingEscapes check a character and convert it with the same
// function.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only A to Z change, so bytes above 127 pass through and the length stays the same.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

// Each match becomes one Latin-1 byte, not a UTF-8 sequence: "M%FCller" gets the single byte FC
// after the "M". Other escapes, such as "%20", are left for the later repairs in FindLocalPath.
std::string ReplaceLatinEscapes(std::string_view path) {
    static constexpr struct {
        const char* escape;
        char byte;
    } kEscapes[] = {{"%dc", '\xDC'}, {"%fc", '\xFC'}, {"%e4", '\xE4'}, {"%f6", '\xF6'},
                    {"%c4", '\xC4'}, {"%d6", '\xD6'}, {"%df", '\xDF'}};
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        bool replaced = false;
        if (path[i] == '%' && i + 2 < path.size() + 0 && i + 3 <= path.size()) {
            std::string three = Lower(path.substr(i, 3));
            for (const auto& e : kEscapes) {
                if (three == e.escape) {
                    out += e.byte;
                    i += 3;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += path[i++];
    }
    return out;
}

// `from` must not be empty, or the search would match at each position without end.
std::string ReplaceAllText(std::string s, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        // Continues behind the inserted text, so a replacement is not itself searched again.
        at += to.size();
    }
    return s;
}

}  // namespace

// Separators are folded to "\" first, so "/dir/CON" matches too. "\dir\con.txt" does not, because
// the name must fill a whole path component.
bool IsConsoleDevicePath(std::string_view Path) {
    std::string lower = Lower(Path);
    for (char& c : lower) {
        if (c == '/') c = '\\';
    }
    return lower.find("\\con\\") != std::string::npos ||
           (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, "\\con") == 0);
}

std::string NormaliseLocalPath(std::string_view Path) {
    std::string p(Path);
    // The length test also makes the look at p[2] valid. "/c:\dir" becomes "c:\dir" here and
    // "\dir" in the next step.
    if (p.size() > 4 && IsSep(p[0]) && p[2] == ':') p.erase(0, 1);
    // A drive letter means nothing here: "c:\dir" is "\dir".
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
        p.erase(0, 2);
        // A bare "c:" means the root. Without this the result would be empty.
        if (p.empty()) p = "\\";
    }
    return p;
}

std::string DecodeLeadingEscapes(std::string_view Path) {
    std::string out;
    out.reserve(Path.size());
    std::size_t i = 0;
    for (; i < Path.size(); ++i) {
        if (Path[i] != '%') {
            out += Path[i];
            continue;
        }
        // Both digits must lie inside the text, so a cut-off "%4" at the end stops the decoding.
        // "a%20b%zz%41" gives "a b%zz%41": the later "%41" stays because "%zz" came first.
        if (i + 2 < Path.size() + 0 && i + 2 <= Path.size() - 1 && HexValue(Path[i + 1]) >= 0 &&
            HexValue(Path[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(Path[i + 1]) * 16 + HexValue(Path[i + 2]));
            i += 2;
            continue;
        }
        break;  // the first "%" that is no escape ends the decoding
    }
    // Appends the undecoded rest. After a full run i equals the length and the rest is empty.
    out.append(Path.substr(i));
    return out;
}

// The repairs add up: each works on the result of the ones before, so their order matters.
// "dir%20a\b%23.txt" is tried as "dir a\b%23.txt", then "\dir a\b%23.txt", then "\dir a\b#.txt".
// The caller must go on with the returned spelling, not its own.
std::string FindLocalPath(const std::string& Path,
                          const std::function<bool(const std::string&)>& exists) {
    // The unchanged path goes first, so a file whose real name contains "%20" is found under that
    // name.
    if (exists(Path)) return Path;
    std::string p = Path;
    std::string latin = ReplaceLatinEscapes(p);
    if (latin != p) {
        p = latin;
        if (exists(p)) return p;
    }
    if (p.find("%20") != std::string::npos) {
        p = ReplaceAllText(p, "%20", " ");
        if (exists(p)) return p;
    }
    if (p.size() > 2 && p[1] != ':' && !IsSep(p[0])) {
        // On Windows a share of another computer; here a path from the root.
        p.insert(p.begin(), '\\');
        if (exists(p)) return p;
    }
    std::string decoded = DecodeLeadingEscapes(p);
    if (decoded != p && exists(decoded)) return decoded;
    return {};
}

// ServeLocalFile sends this text as Last-Modified and compares it letter by letter with
// IfModifiedSince, so a change of format would stop earlier values from matching.
std::string FormatLocalFileTime(TDateTime Time) {
    DateTimeParts t = DecodeDateTime(Time);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d %02d %04d %02d:%02d:%02d", t.day, t.month, t.year,
                  t.hour, t.minute, t.second);
    return buf;
}

std::string HtmlEscape(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (char c : Text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c; break;
        }
    }
    return out;
}

// Percent-escaping must come before HtmlEscape. The other way round, the "#" in "&#39;" would
// itself become "%23". "it's 5%" turns into "it&#39;s 5%25".
std::string HrefEscape(std::string_view Name) {
    std::string out;
    out.reserve(Name.size());
    for (char c : Name) {
        switch (c) {
            case '%': out += "%25"; break;
            case '#': out += "%23"; break;
            case '?': out += "%3F"; break;
            default: out += c; break;
        }
    }
    return HtmlEscape(out);
}

std::string LocalListingHead(std::string_view Path) {
    return "<HTML><HEAD><TITLE>Directory of " + HtmlEscape(Path) +
           "</TITLE></HEAD><BODY><PRE>\r\n";
}

// The slash after a folder name makes the link end in a separator, which is how ServeLocalFile
// recognises a folder. It is left out of the visible text.
std::string LocalListingLine(std::string_view Name, bool IsFolder) {
    const std::string slash = IsFolder ? "/" : "";
    return "<a href=\"" + HrefEscape(Name) + slash + "\">" + HtmlEscape(Name) + "</a>\r\n";
}

std::string LocalListingTail() { return "</PRE></BODY></HTML>\r\n"; }

LocalRange ComputeLocalRange(std::int64_t Size, std::int64_t RangeStart, std::int64_t RangeEnd) {
    LocalRange r;
    if (Size < 0) Size = 0;
    // Suffix form: with Size 1000 and RangeEnd -200 the start is 800 and the count 200. A suffix
    // longer than the file starts at 0.
    if (RangeEnd < 0 && RangeStart <= 0) {
        r.start = Size + RangeEnd > 0 ? Size + RangeEnd : 0;
        r.partial = true;
    } else {
        r.start = RangeStart > 0 ? RangeStart : 0;
        // Does not depend on Size, so ServeLocalFile can learn it before the file is open.
        r.partial = RangeStart > 0 || RangeEnd > 0;
    }
    r.last = Size - 1;
    if (RangeEnd > r.start && RangeEnd < Size - 1) r.last = RangeEnd;
    // A start at or past the end gives count 0: Size 1000 and RangeStart 1000 leave last at 999,
    // below start. An empty file has last -1 and also count 0.
    r.count = r.start <= r.last ? r.last - r.start + 1 : 0;
    return r;
}

std::string BuildLocalFileHeader(const LocalRange& Range, std::int64_t Size,
                                 const std::string& Modified, const std::string& Type) {
    std::string h;
    if (Range.partial) {
        // For an empty range `last` may lie below `start`; the start is then printed twice so that
        // the pair does not run backwards.
        h += "Content-Range: bytes " + std::to_string(Range.start) + "-" +
             std::to_string(Range.last < Range.start ? Range.start : Range.last) + "/" +
             std::to_string(Size) + "\r\n";
    }
    if (Range.count > 0) h += "Content-Length: " + std::to_string(Range.count) + "\r\n";
    if (!Modified.empty()) h += "Last-Modified: " + Modified + "\r\n";
    h += "Content-type: " + Type + "\r\n\r\n";
    return h;
}

// ---- The client's transfer --------------------------------------------------------------

bool THTTPClient::ServeLocalFile() {
    std::string path = NormaliseLocalPath(Path());
    std::string found;
    if (!IsConsoleDevicePath(path)) {
        found = FindLocalPath(path, [](const std::string& p) { return PathExists(p); });
    }
    if (found.empty()) {
        status_ = 404;
        busy_ = false;
        Report("Local file " + path + " not found.", LOG_STATUS, 0);
        return false;
    }
    path = found;
    if (!Report("Local file " + path + " found.", LOG_STATUS, 0)) return true;
    const bool folder = IsSep(path.back());
    // Size 0 stands in because only `partial` is used here; the real range is computed once the
    // file is open.
    const LocalRange range = ComputeLocalRange(0, RangeStart, RangeEnd);
    status_ = folder || !range.partial ? 200 : 206;
    const std::string type = GetMimeType(path);
    // Final for a folder, which has no length to announce; a file's header replaces it below.
    header_ = "Content-type: " + type + "\r\n\r\n";
    headerReceived_ = true;

    if (folder) {
        bool stop = false;
        if (!Call(OnHeader, stop) || stop) return true;
        TStringList entries;
        ListFolderEntries(path, entries, false, "*");
        // An empty folder yields the header but no page at all.
        if (entries.Count() > 0) {
            std::string page = LocalListingHead(path);
            if (!DeliverPiece(page.data(), page.size())) return true;
            for (int i = 0; i < entries.Count(); ++i) {
                const std::string line =
                    LocalListingLine(entries[i], entries.ObjectInt(i) == 1);
                if (!DeliverPiece(line.data(), line.size())) return true;
            }
            page = LocalListingTail();
            if (!DeliverPiece(page.data(), page.size())) return true;
        }
    } else {
        // A folder named without its trailing separator arrives here and is answered with 500
        // instead of a listing.
        FileHandle file = DirectoryExistsW(path) ? InvalidHandle : OpenFileRead(path);
        if (file == InvalidHandle) {
            status_ = 500;
            busy_ = false;
            Report("Failed opening a file.", LOG_END, 0);
            return false;
        }
        // Closes the handle on each of the many returns below.
        struct Closer {
            FileHandle h;
            ~Closer() { CloseFile(h); }
        } closer{file};
        // This request is only logged; nothing is sent anywhere.
        std::string request = "GET " + path + " HTTP/1.0\r\n";
        if (!IfModifiedSince.empty()) {
            request += "If-Modified-Since: " + IfModifiedSince + "\r\n";
        }
        request += "\r\n";
        if (!Report(request, LOG_DIALOGUE, LOGF_REQUEST)) return true;
        std::string modified;
        if (TDateTime t = GetFileDateTime(path); t != 0) modified = FormatLocalFileTime(t);
        // Equality of text, not an earlier-or-later test. A file time of 0 leaves `modified`
        // empty, so such a file is always delivered.
        if (!modified.empty() && IfModifiedSince == modified) {
            status_ = 304;
            busy_ = false;
            Report("File not modified.", LOG_END, 0);
            return false;
        }
        const std::int64_t size = HandleFileSize64(file);
        const LocalRange r = ComputeLocalRange(size, RangeStart, RangeEnd);
        header_ = BuildLocalFileHeader(r, size, modified, type);
        contentLength_ = r.count;
        remaining_ = r.count;
        position_ = r.start;
        if (!Report(header_, LOG_DIALOGUE, LOGF_REPLY)) return true;
        bool stop = false;
        if (!Call(OnHeader, stop) || stop) return true;
        if (r.count > 0 && !Seek64(file, r.start)) {
            busy_ = false;
            return false;
        }
        char block[kLocalFileBlock];
        while (remaining_ > 0) {
            std::int64_t got = 0;
            // Keeps the last read inside the range: 5000 bytes are read as 2048, 2048 and 904 when
            // each read is filled.
            const std::int64_t want =
                std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(sizeof block));
            if (!ReadSome(file, block, want, got)) {
                busy_ = false;
                return false;
            }
            if (got <= 0) break;  // the file ended early (it shrank meanwhile)
            // The counters move before the delivery, so the owner's callback already sees them
            // with this block included.
            remaining_ -= got;
            position_ += got;
            if (!DeliverPiece(block, static_cast<std::size_t>(got))) return true;
        }
    }
    complete_ = true;
    busy_ = false;
    if (!Report("Download complete.", LOG_END, 0)) return true;
    CallDone(TDoneCode::Complete);
    return true;
}

}  // namespace tw
