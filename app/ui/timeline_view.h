// The detail column: the open conversation's messages framed by the source warnings, the note
// on redactions that could not be read or saved, the pick or excerpt bar, the dropped-picks note,
// the load overlay and the status bar.
#pragma once

#include <QWidget>
#include <cstdint>

class QLabel;
class QPushButton;
class QSpinBox;
class QStackedLayout;
class QProgressBar;

namespace vellumark {

class AppModel;
class MessageDelegate;
class MessageListModel;
class MessageListView;
class ThumbnailLoader;
class UnavailableView;
class WarningBanner;
class WarningLabel;

class TimelineView : public QWidget {
    Q_OBJECT
public:
    explicit TimelineView(AppModel& model, QWidget* parent = nullptr);
    ~TimelineView() override;

    MessageListView* list() const { return list_; }
    MessageListModel* rows() const { return rows_; }
    UnavailableView* overlay() const { return overlay_; }
    // Ends picking as the switch does: asks first when messages are picked.
    static void setPicking(AppModel& model, bool on);
    static void clearPicks(AppModel& model);

    void refresh();
    void rebuildList();

private:
    void showRedactionProblem();

    AppModel& model_;
    UnavailableView* choose_;
    QWidget* content_;
    WarningBanner* warnings_;
    QWidget* redactionProblemBar_;
    WarningLabel* redactionProblem_;
    QPushButton* retrySave_;
    QPushButton* dismissProblem_;
    QWidget* pickBar_;
    QLabel* pickText_;
    QSpinBox* context_;
    QLabel* contextLabel_;
    QPushButton* clear_;
    QWidget* excerptBar_;
    QLabel* excerptText_;
    QWidget* droppedBar_;
    QLabel* droppedText_;
    MessageListModel* rows_;
    ThumbnailLoader* thumbnails_;
    MessageListView* list_;
    UnavailableView* overlay_;
    QLabel* statusCount_;
    QLabel* statusRange_;
    QPushButton* statusRedacted_;
    QLabel* statusSources_;
    QProgressBar* statusBusy_;
    std::int64_t builtVersion_ = -1;
    std::string builtConversation_;
    const void* builtMessages_ = nullptr;
    std::size_t builtCount_ = 0;
};

} // namespace vellumark
