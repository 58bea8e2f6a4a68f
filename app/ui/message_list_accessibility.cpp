// The accessible list and rows of the timeline.
#include "app/ui/message_list_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <map>
#include <mutex>

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"
#include "app/ui/message_list.h"
#include "app/ui/message_list_keys.h"
#include "app/ui/timeline_presenter.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// The message of a row, or none for an event line or a row that is gone.
const Message* messageOfRow(const MessageListView* list, int row) {
    if (!list || row < 0 || row >= list->rows().rowCount())
        return nullptr;
    const auto& entry = list->rows().entries()[static_cast<std::size_t>(row)];
    if (entry.event)
        return nullptr;
    return &list->rows().appModel().messages()[static_cast<std::size_t>(entry.message)];
}

QRect onScreen(const MessageListView* list, const QRect& local) {
    return QRect(list->viewport()->mapToGlobal(local.topLeft()), local.size());
}

// Whether the row lies wholly outside the list's view (scrolled away): a screen reader does not
// take it for shown. Asked for every row a screen reader reads, so it measures nothing.
bool outOfView(const MessageListView* list, int row) {
    return !list->rowInView(static_cast<std::size_t>(row));
}

// The pick box of a message row in picking mode: an element of its own inside the row, checked
// while the message is picked, toggled by its one action as a click on it toggles it.
class AccessiblePickBox : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    AccessiblePickBox(MessageListView* list, int row) : list_(list), row_(row) {}
    bool isValid() const override { return message() && list_->rows().appModel().isPicking(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(list_.data());
        return list ? list->child(row_) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        const Message* shown = message();
        if (!shown)
            return {};
        switch (kind) {
        case QAccessible::Name:
            return localizedText("Pick message from %@", {list_->rows().senderAndTime(*shown)});
        // The desktop's bridge passes on no value but the description, and the checked state.
        case QAccessible::Value:
        case QAccessible::Description:
            return qs(localized(isPicked() ? "Picked" : "Not picked"));
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const Message* shown = message();
        if (!shown)
            return {};
        const auto values = TimelinePresenter::rowValues(list_->rows().appModel(), *shown);
        return onScreen(list_,
                        MessageDelegate::pickBox(list_->rowRect(static_cast<std::size_t>(row_)),
                                                 values.isContext));
    }
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.checkable = true;
        state.checked = isValid() && isPicked();
        state.offscreen = isValid() && outOfView(list_, row_);
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        return isValid() ? QStringList{toggleAction()} : QStringList{};
    }
    void doAction(const QString& action) override {
        if (action != toggleAction() || !isValid())
            return;
        list_->rows().appModel().togglePick(message()->evidenceID());
        list_->viewport()->update();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    const Message* message() const { return messageOfRow(list_, row_); }
    bool isPicked() const {
        return list_->rows().appModel().picked().contains(message()->evidenceID());
    }

    QPointer<MessageListView> list_;
    int row_;
};

// A row of the list: its spoken text, whether it is selected and has the keyboard ring, and one
// action that selects it or takes it out of the selection, as a command-click does, without
// moving the keyboard. In picking mode its pick box is its one child.
class AccessibleRow : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    AccessibleRow(MessageListView* list, int row) : list_(list), row_(row) {}

    bool isValid() const override { return list_ && row_ < list_->rows().rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(list_.data());
    }
    QAccessibleInterface* child(int index) const override {
        if (index != 0 || childCount() == 0)
            return nullptr;
        // Made once, and kept by Qt's accessibility cache under its id like the rows.
        if (QAccessibleInterface* made =
                pickBox_ ? QAccessible::accessibleInterface(pickBox_) : nullptr)
            return made;
        auto* made = new AccessiblePickBox(list_, row_);
        pickBox_ = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int childCount() const override {
        return messageOfRow(list_, row_) && list_->rows().appModel().isPicking() ? 1 : 0;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return pickBox_ && child && QAccessible::accessibleInterface(pickBox_) == child ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QAccessibleInterface* box = child(0);
        return box && box->rect().contains(x, y) ? box : nullptr;
    }
    QString text(QAccessible::Text kind) const override {
        if (!isValid())
            return {};
        const QModelIndex index = list_->rows().index(row_);
        if (kind == QAccessible::Name)
            return index.data(Qt::AccessibleTextRole).toString();
        if (kind == QAccessible::Description)
            return index.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        return onScreen(list_, list_->rowRect(static_cast<std::size_t>(row_)));
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.selectable = true;
        if (!isValid())
            return state;
        state.offscreen = outOfView(list_, row_);
        const Message* message = messageOfRow(list_, row_);
        if (!message)
            return state;
        const auto& selection = list_->rows().appModel().selection();
        state.selected = selection.selected().contains(message->id);
        state.focused = selection.focused() == message->id;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        const Message* message = messageOfRow(list_, row_);
        if (!message)
            return {};
        const bool selected = list_->rows().appModel().selection().selected().contains(message->id);
        return {qs(localized(selected ? "Deselect" : "Select"))};
    }
    // The name the row offers now, so an action asked for by a stale name does nothing.
    void doAction(const QString& action) override {
        if (!actionNames().contains(action))
            return;
        const auto& entry = list_->rows().entries()[static_cast<std::size_t>(row_)];
        MessageListKeys::click(list_->rows().appModel(), static_cast<std::size_t>(entry.message),
                               true, false);
        list_->viewport()->update();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<MessageListView> list_;
    int row_;
    mutable QAccessible::Id pickBox_ = 0;
};

class AccessibleList : public QAccessibleWidget {
public:
    explicit AccessibleList(MessageListView* list) : QAccessibleWidget(list, QAccessible::List) {}
    MessageListView* list() const { return static_cast<MessageListView*>(widget()); }
    int childCount() const override { return list()->rows().rowCount(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Rows are made on demand and kept by Qt's accessibility cache under their id.
        auto& ids = cache_;
        if (auto it = ids.find(index); it != ids.end()) {
            if (QAccessibleInterface* found = QAccessible::accessibleInterface(it->second))
                return found;
        }
        auto* row = new AccessibleRow(list(), index);
        ids[index] = QAccessible::registerAccessibleInterface(row);
        return row;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [index, id] : cache_)
            if (QAccessible::accessibleInterface(id) == child)
                return index;
        return -1;
    }

private:
    mutable std::map<int, QAccessible::Id> cache_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* list = qobject_cast<MessageListView*>(object))
        return new AccessibleList(list);
    return nullptr;
}

} // namespace

void installMessageListAccessibility() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(factory); });
}

} // namespace vellumark
