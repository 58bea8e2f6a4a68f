// Forwards each member to the core library of the same name. The library may answer a call that
// it can settle at once (an unknown conversation, an already open backup) before the call
// returns; the model expects every answer later, so such answers are posted to the main thread.
#include "app/model/core_library_provider.h"

namespace vellumark {
namespace {

// Translates the core library's field enum into the enum of the model's interface, so observers of
// this class only ever see LibraryProperty.
LibraryProperty propertyOf(LibraryField field) {
    switch (field) {
    case LibraryField::sources:
        return LibraryProperty::sources;
    case LibraryField::conversations:
        return LibraryProperty::conversations;
    case LibraryField::accessStatus:
        return LibraryProperty::accessStatus;
    case LibraryField::isLoading:
        return LibraryProperty::isLoading;
    case LibraryField::hasRefreshed:
        return LibraryProperty::hasRefreshed;
    case LibraryField::lastError:
        return LibraryProperty::lastError;
    }
    // Reached only by a value that matches none of the cases above. Without this return, such a
    // value would run off the end of the function, which is undefined behaviour.
    return LibraryProperty::sources;
}

} // namespace

// The library gets a plain reference and a raw pointer, so main_ and background_ are what keep the
// executors alive for it. `main` must not be null because it is dereferenced here, while a null
// `background` is passed on as a null pointer.
CoreLibraryProvider::CoreLibraryProvider(std::shared_ptr<Executor> main,
                                         std::shared_ptr<Executor> background,
                                         LibraryLocations locations)
    : main_(std::move(main)), background_(std::move(background)),
      library_(
          std::make_unique<VellumarkLibrary>(std::move(locations), *main_, background_.get())) {}

CoreLibraryProvider::~CoreLibraryProvider() = default;

// Wraps `done` so it cannot run inside the forwarding method that made `call`. The flag is read
// when the answer arrives: until the Call is destroyed it is false and the answer is posted to
// main, afterwards `done` runs directly. If messages() is answered at once, `done` therefore waits
// in main's queue instead of running in the middle of messages().
template <class Result>
std::function<void(Result)> CoreLibraryProvider::afterReturn(const Call& call,
                                                             std::function<void(Result)> done) {
    return [returned = call.returned(), done = std::move(done), main = main_,
            alive = std::weak_ptr<int>(alive_)](Result result) {
        if (returned->load())
            return done(std::move(result));
        // The posted lambda is not mutable, so a result captured by value would be const and could
        // only be copied. Held through a shared pointer, it can be moved out into `done`.
        auto held = std::make_shared<Result>(std::move(result));
        // The weak pointer is checked when the task runs, not when it is posted. If the provider
        // has been destroyed by then, the answer is dropped and `done` is not called.
        main->post([done, held, alive] {
            if (alive.lock())
                done(std::move(*held));
        });
    };
}

// Counterpart for completions without an argument, which the template cannot match because it
// passes on exactly one Result.
std::function<void()> CoreLibraryProvider::afterReturn(const Call& call,
                                                       std::function<void()> done) {
    // An empty `done` stays empty. A wrapper around it would look callable to the library and
    // throw std::bad_function_call when invoked.
    if (!done)
        return {};
    return [returned = call.returned(), done = std::move(done), main = main_,
            alive = std::weak_ptr<int>(alive_)] {
        if (returned->load())
            return done();
        main->post([done, alive] {
            if (alive.lock())
                done();
        });
    };
}

// Callers put this inside afterReturn, so the token is checked at delivery, after any wait in
// main's queue. A stop requested while a finished answer is still queued thus turns it into a
// cancellation.
template <class T>
LibraryCompletion<T> CoreLibraryProvider::cancelledOnceStopped(std::stop_token stop,
                                                               LibraryCompletion<T> done) {
    return [stop = std::move(stop), done = std::move(done)](LibraryResult<T> result) {
        // Only a success is replaced; a result that already holds an error keeps that error.
        if (stop.stop_requested() && result)
            return done(Unexpected(LibraryError::of(LibraryError::Kind::cancelled)));
        done(std::move(result));
    };
}

void CoreLibraryProvider::setChangeObserver(std::function<void(LibraryProperty)> observer) {
    // Clearing must hand the library an empty function, because the translating lambda below would
    // be non-empty and call an empty observer.
    if (!observer)
        return library_->setChangeObserver({});
    library_->setChangeObserver(
        [observer = std::move(observer)](LibraryField field) { observer(propertyOf(field)); });
}

void CoreLibraryProvider::refresh(std::function<void()> done) {
    // Must be in scope before the library is called and until that call returns, since its
    // destructor flips the flag. The wrapper holds its own share of the flag, so it can still read
    // it after this object is gone.
    Call call;
    library_->refresh(afterReturn(call, std::move(done)));
}

void CoreLibraryProvider::unlock(const std::string& sourceID, SecureBytes password,
                                 LibraryCompletion<void> done) {
    Call call;
    library_->unlock(sourceID, std::move(password), afterReturn(call, std::move(done)));
}

void CoreLibraryProvider::addBackupFolder(const std::filesystem::path& folder) {
    library_->addBackupFolder(folder);
}

void CoreLibraryProvider::messages(const MessageQuery& query, std::stop_token stop,
                                   LibraryCompletion<std::vector<Message>> done) {
    Call call;
    // The token is copied for both uses: the library can end its work early, and the wrapper
    // catches a stop that comes too late for that.
    library_->messages(query.conversationID, query.dateRange, query.sourceIDs, stop,
                       afterReturn(call, cancelledOnceStopped(stop, std::move(done))));
}

void CoreLibraryProvider::events(const MessageQuery& query, std::stop_token stop,
                                 LibraryCompletion<std::vector<ConversationEvent>> done) {
    Call call;
    library_->events(query.conversationID, query.dateRange, query.sourceIDs, stop,
                     afterReturn(call, cancelledOnceStopped(stop, std::move(done))));
}

void CoreLibraryProvider::attachmentURL(
    const Attachment& attachment, LibraryCompletion<std::optional<std::filesystem::path>> done) {
    Call call;
    library_->attachmentURL(attachment, afterReturn(call, std::move(done)));
}

void CoreLibraryProvider::closeAll() {
    library_->closeAll();
}

void CoreLibraryProvider::openWhatsAppExport(
    const std::vector<std::filesystem::path>& urls, std::stop_token stop,
    LibraryCompletion<WhatsApp::WhatsAppExportFile::Opened> done) {
    Call call;
    library_->openWhatsAppExport(urls, stop,
                                 afterReturn(call, cancelledOnceStopped(stop, std::move(done))));
}

// An import or an export that finished changed something the user must hear about (a listed
// source, a written folder), so its answer is passed on as it is even after a late stop.
void CoreLibraryProvider::importWhatsAppExport(const WhatsApp::WhatsAppExportFile::Opened& file,
                                               const WhatsApp::WhatsAppParseOptions& options,
                                               std::optional<std::string> ownerName,
                                               std::stop_token stop,
                                               LibraryCompletion<SourceEntry> done) {
    Call call;
    // The token still reaches the library, but cancelledOnceStopped is left out, so a success
    // arriving after a stop remains a success.
    library_->importWhatsAppExport(file, options, std::move(ownerName), stop,
                                   afterReturn(call, std::move(done)));
}

void CoreLibraryProvider::removeWhatsAppExport(const std::string& sourceID,
                                               std::function<void()> done) {
    Call call;
    library_->removeWhatsAppExport(sourceID, afterReturn(call, std::move(done)));
}

void CoreLibraryProvider::exportConversation(const ExportRequest& request, ExportProgress progress,
                                             std::stop_token stop,
                                             LibraryCompletion<ExportSummary> done) {
    Call call;
    // `progress` is handed over unwrapped, so the rule of answering after the return covers only
    // the final summary.
    library_->exportConversation(request, std::move(progress), stop,
                                 afterReturn(call, std::move(done)));
}

} // namespace vellumark
