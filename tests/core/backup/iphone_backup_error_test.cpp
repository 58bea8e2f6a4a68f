// The backup reader's sentences and the wiping of key material.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/backup/iphone_backup_error.h"

namespace vellumark {
namespace {

// These sentences are shown to users, so each is compared whole, including the final full stop.
// Sentences that end in a detail text after a colon have none, as the detail comes from elsewhere.
TEST(IPhoneBackupError, Sentences) {
    const std::vector<std::pair<IPhoneBackupError, std::string>> cases{
        {IPhoneBackupError::missingManifest("Manifest.db"),
         "The backup is incomplete: Manifest.db is missing."},
        {IPhoneBackupError::invalidKeyBag("missing SALT"),
         "The backup encryption data is not valid: missing SALT"},
        {IPhoneBackupError::manifestUnreadable("no Files table"),
         "The backup file index could not be read: no Files table"},
        {IPhoneBackupError::fileNotFound("HomeDomain", "Library/SMS/sms.db"),
         "The backup does not contain HomeDomain/Library/SMS/sms.db."},
        {IPhoneBackupError::notARegularFile("MediaDomain", "Library/x"),
         "MediaDomain/Library/x is not a regular file."},
        {IPhoneBackupError::missingFileData("ab12"),
         "The backup is missing the data for file ab12."},
        {IPhoneBackupError::invalidFileID("xyz"), "The backup contains an invalid file ID: xyz"},
        {IPhoneBackupError::fileKeyUnavailable("ab12", "unwrap failed"),
         "The key for file ab12 is not available: unwrap failed"},
        {IPhoneBackupError::extractionFailed("ab12", "integrityCheckFailed"),
         "File ab12 could not be extracted: integrityCheckFailed"},
        {IPhoneBackupError::passwordRequired(),
         "This backup is encrypted. Enter the backup password set on the iPhone."},
        {IPhoneBackupError::wrongPassword(), "The backup password is not correct."},
        {IPhoneBackupError::closed(), "The backup has been closed."},
    };
    for (const auto& [error, sentence] : cases) {
        EXPECT_EQ(description(error), sentence);
    }
}

// Wiping must leave the value empty as well as overwritten, so later code can tell by its length
// that the key is gone. The test sees the emptiness, not the old memory.
TEST(IPhoneBackupError, WipingEmptiesTheValue) {
    SecureBytes key(std::vector<std::uint8_t>(32, 0x5A));
    wipeData(key);
    EXPECT_TRUE(key.empty());

    std::optional<SecureBytes> optional(SecureBytes(std::vector<std::uint8_t>(32, 0x5A)));
    wipeOptionalData(optional);
    // The optional still holds a value after wiping, now an empty one; wiping does not turn it
    // into "no key".
    ASSERT_TRUE(optional.has_value());
    EXPECT_TRUE(optional->empty());
    std::optional<SecureBytes> absent;
    // Without a value there is nothing to wipe, and the call must not create one.
    wipeOptionalData(absent);
    EXPECT_FALSE(absent.has_value());

    // Ordinary byte vectors can hold key material too, so the same call has to accept them.
    std::vector<std::uint8_t> plain(8, 1);
    wipeData(plain);
    EXPECT_TRUE(plain.empty());
}

} // namespace
} // namespace vellumark
