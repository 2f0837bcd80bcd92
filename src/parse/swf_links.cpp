/*
 * Finds link candidates in raw SWF bytes, writes replacements over them, and cuts Flash parameter
 * values into link pieces. A compressed movie has to pass through InflateSwf first, because
 * FindSwfLinks compares plain bytes in one forward pass. The offsets it returns are what
 * RewriteSwfLink needs, with the same buffer; a rewrite keeps the buffer's size, so the other
 * candidates' offsets stay valid. SplitFlashValue works apart from these: it tries fixed player
 * patterns first and falls back to splitting the value into tokens. No state is kept between
 * calls.
 */
#include "parse/swf_links.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

namespace tw {
namespace {

constexpr std::size_t npos = std::string_view::npos;

char Lower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

// Only S is folded to lower case, so P must be given in lower case. At is checked before the
// subtraction, which would otherwise wrap around for a position past the end.
bool IAt(std::string_view S, std::size_t At, std::string_view P) {
    if (At > S.size() || S.size() - At < P.size()) return false;
    for (std::size_t I = 0; I < P.size(); ++I)
        if (Lower(S[At + I]) != P[I]) return false;
    return true;
}

bool IsIdent(char C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_';
}

// A length byte L, three zero bytes, L - 1 identifier characters and a zero byte.
bool IsSwfMovieName(std::string_view B, std::size_t At) {
    if (At + 4 >= B.size()) return false;
    const auto L = static_cast<unsigned char>(B[At]);
    if (L < 2 || B[At + 1] != 0 || B[At + 2] != 0 || B[At + 3] != 0) return false;
    // L counts the closing zero byte too: for "menu" L is 5, the name fills At + 4 to At + 7 and
    // NameEnd is At + 8.
    const std::size_t NameEnd = At + 4 + L - 1;
    if (NameEnd >= B.size() || B[NameEnd] != 0) return false;
    for (std::size_t I = At + 4; I < NameEnd; ++I)
        if (!IsIdent(B[I])) return false;
    return true;
}

// The end of a URL: a zero byte, blank or "|", a quote followed by a blank, ")" or ",", or %27.
bool IsSwfUrlEnd(std::string_view B, std::size_t At) {
    // The end of the buffer ends a URL as well, so a name in the last bytes is still recognised.
    if (At >= B.size()) return true;
    const char C = B[At];
    if (C == 0 || C == ' ' || C == '|') return true;
    if ((C == '"' || C == '\'') &&
        (At + 1 >= B.size() || B[At + 1] == ' ' || B[At + 1] == ')' || B[At + 1] == ','))
        return true;
    return IAt(B, At, "%27");
}

// GetURL: 0x83, a u16 length, the URL and the target each ending in a zero byte.
bool IsGetUrlRecord(std::string_view B, std::size_t At, std::size_t& UrlEnd, std::size_t& RecEnd) {
    if (At + 3 > B.size()) return false;
    // The length is little-endian and goes through unsigned char, since a plain char of 0x80 or
    // more could sign-extend and spoil the sum.
    const std::size_t Len = static_cast<unsigned char>(B[At + 1]) |
                            (static_cast<std::size_t>(static_cast<unsigned char>(B[At + 2])) << 8);
    RecEnd = At + 3 + Len;
    // Three bytes are the least possible: one URL character, its zero byte and the zero byte of an
    // empty target. RecEnd is already set when this fails, so callers may use it only after a true
    // result.
    if (Len < 3 || RecEnd > B.size()) return false;
    const std::size_t Nul = B.find('\0', At + 3);
    // The URL must not be empty, and its zero byte must leave room inside the record for the
    // target's own.
    if (Nul == npos || Nul + 1 >= RecEnd || Nul == At + 3) return false;
    // Only printable ASCII is accepted, which keeps a chance 0x83 in binary data from passing as a
    // record.
    for (std::size_t I = At + 3; I < Nul; ++I)
        if (static_cast<unsigned char>(B[I]) < 32 || static_cast<unsigned char>(B[I]) > 126) return false;
    // An "fscommand:" string is a command to the player and not an address.
    if (IAt(B, At + 3, "fscommand:")) return false;
    const std::size_t TargetEnd = B.find('\0', Nul + 1);
    if (TargetEnd == npos || TargetEnd >= RecEnd) return false;
    UrlEnd = Nul;
    return true;
}

// Since a URL end must follow the extension, ".html" does not match as "htm", and "a.swf?x=1"
// gives no match at all.
constexpr std::array<std::string_view, 12> kFileExts = {
    "swf", "swt", "htm", "asp", "cfm", "txt", "xml", "php", "jpg", "flv", "kml", "pdf"};

// After the "." at Dot: the length of a known extension that a URL end follows, else 0.
std::size_t FileExtensionAt(std::string_view B, std::size_t Dot) {
    for (const std::string_view E : {std::string_view("html"), std::string_view("php3")})
        if (IAt(B, Dot + 1, E) && IsSwfUrlEnd(B, Dot + 1 + E.size())) return E.size();
    for (const auto E : kFileExts)
        if (IAt(B, Dot + 1, E) && IsSwfUrlEnd(B, Dot + 1 + E.size())) return E.size();
    return 0;
}

std::string Taken(std::string_view Raw) {
    std::string T(Raw);
    if (!T.empty() && T.back() == '\'') T.pop_back();
    return T;
}

}  // namespace

bool InflateSwf(std::string& Buf) {
    if (Buf.size() < 8 || Buf.compare(0, 3, "CWS") != 0) return false;
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream Z{};
    if (inflateInit(&Z) != Z_OK) return false;
    // The first 8 bytes (signature, version, length) are stored uncompressed even in a "CWS"
    // movie; the zlib stream starts behind them.
    std::string Out(Buf.substr(0, 8));
    Out[0] = 'F';
    Z.next_in = reinterpret_cast<Bytef*>(Buf.data() + 8);
    Z.avail_in = static_cast<uInt>(std::min<std::size_t>(Buf.size() - 8, UINT32_MAX));
    std::array<char, 65536> Chunk{};
    int Rc = Z_OK;
    bool Ok = true;
    while (Rc != Z_STREAM_END) {
        Z.next_out = reinterpret_cast<Bytef*>(Chunk.data());
        Z.avail_out = static_cast<uInt>(Chunk.size());
        Rc = inflate(&Z, Z_NO_FLUSH);
        // Z_BUF_ERROR also lands here: inflate returns it when it can make no progress, as with a
        // stream that stops early.
        if (Rc != Z_OK && Rc != Z_STREAM_END) {
            Ok = false;
            break;
        }
        const std::size_t Got = Chunk.size() - Z.avail_out;
        // Tested before appending, so Out never grows past the limit, however far the stream would
        // expand.
        if (Out.size() + Got > kMaxSwfInflated) {
            Ok = false;
            break;
        }
        Out.append(Chunk.data(), Got);
        if (Got == 0 && Z.avail_in == 0 && Rc != Z_STREAM_END) {
            Ok = false;  // truncated stream
            break;
        }
    }
    // Each way out of the loop comes through here, so zlib's state is released on failure too.
    inflateEnd(&Z);
    if (!Ok) return false;
    const auto Len = static_cast<std::uint32_t>(Out.size());
    // Writes the length little-endian over the header's claim: 300 (0x12C) becomes 2C 01 00 00.
    // The size limit keeps it within 32 bits.
    for (int I = 0; I < 4; ++I) Out[4 + I] = static_cast<char>((Len >> (8 * I)) & 0xFF);
    // Buf is replaced only now, because inflate reads from it up to the end and a failure must
    // leave it unchanged.
    Buf = std::move(Out);
    return true;
}

std::vector<TSwfLink> FindSwfLinks(std::string_view B) {
    std::vector<TSwfLink> Out;
    std::size_t Floor = 0;  // candidates never reach back before the end of the last one
    for (std::size_t I = 0; I < B.size(); ++I) {
        const auto C = static_cast<unsigned char>(B[I]);
        if (C == 10 && IsSwfMovieName(B, I + 1)) {
            const auto L = static_cast<unsigned char>(B[I + 1]);
            const std::size_t Begin = I + 5;
            Out.push_back({Begin, Begin + L - 1, TSwfLinkKind::MovieName,
                           std::string(B.substr(Begin, L - 1)), false});
            // Moves to the name's closing zero byte; the loop's own step then passes it.
            I += L + 4;
            Floor = I + 1;
            continue;
        }
        std::size_t UrlEnd = 0, RecEnd = 0;
        if (C == 0x83) {
            if (IsGetUrlRecord(B, I, UrlEnd, RecEnd)) {
                const std::size_t Begin = I + 3;
                // An overlong URL is not reported, but its record is still skipped below, so its
                // text is not found again as a plain string.
                if (UrlEnd - Begin <= kMaxSwfUrl)
                    Out.push_back({Begin, UrlEnd, TSwfLinkKind::GetUrl, Taken(B.substr(Begin, UrlEnd - Begin)), false});
                I = RecEnd - 1;
                Floor = RecEnd;
            }
            // When the record check fails, only the 0x83 byte is passed and the bytes behind it
            // are scanned as ordinary text.
            continue;
        }
        const bool Abs = IAt(B, I, "http://") || IAt(B, I, "https://");
        const bool Up = IAt(B, I, "../");
        if (Abs || Up) {
            std::size_t E = I;
            while (E < B.size() && E - I < kMaxSwfUrl && B[E] != 0) ++E;
            std::size_t Stop = I;
            while (Stop < E && !IsSwfUrlEnd(B, Stop)) ++Stop;
            bool Control = false;
            for (std::size_t K = I; K < Stop; ++K)
                if (static_cast<unsigned char>(B[K]) < 32) Control = true;
            // A bare "../" is three characters long and names nothing, so it is refused. After a
            // refusal the scan goes on at the next byte.
            if (!Control && Stop > I + 3) {
                const bool Href = I >= 6 && IAt(B, I - 6, "href=\"");
                Out.push_back({I, Stop, Abs ? TSwfLinkKind::Absolute : TSwfLinkKind::Relative,
                               Taken(B.substr(I, Stop - I)), Href});
                I = Stop;
                Floor = Stop;
            }
            continue;
        }
        if (C == '.') {
            const std::size_t ExtLen = FileExtensionAt(B, I);
            if (ExtLen == 0) continue;
            // An extension was found, so the name's start is sought backwards from the dot. In a
            // zero byte, "menu.swf" and a zero byte, the dot is at 5, S stops at 1 and E is 9.
            std::size_t S = I;
            while (S > Floor && I - S < kMaxSwfUrl) {
                const char P = B[S - 1];
                if (P == 0 || P == '|' || P == '(' || P == ',') break;
                // A quote opens the name only after a blank or "=", as in src="menu.swf"; other
                // quotes are walked over.
                if ((P == '"' || P == '\'') && S >= 2 && (B[S - 2] == ' ' || B[S - 2] == '=')) break;
                if (S >= 3 && IAt(B, S - 3, "%27")) break;
                --S;
            }
            const std::size_t E = I + 1 + ExtLen;
            bool Bad = S == I;
            for (std::size_t K = S; K < E && !Bad; ++K) {
                const auto Ch = static_cast<unsigned char>(B[K]);
                // The walk back does not stop at blanks, so "see menu.swf" is refused as a whole
                // instead of being cut to its last word.
                if (Ch < 32 || Ch > 126 || Ch == ' ') Bad = true;
            }
            if (!Bad) {
                const bool Href = S >= 6 && IAt(B, S - 6, "href=\"");
                const bool Rooted = B[S] == '/';
                Out.push_back({S, E, Rooted ? TSwfLinkKind::Absolute : TSwfLinkKind::Relative,
                               Taken(B.substr(S, E - S)), Href});
                Floor = E;
            }
            // The extension is passed even when the name was refused; Floor then stays where it
            // was.
            I = E - 1;
        }
    }
    return Out;
}

bool RewriteSwfLink(std::string& Buf, const TSwfLink& Link, std::string_view NewText) {
    if (Link.End > Buf.size() || Link.Begin >= Link.End) return false;
    const std::size_t Old = Link.End - Link.Begin;
    // A zero byte in the new text would end the string early for whoever reads the movie.
    if (NewText.empty() || NewText.size() > Old || NewText.find('\0') != npos) return false;
    if (Link.Kind == TSwfLinkKind::GetUrl) {
        // Text, zero byte, then the target name that followed the old URL.
        const std::size_t TargetBegin = Link.End + 1;
        const std::size_t TargetEnd = Buf.find('\0', TargetBegin);
        if (TargetEnd == std::string::npos) return false;
        // The target is copied out first, because its old and new places can overlap, which memcpy
        // does not allow.
        const std::string Target = Buf.substr(TargetBegin, TargetEnd - TargetBegin);
        std::memcpy(Buf.data() + Link.Begin, NewText.data(), NewText.size());
        std::size_t P = Link.Begin + NewText.size();
        Buf[P++] = '\0';
        std::memcpy(Buf.data() + P, Target.data(), Target.size());
        P += Target.size();
        // Zeroes what is left, including the target's closing byte. With a 10-byte URL, target
        // "_top" and a 5-byte new text, 10 of the 16 bytes are written and 6 zeroes follow.
        std::fill(Buf.begin() + static_cast<std::ptrdiff_t>(P),
                  Buf.begin() + static_cast<std::ptrdiff_t>(TargetEnd + 1), '\0');
        return true;
    }
    if (Link.Kind == TSwfLinkKind::MovieName) return false;  // names are fixed by their length byte
    std::memcpy(Buf.data() + Link.Begin, NewText.data(), NewText.size());
    std::size_t P = Link.Begin + NewText.size();
    // The closing quote moves up so that the blanks fall outside the attribute value; the old
    // quote is blanked too. With a text of equal length the quote already stands right.
    if (Link.InHref && Link.End < Buf.size() && Buf[Link.End] == '"' && P < Link.End) {
        Buf[P++] = '"';
        std::fill(Buf.begin() + static_cast<std::ptrdiff_t>(P),
                  Buf.begin() + static_cast<std::ptrdiff_t>(Link.End + 1), ' ');
        return true;
    }
    std::fill(Buf.begin() + static_cast<std::ptrdiff_t>(P),
              Buf.begin() + static_cast<std::ptrdiff_t>(Link.End), ' ');
    return true;
}

// ---- Flash parameters ------------------------------------------------------------------------

namespace {

bool IsHexDigit(char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }

// The value holds only quotes, "-", ".", digits and "e": a number.
bool IsNumberText(std::string_view V) {
    // An empty value counts as a number and so yields no pieces. Without this test "1.5" would
    // look like a file name with the extension "5".
    for (const char C : V)
        if (!(C == '"' || C == '\'' || C == '-' || C == '.' || C == 'e' || (C >= '0' && C <= '9')))
            return false;
    return true;
}

bool EndsToken(std::string_view V, std::size_t I) {
    const auto C = static_cast<unsigned char>(V[I]);
    if (C < 32 || C == 127) return true;
    switch (C) {
    case '"': case '\'': case ',': case ';': case '>': case '|': case '}': case ' ':
        return true;
    case '*':  // "/*/" stays inside a token
        return !(I > 0 && V[I - 1] == '/' && I + 1 < V.size() && V[I + 1] == '/');
    // A "%" before a hex digit is taken as an escape, so "a%20b.swf" stays one token.
    case '%':
        return !(I + 1 < V.size() && IsHexDigit(V[I + 1]));
    default:
        return false;
    }
}

bool StartsWithAny(std::string_view S, std::initializer_list<std::string_view> Prefixes) {
    for (const auto P : Prefixes)
        if (S.starts_with(P)) return true;
    return false;
}

// A token's text after its last "." names a host ending rather than a file extension.
bool IsHostEnding(std::string_view After) {
    for (const std::string_view Tld : {"com", "net", "org", "ru", "ws", "nu", "bz"})
        if (After == Tld || (After.starts_with(Tld) && After.size() > Tld.size() &&
                             (After[Tld.size()] == '/' || After[Tld.size()] == ':')))
            return true;
    return false;
}

// A query character: "?" or "@" not directly followed by a quote, "|" or "}".
std::size_t QueryAt(std::string_view T) {
    for (std::size_t I = 0; I < T.size(); ++I) {
        if (T[I] != '?' && T[I] != '@') continue;
        if (I + 1 < T.size() && (T[I + 1] == '"' || T[I + 1] == '\'' || T[I + 1] == '|' || T[I + 1] == '}'))
            continue;
        return I;
    }
    return npos;
}

void TokenPieces(std::string_view V, const TFlashValueKind& Kind, std::vector<TFlashPiece>& Out) {
    if (IsNumberText(V)) return;
    // 8 is the length of "content=", which is passed over so that it does not become part of the
    // first token.
    const std::size_t Skip = Kind.FlashVars && V.starts_with("content=") ? 8 : 0;
    std::size_t I = Skip;
    while (I < V.size()) {
        while (I < V.size() && EndsToken(V, I)) ++I;
        const std::size_t B = I;
        while (I < V.size() && !EndsToken(V, I)) {
            ++I;
            // Puts the address into a token of its own: "file=a.mp3" gives the token "file=",
            // which is normally dropped, and then "a.mp3" at 5 to 10.
            if (I - B >= 5 && V.substr(I - 5, 5) == "file=") break;  // "file=" ends a token
        }
        if (I == B) continue;
        std::string_view T = V.substr(B, I - B);
        TFlashPiece P{B, I};
        const std::size_t Dot = T.rfind('.');
        if (Dot != npos && Dot + 1 < T.size() && !IsHostEnding(T.substr(Dot + 1))) {
            // A file name: cut at a "<" after its dot.
            if (const std::size_t Lt = T.find('<', Dot); Lt != npos) {
                T = T.substr(0, Lt);
                P.End = B + Lt;
            }
            const std::string_view Ext = T.substr(Dot + 1);
            P.LevelStep = Ext.starts_with("htm") || Ext.starts_with("asp") || Ext.starts_with("jsp");
            P.CodeBaseActive = Ext.starts_with("cab");
            P.CodeBaseParam = Ext.starts_with("gif") || Ext.starts_with("jpg");
            if (P.End > P.Begin) Out.push_back(P);
            continue;
        }
        const std::size_t Q = QueryAt(T);
        // Without a file name, a token needs a sign of being an address: a known start, a closing
        // "/", or a query with "&" behind it, such as "get?id=1&x=2". A code base is accepted as
        // it is.
        if (Kind.CodeBase ||
            StartsWithAny(T, {"/", "http://", "https://", "ftp://", "mms://", "mmst://", "rtsp://", "flex://", "pnm://"}) ||
            T.ends_with('/') || (Q != npos && T.find('&', Q) != npos)) {
            P.LevelStep = true;
            Out.push_back(P);
        }
    }
}

}  // namespace

std::vector<TFlashPiece> SplitFlashValue(std::string_view V, const TFlashValueKind& Kind) {
    std::vector<TFlashPiece> Out;
    // A movie with a sound track: the movie, then the track.
    if (const std::size_t Swf = V.find(".swf?"); Swf != npos) {
        if (const std::size_t Son = V.find("son=", Swf); Son != npos) {
            // In "p.swf?son=a.mp3" the movie is 0 to 5 and the track 10 to 15; an empty track
            // leaves the movie alone.
            Out.push_back({0, Swf + 4});
            if (Son + 4 < V.size()) Out.push_back({Son + 4, V.size()});
            return Out;
        }
    }
    // (A flashvars attribute of an <embed> is read like the value of a flashvars <param>.)
    if (Kind.FlashVars && !V.starts_with("content=")) {
        auto To = [&](std::size_t From) {
            const std::size_t A = V.find('&', From);
            return A == npos ? V.size() : A;
        };
        if (const std::size_t P = V.find("videourl=http://"); P != npos) {
            // Runs to the end of the value, not to the next "&", so parameters behind the address
            // count as part of it.
            Out.push_back({P + 9, V.size()});
            return Out;
        }
        if (const std::size_t P = V.find("videopath=http://"); P != npos) {
            Out.push_back({P + 10, V.size(), true});
            return Out;
        }
        if (const std::size_t P = V.find("file=http://"); P != npos) Out.push_back({P + 5, To(P + 5), true});
        if (const std::size_t P = V.find("image=http://"); P != npos) {
            Out.push_back({P + 6, To(P + 6)});
        } else {
            // Without an image, every parameter whose value starts with an http or https address
            // is collected.
            for (std::size_t P = 0; (P = V.find("=http", P)) != npos; ++P) {
                if (!(V.substr(P + 1).starts_with("http://") || V.substr(P + 1).starts_with("https://"))) continue;
                const TFlashPiece Piece{P + 1, To(P + 1)};
                // The "file=" address is met again here; skipping it keeps the piece already
                // marked as the player's media file.
                if (std::none_of(Out.begin(), Out.end(), [&](const TFlashPiece& O) { return O.Begin == Piece.Begin; }))
                    Out.push_back(Piece);
            }
        }
        // The image may stand before the file in the value, so the pieces are put in text order,
        // which the overlap test below relies on.
        std::sort(Out.begin(), Out.end(), [](const TFlashPiece& A, const TFlashPiece& B) { return A.Begin < B.Begin; });
        // Pieces never overlap: a later one starting inside an earlier one is dropped.
        std::vector<TFlashPiece> Clean;
        for (const auto& P : Out)
            if (Clean.empty() || P.Begin >= Clean.back().End) Clean.push_back(P);
        return Clean;
    }
    TokenPieces(V, Kind, Out);
    return Out;
}

}  // namespace tw
