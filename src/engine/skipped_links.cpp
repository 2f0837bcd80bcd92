#include "engine/skipped_links.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "foundation/hash_strings.h"
#include "store/project.h"

namespace tw {

namespace {

struct TSkipped {
    std::mutex Lock;
    // By the project's serial number: the keys of the URLs refused in its run.
    std::unordered_map<std::uint64_t, std::unordered_set<std::uint64_t>> ByProject;
};

TSkipped& Skipped() {
    static TSkipped S;
    return S;
}

}  // namespace

void NoteSkippedLink(const TDClass& Project, std::string_view Url) {
    const std::size_t Hash = Url.find('#');
    const std::uint64_t Key = THashStrings::KeyOf(Url.substr(0, Hash));
    TSkipped& S = Skipped();
    const std::lock_guard<std::mutex> Hold(S.Lock);
    S.ByProject[Project.Serial()].insert(Key);
}

std::int64_t SkippedLinkCount(const TDClass& Project) {
    TSkipped& S = Skipped();
    const std::lock_guard<std::mutex> Hold(S.Lock);
    const auto It = S.ByProject.find(Project.Serial());
    return It == S.ByProject.end() ? 0 : std::int64_t(It->second.size());
}

void ForgetSkippedLinks(const TDClass& Project) {
    TSkipped& S = Skipped();
    const std::lock_guard<std::mutex> Hold(S.Lock);
    S.ByProject.erase(Project.Serial());
}

}  // namespace tw
