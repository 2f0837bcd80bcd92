// The crash report (see crash_report.h).
//
// The signal handler may run with the heap or any lock in a broken state, so it builds the
// report in a static buffer with hand-written number formatting and reads /proc/self/maps with
// read(2); everything it needs beyond that was prepared by InstallCrashHandler.
#include "foundation/crash_report.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/ucontext.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/version.h"
#include "platform/event_loop_errors.h"
#include "platform/paths.h"

namespace tw {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Fixed texts, prepared once (each ends with CR LF).
char gHeader[2048];
char gSystemLine[512];
char gProcessorLine[256];
// The crash log folder in the system spelling, with a trailing "/".
char gFolder[1024];
std::atomic<bool> gInstalled{false};

// Set when a report starts on this thread and cleared again only by OnEventLoopException, because
// the other two handlers end the process.
thread_local bool tInHandler = false;

// The report under construction; the handler has no heap.
constexpr std::size_t kReportCapacity = 1 << 20;
char gReport[kReportCapacity];
std::size_t gReportLength = 0;

// Alternate signal stack of the thread that installed the handler.
alignas(16) char gAltStack[64 * 1024];

// Text beyond the capacity is cut off silently. Since gReportLength never passes kReportCapacity,
// the subtraction can't wrap below zero, and once the buffer is full later calls copy nothing.
void Put(const char* s, std::size_t n) {
    if (gReportLength + n > kReportCapacity) n = kReportCapacity - gReportLength;
    std::memcpy(gReport + gReportLength, s, n);
    gReportLength += n;
}
void Put(const char* s) { Put(s, std::strlen(s)); }
void PutCrLf() { Put("\r\n", 2); }

// Fills the digits from the right, so the width is fixed and leading zeros stay: 0x1F with 4
// digits gives "001F". Higher bits that don't fit are dropped, and digits must not exceed the 32
// bytes of buf.
void PutHex(std::uintptr_t v, int digits) {
    char buf[32];
    for (int i = digits - 1; i >= 0; --i) {
        buf[i] = "0123456789ABCDEF"[v & 0xF];
        v >>= 4;
    }
    Put(buf, static_cast<std::size_t>(digits));
}
constexpr int kWordDigits = static_cast<int>(sizeof(std::uintptr_t) * 2);

void PutDecimal(long long v) {
    char buf[32];
    int n = 0;
    bool negative = v < 0;
    // The negation is done in unsigned arithmetic because the smallest long long has no positive
    // counterpart. For -120 the loop stores '0', '2', '1', and the digits are then put out from
    // the last one back, after the sign.
    unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v)
                                    : static_cast<unsigned long long>(v);
    do {
        buf[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative) Put("-", 1);
    while (n > 0) Put(&buf[--n], 1);
}

// One write may take fewer bytes than asked, so the loop goes on with what is left. An error or a
// zero result ends it and the rest is dropped.
void WriteAll(int fd, const char* s, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
    // Moves the origin to 1 March of year 0, so that a counted year ends with February and a leap
    // day comes last. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of it, day 306
    // of that year, month index 10, which turns into 1 January. January and February belong to the
    // next calendar year, giving 369 + 1600 + 1 = 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// "<folder>zqc<yyyy-mm-dd>.log" into out (system spelling); async-signal-safe.
void LogFilePath(char* out, std::size_t cap) {
    // Whole days since the epoch, so the date changes at midnight UTC. The digits are set by hand
    // because localtime and strftime are not async-signal-safe and the signal handler comes
    // through here.
    const long long days = static_cast<long long>(::time(nullptr)) / 86400;
    int y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    char date[16];
    date[0] = static_cast<char>('0' + (y / 1000) % 10);
    date[1] = static_cast<char>('0' + (y / 100) % 10);
    date[2] = static_cast<char>('0' + (y / 10) % 10);
    date[3] = static_cast<char>('0' + y % 10);
    date[4] = '-';
    date[5] = static_cast<char>('0' + m / 10);
    date[6] = static_cast<char>('0' + m % 10);
    date[7] = '-';
    date[8] = static_cast<char>('0' + d / 10);
    date[9] = static_cast<char>('0' + d % 10);
    date[10] = 0;
    std::size_t n = 0;
    auto add = [&](const char* s) {
        while (*s && n + 1 < cap) out[n++] = *s++;
    };
    add(gFolder);
    add("zqc");
    add(date);
    add(".log");
    out[n] = 0;
}

bool AppendToLog(const char* data, std::size_t n) {
    char path[1200];
    LogFilePath(path, sizeof path);
    // O_APPEND puts a report after those already in the day's file. O_NOFOLLOW makes the open fail
    // when the log file's name is a symbolic link, and 0600 gives a new file to its owner alone.
    // The folder is not created here, so it must exist already.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    WriteAll(fd, data, n);
    ::close(fd);
    return true;
}

// Parses one hexadecimal number at p; advances p.
std::uintptr_t ParseHex(const char*& p, const char* end) {
    std::uintptr_t v = 0;
    while (p < end) {
        char c = *p;
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) break;
        v = (v << 4) | static_cast<std::uintptr_t>(digit);
        ++p;
    }
    return v;
}

// Walks /proc/self/maps: writes the module lines (each file once, at its lowest address) and
// finds the end of the mapping that holds Sp.
void WalkMaps(std::uintptr_t sp, std::uintptr_t& stackEnd, bool writeModules) {
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // These buffers are static because the signal handler runs on gAltStack, which buf alone would
    // fill with its 64 KB.
    static char buf[1 << 16];
    static char line[4096];
    static char lastPath[4096];
    lastPath[0] = 0;
    std::size_t lineLen = 0;
    auto handleLine = [&](const char* l, std::size_t n) {
        const char* p = l;
        const char* end = l + n;
        std::uintptr_t lo = ParseHex(p, end);
        if (p < end && *p == '-') ++p;
        std::uintptr_t hi = ParseHex(p, end);
        // The end of a mapping is exclusive, so an address equal to hi lies outside it. When no
        // line matches, stackEnd keeps the caller's value.
        if (sp >= lo && sp < hi) stackEnd = hi;
        // The path is the sixth field: after five blank-separated fields.
        int fields = 0;
        while (p < end && fields < 5) {
            while (p < end && *p == ' ') ++p;
            while (p < end && *p != ' ') ++p;
            ++fields;
        }
        while (p < end && *p == ' ') ++p;
        if (!writeModules || p >= end || *p != '/') return;
        std::size_t plen = static_cast<std::size_t>(end - p);
        if (plen >= sizeof lastPath) plen = sizeof lastPath - 1;
        if (std::strncmp(lastPath, p, plen) == 0 && lastPath[plen] == 0) return;
        std::memcpy(lastPath, p, plen);
        lastPath[plen] = 0;
        PutHex(lo, kWordDigits);
        Put(" ", 1);
        Put(p, plen);
        PutCrLf();
    };
    while (true) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        for (ssize_t i = 0; i < r; ++i) {
            char c = buf[i];
            if (c == '\n') {
                handleLine(line, lineLen);
                lineLen = 0;
            } else if (lineLen < sizeof line) {
                line[lineLen++] = c;
            }
        }
    }
    if (lineLen > 0) handleLine(line, lineLen);
    ::close(fd);
}

// Reads one word of the stack as it is: the dump shows raw memory, padding between variables
// included, so the address checker must not look at these reads.
__attribute__((no_sanitize("address", "memory", "thread"))) std::uintptr_t RawWord(std::uintptr_t a) {
    return *reinterpret_cast<const volatile std::uintptr_t*>(a);
}

// Builds and writes the whole report for a fault described by Fault.
void ReportFault(const char* fault, std::uintptr_t sp) {
    gReportLength = 0;
    Put(gHeader);
    Put(gSystemLine);
    Put(fault);
    PutCrLf();
    Put(gProcessorLine);
    Put("Modules");
    PutCrLf();
    std::uintptr_t stackEnd = 0;
    WalkMaps(sp, stackEnd, true);
    sp &= ~(static_cast<std::uintptr_t>(sizeof(std::uintptr_t)) - 1);
    // When WalkMaps found no mapping that holds sp, the range becomes empty and no word is read.
    if (stackEnd == 0 || stackEnd <= sp) stackEnd = sp;
    // The cap bounds the dump: 65536 bytes are 8192 words of 8 bytes, and at 20 characters a line
    // they take 163840 bytes of the report buffer.
    if (stackEnd - sp > kCrashStackBytes) stackEnd = sp + kCrashStackBytes;
    Put("Stack 0x");
    PutHex(sp, kWordDigits);
    Put(" - 0x");
    PutHex(stackEnd, kWordDigits);
    // Testing the end of the word, not its start, keeps the last read inside the mapping.
    for (std::uintptr_t a = sp; a + sizeof(std::uintptr_t) <= stackEnd;
         a += sizeof(std::uintptr_t)) {
        PutCrLf();
        Put("0x");
        PutHex(RawWord(a), kWordDigits);
    }
    PutCrLf();
    const bool written = AppendToLog(gReport, gReportLength);
    char path[1200];
    LogFilePath(path, sizeof path);
    gReportLength = 0;
    if (written) {
        Put("Tarnwell stopped after a fatal error; the report is in ");
        Put(path);
    } else {
        Put("Tarnwell stopped after a fatal error; the report could not be written to ");
        Put(path);
    }
    Put("\n", 1);
    WriteAll(STDERR_FILENO, gReport, gReportLength);
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (bad memory access)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGILL: return "SIGILL (illegal instruction)";
        case SIGFPE: return "SIGFPE (arithmetic error)";
        case SIGABRT: return "SIGABRT (abort)";
        default: return "signal";
    }
}

void RestoreDefaultAndRaise(int sig) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    // The default action must be back before the raise: OnFatalSignal is installed for SIGABRT and
    // the others, so the raised signal would otherwise run it again.
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    // Unblock it, so the re-raised signal ends the process as it would have.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

// The stack position of the interrupted code (the handler itself runs on the alternate stack).
std::uintptr_t InterruptedStackPointer(void* context, std::uintptr_t fallback) {
    // The kernel saves the registers of the interrupted code in context. On a processor not listed
    // below, or without a context, the caller's own stack address is returned instead.
    if (!context) return fallback;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
    return fallback;
#endif
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
    // A fault while a report is under way on this thread skips straight to the raise, so the
    // process still ends by that signal.
    if (!tInHandler) {
        tInHandler = true;
        static char fault[256];
        std::size_t saved = gReportLength;
        gReportLength = 0;
        Put("Fatal signal ");
        PutDecimal(sig);
        Put(" ");
        Put(SignalName(sig));
        if (sig != SIGABRT && info) {
            Put(" at address 0x");
            PutHex(reinterpret_cast<std::uintptr_t>(info->si_addr), kWordDigits);
        }
        // ReportFault starts gReport afresh, so the text must be moved out to fault first; it
        // would be overwritten otherwise.
        std::size_t n = gReportLength < sizeof fault - 1 ? gReportLength : sizeof fault - 1;
        std::memcpy(fault, gReport, n);
        fault[n] = 0;
        gReportLength = saved;
        volatile char marker = 0;
        ReportFault(fault,
                    InterruptedStackPointer(context, reinterpret_cast<std::uintptr_t>(&marker)));
    }
    RestoreDefaultAndRaise(sig);
}

void OnTerminate() {
    if (!tInHandler) {
        tInHandler = true;
        // Unlike the signal handler, this runs as an ordinary call, so it uses std::string. The
        // plain text stays when terminate was called without an active exception, for example by
        // destroying a joinable thread.
        std::string text = "Unhandled exception";
        if (std::exception_ptr e = std::current_exception()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                text = std::string("Unhandled exception: ") + ex.what();
            } catch (...) {
                text = "Unhandled exception of an unknown type";
            }
        }
        if (text.size() > 1024) text.resize(1024);
        volatile char marker = 0;
        ReportFault(text.c_str(), reinterpret_cast<std::uintptr_t>(&marker));
    }
    RestoreDefaultAndRaise(SIGABRT);
}

// An exception caught by an event loop: the report is written and the program goes on.
void OnEventLoopException(const std::exception* what) {
    if (tInHandler) return;
    tInHandler = true;
    std::string text = what ? std::string("Unhandled exception: ") + what->what()
                            : std::string("Unhandled exception of an unknown type");
    if (text.size() > 1024) text.resize(1024);
    volatile char marker = 0;
    ReportFault(text.c_str(), reinterpret_cast<std::uintptr_t>(&marker));
    // The program goes on, so the guard is lifted; otherwise a later fault on this thread would
    // leave no report.
    tInHandler = false;
}

void CopyText(char* out, std::size_t cap, const std::string& s) {
    // Cuts s to cap - 1 bytes so that the closing zero fits; the Put calls in ReportFault depend
    // on that zero. cap must be at least 1, or cap - 1 wraps around.
    std::size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

std::string ReadSmallFile(const char* path) {
    std::string out;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0 && out.size() < (1 << 20))
        out.append(buf, static_cast<std::size_t>(r));
    ::close(fd);
    return out;
}

// A value of the first "key : value" line of /proc/cpuinfo, or empty.
std::string CpuInfoValue(const std::string& info, std::string_view key) {
    size_t pos = 0;
    while (pos < info.size()) {
        size_t end = info.find('\n', pos);
        if (end == std::string::npos) end = info.size();
        std::string_view line(info.data() + pos, end - pos);
        // The key only has to begin the line, and the first such line with a colon wins. "model"
        // also begins "model name", so its number is found because the plain model line comes
        // first on x86 Linux.
        if (line.substr(0, key.size()) == key) {
            size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view v = line.substr(colon + 1);
                while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
                return std::string(v);
            }
        }
        pos = end + 1;
    }
    return {};
}

std::string Hex4(unsigned v) {
    char buf[8];
    for (int i = 3; i >= 0; --i) {
        buf[i] = "0123456789ABCDEF"[v & 0xF];
        v >>= 4;
    }
    return std::string(buf, 4);
}

std::string LowerCopy(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

}  // namespace

std::string CrashHeader() {
    std::string exe;
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) exe.assign(buf, static_cast<std::size_t>(n));
    return "Tarnwell: " + std::string(kProgramVersion) + " " + LowerCopy(exe) + "\r\n";
}

std::string CrashSystemLine() {
    struct utsname u {};
    if (::uname(&u) != 0) return "System : , Version: , \"\"\r\n";
    // The release's leading numbers ("6.1.0-18-amd64" gives 6.1.0).
    std::string release = u.release;
    size_t cut = release.find_first_not_of("0123456789.");
    std::string numbers = release.substr(0, cut);
    return std::string("System : ") + u.sysname + " " + u.machine + ", Version: " + numbers +
           ", \"" + u.release + " " + u.version + "\"\r\n";
}

std::string DescribeProcessor() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    struct utsname u {};
    ::uname(&u);
    // Architecture codes as the common processor-architecture numbering gives them.
    std::string machine = u.machine;
    // Two of the tests cover whole families: i386 to i686 give 0, and names such as armv7l give 5.
    // A failed uname leaves machine empty, which ends at 0xFFFF.
    int arch = machine == "x86_64"                    ? 9
               : machine == "aarch64"                 ? 12
               : machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86" ? 0
               : machine.rfind("arm", 0) == 0          ? 5
                                                      : 0xFFFF;
    const std::string info = ReadSmallFile("/proc/cpuinfo");
    // A line that /proc/cpuinfo doesn't have gives an empty string, which atoi turns into 0.
    unsigned family = static_cast<unsigned>(std::atoi(CpuInfoValue(info, "cpu family").c_str()));
    unsigned model = static_cast<unsigned>(std::atoi(CpuInfoValue(info, "model").c_str()));
    unsigned stepping = static_cast<unsigned>(std::atoi(CpuInfoValue(info, "stepping").c_str()));
    // Model and stepping share one 16-bit word, a byte each: model 158 and stepping 10 make
    // 0x9E0A, shown as "9E0A". sysconf answers -1 when it can't tell, so the count is raised to at
    // least 1.
    return "Processor= " + std::to_string(count < 1 ? 1 : count) +
           " Architecture= " + std::to_string(arch) + "\\" + std::to_string(family) + "\\" +
           Hex4(((model & 0xFF) << 8) | (stepping & 0xFF)) + "\r\n";
}

std::string CrashLogFileName() {
    char path[1200];
    LogFilePath(path, sizeof path);
    return FromSystemPath(path);
}

bool WriteCrashLog(std::string_view Text) {
    // Ordinary code may create folders, so one deleted since start-up comes back here; the
    // handlers don't do this.
    ForceDirectoriesFull(FromSystemPath(gFolder));
    std::string data(Text);
    data += "\r\n";
    return AppendToLog(data.data(), data.size());
}

void InstallCrashHandler(std::string_view LogFolder) {
    std::string folder = LogFolder.empty() ? DefaultDataFolder() : std::string(LogFolder);
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    ForceDirectoriesFull(folder);
    std::string sys = ToSystemPath(folder);
    if (sys.empty() || sys.back() != '/') sys += '/';
    CopyText(gFolder, sizeof gFolder, sys);
    // The folder is already copied by now, so a repeated call changes it and leaves. The exchange
    // lets just one caller go on.
    if (gInstalled.exchange(true)) return;

    // These texts need the heap and system files, so they are made ahead, and before the sigaction
    // calls below, so that a signal arriving right after finds them filled.
    CopyText(gHeader, sizeof gHeader, CrashHeader());
    CopyText(gSystemLine, sizeof gSystemLine, CrashSystemLine());
    CopyText(gProcessorLine, sizeof gProcessorLine, DescribeProcessor());

    // sigaltstack holds for the calling thread alone. SA_ONSTACK below sends the handler there,
    // since a handler has no room on a stack that has overflowed.
    stack_t ss {};
    ss.ss_sp = gAltStack;
    ss.ss_size = sizeof gAltStack;
    ss.ss_flags = 0;
    ::sigaltstack(&ss, nullptr);

    for (int sig : kFatalSignals) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        // Without SA_SIGINFO the handler would get no siginfo_t and no context. SA_NODEFER is not
        // set, so the signal stays blocked while its handler runs, which is why
        // RestoreDefaultAndRaise unblocks it.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(sig, &sa, nullptr);
    }
    std::set_terminate(OnTerminate);
    SetEventLoopExceptionHook(OnEventLoopException);
}

}  // namespace tw
