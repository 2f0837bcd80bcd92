// The Chromium family's "Bookmarks" file, read by a real JSON parser (escapes decoded, UTF-8
// checked) and walked with the tree builder's limits.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <string>

#include "tools/bookmarks/bookmark_builder.h"
#include "tools/bookmarks/bookmarks.h"

namespace tw {

namespace {

// A value that is missing or not a string gives an empty string, so a node without a name still
// goes to the builder, with an empty caption.
std::string Text(const QJsonValue& V) { return V.toString().toStdString(); }

// Adds the entries in file order and calls itself for each subfolder. The recursion ends at the
// builder's depth limit, because Keeping turns false in a folder that was cut. Entries that are no
// objects, or of another type, are passed over.
void WalkChildren(const QJsonArray& Children, TBookmarkBuilder& B) {
    for (const QJsonValue& Entry : Children) {
        if (B.Full()) return;
        if (!Entry.isObject()) continue;
        const QJsonObject Node = Entry.toObject();
        const QString Type = Node.value(QLatin1String("type")).toString();
        if (Type == QLatin1String("url")) {
            B.AddLink(Text(Node.value(QLatin1String("name"))), Text(Node.value(QLatin1String("url"))));
        } else if (Type == QLatin1String("folder")) {
            B.OpenFolder(Text(Node.value(QLatin1String("name"))));
            // The builder cuts folders below its depth limit; their contents are not walked.
            if (B.Keeping()) WalkChildren(Node.value(QLatin1String("children")).toArray(), B);
            // Every OpenFolder needs its CloseFolder, even for a folder that was cut: the builder
            // counts the skipped ones and would otherwise drop the siblings that follow.
            B.CloseFolder();
        }
    }
}

}  // namespace

TBookmarkRead ParseBookmarksJson(std::string_view Json, const TBookmarkLimits& Limits) {
    TBookmarkRead Out;
    TBookmarkBuilder B(Limits, Out);
    // Checked before parsing, so that an oversized text never costs the memory of a document tree.
    if (static_cast<std::int64_t>(Json.size()) > Limits.MaxFileBytes) {
        B.Fail("The bookmark file is larger than " + std::to_string(Limits.MaxFileBytes / (1024 * 1024)) +
               " MB and was not read.");
        return Out;
    }
    QJsonParseError Error{};
    const QJsonDocument Doc =
        QJsonDocument::fromJson(QByteArray(Json.data(), static_cast<qsizetype>(Json.size())), &Error);
    if (Error.error != QJsonParseError::NoError) {
        B.Fail("The bookmark file is not valid JSON (" + Error.errorString().toStdString() + " at byte " +
               std::to_string(Error.offset) + ").");
        return Out;
    }
    // A document that is an array gives an empty object here, so a wrong shape ends in the same
    // error as missing roots.
    const QJsonObject Roots = Doc.object().value(QLatin1String("roots")).toObject();
    if (!Doc.isObject() || Roots.isEmpty()) {
        B.Fail("The bookmark file holds no bookmark roots.");
        return Out;
    }
    // The browser's own order first, then any other root in name order.
    static const char* const kKnown[] = {"bookmark_bar", "other", "synced"};
    QStringList Order;
    for (const char* Name : kKnown)
        if (Roots.contains(QLatin1String(Name))) Order << QLatin1String(Name);
    // QJsonObject returns its keys sorted, which gives the name order; the test keeps a known root
    // from being read twice.
    for (const QString& Key : Roots.keys())
        if (!Order.contains(Key)) Order << Key;
    for (const QString& Key : Order) {
        const QJsonValue Root = Roots.value(Key);
        if (!Root.isObject()) continue;
        const QJsonObject Folder = Root.toObject();
        const QJsonArray Children = Folder.value(QLatin1String("children")).toArray();
        // An empty root adds no folder and uses up none of the item limit.
        if (Children.isEmpty()) continue;
        B.OpenFolder(Text(Folder.value(QLatin1String("name"))));
        if (B.Keeping()) WalkChildren(Children, B);
        B.CloseFolder();
        if (B.Full()) break;
    }
    return Out;
}

}  // namespace tw
