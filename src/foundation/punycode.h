// Punycode host names (RFC 3492): the ASCII form of a host whose labels hold non-ASCII
// characters, used before a host is resolved, connected to or written into a request, and by
// the URL filter for the host names it compares. The conversion is one-way.
//
// Each label that holds characters outside ASCII becomes "xn--" followed by its Punycode form;
// all-ASCII labels stay as they are, letter case included. A label that is well-formed UTF-8
// is read as UTF-8 (the way URLs carry international names inside the system's strings);
// any other label is read in the ANSI code page. Characters outside the Basic Multilingual
// Plane are encoded as the single code point they are, as every resolver expects.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The host with each changed label replaced by "xn--" and its Punycode form. Labels are cut at
// "."; an empty label (as in "a..b") stays empty, and a final "." is kept. Never fails.
std::string PunycodeHost(std::string_view Host);

// The Punycode form of one label (UTF-16 code units; a surrogate pair counts as the one
// character it stands for), without the "xn--" prefix: the basic characters (below 128) in
// their order and case, then "-" when there were some and not all characters were basic, then
// the encoded rest in lower-case digits. The label unchanged when the encoder would overflow.
std::u16string PunycodeEncodeLabel(std::u16string_view Label);

// The bias adaptation of RFC 3492 section 6.1.
int PunycodeAdapt(int Delta, int NumPoints, bool FirstTime);

}  // namespace tw
