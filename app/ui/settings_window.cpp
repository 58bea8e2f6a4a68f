// The settings window's widgets.
#include "app/ui/settings_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/ui/ui_support.h"
#include "app/ui/updater.h"

namespace vellumark {

namespace {

// The settings window: the two update settings (stored; updates themselves come from the
// package manager, so nothing is fetched) and the saved redactions.
class SettingsWindow : public QDialog {
public:
    // Builds a dialog that stores two update switches and can delete the saved redactions after a
    // question. Each switch is read from the model's settings once and written back when toggled.
    // The delete button follows the disk instead: recount() looks for saved files on a worker
    // thread and enables or disables the button when the answer returns. That happens at
    // construction, when the window becomes active and after a deletion, so the button may briefly
    // show an older answer.
    SettingsWindow(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
        setObjectName(QStringLiteral("settings"));
        setWindowTitle(localizedText("Settings"));
        setFixedWidth(460);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(10);
        auto* updates = new QGroupBox(localizedText("Updates"), this);
        auto* updateColumn = new QVBoxLayout(updates);
        // Said first and plainly: the two switches are only kept, this build acts on neither.
        auto* plain = new QLabel(qs(Updater::explanation()), updates);
        plain->setObjectName(QStringLiteral("settings.updatesExplanation"));
        plain->setWordWrap(true);
        plain->setTextFormat(Qt::PlainText);
        updateColumn->addWidget(plain);
        auto* autoCheck = new QCheckBox(localizedText("Check for updates automatically"), updates);
        autoCheck->setObjectName(QStringLiteral("settings.autoCheck"));
        auto* profile = new QCheckBox(localizedText("Send anonymous system profile"), updates);
        profile->setObjectName(QStringLiteral("settings.sendProfile"));
        // The stored values are set before the toggled signals are connected, so filling in the
        // boxes does not write the settings back.
        autoCheck->setChecked(Updater::automaticallyChecks(model_.settings()));
        profile->setChecked(Updater::sendsProfile(model_.settings()));
        // The note also stands as a visible label below; attaching it to both boxes lets a screen
        // reader give it with either one.
        autoCheck->setAccessibleDescription(qs(Updater::switchNote()));
        profile->setAccessibleDescription(qs(Updater::switchNote()));
        updateColumn->addWidget(autoCheck);
        updateColumn->addWidget(profile);
        updateColumn->addWidget(secondaryLabel(qs(Updater::switchNote()), updates));
        column->addWidget(updates);
        connect(autoCheck, &QCheckBox::toggled, this,
                [this](bool on) { Updater::setAutomaticallyChecks(model_.settings(), on); });
        connect(profile, &QCheckBox::toggled, this,
                [this](bool on) { Updater::setSendsProfile(model_.settings(), on); });

        auto* saved = new QGroupBox(localizedText("Saved redactions"), this);
        auto* savedColumn = new QVBoxLayout(saved);
        savedColumn->addWidget(secondaryLabel(
            localizedText("Redactions are saved on this computer so they are still there after you "
                          "quit. Only message references and the words you chose to redact are "
                          "saved, never message text."),
            saved));
        delete_ = new QPushButton(localizedText("Delete All Saved Redactions\u2026"), saved);
        delete_->setObjectName(QStringLiteral("settings.deleteRedactions"));
        // Disabled until the first recount reports that something is saved.
        delete_->setEnabled(false);
        // Return must never reach a destructive button: the dialog has no default button.
        delete_->setAutoDefault(false);
        savedColumn->addWidget(delete_, 0, Qt::AlignLeft);
        column->addWidget(saved);
        connect(delete_, &QPushButton::clicked, this, [this] { askToDelete(); });
        recount();
    }

protected:
    void changeEvent(QEvent* event) override {
        QDialog::changeEvent(event);
        // ActivationChange arrives on losing activation as well as gaining it; the second test
        // keeps only the gain. Files saved or removed while another window was in front are
        // noticed this way.
        if (event->type() == QEvent::ActivationChange && isActiveWindow())
            recount();
    }

private:
    void recount() {
        // Listed off the window's thread (the folder may sit on a slow mount) and only when the
        // window comes to the front.
        QPointer<SettingsWindow> self(this);
        // The store is copied into the task, so the worker touches neither the model nor this
        // window.
        QThreadPool::globalInstance()->start([self, store = model_.redactionStore()] {
            const bool found = store.hasSavedRedactions();
            // The answer is posted to the application object because the window may be gone by
            // then. The guarded pointer is tested only in the posted call, on the thread that owns
            // the window, so the window cannot vanish between the test and its use.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, found] {
                    if (self)
                        self->delete_->setEnabled(found);
                },
                Qt::QueuedConnection);
        });
    }

    // Asks without blocking: open() returns at once and the deletion happens later in the
    // buttonClicked handler. The box deletes itself when closed.
    void askToDelete() {
        auto* box = new QMessageBox(this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setText(localizedText("Delete all saved redactions?"));
        box->setInformativeText(localizedText(
            "Every conversation loses its redactions. Exports you already made are not "
            "changed. Conversations open now keep their redactions until you switch away."));
        box->setObjectName(QStringLiteral("settings.deleteQuestion"));
        QPushButton* remove = box->addButton(localizedText("Delete"), QMessageBox::DestructiveRole);
        remove->setObjectName(QStringLiteral("settings.deleteConfirm"));
        // Return answers Cancel: deleting every saved redaction takes a deliberate choice.
        QPushButton* cancel = box->addButton(QMessageBox::Cancel);
        remove->setAutoDefault(false);
        box->setDefaultButton(cancel);
        // Escape gives the same answer as Cancel.
        box->setEscapeButton(cancel);
        QPointer<SettingsWindow> self(this);
        connect(box, &QMessageBox::buttonClicked, this, [self, remove](QAbstractButton* button) {
            // Anything but the Delete button leaves the files alone. Comparing the pointer avoids
            // relying on a standard button code, which a custom button does not have.
            if (!self || button != remove)
                return;
            // A failure is silent: the recount below enables the button again when files are left.
            self->model_.redactionStore().deleteAll();
            // Switched off at once, so it cannot be pressed again before the recount has its
            // answer.
            self->delete_->setEnabled(false);
            self->recount();
        });
        // Window-modal blocks this dialog and the windows it belongs to while the question is
        // open.
        box->setWindowModality(Qt::WindowModal);
        box->open();
    }

    // Held by reference; the switch handlers and recount() use it, so the model must outlive the
    // dialog.
    AppModel& model_;
    // Kept as a member because recount() changes it long after construction; the dialog owns it
    // through its parent chain.
    QPushButton* delete_;
};

} // namespace

// Each call builds a new dialog, not yet shown. A non-null parent owns it; otherwise the caller
// has to delete it.
QDialog* makeSettingsWindow(AppModel& model, QWidget* parent) {
    return new SettingsWindow(model, parent);
}

} // namespace vellumark
