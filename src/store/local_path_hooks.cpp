// Hooks and host names that the local path scheme reads.
#include "store/local_path_hooks.h"

#include <atomic>
#include <memory>

#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "store/url_filter_data.h"

namespace tw {

namespace {

// Published as immutable snapshots: readers on any thread take the current one.
struct HookState {
    std::atomic<std::shared_ptr<const TSubstitutionHook>> Substitution;
    std::atomic<std::shared_ptr<const TArchiveUnwrapHook>> ArchiveUnwrap;
    std::atomic<std::shared_ptr<const std::vector<std::string>>> ShopHosts{
        std::make_shared<const std::vector<std::string>>()};
};

HookState& State() {
    static auto* S = new HookState();
    return *S;
}

}  // namespace

void SetSubstitutionHook(TSubstitutionHook Hook) {
    State().Substitution.store(Hook ? std::make_shared<const TSubstitutionHook>(std::move(Hook))
                                    : nullptr);
}

void SetArchiveUnwrapHook(TArchiveUnwrapHook Hook) {
    State().ArchiveUnwrap.store(Hook ? std::make_shared<const TArchiveUnwrapHook>(std::move(Hook))
                                     : nullptr);
}

void RunSubstitutions(std::string& Url, const TStringList& Rules, bool KindX, bool ApplyAll) {
    // No rules, nothing to rewrite: the hook is not fetched (every parser thread asks per link).
    if (Rules.Empty()) return;
    if (const auto Hook = State().Substitution.load()) (*Hook)(Url, Rules, KindX, ApplyAll);
}

void RunArchiveUnwrap(std::string& Url) {
    if (const auto Hook = State().ArchiveUnwrap.load()) (*Hook)(Url);
}

std::shared_ptr<const std::vector<std::string>> ShopSessionHosts() {
    return State().ShopHosts.load();
}

void SetShopSessionHosts(std::vector<std::string> Hosts) {
    for (std::string& H : Hosts) H = LowerAscii(H);
    State().ShopHosts.store(std::make_shared<const std::vector<std::string>>(std::move(Hosts)));
}

std::string WebArchiveHost() { return CurrentHostTables()->WebArchiveHost; }

}  // namespace tw
