/*
 * Turns the several signs of a failed transfer or disk write into one reason, and that reason into
 * a short text. TransferFailure weighs the client's codes in a fixed order and turns to the errno
 * table where the system's number tells more; WriteFailure uses the table alone. Both return a
 * TFailure that FailureText can word later, using the kept errno when the reason is Other. The
 * functions share no state.
 */
#include "engine/failure_reason.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/http_client_settings.h"

namespace tw {

namespace {

// One table serves sockets and files, so a connect refused with EACCES also reads as
// PermissionDenied. Numbers not listed, 0 included, give Other.
TFailureReason ReasonOfErrno(int Error) {
    switch (Error) {
        case ECONNREFUSED:
            return TFailureReason::ConnectionRefused;
        case ETIMEDOUT:
            return TFailureReason::TimedOut;
        case ECONNRESET:
        case EPIPE:
        case ECONNABORTED:
            return TFailureReason::ConnectionReset;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
            return TFailureReason::Unreachable;
        case EACCES:
        case EPERM:
        case EROFS:
            return TFailureReason::PermissionDenied;
        case ENOSPC:
        case EDQUOT:
            return TFailureReason::DiskFull;
        default:
            return TFailureReason::Other;
    }
}

}  // namespace

TFailure TransferFailure(TDoneCode Done, ClientFailure ClientKind, int Error, bool SecureFailed) {
    // The first match wins, so the order matters: a TLS failure that also closed the connection is
    // reported as Tls, not as a reset or broken reply.
    if (SecureFailed || ClientKind == ClientFailure::SecureFailed) return {TFailureReason::Tls, 0};
    if (Done == TDoneCode::Timeout) return {TFailureReason::TimedOut, 0};
    if (Done == TDoneCode::SizeLimit) return {TFailureReason::SizeLimit, 0};
    if (ClientKind == ClientFailure::HostNotFound) return {TFailureReason::HostNotFound, 0};
    // An errno is more exact than the client's kind: ConnectFailed with ECONNREFUSED gives
    // ConnectionRefused. Closed with errno 0 falls through to BrokenReply below, meaning the peer
    // ended the reply without a system error.
    if ((ClientKind == ClientFailure::ConnectFailed ||
         ClientKind == ClientFailure::ConnectFailedAtOnce || Done == TDoneCode::Closed) &&
        Error != 0)
        return {ReasonOfErrno(Error), Error};
    if (ClientKind == ClientFailure::HeaderTooLarge) return {TFailureReason::HeaderTooLong, 0};
    if (ClientKind == ClientFailure::ProtocolError || Done == TDoneCode::Closed ||
        Done == TDoneCode::Failed)
        return {TFailureReason::BrokenReply, 0};
    return {Error != 0 ? ReasonOfErrno(Error) : TFailureReason::Other, Error};
}

// FreeBytes keeps its default of -1, so a full disk reads plainly as "disk full" unless the field
// is set afterwards.
TFailure WriteFailure(int Error) { return {ReasonOfErrno(Error), Error}; }

std::string FailureText(const TFailure& F) {
    switch (F.Reason) {
        case TFailureReason::None:
            return {};
        case TFailureReason::ConnectionRefused:
            return "connection refused";
        case TFailureReason::HostNotFound:
            return "host not found";
        case TFailureReason::TimedOut:
            return "timed out";
        case TFailureReason::Tls:
            return "TLS failure";
        case TFailureReason::ConnectionReset:
            return "connection reset";
        case TFailureReason::Unreachable:
            return "host unreachable";
        case TFailureReason::BrokenReply:
            return "broken reply";
        case TFailureReason::HeaderTooLong:
            return "header too long";
        case TFailureReason::SizeLimit:
            return "outside the size limits";
        case TFailureReason::PermissionDenied:
            return "permission denied";
        case TFailureReason::DiskFull: {
            // Only a negative value means unmeasured: 0 prints "0.0 MB free" and 1572864 bytes
            // print "1.5 MB free".
            if (F.FreeBytes < 0) return "disk full";
            char Text[64];
            std::snprintf(Text, sizeof Text, "disk full (%.1f MB free)", double(F.FreeBytes) / 1048576.0);
            return Text;
        }
        case TFailureReason::Other:
            break;
    }
    // Reached only for Other, or for a value outside the enum. The strerror text is copied into
    // the returned string at once, as its buffer may be reused by a later call.
    return F.Error != 0 ? std::string(std::strerror(F.Error)) : std::string("failed");
}

}  // namespace tw
