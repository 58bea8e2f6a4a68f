// A model over the fake library, with manual executors for the main thread and the background,
// an in-memory settings store and a private redaction folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "fake_library.h"
#include "tests/support/scratch_dir.h"

namespace vellumark::Fixtures {

// A negative date means "derive it from the number": message 3 is dated 3000, so list order is
// also date order. Selection works with the id "m3", while picks and redactions use the key
// "guid:g3".
inline Message makeMessage(int i, std::string text, double date = -1) {
    Message::Init init;
    init.id = "m" + std::to_string(i);
    init.guid = "g" + std::to_string(i);
    init.date = Date(date < 0 ? 1000.0 * i : date);
    init.text = std::move(text);
    return Message(std::move(init));
}

inline std::vector<Message> makeMessages(int count) {
    std::vector<Message> out;
    for (int i = 0; i < count; ++i)
        out.push_back(makeMessage(i, "message " + std::to_string(i)));
    return out;
}

inline LibraryConversation makeConversation(std::string id, std::vector<std::string> sources,
                                            bool isGroup = false) {
    LibraryConversation row;
    row.id = id;
    row.conversation.id = id;
    row.conversation.title = "Chat " + id;
    row.conversation.isGroup = isGroup;
    row.conversation.firstDate = Date(0);
    row.conversation.lastDate = Date(86400.0 * 3);
    row.sourceIDs = std::move(sources);
    return row;
}

inline SourceEntry makeBackup(std::string id, std::string title, std::string folder, bool encrypted,
                              bool locked = false) {
    return SourceEntry{std::move(id),
                       SourceEntry::Kind::iPhoneBackup(folder, encrypted),
                       std::move(title),
                       "iOS 17 \u00b7 encrypted",
                       locked,
                       std::nullopt,
                       {}};
}

struct ModelFixture {
    // The library answers through the main executor, so main has to exist before it.
    ModelFixture() {
        main = std::make_shared<ManualExecutor>();
        background = std::make_shared<ManualExecutor>();
        library = std::make_shared<FakeLibrary>(main);
        settings = std::make_shared<MemorySettingsStore>();
    }

    // Built on first use, so a test can set up sources, conversations or files on disk before the
    // model exists. Clock and time zone are fixed, which keeps results independent of the machine.
    AppModel& model() {
        if (!model_)
            model_ = std::make_unique<AppModel>(
                AppModel::Dependencies{library, main, background, settings, scratch / "Redactions",
                                       [] { return Date(86400.0 * 10); },
                                       [] {
                                           return std::string("Europe/Berlin");
                                       }});
        return *model_;
    }

    // Runs what the main thread has waiting, the background work, and what that posted back.
    void settle() {
        // The two calls in the sum may run in either order, so only a round in which both queues
        // were idle ends the loop. The limit of ten stops work that keeps posting more work.
        for (int round = 0; round < 10; ++round)
            if (main->runAll() + background->runAll() == 0)
                return;
    }

    // Opens a conversation and answers its first load with these messages.
    void open(const std::string& id, std::vector<Message> messages) {
        // The order matters: the load waits behind the debounce, so time has to pass and the
        // request has to reach the library before there is a call to answer. The second settle
        // delivers that answer.
        model().setSelectedConversationID(id);
        main->advanceBy(AppModel::loadDebounce);
        settle();
        library->answerMessages(std::move(messages));
        settle();
    }

    std::shared_ptr<ManualExecutor> main;
    std::shared_ptr<ManualExecutor> background;
    std::shared_ptr<FakeLibrary> library;
    std::shared_ptr<MemorySettingsStore> settings;
    ScratchDir scratch;
    // Declared last and so destroyed first, while the executors, the library and the scratch
    // folder still exist.
    std::unique_ptr<AppModel> model_;
};

} // namespace vellumark::Fixtures
