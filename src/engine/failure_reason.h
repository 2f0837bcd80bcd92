// Why a download failed, in words a person reads: the end of a transfer (the client's end code,
// its own failure kind and the system's error number) or of a write to the disk (the error
// number) becomes one of a few reasons; the run's summary counts files by reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/client_failure.h"
#include "net/done_code.h"

namespace tw {

enum class TFailureReason {
    None,
    ConnectionRefused,   // nothing listens on the port
    HostNotFound,        // the name does not resolve
    TimedOut,            // nothing heard within the time-out
    Tls,                 // no secure connection (certificate or handshake)
    ConnectionReset,     // the connection broke off
    Unreachable,         // no route to the host or network
    BrokenReply,         // the reply broke the protocol, or ended early
    HeaderTooLong,       // the reply header went over its size or line limit
    SizeLimit,           // outside the size limits the project sets
    PermissionDenied,    // the file could not be written: no permission, or read-only
    DiskFull,            // no space left (or the quota is used up)
    Other,               // anything else: the system's text says what
};

// A failure's reason and, when one is known, the error number behind it.
struct TFailure {
    TFailureReason Reason = TFailureReason::None;
    int Error = 0;                // errno, 0 when none
    std::int64_t FreeBytes = -1;  // a full disk: the free space measured, -1 when not
};

// The end of a transfer: Done the client's end code, ClientKind its failure kind
// (THTTPClient::FailureReason), Error the errno of its failed connect or broken connection,
// SecureFailed whether a secure connection could not be made.
TFailure TransferFailure(TDoneCode Done, ClientFailure ClientKind, int Error, bool SecureFailed);
// A failed write to the disk.
TFailure WriteFailure(int Error);
// A few words: "connection refused", "host not found", "timed out", "TLS failure",
// "connection reset", "host unreachable", "broken reply", "header too long", "outside the size limits", "permission denied", "disk full";
// Other gives the system's text for its error ("failed" without one); a full disk whose free
// space was measured says it ("disk full (3.2 MB free)").
std::string FailureText(const TFailure& Failure);

}  // namespace tw
