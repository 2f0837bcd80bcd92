// Test tool: answers many queries through the full-text index and through the plain word
// search of files, one "query TAB path" line per document found.
//
//   tw_fulltext_probe search <index folder> <queries file>
//   tw_fulltext_probe words <files list> <queries file>
//
// The queries file holds one query a line in the content search's syntax (a phrase in double
// quotes). "search" sends each as a search request to the search thread; "words" runs
// FindWordsInFile (any word, HTML turned into text) over every file of the list.
#include <QCoreApplication>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "server/index_threads.h"
#include "server/text_extract.h"

namespace {

std::vector<std::string> ReadLines(const char* File) {
    std::vector<std::string> Out;
    std::ifstream In(File, std::ios::binary);
    std::string Line;
    while (std::getline(In, Line)) {
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (!Line.empty()) Out.push_back(Line);
    }
    return Out;
}

int Search(const char* Folder, const std::vector<std::string>& Queries) {
    if (!tw::InitFullTextIndex(Folder, [](const tw::TIndexReport& R) {
            std::fprintf(stderr, "report %d: %s %s\n", R.Code, R.Text.c_str(), R.Subject.c_str());
        }))
        return 1;
    for (const std::string& Q : Queries) {
        std::mutex M;
        bool Done = false;
        std::optional<std::string> Result;
        tw::StartIndexSearch("Phrase=" + Q, [&](std::optional<std::string> R) {
            std::lock_guard<std::mutex> L(M);
            Result = std::move(R);
            Done = true;
        });
        for (;;) {
            {
                std::lock_guard<std::mutex> L(M);
                if (Done) break;
            }
            tw::CheckSynchronize();
            QCoreApplication::processEvents();
        }
        if (!Result) continue;
        std::size_t From = 0;
        while (From < Result->size()) {
            const std::size_t Eol = Result->find("\r\n", From);
            const std::string Line = Result->substr(From, Eol - From);
            std::printf("%s\t%s\n", Q.c_str(), Line.substr(0, Line.find('|')).c_str());
            From = Eol + 2;
        }
    }
    tw::StopIndexThreads();
    return 0;
}

int Words(const std::vector<std::string>& Files, const std::vector<std::string>& Queries) {
    for (const std::string& Q : Queries)
        for (const std::string& F : Files) {
            tw::TFileSearch S;
            if (tw::FindWordsInFile(F, nullptr, 0, false, S, false, Q) > 0)
                std::printf("%s\t%s\n", Q.c_str(), F.c_str());
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s search|words <index folder|files list> <queries>\n",
                     argv[0]);
        return 2;
    }
    const std::string Mode = argv[1];
    const std::vector<std::string> Queries = ReadLines(argv[3]);
    if (Mode == "search") return Search(argv[2], Queries);
    if (Mode == "words") return Words(ReadLines(argv[2]), Queries);
    return 2;
}
