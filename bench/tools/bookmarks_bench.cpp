// Bookmark reader benchmark tool: reads one browser's store as the program does (places.sqlite
// copied with its log and read, "Bookmarks" parsed as JSON, a bookmark HTML file parsed) and
// prints the links it found; the exit status is 1 when the store could not be read whole.
//
// usage: tw_bookmarks_bench <store file>
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "tools/bookmarks/bookmarks.h"

namespace {

std::size_t Links(const tw::TBookmarkNode& Node) {
    std::size_t N = Node.Kind == tw::TBookmarkNode::TKind::Link ? 1 : 0;
    for (const auto& Child : Node.Children) N += Links(Child);
    return N;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tw_bookmarks_bench <store file>\n");
        return 2;
    }
    const tw::TBookmarkRead Read = tw::ReadBookmarkFile(argv[1]);
    std::printf("%zu\n", Links(Read.Root));
    if (!Read.Ok()) std::fprintf(stderr, "%s\n", Read.Error.c_str());
    return Read.Ok() ? 0 : 1;
}
