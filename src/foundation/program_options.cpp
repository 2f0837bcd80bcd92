/*
 * Keeps the process-wide options as a shared immutable snapshot, moves them between memory and the
 * settings store, and pushes some of them to other parts. Reads go through FreshKept, which reuses
 * a per-thread snapshot until the version number changes. Writes copy the latest record, edit the
 * copy and swap it in, one writer at a time. Loading runs inside such an update and is followed by
 * ApplyOptions, which calls the registered hooks and may publish once more when the cookie state
 * or the download root came out different. A hook registered after that gets its value only at the
 * next ApplyOptions.
 */
#include "foundation/program_options.h"

#include "foundation/map_strings.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/map_strings.h"
#include "foundation/registry_values.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tw {

namespace {

// ---- The published snapshot -------------------------------------------------------------------

struct OptionsSlot {
    std::mutex mu;      // guards cur
    // The outer of the two locks: it is held through a whole copy, edit and publish, while mu is
    // taken inside it just to copy or swap the pointer. Readers do not take it, so a slow edit
    // holds up other writers only.
    std::mutex writer;  // serialises writers
    std::shared_ptr<const ProgramOptions> cur;
    // Raised (under mu) each time cur is replaced; a thread's kept snapshot is current while
    // its number matches, so readers take mu only after a change.
    std::atomic<std::uint64_t> version{1};
};

// A function-local static is built on first use and thread-safely, so options can be read even
// while other static objects are being constructed.
OptionsSlot& Slot() {
    static OptionsSlot slot;
    return slot;
}

// The snapshot this thread read last and the version it had then. Parser threads read the
// options several times per link; the lock they all took for it was a point of contention.
struct KeptOptions {
    std::uint64_t version = 0;
    std::shared_ptr<const ProgramOptions> options;
    // Views hold a bare pointer, so this count is what tells FreshKept that a replaced snapshot
    // may still be in use.
    std::int32_t views = 0;  // OptionsView objects of this thread alive
    // Snapshots replaced while a view lived, kept until the last view ends.
    std::vector<std::shared_ptr<const ProgramOptions>> retired;
};
// Belongs to one thread and needs no lock. A thread that stops reading options keeps its last
// snapshot in memory until it reads again or ends.
thread_local KeptOptions t_kept;

// The current snapshot, made from the defaults when nothing was published; mu must be held.
const std::shared_ptr<const ProgramOptions>& CurrentLocked(OptionsSlot& slot) {
    // The version stays as it is here, since no thread can have kept an earlier snapshot. The
    // returned reference is to the slot itself, so callers copy the pointer before they release
    // mu.
    if (!slot.cur) slot.cur = std::make_shared<const ProgramOptions>();
    return slot.cur;
}

// The lock the caller must hold is writer; mu is taken in here, and a caller already holding it
// would deadlock.
void PublishLocked(ProgramOptions Options) {
    // The record is allocated and filled before mu is taken, which keeps readers waiting only for
    // the swap.
    auto next = std::make_shared<const ProgramOptions>(std::move(Options));
    OptionsSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mu);
    slot.cur = std::move(next);
    slot.version.fetch_add(1, std::memory_order_release);
}

// Brings the thread's kept snapshot up to date.
KeptOptions& FreshKept() {
    OptionsSlot& slot = Slot();
    KeptOptions& kept = t_kept;
    // The usual path, without a lock. The acquire load pairs with the release increment in
    // PublishLocked.
    if (kept.options && kept.version == slot.version.load(std::memory_order_acquire)) return kept;
    std::lock_guard<std::mutex> lock(slot.mu);
    // A view on this thread may still point at the old snapshot. Example: a view opened at version
    // 3 is alive, version 4 is published, and CurrentOptions is called; version 3 moves to retired
    // and the view goes on showing it.
    if (kept.views > 0 && kept.options) kept.retired.push_back(std::move(kept.options));
    kept.options = CurrentLocked(slot);
    // Relaxed order is enough because the number changes only under mu, held here; pointer and
    // number therefore belong together.
    kept.version = slot.version.load(std::memory_order_relaxed);
    return kept;
}

// ---- Hooks of ApplyOptions ------------------------------------------------------------------

struct ApplyHooks {
    std::function<void(std::int32_t)> channelCount;
    std::function<void(std::int32_t)> clientConnections;
    std::function<bool(bool)> cookieStore;
    std::function<void(std::int32_t)> connRetries;
    std::function<void(std::int32_t)> speedBudget;
    std::function<void(const std::string&)> defaultDoc;
};

std::mutex& HooksMutex() {
    static std::mutex mu;
    return mu;
}

ApplyHooks& Hooks() {
    static ApplyHooks hooks;
    return hooks;
}

// Shared by the Set...Hook functions below. Replacing a hook does not call it, and it takes the
// same mutex under which ApplyOptions copies the hooks.
template <class F>
void SetHook(F ApplyHooks::*member, F hook) {
    std::lock_guard<std::mutex> lock(HooksMutex());
    Hooks().*member = std::move(hook);
}

// ---- Reading values -------------------------------------------------------------------------

// Reads single values; a value of the wrong type is skipped and leaves its target unchanged.
// Every value of the open key is fetched at once (one statement) when the reader is made; the
// names are compared without regard to ASCII case, as the store compares them.
class Reader {
public:
    explicit Reader(TRegistryE& Store) {
        Registry& reg = Store.Reg();
        // Without an open key the reader stays empty: each read then returns false and the options
        // keep their values.
        if (!reg.HasCurrentKey()) return;
        // This is a copy taken once, so later changes to the store, such as the deletion of
        // "Retry", are not seen by this reader. If two names fold to the same text, the first one
        // is kept.
        for (auto& [name, value] : reg.Database().GetValues(reg.RootKey(), reg.CurrentPath()))
            values_.emplace(Fold(name), std::move(value));
    }

    // Tells a missing value from one of the wrong type, for both of which the typed reads return
    // false. The fallbacks to older value names depend on that difference.
    bool Has(std::string_view Name) const { return Find(Name) != nullptr; }

    bool Str(std::string_view Name, std::string& Target) const {
        const RegValue* v = Find(Name);
        if (!v || (v->type != RegType::String && v->type != RegType::ExpandString)) return false;
        Target = v->data;
        return true;
    }
    bool Int(std::string_view Name, std::int32_t& Target) const {
        const RegValue* v = Find(Name);
        if (!v || v->type != RegType::DWord || v->data.size() != 4) return false;
        // Going through unsigned char stops a byte above 127 from being sign-extended and spoiling
        // the higher bits.
        auto b = [&](int i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(v->data[size_t(i)]));
        };
        // The lowest byte comes first: E8 03 00 00 gives 232 + 3 * 256 = 1000, and FF FF FF FF
        // gives -1.
        Target = static_cast<std::int32_t>(b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24));
        return true;
    }
    bool Bool(std::string_view Name, bool& Target) const {
        std::int32_t n = 0;
        if (!Int(Name, n)) return false;
        Target = n != 0;
        return true;
    }
    bool Time(std::string_view Name, TDateTime& Target) const {
        const RegValue* v = Find(Name);
        if (!v || v->type != RegType::Binary || v->data.size() != sizeof(double)) return false;
        double d;
        // The eight bytes are the double as it lies in memory; copying them avoids a misaligned
        // read from the string's buffer.
        std::memcpy(&d, v->data.data(), sizeof d);
        Target = d;
        return true;
    }
    bool Secret(std::string_view Name, std::string& Target) const {
        std::string stored;
        if (!Str(Name, stored)) return false;
        Target = DecodeStoredSecret(stored);
        return true;
    }
    // A short string: cut to its stored length.
    bool Short(std::string_view Name, std::string& Target) const {
        if (!Str(Name, Target)) return false;
        // The limit counts bytes. SaveOptionsTo cuts to the same length, so a saved address reads
        // back unchanged.
        if (Target.size() > kMaxProxyAddrLength) Target.resize(kMaxProxyAddrLength);
        return true;
    }

private:
    static std::string Fold(std::string_view s) {
        std::string r(s);
        // Only A to Z change, independent of the locale; other bytes, including those of non-ASCII
        // names, are compared exactly.
        for (char& c : r)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return r;
    }
    const RegValue* Find(std::string_view Name) const {
        auto it = values_.find(Fold(Name));
        return it == values_.end() ? nullptr : &it->second;
    }

    std::unordered_map<std::string, RegValue> values_;
};

// Writes single values; a failed write is counted and the others go on.
class Writer {
public:
    explicit Writer(TRegistryE& Store) : s_(Store) {}

    // Catches RegistryError alone; other exceptions leave SaveOptionsTo and end the save. Once a
    // write has failed, ok_ stays false.
    template <class F>
    void Try(F Write) {
        try {
            Write();
        } catch (const RegistryError&) {
            ok_ = false;
        }
    }
    void Str(std::string_view Name, std::string_view V) {
        Try([&] { s_.WriteString(Name, V); });
    }
    void Int(std::string_view Name, std::int32_t V) {
        Try([&] { s_.WriteInteger(Name, V); });
    }
    void Bool(std::string_view Name, bool V) {
        Try([&] { s_.WriteBool(Name, V); });
    }
    void Time(std::string_view Name, TDateTime V) {
        Try([&] { s_.WriteTime(Name, V); });
    }
    void Secret(std::string_view Name, std::string_view V) { Str(Name, EncodeStoredSecret(V)); }
    bool ok() const { return ok_; }

private:
    TRegistryE& s_;
    bool ok_ = true;
};

std::int32_t SecondsToMs(std::int32_t Seconds) {
    // The product is formed in 64 bits so that it can be clamped instead of overflowing: 90 gives
    // 90000, while 3000000 seconds would be 3000000000 and becomes 2147483647.
    std::int64_t ms = static_cast<std::int64_t>(Seconds) * 1000;
    if (ms > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (ms < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(ms);
}

std::string WithTrailingBackslash(std::string S) {
    if (S.empty() || S.back() != '\\') S += '\\';
    return S;
}

// The download root as it is kept: the default when empty, a trailing "\" and no blank in
// front of any "\".
std::string NormalizeRoot(std::string Root) {
    if (Root.empty()) return DefaultDownloadRoot();
    // The backslash is added first so that blanks at the very end also stand in front of one and
    // are dropped. Example: "D:\My Sites \a " becomes "D:\My Sites\a\". The blank inside "My
    // Sites" stays.
    Root = WithTrailingBackslash(std::move(Root));
    std::string out;
    for (char c : Root) {
        if (c == '\\') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
        }
        out += c;
    }
    return out;
}

// A folder for temporary files is taken only when a probe file can be created in it.
bool UsableTempFolder(const std::string& Folder) {
    if (!DirectoryExistsW(Folder)) return false;
    // Name and folder are joined without a separator, so Folder must already end with a backslash;
    // LoadOptionsFrom adds it before calling.
    std::string probe = Folder + "temp_zq.$$$";
    if (!SaveStrToFile(probe, "")) return false;
    DeleteFile(probe);
    return true;
}

void SetDownloadFolders(TStringList& DDs, std::string_view Text) {
    TStringList lines;
    // Trimming the whole text first turns the single blank that SaveOptionsTo writes for an empty
    // list back into no lines at all.
    lines.SetText(TrimBlanks(Text));
    DDs.Clear();
    for (const auto& item : lines) {
        std::string_view line = TrimBlanks(item.str);
        if (!line.empty()) DDs.Add(std::string(line));
    }
}

// The position in this table is the bit number in "LogFilters", FConnect being bit 0 and
// FIntWebSrv bit 6. LogFilterFields and the array in SaveOptionsTo must keep the same order, or
// saved filters would come back on the wrong flags.
const char* const kLogFilterNames[7] = {"FConnect", "FProgress", "FDisconnect", "FDetails",
                                        "FQueue",   "FRejects",  "FIntWebSrv"};

// The pointers lead into O itself, so they are good only while that record lives.
std::array<bool*, 7> LogFilterFields(ProgramOptions& O) {
    return {&O.FConnect, &O.FProgress, &O.FDisconnect, &O.FDetails,
            &O.FQueue,   &O.FRejects,  &O.FIntWebSrv};
}

}  // namespace

// ---- The record -------------------------------------------------------------------------------

ProgramOptions::ProgramOptions() {
    PathPrefix = DefaultDownloadRoot();
    TempDirectory = SystemTempFolder();
    // Sorting and the duplicate rule are set before the first Add, which lets later code add the
    // download root without looking for it first.
    DDs.SetSorted(true);
    DDs.SetDuplicates(TDuplicates::dupIgnore);
    DDs.Add(PathPrefix);
}

// The caller gets a share of the snapshot, so it may outlive later publications and be passed to
// other threads, unlike an OptionsView.
std::shared_ptr<const ProgramOptions> CurrentOptions() { return FreshKept().options; }

OptionsView::OptionsView() {
    KeptOptions& kept = FreshKept();
    ++kept.views;
    // The thread's own share in t_kept, or in retired after a change, keeps this pointer valid.
    options_ = kept.options.get();
}

OptionsView::~OptionsView() {
    // Uses the record of the thread that destroys the view, which must therefore be the one that
    // created it; otherwise both threads' counts would be wrong.
    KeptOptions& kept = t_kept;
    // Only the last view to end clears the list: an inner view can end while an outer one still
    // shows a retired snapshot.
    if (--kept.views == 0 && !kept.retired.empty()) kept.retired.clear();
}

// Replaces the whole record, including fields changed since the caller took its copy.
// UpdateOptions is the way to change single fields.
void PublishOptions(ProgramOptions Options) {
    std::lock_guard<std::mutex> lock(Slot().writer);
    PublishLocked(std::move(Options));
}

void UpdateOptions(const std::function<void(ProgramOptions&)>& Change) {
    std::lock_guard<std::mutex> lock(Slot().writer);
    std::shared_ptr<const ProgramOptions> latest;
    {
        // mu is held just long enough to take the pointer, so Change can read the current options
        // without a deadlock.
        std::lock_guard<std::mutex> current(Slot().mu);
        latest = CurrentLocked(Slot());
    }
    ProgramOptions copy = *latest;
    // Change runs with the writer lock held and must not call PublishOptions, UpdateOptions or
    // anything that ends in them, since the mutex is not recursive. If it throws, the copy is
    // dropped and nothing is published.
    Change(copy);
    PublishLocked(std::move(copy));
}

// ---- Defaults, loading and saving -------------------------------------------------------------

void DefaultOptions(ProgramOptions& O) {
    // The values other parts own keep what those parts set, but for these two.
    ProgramOptions fresh;
    // O is replaced as a whole further down, so its strings can be moved out. A new field that has
    // to survive a reset must be carried over here too.
    fresh.UAgent = std::move(O.UAgent);
    fresh.ClientID = std::move(O.ClientID);
    fresh.AcceptGZIP = O.AcceptGZIP;
    fresh.OvrSymbol = std::move(O.OvrSymbol);
    fresh.MPXCacheMax = O.MPXCacheMax;
    O = std::move(fresh);
    O.NTLMProxy = true;
    O.MaxOvrFiles = 10000;
}

// Publishes only; the hooks learn of the defaults when ApplyOptions is called.
void DefaultOptions() {
    UpdateOptions([](ProgramOptions& O) { DefaultOptions(O); });
}

// The encoding is reversible because the program needs the actual user names and passwords back.
// Passwords that are only checked are hashed in password_hash.cpp instead.
std::string EncodeStoredSecret(std::string_view Plain) {
    return std::string(1, '\x01') + NibbleLetterEncode(Plain);
}

std::string DecodeStoredSecret(std::string_view Stored) {
    // The leading byte 1 is the only sign of the encoded form. It is handed to the decoder
    // together with the letters.
    if (Stored.empty() || Stored.front() != '\x01') return std::string(Stored);
    return NibbleLetterDecode(Stored);
}

// Order matters in places: an older or more general value is read first and a later line refines
// it, and the range checks come last so that they see the final values. A read that fails leaves
// the field as it was, so O must be filled beforehand.
void LoadOptionsFrom(TRegistryE& Store, ProgramOptions& O) {
    Reader r(Store);

    if (r.Str("PathPrefix", O.PathPrefix)) O.PathPrefix = NormalizeRoot(std::move(O.PathPrefix));
    // Read into a local first, so that a folder which fails the probe leaves the previous
    // TempDirectory in force.
    std::string temp;
    if (r.Str("TempDirectory", temp) && !temp.empty()) {
        temp = WithTrailingBackslash(std::move(temp));
        if (UsableTempFolder(temp)) O.TempDirectory = temp;
    }
    r.Bool("UseProxy", O.UseProxy);
    r.Int("ProxyType", O.ProxyType);
    r.Int("TimeOut", O.TimeOut);
    r.Short("ProxyAddr", O.ProxyAddr);
    r.Int("ProxyPort", O.ProxyPort);
    r.Int("FTPProxy", O.FTPProxy);
    r.Short("FTPPrxAddr", O.FTPPrxAddr);
    r.Int("FTPPrxPort", O.FTPPrxPort);
    r.Int("RTSPProxy", O.RTSPProxy);
    r.Short("RTSPPrxAddr", O.RTSPPrxAddr);
    r.Int("RTSPPrxPort", O.RTSPPrxPort);
    r.Int("HTTPCount", O.HTTPCount);
    if (r.Str("DefaultDoc", O.DefaultDoc) && O.DefaultDoc.empty()) O.DefaultDoc = "default.htm";
    r.Int("OnDrop", O.OnDrop);
    r.Bool("AcceptDrop", O.AcceptDrop);
    r.Bool("SysTray", O.SysTray);

    // Pauses: the old values in seconds count only when the new ones are missing.
    if (!r.Int("NPause", O.NPause)) {
        std::int32_t seconds = 0;
        if (!r.Has("NPause") && r.Int("Pause", seconds)) O.NPause = SecondsToMs(seconds);
    }
    if (!r.Int("NRndPause", O.NRndPause)) {
        std::int32_t seconds = 0;
        if (!r.Has("NRndPause") && r.Int("RndPause", seconds)) O.NRndPause = SecondsToMs(seconds);
    }
    r.Bool("ZeroRndPause", O.ZeroRndPause);
    r.Bool("HTTPStart", O.HTTPStart);
    r.Int("HTTPPort", O.HTTPPort);

    // Log filters: one bit mask, or the single flags of earlier versions when it is missing.
    auto filters = LogFilterFields(O);
    std::int32_t mask = 0;
    // The presence of the mask decides, even if its type is wrong; the single flags are then
    // ignored. Example: 31 sets bits 0 to 4, which switches FConnect to FQueue on and FRejects and
    // FIntWebSrv off, the same as the defaults.
    if (r.Has("LogFilters")) {
        if (r.Int("LogFilters", mask)) {
            for (int bit = 0; bit < 7; ++bit) *filters[bit] = (mask & (1 << bit)) != 0;
        }
    } else {
        for (int bit = 0; bit < 7; ++bit) r.Bool(kLogFilterNames[bit], *filters[bit]);
    }
    r.Bool("LogClear", O.LogClear);
    if (r.Int("LogLimit", O.LogLimit) && O.LogLimit == 0) O.LogLimit = 5000;
    r.Str("EntryName", O.EntryName);
    r.Int("AConnect", O.AConnect);
    r.Bool("ADisconnect", O.ADisconnect);
    // A value above 1 carries the extra mode of an older form. A stored "AShutExtra" is read
    // afterwards and wins over the 1 set here.
    if (r.Int("AShutdown", O.AShutdown) && O.AShutdown > 1) O.AShutExtra = 1;
    r.Int("AShutExtra", O.AShutExtra);
    r.Bool("AClose", O.AClose);
    r.Time("AHangupAt", O.AHangupAt);
    r.Time("ACloseAt", O.ACloseAt);
    r.Int("ADiscTime", O.ADiscTime);
    r.Secret("ALogin", O.ALogin);
    r.Secret("APassword", O.APassword);
    r.Str("AEDial", O.AEDial);
    r.Str("AEHangup", O.AEHangup);
    r.Int("Retries", O.Retries);
    // The old flag overrides "Retries": true gives 0, which the validation below turns into 99,
    // and false gives 1. It is deleted after use, or it would override the newer value again at
    // the next load.
    if (r.Has("Retry")) {
        bool retry = false;
        if (r.Bool("Retry", retry)) O.Retries = retry ? 0 : 1;
        Store.DeleteValue("Retry");
    }
    r.Bool("UseLog", O.UseLog);
    r.Bool("LogTime", O.LogTime);
    r.Bool("TrackLog", O.TrackLog);
    r.Int("ConnRetries", O.ConnRetries);
    r.Int("DiskSpace", O.DiskSpace);
    std::string dds;
    if (r.Str("DDs", dds)) SetDownloadFolders(O.DDs, dds);
    // Must follow the reading of both PathPrefix and "DDs", as the latter replaces the list. It
    // keeps the download root among the folders, and a duplicate is ignored.
    O.DDs.Add(O.PathPrefix);
    r.Bool("IECookies", O.IECookies);
    r.Bool("FTPPasv", O.FTPPasv);
    r.Bool("TranslateCOM", O.TranslateCOM);
    r.Str("SMTPHost", O.SMTPHost);
    r.Int("CompletionReport", O.CompletionReport);
    r.Str("ReportString", O.ReportString);
    r.Int("ReportMore", O.ReportMore);
    r.Bool("ReportDetailed", O.ReportDetailed);
    r.Bool("ReportStats", O.ReportStats);
    std::string speeds;
    if (r.Str("Speeds", speeds)) {
        CommaTextToIntPtrs(speeds, {&O.Speeds[0], &O.Speeds[1], &O.Speeds[2], &O.Speeds[3]});
    }
    r.Int("SpeedMode", O.SpeedMode);
    r.Int("ParsingPriority", O.ParsingPriority);
    r.Bool("DirOverload", O.DirOverload);
    r.Int("ParsingMax", O.ParsingMax);
    r.Secret("HTTPUser", O.HTTPUser);
    r.Secret("HTTPPass", O.HTTPPass);
    r.Secret("FTPUser", O.FTPUser);
    r.Secret("FTPPass", O.FTPPass);
    r.Secret("RTSPUser", O.RTSPUser);
    r.Secret("RTSPPass", O.RTSPPass);
    r.Bool("SetFMDate", O.SetFMDate);

    r.Bool("NTLMProxy", O.NTLMProxy);
    r.Str("UAgent", O.UAgent);
    r.Str("ClientID", O.ClientID);
    r.Bool("AcceptGZIP", O.AcceptGZIP);
    r.Str("OvrSymbol", O.OvrSymbol);
    // Out of range falls back to a fixed number, not to the nearer limit: 60000 becomes 1000.
    if (r.Int("MaxOvrFiles", O.MaxOvrFiles) && (O.MaxOvrFiles < 100 || O.MaxOvrFiles > 50000)) {
        O.MaxOvrFiles = 1000;
    }
    if (r.Int("MPXCacheMax", O.MPXCacheMax)) {
        // Here the nearer limit is taken instead: 100 becomes 256 and 200000 becomes 102400.
        if (O.MPXCacheMax < 256) O.MPXCacheMax = 256;
        if (O.MPXCacheMax > 102400) O.MPXCacheMax = 102400;
    }

    // Validation.
    if (O.UseProxy && O.ProxyType == 0) O.ProxyType = 1;
    if (O.Retries == 0) O.Retries = 99;
    if (O.ConnRetries < 0) O.ConnRetries = 1000000;
    // Both 0 and 501 become 10; the value is not moved to the nearer end of the range.
    if (O.HTTPCount < 1 || O.HTTPCount > 500) O.HTTPCount = 10;
    if (O.TimeOut < 0) O.TimeOut = 0;
}

void LoadOptions(TRegistryE& Store) {
    UpdateOptions([&](ProgramOptions& O) { LoadOptionsFrom(Store, O); });
    // Has to wait until UpdateOptions has returned and released the writer lock, because
    // ApplyOptions may call UpdateOptions itself.
    ApplyOptions(true);
}

bool SaveOptionsTo(TRegistryE& Store, const ProgramOptions& O) {
    Writer w(Store);
    w.Str("PathPrefix", O.PathPrefix);
    w.Str("TempDirectory", O.TempDirectory);
    w.Bool("UseProxy", O.UseProxy);
    w.Int("ProxyType", O.ProxyType);
    w.Int("TimeOut", O.TimeOut);
    w.Str("ProxyAddr", O.ProxyAddr.substr(0, kMaxProxyAddrLength));
    w.Int("ProxyPort", O.ProxyPort);
    w.Int("FTPProxy", O.FTPProxy);
    w.Str("FTPPrxAddr", O.FTPPrxAddr.substr(0, kMaxProxyAddrLength));
    w.Int("FTPPrxPort", O.FTPPrxPort);
    w.Int("RTSPProxy", O.RTSPProxy);
    w.Str("RTSPPrxAddr", O.RTSPPrxAddr.substr(0, kMaxProxyAddrLength));
    w.Int("RTSPPrxPort", O.RTSPPrxPort);
    w.Int("HTTPCount", O.HTTPCount);
    w.Str("DefaultDoc", O.DefaultDoc);
    w.Int("OnDrop", O.OnDrop);
    w.Bool("AcceptDrop", O.AcceptDrop);
    w.Bool("SysTray", O.SysTray);
    w.Int("NPause", O.NPause);
    w.Int("NRndPause", O.NRndPause);
    w.Bool("ZeroRndPause", O.ZeroRndPause);
    w.Bool("HTTPStart", O.HTTPStart);
    w.Int("HTTPPort", O.HTTPPort);
    // O is const here, so LogFilterFields cannot serve; the order must match it bit for bit.
    const bool filters[7] = {O.FConnect, O.FProgress, O.FDisconnect, O.FDetails,
                             O.FQueue,   O.FRejects,  O.FIntWebSrv};
    std::int32_t mask = 0;
    for (int bit = 0; bit < 7; ++bit) {
        if (filters[bit]) mask |= 1 << bit;
    }
    // The single flags are not written, and the mask makes a later load ignore any that are still
    // in the store.
    w.Int("LogFilters", mask);
    w.Bool("LogClear", O.LogClear);
    w.Int("LogLimit", O.LogLimit);
    w.Str("EntryName", O.EntryName);
    w.Int("AConnect", O.AConnect);
    w.Bool("ADisconnect", O.ADisconnect);
    // Stored as a plain flag; the kind of shutdown is kept in "AShutExtra" alone.
    w.Bool("AShutdown", O.AShutdown != 0);
    w.Int("AShutExtra", O.AShutExtra);
    w.Bool("AClose", O.AClose);
    w.Time("AHangupAt", O.AHangupAt);
    w.Time("ACloseAt", O.ACloseAt);
    w.Int("ADiscTime", O.ADiscTime);
    w.Secret("ALogin", O.ALogin);
    w.Secret("APassword", O.APassword);
    w.Str("AEDial", O.AEDial);
    w.Str("AEHangup", O.AEHangup);
    w.Int("Retries", O.Retries);
    w.Bool("UseLog", O.UseLog);
    w.Bool("LogTime", O.LogTime);
    w.Bool("TrackLog", O.TrackLog);
    w.Int("ConnRetries", O.ConnRetries);
    w.Int("DiskSpace", O.DiskSpace);
    {
        std::string text;
        for (int i = 0; i < O.DDs.Count(); ++i) {
            if (i > 0) text += "\r\n";
            text += O.DDs[i];
        }
        // A single blank stands for an empty list, so the value is still present and replaces the
        // list on loading.
        if (text.empty()) text = " ";
        try {
            Store.WriteString("DDs", text);
        } catch (const RegistryError&) {
            // One more try after removing the old value; its failure is not reported.
            try {
                Store.DeleteValue("DDs");
                Store.WriteString("DDs", text);
            } catch (const RegistryError&) {
            }
        }
    }
    w.Bool("IECookies", O.IECookies);
    w.Bool("FTPPasv", O.FTPPasv);
    w.Bool("TranslateCOM", O.TranslateCOM);
    w.Str("SMTPHost", O.SMTPHost);
    w.Int("CompletionReport", O.CompletionReport);
    w.Str("ReportString", O.ReportString);
    w.Int("ReportMore", O.ReportMore);
    w.Bool("ReportDetailed", O.ReportDetailed);
    w.Bool("ReportStats", O.ReportStats);
    w.Str("Speeds", IntsToCommaText(std::span<const std::int32_t>(O.Speeds)));
    w.Int("SpeedMode", O.SpeedMode);
    w.Int("ParsingPriority", O.ParsingPriority);
    w.Bool("DirOverload", O.DirOverload);
    w.Secret("HTTPUser", O.HTTPUser);
    w.Secret("HTTPPass", O.HTTPPass);
    w.Secret("FTPUser", O.FTPUser);
    w.Secret("FTPPass", O.FTPPass);
    w.Secret("RTSPUser", O.RTSPUser);
    w.Secret("RTSPPass", O.RTSPPass);

    // ParsingMax, SetFMDate, OvrSymbol and MaxOvrFiles are loaded but not written, so a save
    // leaves what the open key holds for them.
    w.Bool("NTLMProxy", O.NTLMProxy);
    w.Str("UAgent", O.UAgent);
    w.Str("ClientID", O.ClientID);
    w.Bool("AcceptGZIP", O.AcceptGZIP);
    w.Int("MPXCacheMax", O.MPXCacheMax);
    return w.ok();
}

// The temporary share lives until the call has finished, so the record cannot be freed by a
// publication during the save.
bool SaveOptions(TRegistryE& Store) { return SaveOptionsTo(Store, *CurrentOptions()); }

bool OpenSettingsKey(TRegistryE& Store) {
    Store.SetRootKey(RegRoot::CurrentUser);
    for (std::string_view key : {kSettingsKey, kEarlierSettingsKey1, kEarlierSettingsKey2}) {
        // The first key that exists decides. If it cannot be opened the result is false, and the
        // later keys are not tried.
        if (Store.KeyExists(key)) return Store.OpenKey(key, false);
    }
    return Store.OpenKey(kSettingsKey, true);
}

bool OpenSettingsKeyForSave(TRegistryE& Store) {
    Store.SetRootKey(RegRoot::CurrentUser);
    // Settings loaded from an earlier edition's key are thus saved under the current one, which
    // OpenSettingsKey finds first at the next start.
    return Store.OpenKey(kSettingsKey, true);
}

// ---- Applying ----------------------------------------------------------------------------------

void SetChannelCountHook(std::function<void(std::int32_t)> Hook) {
    SetHook(&ApplyHooks::channelCount, std::move(Hook));
}

void SetClientConnectionCountHook(std::function<void(std::int32_t)> Hook) {
    SetHook(&ApplyHooks::clientConnections, std::move(Hook));
}

void SetCookieStoreHook(std::function<bool(bool)> Hook) {
    SetHook(&ApplyHooks::cookieStore, std::move(Hook));
}

void SetConnRetriesHook(std::function<void(std::int32_t)> Hook) {
    SetHook(&ApplyHooks::connRetries, std::move(Hook));
}

void SetSpeedBudgetHook(std::function<void(std::int32_t)> Hook) {
    SetHook(&ApplyHooks::speedBudget, std::move(Hook));
}

void SetDefaultDocHook(std::function<void(const std::string&)> Hook) {
    SetHook(&ApplyHooks::defaultDoc, std::move(Hook));
}

void RaiseIEConnectionLimits(std::int32_t N) {
    // The limits are read from the store, and those below N written together in one
    // transaction (with the keys they need).
    const auto db = RegistryDatabase::Default();
    std::vector<RegWrite> writes;
    const std::string_view inet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    const std::string_view feature =
        "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\";
    const std::string program = ProgramFileName();
    const auto below = [&](const std::string& Key, std::string_view Name) {
        const auto stored = db->GetValue(RegRoot::CurrentUser, Key, Name);
        // A missing value or one of another type counts as -1, so it is below any N from 0 up. A
        // stored 20 with N = 10 is left alone, as limits are raised and not lowered.
        return (stored ? RegDWordOf(*stored).value_or(-1) : -1) < N;
    };
    const RegValue value{RegType::DWord, RegDWordBytes(N)};
    const std::string inetKey = NormalizeRegKeyPath(inet);
    // Only the first value of the pair is compared; the one for HTTP 1.0 servers is written along
    // with it.
    if (below(inetKey, "MaxConnectionsPerServer")) {
        writes.push_back({inetKey, "MaxConnectionsPerServer", value});
        writes.push_back({inetKey, "MaxConnectionsPer1_0Server", value});
    }
    // Under the feature keys the value is named after the program's file, so without that name
    // there is nothing to set.
    if (!program.empty()) {
        const std::string perServer =
            NormalizeRegKeyPath(std::string(feature) + "FEATURE_MAXCONNECTIONSPERSERVER");
        const std::string per10Server =
            NormalizeRegKeyPath(std::string(feature) + "FEATURE_MAXCONNECTIONSPER1_0SERVER");
        if (below(perServer, program)) {
            writes.push_back({perServer, program, value});
            writes.push_back({per10Server, program, value});
        }
    }
    if (!writes.empty()) (void)db->SetValues(RegRoot::CurrentUser, writes);
}

void ApplyOptions(bool CheckRoot) {
    ApplyHooks hooks;
    {
        // The hooks are copied so that they run without the mutex; a hook may then register or
        // remove hooks without a deadlock.
        std::lock_guard<std::mutex> lock(HooksMutex());
        hooks = Hooks();
    }
    // One snapshot serves the whole function, so the values handed out belong together even if
    // another record is published meanwhile.
    auto o = CurrentOptions();

    if (hooks.channelCount) hooks.channelCount(o->HTTPCount);
    if (hooks.clientConnections) hooks.clientConnections(o->HTTPCount);
    RaiseIEConnectionLimits(o->HTTPCount);
    bool cookies = o->IECookies;
    if (hooks.cookieStore) cookies = hooks.cookieStore(o->IECookies);
    // Loading already replaces negative counts, but a record published directly can still hold
    // one.
    if (hooks.connRetries) hooks.connRetries(o->ConnRetries < 0 ? 0 : o->ConnRetries);
    if (hooks.speedBudget) {
        // A speed mode outside the four levels means no limit.
        bool valid = o->SpeedMode >= 0 && o->SpeedMode < static_cast<int>(o->Speeds.size());
        // With the default speeds, mode 1 gives 3096 and mode 3 gives -1024, which the limiter
        // takes as no limit.
        hooks.speedBudget(valid ? o->Speeds[static_cast<size_t>(o->SpeedMode)] : 0);
    }
    if (hooks.defaultDoc) hooks.defaultDoc(o->DefaultDoc);
    SetMapDefaultDocument(o->DefaultDoc);
    SetMapCacheLimit(o->MPXCacheMax);

    std::string root = o->PathPrefix;
    // Only paths of the form "D:\..." are checked; network and relative paths are taken as they
    // are. The length test comes first because the characters at 0 to 2 are read after it.
    if (CheckRoot && root.size() > 2 &&
        ((root[0] >= 'a' && root[0] <= 'z') || (root[0] >= 'A' && root[0] <= 'Z')) &&
        root[1] == ':' && root[2] == '\\') {
        // A drive path: when neither its drive nor the folder can be reached, the default
        // download root takes over, provided the folder it lies in exists.
        if (!DriveReady(root.substr(0, 3)) && !DirectoryExistsW(root)) {
            std::string fallback = DefaultDownloadRoot();
            // Finds the folder above the default root: "C:\Data\Sites\" loses its last backslash
            // and is then cut after the one before, giving "C:\Data\". With no backslash left,
            // rfind gives npos, npos + 1 is 0, and the empty parent keeps the old root.
            std::string parent = fallback.substr(0, fallback.size() - 1);
            parent = parent.substr(0, parent.rfind('\\') + 1);
            if (!parent.empty() && DirectoryExistsW(parent)) root = fallback;
        }
    }
    SetDownloadRoot(root);

    // Publishing only on a difference spares the threads a needless refresh of their snapshots.
    if (cookies != o->IECookies || root != o->PathPrefix) {
        // Sets just these two fields in the latest record, so other changes published since the
        // snapshot was taken survive.
        UpdateOptions([&](ProgramOptions& O) {
            O.IECookies = cookies;
            O.PathPrefix = root;
        });
    }
}

}  // namespace tw
