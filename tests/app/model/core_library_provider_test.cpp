// The model over the user's own library, on a home folder built in code: refresh, open a
// conversation, unlock the encrypted backup, show an attachment, export and verify the folder,
// close everything; once with manual queues and once with the application's own executors.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "core/library/source_discovery.h"

#include "app/model/app_model.h"
#include "app/model/core_library_provider.h"
#include "app/model/qt_executors.h"
#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/home_folder_builder.h"

namespace vellumark::Fixtures {
namespace {

// Conversation id both end-to-end tests open. The chat spans several sources: the unlocked ones
// hold G1 to G4, the encrypted backup holds G2, G4 and G5.
const std::string aliceChat = "with:+15550001";

// The span covers exactly the characters of the text, with no terminating zero, so "wrong" becomes
// five bytes.
SecureBytes password(std::string_view text) {
    return SecureBytes(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The id is derived from the path's spelling, so the path is standardized first; a different
// spelling of the same folder could give an id that source() does not find.
std::string entryIDOf(const std::filesystem::path& backupFolder) {
    return SourceDiscovery::backupEntryID(LibraryLocations::standardized(backupFolder).string());
}

// Keeps order and repeats, so comparing the result with a literal list also catches a message that
// is out of place or merged twice.
std::vector<std::string> evidenceIDs(const std::vector<Message>& messages) {
    std::vector<std::string> ids;
    for (const Message& message : messages)
        ids.push_back(message.evidenceID());
    return ids;
}

// sha256sum's verdict on the folder's own list, with what it printed.
std::pair<int, std::string> checkSums(const std::filesystem::path& folder) {
    // Inside single quotes the shell takes everything literally except the quote itself, which is
    // written as close, escaped quote, reopen: a'b becomes 'a'\''b'.
    std::string quoted = "'";
    for (char c : folder.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // sha256sum resolves the listed names against the current directory, hence the cd; if that
    // fails, && passes its failure on. --strict also fails on malformed lines, and 2>&1 is needed
    // because popen captures standard output only.
    std::string command = "cd " + quoted + " && sha256sum -c --strict SHA256SUMS.txt 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, "could not start sha256sum"};
    std::string output;
    char buffer[4096];
    std::size_t read = 0;
    // Read to the end before pclose, so the child can write all its output and a failing test can
    // show the whole of it.
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, read);
    // pclose returns a wait status, not an exit code. A child ended by a signal, or a failed
    // pclose, gives -1 like a failed popen, so 0 can only mean that sha256sum ran and accepted the
    // list.
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The request the export sheet makes from the model's state.
ExportRequest requestFromModel(const AppModel& model, const std::filesystem::path& destination) {
    ExportRequest request;
    // A conversation must be selected before this is called; the optional is read without a check.
    request.conversationID = model.selectedConversation()->id;
    // One list of messages serves both the picks and the redactions, so the two parts of the
    // request describe the same read.
    const std::vector<Message> messages = model.exportMessages(false);
    // Only picks that occur among these messages go into the request. With nothing picked the set
    // stays empty, and the export then covers the whole chat, as the event loop test shows with
    // its count of 4.
    for (const Message& message : messages)
        if (model.picked().contains(message.evidenceID()))
            request.pickedMessageIDs.insert(message.evidenceID());
    request.context = model.context();
    request.redactions = model.redactionsForExport(messages);
    request.redactionTerms = model.redactTerms();
    request.options.caseName = "Example v. Example";
    request.options.batesPrefix = "VM";
    request.options.timeZone = model.timeZoneID();
    request.sourceIDs = model.loadSourceIDs();
    request.destinationFolder = destination;
    return request;
}

// Runs the model and the real library provider on two hand-driven queues, so nothing posted to
// them runs until a test calls settle() or runAll(). That lets a test look at the state between a
// call and its answer.
class CoreLibraryModelTest : public PrivateStorageTest {
protected:
    void SetUp() override {
        PrivateStorageTest::SetUp();
        folder = std::make_unique<HomeFolder>(scratch / "home");
        encrypted = entryIDOf(folder->encryptedBackup);
        // The library and the model share the same two executors, so one settle() drains the work
        // of both.
        library = std::make_shared<CoreLibraryProvider>(main, background,
                                                        LibraryLocations::underHome(folder->home));
        model = std::make_unique<AppModel>(
            AppModel::Dependencies{library,
                                   main,
                                   background,
                                   std::make_shared<MemorySettingsStore>(),
                                   scratch / "Redactions",
                                   {},
                                   [] {
                                       return std::string("UTC");
                                   }});
        // Connected before any refresh so that no change is missed. Being a set, heard shows which
        // properties were announced, not how often or in what order.
        QObject::connect(model.get(), &AppModel::libraryChanged,
                         [this](LibraryProperty property) { heard.insert(property); });
    }
    // The model goes first because it holds a reference to the library; both are gone before the
    // base class cleans up.
    void TearDown() override {
        model.reset();
        library.reset();
        PrivateStorageTest::TearDown();
    }

    void settle() {
        // Work on one queue can post to the other, so the loop stops only after a round in which
        // neither ran anything. The sum matters: with || a busy main queue would keep the
        // background one from running in that round.
        while (main->runAll() + background->runAll() > 0) {
        }
    }
    void open(const std::string& conversationID) {
        model->setSelectedConversationID(conversationID);
        // Choosing a conversation loads its rows only after a debounce delay, so the manual clock
        // has to be moved past it before the queues are drained.
        main->advanceBy(AppModel::loadDebounce);
        settle();
    }
    // The callback writes to a local variable, so the queues are drained before returning. If no
    // answer came, the expectation fails and "cancelled" stands in, which neither the
    // wrong-password nor the success check accepts.
    LibraryResult<void> unlock(const std::string& id, std::string_view text) {
        std::optional<LibraryResult<void>> answer;
        model->library().unlock(id, password(text), [&](LibraryResult<void> r) { answer = r; });
        settle();
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(Unexpected(LibraryError::of(LibraryError::Kind::cancelled)));
    }
    // Null when no source has the id. The test looks the entry up again after each unlock instead
    // of keeping the pointer.
    const SourceEntry* source(const std::string& id) const {
        for (const SourceEntry& entry : library->sources())
            if (entry.id == id)
                return &entry;
        return nullptr;
    }

    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualExecutor> background = std::make_shared<ManualExecutor>();
    std::unique_ptr<HomeFolder> folder;
    std::string encrypted;
    std::shared_ptr<CoreLibraryProvider> library;
    std::unique_ptr<AppModel> model;
    std::set<LibraryProperty> heard;
};

TEST_F(CoreLibraryModelTest, FromRefreshThroughUnlockToAVerifiedExport) {
    bool refreshed = false;
    model->refresh([&] { refreshed = true; });
    // The completion must not run inside refresh() itself, only once the queues are drained.
    EXPECT_FALSE(refreshed);
    settle();
    ASSERT_TRUE(refreshed);
    // Compared as a whole set: a property that was not announced fails the test, and so does an
    // unexpected one.
    EXPECT_EQ(heard, (std::set<LibraryProperty>{
                         LibraryProperty::sources, LibraryProperty::conversations,
                         LibraryProperty::accessStatus, LibraryProperty::isLoading,
                         LibraryProperty::hasRefreshed, LibraryProperty::lastError}));
    EXPECT_EQ(library->accessStatus(), AccessStatus::granted);
    EXPECT_TRUE(library->hasRefreshed());
    EXPECT_FALSE(library->isLoading());
    EXPECT_FALSE(library->lastError());
    ASSERT_EQ(library->sources().size(), 3u);
    EXPECT_EQ(library->sources()[0].id, "mac");
    ASSERT_NE(source(encrypted), nullptr);
    EXPECT_TRUE(source(encrypted)->isLocked);

    open(aliceChat);
    ASSERT_TRUE(model->selectedConversation());
    EXPECT_EQ(model->selectedConversation()->conversation.title, HomeFolder::aliceName);
    EXPECT_FALSE(model->isLoadingMessages());
    EXPECT_FALSE(model->messagesError()) << *model->messagesError();
    // G5 is absent because it exists only in the encrypted backup, which is still locked.
    EXPECT_EQ(evidenceIDs(model->messages()),
              (std::vector<std::string>{"guid:G1", "guid:G2", "guid:G3", "guid:G4"}));

    // The timeline asks for the photo's file; the copy it gets has the photo's bytes.
    const Message* photo = model->messageWithKey("guid:G3");
    ASSERT_NE(photo, nullptr);
    ASSERT_EQ(photo->attachments.size(), 1u);
    // Three layers to tell apart: no answer yet, an error, and an answer without a file. The
    // assertion below checks them from the outside in before ***file reads the path.
    std::optional<LibraryResult<std::optional<std::filesystem::path>>> file;
    model->library().attachmentURL(photo->attachments[0], [&](auto r) { file = std::move(r); });
    settle();
    ASSERT_TRUE(file && file->has_value() && **file);
    std::ifstream in(***file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "JPEG-bytes");

    // Choosing the locked backup asks for its password; a wrong one leaves it locked.
    model->setSidebarSelection(encrypted);
    ASSERT_TRUE(model->unlockSource());
    EXPECT_EQ(model->unlockSource()->id, encrypted);
    auto wrong = unlock(encrypted, "wrong");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, LibraryError::Kind::wrongPassword);
    EXPECT_TRUE(source(encrypted)->isLocked);
    auto right = unlock(encrypted, HomeFolder::backupPassword);
    ASSERT_TRUE(right.has_value()) << description(right.error());
    model->dismissUnlockSheet(model->unlockPresentation());
    settle();
    EXPECT_FALSE(source(encrypted)->isLocked);
    // Unlocking and dismissing the sheet must leave the sidebar on the backup, since the next read
    // relies on that choice.
    EXPECT_EQ(model->sidebarSelection(), encrypted);

    // The unlocked backup alone, then every source merged.
    open(aliceChat);
    EXPECT_EQ(model->loadSourceIDs(), std::vector<std::string>{encrypted});
    EXPECT_EQ(evidenceIDs(model->messages()),
              (std::vector<std::string>{"guid:G2", "guid:G4", "guid:G5"}));
    model->setSidebarSelection(std::string(AppModel::allSources));
    settle();
    // G1 to G4 merged with G2, G4 and G5 gives five messages: the two that both sides hold appear
    // once, and G5 takes its place at the end.
    EXPECT_EQ(evidenceIDs(model->messages()),
              (std::vector<std::string>{"guid:G1", "guid:G2", "guid:G3", "guid:G4", "guid:G5"}));

    // Pick the phone's message with one neighbour each side and black out a word everywhere.
    model->requestPicking(true);
    model->setContext(1);
    model->togglePick("guid:G4");
    model->redactWordEverywhere("encrypted");
    settle();
    // G4 is fourth of five, so a context of 1 adds G3 and G5. The exported message count further
    // down must come to the same 3.
    EXPECT_EQ(model->excerptCount(), 3);

    const std::filesystem::path destination = scratch / "Exports";
    std::filesystem::create_directories(destination);
    std::vector<std::pair<double, std::string>> steps;
    std::optional<LibraryResult<ExportSummary>> summary;
    model->library().exportConversation(
        requestFromModel(*model, destination),
        [&](double fraction, const std::string& step) { steps.emplace_back(fraction, step); }, {},
        [&](LibraryResult<ExportSummary> r) { summary = std::move(r); });
    // Checked before settle(): the first progress step has to arrive without either queue being
    // run, so that the export sheet has something to show at once.
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), (std::pair<double, std::string>{0.0, "Reading messages"}));
    settle();
    ASSERT_TRUE(summary);
    ASSERT_TRUE(summary->has_value()) << description(summary->error());
    EXPECT_EQ((*summary)->messageCount, 3);
    EXPECT_EQ((*summary)->folderURL.parent_path(), destination);
    auto [status, output] = checkSums((*summary)->folderURL);
    EXPECT_EQ(status, 0) << output;

    // Closing must empty both lists, not merely stop the work.
    model->applicationWillTerminate();
    EXPECT_TRUE(library->sources().empty());
    EXPECT_TRUE(library->conversations().empty());
}

// Calls the library can settle at once still answer only after they returned, on the main queue.
TEST_F(CoreLibraryModelTest, AnswersThatAreKnownAtOnceArriveAfterTheCall) {
    model->refresh();
    settle();
    struct Case {
        const char* name;
        // Each call has to end in an error, because the callbacks read r.error() without checking.
        // They capture answer by value, as they run after the call has returned.
        std::function<void(std::function<void(LibraryError::Kind)>)> call;
        LibraryError::Kind expected;
    };
    const MessageQuery unknown{"with:nobody", std::nullopt, std::nullopt};
    const std::vector<Case> cases = {
        {"messages of an unknown conversation",
         [&](auto answer) {
             library->messages(unknown, {}, [answer](auto r) { answer(r.error().kind); });
         },
         LibraryError::Kind::conversationNotFound},
        {"events of an unknown conversation",
         [&](auto answer) {
             library->events(unknown, {}, [answer](auto r) { answer(r.error().kind); });
         },
         LibraryError::Kind::conversationNotFound},
        {"unlocking a source that is no backup",
         [&](auto answer) {
             // "mac" is a listed source, yet unlocking it reports sourceNotFound because only
             // backups can be unlocked.
             library->unlock("mac", password("secret"),
                             [answer](auto r) { answer(r.error().kind); });
         },
         LibraryError::Kind::sourceNotFound},
    };
    for (const Case& c : cases) {
        std::optional<LibraryError::Kind> answered;
        bool returned = false;
        c.call([&](LibraryError::Kind kind) {
            // returned turns true only after the call is back, so an answer given from inside the
            // call fails here and again at the check that follows the call.
            EXPECT_TRUE(returned) << c.name;
            answered = kind;
        });
        returned = true;
        EXPECT_FALSE(answered) << c.name;
        settle();
        ASSERT_TRUE(answered) << c.name;
        EXPECT_EQ(*answered, c.expected) << c.name;
    }
}

// A read whose answer was made before the caller stopped waiting still ends cancelled.
TEST_F(CoreLibraryModelTest, AReadStoppedBeforeItsAnswerArrivesIsCancelled) {
    model->refresh();
    settle();
    // The unstopped round is the control: it shows that the same steps deliver four messages when
    // nobody cancels.
    for (bool stopped : {false, true}) {
        // A stop request cannot be withdrawn, so each round needs its own source.
        std::stop_source stop;
        std::optional<LibraryResult<std::vector<Message>>> answer;
        library->messages(MessageQuery{aliceChat, std::nullopt, std::nullopt}, stop.get_token(),
                          [&](auto r) { answer = std::move(r); });
        // Only the background queue runs here, which lets the read finish while its answer still
        // waits on the main queue. Calling settle() instead would deliver the answer before the
        // stop.
        background->runAll();
        if (stopped)
            stop.request_stop();
        settle();
        ASSERT_TRUE(answer) << stopped;
        if (stopped) {
            ASSERT_FALSE(answer->has_value());
            EXPECT_TRUE(answer->error().isCancellation());
        } else {
            ASSERT_TRUE(answer->has_value()) << description(answer->error());
            EXPECT_EQ(answer->value().size(), 4u);
        }
    }
}

// The application's own arrangement: the Qt event loop as the main thread, the library's own
// threads for its work and a worker pool for the model's. Every wait ends on the awaited answer
// or, if it never comes, on a generous bound so a fault fails instead of hanging.
class CoreLibraryOnApplicationThreadsTest : public PrivateStorageTest {
protected:
    bool waitUntil(const std::function<bool()>& done) {
        QDeadlineTimer bound(std::chrono::minutes(2));
        // processEvents with WaitForMoreEvents blocks until an event comes. The 50 ms timer
        // supplies one, so the condition and the time limit are checked again even if the answer
        // is lost. A QCoreApplication must already exist on this thread.
        QTimer wake;
        wake.start(std::chrono::milliseconds(50));
        while (!done()) {
            if (bound.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
};

TEST_F(CoreLibraryOnApplicationThreadsTest, RefreshReadAndExportReachTheEventLoopThread) {
    // QCoreApplication keeps referring to argc and argv, so they are declared before it and
    // outlive it; name is an array because argv needs writable characters.
    int argc = 1;
    char name[] = "core_library_provider_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Created on this thread, so work the executor delivers through it runs in this thread's event
    // loop. It is declared after the application and before the executor, and so is destroyed
    // between them.
    QObject context;
    HomeFolder folder(scratch / "home");
    auto main = std::make_shared<QtExecutor>(&context);
    auto workers = std::make_shared<WorkerExecutor>(2);
    // The null takes the place of the manual background queue and leaves the library on its own
    // threads; workers serves the model alone.
    auto library = std::make_shared<CoreLibraryProvider>(main, nullptr,
                                                         LibraryLocations::underHome(folder.home));
    auto model =
        std::make_unique<AppModel>(AppModel::Dependencies{library,
                                                          main,
                                                          workers,
                                                          std::make_shared<MemorySettingsStore>(),
                                                          scratch / "Redactions",
                                                          {},
                                                          [] {
                                                              return std::string("UTC");
                                                          }});
    const std::thread::id mainThread = std::this_thread::get_id();

    // A plain bool is enough because the callback runs on this thread, inside waitUntil; the
    // thread check in it guards that assumption.
    bool refreshed = false;
    model->refresh([&] {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        refreshed = true;
    });
    ASSERT_TRUE(waitUntil([&] { return refreshed; }));
    EXPECT_EQ(library->sources().size(), 3u);

    model->setSelectedConversationID(aliceChat);
    // Waits for rows as well as for the end of loading, so a chat that comes back empty runs into
    // the time limit instead of passing. The real debounce elapses while the event loop runs.
    ASSERT_TRUE(
        waitUntil([&] { return !model->messages().empty() && !model->isLoadingMessages(); }));
    EXPECT_EQ(evidenceIDs(model->messages()),
              (std::vector<std::string>{"guid:G1", "guid:G2", "guid:G3", "guid:G4"}));

    const std::filesystem::path destination = scratch / "Exports";
    std::filesystem::create_directories(destination);
    std::optional<LibraryResult<ExportSummary>> summary;
    model->library().exportConversation(
        requestFromModel(*model, destination), [](double, const std::string&) {}, {},
        [&](LibraryResult<ExportSummary> r) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            summary = std::move(r);
        });
    ASSERT_TRUE(waitUntil([&] { return summary.has_value(); }));
    ASSERT_TRUE(summary->has_value()) << description(summary->error());
    // Nothing is picked and the backup stays locked, so the export holds all four readable
    // messages rather than an excerpt.
    EXPECT_EQ((*summary)->messageCount, 4);
    auto [status, output] = checkSums((*summary)->folderURL);
    EXPECT_EQ(status, 0) << output;

    // The model is closed and released before the library it uses, and both go while the
    // executors, the context object and the application still exist.
    model->applicationWillTerminate();
    model.reset();
    library.reset();
}

} // namespace
} // namespace vellumark::Fixtures
