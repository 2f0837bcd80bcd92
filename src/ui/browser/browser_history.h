// The address box's typed-address history and the search box's earlier searches, as list models
// for their combo boxes and completers (QtCore only: no widget needed to use or test them).
//
// Both lists are short and bounded (kMaxTypedUrls addresses, kMaxSearches searches), newest
// first, each text once; every operation is linear in that bound, so constant time. The stored
// history is outside input: Load takes at most the bound, drops empty, over-long and repeated
// entries and cuts an entry at a control character, so a damaged store cannot flood or break the
// box.
#pragma once

#include <QAbstractListModel>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Earlier searches kept by the search box.
inline constexpr std::size_t kMaxSearches = 10;

class TRecentTextModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Bound: how many entries the list keeps. MaxBytes: longer texts are not taken.
    TRecentTextModel(std::size_t Bound, std::size_t MaxBytes, QObject* Parent = nullptr);

    // Replaces the list with Texts (newest first), cleaned as the header says.
    void Load(const std::vector<std::string>& Texts);
    // Puts Text at the top; an equal entry further down goes (compared after trimming blanks
    // when TrimCompare). An entry beyond the bound drops off the end. False (and nothing
    // changes) for an empty or over-long text.
    bool Add(std::string_view Text, bool TrimCompare = false);
    const std::vector<std::string>& Entries() const { return entries_; }
    std::size_t Bound() const { return bound_; }

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

private:
    std::size_t bound_;
    std::size_t maxBytes_;
    std::vector<std::string> entries_;
};

// The typed-address history: TRecentTextModel over the settings store's typed history.
class TTypedUrlHistory : public TRecentTextModel {
    Q_OBJECT
public:
    explicit TTypedUrlHistory(QObject* Parent = nullptr);
    // Reads the stored history.
    void LoadStored();
    // Puts an accepted address at the top and writes the history back.
    void Accept(std::string_view Url);
};

}  // namespace tw
