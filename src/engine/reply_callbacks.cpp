// Header, data and write callbacks of a download record.
#include "engine/reply_callbacks.h"
#include "engine/receive_files.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

#include "engine/content_class.h"
#include "engine/get_rec.h"
#include "engine/image_dimensions.h"
#include "engine/queue_manager.h"
#include "engine/reply_common.h"
#include "engine/traffic_limit.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "net/http_client.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "store/store_names.h"

namespace tw {

std::string FileExistsMessage(std::string_view Name) {
    return "File " + std::string(Name) + " already exists.";
}

std::string DimensionsMessage(std::int32_t W, std::int32_t H) {
    return "The image dimensions are not allowed by the Project settings (" + std::to_string(W) +
           "x" + std::to_string(H) + ").";
}

namespace {

// Start URLs and forced files skip the parsed-only, images-disabled and disabled-group refusals in
// RecordOnHeader; the size limits and the disabled video and audio checks still apply to them.
bool IsStartOrForced(const TGetRec& Rec) { return Rec.StartingURL || Rec.Forced; }

// Drops what an earlier start of the same transfer delivered (the client starts again from
// the first byte and calls the header callback again).
void DropEarlierBody(TGetRec& Rec) {
    // Both places a body can live are emptied. The handle itself stays open, so a transfer that
    // had spilled to disk goes on in the same file.
    Rec.Data.Clear();
    if (Rec.FileHandle != -1) {
        // The position goes back to the start as well as the length: truncating alone leaves the
        // offset where it was, and the next write would put a gap of zeros before the new body.
        Seek64(Rec.FileHandle, 0);
        ::ftruncate(Rec.FileHandle, 0);
    }
    if (Rec.HasWork()) Rec.Work().BodyBytes = 0;
}

// Blank markers are dropped here because an empty string is found in every text, which would cut
// each page at its first block.
std::vector<std::string> LowerMarkers(const TDClass& P) {
    std::vector<std::string> Out;
    for (int I = 0; I < P.SkipParsingAfter.Count(); ++I) {
        std::string M = LowerAscii(P.SkipParsingAfter[I]);
        if (!M.empty()) Out.push_back(std::move(M));
    }
    return Out;
}

bool Fail(THTTPClient& Client, const std::string& Text) {
    ClientDriver().Fail(Client, Text);
    return true;
}

}  // namespace

// ---- Content-Disposition ---------------------------------------------------------------------

std::string ContentDispositionName(std::string_view Header, bool Utf8Names) {
    // Takes the name out of the header in steps: cut, unquote, decode, keep the last component,
    // then replace characters. For example `attachment; filename="dir%2Fa%20b.txt"; size=5` loses
    // its quotes and the tail after them, decodes to `dir/a b.txt` and ends as `a b.txt`. An empty
    // result means that the reply gives no usable name.
    std::string Value = HeaderField(Header, "content-disposition");
    // The search runs on a lowered copy while the name is cut from Value, so its letter case
    // survives. Both strings have the same length, so the offset fits both; 9 is the length of
    // "filename=". A header that has only the `filename*=` form doesn't match and gives no name.
    const std::string Lower = LowerAscii(Value);
    const auto At = Lower.find("filename=");
    if (At == std::string::npos) return {};
    std::string N = Value.substr(At + 9);
    if (!N.empty() && N.back() == '"') N.pop_back();
    if (!N.empty() && N.back() == ';') N.pop_back();
    if (!N.empty() && (N[0] == '"' || N[0] == '\'')) {
        const char Q = N[0];
        N.erase(0, 1);
        const auto End = N.find(Q);
        if (End != std::string::npos) N.erase(End);
    }
    // Handles an unquoted name followed by a second form: `a.txt; filename*=UTF-8''b.txt` is cut
    // back to `a.txt`.
    const auto More = N.find("; filename");
    if (More != std::string::npos) N.erase(More);
    if (N.find("://") != std::string::npos) N = N.substr(N.find_last_of('/') + 1);
    // Decoding has to come before the separator search below. An escaped `%2F` or `%5C` becomes a
    // real separator only here, and would otherwise stay in the name as part of a path.
    N = DecodeUrlEscapes(N);
    // Only the last component of the decoded name.
    const auto Sep = N.find_last_of("/\\");
    if (Sep != std::string::npos) N.erase(0, Sep + 1);
    N = std::string(TrimBlanks(N));
    if (N.empty() || N == "." || N == "..") return {};
    std::string Out;
    for (unsigned char C : N) {
        // A control character rejects the whole name instead of being replaced, and that includes
        // a zero byte produced by the decoding.
        if (C < 0x20 || C == 0x7F) return {};
        if (C == ':' || C == '#' || C == '?') {
            Out += '_';
        } else if (C == '%') {
            // A percent sign left after decoding is written as "_25", so `50%.txt` becomes
            // `50_25.txt`.
            Out += "_25";
        } else if (C >= 0x80 && !Utf8Names) {
            // Without Utf8Names each byte from 0x80 up is spelled out in hex after "_25": the
            // single byte 0xE9 gives `_25E9`, and a two-byte UTF-8 letter gives two such groups.
            static const char Hex[] = "0123456789ABCDEF";
            Out += "_25";
            Out += Hex[C >> 4];
            Out += Hex[C & 15];
        } else {
            Out += char(C);
        }
    }
    // Trailing dots and blanks vanish on the file system: a name made only of them is none.
    const auto Last = Out.find_last_not_of(". ");
    if (Last == std::string::npos) return {};
    Out.erase(Last + 1);
    // A name the store keeps for itself (a folder's description file, a ".primary" companion)
    // is never given to downloaded content.
    return AvoidReservedStoreName(Out);
}

// A second check just before the name is joined to a folder. It refuses separators, zero bytes and
// names made only of dots and blanks, which covers "." and "..". An empty folder is refused too,
// since the joined path would then start at a root.
bool DispositionNameStaysInside(std::string_view Folder, std::string_view Name) {
    if (Name.empty() || Folder.empty()) return false;
    if (Name.find_first_of("/\\") != std::string_view::npos) return false;
    if (Name.find('\0') != std::string_view::npos) return false;
    const auto Last = Name.find_last_not_of(". ");
    return Last != std::string_view::npos;
}

// ---- Groups ------------------------------------------------------------------------------------

bool MatchFileTypeGroups(TGetRec& Rec, std::string_view Ext) {
    // The groups are asked in the fixed order below and the first non-zero answer decides: 2 gives
    // true, any other non-zero value gives false without asking the later groups. No answer at
    // all, or no project, is false.
    if (!Rec.Project) return false;
    static constexpr int Order[] = {ftText, ftImages, ftVideo, ftAudio, ftArchive, ftDocs, ftUDef};
    for (int G : Order) {
        const int R = MatchFileTypeGroup(&Rec.Project->FT[std::size_t(G)], Ext, &Rec, true);
        if (R != 0) return R == 2;
    }
    return false;
}

// ---- Data helpers -------------------------------------------------------------------------------

bool ScanSkipMarkers(std::string& Tail, std::string_view Block, std::size_t MaxLen,
                     const std::vector<std::string>& LowerMarkers) {
    // The end of the previous block is put before this one, so a marker split between two blocks
    // is still found: with `<!--e` kept and `nd-->` arriving, the joined text holds `<!--end-->`.
    // On a hit Tail is left as it was, because the scan is over.
    std::string Joined = Tail;
    Joined.append(Block.data(), Block.size());
    for (const std::string& M : LowerMarkers)
        if (ContainsCI(Joined, M)) return true;
    const std::size_t Keep = std::min(MaxLen, Block.size());
    // At most MaxLen bytes are kept, which lets the caller copy Tail back into a buffer sized from
    // the longest marker.
    Tail.assign(Block.substr(Block.size() - Keep));
    return false;
}

namespace {

// B holds "<html>" or "<!doctype html" in any letter case: one pass over its '<' signs.
bool HoldsHtmlTag(std::string_view B) {
    const char* P = B.data();
    const char* const End = B.data() + B.size();
    while (P < End) {
        const auto* Lt = static_cast<const char*>(std::memchr(P, '<', std::size_t(End - P)));
        if (Lt == nullptr) return false;
        const std::string_view After(Lt + 1, std::size_t(End - Lt - 1));
        if (StartsWithLower(After, "html>") || StartsWithLower(After, "!doctype html")) return true;
        // The search resumes right behind the sign just tested, so `<<html>` is still recognised
        // at its second sign.
        P = Lt + 1;
    }
    return false;
}

}  // namespace

// Signatures at the start of the block win over the declared type; markup is considered only after
// them. When nothing matches, the declared type comes back unchanged, so the caller can assign the
// result without a test.
std::string SniffType(std::string_view Type, std::string_view B) {
    if (B.size() >= 6 && std::memcmp(B.data(), "\x89PNG\r\n", 6) == 0) return "image/png";
    if (StartsWith(B, "GIF89")) return "image/gif";
    if (StartsWith(B, "\xFF\xD8\xFF") || StartsWith(B, "\xFF\xD9\xFF")) return "image/jpeg";
    if (StartsWith(B, std::string_view("PK\x03\x04", 4))) return "application/zip";
    // The declared type is looked at first: a page's markup is searched only when it may change
    // the answer.
    if (Type.find("text/html") == std::string_view::npos && HoldsHtmlTag(B)) return "text/html";
    return std::string(Type);
}

// Patches the received file in place. The 32-bit header size is read at offset 16, the byte count
// from there to Position is written 16 bytes past the header, and the 64-bit value 32 bytes past
// it is returned. With a header of 5000 and Position 105000, 100000 is written at 5016 and the
// result is read at 5032. Any failed step gives -1.
std::int64_t FixAsfHeader(int H, std::int64_t Position) {
    const std::int64_t Size = HandleFileSize(H);
    std::int64_t Result = -1;
    std::uint32_t HeaderSize = 0;
    if (Size >= 20 && Seek64(H, 16) && ReadExact(H, &HeaderSize, 4)) {
        const std::int64_t Hs = HeaderSize;
        // Forty bytes past the header cover both fields, the last one occupying offsets 32 to 39.
        // A shorter file is left untouched, so the patch never lengthens it.
        if (Hs + 40 <= Size) {
            const std::uint64_t DataSize = std::uint64_t(Position - Hs);
            std::uint64_t Packets = 0;
            if (Seek64(H, Hs + 16) && WriteExact(H, &DataSize, 8) && Seek64(H, Hs + 32) &&
                ReadExact(H, &Packets, 8))
                Result = std::int64_t(Packets);
        }
    }
    // Runs on failure as well: the caller writes its next block at the current position, which
    // must be the end of the file again.
    SeekEnd(H);
    return Result;
}

// ---- OnHeader -----------------------------------------------------------------------------------

void RecordOnHeader(TGetRec& Rec, THTTPClient& C, bool& Stop) {
    // Runs before any body byte is stored, and again when the transfer restarts, so per-transfer
    // state is reset here rather than assumed fresh. A refusal calls Fail and returns at once,
    // which means the reply hook at the end sees only replies that passed every check.
    TDClass* P = Rec.Project;
    if (!P) return;
    TGetRecWork& W = Rec.Work();
    DropEarlierBody(Rec);
    const TReplyFacts Facts = ReplyFactsOf(C, TReplyTexts::Header);
    const std::string& Header = Facts.Header;
    // A local copy, because the error-page step below may turn it into 200 so that the checks of a
    // successful reply also run on a kept error page. With IgnoreErrors set, a 404 announcing 2000
    // bytes is treated so; one announcing 1500 is not, unless KeepErrorPage is set.
    std::int32_t Status = Facts.Status;
    const std::int64_t Announced = Facts.ContentLength;

    // The type.
    Rec.MIMEType = LowerAscii(HeaderField(Header, "content-type"));
    if (Rec.MIMEType == "application/ftp-data") {
        if (EndsWithLower(Rec.URL, ".txt"))
            Rec.MIMEType = "text/plain";
        else if (EndsWithLower(Rec.URL, ".htm") || EndsWithLower(Rec.URL, ".html"))
            Rec.MIMEType = "text/html";
    }
    // This is a reference, not a copy: when MIMEType is rewritten further down, Type shows the new
    // value to all later checks.
    const std::string& Type = Rec.MIMEType;

    // Skip markers.
    Rec.Marked404 = false;
    // Markers are used only for HTML and only when the project has no ResumeParsingAfter text.
    // With one set, the body must arrive whole, since parsing may have to pick up again behind a
    // marker.
    W.SkipArmed = Type.find("text/html") != std::string::npos && P->SkipParsingAfter.Count() > 0 &&
                  P->ResumeParsingAfter.empty();
    W.SkipCut = false;
    W.SkipTail.reset();
    W.SkipTailLen = 0;
    if (W.SkipArmed) {
        std::size_t Longest = 0;
        for (const std::string& M : LowerMarkers(*P)) Longest = std::max(Longest, M.size());
        // The length is capped at 1 << 20, or 1048576 bytes, and sizes the tail buffer below. A
        // zero length means that all markers were blank, and scanning is switched off.
        W.SkipMaxLen = std::int32_t(std::min<std::size_t>(Longest, 1 << 20));
        if (W.SkipMaxLen == 0)
            W.SkipArmed = false;
        else
            W.SkipTail = std::make_unique<std::uint8_t[]>(std::size_t(W.SkipMaxLen) + 10);
    }

    // An image was expected.
    int G = RecordGroup(Rec);
    if (Rec.ExpectImage && G == ftImages && Type.find("text/") != std::string::npos) {
        Fail(C, kMsgImageExpected);
        return;
    }

    // A page outside the Text group is asked about again as a page.
    Rec.NoFollow = false;
    // Statuses 300 to 307 are left out, so the HTML body of a redirect does not move the record
    // into the Text group.
    if (G != ftText && G != ftOther && Type.find("text/html") != std::string::npos &&
        (Status < 300 || Status > 307)) {
        // The settings lock covers both the change of group and the filter check, and is released
        // at the end of this block, before any Fail or hook is called.
        CriticalSectionGuard Guard(EngineLocks().ProjectSettingsLock);
        Rec.ContentGroup = &P->FT[ftText];
        Rec.GroupFixed = true;
        Rec.FromImgTag = false;
        bool Accepted = true;
        try {
            Accepted = CheckUrlFilters(*P, Rec);
        } catch (const std::exception& E) {
            // The filters could not be built: the page is followed as its group allowed.
            PostQueueText(WM_QUEUE_MESSAGE, 0, "URL filters failed for " + Rec.URL + ": " + E.what());
            Accepted = true;
        }
        // A refusal by the filters does not end the transfer: the page is still received but
        // marked NoFollow. A record that has a VideoRule is exempt.
        if (!Accepted && W.VideoRule.empty()) Rec.NoFollow = true;
        G = ftText;
    }

    // A live RealAudio type is the plain one; types that may lie are sniffed from the first data.
    if (StartsWith(Type, "audio/x-pn-multirate-realaudio-liv"))
        Rec.MIMEType = "audio/x-pn-realaudio";
    Rec.SniffPending = Type.find("text/html") != std::string::npos || Type == "text/plain" ||
                       Type == "application/octet-stream" || StartsWithLower(Type, "image/") ||
                       Type.empty();

    // Image dimensions.
    static constexpr std::string_view DimTypes[] = {"image/gif",   "image/jpeg", "image/png",
                                                    "image/x-png", "image/jp2",  "image/j2c",
                                                    "image/x-j2c", "image/j2k",  "image/bmp"};
    W.DimsBuffer.reset();
    W.DimsLength = 0;
    const auto& D = P->ImageDims;
    // Either the list of sizes or any single limit is enough to need the buffer. Its presence is
    // what later tells RecordOnFirstData to measure the image.
    const bool DimsWanted =
        D.DimsEnabled || D.ImgDim[0] > 0 || D.ImgDim[1] > 0 || D.ImgDim[2] > 0 || D.ImgDim[3] > 0;
    if (DimsWanted)
        for (auto T : DimTypes)
            if (Type.find(T) != std::string::npos) {
                W.DimsBuffer = std::make_unique<std::uint8_t[]>(kDimsBufferSize);
                break;
            }

    // The server's address.
    if (P->IPAddr == 0) P->IPAddr = Facts.Address;

    // The owner's header hook.
    if (P->OnHeaderHook) {
        bool Cancel = false;
        P->OnHeaderHook(*P, Rec, C, Cancel);
        if (Cancel) {
            Fail(C, {});
            return;
        }
    }

    // Stop conditions of the project.
    TQueueManager* M = QueueManager();
    // The status is searched with its commas, so "40" cannot match inside ",404,". The stored list
    // therefore needs a comma before its first and after its last entry.
    const bool StopStatus =
        !P->StopOnHttpStatus.empty() &&
        P->StopOnHttpStatus.find("," + std::to_string(Status) + ",") != std::string::npos;
    const bool StopSize =
        Status == 200 && P->StopOnFileSizeOver > 0 && Announced > P->StopOnFileSizeOver;
    if (StopStatus || StopSize) {
        // The serial is taken while P is still known to be valid. After Fail the project is looked
        // up again by that number and P is not touched, so a project that has gone away in between
        // is simply not stopped.
        const std::uint64_t Serial = P->Serial();
        Fail(C, {});
        TDClass* Still = ProjectBySerial(Serial);
        if (Still && M) M->StopProject(*Still, false);
        return;
    }

    // Error pages kept as pages.
    if (P->IgnoreErrors &&
        (Status == 300 || Status == 400 || Status == 403 || Status == 404 || Status == 406 ||
         Status == 500) &&
        (Announced > 1500 || Rec.KeepErrorPage))
        Status = 200;

    // The checks of a successful reply.
    if (Status == 200) {
        // Groups by type.
        if (ContainsCI(Type, "application/zip")) Rec.ContentGroup = &P->FT[ftArchive];
        if (StartsWith(Type, "text/") && G == ftImages) Rec.ContentGroup = &P->FT[ftText];
        if (StartsWith(Type, "image/") && Type.find("pdf") == std::string::npos)
            Rec.ContentGroup = &P->FT[ftImages];
        if (StartsWith(Type, "video/")) Rec.ContentGroup = &P->FT[ftVideo];
        // The type checks above may have replaced ContentGroup, so the group is worked out again
        // before anything depends on it.
        G = RecordGroup(Rec);

        // A PDF under another name is checked against the file-type groups.
        if (ContainsCI(Type, "/pdf") && !EndsWithLower(Rec.URL, ".pdf") &&
            MatchFileTypeGroups(Rec, "pdf")) {
            Fail(C, kMsgFileTypeDisabled);
            return;
        }
        // MatchFileTypeGroups hands the record itself to the group matcher, so the group is read
        // once more after it.
        G = RecordGroup(Rec);
        const bool Parsable = IsParsableContent(Type, Rec.FName, Rec.URL);

        // Content-search projects keep only what is parsed.
        if (P->Search && !IsStartOrForced(Rec) && !Rec.ScriptFile && !Parsable) {
            Fail(C, {});
            return;
        }
        // Whatever is not parsed and not in the video, audio, archive or document group counts
        // as an image: refused where images are not taken.
        if (!IsStartOrForced(Rec) && !Rec.Img && !Parsable && G != ftVideo && G != ftAudio &&
            G != ftArchive && G != ftDocs) {
            Fail(C, kMsgImagesDisabled);
            return;
        }
        // Video and audio groups that are disabled.
        if (G == ftVideo && P->FT[ftVideo].Skip) {
            Fail(C, kMsgVideosDisabled);
            return;
        }
        if (G == ftAudio && P->FT[ftAudio].Skip) {
            Fail(C, kMsgAudioDisabled);
            return;
        }
        // A Content-Disposition name that exists already.
        const TRunMode Mode = P->GetRunMode();
        const bool MediaType = ContainsCI(Type, "image/") || ContainsCI(Type, "video/") ||
                               ContainsCI(Type, "audio/") || ContainsCI(Type, "binary/");
        if ((Mode == TRunMode::Missing || Mode == TRunMode::RestoreMap || (P->SkipMedia && MediaType)) && !Rec.Forced &&
            !(Rec.StartingURL && Rec.KeepStartName)) {
            // Looks for a file that the reply's own name would collide with, beside the planned
            // file. It can be done only now, because the name is first known from the header.
            const std::string Name = ContentDispositionName(Header, P->ConvertFileNames);
            const std::string Folder = FolderOf(Rec.FName);
            if (!Name.empty() && DispositionNameStaysInside(Folder, Name) &&
                FileExistsNotDir(Folder + "\\" + Name)) {
                Fail(C, FileExistsMessage(Name));
                return;
            }
        }
        // Sizes.
        if (G >= 0 && Announced > 0) {
            const TFTRec& F = P->FT[std::size_t(G)];
            // Limits are in units of 1024 bytes: a MinSize of 10 refuses 10239 bytes and takes
            // 10240. A reply that announces no length skips both limits here; the maximum is
            // checked again while data arrives.
            if (F.MinSizeOn && Announced < std::int64_t(F.MinSize) * 1024) {
                Fail(C, kMsgTooSmall);
                return;
            }
            if (F.MaxSizeOn && Announced > std::int64_t(F.MaxSize) * 1024) {
                // With HandOver the URL is passed on and the file reported with its announced size
                // before Fail, while the record still describes the live transfer. The transfer
                // here ends as too big either way.
                if (F.HandOver) {
                    std::string Url = Rec.URL;
                    if (!C.User().empty() && C.User() != kPasswordOnlyUser) {
                        const auto At = Url.find("://");
                        if (At != std::string::npos)
                            Url.insert(At + 3, C.User() + ":" + C.Password() + "@");
                    }
                    if (ReplyHooks().HandOff) ReplyHooks().HandOff(Rec, Url);
                    if (M && M->OnFileSaved) M->OnFileSaved(Rec, Announced);
                }
                Fail(C, kMsgTooBig);
                return;
            }
        }
        // A disabled group, unless the file is a start URL, forced or parsed.
        if (!IsStartOrForced(Rec) && GroupSkipped(Rec) && !Parsable) {
            Fail(C, kMsgCategoryDisabled);
            return;
        }
    }

    // The owner's reply hook.
    if (P->OnReplyHeader) P->OnReplyHeader(*P, Rec, Header);
    (void)Stop;
}

// ---- OnFirstData ------------------------------------------------------------------------------

namespace {

// Moves a body to disk, First before Second, so bytes already held in memory precede the new
// block. Name and handle are stored in the record before the first write, so they stay known to it
// even if writing fails.
bool OpenTempWith(TGetRec& Rec, std::string_view First, std::string_view Second) {
    int H = -1;
    const std::string Name = CreateReceiveFile(H, Rec.FileOpened);
    if (Name.empty()) return false;
    Rec.Work().Temp = Name;
    Rec.FileHandle = H;
    bool Ok = true;
    if (!First.empty()) Ok = WriteExact(H, First.data(), std::int64_t(First.size()));
    if (Ok && !Second.empty()) Ok = WriteExact(H, Second.data(), std::int64_t(Second.size()));
    Rec.Data.Clear();
    return Ok;
}

bool IsStreamProtocol(TProtocolKind K, std::initializer_list<TProtocolKind> Kinds) {
    for (auto X : Kinds)
        if (X == K) return true;
    return false;
}

}  // namespace

// Called for later blocks too, despite its name. Each block is scanned and sniffed, then stored,
// then counted, and only then tested against size and image limits. Storage starts in memory or in
// a file, and a body that outgrows its memory moves to a file.
void RecordOnFirstData(TGetRec& Rec, THTTPClient& C, const char* Data, bool& Stop,
                       std::int64_t Count) {
    TDClass* P = Rec.Project;
    if (!P || Count <= 0 || !Data) return;
    TGetRecWork& W = Rec.Work();
    const std::string_view Block(Data, std::size_t(Count));
    const TReplyFacts Facts = ReplyFactsOf(C, TReplyTexts::None);
    const std::int32_t Status = Facts.Status;

    // Skip markers across blocks.
    bool Cut = false;
    if (W.SkipArmed && W.SkipTail) {
        std::string Tail(reinterpret_cast<const char*>(W.SkipTail.get()),
                         std::size_t(W.SkipTailLen));
        // The result is only remembered here and acted on at the very end, so the block that holds
        // the marker is still stored and counted.
        Cut = ScanSkipMarkers(Tail, Block, std::size_t(W.SkipMaxLen), LowerMarkers(*P));
        if (!Cut) {
            W.SkipTailLen = std::int32_t(Tail.size());
            std::memcpy(W.SkipTail.get(), Tail.data(), Tail.size());
        }
    }
    // A 404 page that says so is marked as missing; a news site's 404 that refreshes is kept.
    if (Status == 404 && Block.find(">404 ") != std::string_view::npos) Rec.Marked404 = true;
    const auto& Rules = ReplySiteRules();
    if (Status == 404 && !Rules.NewsHost.empty() && ContainsCI(Rec.URL, Rules.NewsHost) &&
        ContainsCI(Block, "<meta http-equiv='refresh'"))
        Rec.KeepErrorPage = true;
    // Sniffing.
    if (Rec.SniffPending && Count > 10) {
        // Done before the image check below, which picks its reader by MIMEType and so gets the
        // sniffed type rather than the declared one.
        Rec.MIMEType = SniffType(Rec.MIMEType, Block);
        Rec.SniffPending = false;
    }
    // Storage.
    const TProtocolKind Proto = C.Protocol();
    const std::int64_t Announced = Facts.ContentLength;
    if (Rec.Data.Bytes) {
        // Strictly less than Capacity: with a capacity of 1000 and 900 bytes held, a block of 99
        // fits and one of 100 goes to a file. The position after the data is always free for the
        // closing zero.
        if (Rec.Data.Length + Block.size() < Rec.Data.Capacity) {
            std::memcpy(Rec.Data.Bytes.get() + Rec.Data.Length, Block.data(), Block.size());
            Rec.Data.Length += Block.size();
            Rec.Data.Bytes[Rec.Data.Length] = 0;
        } else {
            const std::string Held(Rec.Data.View());
            if (!OpenTempWith(Rec, Held, Block)) {
                Fail(C, "Cannot write a temporary file.");
                return;
            }
        }
    } else if (Rec.FileHandle == -1) {
        const bool MemoryProto = IsStreamProtocol(Proto, {PROTO_HTTP, PROTO_FTP, PROTO_HTTPS});
        std::int64_t Size = Announced > 0 ? Announced + kMemoryBodyReserve : kMemoryBodyGuess;
        // A known length gets some reserve on top, an unknown one a guess, and neither may exceed
        // kMemoryBodyLimit. Other protocols than HTTP, HTTPS and FTP go straight to a file
        // whatever the size.
        const std::int64_t Capacity = std::min(kMemoryBodyLimit, Size);
        // Only when the first block fits its capacity (a server may send more than it said).
        if (MemoryProto && Announced <= kMemoryBodyLimit && Count <= kMemoryBodyLimit &&
            Count < Capacity) {
            // Only the bytes below Length are ever read: the buffer is not cleared first.
            Rec.Data.Bytes =
                MakeBodyBuffer(std::size_t(Capacity) + 1,
                               Announced > 0 ? TBufferFill::Whole : TBufferFill::Partly);
            Rec.Data.Capacity = std::size_t(Capacity);
            std::memcpy(Rec.Data.Bytes.get(), Block.data(), Block.size());
            Rec.Data.Length = Block.size();
            Rec.Data.Bytes[Rec.Data.Length] = 0;
        } else if (!OpenTempWith(Rec, {}, Block)) {
            Fail(C, "Cannot write a temporary file.");
            return;
        }
    } else {
        // A new block with this signature replaces the head of the file, so writing restarts at
        // offset 0 instead of appending.
        if (IsStreamProtocol(Proto, {PROTO_RTSP, PROTO_PNM}) && StartsWith(Block, ".RMF"))
            Seek64(Rec.FileHandle, 0);
        static const unsigned char kAsfIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                                    0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
        if (Rec.MIMEType == "video/x-ms-wmv" &&
            IsStreamProtocol(Proto, {PROTO_MMS, PROTO_RTSP, PROTO_MMST}) && Count >= 16 &&
            std::memcmp(Block.data(), kAsfIndex, 16) == 0) {
            // The position is read before this block is written, so it marks the end of the data
            // received so far. FixAsfHeader then leaves the file at its end, where the block is
            // appended.
            const std::int64_t Pos = SeekCur(Rec.FileHandle, 0);
            FixAsfHeader(Rec.FileHandle, Pos);
        }
        if (!WriteExact(Rec.FileHandle, Block.data(), Count)) {
            Fail(C, "Cannot write a temporary file.");
            return;
        }
    }
    W.BodyBytes += Count;

    // Counters and traffic.
    P->LSize += Count;
    if (TrafficBudget() > 0) TrafficCount(C, Count);
    // The notice carries a 32-bit count, so a larger block is clamped instead of wrapping to a
    // negative number.
    P->NotifyChange(TChangeNotice::Received, std::int32_t(std::min<std::int64_t>(Count, INT32_MAX)));

    // Size during the transfer.
    const int G = RecordGroup(Rec);
    if (G >= 0) {
        const TFTRec& F = P->FT[std::size_t(G)];
        // Catches bodies whose length was missing or understated in the header, using the bytes
        // really received. Groups with HandOver are left to the header check.
        if (F.MaxSizeOn && !F.HandOver && W.BodyBytes >= std::int64_t(F.MaxSize) * 1024) {
            Stop = true;
            Fail(C, kMsgTooBig);
            return;
        }
    }

    // Image dimensions.
    if (W.DimsBuffer) {
        // Blocks are gathered until the dimensions can be read, and given up once the limit is
        // reached, in which case the image is kept unmeasured. kDimsAppendLimit must not exceed
        // kDimsBufferSize, or the copy would run past the buffer.
        if (W.DimsLength + Count < kDimsAppendLimit) {
            std::memcpy(W.DimsBuffer.get() + W.DimsLength, Block.data(), Block.size());
            W.DimsLength += std::int32_t(Count);
            std::int32_t Wd = 0, Ht = 0;
            if (GetImageDimensions(Rec.MIMEType, W.DimsBuffer.get(), std::size_t(W.DimsLength), Wd,
                                   Ht)) {
                W.DimsBuffer.reset();
                const auto& D = P->ImageDims;
                // Entries 0 and 1 are the least and greatest width, 2 and 3 the same for height,
                // and zero switches a limit off. With ImgDim[0] at 100, an image 88 wide is
                // refused.
                bool Refuse = (D.ImgDim[0] > 0 && Wd < D.ImgDim[0]) ||
                              (D.ImgDim[2] > 0 && Ht < D.ImgDim[2]) ||
                              (D.ImgDim[1] > 0 && Wd > D.ImgDim[1]) ||
                              (D.ImgDim[3] > 0 && Ht > D.ImgDim[3]);
                if (!Refuse && D.DimsEnabled) {
                    // Commas on both sides make the match exact: ",68x60," is not found inside
                    // ",468x60,". A custom list needs the same commas at its ends.
                    const std::string Key =
                        "," + std::to_string(Wd) + "x" + std::to_string(Ht) + ",";
                    const std::string& List =
                        D.Dims.empty() ? std::string(kDefaultBannerSizes) : D.Dims;
                    Refuse = List.find(Key) != std::string::npos;
                }
                if (Refuse) {
                    Stop = true;
                    Fail(C, DimensionsMessage(Wd, Ht));
                    return;
                }
            }
        } else {
            W.DimsBuffer.reset();
        }
    }

    // The skip cut.
    if (Cut) {
        // The flag is set before disconnecting, so the record already shows a deliberate cut when
        // the connection ends. Disconnect is used instead of Fail because the part received so far
        // is wanted.
        W.SkipCut = true;
        Stop = true;
        ClientDriver().Disconnect(C);
    }
}

// Overwrites the start of the file with Data and returns to the old position, so that following
// blocks still append. A body held in memory has no handle and is left alone.
void RecordOnWrite(TGetRec& Rec, THTTPClient&, const char* Data, bool& Stop,
                   std::int64_t Count) {
    if (Rec.FileHandle == -1 || !Data || Count <= 0) return;
    const std::int64_t Pos = SeekCur(Rec.FileHandle, 0);
    const bool Written = Seek64(Rec.FileHandle, 0) && WriteExact(Rec.FileHandle, Data, Count);
    // A file left with its old head (or the next bytes written at the wrong place) would be
    // kept as complete: the transfer ends instead.
    const bool Back = Pos < 0 || Seek64(Rec.FileHandle, Pos);
    if (!Written || !Back) {
        PostQueueText(WM_QUEUE_MESSAGE, 0, "Error writing file: " + Rec.FName);
        Stop = true;
    }
}

}  // namespace tw
