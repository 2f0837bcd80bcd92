/*
 * Keeps short newest-first text lists and reports each change to the attached Qt views. Load and
 * Add clean texts by the same rules, and views read the result through rowCount and data.
 * TTypedUrlHistory adds the settings store: LoadStored fills the list, and Accept writes it back
 * after each successful Add.
 */
#include "ui/browser/browser_history.h"

#include <algorithm>

#include "foundation/strsearch.h"
#include "ui/browser/browser_address.h"
#include "ui/shell/remembered_links.h"

namespace tw {

namespace {

// The text before its first control character.
std::string_view BeforeControl(std::string_view S) {
    const auto At = std::find_if(S.begin(), S.end(), [](char Ch) {
        // As a signed char, a UTF-8 byte from 0x80 up would be negative and pass for a control
        // character.
        const auto U = static_cast<unsigned char>(Ch);
        return U < 0x20 || U == 0x7F;
    });
    return S.substr(0, static_cast<std::size_t>(At - S.begin()));
}

}  // namespace

TRecentTextModel::TRecentTextModel(std::size_t Bound, std::size_t MaxBytes, QObject* Parent)
    : QAbstractListModel(Parent), bound_(Bound), maxBytes_(MaxBytes) {}

void TRecentTextModel::Load(const std::vector<std::string>& Texts) {
    beginResetModel();
    entries_.clear();
    for (const auto& T : Texts) {
        // The bound counts entries kept, not texts read, so dropped texts use up no place.
        if (entries_.size() >= bound_) break;
        const std::string_view Clean = BeforeControl(T);
        if (TrimBlanks(Clean).empty() || Clean.size() > maxBytes_) continue;
        // The first of several equal texts stays, which is the newest. Trimming serves only the
        // empty test, so outer blanks are stored.
        if (std::find(entries_.begin(), entries_.end(), Clean) != entries_.end()) continue;
        entries_.emplace_back(Clean);
    }
    endResetModel();
}

bool TRecentTextModel::Add(std::string_view Text, bool TrimCompare) {
    const std::string_view Clean = BeforeControl(Text);
    if (TrimBlanks(Clean).empty() || Clean.size() > maxBytes_ || bound_ == 0) return false;
    const std::string_view Key = TrimCompare ? TrimBlanks(Clean) : Clean;
    const auto Same = [&](const std::string& E) {
        return TrimCompare ? TrimBlanks(E) == Key : std::string_view(E) == Key;
    };
    const auto Old = std::find_if(entries_.begin(), entries_.end(), Same);
    if (Old != entries_.end()) {
        const int Row = static_cast<int>(Old - entries_.begin());
        // Qt needs the row numbers announced before the list changes, and each begin call closed
        // by its end call. Adding "b" to a, b, c first leaves a, c and then gives b, a, c.
        beginRemoveRows(QModelIndex(), Row, Row);
        entries_.erase(Old);
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), 0, 0);
    // Clean still points at the caller's bytes, so Text must not be a view of an entry in this
    // list.
    entries_.insert(entries_.begin(), std::string(Clean));
    endInsertRows();
    if (entries_.size() > bound_) {
        const int First = static_cast<int>(bound_);
        // With a bound of 3, adding d to a, b, c makes four entries, and row 3 is removed.
        beginRemoveRows(QModelIndex(), First, static_cast<int>(entries_.size()) - 1);
        entries_.resize(bound_);
        endRemoveRows();
    }
    return true;
}

int TRecentTextModel::rowCount(const QModelIndex& Parent) const {
    // A flat list has no children, so a valid parent has no rows.
    return Parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant TRecentTextModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() < 0 || Index.row() >= rowCount()) return {};
    // Completers match on the edit role by default, so it gives the same text as the display role.
    if (Role != Qt::DisplayRole && Role != Qt::EditRole) return {};
    return QString::fromUtf8(entries_[static_cast<std::size_t>(Index.row())]);
}

TTypedUrlHistory::TTypedUrlHistory(QObject* Parent)
    : TRecentTextModel(static_cast<std::size_t>(kMaxTypedUrls), kMaxTypedAddressBytes, Parent) {}

void TTypedUrlHistory::LoadStored() { Load(LoadTypedUrls()); }

void TTypedUrlHistory::Accept(std::string_view Url) {
    // A refused text leaves the list as it was, so nothing is written.
    if (Add(Url)) SaveTypedUrls(Entries());
}

}  // namespace tw
