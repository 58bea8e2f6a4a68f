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

#include "tests/support/saved_variable.h"
#include "tests/support/scratch_dir.h"

namespace vellumark::Fixtures {

class PrivateStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRuntime_.emplace("XDG_RUNTIME_DIR");
        savedTemporary_.emplace("TMPDIR");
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
        savedRuntime_.reset();
        savedTemporary_.reset();
    }

    ScratchDir scratch;
    std::filesystem::path runtimeFolder;
    std::filesystem::path temporaryFolder;

private:
    std::optional<SavedVariable> savedRuntime_;
    std::optional<SavedVariable> savedTemporary_;
};

} // namespace vellumark::Fixtures
