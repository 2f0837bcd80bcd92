/*
 * Builds the whois panel and runs one look-up at a time as two overlapping requests. Start
 * launches the whois client and hands it a message target; the resolved address comes back through
 * that target to AddressResolved, which starts the IP-location request. WhoisDone and GeoDone fill
 * their own rows in whichever order the two end. Three flags, whoisRunning_, geoRunning_ and
 * awaitingAddress_, record what is still outstanding. A step that ends clears its flag and then
 * calls MaybeFinished, which unlocks the panel and emits Finished once all three are clear.
 */
#include "ui/browser/whois_panel_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "net/http_client.h"
#include "platform/message.h"

namespace tw {

namespace {

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

// The rows in the panel's order; a separator line follows the rows marked.
struct TRowSpec {
    const char* Name;     // the caption label's name; the value label's name adds "Val"
    const char* Caption;
    bool LineAfter;
};
// The order must match TRow below, because its enumerators index rows_, which the constructor
// fills from this table. A row inserted here needs an enumerator at the same place, or values land
// beside the wrong captions.
constexpr TRowSpec kRows[] = {
    {"lblRegistrar", "ICANN Registrar:", false}, {"lblRegistrant", "Registrant:", false},
    {"lblWHUpdated", "Updated:", true},          {"lblIPAddress", "IP Address:", false},
    {"lblIPLocation", "IP Location:", false},    {"lblIPLocationGeo", "IP Coordinates:", true},
    {"lblIPISP", "ISP:", false},                 {"lblWebHost", "Web Host:", false},
    {"lblNameServer", "Name Server:", false},
};
enum TRow { rRegistrar, rRegistrant, rUpdated, rIp, rLocation, rCoordinates, rIsp, rWebHost, rNameServer };

}  // namespace

TWhoisPanel::TWhoisPanel(QWidget* Parent) : QWidget(Parent) {
    setObjectName("pcWhois");
    auto* Outer = new QVBoxLayout(this);
    Outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new QTabWidget(this);
    pages_->setObjectName("pcWhoisPages");
    auto* Close = new QToolButton(pages_);
    Close->setObjectName("btnWhoisClose");
    Close->setText(QStringLiteral("\u00d7"));
    Close->setToolTip(tr("Close"));
    Close->setAutoRaise(true);
    pages_->setCornerWidget(Close, Qt::TopRightCorner);
    // Closing hides the panel without stopping a look-up; its results still arrive and fill the
    // hidden rows.
    connect(Close, &QToolButton::clicked, this, [this] {
        hide();
        emit Closed();
    });
    Outer->addWidget(pages_);

    auto* Data = new QWidget(pages_);
    Data->setObjectName("pgData");
    auto* Layout = new QVBoxLayout(Data);
    auto* Line = new QHBoxLayout;
    address_ = new QLineEdit(Data);
    address_->setObjectName("edtWhois");
    address_->setPlaceholderText(tr("Address or host name"));
    start_ = new QPushButton(tr("&Look up"), Data);
    start_->setObjectName("sbWhoisStart");
    start_->setToolTip(tr("Start WHOIS lookup"));
    copy_ = new QPushButton(tr("&Copy"), Data);
    copy_->setObjectName("sbWhoisCopy");
    copy_->setToolTip(tr("Copy WHOIS information to clipboard"));
    Line->addWidget(address_, 1);
    Line->addWidget(start_);
    Line->addWidget(copy_);
    Layout->addLayout(Line);
    progress_ = new QProgressBar(Data);
    progress_->setObjectName("pbWhois");
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(6);
    progress_->hide();
    Layout->addWidget(progress_);
    // Rows grow with their wrapped text and push the ones below down.
    auto* Form = new QFormLayout;
    Form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    Form->setVerticalSpacing(11);
    for (const TRowSpec& R : kRows) {
        auto* Caption = new QLabel(tr(R.Caption), Data);
        Caption->setObjectName(R.Name);
        auto* Value = new QLabel(Data);
        Value->setObjectName(QString::fromLatin1(R.Name) + "Val");
        // Every value came from a server: shown as text, never as markup or a link.
        Value->setTextFormat(Qt::PlainText);
        Value->setWordWrap(true);
        Value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        Form->addRow(Caption, Value);
        // Separator lines are not stored, so an index in rows_ stays equal to the index in kRows:
        // rCoordinates is 5 and finds "lblIPLocationGeo".
        rows_.emplace_back(Caption, Value);
        if (R.LineAfter) {
            auto* Bevel = new QFrame(Data);
            Bevel->setFrameShape(QFrame::HLine);
            Bevel->setFrameShadow(QFrame::Sunken);
            Form->addRow(Bevel);
        }
    }
    Layout->addLayout(Form);
    map_ = new QPushButton(tr("Show on &map"), Data);
    map_->setObjectName("sbWhoisMap");
    map_->setEnabled(false);
    Layout->addWidget(map_, 0, Qt::AlignLeft);
    Layout->addStretch(1);
    pages_->addTab(Data, tr("WHOIS LOOKUP"));
    raw_ = new QPlainTextEdit(pages_);
    raw_->setObjectName("memRaw");
    raw_->setReadOnly(true);
    pages_->addTab(raw_, tr("RAW DATA"));

    // W carries the resolved IPv4 address. The target must exist before Start, which passes its
    // handle to the whois client.
    target_ = std::make_unique<MessageTarget>([this](MsgId M, WParam W, LParam L) -> LResult {
        if (M == kWhoisAddressMessage && L == 0) AddressResolved(static_cast<Ipv4Address>(W));
        return 0;
    });
    connect(address_, &QLineEdit::textChanged, this, [this] { UpdateStart(); });
    connect(address_, &QLineEdit::returnPressed, this, [this] { Start(); });
    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(copy_, &QPushButton::clicked, this, [this] { CopyToClipboard(); });
    connect(map_, &QPushButton::clicked, this, [this] { emit OpenMap(Q(MapUrl())); });
    setFocusProxy(address_);
    // Clear touches the rows, the second tab and the map button, so it can run only after all of
    // them have been built.
    Clear();
    UpdateStart();
}

TWhoisPanel::~TWhoisPanel() {
    // The handler is removed before the request is destroyed, so that no completion reaches a
    // panel being torn down. The target goes last because the whois client was given its handle.
    if (geo_) geo_->OnDone = nullptr;
    geo_.reset();
    doneGeo_.clear();
    whois_.reset();
    target_.reset();
}

// awaitingAddress_ covers the gap before the IP-location request exists. Without it, a whois
// answer that came before the address would count as the end of the look-up.
bool TWhoisPanel::Running() const { return whoisRunning_ || geoRunning_ || awaitingAddress_; }

void TWhoisPanel::UpdateStart() {
    start_->setEnabled(!Running() && WhoisStartEnabled(address_->text().toStdString()));
}

void TWhoisPanel::SetValue(QLabel* Label, const std::string& Text) { Label->setText(Q(Text)); }

void TWhoisPanel::Clear() {
    for (auto& R : rows_) R.second->clear();
    raw_->clear();
    pages_->setCurrentIndex(0);
    // The raw page stays off until WhoisDone has text to show; the first page is made current
    // before that.
    pages_->setTabEnabled(1, false);
    map_->setEnabled(false);
}

void TWhoisPanel::LookUp(const std::string& Address) {
    // Checked before the box is written, so a refused call leaves the running look-up's address on
    // show.
    if (Running()) return;
    address_->setText(Q(WhoisAddressOf(Address)));
    Start();
}

void TWhoisPanel::Start() {
    const std::string Address = WhoisAddressOf(address_->text().toStdString());
    if (Running() || !WhoisStartEnabled(Address)) return;
    Clear();
    progress_->setValue(0);
    progress_->show();
    // Emptied so that the first progress call of this look-up stores its own host name.
    // AddressResolved shows this copy, since the whois client may already be freed by then.
    host_.clear();
    whois_ = std::make_unique<THTTPWhois>(WhoisConfig);
    whois_->OnProgress = [this](THTTPWhois* S) {
        if (host_.empty()) host_ = S->HostName();
        progress_->setValue(std::clamp(S->Progress(), 0, 100));
    };
    whois_->OnDone = [this](THTTPWhois*) { WhoisDone(); };
    // Both flags are set before Lookup because OnDone may run inside it. WhoisDone then finds
    // awaitingAddress_ still set and does not report the end; the MaybeFinished call below does so
    // if no address is expected.
    whoisRunning_ = true;
    awaitingAddress_ = true;
    address_->setEnabled(false);
    UpdateStart();
    // The client may end at once (OnDone, which frees it): nothing of it is touched after.
    whois_->Lookup(Address, target_->handle(), kWhoisAddressMessage);
    if (host_.empty()) awaitingAddress_ = false;  // nothing to resolve
    MaybeFinished();
}

void TWhoisPanel::WhoisDone() {
    // Everything needed from the client is copied into the widgets before it is released further
    // down.
    SetValue(rows_[rRegistrar].second, whois_->Registrar());
    // The registrant's lines come with CR LF ends.
    std::string Registrant = whois_->Registrant();
    // Inner line feeds stay, so the label keeps its lines: "A\r\nB\r\n" becomes "A\nB".
    Registrant.erase(std::remove(Registrant.begin(), Registrant.end(), '\r'), Registrant.end());
    while (!Registrant.empty() && Registrant.back() == '\n') Registrant.pop_back();
    SetValue(rows_[rRegistrant].second, Registrant);
    SetValue(rows_[rNameServer].second, whois_->NameServer());
    raw_->setPlainText(Q(whois_->ResultText()));
    pages_->setTabEnabled(1, !whois_->ResultText().empty());
    // The flag is cleared and the client released before MaybeFinished, because a handler of
    // Finished may start a new look-up, which puts a new client into whois_.
    whoisRunning_ = false;
    whois_.reset();  // the client allows its handler to free it
    MaybeFinished();
}

void TWhoisPanel::AddressResolved(Ipv4Address Address) {
    if (!awaitingAddress_) return;  // an answer for a look-up that is over
    // Cleared at once, so a repeated message for the same look-up is ignored.
    awaitingAddress_ = false;
    // Without an address there is no IP-location request; the IP rows stay empty and the look-up
    // ends with the whois part.
    if (Address == kNoAddress) {
        MaybeFinished();
        return;
    }
    const std::string Ip = FormatIpv4(Address);
    SetValue(rows_[rWebHost].second, host_);
    SetValue(rows_[rIp].second, Ip);
    // Resolving adds a step of 10, capped at the bar's end: 40 becomes 50, 95 becomes 100.
    if (whois_) progress_->setValue(std::min(100, progress_->value() + 10));
    geo_.reset(CreateHttpRequest(GeoRequestUrl(GeoService, Ip), {}, {},
                                 [this](THTTPClient* C, TDoneCode, std::intptr_t) { GeoDone(C); }));
    // geoRunning_ is set only when a request was made; otherwise the location rows stay empty and
    // nothing waits for them.
    if (geo_) {
        // The limit is set in kilobytes, so a maximum of 65536 bytes would give 64.
        geo_->SizeLimitKb = static_cast<decltype(geo_->SizeLimitKb)>(kMaxGeoAnswer / 1024);
        geoRunning_ = true;
    }
    MaybeFinished();
}

void TWhoisPanel::GeoDone(THTTPClient* Client) {
    // Drops a completion that does not belong to the current request.
    if (!geo_ || geo_.get() != Client) return;
    // A reference into the client, so parsing comes before the client is moved away. The
    // completion code is not consulted: a failed request takes the same path with whatever body it
    // has.
    const std::string& Answer = Client->Body;
    SetValue(rows_[rLocation].second, ParseGeoAnswer(Answer, TGeoRow::Location));
    const std::string Coordinates = ParseGeoAnswer(Answer, TGeoRow::Coordinates);
    SetValue(rows_[rCoordinates].second, Coordinates);
    SetValue(rows_[rIsp].second, ParseGeoAnswer(Answer, TGeoRow::Provider));
    map_->setEnabled(Coordinates != kGeoNotAvailable);
    geoRunning_ = false;
    // Freed once its completion has returned.
    doneGeo_.push_back(std::move(geo_));
    // The queued call runs from the event loop, after the client's completion has unwound.
    // Destroying the client here would free an object whose code is still on the call stack. With
    // the panel as context, the call is dropped if the panel goes first.
    QMetaObject::invokeMethod(this, [this] { doneGeo_.clear(); }, Qt::QueuedConnection);
    MaybeFinished();
}

void TWhoisPanel::MaybeFinished() {
    // The parts that end early return here; the last one goes on. Finished is emitted at the very
    // end, so its handler finds Start up to date and may look up again.
    if (Running()) return;
    progress_->hide();
    address_->setEnabled(true);
    UpdateStart();
    emit Finished();
}

std::vector<TWhoisRowText> TWhoisPanel::Rows() const {
    std::vector<TWhoisRowText> Out;
    for (const auto& R : rows_) Out.push_back({R.first->text().toStdString(), R.second->text().toStdString()});
    return Out;
}

void TWhoisPanel::CopyToClipboard() {
    if (QClipboard* C = QApplication::clipboard()) C->setText(Q(WhoisCopyText(Rows())));
}

std::string TWhoisPanel::MapUrl() const {
    // The labels themselves are the stored result; an unfilled row passes an empty string.
    return BuildMapUrl(MapService, rows_[rCoordinates].second->text().toStdString(),
                       rows_[rWebHost].second->text().toStdString(), rows_[rIp].second->text().toStdString());
}

}  // namespace tw
