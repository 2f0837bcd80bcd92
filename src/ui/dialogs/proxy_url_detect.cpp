/*
 * Downloads a proxy auto-configuration file when first shown and lets the user pick one of the
 * proxies found in its text. The constructor builds the controls from a table, with a disabled
 * placeholder row in the list. FormShow starts the client, whose data callback collects text up to
 * a bound and whose completion goes to Done. Done frees the client and fills the list. The list's
 * enabled state is shared knowledge: while it is disabled it holds no real entry, so OK stays off
 * and SelectedRow gives nothing.
 */
#include "ui/dialogs/proxy_url_detect.h"

#include <QLabel>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/program_options.h"
#include "net/http_client.h"

namespace tw {

namespace {

constexpr int kHttpOk = 200;
constexpr const char* kNothingDetected = "No proxy server settings detected.";
// Log texts of this code are the protocol dialogue: not shown.
constexpr int kDialogueLogCode = 3;

}  // namespace

TdlgProxyURLDetect::TdlgProxyURLDetect(const std::string& Address, QWidget* Parent)
    : QDialog(Parent), address_(Address) {
    setObjectName("dlgProxyURLDetect");
    setWindowTitle("Proxy settings detect");
    auto* Layout = new QVBoxLayout(this);
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    // Labels and the list are stacked in table order, while buttons collect in a row of their own
    // that is added after the loop, below everything else.
    for (const TDialogControl& C : kProxyUrlDetectControls) {
        QWidget* W = nullptr;
        if (C.Kind == TControlKind::Label) {
            auto* L = new QLabel(C.Caption, this);
            L->setTextFormat(Qt::PlainText);
            L->setWordWrap(true);
            W = L;
            Layout->addWidget(W);
        } else if (C.Kind == TControlKind::List) {
            list_ = new QListWidget(this);
            W = list_;
            Layout->addWidget(W, 1);
        } else {
            W = new QPushButton(C.Caption, this);
            Buttons->addWidget(W);
        }
        W->setObjectName(C.Name);
    }
    Layout->addLayout(Buttons);
    findChild<QLabel*>("Label1")->setText("Detecting proxy settings from URL: " + QString::fromStdString(Address));
    findChild<QLabel*>("Label2")->setEnabled(false);
    list_->addItem(kNothingDetected);
    list_->setEnabled(false);
    ok_ = findChild<QPushButton*>("btnOK");
    ok_->setEnabled(false);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(findChild<QPushButton*>("btnCancel"), &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QListWidget::currentRowChanged, this,
            [this](int Row) { ok_->setEnabled(list_->isEnabled() && Row >= 0); });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] {
        if (ok_->isEnabled()) accept();
    });
}

TdlgProxyURLDetect::~TdlgProxyURLDetect() = default;

void TdlgProxyURLDetect::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // The rejection is queued, so the dialog closes after its show event has returned.
    if (!started_ && !FormShow()) QTimer::singleShot(0, this, &QDialog::reject);
}

bool TdlgProxyURLDetect::FormShow() {
    // A repeated call never starts a second download. It reports whether the client still exists,
    // so it gives false once the download has ended, even a successful one.
    if (started_) return client_ != nullptr;
    started_ = true;
    client_ = std::make_unique<THTTPClient>();
    THTTPClient& C = *client_;
    auto* Status = findChild<QLabel*>("Label3");
    C.OnLog = [Status](THTTPClient*, const std::string& Text, int, int Code) {
        if (Code != kDialogueLogCode) Status->setText(QString::fromStdString(Text));
    };
    C.OnFirstData = [this](THTTPClient*, const char* Data, bool& Stop, std::int64_t Count) {
        if (Count <= 0) return;
        // The text never grows past the bound, so this cannot wrap below zero. With 1,048,000
        // bytes held, Room is 576: of a 4,096 byte chunk only 576 are kept, and Stop is set.
        const std::size_t Room = kMaxAutoConfigBytes - text_.size();
        text_.append(Data, std::min<std::size_t>(Room, std::size_t(Count)));
        if (text_.size() >= kMaxAutoConfigBytes) Stop = true;
    };
    C.OnDone = [this](THTTPClient*, TDoneCode Code, std::intptr_t) { Done(Code); };
    C.SetUser("");
    C.SetPassword("");
    C.SetURL(address_);
    C.TimeOut = CurrentOptions()->TimeOut;
    C.ProgressLog = false;
    if (!C.UrlError().empty() || !C.Start(false)) {
        client_.reset();
        finished_ = true;
        return false;
    }
    return true;
}

void TdlgProxyURLDetect::Done(TDoneCode Code) {
    // A file cut at the bound was stopped by us: it is scanned as far as it came.
    const bool Whole = Code == TDoneCode::Complete || text_.size() >= kMaxAutoConfigBytes;
    // The status has to be read before the client is freed below.
    const bool Ok = Whole && client_ && client_->Status() == kHttpOk;
    const std::string Text = std::move(text_);
    text_.clear();
    // The client allows its owner to free it from its own callback.
    client_.reset();
    finished_ = true;
    // After a failed download the disabled placeholder row stays, and only Cancel is usable.
    if (!Ok) return;
    bool First = true;
    for (const std::string& Entry : ProxiesOfAutoConfig(Text)) {
        if (First) {
            // The placeholder is removed only once a real entry turns up. The list is enabled
            // before a row is selected, because the currentRowChanged handler turns OK on only for
            // an enabled list.
            First = false;
            list_->clear();
            list_->setEnabled(true);
            findChild<QLabel*>("Label2")->setEnabled(true);
            list_->setFocus();
        }
        list_->addItem(QString::fromStdString(Entry));
        if (list_->count() == 1) list_->setCurrentRow(0);
    }
}

std::optional<TProxyRow> TdlgProxyURLDetect::SelectedRow() const {
    // The enabled check keeps the placeholder text from being parsed as a proxy.
    if (!list_->isEnabled() || !list_->currentItem()) return std::nullopt;
    return ProxyRowOfAutoConfigEntry(list_->currentItem()->text().toStdString());
}

}  // namespace tw
