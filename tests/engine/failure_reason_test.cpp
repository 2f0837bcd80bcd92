// Why a download failed: the client's end code, its failure kind and the errno become the
// words the run prints and counts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/failure_reason.h"
#include "net/http_client_settings.h"

using namespace tw;

// Each row holds the four inputs of TransferFailure and the words FailureText must give for its
// result. The errno can outweigh the end code: NoConnection with ETIMEDOUT reads "timed out", the
// same words as a Timeout with no errno at all.
TEST(FailureReason, TransferEnds) {
    struct Case {
        const char* Name;
        TDoneCode Done;
        ClientFailure ClientKind;
        // Zero means there was no errno. It separates two rows that are otherwise equal: Closed
        // with ECONNRESET is "connection reset", Closed with 0 is "broken reply".
        int Error;
        // The "handshake failed" row leaves this false and still expects "TLS failure", so the
        // client's failure kind is enough by itself.
        bool SecureFailed;
        std::string Text;
    };
    // An errno without words of its own, such as EMFILE, is expected in the system's wording,
    // while NoSocket with errno 0 ends as the plain "failed".
    const std::vector<Case> Cases = {
        {"refused at once", TDoneCode::NoConnection, ClientFailure::ConnectFailedAtOnce,
         ECONNREFUSED, false, "connection refused"},
        {"refused after a while", TDoneCode::NoConnection, ClientFailure::ConnectFailed,
         ECONNREFUSED, false, "connection refused"},
        {"name does not resolve", TDoneCode::NoConnection, ClientFailure::HostNotFound, 0, false,
         "host not found"},
        {"no route", TDoneCode::NoConnection, ClientFailure::ConnectFailed, EHOSTUNREACH, false,
         "host unreachable"},
        {"silent host", TDoneCode::Timeout, ClientFailure::None, 0, false, "timed out"},
        {"connect timed out", TDoneCode::NoConnection, ClientFailure::ConnectFailed, ETIMEDOUT,
         false, "timed out"},
        {"certificate refused", TDoneCode::Failed, ClientFailure::SecureFailed, 0, true,
         "TLS failure"},
        {"handshake failed", TDoneCode::NoConnection, ClientFailure::SecureFailed, 0, false,
         "TLS failure"},
        {"reset mid-body", TDoneCode::Closed, ClientFailure::None, ECONNRESET, false,
         "connection reset"},
        {"closed before the end", TDoneCode::Closed, ClientFailure::None, 0, false, "broken reply"},
        {"protocol broken", TDoneCode::Failed, ClientFailure::ProtocolError, 0, false,
         "broken reply"},
        {"header over its limit", TDoneCode::Failed, ClientFailure::HeaderTooLarge, 0, false,
         "header too long"},
        {"size limit", TDoneCode::SizeLimit, ClientFailure::None, 0, false,
         "outside the size limits"},
        {"socket error", TDoneCode::NoConnection, ClientFailure::NoSocket, 0, false, "failed"},
        {"other errno", TDoneCode::NoConnection, ClientFailure::ConnectFailed, EMFILE, false,
         "Too many open files"},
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
    // Several errnos share one text, so they are counted together. ENAMETOOLONG has no such group
    // and shows the system's message.
    const std::vector<Case> Cases = {
        {EACCES, "permission denied"}, {EPERM, "permission denied"}, {EROFS, "permission denied"},
        {ENOSPC, "disk full"},         {EDQUOT, "disk full"},        {ENAMETOOLONG, "File name too long"},
    };
    for (const auto& C : Cases) {
        // The rows have no names, so a failure is traced by its errno number.
        SCOPED_TRACE(C.Error);
        EXPECT_EQ(FailureText(WriteFailure(C.Error)), C.Text);
    }
}
