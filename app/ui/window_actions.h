// The window's actions that ask the user for files first; the views call them, the main window
// implements them with its own window-modal file dialogs.
#pragma once

#include <functional>

namespace vellumark {

struct WindowActions {
    std::function<void()> addBackupFolder;
    std::function<void()> importWhatsAppChat;
    std::function<void()> refresh;
};

} // namespace vellumark
