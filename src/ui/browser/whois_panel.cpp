/*
 * Cuts the panel's row values out of a location service's answer and builds the request address,
 * the map address and the copied text. ParseGeoAnswer bounds the answer and lower-cases it once,
 * then tries the labels of the HTML form through BoldValue and, for location and coordinates,
 * falls back to the XML tags through TagValue. Both helpers pass what they find through
 * CleanValue. The functions share no state and can be called in any order.
 */
#include "ui/browser/whois_panel.h"

#include <QByteArray>

#include "foundation/strsearch.h"

namespace tw {

namespace {

constexpr std::string_view kSep = ", ";

// Places are found in a lower-cased copy, so the search ignores case in linear time.
std::size_t FindFrom(std::string_view Lower, std::string_view LowerPart, std::size_t From) {
    if (From > Lower.size()) return std::string_view::npos;
    return Lower.find(LowerPart, From);
}

// A value as a row shows it: trimmed, control characters as blanks, bounded.
std::string CleanValue(std::string_view V) {
    // Trimming before the cut keeps leading blanks from using up the limit; the trim at the end
    // removes blanks that the cut or the replaced control characters leave at the edges.
    V = TrimBlanks(V);
    if (V.size() > kMaxGeoValue) V = V.substr(0, kMaxGeoValue);
    std::string Out(V);
    for (char& C : Out)
        if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f) C = ' ';
    return std::string(TrimBlanks(Out));
}

std::string_view Bounded(std::string_view Answer) { return Answer.substr(0, kMaxGeoAnswer); }

// Offsets found in Lower are used to cut Answer, so Lower must be the lower-cased copy of the same
// bounded text, byte for byte as long.
std::string BoldValue(std::string_view Answer, std::string_view Lower, std::string_view Label) {
    const std::string L = LowerAscii(Label);
    if (L.empty()) return {};
    std::size_t At = FindFrom(Lower, L, 0);
    if (At == std::string_view::npos) return {};
    std::size_t Bold = FindFrom(Lower, "<b>", At + L.size());
    if (Bold == std::string_view::npos) return {};
    // For "ip city:" (8 characters) found at 0, a "<b>" at 108 is 100 away and is taken; at 109 it
    // is 101 away, and the label is searched again from offset 100. The second hit is used at
    // whatever distance its "<b>" lies.
    if (Bold - (At + L.size()) > kBoldValueReach) {
        At = FindFrom(Lower, L, At + kBoldValueReach);
        if (At == std::string_view::npos) return {};
        Bold = FindFrom(Lower, "<b>", At + L.size());
        if (Bold == std::string_view::npos) return {};
    }
    const std::size_t Begin = Bold + 3;
    const std::size_t End = FindFrom(Lower, "</b>", Begin);
    if (End == std::string_view::npos) return {};
    return CleanValue(Answer.substr(Begin, End - Begin));
}

std::string TagValue(std::string_view Answer, std::string_view Lower, std::string_view Tag, std::string_view Parent) {
    const std::string T = LowerAscii(Tag);
    if (T.empty()) return {};
    std::size_t From = 0;
    if (!Parent.empty()) {
        const std::size_t P = FindFrom(Lower, LowerAscii(Parent), 0);
        if (P != std::string_view::npos) From = P;
    }
    const std::size_t At = FindFrom(Lower, T, From);
    if (At == std::string_view::npos) return {};
    const std::size_t Begin = At + T.size();
    // A text without a further "<" runs to the end of the bounded answer, and CleanValue then
    // shortens it.
    std::size_t End = FindFrom(Lower, "<", Begin);
    if (End == std::string_view::npos) End = Answer.size();
    return CleanValue(Answer.substr(Begin, End - Begin));
}

bool Blank(const std::string& S) { return TrimBlanks(S).empty(); }

}  // namespace

std::string ExtractBoldValue(std::string_view Answer, std::string_view Label) {
    Answer = Bounded(Answer);
    return BoldValue(Answer, LowerAscii(Answer), Label);
}

std::string ExtractTagValue(std::string_view Answer, std::string_view Tag, std::string_view Parent) {
    Answer = Bounded(Answer);
    return TagValue(Answer, LowerAscii(Answer), Tag, Parent);
}

std::string ParseGeoAnswer(std::string_view Answer, TGeoRow Row) {
    Answer = Bounded(Answer);
    const std::string Lower = LowerAscii(Answer);
    const auto Bold = [&](std::string_view Label) { return BoldValue(Answer, Lower, Label); };
    const auto Tag = [&](std::string_view T, std::string_view Parent = {}) { return TagValue(Answer, Lower, T, Parent); };
    switch (Row) {
    case TGeoRow::Location: {
        std::string City = Bold("guessed city:");
        if (Blank(City)) City = Bold("ip city:");
        // Without a parent, this takes the first "<name_en>" in the whole answer.
        if (Blank(City)) City = Tag("<name_en>");
        std::string Country = Bold("ip country:");
        if (Blank(Country)) Country = Tag("<name_en>", "<country>");
        std::string Region = Bold("ip region:");
        if (Blank(Region)) Region = Tag("<name_en>", "<region>");
        if (City.empty() && Country.empty() && Region.empty()) return std::string(kGeoNotAvailable);
        // A missing part keeps its separators, so a lone country "Canada" gives "Canada, , ".
        return Country + std::string(kSep) + Region + std::string(kSep) + City;
    }
    case TGeoRow::Coordinates: {
        std::string Lat = Bold("ip latitude:"), Lon = Bold("ip longitude:");
        // The tags are read only when both labels gave nothing, so latitude and longitude come
        // from the same form of answer.
        if (Lat.empty() && Lon.empty()) {
            Lat = Tag("<lat>");
            Lon = Tag("<lon>");
        }
        if (Lat.empty() && Lon.empty()) return std::string(kGeoNotAvailable);
        return Lat + std::string(kSep) + Lon;
    }
    case TGeoRow::Provider: {
        const std::string Org = Bold("organization:"), Isp = Bold("isp provider:");
        if (Org.empty() || Isp.empty()) return std::string(kGeoNotAvailable);
        if (Org == Isp) return Isp;
        return Org + std::string(kSep) + Isp;
    }
    }
    // Reached only for a Row outside the three cases, since each of them returns.
    return std::string(kGeoNotAvailable);
}

std::string WhoisAddressOf(std::string_view Text) {
    // Without a line break find_first_of gives npos, and substr then keeps the whole text.
    return std::string(TrimBlanks(Text.substr(0, Text.find_first_of("\r\n"))));
}

bool WhoisStartEnabled(std::string_view Text) {
    const std::string A = WhoisAddressOf(Text);
    return !A.empty() && LowerAscii(A) != "http://";
}

// Service is a bare host, as the scheme is added here; BuildMapUrl expects MapService to bring its
// own.
std::string GeoRequestUrl(std::string_view Service, std::string_view Ip) {
    return "http://" + std::string(Service) + "/xml/" + std::string(Ip);
}

std::string BuildMapUrl(std::string_view MapService, std::string_view Coordinates, std::string_view WebHost,
                        std::string_view Ip) {
    const std::string Query = std::string(Coordinates) + " (" + std::string(WebHost) + " - " + std::string(Ip) + ")";
    // fromRawData does not copy, so Query must outlive the call; the encoded result owns its
    // bytes. "1.5, 2.5" becomes "1.5%2C%202.5".
    const QByteArray Encoded = QByteArray::fromRawData(Query.data(), qsizetype(Query.size())).toPercentEncoding();
    return std::string(MapService) + "/maps?q=" + Encoded.toStdString() + "&iwloc=A&hl=en";
}

std::string WhoisCopyText(const std::vector<TWhoisRowText>& Rows) {
    std::string Out;
    for (std::size_t I = 0; I < Rows.size(); ++I) {
        // The registrant is known by its position alone, so the order of Rows matters.
        if (I == 1) Out += Rows[I].Caption + "\r\n" + Rows[I].Value + "\r\n";
        else Out += Rows[I].Caption + " " + Rows[I].Value + "\r\n";
    }
    return Out;
}

}  // namespace tw
