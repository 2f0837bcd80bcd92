/*
 * Gathers facts about the machine, the user and the program's folders, turns them into a plain
 * text report, and shows it from the About box. ReadSystemFacts fills a TSystemFacts by passing
 * each description file through ReadBounded and SystemFileValue, and asks the system directly for
 * the rest. SystemInformationText only formats that struct, so it reads nothing itself. A fact
 * that can't be had travels as an empty string or -1 and ends as an empty value or "size unknown".
 * ShowSystemInformation runs these steps in order and hands the text to a modal TSystemInfoViewer.
 */
#include "ui/main/about_box.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/version.h"

namespace tw {
namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// Files under /proc report a size of zero, so the length is not asked for beforehand: a full
// buffer is requested and then cut to the count that arrived. A file that can't be opened gives an
// empty string, in which SystemFileValue then finds nothing.
std::string ReadBounded(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) return {};
    std::string Text(kMaxSystemFileBytes, '\0');
    In.read(Text.data(), static_cast<std::streamsize>(Text.size()));
    Text.resize(static_cast<std::size_t>(In.gcount()));
    return Text;
}

// The result points into the caller's text, so that text must outlive it. A carriage return is
// dropped only at the end, where CR LF lines leave one.
std::string_view Trim(std::string_view S) {
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t' || S.back() == '\r')) S.remove_suffix(1);
    return S;
}

// A value as shown: control characters out, at most 200 characters.
std::string Printable(std::string_view S) {
    std::string R;
    for (char C : S) {
        // Without the cast, the bytes of UTF-8 letters would be negative where char is signed and
        // would be dropped as control characters.
        if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f) continue;
        if (R.size() >= 200) break;
        R.push_back(C);
    }
    return R;
}

// "1234 kB" as bytes; -1 when it is no number or too large.
std::int64_t KilobytesOf(std::string_view Text) {
    Text = Trim(Text);
    std::uint64_t N = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), N);
    // The upper limit keeps the shift by 10 within a signed 64-bit number. Text after the digits
    // is ignored, so "1234 kB" gives 1234 * 1024 = 1263616, while empty text is an error and gives
    // -1.
    if (Error != std::errc() || End == Text.data() || N > (std::uint64_t(INT64_MAX) >> 10)) return -1;
    return static_cast<std::int64_t>(N << 10);
}

// Part * 100 / Whole, truncated, held in 0..100; Whole above 0.
std::int64_t Percent(std::int64_t Part, std::int64_t Whole) {
    // The product is formed in 128 bits because Part * 100 can exceed 64 bits for a large byte
    // count. Whole must not be zero; both callers test that first.
    const auto P = static_cast<std::int64_t>(static_cast<__int128>(Part) * 100 / Whole);
    return P < 0 ? 0 : P > 100 ? 100 : P;
}

// Rounds down to whole megabytes, so 1263616 bytes give "1". A negative size means unknown and
// gives an empty string.
std::string Mb(std::int64_t Bytes) { return Bytes < 0 ? std::string() : std::to_string(Bytes / 1024 / 1024); }

}  // namespace

// The first matching line wins, so in cpuinfo, which repeats its names for each processor, the
// first processor's value is taken. A missing name and an empty value both answer an empty string.
std::string SystemFileValue(const std::string& Text, std::string_view Name, char Separator) {
    std::size_t From = 0;
    while (From < Text.size()) {
        std::size_t End = Text.find('\n', From);
        // A last line without a newline still counts; From then passes the end of the text and the
        // loop stops.
        if (End == std::string::npos) End = Text.size();
        const std::string_view Line(Text.data() + From, End - From);
        From = End + 1;
        const std::size_t Sep = Line.find(Separator);
        // The whole name must match, so asking for "NAME" does not stop at "PRETTY_NAME". The
        // split is at the first separator, so the value may contain further ones.
        if (Sep == std::string_view::npos || Trim(Line.substr(0, Sep)) != Name) continue;
        std::string_view Value = Trim(Line.substr(Sep + 1));
        // The length test keeps a lone quote character from being taken as both the opening and
        // the closing one.
        if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
            Value = Value.substr(1, Value.size() - 2);
        return Printable(Value);
    }
    return {};
}

// Root redirects only the description files. The uname, user, LANG and statvfs facts come from the
// running system whatever Root is.
TSystemFacts ReadSystemFacts(const std::string& Root, const std::vector<std::string>& Folders) {
    TSystemFacts F;
    std::string Base = Root;
    // With Root "/" the base becomes empty, and the first path is "/etc/os-release" rather than
    // "//etc/os-release".
    if (!Base.empty() && Base.back() == '/') Base.pop_back();
    const std::string Os = ReadBounded(Base + "/etc/os-release");
    F.OsName = SystemFileValue(Os, "PRETTY_NAME", '=');
    if (F.OsName.empty()) F.OsName = SystemFileValue(Os, "NAME", '=');
    utsname U{};
    if (::uname(&U) == 0) {
        F.Kernel = Printable(std::string(U.sysname) + " " + U.release + " " + U.machine);
        F.ComputerName = Printable(U.nodename);
    }
    // getpwuid answers null for a user id without an entry, and User then stays empty. Its result
    // lies in storage that later calls may overwrite, so the name is copied at once.
    if (const passwd* P = ::getpwuid(::getuid())) F.User = Printable(P->pw_name ? P->pw_name : "");
    if (const char* Lang = std::getenv("LANG")) F.Language = Printable(Lang);
    const std::string Cpu = ReadBounded(Base + "/proc/cpuinfo");
    F.CpuIdentifier = SystemFileValue(Cpu, "model name", ':');
    F.CpuVendor = SystemFileValue(Cpu, "vendor_id", ':');
    const std::string Speed = SystemFileValue(Cpu, "cpu MHz", ':');
    char* End = nullptr;
    const double MHz = std::strtod(Speed.c_str(), &End);
    // The whole text must be one number. strtod also accepts "inf" and "nan", which isfinite
    // refuses, and the upper bound keeps llround in range. "2399.998" gives "2400".
    if (!Speed.empty() && End && *End == '\0' && std::isfinite(MHz) && MHz >= 0 && MHz < 1e7)
        F.CpuMHz = std::to_string(static_cast<long long>(std::llround(MHz)));
    const std::string Mem = ReadBounded(Base + "/proc/meminfo");
    F.MemTotal = KilobytesOf(SystemFileValue(Mem, "MemTotal", ':').substr(0, 40));
    F.MemAvailable = KilobytesOf(SystemFileValue(Mem, "MemAvailable", ':').substr(0, 40));
    F.SwapTotal = KilobytesOf(SystemFileValue(Mem, "SwapTotal", ':').substr(0, 40));
    F.SwapFree = KilobytesOf(SystemFileValue(Mem, "SwapFree", ':').substr(0, 40));
    F.VirtualSize = KilobytesOf(SystemFileValue(ReadBounded(Base + "/proc/self/status"), "VmSize", ':').substr(0, 40));
    for (const std::string& Folder : Folders) {
        TSystemFacts::TDrive D;
        // The program's folders are internal names ("\" separators): measured and shown as the
        // system's paths.
        const std::string Path = Folder.empty() ? std::string() : ToSystemPath(Folder);
        D.Path = Printable(Path);
        struct statvfs S {};
        // A folder that is empty or can't be measured still gets its entry, with both sizes left
        // at -1, which DriveText shows as "size unknown".
        if (!Path.empty() && ::statvfs(Path.c_str(), &S) == 0) {
            // Block counts are in units of f_frsize, not f_bsize. Both factors are widened before
            // they are multiplied, so the product is formed in 64 bits.
            D.Total = static_cast<std::int64_t>(S.f_blocks) * static_cast<std::int64_t>(S.f_frsize);
            // f_bavail counts the blocks an ordinary user may still take, which can be fewer than
            // all the free ones.
            D.Free = static_cast<std::int64_t>(S.f_bavail) * static_cast<std::int64_t>(S.f_frsize);
        }
        F.Drives.push_back(D);
    }
    return F;
}

// For example, 10737418240 bytes in total with 2684354560 free give "10240 MB total, 2560 MB free
// (25%)".
std::string DriveText(std::int64_t Total, std::int64_t Free) {
    if (Total <= 0 || Free < 0) return "size unknown";
    return Mb(Total) + " MB total, " + Mb(Free) + " MB free (" + std::to_string(Percent(Free, Total)) + "%)";
}

std::string SystemInformationText(const TSystemFacts& F) {
    std::string R;
    auto Line = [&R](std::string_view Name, const std::string& Value) {
        R.append(Name).append("=").append(Value).append("\r\n");
    };
    auto Empty = [&R] { R += "\r\n"; };
    Line("Operating System", F.OsName);
    Line("Kernel", F.Kernel);
    Line("Computer Name", F.ComputerName);
    Line("User", F.User);
    Line("Language", F.Language);
    Empty();
    Line("CPU Identifier", F.CpuIdentifier);
    Line("CPU Vendor", F.CpuVendor);
    Line("CPU Speed", F.CpuMHz.empty() ? std::string() : F.CpuMHz + " MHz");
    Empty();
    Line("RAM", F.MemTotal < 0 ? std::string() : Mb(F.MemTotal) + " MB");
    // Both memory percentages need a total above zero to divide by, and an available amount no
    // larger than the total so that the used part is not negative.
    const bool Load = F.MemTotal > 0 && F.MemAvailable >= 0 && F.MemAvailable <= F.MemTotal;
    const std::int64_t UsedPct = Load ? Percent(F.MemTotal - F.MemAvailable, F.MemTotal) : 0;
    Line("Memory Used", Load ? std::to_string(UsedPct) + " %" : std::string());
    // The free share is taken from the used one so that the two add up to 100. With 5000 of 16000
    // available, 68.75 is cut to 68 used and 32 is shown as free; cutting both separately would
    // give 31.
    Line("Free memory (available to Tarnwell)",
         Load ? Mb(F.MemAvailable) + " MB (" + std::to_string(100 - UsedPct) + "%)" : std::string());
    Line("Page file", F.SwapTotal < 0 ? std::string() : Mb(F.SwapTotal) + " MB");
    Line("Free page file space", F.SwapFree < 0 ? std::string() : Mb(F.SwapFree) + " MB");
    Line("Used Virtual memory", F.VirtualSize < 0 ? std::string() : Mb(F.VirtualSize) + " MB");
    Empty();
    Line("Drives:", "");
    for (const auto& D : F.Drives) Line(D.Path, DriveText(D.Total, D.Free));
    Empty();
    Line("Tarnwell Version", std::string(kProgramVersion) + " build " + std::to_string(kProgramBuild));
    Line("Tarnwell installation folder", F.ProgramFolder);
    Line("Main Tarnwell folder", F.DataFolder);
    return R;
}

TdlgAbout::TdlgAbout(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgAbout");
    setWindowTitle(tr("About"));
    // This must come before the findChild calls, which look the controls up by their names in
    // kAboutControls and use the results without a null test. Renaming a control there means
    // renaming it here too.
    BuildDialogControls(*this, kAboutControls);
    findChild<QLabel*>("VerLabel")->setText(
        QString("Tarnwell %1 build %2").arg(Q(std::string(kProgramVersion))).arg(kProgramBuild));
    for (const char* Name : {"lblSiteURL", "lblFeedback"}) {
        auto* L = findChild<QLabel*>(Name);
        // Name is a plain char pointer; making one side a std::string compares the characters
        // instead of the addresses.
        const QString Url = Name == std::string("lblSiteURL") ? kMakerSiteUrl : kMakerFeedbackUrl;
        L->setTextFormat(Qt::RichText);
        L->setText(QString("<a href=\"%1\">%1</a>").arg(Url.toHtmlEscaped()));
        L->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(L, &QLabel::linkActivated, this, [](const QString& Link) {
            // Only the box's own https addresses are opened.
            const QUrl U(Link);
            if (U.scheme() == "https") QDesktopServices::openUrl(U);
        });
    }
    auto* Close = findChild<QPushButton*>("btnClose");
    Close->setDefault(true);
    connect(Close, &QPushButton::clicked, this, &QDialog::accept);
    connect(findChild<QPushButton*>("btnSysInfo"), &QPushButton::clicked, this, &TdlgAbout::ShowSystemInformation);
}

// F12 is used up here; other keys go on to QDialog, which keeps Escape and Enter working.
void TdlgAbout::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_F12) {
        ShowSystemInformation();
        return;
    }
    QDialog::keyPressEvent(Event);
}

// The facts are read afresh on each call. ReadSystemFacts does not fill the two folder names, so
// they are set before the text is made. exec returns only when the viewer is closed, so the viewer
// can live on the stack.
void TdlgAbout::ShowSystemInformation() {
    TSystemFacts F = ReadSystemFacts(FactsRoot, {GetProgramDir(), DataFolder});
    F.ProgramFolder = ToSystemPath(GetProgramDir());
    F.DataFolder = DataFolder.empty() ? std::string() : ToSystemPath(DataFolder);
    TSystemInfoViewer Viewer(Q(SystemInformationText(F)), this);
    Viewer.exec();
}

TSystemInfoViewer::TSystemInfoViewer(const QString& Text, QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgSystemInformation");
    setWindowTitle(tr("System Information"));
    auto* Layout = new QVBoxLayout(this);
    auto* Band = new QLabel(tr("System Information"), this);
    Band->setObjectName("lblBand");
    Band->setAutoFillBackground(true);
    Band->setStyleSheet("QLabel { background: #2b579a; color: white; font-weight: bold; padding: 8px; }");
    Layout->addWidget(Band);
    auto* Box = new QPlainTextEdit(this);
    Box->setObjectName("memText");
    Box->setReadOnly(true);
    Box->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The report's CR LF line ends become single newlines for the text box.
    Box->setPlainText(QString(Text).replace("\r\n", "\n"));
    Layout->addWidget(Box, 1);
    auto* Row = new QHBoxLayout;
    auto* Copy = new QPushButton(tr("C&opy"), this);
    Copy->setObjectName("btnCopy");
    auto* Close = new QPushButton(tr("&Close"), this);
    Close->setObjectName("btnClose");
    Close->setDefault(true);
    Row->addStretch(1);
    Row->addWidget(Copy);
    Row->addWidget(Close);
    Layout->addLayout(Row);
    // Copies the whole text whatever was selected, then clears the selection, so an earlier
    // selection is lost.
    connect(Copy, &QPushButton::clicked, this, [Box] {
        Box->selectAll();
        QApplication::clipboard()->setText(Box->toPlainText());
        QTextCursor C = Box->textCursor();
        C.clearSelection();
        Box->setTextCursor(C);
    });
    connect(Close, &QPushButton::clicked, this, &QDialog::accept);
    resize(560, 480);
}

}  // namespace tw
