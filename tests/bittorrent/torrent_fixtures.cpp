/*
 * Builds torrents in memory as bencoded strings, with content that is the same in every run.
 * MakeInfo hashes the joined files and writes the info dictionary from Str and Int; MakeTorrent
 * wraps it with an optional tracker. Names and paths are not checked, so tests can put hostile
 * ones in.
 */
#include "torrent_fixtures.h"

#include "platform/digest.h"

namespace bttest {

std::string Str(const std::string& S) { return std::to_string(S.size()) + ":" + S; }
std::string Int(std::int64_t V) { return "i" + std::to_string(V) + "e"; }

std::string Pattern(std::size_t N, unsigned Seed) {
    std::string S(N, '\0');
    std::uint32_t X = Seed * 2654435761u + 12345;
    for (std::size_t I = 0; I < N; ++I) {
        X = X * 1103515245u + 12345u;
        // Takes the top byte, because the low bits of such a generator repeat after short periods.
        S[I] = char(X >> 24);
    }
    return S;
}

std::string MakeInfo(const std::vector<FileSpec>& Files, std::int64_t PieceLength, bool Single,
                     const std::string& Name, const std::string& ExtraInfo) {
    std::string All;
    for (const auto& F : Files) All += F.Content;
    std::string Pieces;
    // Pieces run across file borders and the last may be short: 20,000 bytes at 16,384 give two
    // hashes. PieceLength must be above zero, or the loop never ends.
    for (std::size_t P = 0; P < All.size(); P += std::size_t(PieceLength))
        Pieces += tw::Sha1Digest(std::string_view(All).substr(P, std::size_t(PieceLength)));
    std::string Info = "d" + ExtraInfo;
    if (Single) {
        Info += Str("length") + Int(std::int64_t(Files.at(0).Content.size()));
    } else {
        Info += Str("files") + "l";
        for (const auto& F : Files) {
            Info += "d" + Str("length") + Int(std::int64_t(F.Content.size())) + Str("path") + "l";
            for (const auto& P : F.Path) Info += Str(P);
            Info += "ee";
        }
        Info += "e";
    }
    Info += Str("name") + Str(Name) + Str("piece length") + Int(PieceLength) + Str("pieces") +
            Str(Pieces) + "e";
    return Info;
}

std::string MakeTorrent(const std::vector<FileSpec>& Files, std::int64_t PieceLength,
                        const std::string& Announce, bool Single, const std::string& Name,
                        const std::string& ExtraInfo) {
    std::string T = "d";
    if (!Announce.empty()) T += Str("announce") + Str(Announce);
    T += Str("info") + MakeInfo(Files, PieceLength, Single, Name, ExtraInfo) + "e";
    return T;
}

}  // namespace bttest
