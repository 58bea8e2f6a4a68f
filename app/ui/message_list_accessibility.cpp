// The accessible list and rows of the timeline.
#include "app/ui/message_list_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <map>
#include <mutex>

#include "app/model/app_model.h"
#include "app/ui/message_list.h"

namespace vellumark {

namespace {

class AccessibleRow : public QAccessibleInterface {
public:
    AccessibleRow(MessageListView* list, int row) : list_(list), row_(row) {}
    bool isValid() const override { return list_ && row_ < list_->rows().rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(list_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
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
        const QRect local = list_->rowRect(static_cast<std::size_t>(row_));
        return QRect(list_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.selectable = true;
        if (!isValid())
            return state;
        const auto& entry = list_->rows().entries()[static_cast<std::size_t>(row_)];
        if (entry.event)
            return state;
        AppModel& model = list_->rows().appModel();
        const Message& message = model.messages()[static_cast<std::size_t>(entry.message)];
        state.selected = model.selection().selected().contains(message.id);
        state.focused = model.selection().focused() == message.id;
        return state;
    }

private:
    QPointer<MessageListView> list_;
    int row_;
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
