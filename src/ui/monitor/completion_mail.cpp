/*
 * Builds the text of a mail notice and sends it through libcurl without blocking the caller.
 * SendMailNotice makes the date and message on the calling thread, packs them into a heap job and
 * hands that to a pooled worker. There RunSendJob takes over the job, runs the blocking Send and
 * queues the outcome to the application object's thread. The job belongs to one thread at a time,
 * so it needs no lock.
 */
#include "ui/monitor/completion_mail.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/curl_library.h"
#include "platform/thread_pool.h"

namespace tw {

namespace {

// The SMTPS port: TLS from the first byte.
constexpr std::int32_t kSmtpsPort = 465;
// A notice that has not gone within this long is given up (seconds).
constexpr long kMailTimeoutSeconds = 60;
// Lies inside the total limit, so an unreachable server is given up after 15 seconds, not 60.
constexpr long kMailConnectSeconds = 15;

// One header line's value: line breaks and other control characters dropped.
std::string HeaderValue(std::string_view S) {
    std::string Out;
    // The unsigned cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative
    // and drop. A value "a\r\nb" becomes "ab", still one header line.
    for (char C : S)
        if (static_cast<unsigned char>(C) >= 0x20 || C == '\t') Out += C;
    return Out;
}

// One sending's state. Message must stay unchanged while the transfer runs, because ReadMessage
// copies from it; Sent runs from 0 to Message.size().
struct TSendJob {
    TMailJob Mail;
    std::string Message;
    std::size_t Sent = 0;
    std::function<void(bool, const std::string&)> Done;
};

// The read callback libcurl calls until it answers 0, which ends the message. 100 bytes through a
// 64-byte buffer go as 64, 36 and 0.
std::size_t ReadMessage(char* Buffer, std::size_t Size, std::size_t Count, void* User) {
    auto* J = static_cast<TSendJob*>(User);
    const std::size_t N = std::min(Size * Count, J->Message.size() - J->Sent);
    std::memcpy(Buffer, J->Message.data() + J->Sent, N);
    J->Sent += N;
    return N;
}

// Sends the message; answers the log text.
bool Send(TSendJob& J, std::string& Log) {
    std::string Error;
    const CurlApi* Api = Curl(&Error);
    if (!Api) {
        Log = "SMTP: " + Error;
        return false;
    }
    CURL* E = Api->easy_init();
    if (!E) {
        Log = "SMTP: Connection failed.";
        return false;
    }
    const TMailServer& S = J.Mail.Server;
    const bool Smtps = S.Port == kSmtpsPort;
    const std::string Url = std::string(Smtps ? "smtps://" : "smtp://") + S.Host +
                            (S.Port > 0 ? ":" + std::to_string(S.Port) : std::string());
    const std::string From = "<" + std::string(kNoticeSender) + ">";
    const std::string To = "<" + HeaderValue(J.Mail.Notice.Recipient) + ">";
    // libcurl keeps only the pointer to this list, so it is freed after easy_perform, not before.
    curl_slist* Rcpt = Api->slist_append(nullptr, To.c_str());
    Api->easy_setopt(E, CURLOPT_URL, Url.c_str());
    // Timeouts must not use signals here, since this runs on a worker of a multithreaded program.
    Api->easy_setopt(E, CURLOPT_NOSIGNAL, 1L);
    Api->easy_setopt(E, CURLOPT_CONNECTTIMEOUT, kMailConnectSeconds);
    Api->easy_setopt(E, CURLOPT_TIMEOUT, kMailTimeoutSeconds);
    // Credentials only over TLS: with a user the connection must be encrypted.
    Api->easy_setopt(E, CURLOPT_USE_SSL, S.User.empty() ? long(CURLUSESSL_TRY) : long(CURLUSESSL_ALL));
    if (!J.Mail.CaFile.empty()) Api->easy_setopt(E, CURLOPT_CAINFO, J.Mail.CaFile.c_str());
    if (!S.User.empty()) {
        Api->easy_setopt(E, CURLOPT_USERNAME, S.User.c_str());
        Api->easy_setopt(E, CURLOPT_PASSWORD, S.Password.c_str());
        // PLAIN hands the server the password itself, which is why a user name demands
        // CURLUSESSL_ALL above.
        Api->easy_setopt(E, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    }
    Api->easy_setopt(E, CURLOPT_MAIL_FROM, From.c_str());
    Api->easy_setopt(E, CURLOPT_MAIL_RCPT, Rcpt);
    Api->easy_setopt(E, CURLOPT_UPLOAD, 1L);
    Api->easy_setopt(E, CURLOPT_READFUNCTION, &ReadMessage);
    Api->easy_setopt(E, CURLOPT_READDATA, &J);
    const CURLcode Rc = Api->easy_perform(E);
    Api->slist_free_all(Rcpt);
    Api->easy_cleanup(E);
    switch (Rc) {
        case CURLE_OK:
            Log = "SMTP: Mail sent to " + HeaderValue(J.Mail.Notice.Recipient);
            return true;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_OPERATION_TIMEDOUT:
            Log = "SMTP: Connection failed.";
            return false;
        case CURLE_USE_SSL_FAILED:
            Log = "SMTP: The server offers no encryption; the password was not sent.";
            return false;
        default:
            Log = std::string("SMTP: ") + Api->easy_strerror(Rc);
            return false;
    }
}

// Owns the job from here on. Done is moved out first because the queued call runs after the job is
// freed.
void RunSendJob(void* Arg) {
    std::unique_ptr<TSendJob> J(static_cast<TSendJob*>(Arg));
    std::string Log;
    const bool Ok = Send(*J, Log);
    auto Done = std::move(J->Done);
    if (QCoreApplication* App = QCoreApplication::instance())
        QMetaObject::invokeMethod(App, [Done, Ok, Log] { Done(Ok, Log); }, Qt::QueuedConnection);
}

}  // namespace

std::string MailMessageText(const TMailJob& Job, const std::string& Date) {
    const std::string Name = HeaderValue(Job.SenderName);
    std::string M;
    M += "Date: " + HeaderValue(Date) + "\r\n";
    M += "From: " + Name + " <" + std::string(kNoticeSender) + ">\r\n";
    M += "To: <" + HeaderValue(Job.Notice.Recipient) + ">\r\n";
    M += "Subject: " + HeaderValue(Job.Notice.Subject) + "\r\n";
    M += "X-Mailer: " + Name + "\r\n";
    M += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    // (libcurl doubles a leading "." of a body line, so no line ends the mail early.)
    M += Job.Notice.Body;
    return M;
}

void SendMailNotice(TMailJob Job, std::function<void(bool Ok, const std::string& LogText)> Done) {
    auto* J = new TSendJob;
    const QString Date = QLocale::c().toString(QDateTime::currentDateTimeUtc(), "ddd, dd MMM yyyy hh:mm:ss") + " +0000";
    // Must come before Job is moved from on the next line.
    J->Message = MailMessageText(Job, Date.toStdString());
    J->Mail = std::move(Job);
    J->Done = std::move(Done);
    // After a successful hand-over J belongs to the worker and must not be touched. On failure it
    // is still ours: it is freed here and Done runs at once, inside this call.
    if (!RunOnPooledWorker(RunSendJob, J)) {
        auto D = std::move(J->Done);
        delete J;
        D(false, "SMTP: Connection failed.");
    }
}

}  // namespace tw
