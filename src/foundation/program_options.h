// ProgramOptions: the one process-wide record of program options that every subsystem reads,
// with its defaults, its loading from and saving to the settings store, and ApplyOptions, which
// hands the values that other parts keep to those parts.
//
// The record is published as an immutable snapshot: readers on any thread take
// CurrentOptions() and read fields of it without a lock; writers (the main thread) build a new
// record and replace the snapshot with PublishOptions or UpdateOptions. A snapshot a reader
// holds never changes under it.
//
// Parts above the foundation (queue manager, HTTP client, cookie store, traffic limiter, URL
// map files) register small hooks that ApplyOptions calls; without a hook the step is skipped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/datetime.h"
#include "foundation/settings_store.h"
#include "foundation/string_list.h"

namespace tw {

// The program's settings key under HKEY_CURRENT_USER.
inline constexpr std::string_view kSettingsKey = "SOFTWARE\\Brevlin\\Tarnwell\\Parameters";
// The settings keys of the two earlier editions, in the order they are tried.
inline constexpr std::string_view kEarlierSettingsKey1 =
    "SOFTWARE\\Brevlin\\Tarnwell Pro\\Parameters";
inline constexpr std::string_view kEarlierSettingsKey2 =
    "SOFTWARE\\Brevlin\\Tarnwell Light\\Parameters";
// The maker's key under HKEY_CURRENT_USER (single-instance and installer values).
inline constexpr std::string_view kMakerKey = "Software\\Brevlin";

// Longest proxy host kept (the short-string fields).
inline constexpr size_t kMaxProxyAddrLength = 50;

struct ProgramOptions {
    std::string PathPrefix;                 // download root, with a trailing "\"
    std::string TempDirectory;              // folder for temporary files, with a trailing "\"
    bool UseProxy = false;                  // use the HTTP proxy
    std::int32_t ProxyType = 0;             // kind of the HTTP proxy (TProxyKind)
    std::int32_t TimeOut = 60000;           // request time-out, milliseconds
    std::string ProxyAddr = "192.168.1.1";  // HTTP proxy host, at most 50 characters
    std::int32_t ProxyPort = 8080;
    std::int32_t FTPProxy = 0;               // FTP proxy mode
    std::string FTPPrxAddr = "192.168.1.1";  // at most 50 characters
    std::int32_t FTPPrxPort = 8021;
    std::int32_t RTSPProxy = 0;               // RTSP proxy mode
    std::string RTSPPrxAddr = "192.168.1.1";  // at most 50 characters
    std::int32_t RTSPPrxPort = 554;
    std::int32_t HTTPCount = 10;             // simultaneous connections, 1..500
    std::string DefaultDoc = "default.htm";  // default document name of folders
    std::int32_t OnDrop = 0;
    bool AcceptDrop = true;
    bool SysTray = true;
    std::int32_t NPause = 1000;   // pause between requests, ms (upper bound)
    std::int32_t NRndPause = 0;   // lower bound of the random pause, ms
    bool ZeroRndPause = false;    // the pause range was given with a lower bound of 0
    bool HTTPStart = true;        // start the local web server
    std::int32_t HTTPPort = 800;  // port of the local web server
    bool FConnect = true;         // log filters (stored together as "LogFilters")
    bool FProgress = true;
    bool FDisconnect = true;
    bool FDetails = true;
    bool FQueue = true;
    bool FRejects = false;
    bool FIntWebSrv = false;
    bool LogClear = false;
    std::int32_t LogLimit = 5000;  // lines in the log view
    std::string EntryName;         // dial-up connection
    std::int32_t AConnect = 0;     // 0 no dialling, 1 internal dialer, 2 external dialer
    bool ADisconnect = false;
    std::int32_t AShutdown = 0;   // shut the system down after exit (0 or 1)
    std::int32_t AShutExtra = 0;  // bit 1: compatibility shutdown; bit 2: hibernate
    bool AClose = false;
    TDateTime AHangupAt = 0;  // time of day to stop and disconnect; 0 off
    TDateTime ACloseAt = 0;   // time of day to exit; 0 off
    std::int32_t ADiscTime = 10;
    std::string ALogin;     // dial-up user name (a secret: never logged)
    std::string APassword;  // dial-up password (a secret: never logged)
    std::string AEDial;
    std::string AEHangup;
    std::int32_t Retries = 99;  // dialling attempts
    bool UseLog = false;
    bool LogTime = false;
    bool TrackLog = true;
    std::int32_t ConnRetries = 20;  // connection retries; 1,000,000 stands for no limit
    std::int32_t DiskSpace = 50;    // minimum free space, megabytes
    TStringList DDs;                // download folders: sorted, duplicates ignored
    bool IECookies = true;          // use the shared cookie store
    bool FTPPasv = true;
    bool TranslateCOM = false;
    std::string SMTPHost = "127.0.0.1";
    std::int32_t CompletionReport = -1;
    std::string ReportString;
    std::int32_t ReportMore = 1000000000;
    bool ReportDetailed = false;
    bool ReportStats = false;
    std::array<std::int32_t, 4> Speeds{1024, 3096, 20480, -1024};  // per SpeedMode; <0 no limit
    std::int32_t SpeedMode = 3;  // 0 background, 1 low, 2 medium, 3 high
    std::int32_t ParsingPriority = 0;
    bool DirOverload = true;      // overflow folders
    std::int32_t ParsingMax = 0;  // read only
    std::string HTTPUser;         // proxy credentials (secrets: never logged)
    std::string HTTPPass;
    std::string FTPUser;
    std::string FTPPass;
    std::string RTSPUser;
    std::string RTSPPass;
    TStringList ProxyList;   // kept in the data folder's "Proxy.dat", not in the store
    bool SetFMDate = false;  // read only

    // Values that other parts own, loaded and saved here.
    bool NTLMProxy = true;             // HTTP client: alternative connection method for NTLM
    std::string UAgent;                // HTTP client: the User-Agent header
    std::string ClientID;              // streaming clients: the client identification
    bool AcceptGZIP = false;           // HTTP client: ask for gzip bodies
    std::string OvrSymbol = "%&";      // prefix of overflow folder names (read only)
    std::int32_t MaxOvrFiles = 10000;  // entries per folder before overflow (read only)
    std::int32_t MPXCacheMax = 1024;   // page-cache limit of the URL map files

    ProgramOptions();
};

// ---- The published record ---------------------------------------------------------------------

// The current snapshot; never null (the defaults until something is published).
std::shared_ptr<const ProgramOptions> CurrentOptions();

// The calling thread's current snapshot, borrowed for the view's lifetime without taking a
// share of it: the share's count is one cache line that every thread would write. The view
// lives on one thread's stack; a later read of the options on that thread (CurrentOptions or
// another view) while it lives never frees the snapshot it shows.
class OptionsView {
public:
    OptionsView();
    ~OptionsView();
    OptionsView(const OptionsView&) = delete;
    OptionsView& operator=(const OptionsView&) = delete;
    const ProgramOptions& operator*() const { return *options_; }
    const ProgramOptions* operator->() const { return options_; }

private:
    const ProgramOptions* options_;
};
// Replaces the snapshot.
void PublishOptions(ProgramOptions Options);
// Copies the current record, lets Change edit the copy and publishes it; writers are
// serialised, so two updates never lose each other's changes.
void UpdateOptions(const std::function<void(ProgramOptions&)>& Change);

// ---- Defaults, loading and saving -------------------------------------------------------------

// Sets every field to its default; DDs holds the download root alone, ProxyList is empty.
void DefaultOptions(ProgramOptions& O);
// Publishes the defaults.
void DefaultOptions();

// Reads every option present in the store (open on the settings key), converting the value
// names of earlier versions, then validates ranges. A value of the wrong type is skipped alone.
// Missing values keep their current contents. The old "Retry" value is deleted from the store.
void LoadOptionsFrom(TRegistryE& Store, ProgramOptions& O);
// LoadOptionsFrom into a copy of the current record, publishes it and calls ApplyOptions(true).
void LoadOptions(TRegistryE& Store);
// Writes the persisted values to the open key; user names and passwords in their encoded
// form. True when every value was written (a failed value does not stop the others).
bool SaveOptionsTo(TRegistryE& Store, const ProgramOptions& O);
// Writes the current record.
bool SaveOptions(TRegistryE& Store);

// Opens the settings key for reading at start-up: the current key, else the first existing
// key of an earlier edition, else the current key created. False when no key could be opened.
bool OpenSettingsKey(TRegistryE& Store);
// Opens (creating) the current settings key for saving.
bool OpenSettingsKeyForSave(TRegistryE& Store);

// The stored form of a user name or password: byte 1 followed by its nibble letters.
std::string EncodeStoredSecret(std::string_view Plain);
// The reverse; a text without the leading byte 1 is plain text and returned as it is.
std::string DecodeStoredSecret(std::string_view Stored);

// ---- Applying ----------------------------------------------------------------------------------

// Makes the current options take effect: the connection count (queue manager, HTTP client
// layer, per-server limits), the cookie store (IECookies becomes what the store reports), the
// connection retries, the speed budget of the current speed mode and the default document.
// With CheckRoot, a download root on a drive that cannot be queried and that does not exist
// becomes the default download root. Publishes the record when it changed.
void ApplyOptions(bool CheckRoot);

// Raises the per-server connection limits kept in the registry for the HTTPS layer to N.
// Failures are ignored.
void RaiseIEConnectionLimits(std::int32_t N);

// Hooks that ApplyOptions calls; an empty function removes the hook.
// The queue manager's client count (TQueueManager.SetChannelCount).
void SetChannelCountHook(std::function<void(std::int32_t)> Hook);
// The HTTP client layer's connection count.
void SetClientConnectionCountHook(std::function<void(std::int32_t)> Hook);
// Switches the shared cookie store on or off; answers the state reached.
void SetCookieStoreHook(std::function<bool(bool)> Hook);
// The HTTP client layer's connection retries (never negative).
void SetConnRetriesHook(std::function<void(std::int32_t)> Hook);
// The traffic limiter's budget per tick (0 or negative: no limit).
void SetSpeedBudgetHook(std::function<void(std::int32_t)> Hook);
// The default document name of the URL map files.
void SetDefaultDocHook(std::function<void(const std::string&)> Hook);

}  // namespace tw
