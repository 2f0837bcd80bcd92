// Over a corpus of real-looking and generated URLs: the file written under the file-name form,
// the link form resolved against a page of the same download folder as a browser resolves it,
// and the way back from the saved file.
//
// For every URL: the file name stays inside the download folder; the file is created through
// the file routines; the link (percent escapes decoded, made relative to a page two folders
// down) names exactly that file on disk; the URL given back by LocalFileToUrl maps to the same
// file again, and is the URL itself when the name had to be recorded in the URL database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "store/local_link.h"
#include "store/local_path.h"
#include "store/local_to_url.h"
#include "store/project.h"
#include "store/url_db_iface.h"
#include "support/reference_models.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Reads the fixture one line at a time and returns the URLs in file order, with blank lines and
// lines that begin with "#" left out. A fixture that cannot be opened gives an empty list rather
// than an error here; the size check at the start of the property test is what catches that.
std::vector<std::string> RealUrls() {
    std::ifstream In(twtest::Fixture("urls/real.txt"), std::ios::binary);
    std::vector<std::string> Urls;
    for (std::string Line; std::getline(In, Line);) {
        // Binary mode leaves the "\r" of a CRLF line end in place, and it would become part of the
        // URL. It has to go before the empty test, so that a line holding "\r" alone counts as
        // blank.
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (Line.empty() || Line[0] == '#') continue;
        Urls.push_back(Line);
    }
    return Urls;
}

// URLs composed from parts that exercise every rule of the scheme.
std::vector<std::string> GeneratedUrls(size_t Count) {
    const std::vector<std::string> Schemes = {
        "http://", "http://", "http://", "https://", "HTTP://", "Https://", "ftp://",
        "mms://",  "rtsp://", "pnm://",  "flex://",  "mmst://", "",         "://"};
    const std::vector<std::string> Users = {"", "", "", "", "user@", "user:pw@", "a@b@"};
    // The "b\xC3\xBC" literal is split before "cher" because a hex escape takes in every hex digit
    // that follows, and "c" is one. The 70-letter host gives long host folders without passing the
    // 255-byte component limit.
    const std::vector<std::string> Hosts = {"example.com",
                                            "Example.COM",
                                            "www.example.org",
                                            "sub.a-b.example.net",
                                            "192.0.2.7",
                                            "[2001:db8::2]",
                                            "b\xC3\xBC"
                                            "cher.example",
                                            "xn--bcher-kva.example",
                                            "con",
                                            "h",
                                            "..",
                                            "...",
                                            std::string(70, 'k') + ".example"};
    const std::vector<std::string> Ports = {"", "", "", ":80", ":443", ":8080", ":21", ":", ":80x"};
    // The mix covers dot segments, trailing dots and blanks, device names, characters that Windows
    // file names cannot hold, broken percent escapes, and text such as "_2F" that already looks
    // like an escape of the file-name form.
    const std::vector<std::string> Segments = {"index.html",
                                               "Index.HTML",
                                               "a b",
                                               "a%20b",
                                               "%20",
                                               "x.",
                                               "x. ",
                                               "..",
                                               ".",
                                               "...",
                                               "%2e%2e",
                                               "caf%C3%A9",
                                               "caf\xC3\xA9",
                                               "\xE6\x97\xA5\xE6\x9C\xAC",
                                               "a%2Cb",
                                               "%7Euser",
                                               "x%3Fy",
                                               "_2F",
                                               "_5f",
                                               "a*b",
                                               "a:b",
                                               "<x>",
                                               "q\"t",
                                               "p|q",
                                               "a@b",
                                               "%41%42",
                                               "%zz",
                                               "%",
                                               "a\\b",
                                               "a+b",
                                               "%2B",
                                               "[x]",
                                               "%5B%5D",
                                               "com1.txt",
                                               "con",
                                               "aux",
                                               "UPPER",
                                               "lower",
                                               "MiXeD",
                                               "semi;colon",
                                               "%00",
                                               "tab\t",
                                               "ctl\x01",
                                               "100%",
                                               "_25",
                                               "%E9",
                                               "\xE9",
                                               "a%20%20",
                                               "%21%28%29%60",
                                               "dir.v2",
                                               "x..",
                                               " lead"};
    const std::vector<std::string> Queries = {"",
                                              "",
                                              "",
                                              "?",
                                              "?q=1",
                                              "?a=1&b=2",
                                              "?path=/a/b",
                                              "?x=a@b",
                                              "?q=%2F%3F",
                                              "?u=http://x/y?z",
                                              "?s=a\\b",
                                              "?e=%E2%82%AC",
                                              "?sid=abc123&y=2",
                                              "?t=a./b..//c",
                                              "?PHPSESSID=0123456789abcdef",
                                              "?ends."};
    const std::vector<std::string> Fragments = {"", "", "", "#top", "#a/b?c"};
    // A fixed seed repeats the same corpus on every run, so the URL number in a failure trace can
    // be looked up again. Only the engine's sequence is fixed by the standard; the distributions
    // may give other URLs under another standard library.
    std::mt19937 Gen(20240611);
    auto Pick = [&](const std::vector<std::string>& V) {
        return V[std::uniform_int_distribution<size_t>(0, V.size() - 1)(Gen)];
    };
    // Draws 0 to 99, so Chance(8) is true for 0 to 7, eight times in a hundred. Each call advances
    // the shared generator, so adding or moving a call changes all URLs made after it.
    auto Chance = [&](int Percent) {
        return std::uniform_int_distribution<int>(0, 99)(Gen) < Percent;
    };
    auto Letters = [&](size_t N) {
        std::string S;
        for (size_t I = 0; I < N; ++I)
            S += static_cast<char>((Chance(20) ? 'A' : 'a') +
                                   std::uniform_int_distribution<int>(0, 25)(Gen));
        return S;
    };
    std::vector<std::string> Urls;
    while (Urls.size() < Count) {
        std::string U = Pick(Schemes);
        // User information is added only behind a named scheme. With "" or "://" the URL goes
        // straight on to the host, which tests names without a scheme.
        if (!U.empty() && U != "://") U += Pick(Users);
        U += Pick(Hosts) + Pick(Ports);
        const int N = std::uniform_int_distribution<int>(0, 6)(Gen);
        for (int I = 0; I < N; ++I) {
            // About one separator in twelve is a backslash, so both kinds occur within one path.
            U += Chance(8) ? "\\" : "/";
            // Between 120 and 320 letters: some of these only make the whole name long, others
            // also exceed 255 bytes as a single component, so both kinds of shortening are
            // reached.
            if (Chance(6))
                U += Letters(std::uniform_int_distribution<size_t>(120, 320)(Gen));
            else
                U += Pick(Segments);
        }
        if (Chance(30)) U += "/";
        std::string Q = Pick(Queries);
        // This replaces the picked query instead of extending it, giving 301 characters with the
        // "?".
        if (Chance(5)) Q = "?" + Letters(300);
        U += Q + Pick(Fragments);
        Urls.push_back(U);
    }
    return Urls;
}

using twref::PercentDecode;

// What the download queue does to an MMS name before it saves the file.
void QueueMmsRule(std::string& FullName, std::string_view Root) {
    // The scheme folder is looked for behind Root, so FullName must begin with Root; substr throws
    // if the name is shorter. With root "\dl\" the name "\dl\mms@host\x\default.htm" becomes
    // "\dl\mms@host\x\default.asf". Both extensions have four characters, so the length stays the
    // same.
    if (tw::StartsWithLower(std::string_view(FullName).substr(Root.size()), "mms@") &&
        tw::EndsWith(FullName, ".htm"))
        FullName.replace(FullName.size() - 4, 4, ".asf");
}

// Each URL takes the full round: name, file on disk, link, resolved link, way back. All URLs share
// one download folder and one URL database, so later URLs meet the files and records of earlier
// ones, and clashes between names are part of the test.
TEST(LocalPathProperty, LinkNamesTheSavedFileAndTheWayBackMapsToItAgain) {
    std::vector<std::string> Urls = RealUrls();
    ASSERT_GE(Urls.size(), 100u);
    // The loop keeps the returned vector alive until it ends, so its strings can be moved out
    // instead of copied.
    for (std::string& U : GeneratedUrls(2200)) Urls.push_back(std::move(U));

    twtest::TempDir Dir;
    auto Db = std::make_shared<tw::MemoryUrlDatabase>();
    // The engine is put in place before the handle is opened, and at the end the handle is closed
    // before the engine is taken away.
    tw::SetUrlDatabaseEngine(Db);
    // A copy by value, since the options are changed below and again whenever a URL gets its own
    // folder. Publishing the copy at the end undoes all of those changes together.
    const tw::ProgramOptions Saved = *tw::CurrentOptions();
    tw::TDBURLs2 Handle;
    tw::OpenUrlDatabase(Handle, "TS_property");

    tw::TDClass Project;
    tw::TLocalNameRecord Rec;
    // Rec only points at Project, so the settings changed on Project inside the loop are seen by
    // the link step through Rec without setting it again.
    Rec.Project = &Project;
    const fs::path SharedRoot = Dir.path() / "root";
    fs::create_directories(SharedRoot);
    // The closing backslash belongs to the root: code below cuts Root.size() characters off a file
    // name and expects the first component to start right there.
    std::vector<std::string> Roots = {tw::FromSystemPath(SharedRoot.string()) + "\\"};
    tw::UpdateOptions([&](tw::ProgramOptions& O) {
        O.DDs.Clear();
        O.DDs.Add(Roots[0]);
    });

    size_t Checked = 0, LocalPaths = 0, OwnRoot = 0, Exact = 0;
    std::set<std::string> FilesSeen;
    for (size_t I = 0; I < Urls.size(); ++I) {
        const std::string& Url = Urls[I];
        SCOPED_TRACE("URL #" + std::to_string(I) + ": " + Url);
        // URLs 3, 7, 11 and so on are named with ConvertFileNames on, the rest with it off, so
        // names of both kinds end up in the same folder and database.
        Project.ConvertFileNames = I % 4 == 3;

        // UrlToRelativeName rewrites its argument in place, so each call starts from a fresh copy
        // of the URL. The root is a parameter because the name may be needed a second time under
        // another folder.
        auto FileFor = [&](const std::string& Root) {
            std::string F = Url;
            tw::UrlToRelativeName(&Project, F, true, true, false, nullptr, nullptr, Root);
            QueueMmsRule(F, Root);
            return F;
        };
        std::string Root = Roots[0];
        std::string File = FileFor(Root);
        // Checked before any folder or file is created. A name that left the root ends the test
        // here, before it can touch the disk outside the temporary folder.
        ASSERT_TRUE(tw::LocalPathStaysInside(File, Root)) << File;
        if (tw::StartsWith(std::string_view(File).substr(Root.size()), "Local Files\\")) {
            ++LocalPaths;  // a drive path: its link is the local path itself
            continue;
        }
        tw::ForceFileDirectories(File);
        tw::FileHandle H = tw::CreateNewFile(File);
        if (H == tw::InvalidHandle) {
            // A file and a folder of the same name (h/a and h/a/b): the download step turns the
            // file into a folder; here the URL gets a download folder of its own.
            const fs::path Alt = Dir.path() / ("alt" + std::to_string(OwnRoot++));
            fs::create_directories(Alt);
            Root = tw::FromSystemPath(Alt.string()) + "\\";
            Roots.push_back(Root);
            // The new folder is added to the download folders in the options, as the shared root
            // was. LocalFileToUrl is later given the file path alone, without being told which
            // root it belongs to.
            tw::UpdateOptions([&](tw::ProgramOptions& O) { O.DDs.Add(Root); });
            File = FileFor(Root);
            tw::ForceFileDirectories(File);
            H = tw::CreateNewFile(File);
        }
        ASSERT_NE(H, tw::InvalidHandle) << File;
        tw::CloseFile(H);
        const fs::path OnDisk = tw::ToSystemPath(File);
        const bool FirstForFile = FilesSeen.insert(OnDisk.string()).second;

        // The link, read by a browser from a page two folders below the download folder.
        Project.DownloadDir = Root;
        bool Changed = false;
        std::string Link = tw::UrlToLocalFileName(&Rec, Url, false, false, false, &Handle, nullptr,
                                                  0, false, 0, Changed);
        EXPECT_FALSE(Changed);
        // A fragment names a place inside the page and not a file, so it is cut before the link is
        // compared with the disk.
        const size_t Hash = Link.find('#');
        if (Hash != std::string::npos) Link.erase(Hash);
        // Browsers drop tabs and line breaks, start a query at "?" and read a backslash as a
        // slash, so any of these would lead to another file. The cast matters where char is
        // signed: a UTF-8 byte such as 0xC3 would be negative and fail the 0x20 test.
        for (char Ch : Link) {
            ASSERT_TRUE(static_cast<unsigned char>(Ch) >= 0x20 && Ch != 0x7F && Ch != '?' &&
                        Ch != '\\')
                << "a browser would change the link " << Link;
        }
        // Decoding "%2F" would put a slash into the path that is no folder boundary in the saved
        // name, and the resolved path would gain a level.
        ASSERT_EQ(Link.find("%2F"), std::string::npos) << Link;
        const fs::path RootSys = tw::ToSystemPath(Root);
        // The page is taken to lie in "page/dir", so "../../" leads back to the root: the link
        // "host/a%20b" resolves to "host/a b" below it. The normal form is worked out on the text
        // alone, because the folder "page/dir" is never created.
        const fs::path Resolved =
            (RootSys / "page" / "dir" / ("../../" + PercentDecode(Link))).lexically_normal();
        // With an error code, a link that names no existing file makes equivalent return false and
        // fail the expectation, where the other overload would throw.
        std::error_code Ec;
        EXPECT_TRUE(fs::equivalent(Resolved, OnDisk, Ec))
            << Link << " -> " << Resolved << " but the file is " << OnDisk;

        // The way back.
        const std::string Back = tw::LocalFileToUrl(File);
        // Back need not equal Url, since several URLs can lead to one file. What must hold is that
        // naming Back again under the same root gives the same file.
        std::string Again = Back;
        tw::UrlToRelativeName(&Project, Again, true, true, false, nullptr, nullptr, Root);
        QueueMmsRule(Again, Root);
        EXPECT_EQ(tw::LowerAscii(Again), tw::LowerAscii(File)) << "way back: " << Back;
        std::string Key = Link;
        // Only the first URL of a file is held to an exact return, because a record found for a
        // later one may carry the earlier URL. Testing the flag first also spares the lookup for
        // the others.
        if (FirstForFile && tw::LookupUrlOfFile(Key, &Handle)) {
            EXPECT_EQ(Back, Url);
            ++Exact;
        }
        ++Checked;
    }
    tw::CloseUrlDatabase(Handle);
    tw::PublishOptions(Saved);
    tw::SetUrlDatabaseEngine(nullptr);
    // Drive paths are skipped and names need not be recorded, so the loop alone could pass while
    // testing little. These floors make sure that most URLs took the whole round and that the
    // database supplied a fair number of answers.
    EXPECT_GE(Checked, 2000u);
    EXPECT_GT(Exact, 100u);
    // The counts go into the test report, where a shift towards skipped URLs or separate folders
    // shows up even while the test passes.
    RecordProperty("checked", static_cast<int>(Checked));
    RecordProperty("local_paths", static_cast<int>(LocalPaths));
    RecordProperty("own_root", static_cast<int>(OwnRoot));
}

}  // namespace
