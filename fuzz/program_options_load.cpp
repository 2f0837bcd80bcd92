// Loads program options from a settings key filled with arbitrary typed values, then saves them.
// Input: records of [value name index][registry type][length][bytes...].
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/program_options.h"

namespace {

// Every value name the loader reads, old ones included ("TempDirectory" is left out: loading it
// probes the named folder with a file).
const char* const kNames[] = {
    "PathPrefix",   "UseProxy",        "ProxyType",      "TimeOut",     "ProxyAddr",
    "ProxyPort",    "FTPProxy",        "FTPPrxAddr",     "FTPPrxPort",  "RTSPProxy",
    "RTSPPrxAddr",  "RTSPPrxPort",     "HTTPCount",      "DefaultDoc",  "OnDrop",
    "AcceptDrop",   "SysTray",         "NPause",         "Pause",       "NRndPause",
    "RndPause",     "ZeroRndPause",    "HTTPStart",      "HTTPPort",    "LogFilters",
    "FConnect",     "FProgress",       "FDisconnect",    "FDetails",    "FQueue",
    "FRejects",     "FIntWebSrv",      "LogClear",       "LogLimit",    "EntryName",
    "AConnect",     "ADisconnect",     "AShutdown",      "AShutExtra",  "AClose",
    "AHangupAt",    "ACloseAt",        "ADiscTime",      "ALogin",      "APassword",
    "AEDial",       "AEHangup",        "Retries",        "Retry",       "UseLog",
    "LogTime",      "TrackLog",        "ConnRetries",    "DiskSpace",   "DDs",
    "IECookies",    "FTPPasv",         "TranslateCOM",   "SMTPHost",    "CompletionReport",
    "ReportString", "ReportMore",      "ReportDetailed", "ReportStats", "Speeds",
    "SpeedMode",    "ParsingPriority", "DirOverload",    "ParsingMax",  "HTTPUser",
    "HTTPPass",     "FTPUser",         "FTPPass",        "RTSPUser",    "RTSPPass",
    "SetFMDate",    "NTLMProxy",       "UAgent",         "ClientID",    "AcceptGZIP",
    "OvrSymbol",    "MaxOvrFiles",     "MPXCacheMax"};
constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);
// The record loop picks from this table with a literal % 6, so a type added or removed here needs
// that number changed too.
const tw::RegType kTypes[] = {tw::RegType::String, tw::RegType::ExpandString, tw::RegType::Binary,
                              tw::RegType::DWord,  tw::RegType::MultiString,  tw::RegType::None};

}  // namespace

// Runs two rounds: fuzzed values are loaded into options, then those options are saved to a second
// database and loaded again. The comparison is between the two loaded sets, not with the raw
// input, since the loader may adjust what it reads.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    auto db = tw::RegistryDatabase::OpenInMemory();
    // Direct database calls take the normalized path, while the TRegistryE objects below are given
    // kSettingsKey as it stands.
    const std::string key = tw::NormalizeRegKeyPath(tw::kSettingsKey);
    db->CreateKey(tw::RegRoot::CurrentUser, key);
    size_t i = 0;
    // A record needs its three header bytes; one or two bytes left at the end are ignored.
    while (i + 3 <= size) {
        const char* name = kNames[data[i] % kNameCount];
        tw::RegType type = kTypes[data[i + 1] % 6];
        size_t len = data[i + 2];
        i += 3;
        // A length beyond the input is cut to what remains: in a 10-byte input whose first record
        // claims 200 bytes, i is 3 and len becomes 7. A length of 0 stores an empty value.
        if (len > size - i) len = size - i;
        std::string_view bytes(reinterpret_cast<const char*>(data + i), len);
        i += len;
        db->SetValue(tw::RegRoot::CurrentUser, key, name, type, bytes);
    }
    tw::TRegistryE store(db);
    store.OpenKey(tw::kSettingsKey, false);
    tw::ProgramOptions options;
    // Defaults go in before the load, so a setting the input doesn't name still has a defined
    // value.
    tw::DefaultOptions(options);
    tw::LoadOptionsFrom(store, options);

    // The second database starts empty, so the reload sees just what SaveOptionsTo wrote and no
    // leftover of the fuzzed values.
    auto out = tw::RegistryDatabase::OpenInMemory();
    tw::TRegistryE saved(out);
    saved.OpenKey(tw::kSettingsKey, true);
    tw::SaveOptionsTo(saved, options);
    tw::ProgramOptions again;
    tw::DefaultOptions(again);
    tw::LoadOptionsFrom(saved, again);
    // What was saved loads back to the same values.
    if (again.HTTPCount != options.HTTPCount || again.PathPrefix != options.PathPrefix ||
        again.HTTPPass != options.HTTPPass || again.Speeds != options.Speeds ||
        again.DDs.IndexOf(again.PathPrefix) < 0) {
        // Reached when one of the four compared fields changed over the round trip, or when the
        // reloaded DDs list lacks the reloaded PathPrefix. Other options are not compared.
        __builtin_trap();
    }
    return 0;
}
