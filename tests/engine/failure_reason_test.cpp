// Why a download failed: the client's end code, its failure kind and the errno become the
// words the run prints and counts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/failure_reason.h"
#include "net/http_client_settings.h"

using namespace tw;

TEST(FailureReason, TransferEnds) {
    struct Case {
        const char* Name;
        int Done;
        ClientFailure ClientKind;
        int Error;
        bool SecureFailed;
        std::string Text;
    };
    const std::vector<Case> Cases = {
        {"refused at once", DONE_NO_CONNECTION, ClientFailure::ConnectFailedAtOnce, ECONNREFUSED, false, "connection refused"},
        {"refused after a while", DONE_NO_CONNECTION, ClientFailure::ConnectFailed, ECONNREFUSED, false, "connection refused"},
        {"name does not resolve", DONE_NO_CONNECTION, ClientFailure::HostNotFound, 0, false, "host not found"},
        {"no route", DONE_NO_CONNECTION, ClientFailure::ConnectFailed, EHOSTUNREACH, false, "host unreachable"},
        {"silent host", DONE_TIMEOUT, ClientFailure::None, 0, false, "timed out"},
        {"connect timed out", DONE_NO_CONNECTION, ClientFailure::ConnectFailed, ETIMEDOUT, false, "timed out"},
        {"certificate refused", DONE_FAILED, ClientFailure::SecureFailed, 0, true, "TLS failure"},
        {"handshake failed", DONE_NO_CONNECTION, ClientFailure::SecureFailed, 0, false, "TLS failure"},
        {"reset mid-body", DONE_CLOSED, ClientFailure::None, ECONNRESET, false, "connection reset"},
        {"closed before the end", DONE_CLOSED, ClientFailure::None, 0, false, "broken reply"},
        {"protocol broken", DONE_FAILED, ClientFailure::ProtocolError, 0, false, "broken reply"},
        {"header over its limit", DONE_FAILED, ClientFailure::HeaderTooLarge, 0, false,
         "header too long"},
        {"size limit", DONE_SIZE_LIMIT, ClientFailure::None, 0, false, "outside the size limits"},
        {"socket error", DONE_NO_CONNECTION, ClientFailure::NoSocket, 0, false, "failed"},
        {"other errno", DONE_NO_CONNECTION, ClientFailure::ConnectFailed, EMFILE, false, "Too many open files"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TFailure F = TransferFailure(C.Done, C.ClientKind, C.Error, C.SecureFailed);
        EXPECT_EQ(FailureText(F), C.Text);
    }
}

TEST(FailureReason, WritesToTheDisk) {
    struct Case {
        int Error;
        std::string Text;
    };
    const std::vector<Case> Cases = {
        {EACCES, "permission denied"}, {EPERM, "permission denied"}, {EROFS, "permission denied"},
        {ENOSPC, "disk full"},         {EDQUOT, "disk full"},        {ENAMETOOLONG, "File name too long"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Error);
        EXPECT_EQ(FailureText(WriteFailure(C.Error)), C.Text);
    }
}
