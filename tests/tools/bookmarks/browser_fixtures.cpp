/*
 * Runs a Python script that fills a folder with browser data, then gathers the paths and the
 * expected.json it leaves there into one struct for tests. NodeOf rebuilds the expected trees from
 * the JSON, and DumpBookmarkNodes prints trees as text for comparing. A problem is reported
 * through the Failure string, so a caller has to look at it before using the rest.
 */
#include "tools/bookmarks/browser_fixtures.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/test_support.h"

namespace twtest {

namespace {

using TKind = tw::TBookmarkNode::TKind;

// The presence of a "link" key alone decides the kind; an object without it becomes a folder. A
// missing "children" reads as an empty array, which ends the recursion.
tw::TBookmarkNode NodeOf(const QJsonObject& J) {
    tw::TBookmarkNode N;
    if (J.contains(QLatin1String("link"))) {
        N.Kind = TKind::Link;
        N.Caption = J.value(QLatin1String("link")).toString().toStdString();
        N.Url = J.value(QLatin1String("url")).toString().toStdString();
        return N;
    }
    N.Kind = TKind::Folder;
    N.Caption = J.value(QLatin1String("folder")).toString().toStdString();
    for (const QJsonValue& C : J.value(QLatin1String("children")).toArray()) N.Children.push_back(NodeOf(C.toObject()));
    return N;
}

// Each level adds two spaces, so a link two folders deep starts after four. A kind that is neither
// folder nor link prints as a bare dash.
void Dump(const tw::TBookmarkNode& N, int Depth, std::string& Out) {
    Out += std::string(static_cast<std::size_t>(Depth) * 2, ' ');
    Out += N.Kind == TKind::Folder ? "[" + N.Caption + "]" : N.Kind == TKind::Link ? N.Caption + " <" + N.Url + ">" : "-";
    Out += "\n";
    for (const auto& C : N.Children) Dump(C, Depth + 1, Out);
}

}  // namespace

std::string DumpBookmarkNodes(const std::vector<tw::TBookmarkNode>& Nodes) {
    std::string Out;
    for (const auto& N : Nodes) Dump(N, 0, Out);
    return Out;
}

TBrowserBookmarkFixtures MakeBrowserBookmarkFixtures(const std::filesystem::path& Folder) {
    TBrowserBookmarkFixtures F;
    const RunResult R = RunProgram({"python3", std::string(TW_SOURCE_DIR) + "/tests/tools/bookmarks/browser_fixtures.py",
                                    Folder.string()});
    if (R.exitCode != 0) {
        // Expected and the paths are still empty on this return.
        F.Failure = "browser_fixtures.py ended with " + std::to_string(R.exitCode) + " (its reasons are above)";
        return F;
    }
    const QByteArray Text = QByteArray::fromStdString(ReadFileBytes(Folder / "expected.json"));
    // Text that is not valid JSON gives an empty object here, hence no groups, and the count check
    // at the end reports it.
    const QJsonObject Doc = QJsonDocument::fromJson(Text).object();
    F.Home = Folder / "home";
    F.RunningPlaces = Folder / "running" / "places.sqlite";
    F.FirefoxExport = Folder / "firefox_export.html";
    F.FirefoxProfile = Doc.value(QLatin1String("firefox_profile")).toString().toStdString();
    for (const QJsonValue& G : Doc.value(QLatin1String("groups")).toArray()) {
        tw::TBookmarkGroup Group;
        Group.Folder.Kind = TKind::Folder;
        Group.Folder.Caption = G.toObject().value(QLatin1String("caption")).toString().toStdString();
        for (const QJsonValue& C : G.toObject().value(QLatin1String("children")).toArray())
            Group.Folder.Children.push_back(NodeOf(C.toObject()));
        F.Expected.push_back(std::move(Group));
    }
    if (F.Expected.size() != 2) F.Failure = "expected.json does not hold the two browsers' groups";
    return F;
}

}  // namespace twtest
