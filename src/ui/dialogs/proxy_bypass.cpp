/*
 * Adds the loopback address to the desktop's proxy bypass list through a chain of up to three
 * gsettings processes. Each step starts from the callback of the one before it: the mode is read
 * first, then the host list, and the list is written last. A step that fails ends the chain
 * silently, because its callback is not called.
 */
#include "ui/dialogs/proxy_bypass.h"

#include <QProcess>
#include <functional>

#include "ui/shell/options_values.h"

namespace tw {

namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";

// Runs gsettings with Args; Done gets its output when it ends with exit code 0.
void RunGsettings(QObject* Owner, const QStringList& Args, std::function<void(const std::string&)> Done) {
    auto* P = new QProcess(Owner);
    QObject::connect(P, &QProcess::finished, P, [P, Done](int Code, QProcess::ExitStatus Status) {
        if (Status == QProcess::NormalExit && Code == 0 && Done) Done(P->readAllStandardOutput().toStdString());
        P->deleteLater();
    });
    QObject::connect(P, &QProcess::errorOccurred, P, [P](QProcess::ProcessError E) {
        // A process that fails to start emits no finished signal, so it is freed here. Other
        // errors, such as a crash, are followed by finished, which frees it.
        if (E == QProcess::FailedToStart) P->deleteLater();
    });
    P->start("gsettings", Args);
}

}  // namespace

void AddLocalhostToProxyBypass(QObject* Owner) {
    RunGsettings(Owner, {"get", kProxySchema, "mode"}, [Owner](const std::string& Mode) {
        const std::string M = GsettingsValue(Mode);
        if (M.empty() || M == "none") return;
        RunGsettings(Owner, {"get", kProxySchema, "ignore-hosts"}, [Owner](const std::string& Hosts) {
            const std::string With = IgnoreHostsWithLocalhost(Hosts);
            // An empty result means there is nothing to write.
            if (!With.empty()) RunGsettings(Owner, {"set", kProxySchema, "ignore-hosts", QString::fromStdString(With)}, {});
        });
    });
}

}  // namespace tw
