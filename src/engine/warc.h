// WARC records of a stored download: a response record (the reply header as received, less the
// transfer coding the client took off, and the body) and a request record (the request as sent,
// credentials and cookie values masked), written to the project's open
// WARC file. Every write is checked: the first failed or short write is reported once, and the
// project's WARC file takes no further records in this run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/datetime.h"

namespace tw {

class TGetRec;
class TDClass;

// "yyyy-mm-ddThh:nn:ssZ" of a UTC date-time.
std::string FormatWarcDate(TDateTime Utc);
// "<urn:uuid:" + a new random UUID in lower case + ">".
std::string NewWarcRecordId();

// The header lines of the two records (the blank line included). Ip is the server's IPv4
// address in network order; 0 (not known) leaves out the WARC-IP-Address line.
std::string WarcResponseHead(std::string_view Url, std::string_view Date, std::uint32_t Ip,
                             std::string_view Id, std::uint64_t Length);

// The reply header as a response record holds it. The body is stored as the client delivered
// it: without the chunk framing and without a gzip transfer coding (its content coding, such as
// "Content-Encoding: gzip", is kept). So the header loses its Transfer-Encoding lines, and its
// Content-Length says the length of the body stored whenever the header named a transfer coding
// or another length; everything else stays byte for byte as received.
std::string WarcReplyHeader(std::string_view Header, std::uint64_t BodySize);
std::string WarcRequestHead(std::string_view Url, std::string_view Date,
                            std::string_view ConcurrentTo, std::string_view Id,
                            std::uint64_t Length);

// Writes both records of Rec (its Header, its memory body or Temp, its request text) to the
// project's WARC file. False when nothing could be written (no file, writing stopped, or a
// write failed now).
bool WriteWarcRecords(TGetRec& Rec, std::string_view RequestText, std::uint32_t ServerIp);

// Whether WARC writing of the project was stopped by a failed write; cleared when a run starts
// a new WARC file (ResetWarcFailure).
bool WarcWritingStopped(const TDClass& Project);
void ResetWarcFailure(const TDClass& Project);

}  // namespace tw
