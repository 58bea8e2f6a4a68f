// The application's objects, made in dependency order and torn down in reverse.
#include "app/ui/application.h"

#include <QApplication>

#include "app/model/app_model.h"
#include "app/model/core_library_provider.h"
#include "app/model/preview_library.h"
#include "app/model/qt_executors.h"
#include "app/model/redaction_store.h"
#include "app/model/settings_store.h"
#include "app/model/time_zones.h"
#include "app/ui/main_window.h"
#include "app/ui/ui_support.h"
#include "app/ui/wheel_guard.h"

namespace vellumark {

// Builds the objects of a running session and takes them down again. The executors come first
// because the library and the model are handed them. The sample option then picks the library, the
// settings store and the redaction folder together, and the window comes last, over the finished
// model. The destructor frees the window, tells the model that the application is ending, and only
// then frees the model.
Application::Application(ApplicationOptions options) {
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        WheelGuard::install(*application);
    readScrollAreas();
    context_ = std::make_unique<QObject>();
    main_ = std::make_shared<QtExecutor>(context_.get());
    background_ = std::make_shared<WorkerExecutor>(2);
    AppModel::sweepAbandonedSessions();
    std::shared_ptr<LibraryProviding> library;
    std::filesystem::path redactions = RedactionStore::defaultFolder();
    if (options.sample) {
        library = std::make_shared<PreviewLibrary>(main_);
        settings_ = std::make_shared<MemorySettingsStore>();
        redactions = options.scratch / "Redactions";
    } else {
        // The user's own library reads on threads of its own; the worker pool stays the model's.
        library = std::make_shared<CoreLibraryProvider>(main_);
        auto settings =
            std::make_shared<JsonFileSettingsStore>(JsonFileSettingsStore::defaultFile());
        // Asked for while the pointer still has its concrete type; the move below leaves the local
        // pointer empty.
        startupNotice_ = settings->openingProblem();
        settings_ = std::move(settings);
    }
    model_ = std::make_unique<AppModel>(
        AppModel::Dependencies{library, main_, background_, settings_, redactions, {}, [] {
                                   return TimeZones::systemZoneID();
                               }});
    window_ = std::make_unique<MainWindow>(*model_);
}

Application::~Application() {
    // The window holds on to a model it does not own, so it goes first.
    window_.reset();
    if (model_)
        model_->applicationWillTerminate();
    model_.reset();
}

} // namespace vellumark
