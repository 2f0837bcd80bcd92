// Importing 50,000 bookmarks (500 folders of 100) from each store the program reads, beside a
// peer doing the least work the same store needs: SQLite stepping the same join over the same
// places.sqlite, and Qt's JSON parser reading the same "Bookmarks" file into a document. The
// goal is under a second for each import, from the file on disk to the finished tree; the whole
// search of a home folder (ReadInstalledBookmarks) reads the Firefox and the Chromium store.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QJsonDocument>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/bookmarks/bookmarks.h"

namespace fs = std::filesystem;
using namespace tw;

namespace {

// Writes the same 500 by 100 bookmarks as a Firefox database, a Chromium JSON file and an HTML
// export, then times how long the readers take to turn them into trees. The files lie in a
// temporary home folder that is made on the first call of Files() and shared by the benchmarks.
// Check and the home folder benchmark count the links that came back, so a reader that loses some
// is reported as an error. The two peers work on the same data without building a tree.
constexpr int kFolders = 500;
constexpr int kPerFolder = 100;

std::string Url(int F, int I) {
    return "https://site" + std::to_string(F) + ".example/section/page" + std::to_string(I) + ".html?ref=bench";
}
// Holds a multi-byte UTF-8 character and a bare ampersand, so the readers meet non-ASCII text and
// the HTML export has something to escape.
std::string Title(int F, int I) {
    return "Page " + std::to_string(I) + " of site " + std::to_string(F) + " \xE2\x80\x93 bookmarks & notes";
}

// Stops the whole program on an SQL error, because figures from a half-built database would mean
// nothing.
void Exec(sqlite3* Db, const std::string& Sql) {
    char* Message = nullptr;
    if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Message) != SQLITE_OK) {
        std::fprintf(stderr, "fixture: %s\n", Message ? Message : "?");
        std::abort();
    }
}

// Builds the two tables with the columns the peer's join needs. Type 2 marks a folder and type 1 a
// link; a link's fk names its row in moz_places, and parent names the folder row above it.
void WritePlaces(const fs::path& File) {
    sqlite3* Db = nullptr;
    if (sqlite3_open(File.c_str(), &Db) != SQLITE_OK) std::abort();
    // The BEGIN at the end of the table set-up keeps one transaction open until the COMMIT below.
    // Without it SQLite would commit each of the 100,500 inserted rows by itself, which is far
    // slower.
    Exec(Db,
         "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR);"
         "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER,"
         " position INTEGER, title LONGVARCHAR, guid TEXT);"
         "BEGIN;"
         "INSERT INTO moz_bookmarks VALUES (1,2,NULL,0,0,'','root________'),"
         " (2,2,NULL,1,0,'menu','menu________'),(3,2,NULL,1,1,'toolbar','toolbar_____'),"
         " (4,2,NULL,1,2,'tags','tags________'),(5,2,NULL,1,3,'unfiled','unfiled_____');");
    sqlite3_stmt* Place = nullptr;
    sqlite3_stmt* Mark = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO moz_places VALUES (?,?,?)", -1, &Place, nullptr);
    sqlite3_prepare_v2(Db, "INSERT INTO moz_bookmarks VALUES (?,?,?,?,?,?,'')", -1, &Mark, nullptr);
    // Ids start at 100 to stay clear of the fixed rows 1 to 5. Folder 0 gets 100 and its links 101
    // to 200, so folder 1 gets 201. Place ids count separately, from 1 to 50,000.
    std::int64_t Id = 100, PlaceId = 0;
    for (int F = 0; F < kFolders; ++F) {
        const std::int64_t Folder = Id++;
        sqlite3_bind_int64(Mark, 1, Folder);
        sqlite3_bind_int(Mark, 2, 2);
        // Bindings survive sqlite3_reset, so without this a folder after the first would keep the
        // place id of the link inserted before it.
        sqlite3_bind_null(Mark, 3);
        // Parent 2 is the menu row, so the 500 folders lie side by side in the bookmarks menu.
        sqlite3_bind_int64(Mark, 4, 2);
        sqlite3_bind_int(Mark, 5, F);
        const std::string Name = "Folder " + std::to_string(F);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
        // depend on how long the string lives.
        sqlite3_bind_text(Mark, 6, Name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(Mark);
        // A stepped statement must be reset before new values can be bound to it for the next row.
        sqlite3_reset(Mark);
        for (int I = 0; I < kPerFolder; ++I) {
            const std::string U = Url(F, I), T = Title(F, I);
            sqlite3_bind_int64(Place, 1, ++PlaceId);
            sqlite3_bind_text(Place, 2, U.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Place, 3, T.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(Place);
            sqlite3_reset(Place);
            sqlite3_bind_int64(Mark, 1, Id++);
            sqlite3_bind_int(Mark, 2, 1);
            sqlite3_bind_int64(Mark, 3, PlaceId);
            sqlite3_bind_int64(Mark, 4, Folder);
            sqlite3_bind_int(Mark, 5, I);
            sqlite3_bind_text(Mark, 6, T.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(Mark);
            sqlite3_reset(Mark);
        }
    }
    // Both statements are finalized before the close, since sqlite3_close refuses to close a
    // connection that still has statements.
    sqlite3_finalize(Place);
    sqlite3_finalize(Mark);
    Exec(Db, "COMMIT;");
    sqlite3_close(Db);
}

// Quotes a text for JSON by putting a backslash before quotes and backslashes. Control characters
// pass through unchanged, so callers must not hand in any; the titles and addresses made here have
// none.
std::string JsonText(const std::string& S) {
    std::string Out = "\"";
    for (char C : S) {
        if (C == '"' || C == '\\') Out += '\\';
        Out += C;
    }
    return Out + "\"";
}

// Writes the JSON by hand in one pass. A folder's id follows its children, so the links take the
// lower numbers: the first folder's links get 10 to 109 and the folder itself 110. The three roots
// use 1 to 3, below that range.
std::string ChromiumJson() {
    std::ostringstream J;
    J << "{\"checksum\":\"0\",\"roots\":{\"bookmark_bar\":{\"children\":[";
    int Id = 10;
    for (int F = 0; F < kFolders; ++F) {
        if (F) J << ",";
        J << "{\"children\":[";
        for (int I = 0; I < kPerFolder; ++I) {
            if (I) J << ",";
            J << "{\"date_added\":\"13300000000000000\",\"id\":\"" << Id++ << "\",\"name\":" << JsonText(Title(F, I))
              << ",\"type\":\"url\",\"url\":" << JsonText(Url(F, I)) << "}";
        }
        J << "],\"id\":\"" << Id++ << "\",\"name\":\"Folder " << F << "\",\"type\":\"folder\"}";
    }
    J << "],\"id\":\"1\",\"name\":\"Bookmarks bar\",\"type\":\"folder\"},"
         "\"other\":{\"children\":[],\"id\":\"2\",\"name\":\"Other bookmarks\",\"type\":\"folder\"},"
         "\"synced\":{\"children\":[],\"id\":\"3\",\"name\":\"Mobile bookmarks\",\"type\":\"folder\"}},\"version\":1}";
    return J.str();
}

std::string BookmarksHtml() {
    std::ostringstream H;
    H << "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
         "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    for (int F = 0; F < kFolders; ++F) {
        H << "    <DT><H3 ADD_DATE=\"1700000000\">Folder " << F << "</H3>\n    <DL><p>\n";
        for (int I = 0; I < kPerFolder; ++I) {
            std::string T = Title(F, I);
            // The search goes on one past the ampersand just written, so the one in "&amp;" is not
            // escaped again. In "a & b" the hit is at 2, and the next search starts at 3 and finds
            // nothing.
            for (std::size_t P = T.find('&'); P != std::string::npos; P = T.find('&', P + 1)) T.replace(P, 1, "&amp;");
            H << "        <DT><A HREF=\"" << Url(F, I) << "\" ADD_DATE=\"1700000000\">" << T << "</A>\n";
        }
        H << "    </DL><p>\n";
    }
    H << "</DL><p>\n";
    return H.str();
}

void WriteText(const fs::path& File, const std::string& Text) {
    fs::create_directories(File.parent_path());
    // The temporary stream closes at the end of this statement, so the text is handed to the
    // system before a benchmark opens the file.
    std::ofstream(File, std::ios::binary) << Text;
}

// A home folder with a Firefox profile and a Chromium profile, each holding the 50,000.
struct Fixture {
    fs::path Home;
    fs::path Places, Json, Html;
    // JsonBytes keeps the text in memory so that Qt's parser can be timed without reading the
    // disk.
    std::string JsonBytes, HtmlBytes;
    Fixture() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char Template[] = "/tmp/tw-bookmarks-bench-XXXXXX";
        if (!mkdtemp(Template)) std::abort();
        Home = Template;
        const fs::path Profile = Home / ".mozilla" / "firefox" / "bench.default";
        // The profile folder has to exist before WritePlaces runs, since SQLite creates a missing
        // file but not a missing folder.
        fs::create_directories(Profile);
        // Path is relative to the folder of profiles.ini and must match the profile folder's name
        // above, or a search that starts from this file would not reach places.sqlite.
        WriteText(Home / ".mozilla" / "firefox" / "profiles.ini",
                  "[Profile0]\nName=default\nIsRelative=1\nPath=bench.default\nDefault=1\n");
        Places = Profile / "places.sqlite";
        WritePlaces(Places);
        JsonBytes = ChromiumJson();
        Json = Home / ".config" / "chromium" / "Default" / "Bookmarks";
        WriteText(Json, JsonBytes);
        HtmlBytes = BookmarksHtml();
        Html = Home / "bookmarks.html";
        WriteText(Html, HtmlBytes);
    }
    ~Fixture() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code Ec;
        fs::remove_all(Home, Ec);
    }
};

Fixture& Files() {
    static Fixture F;
    return F;
}

// Counts links through the whole tree by recursion; a folder adds nothing itself, just what its
// children hold.
std::size_t Links(const TBookmarkNode& N) {
    std::size_t Count = N.Kind == TBookmarkNode::TKind::Link ? 1 : 0;
    for (const TBookmarkNode& C : N.Children) Count += Links(C);
    return Count;
}

// Fails the benchmark unless the read succeeded and gave exactly 500 * 100 = 50,000 links. It is
// called inside the timed loops, so this walk over the tree is part of the readers' figures.
void Check(benchmark::State& State, const TBookmarkRead& R) {
    const std::size_t N = Links(R.Root);
    if (!R.Ok() || N != std::size_t(kFolders * kPerFolder)) State.SkipWithError(("read " + std::to_string(N) + " links: " + R.Error).c_str());
    State.counters["links"] = double(N);
}

void BM_FirefoxPlaces(benchmark::State& State) {
    for (auto _ : State) {
        TBookmarkRead R = ReadFirefoxPlaces(Files().Places.string());
        Check(State, R);
        benchmark::DoNotOptimize(R);
    }
}
BENCHMARK(BM_FirefoxPlaces)->Unit(benchmark::kMillisecond);

// The peer: SQLite steps the reader's join over the same file and copies each row's texts.
void BM_FirefoxPlacesSqlitePeer(benchmark::State& State) {
    for (auto _ : State) {
        sqlite3* Db = nullptr;
        sqlite3_open_v2(Files().Places.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* S = nullptr;
        // The left join keeps the rows without a place, so 5 fixed rows, 500 folders and 50,000
        // links make 50,505 rows to step.
        sqlite3_prepare_v2(Db,
                           "SELECT b.id, b.type, b.parent, b.position, b.title, p.url FROM moz_bookmarks b "
                           "LEFT JOIN moz_places p ON p.id = b.fk",
                           -1, &S, nullptr);
        std::size_t Bytes = 0;
        while (sqlite3_step(S) == SQLITE_ROW) {
            std::string Title(reinterpret_cast<const char*>(sqlite3_column_text(S, 4) ? sqlite3_column_text(S, 4) : reinterpret_cast<const unsigned char*>("")));
            // Folders have no matching place and so a null url, and a std::string must not be
            // built from a null pointer; the empty text stands in.
            std::string U(reinterpret_cast<const char*>(sqlite3_column_text(S, 5) ? sqlite3_column_text(S, 5) : reinterpret_cast<const unsigned char*>("")));
            Bytes += Title.size() + U.size();
        }
        sqlite3_finalize(S);
        sqlite3_close(Db);
        benchmark::DoNotOptimize(Bytes);
    }
}
BENCHMARK(BM_FirefoxPlacesSqlitePeer)->Unit(benchmark::kMillisecond);

void BM_ChromiumJson(benchmark::State& State) {
    for (auto _ : State) {
        TBookmarkRead R = ReadBookmarkFile(Files().Json.string());
        Check(State, R);
        benchmark::DoNotOptimize(R);
    }
}
BENCHMARK(BM_ChromiumJson)->Unit(benchmark::kMillisecond);

// The peer: Qt's parser makes a document of the same bytes, nothing more.
void BM_ChromiumJsonQtPeer(benchmark::State& State) {
    // Copied before the loop, so the peer's time is parsing alone, while BM_ChromiumJson also
    // opens and reads the file.
    const QByteArray Bytes = QByteArray::fromStdString(Files().JsonBytes);
    for (auto _ : State) {
        QJsonDocument D = QJsonDocument::fromJson(Bytes);
        if (D.isNull()) State.SkipWithError("the fixture is no JSON");
        benchmark::DoNotOptimize(D);
    }
}
BENCHMARK(BM_ChromiumJsonQtPeer)->Unit(benchmark::kMillisecond);

void BM_BookmarksHtml(benchmark::State& State) {
    for (auto _ : State) {
        TBookmarkRead R = ReadBookmarkFile(Files().Html.string());
        Check(State, R);
        benchmark::DoNotOptimize(R);
    }
}
BENCHMARK(BM_BookmarksHtml)->Unit(benchmark::kMillisecond);

// Both stores of the home folder, found and read as the Favorites menu's worker does.
void BM_InstalledBookmarks(benchmark::State& State) {
    TBookmarkPlaces Places;
    Places.Home = Files().Home.string();
    // Must be the folder under which the fixture put chromium/Default/Bookmarks, or the Chromium
    // store would not be found and the count below would fail.
    Places.ConfigHome = (Files().Home / ".config").string();
    for (auto _ : State) {
        std::vector<TBookmarkGroup> Groups = ReadInstalledBookmarks(Places);
        std::size_t N = 0;
        for (const TBookmarkGroup& G : Groups) {
            N += Links(G.Folder);
            if (!G.Error.empty()) State.SkipWithError(G.Error.c_str());
        }
        // Two stores of 50,000 make 100,000. The HTML export also lies in this home folder but
        // must not be counted; with it the sum would be 150,000.
        if (N != std::size_t(2 * kFolders * kPerFolder)) State.SkipWithError(("read " + std::to_string(N) + " links").c_str());
        State.counters["links"] = double(N);
        benchmark::DoNotOptimize(Groups);
    }
}
BENCHMARK(BM_InstalledBookmarks)->Unit(benchmark::kMillisecond);

}  // namespace
