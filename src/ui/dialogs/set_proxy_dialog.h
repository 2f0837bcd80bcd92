// TdlgSetProxy ("Proxy Server settings"): the type, address, port and credentials of one proxy
// row. The local TOR choice fills in its fixed address and port and gives back what was typed
// before when another type is chosen again.
#pragma once

#include <QDialog>

#include "ui/dialogs/dialog_table.h"
#include "ui/shell/options_values.h"

class QButtonGroup;
class QLineEdit;

namespace tw {

// The type buttons: id in the group, objectName, caption, the row type they give.
struct TProxyTypeButton {
    int Id;
    const char* Name;
    const char* Caption;
    const char* RowType;
};
inline constexpr TProxyTypeButton kProxyTypeButtons[] = {
    {1, "rbFProxy1", "&HTTP proxy", "HTTP"},     {2, "rbFProxy2", "&SOCKS4", "SOCKS4"},
    {3, "rbFProxy3", "S&OCKS5", "SOCKS5"},       {4, "rbFProxy4", "User@Si&te", "FTP"},
    {5, "rbFProxy5", "&RTSP Proxy", "RTSP"},     {7, "rbFProxy7", "&Local TOR proxy", "TOR"},
};

inline constexpr TDialogControl kSetProxyControls[] = {
    {"lblServerType", TControlKind::Label, "Server type ", ""},
    {"lblAddr", TControlKind::Label, "&Address:", ""},
    {"edtFTPPrxAddr", TControlKind::Edit, "", "192.168.1.1"},
    {"lblPort", TControlKind::Label, "&Port:", ""},
    {"edtFTPPrxPort", TControlKind::Edit, "", "8080"},
    {"lblAuth", TControlKind::Label, "Proxy authentication (leave blank if not required) ", ""},
    {"lblUser", TControlKind::Label, "User&name:", ""},
    {"edtFTPPrxUser", TControlKind::Edit, "", ""},
    {"lblPass", TControlKind::Label, "Pass&word:", ""},
    {"edtFTPPrxPass", TControlKind::Edit, "", ""},
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};

class TdlgSetProxy : public QDialog {
    Q_OBJECT
public:
    explicit TdlgSetProxy(QWidget* Parent = nullptr);
    // Shows a row: its type's button and its four values.
    void SetRow(const TProxyRow& Row);
    // The row of the boxes (TOR rows carry no credentials).
    TProxyRow Row() const;
    // The type buttons' shared handler.
    void rbFProxy1Click();

private:
    QButtonGroup* types_ = nullptr;
    QLineEdit *addr_ = nullptr, *port_ = nullptr, *user_ = nullptr, *pass_ = nullptr;
    QString savedAddr_, savedPort_;
};

}  // namespace tw
