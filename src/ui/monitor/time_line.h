// TTimeLinePanel: the "SCHEDULE MANAGER" page. A combo box chooses the schedule kind (daily,
// weekly, monthly, yearly); a QGraphicsView shows one bar per project of that kind over the
// kind's reference period (time_line_data.h), labelled with its caption and schedule. Dragging
// a bar sideways moves the project's schedule; a project dropped from the tree is scheduled at
// the drop point; a double click opens the project's properties; the right button's menu
// selects the project, opens its schedule or removes it from the schedule.
//
// The bars refer to projects by pointer: the window rebuilds the list (Rebuild) after every
// change of the tree. Main thread only.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/monitor/time_line_data.h"

class QComboBox;
class QGraphicsScene;
class QGraphicsView;
class QMenu;

namespace tw {

class TDClass;
class TTimeLineBar;

class TTimeLinePanel : public QWidget {
    Q_OBJECT
public:
    explicit TTimeLinePanel(QWidget* Parent = nullptr);
    ~TTimeLinePanel() override;

    // The projects of the tree in tree order.
    std::function<std::vector<TDClass*>()> Projects;
    // The project selected in the tree (a drop from the tree schedules it); null: none.
    std::function<TDClass*()> SelectedProject;
    std::function<void(TDClass&)> OnSelect;   // selects the project's node
    std::function<void(TDClass&)> OnOpen;     // opens the project's properties
    std::function<void(TDClass&)> OnChanged;  // the schedule changed (node pictures, settings)
    // A project was taken off its schedule: its settings change is announced (automation
    // clients, the running queue's limits).
    std::function<void(TDClass&)> OnSettingsChanged;
    std::function<void(const QString&)> OnHint;

    TTimeLineKind Kind() const { return kind_; }
    // Chooses the kind (the combo follows) and rebuilds.
    void SetKind(TTimeLineKind Kind);
    // The list of projects of the kind, then the bars.
    void Rebuild();
    // The bars from the list.
    void RefreshTimeLine();

    // Pixels of the view and moments of the reference period.
    QDateTime PositionAt(int X) const;
    int XOf(const QDateTime& At) const;

    // Schedules Project at view x (a drop from the tree); false for no project.
    bool DropProject(TDClass* Project, int X);
    // A bar dragged to view x: the project's schedule and the bar's text follow.
    void MoveBar(int Index, int X);
    // The menu's "Remove from Schedule".
    void RemoveFromSchedule(TDClass& Project);
    // Opens the projects whose bars cover view x (the double click).
    void OpenAt(int X);

    int BarCount() const { return int(bars_.size()); }
    TDClass* BarProject(int Index) const;
    QString BarText(int Index) const;
    // The bar's x, none for a bar without a position.
    std::optional<int> BarX(int Index) const;
    const std::vector<TDClass*>& Listed() const { return listed_; }
    QGraphicsView* View() const { return view_; }
    QMenu* Menu() const { return menu_; }

    // From the bars (the view calls them).
    void BarMoved(TTimeLineBar* Bar, int X);
    void BarMenu(TTimeLineBar* Bar, const QPoint& ScreenPos);

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void DrawDivisions();

    TTimeLineKind kind_ = TTimeLineKind::Daily;
    QComboBox* combo_ = nullptr;
    QGraphicsView* view_ = nullptr;
    QGraphicsScene* scene_ = nullptr;
    QMenu* menu_ = nullptr;
    std::vector<TDClass*> listed_;
    std::vector<TTimeLineBar*> bars_;
    TDClass* menuProject_ = nullptr;  // the project of the bar the menu opened on
    bool filling_ = false;
};

}  // namespace tw
