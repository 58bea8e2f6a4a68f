// Shared view pieces: icons for symbol names, announcements, warnings, empty-column layout and
// the desktop opener.
#include "app/ui/ui_support.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include <unicode/uchar.h>

#include "core/base/bidi_isolation.h"
#include "core/base/utf8.h"

#include "app/model/text_helpers.h"

namespace vellumark {

// Provides the helpers and small widgets that views share. Plain functions set up what they are
// handed: they pick icons, put Tab stops in layout order, fit a sheet to its screen and wire
// default buttons. For screen readers, a function marks a widget with a property, and a factory
// installed on first use answers for marked widgets with an element defined here. The elided label
// and the warning banner measure and paint through one layout routine each, so their reported
// height matches what they draw. Property values an element reads in its constructor must be set
// before the widget is marked.
QString localizedText(std::string_view key, std::initializer_list<std::string_view> values) {
    return qs(localized(key, values));
}

// Keeps the parts of a file name in left-to-right order by wrapping stretches of right-to-left
// letters in isolates. For "a", a two-byte Hebrew letter, "-", another such letter and ".pdf", the
// stretch starts at byte 1 and its end moves to 3, then 6. The "p" closes it, so bytes 1 to 6 are
// isolated and the dot stays outside. A name without such letters gains no isolates.
std::string fileNameInWrittenOrder(std::string_view name) {
    const std::string closed = withOpenBidiClosed(name);
    std::string out;
    std::size_t copied = 0;
    std::optional<std::size_t> stretchStart;
    std::size_t stretchEnd = 0;
    // Copies the text between the last stretch and this one, then the stretch inside its isolate.
    // It reads stretchStart without a check, so call it only while a stretch is open; resetting it
    // lets the next right-to-left letter open a new one.
    const auto isolateStretch = [&] {
        out.append(closed, copied, *stretchStart - copied);
        out += "\u2067"; // RIGHT-TO-LEFT ISOLATE
        out.append(closed, *stretchStart, stretchEnd - *stretchStart);
        out += "\u2069"; // POP DIRECTIONAL ISOLATE
        copied = stretchEnd;
        stretchStart.reset();
    };
    Utf8::forEachScalar(closed, [&](char32_t c, std::size_t offset, std::size_t length) {
        // Digits, spaces and punctuation fall in neither branch below, so they neither open nor
        // end a stretch. Those between two right-to-left letters end up inside it.
        const UCharDirection direction = u_charDirection(static_cast<UChar32>(c));
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC) {
            if (!stretchStart)
                stretchStart = offset;
            // The end moves on right-to-left letters alone, which leaves trailing punctuation,
            // such as the dot before an extension, outside the isolate.
            stretchEnd = offset + length;
        } else if (direction == U_LEFT_TO_RIGHT && stretchStart) {
            isolateStretch();
        }
    });
    // A name that ends in right-to-left letters or in neutrals has no left-to-right letter to
    // close the stretch, so it is closed here.
    if (stretchStart)
        isolateStretch();
    // Adds what follows the last stretch, or the whole name when there was none.
    out.append(closed, copied);
    return out;
}

// Appends a right-aligned button that accepts the dialog. The dialog owns the button and the
// column takes over the row's layout. As the default button it also answers Return in the dialog.
void addDoneRow(QBoxLayout* column, QDialog* dialog) {
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* done = new QPushButton(localizedText("Done"), dialog);
    done->setDefault(true);
    QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);
}

// Tries the icon theme first and the widget style second. A symbol that is not in the table gives
// a null icon, which UnavailableView::show uses to hide its icon label.
QIcon symbolIcon(std::string_view symbol) {
    // Freedesktop icon names first; Qt's built-in pixmaps when the theme has none.
    static const std::map<std::string, std::pair<const char*, QStyle::StandardPixmap>, std::less<>>
        table = {
            {"tray.full", {"mail-folder-inbox", QStyle::SP_DirHomeIcon}},
            {"desktopcomputer", {"computer", QStyle::SP_ComputerIcon}},
            {"iphone", {"phone", QStyle::SP_DriveHDIcon}},
            {"bubble.left.and.text.bubble.right",
             {"mail-message", QStyle::SP_FileDialogContentsView}},
            {"exclamationmark.triangle.fill", {"dialog-warning", QStyle::SP_MessageBoxWarning}},
            {"exclamationmark.triangle", {"dialog-warning", QStyle::SP_MessageBoxWarning}},
            {"lock.fill", {"object-locked", QStyle::SP_VistaShield}},
            {"lock", {"object-locked", QStyle::SP_VistaShield}},
            {"lock.shield", {"security-high", QStyle::SP_VistaShield}},
            {"plus", {"list-add", QStyle::SP_FileDialogNewFolder}},
            {"square.and.arrow.down", {"document-import", QStyle::SP_ArrowDown}},
            {"square.and.arrow.up", {"document-export", QStyle::SP_ArrowUp}},
            {"questionmark.circle", {"help-contents", QStyle::SP_MessageBoxQuestion}},
            {"calendar", {"x-office-calendar", QStyle::SP_FileDialogDetailedView}},
            {"calendar.badge.clock", {"appointment-new", QStyle::SP_FileDialogDetailedView}},
            {"checklist", {"checkbox", QStyle::SP_DialogApplyButton}},
            {"rectangle.fill.badge.minus", {"edit-clear", QStyle::SP_DialogDiscardButton}},
            {"text.bubble", {"mail-message", QStyle::SP_FileDialogContentsView}},
            {"bubble.left.and.bubble.right", {"mail-message", QStyle::SP_FileDialogContentsView}},
            {"magnifyingglass", {"edit-find", QStyle::SP_FileDialogContentsView}},
            {"info.circle", {"dialog-information", QStyle::SP_MessageBoxInformation}},
            {"text.badge.checkmark", {"dialog-ok", QStyle::SP_DialogApplyButton}},
            {"checkmark.circle.fill", {"dialog-ok", QStyle::SP_DialogApplyButton}},
            {"eye", {"view-visible", QStyle::SP_FileDialogInfoView}},
            {"arrow.left.arrow.right", {"view-refresh", QStyle::SP_BrowserReload}},
        };
    // The desktop's own theme first; the theme installed with the program fills its gaps (or
    // stands in on a desktop without a theme).
    static const bool fallbackSet = [] {
        // "hicolor" is the base theme that icon themes inherit from, so having it as the fallback
        // counts as having none. Another fallback that is already set stays.
        if (QIcon::fallbackThemeName().isEmpty() ||
            QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("breeze"));
        return true;
    }();
    (void)fallbackSet;
    // The transparent comparator lets the map be searched with the string_view directly, without
    // building a string.
    auto it = table.find(symbol);
    if (it == table.end())
        return {};
    QIcon themed = QIcon::fromTheme(QString::fromLatin1(it->second.first));
    if (!themed.isNull())
        return themed;
    // For "lock", a theme without "object-locked" leads here and gives the style's shield.
    return QApplication::style()->standardIcon(it->second.second);
}

// Speaks a message through the active window without moving the focus. With no accessibility
// client or no active window the text is dropped, not kept for later.
void announce(const QString& text) {
    if (text.isEmpty() || !QAccessible::isActive())
        return;
    QWidget* window = QApplication::activeWindow();
    if (!window)
        return;
    // A hidden label whose name changes: screen readers speak name changes of live elements.
    auto* label = window->findChild<QLabel*>(QStringLiteral("announcement"));
    // The label is made once per window and found again by its object name. The window owns it, so
    // nothing here needs to free it.
    if (!label) {
        label = new QLabel(window);
        label->setObjectName(QStringLiteral("announcement"));
        label->setFixedSize(0, 0);
    }
    label->setAccessibleName(text);
    // The event carries the object and the kind of change, not the new text. The name therefore
    // has to be set before the event goes out.
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

namespace {

// Return and Enter that the focused widget passed on to its parents, as far as the scope.
class DefaultButtonKeys : public QObject {
public:
    explicit DefaultButtonKeys(QPushButton* button) : QObject(button), button_(button) {}

    // Clicks the button for a plain Return or Enter and swallows the key, so the scope does not
    // handle it a second time. Other events and refused keys return false and go on as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad arrives with the keypad modifier, so that one is masked out
        // before the test. Ctrl+Enter or Shift+Enter still has a modifier left and passes through.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // A hidden page's button, or one on its way out, never takes the key.
        if (!button_->isVisible() || !button_->isEnabled())
            return false;
        button_->click();
        return true;
    }

private:
    QPushButton* button_;
};

} // namespace

namespace {

// Declared ahead because the two overloads call each other: a layout hands its widgets on, and a
// widget hands on its layout.
void collectFocusStops(QWidget* widget, QWidget* window, std::vector<QWidget*>& out);

// Walks a layout in reading order, which can differ from the order in which items were added. Form
// and grid layouts need their own walk; others go by index.
void collectFocusStops(QLayout* layout, QWidget* window, std::vector<QWidget*>& out) {
    // Null entries are expected: a form row has no item for the roles it doesn't use. Spacers are
    // neither widget nor layout and fall through.
    auto item = [&](QLayoutItem* entry) {
        if (!entry)
            return;
        if (QWidget* widget = entry->widget())
            collectFocusStops(widget, window, out);
        else if (QLayout* inner = entry->layout())
            collectFocusStops(inner, window, out);
    };
    if (auto* form = qobject_cast<QFormLayout*>(layout)) {
        // Row by row: the label's side, then the field, or the row that spans both.
        for (int row = 0; row < form->rowCount(); ++row)
            for (auto role :
                 {QFormLayout::LabelRole, QFormLayout::FieldRole, QFormLayout::SpanningRole})
                item(form->itemAt(row, role));
        return;
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        std::vector<std::pair<std::pair<int, int>, QLayoutItem*>> cells;
        for (int i = 0; i < grid->count(); ++i) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            cells.push_back({{row, column}, grid->itemAt(i)});
        }
        // Sorts by row, then column: cells added as (1,0), (0,1), (0,0) are visited as (0,0),
        // (0,1), (1,0). The stable sort keeps the order of adding for items that start in the same
        // cell.
        std::stable_sort(cells.begin(), cells.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& cell : cells)
            item(cell.second);
        return;
    }
    // Box items are indexed in the order they were added, so a box that runs bottom to top or
    // right to left is walked from its last item.
    auto* box = qobject_cast<QBoxLayout*>(layout);
    const bool reversed = box && (box->direction() == QBoxLayout::BottomToTop ||
                                  box->direction() == QBoxLayout::RightToLeft);
    const int count = layout->count();
    for (int i = 0; i < count; ++i)
        item(layout->itemAt(reversed ? count - 1 - i : i));
}

// Adds the widget itself before anything inside it, then descends by the kind of container. Scroll
// areas, item views and stacks return early because their content is reached through their own
// accessors, not through a layout.
void collectFocusStops(QWidget* widget, QWidget* window, std::vector<QWidget*>& out) {
    // A child that is a window of its own has its own Tab chain. The starting window is exempt, or
    // the walk would end at once.
    if (widget != window && widget->isWindow())
        return;
    // A widget with a focus proxy passes its focus on, so it is no stop itself.
    if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
        out.push_back(widget);
    if (auto* area = qobject_cast<QScrollArea*>(widget)) {
        if (area->widget())
            collectFocusStops(area->widget(), window, out);
        return;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        // Controls drawn in the rows, row by row.
        if (QAbstractItemModel* rows = view->model())
            for (int row = 0; row < rows->rowCount(view->rootIndex()); ++row)
                if (QWidget* inRow = view->indexWidget(rows->index(row, 0, view->rootIndex())))
                    collectFocusStops(inRow, window, out);
        return;
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(widget)) {
        // Hidden pages are collected as well, so the order still holds after the stack switches
        // page. Qt skips invisible widgets when Tab is pressed.
        for (int i = 0; i < stack->count(); ++i)
            collectFocusStops(stack->widget(i), window, out);
        return;
    }
    if (QLayout* layout = widget->layout())
        collectFocusStops(layout, window, out);
}

} // namespace

// Makes Tab follow the visual order. It links the widgets that exist now, so call it after the
// window is built, and again when controls are added.
void orderTabsAsShown(QWidget* window) {
    std::vector<QWidget*> stops;
    collectFocusStops(window, window, stops);
    std::vector<QWidget*> ordered;
    // Keeps the first appearance of each stop. Linking the same widget twice would move it to the
    // later place in the chain.
    for (QWidget* stop : stops)
        if (stop != window && std::find(ordered.begin(), ordered.end(), stop) == ordered.end())
            ordered.push_back(stop);
    // Each call places one widget right after another, so the pairs must run front to back: stops
    // A, B, C are linked as A to B, then B to C.
    for (std::size_t i = 1; i < ordered.size(); ++i)
        QWidget::setTabOrder(ordered[i - 1], ordered[i]);
}

namespace {

// Makes `Element` the screen reader's element of every `Target` marked with `Element::marker`:
// the factory is installed once, and an element Qt made before the widget was marked (it makes
// one when a name or text is set) goes, so the next question makes ours.
template <class Target, class Element>
QAccessibleInterface* markedElementFactory(const QString&, QObject* object) {
    // Returning null lets Qt go on to its other factories. The class name is ignored: the type and
    // the marker property decide.
    auto* target = qobject_cast<Target*>(object);
    if (!target || !target->property(Element::marker).toBool())
        return nullptr;
    return new Element(target);
}

// Each pair of element and target types has its own static flag, so each pair installs one
// factory, on first use. Calling this again for a marked widget keeps the element it already has.
template <class Element, class Target> void readWith(Target* target) {
    static const bool installed = [] {
        QAccessible::installFactory(markedElementFactory<Target, Element>);
        return true;
    }();
    (void)installed;
    // Must come before the query below. Without the marker that query would make Qt's own element
    // and cache it.
    target->setProperty(Element::marker, true);
    if (QAccessibleInterface* element = QAccessible::queryAccessibleInterface(target);
        element && !dynamic_cast<Element*>(element))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
}

// A widget read as a window, by its accessible name.
class WindowAccessible : public QAccessibleWidget {
public:
    // Name of the property that selects this element. Each element class needs a different one, or
    // its factory would also answer for widgets marked for another.
    static constexpr const char* marker = "vellumarkWindow";

    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
};

// A label read as a heading: its text is its name, as a label's is.
class HeadingAccessible : public QAccessibleWidget {
public:
    static constexpr const char* marker = "vellumarkHeading";

    explicit HeadingAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Heading) {}

    // An explicit accessible name wins over the label's text. The text is read at each question,
    // so a later setText needs no further call.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? static_cast<QLabel*>(widget())->text() : name;
        }
        return QAccessibleWidget::text(kind);
    }
};

// Marks the box's current choice as the one row selected in its list. Sheets set a box's choice
// with its signals blocked, so the box's element marks it again whenever it is read.
void markCurrentChoice(QComboBox* box) {
    // Works on the selection model of the popup's view, which exists apart from the box's current
    // index. That is why the two can drift and have to be matched up.
    QItemSelectionModel* selection = box->view()->selectionModel();
    if (!selection)
        return;
    const QModelIndex current =
        box->model()->index(box->currentIndex(), box->modelColumn(), box->rootModelIndex());
    // Returning when the selection is already right avoids needless selection signals, which
    // matters because this runs on plain reads.
    if (current.isValid() && selection->selectedIndexes() == QModelIndexList{current})
        return;
    // An index of -1 gives an invalid model index; then nothing may stay selected.
    if (current.isValid())
        selection->select(current, QItemSelectionModel::ClearAndSelect);
    else
        selection->clearSelection();
}

// A choice box read as the desktop's bridge and its screen readers read one: its current choice
// is its name (the bridge passes on no value of a choice box, only its name), and the label that
// asks its question is related to it as its label (the label's buddy). Without such a label its
// name says the question too. Its list (and the field of an editable box) are its children, with
// the current choice selected in the list, and opening the list is its action while it is shown
// and enabled.
class NamedComboAccessible : public QAccessibleWidget {
public:
    static constexpr const char* marker = "vellumarkNamedCombo";
    explicit NamedComboAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }

    // With the accessible name "Format" and the choice "PDF", the name reads "Format, PDF". If a
    // buddy label already asks the question it is just "PDF", so the question is not read twice.
    // With nothing chosen and no such label, the question stands alone.
    QString text(QAccessible::Text kind) const override {
        markCurrentChoice(box());
        const QString current =
            box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
        switch (kind) {
        case QAccessible::Name: {
            const QString question = widget()->accessibleName();
            if (question.isEmpty() || hasQuestionLabel())
                return current;
            return current.isEmpty() ? question : question + QStringLiteral(", ") + current;
        }
        case QAccessible::Value:
            return current;
        case QAccessible::Accelerator:
            return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box()->view()->isVisible();
        state.editable = box()->isEditable();
        return state;
    }

    // The list is child 0 and the field of an editable box is child 1. This count, child() and
    // indexOfChild() must agree on that numbering.
    int childCount() const override { return box()->isEditable() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override {
        markCurrentChoice(box());
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child->object() == box()->view())
            return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }

    // The field of an editable box is the part that holds the text cursor, so it is reported as
    // the focused child. A plain box has none.
    QAccessibleInterface* focusChild() const override {
        return box()->isEditable() ? child(1) : nullptr;
    }

    // A box on a hidden page, or one turned off, takes no action.
    QStringList actionNames() const override {
        if (!takesActions())
            return {};
        return {showMenuAction(), pressAction(), setFocusAction()};
    }

    // Checks again whether the box takes actions, because a client may ask for an action it listed
    // before the box was hidden or disabled.
    void doAction(const QString& action) override {
        if (!takesActions())
            return;
        // Setting the focus, and anything else not handled here, goes to Qt's own element.
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // Both actions toggle: they close the list when it is open.
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool takesActions() const { return widget()->isEnabled() && widget()->isVisible(); }

    // Whether a label whose buddy the box is reads its question.
    bool hasQuestionLabel() const {
        // A relation counts only when its other end is a QLabel whose buddy is this box. Any other
        // labelling relation leaves the question in the name.
        const auto labels = QAccessibleWidget::relations(QAccessible::Label);
        return std::any_of(labels.begin(), labels.end(), [this](const auto& relation) {
            const auto* label = qobject_cast<const QLabel*>(relation.first->object());
            return label && label->buddy() == widget();
        });
    }
};

// A tool button that a screen reader's action clicks. Qt's own element of a checkable button
// only flips its checked look when told to toggle, so what a click does (switching picking on,
// opening a panel) would not happen.
class ClickedButtonAccessible : public QAccessibleWidget {
public:
    static constexpr const char* marker = "vellumarkClickedButton";
    // Property that holds the name of the action a click stands for. Qt's factory passes nothing
    // but the object, so the element has to find the action on the button.
    static constexpr const char* actionProperty = "vellumarkClickedButtonAction";

    // The role is settled here and not revised later: the toggle action makes a check box,
    // anything else a button. The action property must be on the button before the element is
    // made.
    explicit ClickedButtonAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, actionOf(button) == toggleAction() ? QAccessible::CheckBox
                                                                       : QAccessible::Button) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(kind);
    }

    // The base element knows only general widget state, so the checked, checkable and pressed
    // flags are read from the button at each question.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = button()->isCheckable();
        state.checked = button()->isChecked();
        state.pressed = button()->isDown();
        return state;
    }

    // The click action comes first, followed by what Qt offers for widgets. A disabled button
    // leaves its own action out.
    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled())
            names << actionOf(button());
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action != actionOf(button())) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // A click on a turned-off button does nothing, as the mouse's does.
        button()->click();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    static QString actionOf(const QAbstractButton* button) {
        return button->property(actionProperty).toString();
    }
};

// An element whose children are the elements of the widgets `shown` answers, in that order.
class ShownChildrenAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    // The list of children is rebuilt for every question, so it follows rows and buttons as they
    // come and go without any notification.
    int childCount() const override { return static_cast<int>(shown().size()); }
    // The count may have been asked earlier, so an index that has since gone out of range gives
    // null instead of reading past the end.
    QAccessibleInterface* child(int index) const override {
        const auto widgets = shown();
        if (index < 0 || index >= static_cast<int>(widgets.size()))
            return nullptr;
        return QAccessible::queryAccessibleInterface(widgets[static_cast<std::size_t>(index)]);
    }
    // A null child, or one that is no longer shown, gives -1. The search for null finds nothing
    // because the lists hold no null entries.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto widgets = shown();
        const auto found =
            std::find(widgets.begin(), widgets.end(), child ? child->object() : nullptr);
        return found == widgets.end() ? -1 : static_cast<int>(found - widgets.begin());
    }

protected:
    // The order of this list is the children's numbering. Overrides must leave out null pointers,
    // since indexOfChild() looks up a missing child as null.
    virtual std::vector<QObject*> shown() const = 0;
};

// The element of a list whose items show widgets of their own: the list's children are those
// rows (see RowAccessible), in the list's order.
class RowListAccessible : public ShownChildrenAccessible {
public:
    static constexpr const char* marker = "vellumarkRowList";

    explicit RowListAccessible(QListWidget* list)
        : ShownChildrenAccessible(list, QAccessible::List) {}

protected:
    // Items without a widget are skipped, so child numbers can differ from list rows: if rows 0
    // and 2 have widgets, child 1 is row 2.
    std::vector<QObject*> shown() const override {
        const auto* list = static_cast<QListWidget*>(widget());
        std::vector<QObject*> rows;
        for (int index = 0; index < list->count(); ++index)
            if (QWidget* row = list->itemWidget(list->item(index)))
                rows.push_back(row);
        return rows;
    }
};

// A row shown in a list's item: one element named by the row's accessible name, a child of the
// list, with the row's buttons as its children.
class RowAccessible : public ShownChildrenAccessible {
public:
    static constexpr const char* marker = "vellumarkListRow";
    static constexpr const char* roleProperty = "vellumarkListRowRole";

    // The role is read from the row's property once, at construction, so showItemRow sets it
    // before marking the row.
    explicit RowAccessible(QWidget* row)
        : ShownChildrenAccessible(
              row, static_cast<QAccessible::Role>(row->property(roleProperty).toInt())) {}

    // Climbs past the viewport to the list, so the row names as its parent the same element that
    // counts it as a child. A row that is not inside a list falls back to Qt's answer.
    QAccessibleInterface* parent() const override {
        // The row sits in the list's viewport.
        for (QWidget* above = widget()->parentWidget(); above; above = above->parentWidget())
            if (auto* list = qobject_cast<QListWidget*>(above))
                return QAccessible::queryAccessibleInterface(list);
        return QAccessibleWidget::parent();
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return widget()->accessibleName();
        return QAccessibleWidget::text(kind);
    }

protected:
    // Finds buttons at any depth below the row, hidden ones included.
    std::vector<QObject*> shown() const override {
        const auto buttons = widget()->findChildren<QAbstractButton*>();
        return {buttons.begin(), buttons.end()};
    }
};

// A scroll area read as Qt reads one: its viewport, then the holder of each scroll bar shown and
// the corner widget when shown. A screen reader counts an element's children and asks for each by
// its place, and a bar that goes between the two (its page hidden, its content grown shorter)
// leaves a place that is no longer there: Qt's own element reads past the end of its list for it
// and brings the program down; this one answers none.
class ScrollAreaAccessible : public ShownChildrenAccessible {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area)
        : ShownChildrenAccessible(area, QAccessible::Client) {}

    // An area can lose its viewport while it is being torn down. It then reports itself invalid.
    bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport(); }

protected:
    std::vector<QObject*> shown() const override {
        std::vector<QObject*> parts;
        if (QWidget* viewport = area()->viewport())
            parts.push_back(viewport);
        // The bar's parent is listed, not the bar, because Qt puts each scroll bar in a container
        // widget. Hidden bars are left out, which is why the number of children changes as content
        // grows or shrinks.
        for (QScrollBar* bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()})
            if (bar && bar->isVisible() && bar->parentWidget())
                parts.push_back(bar->parentWidget());
        if (QWidget* corner = area()->cornerWidget(); corner && corner->isVisible())
            parts.push_back(corner);
        return parts;
    }

private:
    QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget()); }
};

// Answers for the classes Qt reads with its own scroll area element, which come last in a scroll
// area's chain of classes: a list, a text field or a view of the program's own has its element
// from a class before them.
QAccessibleInterface* scrollAreaElementFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QScrollArea") &&
        className != QLatin1String("QAbstractScrollArea"))
        return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area ? new ScrollAreaAccessible(area) : nullptr;
}

} // namespace

// The flag allows one installation for the whole run, so a first call made too early is not made
// good by a later one.
void readScrollAreas() {
    // Installed after the application's own factories, so it is asked before them.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(scrollAreaElementFactory); });
}

void readAsWindow(QWidget* window) {
    readWith<WindowAccessible>(window);
}

void markHeading(QLabel* label) {
    readWith<HeadingAccessible>(label);
}

// Gives the button an element whose action really clicks it. The property is written first because
// the element's constructor picks its role from it.
void clickedByScreenReader(QAbstractButton* button, const QString& action) {
    button->setProperty(ClickedButtonAccessible::actionProperty, action);
    readWith<ClickedButtonAccessible>(button);
}

// Puts a widget in a list item and ties both into the accessibility tree. The item must already be
// in a list, since the list is taken from it. The list then owns the row.
void showItemRow(QListWidgetItem* item, QWidget* row, QAccessible::Role role) {
    QListWidget* list = item->listWidget();
    readWith<RowListAccessible>(list);
    row->setProperty(RowAccessible::roleProperty, static_cast<int>(role));
    readWith<RowAccessible>(row);
    // The list sizes a row by its item's hint, not by the widget, so without this the row could be
    // clipped. A row whose content grows later needs the hint set again.
    item->setSizeHint(row->sizeHint());
    list->setItemWidget(item, row);
}

// Gives the box its spoken name and keeps the popup's selection in step with the choice. The
// signal covers later changes; changes made with signals blocked are caught when the element is
// read.
void nameComboBox(QComboBox* box, const QString& name) {
    box->setAccessibleName(name);
    readWith<NamedComboAccessible>(box);
    // The list marks the current choice as selected while it is closed too, as a screen reader
    // that reads the list's selection expects.
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [box] { markCurrentChoice(box); });
    // Marks the choice the box already has, since the signal comes only with the next change.
    markCurrentChoice(box);
}

// Qt acts on a default button only inside a dialog. The filter on the scope gives the same
// behaviour to a panel or page in an ordinary window.
void makeDefaultIn(QPushButton* button, QWidget* scope) {
    button->setDefault(true);
    // Owned by the button, so the filter goes with it.
    scope->installEventFilter(new DefaultButtonKeys(button));
}

// Moves a visible window back inside the usable part of its screen. A window at rows 900 to 1199
// on a screen that ends at row 1079 moves up by 120.
void keepOnScreen(QWidget* window) {
    if (!window->isVisible())
        return;
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    // The frame includes the title bar, so that stays on the screen too.
    const QRect frame = window->frameGeometry();
    QPoint shift;
    if (frame.bottom() > free.bottom())
        shift.ry() = free.bottom() - frame.bottom();
    // Runs after the bottom check and overrides it. A window taller than the screen therefore
    // keeps its top edge visible and runs over at the bottom; left wins over right in the same way
    // below.
    if (frame.top() + shift.y() < free.top())
        shift.ry() = free.top() - frame.top();
    if (frame.right() > free.right())
        shift.rx() = free.right() - frame.right();
    if (frame.left() + shift.x() < free.left())
        shift.rx() = free.left() - frame.left();
    if (!shift.isNull())
        window->move(window->pos() + shift);
}

// Sizes a sheet to its content at its current width. Call it again after content is shown, hidden
// or changed.
void fitSheetHeight(QWidget* sheet) {
    QLayout* layout = sheet->layout();
    if (!layout)
        return;
    // Applies pending layout changes first, or the heights below could come from the earlier
    // content.
    layout->activate();
    const int width = sheet->width() > 0 ? sheet->width() : layout->totalSizeHint().width();
    // Wrapped text needs a height that depends on the width, so the plain size hint is used only
    // when nothing in the layout wraps.
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                             : layout->totalSizeHint().height();
    if (const QScreen* screen = sheet->screen())
        height = std::min(height, screen->availableGeometry().height() - 60);
    // The minimum beats the screen limit. On 800 usable pixels a sheet that wants 900 is cut to
    // 740, but if its layout needs at least 760 it gets 760.
    height = std::max(height, layout->totalMinimumSize().height());
    if (sheet->height() != height || sheet->minimumHeight() != height) {
        // Set before the resize, because a window cannot be made smaller than its minimum. A sheet
        // that shrinks would otherwise keep the height set last time.
        sheet->setMinimumHeight(height);
        sheet->resize(width, height);
    }
    // Growing can push the lower edge off the screen, so the position is checked last. Nothing
    // moves while the sheet is hidden.
    keepOnScreen(sheet);
}

// Scales the label's present font, so call it once per label: 10 points become 13, and a second
// call would make 16.9.
void makeHeading(QLabel* label) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    label->setFont(font);
    markHeading(label);
}

QLabel* sheetTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps characters such as "<" in a title from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    makeHeading(label);
    return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Turns the various line breaks into the separator QTextLayout breaks at, one character for one.
// "a\r\nb" stays four characters long, so positions in the result are also positions in the
// original text.
QString withLineSeparators(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // This test must come before the general one. Otherwise both halves of a CR LF pair would
        // become separators and leave an empty line between; the zero-width space takes no room.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            text[i] = QChar(0x200B);
        else if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2029)
            text[i] = QChar::LineSeparator;
    }
    return text;
}

// Reports the row the user picks to choose() and calls syncLater() when the view should be set
// back to the model's state. The flag is held by reference, so it must live as long as the
// connections. The list needs its model beforehand, as the connections belong to the present
// selection model.
void followChosenRow(QAbstractItemView* list, QObject* context, const bool& syncing,
                     std::function<bool(const QModelIndex&)> choose,
                     std::function<void()> syncLater) {
    auto chosen = [&syncing, choose, syncLater](const QModelIndex& index) {
        if (syncing || !index.isValid())
            return;
        // A refused choice leaves the list highlighting a row that was not taken, so a sync is
        // asked for to put the old one back.
        if (!choose(index))
            syncLater();
    };
    QItemSelectionModel* selection = list->selectionModel();
    QObject::connect(selection, &QItemSelectionModel::currentChanged, context, chosen);
    // Listening to the selection as well catches a click that selects the row that was already
    // current, where currentChanged stays silent. A click on a new row can raise both signals, so
    // choose() has to cope with the same row twice.
    QObject::connect(selection, &QItemSelectionModel::selectionChanged, context,
                     [&syncing, selection, chosen, syncLater] {
                         if (syncing)
                             return;
                         const QModelIndexList rows = selection->selectedIndexes();
                         // One selected index is a choice, and an empty selection asks for the
                         // highlight back. Several at once do nothing.
                         if (rows.size() == 1)
                             chosen(rows.front());
                         else if (rows.empty())
                             syncLater();
                     });
}

// Measures and paints by the same steps and returns the height used. Without a painter it only
// measures, and then just the width of the rectangle matters. A line limit of 0 or less means no
// limit. The elide mode applies to the single-line path; longer text is cut at its right end.
int layoutElided(QPainter* painter, const QRect& rect, const QString& text, const QFont& font,
                 int maxLines, Qt::TextElideMode mode, bool* elided) {
    const QFontMetrics metrics(font);
    // A width of zero or less, as before the first layout, is raised to 1 so that line breaking
    // has something to work with.
    const int width = std::max(1, rect.width());
    if (elided)
        *elided = false;
    // Text with a line break takes the long path even at a limit of one line, because elidedText
    // looks at width alone and would not mark the lines below as cut.
    if (maxLines == 1 && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QChar::LineSeparator)) {
        const QString shown = metrics.elidedText(text, mode, width);
        if (elided)
            *elided = shown != text;
        if (painter) {
            painter->setFont(font);
            painter->drawText(QRect(rect.left(), rect.top(), width, metrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        }
        return metrics.height();
    }
    const QString laid = withLineSeparators(text);
    QTextLayout layout(laid, font);
    int count = 0;
    QString lastLine;
    qreal lastY = 0;
    const qreal y = layOutParagraph(layout, width, Qt::AlignLeft, [&](const QTextLine& line) {
        ++count;
        if (maxLines <= 0 || count < maxLines)
            return true;
        // The last line allowed: whatever is left, cut with an ellipsis when it is more.
        const QString rest = laid.mid(line.textStart());
        // Only the part up to the next forced break can go on the last line; what follows would
        // start a line of its own.
        const QString firstOfRest = rest.section(QChar::LineSeparator, 0, 0);
        // With a limit of 2, "a\nb\nc" reaches its second line with "b" and "c" left. They differ
        // from "b" alone, so the text counts as cut although "b" fits the width.
        const bool cut = firstOfRest != rest || metrics.horizontalAdvance(rest) > width;
        if (cut) {
            lastLine = metrics.elidedText(firstOfRest, Qt::ElideRight, width);
            // elidedText leaves a string that fits as it is, so the ellipsis is added by hand: "b"
            // becomes "b…". Eliding again trims that result if the extra character makes it too
            // wide.
            if (lastLine == firstOfRest)
                lastLine = metrics.elidedText(firstOfRest + QChar(0x2026), Qt::ElideRight, width);
        }
        if (elided)
            *elided = cut;
        lastY = line.y();
        return false;
    });
    if (painter) {
        painter->setFont(font);
        // A null last line means nothing was cut, so the layout can draw itself whole.
        if (lastLine.isNull()) {
            layout.draw(painter, rect.topLeft());
        } else {
            // Lines before the last come from the layout. The last is drawn separately, since the
            // layout holds its unshortened text.
            for (int i = 0; i < count - 1; ++i)
                layout.lineAt(i).draw(painter, rect.topLeft());
            painter->drawText(
                QRect(rect.left(), rect.top() + static_cast<int>(lastY), width, metrics.height()),
                Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, lastLine);
        }
    }
    // Rounded up, so a fractional line height never costs the last line a pixel row.
    return static_cast<int>(std::ceil(y));
}

ElidedLabel::ElidedLabel(QWidget* parent, int maxLines, Qt::TextElideMode mode)
    : QLabel(parent), maxLines_(maxLines), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// The limit affects both the height and the drawing, so the parent layout is told and a repaint is
// asked for.
void ElidedLabel::setMaximumLines(int lines) {
    maxLines_ = lines;
    updateGeometry();
    update();
}

// Runs the paint routine without a painter at the present size, so the answer is meaningful only
// once the label has been laid out.
bool ElidedLabel::isElided() const {
    bool elided = false;
    layoutElided(nullptr, contentsRect(), text(), font(), maxLines_, mode_, &elided);
    return elided;
}

// Asks for the width of the text plus 2 pixels, at most 400: a text 150 wide asks for 152, one 700
// wide for 400, and wraps or is cut there.
QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int natural = std::min(metrics.horizontalAdvance(withLineSeparators(text())) + 2, 400);
    const QMargins margins = contentsMargins();
    return {natural + margins.left() + margins.right(),
            heightForWidth(natural + margins.left() + margins.right())};
}

// Lets the label shrink to about six average characters and a single line, so a long text does not
// force its window wide.
QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    const int width = std::min(sizeHint().width(), QFontMetrics(font()).averageCharWidth() * 6);
    return {width, QFontMetrics(font()).height() + margins.top() + margins.bottom()};
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // The zero height is harmless here, because measuring uses only the width.
    const QRect inner(0, 0, width - margins.left() - margins.right(), 0);
    return layoutElided(nullptr, inner, text(), font(), maxLines_, mode_) + margins.top() +
           margins.bottom();
}

// Replaces QLabel's own painting. Text is drawn from the top left, so the label's alignment
// setting has no effect.
void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layoutElided(&painter, contentsRect(), text(), font(), maxLines_, mode_);
}

WarningLabel::WarningLabel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setPixmap(symbolIcon("exclamationmark.triangle.fill").pixmap(14, 14));
    icon_->setAlignment(Qt::AlignTop);
    icon_->setAccessibleName(QString());
    // A limit of 0 lets the warning take as many lines as it needs.
    text_ = new ElidedLabel(this, 0);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
}

void WarningLabel::setText(const QString& text) {
    text_->setText(text);
    // A limited line shows the whole text as its tooltip; an unlimited one shows it all anyway.
    text_->setToolTip(text_->maximumLines() > 0 ? text : QString());
    text_->updateGeometry();
}

// The text is set again because its tooltip depends on the limit.
void WarningLabel::setMaximumLines(int lines) {
    text_->setMaximumLines(lines);
    setText(text_->text());
}

QString WarningLabel::text() const {
    return text_->text();
}

namespace {
// Pixel measures shared by measuring and painting. Text starts at 14 + 16 + 6 = 36 from the left,
// and the note at 14 + 24 = 38.
constexpr int bannerSide = 14;
constexpr int bannerVertical = 7;
constexpr int bannerIcon = 16;
constexpr int bannerIndent = 24;
} // namespace

// Sets background and text colour together, so the text stays readable whatever the desktop's
// palette is. The background is painted only because automatic filling is on.
WarningBanner::WarningBanner(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(255, 243, 196));
    palette.setColor(QPalette::WindowText, QColor(40, 32, 0));
    setPalette(palette);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAccessibleName(localizedText("Warning: %@", {""}));
}

// Replaces all earlier lines and the note. The height may change with them, so the parent layout
// is told as well as the painter.
void WarningBanner::setLines(const std::vector<std::string>& lines, const std::string& note) {
    lines_.clear();
    QStringList spoken;
    for (const auto& line : lines) {
        lines_.push_back(qs(line));
        spoken << qs(line);
    }
    note_ = qs(note);
    // Adding an empty note would leave a trailing space in the spoken name.
    if (!note.empty())
        spoken << note_;
    // One element for the screen reader: the lines and the note after "Warning: ".
    setAccessibleName(localizedText("Warning: %@", {ss(spoken.join(QLatin1Char(' ')))}));
    updateGeometry();
    update();
}

int WarningBanner::layout(QPainter* painter, int width) const {
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    const int textLeft = bannerSide + bannerIcon + 6;
    // At a width of 400 this leaves 350 for text. The floor of 40 keeps a very narrow banner from
    // asking for a zero or negative width.
    const int textWidth = std::max(40, width - textLeft - bannerSide);
    int y = bannerVertical;
    const QIcon icon = symbolIcon("exclamationmark.triangle.fill");
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0)
            y += 3;
        if (painter)
            icon.paint(painter, QRect(bannerSide, y + 1, bannerIcon, bannerIcon));
        // A line may wrap to three rows before it is cut. Its real height moves the next one down.
        y += layoutElided(painter, QRect(textLeft, y, textWidth, 0), lines_[i], font(), 3);
    }
    if (!note_.isEmpty()) {
        y += 3;
        y += layoutElided(painter,
                          QRect(bannerSide + bannerIndent, y,
                                std::max(40, width - 2 * bannerSide - bannerIndent), 0),
                          note_, small, 2);
    }
    return y + bannerVertical;
}

int WarningBanner::heightForWidth(int width) const {
    return layout(nullptr, width);
}

QSize WarningBanner::sizeHint() const {
    // Before the first layout there is no width to go by, so 400 is assumed.
    return {400, heightForWidth(width() > 0 ? width() : 400)};
}

QSize WarningBanner::minimumSizeHint() const {
    return {120, heightForWidth(width() > 0 ? width() : 400)};
}

void WarningBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    layout(&painter, width());
}

// Builds a centred column whose last row is empty for now. That row later holds either buttons or
// the progress bar, so both appear in the same place.
UnavailableView::UnavailableView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(8);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    QFont font = title_->font();
    font.setPointSizeF(font.pointSizeF() * 1.35);
    font.setBold(true);
    title_->setFont(font);
    markHeading(title_);
    description_ = new QLabel(this);
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    description_->setMaximumWidth(420);
    description_->setForegroundRole(QPalette::PlaceholderText);
    buttonRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(0, 6, 0, 0);
    row->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_, 0, Qt::AlignCenter);
    layout->addWidget(title_, 0, Qt::AlignCenter);
    layout->addWidget(description_, 0, Qt::AlignCenter);
    layout->addWidget(buttonRow_, 0, Qt::AlignCenter);
}

// Replaces the whole content and makes the view visible. It takes the name of QWidget::show() but
// always needs content; an unknown symbol hides the icon and an empty description hides its label.
void UnavailableView::show(const std::string& title, const std::string& symbol,
                           const std::string& description,
                           std::vector<std::pair<std::string, std::function<void()>>> buttons,
                           bool firstIsDefault) {
    const QIcon icon = symbolIcon(symbol);
    icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(40, 40));
    icon_->setVisible(!icon.isNull());
    title_->setText(qs(title));
    description_->setText(qs(description));
    description_->setVisible(!description.empty());
    // Hidden at once: deleteLater waits for the outer event loop.
    for (auto* button : buttons_) {
        button->hide();
        // A button's own action may call show() again. Deferred deletion keeps that button alive
        // until its click handler has returned.
        button->deleteLater();
    }
    buttons_.clear();
    if (progress_) {
        progress_->hide();
        progress_->deleteLater();
    }
    // Cleared so that the next call does not touch a bar already on its way out.
    progress_ = nullptr;
    for (auto& [label, action] : buttons) {
        auto* button = new QPushButton(qs(label), buttonRow_);
        // The button is the connection's context, so the action is released together with it.
        QObject::connect(button, &QPushButton::clicked, button, action);
        buttonRow_->layout()->addWidget(button);
        buttons_.push_back(button);
    }
    // The filter is installed on this view but belongs to the button, so each new set of buttons
    // brings its own and the old one goes with its button.
    if (firstIsDefault && !buttons_.empty())
        makeDefaultIn(buttons_.front(), this);
    buttonRow_->setVisible(!buttons_.empty());
    setVisible(true);
}

// Goes through show() first, which removes earlier buttons or an earlier bar. Calling it
// repeatedly therefore leaves one bar.
void UnavailableView::showProgress(const std::string& label) {
    // An indeterminate bar stands for the spinning indicator.
    show(label, "", "", {});
    auto* bar = new QProgressBar(buttonRow_);
    // An equal minimum and maximum of 0 puts the bar in its busy mode.
    bar->setRange(0, 0);
    bar->setMaximumWidth(160);
    bar->setTextVisible(false);
    progress_ = bar;
    buttonRow_->layout()->addWidget(progress_);
    // show() hid the row because it was given no buttons, so it has to be made visible again for
    // the bar.
    buttonRow_->setVisible(true);
}

QString UnavailableView::title() const {
    return title_->text();
}
QString UnavailableView::description() const {
    return description_->text();
}

void openAddress(const QString& address) {
    QDesktopServices::openUrl(QUrl(address));
}

// Asks the file manager over the session bus to open the folder with the file selected. If that is
// not possible, the folder alone is opened.
void showInFileManager(const std::filesystem::path& file) {
    const QString uri = QUrl::fromLocalFile(qs(file.string())).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    // Sent without waiting for an answer, so a slow file manager never holds the window.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a registered file manager service, or when the message cannot be sent, the call
    // falls through to the plain folder. Success here means the message was sent, not that a
    // window opened.
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(call.service()).value() && bus.send(call))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(qs(file.parent_path().string())));
}

void openFile(const std::filesystem::path& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(qs(file.string())));
}

namespace HelpAddresses {
QString forgotPassword() {
    return QStringLiteral("https://vellumark.example/help/backup-password");
}
QString privacy() {
    return QStringLiteral("https://vellumark.example/privacy");
}
QString support() {
    return QStringLiteral("mailto:support@vellumark.example?subject=Vellumark");
}
} // namespace HelpAddresses

} // namespace vellumark
