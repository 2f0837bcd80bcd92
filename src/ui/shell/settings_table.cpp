/*
 * Holds the shell's settings in two arrays, one of integers and one of texts, both indexed by
 * TSetting and described by the table kDefs. The constructor fills in defaults, ReadFrom lays the
 * stored values over them, and WriteTo stores the current ones; TakeInstallerValues belongs after
 * ReadFrom, because it adjusts the version-check interval it finds. The remaining functions parse
 * and format single values such as column widths, GUIDs and day numbers.
 */
#include "ui/shell/settings_table.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>

#include "foundation/datetime.h"
#include "foundation/password_hash.h"
#include "foundation/program_options.h"
#include "foundation/settings_store.h"
#include "foundation/strsearch.h"
#include "platform/digest.h"
#include "platform/registry.h"

namespace tw {

namespace {

// The macro list expands into one row per setting. Rows must stand in the order of the TSetting
// enumerators, because SettingDef uses the enumerator's value as the row index.
constexpr std::array<TSettingDef, kSettingCount> kDefs = {{
#define TW_SETTING_ROW(Id, Name, Type, IntDefault, TextDefault, Lo, Hi, Range, Access) \
    {TSetting::Id,      Name, TSettingType::Type,   IntDefault,                   \
     TextDefault,       Lo,   Hi,                   TSettingRange::Range,         \
     TSettingAccess::Access},
    TW_SHELL_SETTINGS(TW_SETTING_ROW)
#undef TW_SETTING_ROW
}};

// Ports the BitTorrent listener takes at random on a first start.
constexpr std::int32_t kFirstBtPort = 10000;
// Both ends of the port range can be drawn, as uniform_int_distribution includes its upper bound.
constexpr std::int32_t kLastBtPort = 64999;
// "Progress.Widths" when the stored first width is below 2.
constexpr std::array<std::int32_t, 5> kDefaultConnectionWidths = {70, 77, 70, 150, 700};

std::mt19937_64& Random() {
    static std::mt19937_64 R{std::random_device{}()};
    return R;
}

std::int32_t Ranged(const TSettingDef& D, std::int32_t V) {
    // A value inside Lo..Hi passes unchanged. With limits 1 and 10, a stored 50 becomes 10 under
    // Clamp and IntDefault under Default, and stays 50 under Any.
    if (V >= D.Lo && V <= D.Hi) return V;
    switch (D.Range) {
        case TSettingRange::Any: return V;
        case TSettingRange::Clamp: return V < D.Lo ? D.Lo : D.Hi;
        case TSettingRange::Default: return D.IntDefault;
    }
    return V;
}

std::string Hex(std::string_view Bytes) { return DigestToHex(Bytes); }



}  // namespace

const std::array<TSettingDef, kSettingCount>& SettingDefs() { return kDefs; }

const TSettingDef& SettingDef(TSetting Id) { return kDefs[std::size_t(Id)]; }

// Case is ignored. The pointer leads into the static table, so it stays valid and the caller does
// not own it; an unknown name gives null.
const TSettingDef* FindSettingDef(std::string_view Name) {
    const std::string Lower = LowerAscii(Name);
    for (const auto& D : kDefs)
        if (LowerAscii(D.Name) == Lower) return &D;
    return nullptr;
}

TShellSettings::TShellSettings(std::string DataFolder) : dataFolder_(std::move(DataFolder)) {
    for (const auto& D : kDefs) {
        ints_[std::size_t(D.Id)] = D.IntDefault;
        texts_[std::size_t(D.Id)] = std::string(D.TextDefault);
    }
    // These three defaults are computed at run time and so replace the table's. They are set
    // before any ReadFrom, so a stored value still wins where the setting may be read.
    SetInt(TSetting::BTSrvPort,
           std::uniform_int_distribution<std::int32_t>(kFirstBtPort, kLastBtPort)(Random()));
    SetInt(TSetting::NVLastCheck, TodayDayNumber());
    SetText(TSetting::CurrentDir, dataFolder_);
}

std::int32_t TShellSettings::Int(TSetting Id) const { return ints_[std::size_t(Id)]; }

const std::string& TShellSettings::Text(TSetting Id) const { return texts_[std::size_t(Id)]; }

// Stores the value as given: the limits in the table are applied by ReadFrom, not here.
void TShellSettings::SetInt(TSetting Id, std::int32_t V) { ints_[std::size_t(Id)] = V; }

void TShellSettings::SetText(TSetting Id, std::string V) { texts_[std::size_t(Id)] = std::move(V); }

std::vector<TSettingProblem> TShellSettings::ReadFrom(TRegistryE& Store) {
    std::vector<TSettingProblem> Problems;
    // Every value of the key is read with one statement rather than one read per setting.
    Store.HoldValues();
    // The destructor ends the hold on every way out of the function, an exception included.
    struct TRelease {
        TRegistryE& Store;
        ~TRelease() { Store.ReleaseValues(); }
    } Release{Store};
    for (const auto& D : kDefs) {
        // A setting that is skipped or absent keeps what the object already holds, which is the
        // default only on a first read.
        if (D.Access == TSettingAccess::WriteOnly || !Store.ValueExists(D.Name)) continue;
        const std::size_t I = std::size_t(D.Id);
        try {
            switch (D.Type) {
                case TSettingType::Int:
                    ints_[I] = Ranged(D, Store.ReadInteger(D.Name));
                    break;
                case TSettingType::Bool:
                    ints_[I] = Store.ReadBool(D.Name) ? 1 : 0;
                    break;
                case TSettingType::Text:
                    texts_[I] = Store.ReadString(D.Name);
                    break;
            }
        } catch (const std::exception& E) {
            // The value keeps its default; the others are still read.
            Problems.push_back({std::string(D.Name), E.what()});
        }
    }
    // Runs after the loop, so it sees the stored texts, or the present ones where nothing was
    // read. The results stay in memory until WriteTo.
    SetText(TSetting::Protection, UpgradeProtection(Text(TSetting::Protection)));
    SetText(TSetting::HP, UpgradeServerPassword(Text(TSetting::HP)));
    return Problems;
}

// One failed write does not end the loop: the remaining settings are still written, and the answer
// is false if at least one failed.
bool TShellSettings::WriteTo(TRegistryE& Store, const std::vector<TSetting>& Skip) const {
    bool Ok = true;
    for (const auto& D : kDefs) {
        if (D.Access == TSettingAccess::ReadOnly) continue;
        if (std::find(Skip.begin(), Skip.end(), D.Id) != Skip.end()) continue;
        const std::size_t I = std::size_t(D.Id);
        try {
            switch (D.Type) {
                case TSettingType::Int: Store.WriteInteger(D.Name, ints_[I]); break;
                case TSettingType::Bool: Store.WriteBool(D.Name, ints_[I] != 0); break;
                case TSettingType::Text: Store.WriteString(D.Name, texts_[I]); break;
            }
        } catch (const std::exception&) {
            Ok = false;
        }
    }
    return Ok;
}

// ---- Values with rules of their own -------------------------------------------------------------

std::int32_t ClampToDesktop(std::int32_t V, std::int32_t Lo, std::int32_t Hi) {
    // A value out of range becomes 0 and not the nearer limit: 5000 within 0..1920 gives 0.
    return (V < Lo || V > Hi) ? 0 : V;
}

std::array<std::int32_t, 5> ConnectionColumnWidths(std::string_view Text) {
    std::array<std::int32_t, 5> W{};
    std::size_t Start = 0;
    // At most five parts are read and later ones ignored. After the last part Start is one past
    // the size, which ends the loop, so "80,,60" gives 80, 0, 60, 0, 0.
    for (std::size_t K = 0; K < W.size() && Start <= Text.size(); ++K) {
        std::size_t Comma = Text.find(',', Start);
        if (Comma == std::string_view::npos) Comma = Text.size();
        const std::string_view Part = TrimBlanks(Text.substr(Start, Comma - Start));
        std::int32_t V = 0;
        const auto R = std::from_chars(Part.data(), Part.data() + Part.size(), V);
        W[K] = (R.ec == std::errc() && R.ptr == Part.data() + Part.size()) ? V : 0;
        Start = Comma + 1;
    }
    // A bad first width replaces the whole row, so valid later widths are dropped with it.
    if (W[0] < 2) W = kDefaultConnectionWidths;
    return W;
}

// Writes the form ConnectionColumnWidths reads; an empty list gives an empty text.
std::string JoinWidths(const std::vector<std::int32_t>& Widths) {
    std::string S;
    for (std::size_t I = 0; I < Widths.size(); ++I) {
        if (I) S += ',';
        S += std::to_string(Widths[I]);
    }
    return S;
}

bool WellFormedGuid(std::string_view G) {
    // The length is tested first, which makes the fixed positions valid to index. Only length,
    // braces and dashes are checked, not the characters between them.
    return G.size() == 38 && G.front() == '{' && G.back() == '}' && G[9] == '-' && G[14] == '-' &&
           G[19] == '-' && G[24] == '-';
}

std::string NewGuid() {
    // Sixteen bytes give 32 hex digits, cut 8-4-4-4-12; with four dashes and two braces that makes
    // the 38 characters WellFormedGuid expects.
    const std::string B = Hex(RandomBytes(16));
    std::string G = "{" + B.substr(0, 8) + "-" + B.substr(8, 4) + "-" + B.substr(12, 4) + "-" +
                    B.substr(16, 4) + "-" + B.substr(20, 12) + "}";
    for (auto& C : G) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return G;
}

std::int32_t ApplyInstallerVersionCheck(std::int32_t NVCheck, std::int32_t Choice) {
    // The sign switches the check on or off and the size keeps the days, since VersionCheckDue
    // needs a value above 0. Choice 1 turns 7 into -7 and 0 into -30; choice 30 turns -7 back into
    // 7; other choices change nothing.
    const std::int32_t Magnitude = NVCheck == 0 ? 30 : (NVCheck < 0 ? -NVCheck : NVCheck);
    if (Choice == 1) return -Magnitude;
    if (Choice == 30) return Magnitude;
    return NVCheck;
}

bool TakeInstallerValues(TShellSettings& Settings, TRegistryE& Store) {
    auto& Db = Store.Reg().Database();
    const std::string Key = NormalizeRegKeyPath(kMakerKey);
    bool Language = false;
    if (auto V = Db.TakeValue(RegRoot::CurrentUser, Key, "InstLang",
                              RegTypeBit(RegType::String) | RegTypeBit(RegType::ExpandString))) {
        // An empty text counts as no choice: the language is left alone and the answer stays
        // false.
        if (!V->data.empty()) {
            Settings.SetText(TSetting::CurrentLanguage, V->data);
            try {
                Store.WriteString("CurrentLanguage", V->data);
            } catch (const std::exception&) {
                // Written again by the next save.
            }
            Language = true;
        }
    }
    if (auto V = Db.TakeValue(RegRoot::CurrentUser, Key, "InstZqNVCheck", RegTypeBit(RegType::DWord))) {
        std::int32_t Choice = 0;
        // The four bytes are joined lowest first, each made unsigned so that one above 0x7F does
        // not spread its sign bit. Data of another length leaves Choice at 0, which changes
        // nothing.
        if (V->data.size() == 4)
            Choice = std::int32_t(std::uint32_t(std::uint8_t(V->data[0])) |
                                  std::uint32_t(std::uint8_t(V->data[1])) << 8 |
                                  std::uint32_t(std::uint8_t(V->data[2])) << 16 |
                                  std::uint32_t(std::uint8_t(V->data[3])) << 24);
        Settings.SetInt(TSetting::NVCheck, ApplyInstallerVersionCheck(Settings.Int(TSetting::NVCheck), Choice));
        // A failed write here is dropped, as the new value is already in Settings and WriteTo can
        // store it later.
        if (Choice > 0) {
            try {
                Store.WriteInteger("NVCheck", Settings.Int(TSetting::NVCheck));
            } catch (const std::exception&) {
            }
        }
    }
    return Language;
}

// The cast drops the time of day, leaving the whole day number that VersionCheckDue adds the
// interval to.
std::int32_t TodayDayNumber() { return std::int32_t(Now()); }

}  // namespace tw
