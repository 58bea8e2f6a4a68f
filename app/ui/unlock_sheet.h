// The backup password sheet: the state that decides what it shows (tested without widgets) and
// the window-modal dialog that renders it.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/secure_bytes.h"
#include "core/library/source_entry.h"

class QLabel;
class QPushButton;
class QProgressBar;

namespace vellumark {

class AppModel;
class PasswordField;
class WarningLabel;

// The password lives only here, in wiping memory, and in the call to the library; it is emptied
// after a success, after a wrong password and when the sheet closes.
class UnlockSheetState {
public:
    UnlockSheetState(AppModel& model, SourceEntry source);
    ~UnlockSheetState();

    // The password field types into this buffer and then calls `passwordEdited`.
    SecureText& password() { return password_; }
    const SecureText& password() const { return password_; }
    void passwordEdited();
    const std::optional<std::string>& error() const { return error_; }
    bool working() const { return working_; }
    bool canSubmit() const { return !password_.empty() && !working_; }
    const SourceEntry& source() const { return source_; }

    void appear();
    // `onChange` runs after every change of what the sheet shows; `close` closes it.
    void submit();
    void cancel();
    // The sheet went away, for whatever reason.
    void disappear();

    std::function<void()> onChange;
    std::function<void()> close;

private:
    void wipePassword();

    AppModel& model_;
    SourceEntry source_;
    std::optional<int> presentation_;
    SecureText password_;
    std::optional<std::string> error_;
    bool working_ = false;
    bool gone_ = false;
    // Completions that outlive the sheet hold this weakly and then do nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class UnlockSheet : public QDialog {
    Q_OBJECT
public:
    UnlockSheet(AppModel& model, SourceEntry source, QWidget* parent);
    ~UnlockSheet() override;
    UnlockSheetState& state() { return *state_; }
    // Tests type the password through it.
    PasswordField* passwordField() const { return password_; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void render();

    std::unique_ptr<UnlockSheetState> state_;
    PasswordField* password_;
    WarningLabel* error_;
    QProgressBar* spinner_;
    QLabel* working_;
    QPushButton* unlock_;
};

} // namespace vellumark
