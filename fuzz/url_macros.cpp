// The URL macro expander on arbitrary templates. The input is the template, then optionally a
// line feed and a reference URL, then more lines that become variables. "@F" in the template
// stands for a small file that the project names. Besides running clean, the expansion must
// respect its caps.
#include "foundation/url_macros.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "foundation/datetime.h"
#include "foundation/string_list.h"

namespace {

// Path of the file that "@F" stands for, set once before the first input and read again by the
// exit handler.
std::string g_file;

// The search resumes behind the inserted text, so a replacement that itself contains the pattern
// is not replaced again. The pattern must not be empty: it would match at every position and the
// loop would never end.
void Replace(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The process id keeps fuzzing processes that run side by side from sharing, or deleting, each
    // other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("tw-fuzz-macros-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    g_file = (dir / "lines.txt").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any input reads it. The "@F" in its last line stays literal, as only templates go through
    // Replace.
    std::ofstream(g_file, std::ios::binary) << "\xEF\xBB\xBF"
                                               "one\r\n{:1..3}\n{:#f*2}\n\n{:file=@F}\n";
    // Registered after g_file was constructed, so the handler runs before that string is
    // destroyed.
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(g_file).parent_path()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t nl = in.find('\n');
    // Without a line feed nl is npos and the whole input is the template. "a\nb\nc" gives template
    // "a", reference "b" and the variable line "c".
    std::string templ(in.substr(0, nl));
    Replace(templ, "@F", g_file);
    std::string_view ref;
    tw::TStringList vars;
    if (nl != std::string_view::npos) {
        std::string_view rest = in.substr(nl + 1);
        nl = rest.find('\n');
        ref = rest.substr(0, nl);
        if (nl != std::string_view::npos) vars.SetText(rest.substr(nl + 1));
    }

    tw::TStringList servers, folders, files;
    servers.AddObjectInt("www.a.com", 0);
    servers.AddObjectInt("a.com", 1);
    folders.Add("/d/{:1..2}/");
    files.Add("f{:x=1}.htm");

    tw::UrlMacroSources src;
    src.servers = &servers;
    src.folders = &folders;
    src.fileNames = &files;
    src.namedFiles = {g_file};
    // A fixed time makes an input expand the same way on every run, so a failure can be
    // reproduced.
    src.clock = [] { return tw::EncodeDateTime(2024, 3, 5, 14, 7, 9); };
    src.limits.maxResults = 2000;
    src.limits.maxWork = 2'000'000;
    src.limits.maxTextLength = 65536;

    // Taken from the length, so no input byte is spent on it; appending one byte switches the
    // mode.
    const bool collect = size % 2 == 0;
    tw::TStringList results;
    std::string expanded;
    tw::ExpandUrlMacros(templ, collect, &results, nullptr,
                        tw::EncodeDateTime(2020, 2, 29, 23, 59, 59), ref, vars, src, expanded);
    if (static_cast<std::size_t>(results.Count()) > src.limits.maxResults) std::abort();
    if (!collect && results.Count() != 0) std::abort();
    // Measured against the template after "@F" was replaced: 10 bytes may expand to 65546 at most.
    if (expanded.size() > templ.size() + src.limits.maxTextLength) std::abort();
    return 0;
}
