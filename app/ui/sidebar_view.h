// The source sidebar: "All Messages" and one row per source, the library's error line and the
// buttons that add sources or explain how.
#pragma once

#include <QWidget>

#include "app/ui/window_actions.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace vellumark {

class AppModel;
class WarningLabel;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    SidebarView(AppModel& model, WindowActions actions, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    // Rebuilds the rows from the library and the selection from the model.
    void reload();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Each source row as tall as its wrapped captions at the list's current width.
    void measureRows();
    void syncSelection();
    void showMenu(const QPoint& position);
    void rowClicked(QListWidgetItem* item);
    // Asks for the password of the chosen source when it is a locked backup.
    bool askPasswordIfLocked(QListWidgetItem* item);

    AppModel& model_;
    WindowActions actions_;
    QListWidget* list_;
    WarningLabel* error_;
    QPushButton* importButton_;
    bool syncing_ = false;
};

} // namespace vellumark
