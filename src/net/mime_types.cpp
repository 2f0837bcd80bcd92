// Content types of local files.
#include "net/mime_types.h"

#include <algorithm>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"

namespace tw {

namespace {

// Picks the content type that ServeLocalFile puts in its header. GetMimeType asks the cheapest and
// most specific sources first: the folder form of the path, the description record stored beside
// the file, the extension, and last the file's first bytes. FindDescrRecord prefers the newer
// description file and falls back to the fixed-size records of the older one. An empty type can be
// a final answer, so `decided`, not the text, tells whether to go on.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string AsciiLower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

}  // namespace

std::string MimeTypeByExtension(std::string_view Path, bool& decided) {
    decided = true;
    std::size_t dot = Path.rfind('.');
    std::size_t sep = Path.find_last_of("\\/");
    std::string ext;
    // A dot before the last separator belongs to a folder: "\a.js\readme" has no extension.
    if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
        ext = AsciiLower(Path.substr(dot));
    }
    // Substring tests, so ".html" and ".aspx" count as well.
    if (ext.find(".htm") != std::string::npos || ext.find("stm") != std::string::npos ||
        ext.find(".asp") != std::string::npos || ext.find(".idc") != std::string::npos) {
        return "text/html";
    }
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".gif") return "image/gif";
    if (ext == ".url") return "application/x-url";
    // Decided but empty: the caller returns no type and does not sniff the file.
    if (ext == ".class") return "";
    if (ext == ".js") return "application/x-javascript";
    decided = false;
    return "";
}

std::string MimeTypeBySniffing(std::string_view Head) {
    if (AsciiLower(Head).find("<html>") != std::string::npos) return "text/html";
    return "application/octet-stream";
}

bool FindOldDescrRecord(std::string_view Bytes, std::string_view FileName, TDescr3Rec& Record,
                        bool& htmlFlag) {
    const std::string wanted = AsciiLower(FileName);
    // Only whole records are read: 405 bytes hold two, at 0 and 202, and the last byte is ignored.
    for (std::size_t at = 0; at + kOldDescrRecordSize <= Bytes.size();
         at += kOldDescrRecordSize) {
        std::string_view rec = Bytes.substr(at, kOldDescrRecordSize);
        // The unsigned cast keeps length bytes above 127 from turning negative, and the cap keeps
        // the name within its 100-byte field.
        std::size_t nameLen = std::min<std::size_t>(static_cast<unsigned char>(rec[0]), 100);
        std::string_view name = rec.substr(1, nameLen);
        if (AsciiLower(name) != wanted) continue;
        std::size_t textLen = std::min<std::size_t>(static_cast<unsigned char>(rec[101]), 30);
        Record.Name = std::string(name);
        Record.Data = std::string(rec.substr(102, textLen));
        htmlFlag = rec[201] == 1;
        return true;
    }
    return false;
}

bool FindDescrRecord(std::string_view Folder, std::string_view FileName, TDescr3Rec& Record) {
    ClearDescr(Record);
    std::string folder(Folder);
    if (folder.empty() || !IsSeparator(folder.back())) folder += '\\';
    if (ReadDescr(folder, FileName, Record)) {
        if (Record.Modf.find_first_of("\r\n") != std::string::npos) Record.Modf.clear();
        return true;
    }
    const std::string old = folder + "Descr.Dat";
    const std::int64_t size = FileSizeByName(old);
    // The sign is tested before the cast, as a negative size would become a huge unsigned number.
    // The limit applies before anything is loaded.
    if (size <= 0 || static_cast<std::uint64_t>(size) > kOldDescrMaxBytes) return false;
    const std::string bytes = LoadFileToStr(old);
    bool html = false;
    if (!FindOldDescrRecord(bytes, FileName, Record, html)) return false;
    // Uses the name as spelled in the record, which may differ in case from FileName.
    if (html || FileExistsNotDir(folder + Record.Name + ".primary")) Record.MIME = "text/html";
    return true;
}

std::string GetMimeType(std::string_view Path) {
    if (!Path.empty() && IsSeparator(Path.back())) return "text/html";
    std::size_t sep = Path.find_last_of("\\/");
    // A file directly under the root ("\a.txt", sep 0) skips the description lookup.
    if (sep != std::string_view::npos && sep > 0 && sep + 1 < Path.size()) {
        TDescr3Rec rec;
        // A record without a type does not end the search; the extension is tried next.
        if (FindDescrRecord(Path.substr(0, sep + 1), Path.substr(sep + 1), rec) &&
            !rec.MIME.empty()) {
            return rec.MIME;
        }
    }
    bool decided = false;
    std::string type = MimeTypeByExtension(Path, decided);
    if (decided) return type;
    return MimeTypeBySniffing(LoadFileHeadUtf8(Path, static_cast<std::int64_t>(kMimeSniffBytes)));
}

}  // namespace tw
