// Fuzz target for the web server's request reader: the same bytes fed whole and in pieces (the
// first byte seeds the piece sizes) must give the same outcome and the same request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web_request.h"

using tw::web::TRequestReader;

namespace {

TRequestReader::State Feed(TRequestReader& R, std::string_view Bytes, unsigned Seed) {
    std::size_t From = 0;
    while (From < Bytes.size() && R.Wanted() > 0) {
        Seed = Seed * 1103515245u + 12345u;
        const std::size_t Piece = 1 + (Seed >> 16) % 97;
        R.Feed(Bytes.substr(From, Piece));
        From += Piece;
    }
    if (R.CurrentState() == TRequestReader::State::Body) R.Finish();
    return R.CurrentState();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) return 0;
    const unsigned Seed = Data[0];
    const std::string Bytes(reinterpret_cast<const char*>(Data + 1), Size - 1);
    TRequestReader Whole, Pieces;
    Whole.Feed(Bytes);
    if (Whole.CurrentState() == TRequestReader::State::Body) Whole.Finish();
    if (Feed(Pieces, Bytes, Seed) != Whole.CurrentState()) std::abort();
    if (Whole.CurrentState() != TRequestReader::State::Done) return 0;
    const tw::web::TRequest& A = Whole.Request();
    const tw::web::TRequest& B = Pieces.Request();
    if (A.Method != B.Method || A.Target != B.Target || A.RawBody != B.RawBody ||
        A.Headers != B.Headers)
        std::abort();
    if (A.Head.size() > tw::web::kMaxHeadBytes) std::abort();
    for (char C : A.Method)
        if (C >= 'A' && C <= 'Z') std::abort();
    return 0;
}
