// The MHT writer.
#include "tools/mht_writer.h"

#include <cstdio>
#include <random>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/web_util.h"
#include "store/local_to_url.h"

namespace tw {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Bytes per base64 line of 76 characters.
constexpr std::size_t kLineBytes = 57;
// Source bytes read at a time: whole lines only, so that only the last piece ends a line early.
constexpr std::size_t kReadPiece = kLineBytes * 2048;
// A delimiter line is the boundary with two more dashes in front: the header written by Begin
// declares "----=_NextPart..." with four, so this text has six.
constexpr std::string_view kDelimiter = "------=_NextPart_000_0000_";

// Turns 1 to 3 bytes into 4 characters, reading P[1] and P[2] only when N covers them. The single
// byte "M" (0x4D) gives V = 0x4D0000, the indexes 19 and 16, and so "TQ==".
void EncodeGroup(const unsigned char* P, std::size_t N, std::string& Out) {
    const unsigned V = (unsigned(P[0]) << 16) | (N > 1 ? unsigned(P[1]) << 8 : 0) |
                       (N > 2 ? unsigned(P[2]) : 0);
    Out += kAlphabet[(V >> 18) & 63];
    Out += kAlphabet[(V >> 12) & 63];
    Out += N > 1 ? kAlphabet[(V >> 6) & 63] : '=';
    Out += N > 2 ? kAlphabet[V & 63] : '=';
}

// Appends the lines of Data; FirstLine false puts CR LF before the first line.
void AppendLines(std::string_view Data, bool FirstLine, std::string& Out) {
    const auto* P = reinterpret_cast<const unsigned char*>(Data.data());
    for (std::size_t Line = 0; Line < Data.size(); Line += kLineBytes) {
        if (Line > 0 || !FirstLine) Out += "\r\n";
        const std::size_t End = std::min(Data.size(), Line + kLineBytes);
        // A full line of 57 bytes is 19 groups of 3, so a short group with "=" padding can occur
        // only at the very end of Data.
        for (std::size_t I = Line; I < End; I += 3) EncodeGroup(P + I, std::min<std::size_t>(3, End - I), Out);
    }
}

std::string HexGroup(std::uint32_t V) {
    char B[12];
    std::snprintf(B, sizeof B, "%08X", V);
    return B;
}

std::string BareType(std::string_view ContentType) {
    const std::size_t Semi = ContentType.find(';');
    // Without a ";" Semi is npos, and substr then takes the whole string.
    return std::string(ContentType.substr(0, Semi));
}

}  // namespace

std::string MhtBase64Lines(std::string_view Data) {
    std::string Out;
    Out.reserve(Data.size() / 3 * 4 + Data.size() / kLineBytes * 2 + 8);
    AppendLines(Data, true, Out);
    return Out;
}

TMHT::TMHT(std::string Root, std::string Name) : root_(std::move(Root)), name_(std::move(Name)) {
    if (!root_.empty() && root_.back() != '\\' && root_.back() != '/') root_ += '\\';
    // From here on name_ is the full path, which is what Begin passes to the writer along with
    // root_.
    name_ = root_ + name_;
}

TMHT::~TMHT() {
    if (!finished_) Abandon();
}

std::string TMHT::PartLocation(std::string_view Location) {
    std::string L(Location);
    // The backslashes are turned before the unescaping, so a backslash that unescaping may bring
    // in is not changed.
    for (char& C : L)
        if (C == '\\') C = '/';
    UnescapeLocalName(L, false, true);
    return L;
}

std::string TMHT::PartName(std::string_view Location) {
    std::string L = PartLocation(Location);
    L = L.substr(0, L.find('?'));
    const std::size_t Slash = L.rfind('/');
    return Slash == std::string::npos ? L : L.substr(Slash + 1);
}

bool TMHT::Put(std::string_view Bytes) {
    // A failure is sticky: after one failed write nothing more is written, so no later part can
    // follow a gap.
    if (failed_) return false;
    if (!out_.Write(Bytes.data(), std::int64_t(Bytes.size()))) failed_ = true;
    return !failed_;
}

bool TMHT::Begin(std::string_view Subject, std::string_view ContentType) {
    // Every part calls Begin, but only the first call writes the header, with that part's Subject
    // and type. created_ is set before the file is opened, so a failed open is not tried again and
    // later calls answer false.
    if (created_) return !failed_;
    created_ = true;
    std::random_device Seed;
    std::mt19937 Gen(Seed());
    std::uniform_int_distribution<std::uint32_t> Below(0, 1999999999);
    suffix_ = HexGroup(Below(Gen)) + "." + HexGroup(Below(Gen));
    if (!out_.Open(root_, name_)) {  // name_ lies beneath root_
        failed_ = true;
        return false;
    }
    std::string H;
    H += "From: <Tarnwell Export>\r\n";
    H += "Subject: " + std::string(Subject) + "\r\n";
    H += "Date: " + FormatHttpDate(Now()) + "\r\n";
    H += "MIME-Version: 1.0\r\n";
    H += "Content-Type: multipart/related;\r\n";
    H += "        boundary=\"----=_NextPart_000_0000_" + suffix_ + "\";\r\n";
    H += "        type=\"" + BareType(ContentType) + "\"\r\n";
    H += "X-MimeOLE: Produced By Zq Mime V2.x\r\n";
    H += "\r\n";
    H += "This is a multi-part message in MIME format.";
    return Put(H);
}

bool TMHT::PartHeader(std::string_view Location, std::string_view ContentType) {
    std::string H = "\r\n\r\n";
    H += std::string(kDelimiter) + suffix_ + "\r\n";
    H += "Content-Type: " + BareType(ContentType) + ";\r\n";
    H += "        name=\"" + PartName(Location) + "\"\r\n";
    H += "Content-Transfer-Encoding: base64\r\n";
    H += "Content-Location: " + PartLocation(Location) + "\r\n";
    H += "\r\n";
    return Put(H);
}

bool TMHT::AddPart(std::string_view Data, std::string_view Location, std::string_view Subject,
                   std::string_view ContentType) {
    // The order of the tests matters: Begin has to set suffix_ and write the header before
    // PartHeader uses them, and a finished writer must not be started again.
    if (finished_ || !Begin(Subject, ContentType) || !PartHeader(Location, ContentType))
        return false;
    return Put(MhtBase64Lines(Data));
}

bool TMHT::AddPartFile(std::string_view SourcePath, std::string_view Location,
                       std::string_view Subject, std::string_view ContentType) {
    if (finished_) return false;
    // The source is opened before Begin. A source that cannot be read thus neither creates the
    // archive nor sets failed_, and the caller can go on with the next file.
    const FileHandle In = OpenFileRead(SourcePath);
    if (In == InvalidHandle) return false;
    bool Ok = Begin(Subject, ContentType) && PartHeader(Location, ContentType);
    std::string Piece(kReadPiece, '\0'), Text;
    bool First = true;
    while (Ok) {
        // Fill a whole piece (short reads joined) so that lines stay 76 characters long.
        std::size_t Have = 0;
        std::int64_t Got = 0;
        while (Have < Piece.size() &&
               (Ok = ReadSome(In, Piece.data() + Have, std::int64_t(Piece.size() - Have), Got)) &&
               Got > 0)
            Have += std::size_t(Got);
        if (!Ok) failed_ = true;  // a part cut short would damage the archive
        // Have is 0 for an empty source, which leaves a part with headers and no body, or when the
        // source length is an exact multiple of the piece size. Both count as success.
        if (!Ok || Have == 0) break;
        Text.clear();
        AppendLines(std::string_view(Piece.data(), Have), First, Text);
        First = false;
        Ok = Put(Text);
        // A piece that was not filled means the end of the source. Going on after a short piece
        // could put a padded group in the middle of the part.
        if (Have < Piece.size()) break;
    }
    CloseFile(In);
    return Ok;
}

bool TMHT::Finish() {
    if (finished_) return created_ && !failed_;
    // Set first, so that AddPart and AddPartFile refuse from now on and the destructor leaves the
    // file alone.
    finished_ = true;
    if (!created_) return false;
    if (!Put("\r\n\r\n" + std::string(kDelimiter) + suffix_ + "--\r\n") || !out_.Commit()) {
        failed_ = true;
        // The destructor no longer abandons once finished_ is set, so the temporary file has to be
        // dropped here.
        out_.Abandon();
        return false;
    }
    return true;
}

void TMHT::Abandon() {
    finished_ = true;
    out_.Abandon();
}

}  // namespace tw
