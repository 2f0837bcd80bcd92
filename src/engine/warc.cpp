// WARC records.
#include "engine/warc.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "store/project.h"

namespace tw {

namespace {

// Guards the set behind FailedProjects. Every insert, lookup and erase of a project's serial
// number holds it.
std::mutex gFailedMutex;
// Serial numbers of the projects whose WARC output has been stopped. A serial stays in the set
// until ResetWarcFailure erases it.
std::set<std::uint64_t>& FailedProjects() {
    static std::set<std::uint64_t> S;
    return S;
}

std::string Two(int V) {
    char B[8];
    std::snprintf(B, sizeof B, "%02d", V);
    return B;
}

// Empty text counts as written without touching the file, so a request with no text or an empty
// header does not fail the record.
bool WriteAll(FileHandle H, std::string_view S) {
    return S.empty() || WriteExact(H, S.data(), std::int64_t(S.size()));
}

// Copies the file Name to H in pieces; false on a read or write failure.
bool CopyFileTo(FileHandle H, const std::string& Name, std::int64_t Size) {
    const FileHandle In = OpenFileRead(Name);
    if (In == InvalidHandle) return false;
    std::string Buf(1 << 16, '\0');
    std::int64_t Left = Size;
    bool Ok = true;
    while (Left > 0) {
        std::int64_t Got = 0;
        // Bounded by what is left of Size, so a file that has grown meanwhile adds no bytes beyond
        // the length already announced in the record head.
        const std::int64_t Want = std::min<std::int64_t>(Left, std::int64_t(Buf.size()));
        // Reading nothing while Left is above 0 means the file is shorter than Size. That is a
        // failure, because the record head already promises Size bytes.
        if (!ReadSome(In, Buf.data(), Want, Got) || Got <= 0) {
            Ok = false;
            break;
        }
        if (!WriteExact(H, Buf.data(), Got)) {
            Ok = false;
            break;
        }
        Left -= Got;
    }
    CloseFile(In);
    return Ok;
}

// Marks the project as stopped and reports it once: insert yields true only for a serial not yet
// in the set, so later failures return silently until ResetWarcFailure.
void StopWarc(TDClass& P) {
    bool First = false;
    {
        // The lock covers only the insert and is released before the log and the queue manager are
        // called.
        std::lock_guard<std::mutex> Lock(gFailedMutex);
        First = FailedProjects().insert(P.Serial()).second;
    }
    if (!First) return;
    const std::string Text = "The WARC file " + P.WARCFile +
                             " could not be written; no further WARC records are written in "
                             "this run of project \"" +
                             P.Caption + "\".";
    P.WriteLog("WARC", P.WARCFile, 2, Text);
    if (TQueueManager* M = QueueManager()) M->ReportMessage(Text, false);
}

}  // namespace

// Formats the time as given and appends "Z" without any conversion, so the caller must pass UTC.
// Milliseconds are dropped, as in "2024-03-07T09:05:02Z".
std::string FormatWarcDate(TDateTime Utc) {
    int Y = 0, Mo = 0, D = 0, H = 0, Mi = 0, S = 0, Ms = 0;
    DecodeDate(Utc, Y, Mo, D);
    DecodeTime(Utc, H, Mi, S, Ms);
    char B[16];
    std::snprintf(B, sizeof B, "%04d", Y);
    return std::string(B) + "-" + Two(Mo) + "-" + Two(D) + "T" + Two(H) + ":" + Two(Mi) + ":" +
           Two(S) + "Z";
}

std::string NewWarcRecordId() {
    static std::mutex M;
    static std::mt19937_64 Gen{std::random_device{}()};
    std::uint64_t A, B;
    {
        // The generator is shared by all callers, and drawing from it changes its state, so both
        // halves are drawn under the lock.
        std::lock_guard<std::mutex> Lock(M);
        A = Gen();
        B = Gen();
    }
    // Replaces bits 12 to 15 of A, the first digit of the third group: abcd becomes 4bcd.
    A = (A & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
    // Sets the top two bits of B to binary 10, so the fourth group begins with 8, 9, a or b.
    B = (B & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
    char Out[64];
    std::snprintf(Out, sizeof Out, "<urn:uuid:%08x-%04x-%04x-%04x-%012llx>", unsigned(A >> 32),
                  unsigned((A >> 16) & 0xFFFF), unsigned(A & 0xFFFF), unsigned(B >> 48),
                  static_cast<unsigned long long>(B & 0xFFFFFFFFFFFFull));
    return Out;
}

// Length counts the reply header plus the body, not this head or the line ends after the record.
// An Ip of 0 leaves out the address line.
std::string WarcResponseHead(std::string_view Url, std::string_view Date, std::uint32_t Ip,
                             std::string_view Id, std::uint64_t Length) {
    // The address is read byte by byte as it lies in memory, so it must be in network order, first
    // octet first.
    const auto* Q = reinterpret_cast<const unsigned char*>(&Ip);
    std::string S =
        "WARC/0.17\r\nWARC-Type: response\r\nWARC-Target-URI: " + std::string(Url) + "\r\n";
    S += "WARC-Date: " + std::string(Date) + "\r\n";
    if (Ip != 0)
        S += "WARC-IP-Address: " + std::to_string(Q[0]) + "." + std::to_string(Q[1]) + "." +
             std::to_string(Q[2]) + "." + std::to_string(Q[3]) + "\r\n";
    S += "WARC-Record-ID: " + std::string(Id) + "\r\n";
    S += "Content-Type: application/http; msgtype=response\r\n";
    S += "Content-Length: " + std::to_string(Length) + "\r\n\r\n";
    return S;
}

// ConcurrentTo is the record id of the response that answers this request; it ties the two records
// together.
std::string WarcRequestHead(std::string_view Url, std::string_view Date,
                            std::string_view ConcurrentTo, std::string_view Id,
                            std::uint64_t Length) {
    std::string S =
        "WARC/0.17\r\nWARC-Type: request\r\nWARC-Target-URI: " + std::string(Url) + "\r\n";
    S += "WARC-Date: " + std::string(Date) + "\r\n";
    S += "WARC-Concurrent-To: " + std::string(ConcurrentTo) + "\r\n";
    S += "WARC-Record-ID: " + std::string(Id) + "\r\n";
    S += "Content-Type: application/http; msgtype=request\r\n";
    S += "Content-Length: " + std::to_string(Length) + "\r\n\r\n";
    return S;
}

// Makes the header agree with the body as stored. If there is a Transfer-Encoding line or a
// Content-Length other than BodySize, those fields are dropped and one correct Content-Length is
// added at the end; otherwise the header is returned byte for byte, even when it has no length at
// all.
std::string WarcReplyHeader(std::string_view Header, std::uint64_t BodySize) {
    // Field lines up to the blank line that ends the header; a line that begins with a blank or
    // a tab continues the field before it.
    struct Field {
        std::size_t Begin, End;  // line ends included
        bool Coding = false;  // a Transfer-Encoding line
        bool Length = false;  // a Content-Length line
    };
    std::vector<Field> Fields;
    // The first line is the status line, not a field, so collecting starts after it.
    std::size_t Pos = Header.find('\n');
    if (Pos == std::string_view::npos) return std::string(Header);
    const std::string_view Eol = Pos > 0 && Header[Pos - 1] == '\r' ? "\r\n" : "\n";
    ++Pos;
    std::size_t BlankAt = Header.size();
    while (Pos < Header.size()) {
        std::size_t E = Header.find('\n', Pos);
        E = E == std::string_view::npos ? Header.size() : E + 1;
        std::string_view Line = Header.substr(Pos, E - Pos);
        if (Line == "\r\n" || Line == "\n") {
            BlankAt = Pos;
            break;
        }
        // Extending the previous field means its continuation lines are kept or dropped together
        // with it.
        if ((Line[0] == ' ' || Line[0] == '\t') && !Fields.empty())
            Fields.back().End = E;
        else
            Fields.push_back({Pos, E});
        Pos = E;
    }
    bool Coded = false, LengthWrong = false;
    for (Field& F : Fields) {
        const std::string_view Line = Header.substr(F.Begin, F.End - F.Begin);
        const std::size_t Colon = Line.find(':');
        if (Colon == std::string_view::npos) continue;
        const std::string Name = LowerAscii(TrimBlanks(Line.substr(0, Colon)));
        const std::string_view Value = TrimBlanks(Line.substr(Colon + 1));
        if (Name == "transfer-encoding") {
            F.Coding = Coded = true;
        } else if (Name == "content-length") {
            F.Length = true;
            // Compared as text, so with a body of 500 bytes both "120" and "0500" count as wrong
            // and cause a rewrite.
            if (Value != std::to_string(BodySize)) LengthWrong = true;
        }
    }
    if (!Coded && !LengthWrong) return std::string(Header);
    std::string Out(Header.substr(0, Header.find('\n') + 1));
    for (const Field& F : Fields) {
        const std::string_view Line = Header.substr(F.Begin, F.End - F.Begin);
        // A header cut short in its last line: the line is ended (nothing when it held only
        // a carriage return, which would end the header).
        if (F.Coding || F.Length || TrimBlanks(Line).empty()) continue;
        Out += Line;
        if (Line.back() != '\n') Out += Eol;
    }
    Out += "Content-Length: " + std::to_string(BodySize);
    Out += Eol;
    // Without a blank line BlankAt is still the header's size, and a line end is added to close
    // the header.
    Out += BlankAt < Header.size() ? Header.substr(BlankAt) : Eol;
    return Out;
}

bool WarcWritingStopped(const TDClass& Project) {
    std::lock_guard<std::mutex> Lock(gFailedMutex);
    return FailedProjects().count(Project.Serial()) > 0;
}

void ResetWarcFailure(const TDClass& Project) {
    std::lock_guard<std::mutex> Lock(gFailedMutex);
    FailedProjects().erase(Project.Serial());
}

// Writes a response record and then its request record. Returns false without marking a failure
// when there is no project, no open WARC file or writing was stopped earlier; a failed write stops
// the project's WARC output.
bool WriteWarcRecords(TGetRec& Rec, std::string_view RequestText, std::uint32_t ServerIp) {
    TDClass* P = Rec.Project;
    if (!P || P->WarcHandle == InvalidHandle || WarcWritingStopped(*P)) return false;
    const FileHandle H = P->WarcHandle;
    std::int64_t BodySize = 0;
    std::string TempName;
    // A body in memory takes precedence over the temporary file; with neither, the record holds
    // the header alone.
    if (Rec.Data.Bytes) {
        BodySize = std::int64_t(Rec.Data.Length);
    } else if (!Rec.Ext().Temp.empty()) {
        TempName = Rec.Ext().Temp;
        BodySize = std::max<std::int64_t>(0, FileSizeByName(TempName));
    }
    // Built before the record head, which needs its final size: a 200-byte header and a 500-byte
    // body give a Content-Length of 700.
    const std::string Header = WarcReplyHeader(Rec.Ext().Header, std::uint64_t(BodySize));
    const std::string Id = NewWarcRecordId();
    bool Ok = WriteAll(H, WarcResponseHead(Rec.URL, FormatWarcDate(NowUtc()), ServerIp, Id,
                                           Header.size() + std::uint64_t(BodySize)));
    Ok = Ok && WriteAll(H, Header);
    if (Ok && BodySize > 0)
        Ok = Rec.Data.Bytes ? WriteAll(H, Rec.Data.View()) : CopyFileTo(H, TempName, BodySize);
    // Two line ends close each WARC record and are not part of its Content-Length.
    Ok = Ok && WriteAll(H, "\r\n\r\n");
    if (Ok) {
        Ok = WriteAll(H, WarcRequestHead(Rec.URL, FormatWarcDate(NowUtc()), Id, NewWarcRecordId(),
                                         RequestText.size()));
        Ok = Ok && WriteAll(H, RequestText);
        Ok = Ok && WriteAll(H, "\r\n\r\n");
    }
    // A failure can leave a partly written record, so nothing more is appended after it.
    if (!Ok) StopWarc(*P);
    return Ok;
}

}  // namespace tw
