// The screens for a user who sees no messages yet: the access screen in place of the columns
// (refused folders, or nothing found) and the backup guide sheet.
#pragma once

#include <QDialog>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/library/access_status.h"
#include "core/library/library_error.h"

#include "app/ui/window_actions.h"

class QLabel;
class QPushButton;
class QProgressBar;

namespace vellumark {

class AppModel;

namespace AccessPresenter {

// The folders the library reads under the home folder, in the Mac's layout.
std::vector<std::filesystem::path> messageFolders(const std::filesystem::path& home);

// Which of them exist but cannot be listed by this user; the probe answers for one folder
// (true: readable or absent).
std::vector<std::filesystem::path>
refusedFolders(const std::vector<std::filesystem::path>& folders,
               const std::function<bool(const std::filesystem::path&)>& readableOrAbsent);

// The red error line under the iPhone block; the missing-access error is not repeated on the
// access form.
std::optional<std::string> errorLine(AccessStatus status, const std::optional<LibraryError>& error);

// The sentence that names the refused folders and how to make them readable.
std::string accessExplanation(const std::vector<std::filesystem::path>& refused);

} // namespace AccessPresenter

class AccessView : public QWidget {
    Q_OBJECT
public:
    AccessView(AppModel& model, WindowActions actions, QWidget* parent = nullptr);
    void setStatus(AccessStatus status);
    AccessStatus status() const { return status_; }
    void refresh();

private:
    void probeFolders();

    AppModel& model_;
    WindowActions actions_;
    AccessStatus status_ = AccessStatus::needsFullDiskAccess;
    QWidget* accessForm_;
    QWidget* scroll_;
    QWidget* nothingForm_;
    QLabel* explanation_;
    QLabel* error_;
    QPushButton* importButton_;
    std::vector<QProgressBar*> spinners_;
};

class BackupGuideView : public QDialog {
    Q_OBJECT
public:
    explicit BackupGuideView(QWidget* parent);
};

} // namespace vellumark
