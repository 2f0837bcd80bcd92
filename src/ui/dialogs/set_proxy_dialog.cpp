// The proxy entry dialog.
#include "ui/dialogs/set_proxy_dialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/dialogs/control_helpers.h"

namespace tw {

TdlgSetProxy::TdlgSetProxy(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgSetProxy");
    setWindowTitle("Proxy Server settings");
    auto* Layout = new QVBoxLayout(this);
    types_ = new QButtonGroup(this);
    types_->setObjectName("rgFTPProxy");
    auto* Types = new QGridLayout;
    int I = 0;
    for (const TProxyTypeButton& B : kProxyTypeButtons) {
        auto* R = new QRadioButton(B.Caption, this);
        R->setObjectName(B.Name);
        types_->addButton(R, B.Id);
        // Three buttons to a row: the sixth, with I = 5, lands in row 1, column 2. The position
        // comes from the table order and not from the id, which skips 6.
        Types->addWidget(R, I / 3, I % 3);
        ++I;
    }
    auto* Grid = new QGridLayout;
    QLabel* Pending = nullptr;
    int Row = 0;
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    // The order of the table is the order on screen. A label waits in Pending until the next edit,
    // which becomes its buddy and shares its row, so each label has to stand directly before its
    // edit.
    for (const TDialogControl& C : kSetProxyControls) {
        if (C.Kind == TControlKind::Label) {
            Pending = new QLabel(C.Caption, this);
            Pending->setObjectName(C.Name);
            // This heading and the type buttons go straight into the outer layout. They end up
            // above the address grid because that grid is added after the loop.
            if (std::string_view(C.Name) == "lblServerType") {
                Layout->addWidget(Pending);
                Layout->addLayout(Types);
                Pending = nullptr;
            } else if (std::string_view(C.Name) == "lblAuth") {
                // The heading fills both columns of a row of its own: address is row 0, port 1,
                // this heading 2, user name 3 and password 4.
                Grid->addWidget(Pending, Row++, 0, 1, 2);
                Pending = nullptr;
            }
        } else if (C.Kind == TControlKind::Edit) {
            auto* E = new QLineEdit(C.Default, this);
            E->setObjectName(C.Name);
            if (Pending) {
                Pending->setBuddy(E);
                Grid->addWidget(Pending, Row, 0);
            }
            Grid->addWidget(E, Row++, 1);
            Pending = nullptr;
        } else if (C.Kind == TControlKind::Button) {
            auto* B = new QPushButton(C.Caption, this);
            B->setObjectName(C.Name);
            Buttons->addWidget(B);
        }
    }
    Layout->addLayout(Grid);
    Layout->addLayout(Buttons);
    addr_ = findChild<QLineEdit*>("edtFTPPrxAddr");
    port_ = findChild<QLineEdit*>("edtFTPPrxPort");
    user_ = findChild<QLineEdit*>("edtFTPPrxUser");
    pass_ = findChild<QLineEdit*>("edtFTPPrxPass");
    addr_->setMaxLength(50);
    port_->setValidator(new QIntValidator(1, 65535, port_));
    pass_->setEchoMode(QLineEdit::Password);
    auto* Ok = findChild<QPushButton*>("btnOK");
    Ok->setDefault(true);
    connect(Ok, &QPushButton::clicked, this, [this] {
        // toInt gives 0 for empty or unreadable text, which the lower bound below rejects. The
        // check is needed besides the validator, which lets unfinished input such as an empty
        // field stand.
        const int Port = port_->text().toInt();
        if (addr_->text().trimmed().isEmpty() || Port < 1 || Port > 65535) {
            port_->setFocus();
            port_->setStyleSheet("QLineEdit { border: 1px solid red; }");
            setToolTip("The address must not be empty and the port must lie between 1 and 65535.");
            return;
        }
        accept();
    });
    connect(findChild<QPushButton*>("btnCancel"), &QPushButton::clicked, this, &QDialog::reject);
    findChild<QRadioButton*>("rbFProxy1")->setChecked(true);
    connect(types_, &QButtonGroup::idClicked, this, [this] { rbFProxy1Click(); });
    // idClicked reports clicks and not setChecked, so the state for the preset HTTP type is set by
    // this direct call.
    rbFProxy1Click();
}

void TdlgSetProxy::SetRow(const TProxyRow& Row) {
    // A row type missing from the button table is shown as HTTP, id 1.
    int Id = 1;
    for (const TProxyTypeButton& B : kProxyTypeButtons)
        if (Row.Type == B.RowType) Id = B.Id;
    CheckRadioByTag(*types_, Id);
    addr_->setText(QString::fromStdString(Row.Host));
    port_->setText(QString::number(Row.Port));
    user_->setText(QString::fromStdString(Row.User));
    pass_->setText(QString::fromStdString(Row.Password));
    // This comes after the address and port are filled, because the handler compares them with the
    // TOR pair and may save or replace them.
    rbFProxy1Click();
}

TProxyRow TdlgSetProxy::Row() const {
    TProxyRow R;
    const int Id = GetCheckedRadioTag(*types_);
    R.Type = "HTTP";
    for (const TProxyTypeButton& B : kProxyTypeButtons)
        if (B.Id == Id) R.Type = B.RowType;
    // Spaces around the address are dropped, while the user name and password are taken as typed.
    R.Host = addr_->text().trimmed().toStdString();
    R.Port = port_->text().toInt();
    if (R.Type != "TOR") {
        R.User = user_->text().toStdString();
        R.Password = pass_->text().toStdString();
    }
    return R;
}

void TdlgSetProxy::rbFProxy1Click() {
    const int Id = GetCheckedRadioTag(*types_);
    // HTTP, SOCKS5 and RTSP open the credential boxes. Disabling a box keeps its text, so it is
    // there again when one of these types is chosen.
    const bool Auth = Id == 1 || Id == 3 || Id == 5;
    for (QLineEdit* E : {user_, pass_}) E->setEnabled(Auth);
    const bool Tor = Id == 7;
    addr_->setEnabled(!Tor);
    port_->setEnabled(!Tor);
    const QString TorHost = QString::fromLatin1(kTorHost.data(), int(kTorHost.size()));
    const QString TorPort = QString::number(kTorPort);
    const bool ShowsTor = addr_->text() == TorHost && port_->text() == TorPort;
    if (Tor && !ShowsTor) {
        savedAddr_ = addr_->text();
        savedPort_ = port_->text();
        addr_->setText(TorHost);
        port_->setText(TorPort);
    } else if (!Tor && ShowsTor) {
        addr_->setText(savedAddr_);
        port_->setText(savedPort_);
    }
}

}  // namespace tw
