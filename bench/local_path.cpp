// The local path scheme: URLs mapped per second per thread in both forms (the parser maps the
// page's URL and every link it rewrites), the way back, and the shortening of names with
// 300-character queries.
#include "store/local_path.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/local_link.h"
#include "store/local_to_url.h"
#include "foundation/string_list.h"
#include "store/project.h"

namespace {

const std::vector<std::string>& Urls() {
    static const std::vector<std::string> U = {
        "http://www.example.com/",
        "http://www.example.com/about/team.html",
        "https://cdn.example.net:8443/img/logo@2x.png?v=1.2.3",
        "http://www.example.com/search?q=a%2Fb%3Fc&page=2",
        "http://www.example.com/caf%C3%A9/men%C3%BC.html",
        "http://news.example.org/2023/05/17/some-long-article-title-about-something.html",
        "http://shop.example.org/catalog.jsp;jsessionid=A1B2C3D4E5F6?cat=7",
        "ftp://user:pw@ftp.example.org/pub/linux/kernel/v6.x/linux-6.1.tar.xz",
        "http://www.example.com/a%20b/./c/../d%2Cx.htm#top",
        "http://wiki.example.org/w/index.php?title=Talk:Foo&action=edit&section=2",
    };
    return U;
}

std::string LongQueryUrl(int Seed) {
    std::string Q;
    for (int I = 0; Q.size() < 300; ++I) Q += "k" + std::to_string(I + Seed) + "=v%20" + "&";
    return "http://www.example.com/list.php?" + Q.substr(0, 300);
}

void BM_FileForm(benchmark::State& State) {
    tw::TDClass Project;
    size_t I = 0;
    for (auto _ : State) {
        std::string U = Urls()[I++ % Urls().size()];
        tw::UrlToRelativeName(&Project, U, true, true, false, nullptr, nullptr, "\\dl\\site\\");
        benchmark::DoNotOptimize(U);
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_FileForm)->ThreadRange(1, 4)->UseRealTime();

// The link writer's name of each of Links in turn; SuppressHook as the caller passes it.
void LinkNames(benchmark::State& State, const std::vector<std::string>& Links, bool SuppressHook) {
    tw::TDClass Project;
    tw::TLocalNameRecord Rec;
    Rec.Project = &Project;
    size_t I = 0;
    for (auto _ : State) {
        bool Changed = false;
        std::string L = tw::UrlToLocalFileName(&Rec, Links[I++ % Links.size()], false, false, false,
                                               nullptr, nullptr, 0, SuppressHook, 0, Changed);
        benchmark::DoNotOptimize(L);
    }
    State.SetItemsProcessed(State.iterations());
}

void BM_LinkForm(benchmark::State& State) { LinkNames(State, Urls(), false); }
BENCHMARK(BM_LinkForm)->ThreadRange(1, 4)->UseRealTime();

void BM_ShortenLongQuery(benchmark::State& State) {
    std::vector<std::string> Long;
    for (int S = 0; S < 16; ++S) Long.push_back(LongQueryUrl(S));
    size_t I = 0;
    for (auto _ : State) {
        std::string U = Long[I++ % Long.size()];
        tw::UrlToRelativeName(nullptr, U, false, true, false, nullptr, nullptr, "");
        benchmark::DoNotOptimize(U);
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_ShortenLongQuery);

void BM_LinkShortenLongQuery(benchmark::State& State) {
    std::vector<std::string> Long;
    for (int S = 0; S < 16; ++S) Long.push_back(LongQueryUrl(S));
    size_t I = 0;
    for (auto _ : State) {
        bool Changed = false;
        std::string L = tw::UrlToLocalFileName(nullptr, Long[I++ % Long.size()], false, false,
                                               false, nullptr, nullptr, 0, false, 0, Changed);
        benchmark::DoNotOptimize(L);
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_LinkShortenLongQuery);

void BM_UnescapeLocalName(benchmark::State& State) {
    std::vector<std::string> Names;
    for (const std::string& U : Urls()) {
        std::string N = U;
        tw::UrlToRelativeName(nullptr, N, false, true, false, nullptr, nullptr, "");
        Names.push_back(N);
    }
    size_t I = 0;
    for (auto _ : State) {
        std::string N = Names[I++ % Names.size()];
        tw::UnescapeLocalName(N, true, true);
        benchmark::DoNotOptimize(N);
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_UnescapeLocalName);

// A found link on a documentation site, as a crawl meets it: a page of the same server, often
// with a fragment, now and then a stylesheet, an image or a page elsewhere.
const std::vector<std::string>& DocSiteLinks() {
    static const std::vector<std::string> U = {
        "http://127.0.0.1:8080/library/functions.html#abs",
        "http://127.0.0.1:8080/library/stdtypes.html#str.format",
        "http://127.0.0.1:8080/reference/compound_stmts.html#the-try-statement",
        "http://127.0.0.1:8080/glossary.html#term-virtual-machine",
        "http://127.0.0.1:8080/_static/pygments.css",
        "http://127.0.0.1:8080/_static/py.svg",
        "http://127.0.0.1:8080/c-api/exceptions.html",
        "http://127.0.0.1:8080/whatsnew/changelog.html#index-236",
        "http://127.0.0.1:8080/library/",
        "http://127.0.0.1:8080/genindex-all.html",
        "https://www.python.org/psf/donations/",
        "http://127.0.0.1:8080/library/asyncio-eventloop.html#asyncio.loop.run_in_executor",
    };
    return U;
}

// The record step's name of a found link: the file form, joined to the download folder.
void BM_DocSiteRecordName(benchmark::State& State) {
    tw::TDClass Project;
    const std::string Folder = "/var/tmp/tarnwell/Download/Python manual";
    size_t I = 0;
    for (auto _ : State) {
        std::string U = DocSiteLinks()[I++ % DocSiteLinks().size()];
        U.resize(std::min(U.find('#'), U.size()));
        tw::UrlToRelativeName(&Project, U, false, true, false, nullptr, nullptr, {});
        std::string Full = U;
        tw::JoinLocalPath(Full, Folder);
        benchmark::DoNotOptimize(tw::LocalPathStaysInside(Full, Folder));
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_DocSiteRecordName);

// The link writer's name of the same links.
void BM_DocSiteLinkName(benchmark::State& State) { LinkNames(State, DocSiteLinks(), true); }
BENCHMARK(BM_DocSiteLinkName);

// Both, in the order a crawl makes them: the record step names the found link's record, then the
// link is written into the page.
void BM_DocSiteRecordThenLink(benchmark::State& State) {
    tw::TDClass Project;
    tw::TLocalNameRecord Rec;
    Rec.Project = &Project;
    static const tw::TStringList kNoRules;
    const std::string Folder = "/var/tmp/tarnwell/Download/Python manual";
    size_t I = 0;
    for (auto _ : State) {
        const std::string& Link = DocSiteLinks()[I++ % DocSiteLinks().size()];
        std::string U = Link.substr(0, Link.find('#'));
        std::int32_t Seps = 0;
        tw::UrlToRelativeName(&Project, U, false, true, false, &kNoRules, &Seps, {});
        std::string Full = tw::JoinedLocalPath(U, Folder);
        benchmark::DoNotOptimize(tw::LocalPathStaysInside(Full, Folder));
        bool Changed = false;
        std::string L = tw::UrlToLocalFileName(&Rec, Link, false, false, false, nullptr, nullptr, 0,
                                               true, 0, Changed);
        benchmark::DoNotOptimize(L);
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_DocSiteRecordThenLink);

}  // namespace
