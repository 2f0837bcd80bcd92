// Sending a mail notice of a finished run over SMTP (libcurl, on a pooled worker).
//
// Credentials go only over an encrypted connection: with a user name the mail needs STARTTLS
// (or SMTPS on port 465) and fails without it, so AUTH never crosses the network in the clear;
// without one TLS is used when the server offers it. The server's certificate is verified. The
// subject and addresses are single header lines (line breaks dropped), and no log line carries
// the password.
#pragma once

#include <functional>
#include <string>

#include "ui/monitor/completion_texts.h"

namespace tw {

struct TMailJob {
    TMailServer Server;
    TMailNotice Notice;
    std::string SenderName = "Tarnwell";
    std::string CaFile;  // a certificate file to trust besides the system's (tests)
};

// The message as sent: the header lines, an empty line and the body (CR LF line ends).
std::string MailMessageText(const TMailJob& Job, const std::string& Date);

// Sends Job on a worker; Done runs on the main thread with whether the mail went and the log
// text ("SMTP: ..."). Done is not called when the application object is gone.
void SendMailNotice(TMailJob Job, std::function<void(bool Ok, const std::string& LogText)> Done);

}  // namespace tw
