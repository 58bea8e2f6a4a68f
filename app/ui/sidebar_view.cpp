// The sidebar widget: renders the sidebar presenter's rows and writes the choice to the model.
#include "app/ui/sidebar_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "core/whatsapp/import_texts.h"

#include "app/model/app_model.h"
#include "app/model/source_descriptions.h"
#include "app/ui/sidebar_presenter.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// Shows the library's sources as list rows and passes clicks, keys and menu choices on to the
// model, which holds the selection. A reload rebuilds the rows, measures their heights and then
// copies the model's selection into the list. A row is tied to its source by the id stored under
// this role, and the handlers look the entry up again by that id. The syncing_ flag is raised
// while the code itself changes the list, and followChosenRow is given it along with the list.
constexpr int idRole = Qt::UserRole + 1;

QWidget* makeRowWidget(const SidebarPresenter::SourceRowPresentation& row, QWidget* parent) {
    auto* widget = new QWidget(parent);
    // Mouse events fall through to the list underneath. Otherwise the widget covering the item
    // would take the clicks that select a row or open its menu.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(6, 4, 6, 4);
    auto* icon = new QLabel(widget);
    icon->setPixmap(symbolIcon(row.symbol).pixmap(16, 16));
    icon->setFixedWidth(18);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout();
    column->setSpacing(1);
    // A long name ends with an ellipsis (the row's tooltip has it whole); a right-to-left name
    // keeps its own direction.
    auto* title = new ElidedLabel(widget, 1);
    title->setObjectName(QStringLiteral("sidebar.sourceTitle"));
    title->setText(isolatedName(qs(row.title)));
    // The ignored width hint keeps a long name from demanding a wider row; the label takes the
    // width it is given and elides within it.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(title);
    QFont caption = title->font();
    // Captions scale with the title's font: a 10 point title gives 8.5 points.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    if (row.secondLine) {
        auto* second = new QLabel(qs(*row.secondLine), widget);
        // Plain text stops QLabel from detecting markup, so angle brackets in a warning appear as
        // typed.
        second->setTextFormat(Qt::PlainText);
        second->setFont(caption);
        second->setWordWrap(true);
        column->addWidget(second);
    }
    if (!row.subtitle.empty()) {
        auto* subtitle = new QLabel(qs(row.subtitle), widget);
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setFont(caption);
        subtitle->setWordWrap(true);
        subtitle->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(subtitle);
    }
    // Spare height goes below the labels, keeping them together at the top of the column.
    column->addStretch(1);
    layout->addLayout(column, 1);
    if (row.mark != SidebarPresenter::RowMark::none) {
        auto* mark = new QLabel(widget);
        const bool warning = row.mark == SidebarPresenter::RowMark::warning;
        const QIcon icon = symbolIcon(warning ? "exclamationmark.triangle.fill" : "lock.fill");
        // An icon can exist and still render nothing at this size, so both are tested before
        // falling back to a text glyph.
        if (icon.isNull() || icon.pixmap(14, 14).isNull())
            mark->setText(warning ? QStringLiteral("\u26a0") : QStringLiteral("\U0001F512"));
        else
            mark->setPixmap(icon.pixmap(14, 14));
        if (!warning)
            mark->setToolTip(localizedText("Encrypted backup. Click to unlock."));
        layout->addWidget(mark, 0, Qt::AlignVCenter);
    }
    return widget;
}

QPushButton* borderless(const QString& title, std::string_view symbol, QWidget* parent) {
    auto* button = new QPushButton(symbolIcon(symbol), title, parent);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 2px 4px;"));
    return button;
}

} // namespace

SidebarView::SidebarView(AppModel& model, WindowActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    setMinimumWidth(210);
    setMaximumWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QLabel(localizedText("Sources"), this);
    header->setContentsMargins(10, 8, 10, 4);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    header->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(header);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("sidebar.sources"));
    list_->setAccessibleName(localizedText("Sources"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setWordWrap(true);
    layout->addWidget(list_, 1);

    auto* bottom = new QWidget(this);
    auto* column = new QVBoxLayout(bottom);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    auto* footer = new QLabel(
        localizedText("Choose a source to see, and export, only the messages read from it."),
        bottom);
    footer->setWordWrap(true);
    QFont caption = footer->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    footer->setFont(caption);
    footer->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(footer);
    error_ = new WarningLabel(bottom);
    error_->setMaximumLines(4);
    // The label stays hidden until a reload finds an error line to show.
    error_->setVisible(false);
    column->addWidget(error_);
    auto* add = borderless(localizedText("Add Backup Folder\u2026"), "plus", bottom);
    importButton_ = borderless(qs(WhatsApp::WhatsAppStrings::importMenuTitle()),
                               "square.and.arrow.down", bottom);
    importButton_->setObjectName(QStringLiteral("sidebar.importWhatsApp"));
    auto* guide = borderless(localizedText("How to Make a Backup"), "questionmark.circle", bottom);
    auto* help =
        borderless(localizedText("How to Export a WhatsApp Chat"), "questionmark.circle", bottom);
    for (auto* button : {add, importButton_, guide, help})
        column->addWidget(button);
    layout->addWidget(bottom);

    connect(add, &QPushButton::clicked, this, [this] { actions_.addBackupFolder(); });
    connect(importButton_, &QPushButton::clicked, this, [this] { actions_.importWhatsAppChat(); });
    connect(guide, &QPushButton::clicked, this, [this] { model_.setShowBackupGuide(true); });
    connect(help, &QPushButton::clicked, this, [this] { model_.setShowWhatsAppHelp(true); });
    connect(list_, &QListWidget::customContextMenuRequested, this, &SidebarView::showMenu);
    connect(list_, &QListWidget::itemClicked, this, &SidebarView::rowClicked);
    // The filter sees the list's key presses before the list does, which lets it claim Return for
    // a locked row.
    list_->installEventFilter(this);
    // A source the open conversation is not read from closes it: with its redactions unsaved the
    // model asks first, and the list shows the source still chosen meanwhile.
    followChosenRow(
        list_, this, syncing_,
        [this](const QModelIndex& index) {
            // The model may hold the change back, so its selection is read again afterwards, and
            // the result tells whether this row was really accepted.
            const std::string id = ss(index.data(idRole).toString());
            model_.setSidebarSelection(id);
            return model_.sidebarSelection() == id;
        },
        [this] { syncSelection(); }, &model_, &AppModel::confirmLeaveConversationChanged);
    connect(&model_, &AppModel::libraryChanged, this, [this] { reload(); });
    connect(&model_, &AppModel::sidebarSelectionChanged, this, [this] { syncSelection(); });
    connect(&model_, &AppModel::whatsAppChanged, this,
            [this] { importButton_->setEnabled(model_.canImportWhatsApp()); });
    // The first fill comes last because it uses the list, the error label and the import button,
    // all of which must exist by then.
    reload();
}

void SidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Captions wrap, so a different width can change the number of lines and with it the height of
    // a row.
    measureRows();
}

void SidebarView::measureRows() {
    // The plain size hint of a wrapped caption guesses a narrower row, which left a gap under the
    // title of rows whose caption fits on one line.
    const int width = list_->viewport()->width();
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        QWidget* widget = list_->itemWidget(item);
        // The "All Messages" row is a plain item without a widget and keeps the list's own size
        // hint.
        if (widget == nullptr)
            continue;
        // A height for a given width makes sense only once the viewport has one; before that the
        // plain hint serves.
        const int height = widget->hasHeightForWidth() && width > 0 ? widget->heightForWidth(width)
                                                                    : widget->sizeHint().height();
        // The zero width asks for no horizontal room, and four pixels are added to the height: a
        // widget 40 high gets a row of 44.
        item->setSizeHint(QSize(0, height + 4));
    }
}

void SidebarView::reload() {
    // Clearing and filling the list can change its current row and emit signals, so the flag goes
    // up before the first change.
    syncing_ = true;
    // This deletes the items and their row widgets, so an item pointer must not be kept across a
    // reload.
    list_->clear();
    auto* all = new QListWidgetItem(symbolIcon("tray.full"), localizedText("All Messages"), list_);
    all->setData(idRole, qs(AppModel::allSources));
    all->setToolTip(
        localizedText("Every source, with messages that are on several devices shown once"));
    const auto& sources = model_.library().sources();
    for (const auto& entry : sources) {
        const auto row = SidebarPresenter::row(entry, sourceRowSubtitle(entry, sources));
        auto* item = new QListWidgetItem(list_);
        item->setData(idRole, qs(entry.id));
        item->setToolTip(qs(row.tooltip));
        // The item has no text of its own, since the labels live in a separate widget; a screen
        // reader gets title and value from this role, such as "Phone, Locked" for those two
        // strings.
        item->setData(Qt::AccessibleTextRole, qs(row.accessibilityValue.empty()
                                                     ? row.title
                                                     : row.title + ", " + row.accessibilityValue));
        item->setData(Qt::AccessibleDescriptionRole, qs(row.accessibilityHint));
        QWidget* widget = makeRowWidget(row, list_);
        list_->setItemWidget(item, widget);
    }
    // Measuring waits until the rows have their widgets, because rows without one are skipped.
    measureRows();
    const auto error = SidebarPresenter::errorLine(model_.library().lastError(), sources);
    error_->setVisible(error.has_value());
    if (error)
        error_->setText(qs(*error));
    importButton_->setEnabled(model_.canImportWhatsApp());
    // syncSelection raises and lowers the same flag itself. It is not a count, so a call placed
    // earlier in the rebuild would lower it too soon.
    syncing_ = false;
    syncSelection();
}

void SidebarView::syncSelection() {
    syncing_ = true;
    const auto& selection = model_.sidebarSelection();
    // The old choice is dropped first, so that a selection that is unset or has no matching row
    // leaves nothing highlighted.
    list_->setCurrentItem(nullptr);
    list_->clearSelection();
    for (int i = 0; selection && i < list_->count(); ++i) {
        if (list_->item(i)->data(idRole).toString() == qs(*selection)) {
            list_->setCurrentRow(i);
            break;
        }
    }
    syncing_ = false;
}

void SidebarView::showMenu(const QPoint& position) {
    // The position is in viewport coordinates, which is also why the viewport maps it to the
    // screen below. Empty space has no item and gets no menu.
    QListWidgetItem* item = list_->itemAt(position);
    if (!item)
        return;
    const std::string id = ss(item->data(idRole).toString());
    // An id that matches no source ends the loop without a menu.
    for (const auto& entry : model_.library().sources()) {
        if (entry.id != id)
            continue;
        // Only the menu is used from this presentation, so the subtitle can be empty.
        const auto row = SidebarPresenter::row(entry, {});
        if (row.menu.empty())
            return;
        QMenu menu(this);
        for (auto choice : row.menu) {
            if (choice == SidebarPresenter::RowMenuItem::unlock) {
                // The lambda captures a copy of the entry, so the chosen action does not depend on
                // the library's list staying unchanged while the menu is open.
                menu.addAction(localizedText("Unlock\u2026"), this,
                               [this, entry] { model_.setUnlockSource(entry); });
            } else {
                QAction* remove =
                    menu.addAction(localizedText("Remove from List"), this,
                                   [this, entry] { model_.removeWhatsAppSource(entry); });
                remove->setObjectName(QStringLiteral("sidebar.removeWhatsApp"));
            }
        }
        menu.exec(list_->viewport()->mapToGlobal(position));
        // exec has run the chosen action by now, and that may have altered the sources, so the
        // loop must not go on to another entry.
        return;
    }
}

void SidebarView::rowClicked(QListWidgetItem* item) {
    // A click on a locked backup that is already selected asks for the password again.
    askPasswordIfLocked(item);
}

// Returns true only when the password was requested, which tells the key filter whether to consume
// the event.
bool SidebarView::askPasswordIfLocked(QListWidgetItem* item) {
    if (!item)
        return false;
    const std::string id = ss(item->data(idRole).toString());
    // The row must be the model's current selection, so clicking a source whose choice the model
    // held back does not ask for its password.
    if (model_.sidebarSelection() != id)
        return false;
    for (const auto& entry : model_.library().sources())
        if (entry.id == id && entry.isLocked) {
            // The search ends straight after this call, without touching the list of sources
            // again.
            model_.setUnlockSource(entry);
            return true;
        }
    return false;
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
    // Return on the chosen locked backup is its "Unlock…": the key belongs to the row that has
    // the focus, not to the window.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries the keypad modifier, which is masked out; Shift+Return
        // still fails the test. If no password is requested, the key continues to the list as
        // usual.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            askPasswordIfLocked(list_->currentItem()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vellumark
