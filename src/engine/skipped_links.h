#pragma once
// Found links a project's rules refused (levels, location, file types, filters) in the current
// run, each URL counted once: the run's summary says how many were skipped. Parser threads
// note them, so every call locks; the set holds 64-bit keys of the URLs (without fragment).
#include <cstdint>
#include <string_view>

namespace tw {

class TDClass;

void NoteSkippedLink(const TDClass& Project, std::string_view Url);
// Distinct URLs noted since the project's run started.
std::int64_t SkippedLinkCount(const TDClass& Project);
// Forgets the project's links: a run starts, or the project goes.
void ForgetSkippedLinks(const TDClass& Project);

}  // namespace tw
