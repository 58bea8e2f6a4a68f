// Saving pictures of the window for a developer's look: the main states driven on the sample
// library, each grabbed from the widgets (no screen capture needed).
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace vellumark {

class Application;
class MainWindow;

namespace Screenshots {

// Waits (in the event loop) until the condition holds or about 20 s went by.
bool waitUntil(const std::function<bool()>& condition);

// Opens the first conversation of the library once it is listed, saves the window to `file`
// and quits the application.
void takeWhenReady(Application& application, const QString& file);

// Saves one PNG per main state into the folder; returns the files written. With a WhatsApp chat
// export given, the import sheet over it is the last picture.
QStringList renderStates(Application& application, const QString& folder,
                         const std::vector<std::filesystem::path>& whatsAppFiles = {});

// Whether the main window at `windowSize` fits, with its frame, on the screen's free area
// (always, offscreen, where there is no real screen).
bool fitsOnScreen(MainWindow& window, QSize windowSize);

// Opens each sheet and window in turn over the open conversation, with the main window at
// `windowSize` (kept on the screen) or, without one, as it opened, and saves a picture of each
// into the folder ("<prefix>-<sheet>.png"). Every text or control that does not get the room it
// needs, and every window or sheet whose frame does not fit on the screen, is added to
// `clipped` as "<sheet>: <what>".
QStringList renderSheets(Application& application, const QString& folder, const QString& prefix,
                         std::optional<QSize> windowSize,
                         const std::vector<std::filesystem::path>& whatsAppFiles,
                         QStringList& clipped);

// What in the window does not get the room it needs: wrapped texts shorter than their text,
// controls narrower than their text, children outside the window, a window beyond the screen.
QStringList clippedParts(QWidget& window);

} // namespace Screenshots

// Installs the "Shared" and "Core" tables found as JSON objects in the resources folder.
void loadStringTables(const QString& resourceFolder);

} // namespace vellumark
