// A WhatsApp chat database built inside a private temporary storage of the test's own, where the
// store may open it in place, and the store opened on it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/storage/temporary_storage.h"
#include "core/whatsapp/whatsapp_chat_store.h"

#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/chat_storage_builder.h"

namespace vellumark::Fixtures {

// A moment in March 2023, in seconds since 2001; fixtures count from it.
inline constexpr double baseSeconds = 700'000'000.0;

// Gives the chat store tests their common ground: source information, short ways to write cell
// values, and a fixture that builds a database and opens the store on it. A test calls build(),
// fills the returned builder and then calls open() or tryOpen(), which finish the builder before
// the store reads the file. Database and store share the one path that databasePath() gives inside
// the folder made by SetUp().
inline SourceInfo backupInfo(std::optional<std::string> owner = std::nullopt) {
    SourceInfo info;
    info.kind = SourceKind::whatsAppBackup;
    info.label = "WhatsApp in iPhone backup";
    info.ownerHandle = std::move(owner);
    return info;
}

inline SQLiteCell cell(std::int64_t value) {
    return SQLiteCell::of(value);
}
// Without this overload a literal such as cell(1) would be ambiguous, as int converts equally well
// to std::int64_t and to double.
inline SQLiteCell cell(int value) {
    return SQLiteCell::of(static_cast<std::int64_t>(value));
}
inline SQLiteCell cell(double value) {
    return SQLiteCell::of(value);
}
// Callers holding a std::string pass c_str().
inline SQLiteCell cell(const char* value) {
    return SQLiteCell::of(value);
}

class ChatStoreTest : public PrivateStorageTest {
protected:
    void SetUp() override {
        PrivateStorageTest::SetUp();
        auto made = TemporaryStorage::makeDirectory("chat-store-test");
        ASSERT_TRUE(made) << description(made.error());
        folder = *made;
    }

    std::filesystem::path databasePath() const { return folder / "ChatStorage.sqlite"; }

    // A second call destroys the previous builder before making the new one, so references from
    // earlier calls dangle. The path stays the same, so tests that build repeatedly remove the old
    // file first.
    ChatStorageBuilder& build(ChatStorageSchema schema = {}) {
        builder.emplace(databasePath(), std::move(schema));
        return *builder;
    }

    Expected<std::shared_ptr<WhatsAppChatStore>, WhatsAppChatStoreError>
    tryOpen(SourceInfo info = backupInfo(), WhatsAppChatStore::MediaAvailability media = {},
            std::stop_token stop = {}) {
        // The builder stays in place after finishing, so a later call finishes it again. A test
        // may also have finished it already.
        if (builder)
            builder->finish();
        return WhatsAppChatStore::init(databasePath(), std::move(info), std::move(media),
                                       std::move(stop));
    }

    std::shared_ptr<WhatsAppChatStore> open(SourceInfo info = backupInfo(),
                                            WhatsAppChatStore::MediaAvailability media = {}) {
        auto store = tryOpen(std::move(info), std::move(media));
        // This check does not end the test. On failure the caller gets null and has to assert on
        // the pointer before using it.
        EXPECT_TRUE(store) << description(store.error());
        return store ? *store : nullptr;
    }

    std::filesystem::path folder;
    std::optional<ChatStorageBuilder> builder;
};

} // namespace vellumark::Fixtures
