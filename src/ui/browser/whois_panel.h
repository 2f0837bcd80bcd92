// The whois and IP-location panel's text work: reading the IP-location service's answer, the
// addresses the panel asks and opens, and the text it copies. Every answer is hostile: it is
// cut at kMaxGeoAnswer before it is read, every value is cut at kMaxGeoValue with its control
// characters made blanks, and each search is linear in the answer's size.
//
// The service answers "/xml/" followed by an IPv4 address either with XML (the tags "<name_en>"
// below "<country>", "<region>" and the city, "<lat>", "<lon>") or with an HTML page of labels
// each followed by a bold value ("IP Country: <b>Canada</b>").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// What of an answer is read; the rest is dropped.
inline constexpr std::size_t kMaxGeoAnswer = 64 * 1024;
// The longest value a row shows.
inline constexpr std::size_t kMaxGeoValue = 512;
// How far after its label a bold value may begin before the label's next occurrence is tried.
inline constexpr std::size_t kBoldValueReach = 100;
inline constexpr std::string_view kGeoNotAvailable = "Not available";
// The IP-location service and the web map (host, optionally ":port"), unless set otherwise.
inline constexpr std::string_view kDefaultGeoService = "api.sypexgeo.net";
inline constexpr std::string_view kDefaultMapService = "https://maps.google.com";
// The message the whois client posts the resolved address with.
inline constexpr unsigned kWhoisAddressMessage = 0x8026;

// The value after Label (any case): the text between the first "<b>" after it and the next
// "</b>", trimmed. When that "<b>" begins more than kBoldValueReach characters after the
// label, the label is searched again from kBoldValueReach characters after its first place,
// and the "<b>" after that one is used. Empty when anything is missing.
std::string ExtractBoldValue(std::string_view Answer, std::string_view Label);
// The text after Tag (any case) up to the next "<", trimmed; with a Parent, the first Tag after
// the parent's first place (from the beginning when the parent is missing).
std::string ExtractTagValue(std::string_view Answer, std::string_view Tag, std::string_view Parent = {});

enum class TGeoRow {
    Location,     // "country, region, city"
    Coordinates,  // "latitude, longitude"
    Provider,     // "organization, provider", or one of them when both are the same
};
// A row of the panel from an answer; kGeoNotAvailable when the answer holds none of its parts.
std::string ParseGeoAnswer(std::string_view Answer, TGeoRow Row);

// What the address box holds is looked up: the text before its first line break, trimmed.
std::string WhoisAddressOf(std::string_view Text);
// Start is offered for a text that is neither empty nor "http://".
bool WhoisStartEnabled(std::string_view Text);
// The request of the IP-location service for an address ("a.b.c.d").
std::string GeoRequestUrl(std::string_view Service, std::string_view Ip);
// The web map's address of the coordinates, the query percent-encoded.
std::string BuildMapUrl(std::string_view MapService, std::string_view Coordinates, std::string_view WebHost,
                        std::string_view Ip);

// A caption and its value, as the panel shows them.
struct TWhoisRowText {
    std::string Caption;  // with its colon
    std::string Value;
};
// The copied text: each row "caption value", but the registrant (the second row) with its
// caption on a line of its own; every line ends in CR LF.
std::string WhoisCopyText(const std::vector<TWhoisRowText>& Rows);

}  // namespace tw
