// Encoding of one LZH stream, for the build tool that makes the program's appended archive
// (the program itself only decodes; see setup/lzh_tree.h for the model).
//
// Matches are found greedily over hash chains of three-byte prefixes, at most 4,036 bytes
// back (the blanks that precede the data in the decoder's ring included), 3 to 60 bytes long;
// a match never reaches past the end of the data. The last byte is padded with zero bits.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The packed form of data, which LzhDecode turns back into data.
std::string LzhEncode(std::string_view data);

}  // namespace tw
