// Building the running application: the executors, the library, the settings and the model,
// and the main window over them.
#pragma once

#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellumark {

class AppModel;
class LibraryProviding;
class MainWindow;
class WorkerExecutor;
class QtExecutor;
class SettingsStore;

struct ApplicationOptions {
    // The made-up sample library, with settings kept in memory and redactions in a scratch folder.
    bool sample = false;
    // Where the sample session keeps its redaction files.
    std::filesystem::path scratch;
};

class Application {
public:
    explicit Application(ApplicationOptions options);
    ~Application();

    AppModel& model() { return *model_; }
    MainWindow& window() { return *window_; }
    // What the user must be told once the window is up: a settings file that could not be
    // read and was put aside.
    std::optional<std::string> startupNotice() const { return startupNotice_; }

private:
    std::unique_ptr<QObject> context_;
    std::shared_ptr<QtExecutor> main_;
    std::shared_ptr<WorkerExecutor> background_;
    std::shared_ptr<SettingsStore> settings_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<MainWindow> window_;
    std::optional<std::string> startupNotice_;
};

} // namespace vellumark
