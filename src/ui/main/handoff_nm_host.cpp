// tarnwell-nm-host: the native-messaging host of the browser extension. The browser starts it
// and writes messages to its standard input (a 4-byte length in the host's byte order, then a
// JSON object, native_messaging in the browser's documentation); each message is one link or
// project, handed to the running program as one "/handoff=" argument over the per-user
// single-instance socket. Each message is answered on standard output with {"ok": true} or
// {"ok": false, "error": "..."}. The host never starts a program and never runs anything named
// in a message.
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/shell/handoff_request.h"
#include "ui/shell/instance.h"

namespace {

// How long the running program may take to take one hand-off.
constexpr int kHandoffWaitMs = 30000;

bool WriteAll(const std::string& Bytes) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t N = ::write(STDOUT_FILENO, Bytes.data() + Done, Bytes.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return false;
        Done += std::size_t(N);
    }
    return true;
}

bool Answer(bool Ok, const std::string& Error) {
    QJsonObject O;
    O.insert("ok", Ok);
    if (!Ok) O.insert("error", QString::fromStdString(Error));
    return WriteAll(tw::NativeMessageFrame(QJsonDocument(O).toJson(QJsonDocument::Compact).toStdString()));
}

// Hands one message to the running program; Error says why not.
bool HandOver(const std::string& Message, std::string& Error) {
    const std::optional<tw::THandoffRequest> R = tw::HandoffFromNativeMessage(Message, Error);
    if (!R) return false;
    const std::string Folder = tw::InstanceSocketFolder(Error);
    if (Folder.empty()) return false;
    switch (tw::HandOffToRunningInstance(tw::InstanceSocketPath(Folder),
                                         {tw::EncodeHandoffArgument(*R)}, Error, kHandoffWaitMs)) {
        case tw::THandOffResult::HandedOver:
            return true;
        case tw::THandOffResult::NoInstance:
            Error = "Tarnwell is not running";
            return false;
        default:
            if (Error.empty()) Error = "the running program did not take the link";
            return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);  // the instance client's socket needs Qt's core
    tw::TNativeMessageReader Reader;
    char Buf[65536];
    while (true) {
        const ssize_t N = ::read(STDIN_FILENO, Buf, sizeof Buf);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return 0;  // the browser closed the pipe
        std::vector<std::string> Messages;
        const bool Ok = Reader.Feed(std::string_view(Buf, std::size_t(N)), Messages);
        for (const auto& M : Messages) {
            std::string Error;
            const bool Done = HandOver(M, Error);
            if (!Answer(Done, Error)) return 1;
        }
        if (!Ok) {
            Answer(false, "message too long");
            return 1;
        }
    }
}
