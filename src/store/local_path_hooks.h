// What the local path scheme needs from outside the store: the URL substitution rules and the
// unwrapping of web-archive snapshot addresses (both belong to content parsing, which installs
// them at start-up), the host names of the shops whose URLs carry session parameters, and the
// web archive's host name (from the shipped host tables).
//
// Until content parsing installs its operations, substitution rules change nothing and no
// archive address is unwrapped. Hooks are set at start-up and read from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TStringList;

// Rewrites Url in place by the rules: with KindX only the rules of kind "X", else only those
// without a kind; with ApplyAll every rule is tried, else the walk stops after the first rule
// whose mask matches.
using TSubstitutionHook =
    std::function<void(std::string& Url, const TStringList& Rules, bool KindX, bool ApplyAll)>;
// Replaces a web-archive snapshot address by the address it captured; other URLs unchanged.
using TArchiveUnwrapHook = std::function<void(std::string& Url)>;

// Installs the operations (an empty function removes one).
void SetSubstitutionHook(TSubstitutionHook Hook);
void SetArchiveUnwrapHook(TArchiveUnwrapHook Hook);

// Calls the installed operation; nothing happens without one (nor without rules).
void RunSubstitutions(std::string& Url, const TStringList& Rules, bool KindX, bool ApplyAll);
void RunArchiveUnwrap(std::string& Url);

// The hosts of shops whose URLs carry "BV_SessionID=" and "BV_EngineID=" (lower case). Empty
// until set.
std::shared_ptr<const std::vector<std::string>> ShopSessionHosts();
void SetShopSessionHosts(std::vector<std::string> Hosts);

// The web archive's host name from the shipped host tables; empty when none is known.
std::string WebArchiveHost();

}  // namespace tw
