// Saving pictures of the window for a developer's look: the main states driven on the sample
// library, each grabbed from the widgets (no screen capture needed).
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

namespace vellumark {

class Application;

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

} // namespace Screenshots

// Installs the "Shared" and "Core" tables found as JSON objects in the resources folder.
void loadStringTables(const QString& resourceFolder);

} // namespace vellumark
