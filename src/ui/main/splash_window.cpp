#include "ui/main/splash_window.h"

#include <QFont>
#include <QGuiApplication>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <mutex>

#include "foundation/program_options.h"
#include "foundation/registry_values.h"
#include "foundation/translation.h"
#include "ui/main/view_rules.h"
#include "ui/shell/tips_text.h"

namespace tw {

namespace {

// Never translated and never written into a language template.
constexpr int kTagNoTranslation = 1973;

std::mutex& SplashLock() {
    static std::mutex M;
    return M;
}

TdlgSplash*& SplashRef() {
    static TdlgSplash* S = nullptr;
    return S;
}

QPixmap SplashPicture(const QString& Version) {
    QPixmap P(kSplashWidth, kSplashHeight);
    P.fill(Qt::black);
    QPainter G(&P);
    G.setRenderHint(QPainter::Antialiasing);
    G.setPen(QColor(232, 232, 232));
    QFont Title("Segoe UI");
    Title.setPixelSize(40);
    Title.setBold(true);
    G.setFont(Title);
    G.drawText(QRect(28, 54, kSplashWidth - 56, 56), Qt::AlignLeft | Qt::AlignVCenter, "Tarnwell");
    QFont Small("Segoe UI");
    Small.setPixelSize(13);
    G.setFont(Small);
    G.setPen(QColor(150, 170, 200));
    G.drawText(QRect(30, 112, kSplashWidth - 60, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QObject::tr("Offline browser") + (Version.isEmpty() ? QString() : "  " + Version));
    G.setPen(QColor(60, 90, 140));
    G.drawLine(30, 140, kSplashWidth - 30, 140);
    return P;
}

}  // namespace

TdlgSplash::TdlgSplash(const QString& Version) : QSplashScreen(SplashPicture(Version), Qt::WindowStaysOnTopHint) {
    setObjectName("dlgSplash");
    setProperty("tag", kTagNoTranslation);
    QFont F("Segoe UI");
    F.setPixelSize(13);
    setFont(F);
    QRect Screen(0, 0, kSplashWidth, kSplashHeight);
    if (const QScreen* S = QGuiApplication::primaryScreen()) Screen = S->geometry();
    const TPoint At = SplashTopLeft(Screen.width(), Screen.height());
    move(Screen.left() + At.X, Screen.top() + At.Y);
}

TdlgSplash::~TdlgSplash() {
    std::lock_guard<std::mutex> Lock(SplashLock());
    if (SplashRef() == this) SplashRef() = nullptr;
}

void TdlgSplash::SetState(const QString& Text) {
    state_ = Text;
    showMessage(Text, Qt::AlignLeft | Qt::AlignBottom, Qt::white);
}

TdlgSplash* CurrentSplash() {
    std::lock_guard<std::mutex> Lock(SplashLock());
    return SplashRef();
}

bool SplashWanted(bool NoSplashSwitch) {
    if (NoSplashSwitch) return false;
    return ReadRegInteger(HKEY_CURRENT_USER, kSettingsKey, "Splash Window", 1) != 0;
}

TdlgSplash* ShowSplash(const QString& Version) {
    CloseSplash();
    auto* S = new TdlgSplash(Version);
    S->show();
    S->repaint();
    std::lock_guard<std::mutex> Lock(SplashLock());
    SplashRef() = S;
    return S;
}

void SetSplashText(const QString& Text) {
    if (TdlgSplash* S = CurrentSplash()) S->SetState(Text);
}

void CloseSplash() {
    TdlgSplash* S = CurrentSplash();
    if (!S) return;
    S->close();
    delete S;  // clears the reference
}

TTipForm::TTipForm(const std::string& Text) {
    setObjectName("TipForm");
    setWindowTitle(tr("Tip of the Day"));
    auto* Layout = new QVBoxLayout(this);
    box_ = new QListWidget(this);
    box_->setObjectName("Box");
    box_->hide();
    Layout->addWidget(box_);
    for (const std::string& Tip : TipLines(Text)) box_->addItem(QString::fromUtf8(Tip.data(), qsizetype(Tip.size())));
}

std::string TTipForm::Text() const {
    std::vector<std::string> Lines;
    for (int I = 0; I < box_->count(); ++I) Lines.push_back(box_->item(I)->text().toStdString());
    return JoinTipLines(Lines);
}

bool LoadLanguageWithTips(const std::string& FileName) {
    TTipForm Tips{std::string(BuiltInTipsText())};
    if (!LoadLanguageFile(FileName)) return false;
    SetTipsText(Tips.Text());
    return true;
}

}  // namespace tw
