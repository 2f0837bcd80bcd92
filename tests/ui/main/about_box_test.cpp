// The About box and its system information: the report from description files as a machine
// writes them and as a hostile or broken one might, the file-system line's arithmetic, and the
// box's keys (F12, Close) and Copy; and the real report on this machine against what
// /proc/meminfo, df and lscpu say.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/file_util.h"
#include "support/test_support.h"
#include "ui/main/about_box.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// The stream would not create missing folders, so a nested name such as "etc/os-release" needs its
// parent made first. Binary mode keeps the text byte for byte as the case spells it.
void Write(const fs::path& P, const std::string& Text) {
    fs::create_directories(P.parent_path());
    std::ofstream(P, std::ios::binary) << Text;
}

// The report's value for a name; "<none>" when the line is missing.
std::string ValueOf(const std::string& Report, const std::string& Name) {
    // The "=" belongs to the key, so a name that only begins another name does not match.
    const std::string Key = Name + "=";
    // Searching with the line feed in front anchors the key to a line's start, so "Page file" is
    // not found inside some longer name. Where a name occurs on several lines, the last one
    // counts.
    std::size_t At = Report.rfind("\n" + Key);
    if (At == std::string::npos) return Report.starts_with(Key) ? Report.substr(Key.size(), Report.find('\r') - Key.size()) : "<none>";
    // At stands on the line feed: for "\nRAM=8192 MB\r" the step is 1 + 4, which lands on the "8".
    // The value then runs to the next carriage return, or to the end of the report if there is
    // none.
    At += 1 + Key.size();
    return Report.substr(At, Report.find('\r', At) - At);
}

// The files are read below a temporary root, while the second argument names the folders to be
// measured. That folder really exists, so its drive line carries this machine's sizes and only its
// form can be checked.
TEST(SystemInformation, ReportFromTheMachinesFiles) {
    twtest::TempDir Root;
    Write(Root.path() / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    Write(Root.path() / "proc/cpuinfo",
          "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\ncpu MHz\t\t: 2199.998\n\n"
          "processor\t: 1\nvendor_id\t: Other\n");
    // MemFree is tiny here so that a report built on it instead of MemAvailable would show:
    // 2097152 kB / 1024 is 2048 MB, a quarter of 8192 MB, which leaves 75 % used.
    Write(Root.path() / "proc/meminfo",
          "MemTotal:        8388608 kB\nMemFree:  1 kB\nMemAvailable:    2097152 kB\nSwapTotal:  1048576 kB\nSwapFree: 524288 kB\n");
    const TSystemFacts F = ReadSystemFacts(Root.path().string(), {Root.path().string()});
    const std::string R = SystemInformationText(F);
    EXPECT_EQ(ValueOf(R, "Operating System"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(ValueOf(R, "CPU Identifier"), "Intel(R) Xeon(R) CPU @ 2.20GHz");
    // the first processor's lines are taken
    EXPECT_EQ(ValueOf(R, "CPU Vendor"), "GenuineIntel");
    // 2199.998 has to be rounded; cutting off the fraction would give 2199.
    EXPECT_EQ(ValueOf(R, "CPU Speed"), "2200 MHz");
    EXPECT_EQ(ValueOf(R, "RAM"), "8192 MB");
    EXPECT_EQ(ValueOf(R, "Memory Used"), "75 %");
    EXPECT_EQ(ValueOf(R, "Free memory (available to Tarnwell)"), "2048 MB (25%)");
    EXPECT_EQ(ValueOf(R, "Page file"), "1024 MB");
    EXPECT_EQ(ValueOf(R, "Free page file space"), "512 MB");
    EXPECT_NE(ValueOf(R, "Drives:"), "<none>");
    EXPECT_NE(ValueOf(R, Root.path().string()).find(" MB total, "), std::string::npos);
    // An empty line sets the processor's lines apart from those before them.
    EXPECT_NE(R.find("\r\n\r\nCPU Identifier="), std::string::npos);
}

TEST(SystemInformation, BrokenOrHostileFilesGiveEmptyValues) {
    // No case holds a usable speed, swap size or memory load, so the loop can expect the same
    // empty values for all of them. The swap figure in "no numbers" is too large for 64 bits, and
    // the huge lines are 1 MiB each.
    const struct {
        const char* Name;
        std::string OsRelease, CpuInfo, MemInfo;
    } Cases[] = {
        {"missing", "", "", ""},
        {"no numbers", "PRETTY_NAME=", "cpu MHz : fast\n", "MemTotal: lots kB\nMemAvailable: -5 kB\nSwapTotal: 99999999999999999999999 kB\n"},
        {"control characters", "PRETTY_NAME=\"a\x1b[31mb\"\n", "model name : x\x07y\n", "MemTotal: 1024 kB\nMemAvailable: 4096 kB\n"},
        {"huge line", std::string(1 << 20, 'A'), std::string(1 << 20, ':'), std::string(1 << 20, '9')},
        {"nan speed", "", "cpu MHz : nan\n", ""},
    };
    for (const auto& C : Cases) {
        twtest::TempDir Root;
        // An empty text stands for a file that does not exist, not for an empty file; "missing"
        // thus leaves the whole root bare.
        if (!C.OsRelease.empty()) Write(Root.path() / "etc/os-release", C.OsRelease);
        if (!C.CpuInfo.empty()) Write(Root.path() / "proc/cpuinfo", C.CpuInfo);
        if (!C.MemInfo.empty()) Write(Root.path() / "proc/meminfo", C.MemInfo);
        const TSystemFacts F = ReadSystemFacts(Root.path().string(), {(Root.path() / "no such folder").string()});
        const std::string R = SystemInformationText(F);
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // would count as control characters. The escape and bell characters of the third case must
        // not get through; line ends may.
        for (char Ch : R) EXPECT_FALSE(static_cast<unsigned char>(Ch) < 0x20 && Ch != '\r' && Ch != '\n') << C.Name;
        EXPECT_EQ(ValueOf(R, "CPU Speed"), "") << C.Name;
        EXPECT_EQ(ValueOf(R, "Page file"), "") << C.Name;
        // available memory above the total is no load
        EXPECT_EQ(ValueOf(R, "Memory Used"), "") << C.Name;
        EXPECT_EQ(ValueOf(R, (Root.path() / "no such folder").string()), "size unknown") << C.Name;
        // The 1 MiB lines must not be carried into the report at their full length.
        EXPECT_LT(R.size(), 4000u) << C.Name;
    }
}

// Sizes are bytes and come out in whole MB, rounded down: 100 GiB is 102400 MB. A total of 0 or -1
// has no percentage and gives "size unknown". For INT64_MAX a plain Free * 100 would overflow 64
// bits, yet the share must still be 100%.
TEST(SystemInformation, FileSystemLine) {
    const std::int64_t GiB = 1024LL * 1024 * 1024;
    const struct {
        std::int64_t Total, Free;
        const char* Text;
    } Cases[] = {
        {100 * GiB, 25 * GiB, "102400 MB total, 25600 MB free (25%)"},
        {100 * GiB, 0, "102400 MB total, 0 MB free (0%)"},
        {GiB, GiB, "1024 MB total, 1024 MB free (100%)"},
        {0, 0, "size unknown"},
        {-1, -1, "size unknown"},
        {INT64_MAX, INT64_MAX, "8796093022207 MB total, 8796093022207 MB free (100%)"},
    };
    for (const auto& C : Cases) EXPECT_EQ(DriveText(C.Total, C.Free), C.Text);
}

TEST(AboutBox, KeysOpenTheReportAndCopyIt) {
    TdlgAbout Box;
    Box.show();
    Box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Box));
    // The names in the control table must be the object names of real children, because the tests
    // find the controls by them.
    for (const TDialogControl& C : kAboutControls) EXPECT_NE(Box.findChild<QWidget*>(C.Name), nullptr) << C.Name;
    EXPECT_TRUE(Box.findChild<QLabel*>("VerLabel")->text().contains("build"));
    QString Seen;
    // F12 opens the system information; its Copy puts the whole report on the clipboard.
    QTimer::singleShot(0, [&] {
        // This runs inside the viewer's own event loop: the key press below returns only after the
        // viewer has closed. The timer therefore has to be set before the key is sent, and the
        // callback must close the viewer for the test to go on.
        auto* Viewer = qobject_cast<TSystemInfoViewer*>(QApplication::activeModalWidget());
        ASSERT_NE(Viewer, nullptr);
        Viewer->findChild<QPushButton*>("btnCopy")->click();
        // The text is taken before Close, while the viewer is certain to exist.
        Seen = Viewer->findChild<QPlainTextEdit*>("memText")->toPlainText();
        Viewer->findChild<QPushButton*>("btnClose")->click();
    });
    QTest::keyClick(&Box, Qt::Key_F12);
    EXPECT_TRUE(Seen.contains("RAM="));
    EXPECT_EQ(QApplication::clipboard()->text(), Seen);
    // Enter closes the box.
    QTest::keyClick(&Box, Qt::Key_Return);
    EXPECT_FALSE(Box.isVisible());
}

// The "name: value" line of a program's or file's output, blanks collapsed; "" when missing.
std::string ColonValue(const std::string& Text, const std::string& Name) {
    // Only text before the first colon is the name, and it must match exactly, indentation
    // included; later colons stay in the value. The first matching line wins.
    std::istringstream In(Text);
    std::string Line;
    while (std::getline(In, Line)) {
        const std::size_t Colon = Line.find(':');
        if (Colon == std::string::npos || Line.substr(0, Colon) != Name) continue;
        std::istringstream Words(Line.substr(Colon + 1));
        // Reading word by word drops tabs and runs of blanks: "MemTotal:    8388608 kB" gives
        // "8388608 kB".
        std::string Word, Value;
        while (Words >> Word) Value += (Value.empty() ? "" : " ") + Word;
        return Value;
    }
    return {};
}

// The made-up name "x" lets ColonValue do the work, so both sides of a comparison have their
// blanks treated alike. Only the first line of Text is kept.
std::string Collapsed(const std::string& Text) { return ColonValue("x:" + Text, "x"); }

// The leading whole number of a report value ("8192 MB" -> 8192); -1 when there is none.
long long LeadingNumber(const std::string& Text) {
    // If no digits could be read, End stays at the start of the text; that tells "size unknown"
    // (-1) from a real 0.
    char* End = nullptr;
    const long long N = std::strtoll(Text.c_str(), &End, 10);
    return End == Text.c_str() ? -1 : N;
}

TEST(SystemInformation, RealReportAgreesWithMeminfoDfAndLscpu) {
    twtest::TempDir Data;
    TdlgAbout Box;
    // The window hands over the data folder as an internal name, "\\" separated.
    Box.DataFolder = FromSystemPath(Data.str());
    std::string Report;
    // As with F12, the call that opens the viewer returns only when it is closed, so the reading
    // and closing are queued beforehand.
    QTimer::singleShot(0, [&] {
        auto* Viewer = qobject_cast<TSystemInfoViewer*>(QApplication::activeModalWidget());
        ASSERT_NE(Viewer, nullptr);
        Report = Viewer->findChild<QPlainTextEdit*>("memText")->toPlainText().toStdString();
        Viewer->findChild<QPushButton*>("btnClose")->click();
    });
    Box.ShowSystemInformation();
    ASSERT_FALSE(Report.empty());
    // the viewer shows the report's lines with plain line ends
    auto Value = [&Report](const std::string& Name) {
        // ValueOf ends a value at the carriage return. Without putting it back, each value would
        // run on to the end of the report.
        std::string R;
        for (char C : Report) R += C == '\n' ? std::string("\r\n") : std::string(1, C);
        return ValueOf(R, Name);
    };
    const long long MiB = 1024 * 1024;

    // Memory: the total exactly, what is available within what moves between two reads.
    const std::string Meminfo = twtest::ReadFileBytes("/proc/meminfo");
    // The file gives kB, so dividing by 1024 gives MB, rounded down as in the report. A name that
    // is missing counts as 0, because -1 / 1024 is 0.
    auto MeminfoMb = [&](const std::string& Name) { return LeadingNumber(ColonValue(Meminfo, Name)) / 1024; };
    EXPECT_EQ(Value("RAM"), std::to_string(MeminfoMb("MemTotal")) + " MB");
    EXPECT_EQ(Value("Page file"), std::to_string(MeminfoMb("SwapTotal")) + " MB");
    const long long Available = LeadingNumber(Value("Free memory (available to Tarnwell)"));
    EXPECT_NEAR(Available, MeminfoMb("MemAvailable"), 512) << Report;
    const long long UsedPct = LeadingNumber(Value("Memory Used"));
    // With 8192 MB in total and 2048 available this is 100 * 6144 / 8192 = 75; three points either
    // way allow for the time between the reads.
    EXPECT_NEAR(UsedPct, 100 * (MeminfoMb("MemTotal") - MeminfoMb("MemAvailable")) / MeminfoMb("MemTotal"), 3);
    EXPECT_NEAR(LeadingNumber(Value("Free page file space")), MeminfoMb("SwapFree"), 512);

    // File systems: df's size exactly, its free space within what other writers move.
    ASSERT_TRUE(twtest::HaveProgram("df"));
    // The link leads to the running test program, whose folder is what the report should call the
    // installation folder.
    const std::string ProgramFolder = fs::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(Value("Tarnwell installation folder"), ProgramFolder);
    // The folder went in as an internal name and must come out as a system path again.
    EXPECT_EQ(Value("Main Tarnwell folder"), Data.str());
    for (const std::string& Folder : {ProgramFolder, Data.str()}) {
        // Plain bytes avoid df's own rounding, and "avail" is the space an ordinary user can still
        // fill.
        const twtest::RunResult Df = twtest::RunProgram({"df", "-B1", "--output=size,avail", Folder});
        ASSERT_EQ(Df.exitCode, 0) << Folder;
        // The first line holds df's column headings and is skipped.
        std::istringstream In(Df.out.substr(Df.out.find('\n') + 1));
        long long Size = -1, Avail = -1;
        In >> Size >> Avail;
        ASSERT_GT(Size, 0) << Df.out;
        const std::string Line = Value(Folder);
        EXPECT_EQ(LeadingNumber(Line), Size / MiB) << Line;
        // The separator is 11 characters long, so Free + 11 is the first digit of the free space.
        const std::size_t Free = Line.find(" MB total, ");
        ASSERT_NE(Free, std::string::npos) << Line;
        EXPECT_NEAR(LeadingNumber(Line.substr(Free + 11)), Avail / MiB, 1024) << Line;
    }

    // The processor: lscpu's model and vendor; its speed when lscpu gives one.
    ASSERT_TRUE(twtest::HaveProgram("lscpu"));
    // The C locale keeps lscpu's field names in English; a translated "Model name" would not be
    // found.
    const twtest::RunResult Lscpu = twtest::RunProgram({"env", "LC_ALL=C", "lscpu"});
    ASSERT_EQ(Lscpu.exitCode, 0);
    EXPECT_EQ(Collapsed(Value("CPU Identifier")), ColonValue(Lscpu.out, "Model name"));
    EXPECT_EQ(Value("CPU Vendor"), ColonValue(Lscpu.out, "Vendor ID"));
    // Some versions of lscpu print no such line, and the speed then goes unchecked.
    const std::string LscpuMHz = ColonValue(Lscpu.out, "CPU MHz");
    if (!LscpuMHz.empty()) {
        const double Reported = static_cast<double>(LeadingNumber(Value("CPU Speed")));
        // A processor's clock changes with its load, so half the value either way is allowed: for
        // 2200, from 1100 to 3300.
        EXPECT_NEAR(Reported, std::strtod(LscpuMHz.c_str(), nullptr), 0.5 * std::strtod(LscpuMHz.c_str(), nullptr));
    }
}

}  // namespace
