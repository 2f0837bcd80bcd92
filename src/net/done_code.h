// How a transfer of the Internet client ended: the end code its owner receives.
#pragma once

#include <concepts>
#include <optional>

#include "foundation/enum_number.h"

namespace tw {

// How a transfer ended: the code handed to OnDone. The numbers are kept as they are: a client's
// owner passes them on (a window message, the flags of a log line).
enum class TDoneCode : int {
    Complete = 0,        // the reply arrived completely (any status)
    Closed = 1,          // closed by the server, or the resume was refused
    Timeout = 2,         // nothing heard within the time-out
    Failed = 3,          // ended by Fail (the owner, or a broken reply)
    NoConnection = 4,    // host not found, connect, socket or send error
    SizeLimit = 5,       // the size limit was exceeded
    Aborted = 7,         // aborted or suspended
    FtpReuseLost = 258,  // a kept FTP connection could not be reused
};

// The number of an end code, as a window message or a log line carries it.
constexpr int DoneNumber(TDoneCode Code) { return static_cast<int>(Code); }

// The end code numbered N; none when N names no code.
constexpr std::optional<TDoneCode> DoneCodeFromNumber(std::integral auto N) {
    return EnumFromNumber(N, {TDoneCode::Complete, TDoneCode::Closed, TDoneCode::Timeout,
                              TDoneCode::Failed, TDoneCode::NoConnection, TDoneCode::SizeLimit,
                              TDoneCode::Aborted, TDoneCode::FtpReuseLost});
}

}  // namespace tw
