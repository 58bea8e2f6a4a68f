// Points the temporary storage of one test at folders of its own: $XDG_RUNTIME_DIR and $TMPDIR
// inside a scratch folder, and a root name no other test uses.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/uuid.h"
#include "core/storage/detail/storage_detail.h"
#include "core/storage/temporary_storage.h"

#include "tests/support/scratch_dir.h"

namespace vellumark::Fixtures {

class PrivateStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRuntime_ = saved("XDG_RUNTIME_DIR");
        savedTemporary_ = saved("TMPDIR");
        runtimeFolder = scratch / "run";
        temporaryFolder = scratch / "tmp";
        mkdir(runtimeFolder.c_str(), 0700);
        mkdir(temporaryFolder.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
        setenv("TMPDIR", temporaryFolder.c_str(), 1);
        TemporaryStorage::endSession();
        TemporaryStorage::setRootName("test-" + Uuid::randomString());
    }

    void TearDown() override {
        TemporaryStorage::endSession();
        TemporaryStorage::setRootName(TemporaryStorage::defaultRootName);
        restore("XDG_RUNTIME_DIR", savedRuntime_);
        restore("TMPDIR", savedTemporary_);
    }

    ScratchDir scratch;
    std::filesystem::path runtimeFolder;
    std::filesystem::path temporaryFolder;

private:
    static std::optional<std::string> saved(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    std::optional<std::string> savedRuntime_;
    std::optional<std::string> savedTemporary_;
};

} // namespace vellumark::Fixtures
