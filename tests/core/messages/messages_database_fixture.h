// The fixture of the Messages database tests: a chat.db in a scratch folder, opened on a
// snapshot copy in this test's own temporary storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "core/messages/messages_database.h"
#include "core/storage/temporary_storage.h"

#include "tests/core/storage/storage_test_environment.h"

namespace vellumark::Fixtures {

// 2023-11-14 22:13:20 UTC in seconds after 2001.
constexpr std::int64_t someSeconds = 721692800;

class MessagesDatabaseTest : public PrivateStorageTest {
protected:
    std::filesystem::path dbPath() const { return scratch / "chat.db"; }

    std::shared_ptr<MessagesDatabase> open() {
        auto database = MessagesDatabase::initCopying(dbPath());
        EXPECT_TRUE(database.has_value()) << description(database.error());
        return database ? *database : nullptr;
    }

    // The number of work folders left in this process's session folder (the session's own
    // entries are hidden).
    std::size_t sessionEntries() {
        auto session = TemporaryStorage::sessionDirectory();
        if (!session)
            return 0;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(*session)) {
            if (!entry.path().filename().string().starts_with("."))
                ++count;
        }
        return count;
    }
};

} // namespace vellumark::Fixtures
