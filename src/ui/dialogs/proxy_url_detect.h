// TdlgProxyURLDetect ("Proxy settings detect"): downloads a proxy auto-configuration file and
// offers the proxies it names. The file is only scanned for "PROXY host:port" and
// "SOCKS host:port" (ProxiesOfAutoConfig), never run; at most kMaxAutoConfigBytes are read.
#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <string>

#include "net/done_code.h"
#include "ui/dialogs/dialog_table.h"
#include "ui/shell/options_values.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tw {

class THTTPClient;

// A larger auto-configuration file is cut off and scanned as far as it came.
inline constexpr std::size_t kMaxAutoConfigBytes = 1024 * 1024;

inline constexpr TDialogControl kProxyUrlDetectControls[] = {
    {"Label1", TControlKind::Label, "", ""},
    {"Label3", TControlKind::Label, "", ""},
    {"Label2", TControlKind::Label,
     "The following proxy servers detected. Please choose one and click OK button.", ""},
    {"lbProxies", TControlKind::List, "", ""},
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};

class TdlgProxyURLDetect : public QDialog {
    Q_OBJECT
public:
    TdlgProxyURLDetect(const std::string& Address, QWidget* Parent = nullptr);
    ~TdlgProxyURLDetect() override;
    // The download; run by the first show (tests call it directly). False when the client could
    // not start (the dialog then closes).
    bool FormShow();
    // The proxy row of the selected entry after OK.
    std::optional<TProxyRow> SelectedRow() const;
    bool Finished() const { return finished_; }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void Done(tw::TDoneCode Code);

    std::string address_;
    std::string text_;
    std::unique_ptr<THTTPClient> client_;
    QListWidget* list_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace tw
