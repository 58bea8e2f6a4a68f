// Shared view pieces: icons for symbol names, announcements, warnings, empty-column layout and
// the desktop opener.
#include "app/ui/ui_support.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <map>

#include "app/model/text_helpers.h"

namespace vellumark {

QString tr(std::string_view key) { return qs(localized(key)); }

QIcon symbolIcon(std::string_view symbol) {
    // Freedesktop icon names first; Qt's built-in pixmaps when the theme has none.
    static const std::map<std::string, std::pair<const char*, QStyle::StandardPixmap>, std::less<>>
        table = {
            {"tray.full", {"mail-folder-inbox", QStyle::SP_DirHomeIcon}},
            {"desktopcomputer", {"computer", QStyle::SP_ComputerIcon}},
            {"iphone", {"phone", QStyle::SP_DriveHDIcon}},
            {"bubble.left.and.text.bubble.right", {"mail-message", QStyle::SP_FileDialogContentsView}},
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
    auto it = table.find(symbol);
    if (it == table.end())
        return {};
    QIcon themed = QIcon::fromTheme(QString::fromLatin1(it->second.first));
    if (!themed.isNull())
        return themed;
    return QApplication::style()->standardIcon(it->second.second);
}

void announce(const QString& text) {
    if (text.isEmpty() || !QAccessible::isActive())
        return;
    QWidget* window = QApplication::activeWindow();
    if (!window)
        return;
    // A hidden label whose name changes: screen readers speak name changes of live elements.
    auto* label = window->findChild<QLabel*>(QStringLiteral("announcement"));
    if (!label) {
        label = new QLabel(window);
        label->setObjectName(QStringLiteral("announcement"));
        label->setFixedSize(0, 0);
    }
    label->setAccessibleName(text);
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

WarningLabel::WarningLabel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setPixmap(symbolIcon("exclamationmark.triangle.fill").pixmap(14, 14));
    icon_->setAlignment(Qt::AlignTop);
    icon_->setAccessibleName(QString());
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
}

void WarningLabel::setText(const QString& text) {
    text_->setText(text);
    text_->setToolTip(text);
    if (maxLines_ > 0)
        text_->setMaximumHeight(QFontMetrics(text_->font()).lineSpacing() * maxLines_);
}

void WarningLabel::setMaximumLines(int lines) {
    maxLines_ = lines;
    setText(text_->text());
}

QString WarningLabel::text() const { return text_->text(); }

WarningBanner::WarningBanner(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(255, 243, 196));
    palette.setColor(QPalette::WindowText, QColor(40, 32, 0));
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(4);
    lines_ = new QLabel(this);
    lines_->setWordWrap(true);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    QFont small = note_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    note_->setFont(small);
    layout->addWidget(lines_);
    layout->addWidget(note_);
}

void WarningBanner::setLines(const std::vector<std::string>& lines, const std::string& note) {
    QStringList shown;
    for (const auto& line : lines)
        shown << QStringLiteral("\u26a0 ") + qs(line);
    lines_->setText(shown.join(QLatin1Char('\n')));
    note_->setText(qs(note));
}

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
    title_->setAccessibleDescription(QStringLiteral("heading"));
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
        button->deleteLater();
    }
    buttons_.clear();
    if (progress_) {
        progress_->hide();
        progress_->deleteLater();
    }
    progress_ = nullptr;
    for (auto& [label, action] : buttons) {
        auto* button = new QPushButton(qs(label), buttonRow_);
        QObject::connect(button, &QPushButton::clicked, button, action);
        buttonRow_->layout()->addWidget(button);
        buttons_.push_back(button);
    }
    if (firstIsDefault && !buttons_.empty()) {
        buttons_.front()->setDefault(true);
        buttons_.front()->setAutoDefault(true);
    }
    buttonRow_->setVisible(!buttons_.empty());
    setVisible(true);
}

void UnavailableView::showProgress(const std::string& label) {
    // An indeterminate bar stands for the spinning indicator.
    show(label, "", "", {});
    auto* bar = new QProgressBar(buttonRow_);
    bar->setRange(0, 0);
    bar->setMaximumWidth(160);
    bar->setTextVisible(false);
    progress_ = bar;
    buttonRow_->layout()->addWidget(progress_);
    buttonRow_->setVisible(true);
}

QString UnavailableView::title() const { return title_->text(); }
QString UnavailableView::description() const { return description_->text(); }

void openAddress(const QString& address) { QDesktopServices::openUrl(QUrl(address)); }

void showInFileManager(const std::filesystem::path& file) {
    const QString uri = QUrl::fromLocalFile(qs(file.string())).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    // Sent without waiting for an answer, so a slow file manager never holds the window.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(call.service()).value() && bus.send(call))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(qs(file.parent_path().string())));
}

void openFile(const std::filesystem::path& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(qs(file.string())));
}

namespace HelpAddresses {
QString forgotPassword() { return QStringLiteral("https://vellumark.example/help/backup-password"); }
QString privacy() { return QStringLiteral("https://vellumark.example/privacy"); }
QString support() { return QStringLiteral("mailto:support@vellumark.example?subject=Vellumark"); }
} // namespace HelpAddresses

} // namespace vellumark
