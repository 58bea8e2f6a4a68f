// The library's records: source kinds, the published order of the conversation list, and the
// error sentences.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/string_table.h"
#include "core/library/library_conversation.h"
#include "core/library/library_error.h"
#include "core/library/library_error_mapping.h"
#include "core/library/open_source.h"
#include "core/library/source_entry.h"

namespace vellumark {
namespace {

TEST(SourceEntryKind, EqualOnlyWithTheSameCaseAndValues) {
    using Kind = SourceEntry::Kind;
    std::hash<Kind> hash;
    // The flag counts as well as the path: two backups at "/b/1" differ when one has true and the
    // other false.
    EXPECT_NE(Kind::iPhoneBackup("/b/1", true), Kind::iPhoneBackup("/b/1", false));
    EXPECT_NE(Kind::macMessages("/x"), Kind::whatsAppExport("/x"));
    // A standard hash may collide for unequal values, so this checks that the case takes part in
    // the hash for this pair. The equal hashes further down are the strict rule that unordered
    // containers depend on.
    EXPECT_NE(hash(Kind::macMessages("/x")), hash(Kind::whatsAppExport("/x")));
    EXPECT_EQ(Kind::iPhoneBackup("/b/1", true), Kind::iPhoneBackup("/b/1", true));
    EXPECT_EQ(hash(Kind::iPhoneBackup("/b/1", true)), hash(Kind::iPhoneBackup("/b/1", true)));

    // The copy differs from its original in nothing but the warnings, so entry equality must cover
    // them. A comparison by id or kind would call the two the same.
    SourceEntry a{"mac", Kind::macMessages("/chat.db"), "Mac", "", false, std::nullopt, {}};
    SourceEntry b = a;
    b.warnings = {"Some recent messages could not be read"};
    EXPECT_NE(a, b);
}

LibraryConversation row(std::string id, std::string title, std::optional<double> last) {
    LibraryConversation c;
    c.id = std::move(id);
    c.conversation.id = c.id;
    c.conversation.title = std::move(title);
    // Without a date the field keeps its default, which is how the undated row of the sorting test
    // is made.
    if (last)
        c.conversation.lastDate = Date(*last);
    return c;
}

TEST(LibraryConversation, DisplayOrderIsNewestFirstThenTitleThenIdWithUndatedLast) {
    std::vector<LibraryConversation> list = {
        row("u", "Undated", std::nullopt),
        row("y", "Yesterday", 100),
        row("t2", "beta", 200),
        row("t1", "Beta", 200),
        row("t4", "Al", 200),
        row("t3", "Alice", 200),
        row("t6", "Same", 200),
        row("t5", "Same", 200),
        // "é" composed and decomposed are one title, so the id decides.
        row("n2", "Caf\u00e9", 300),
        row("n1", "Cafe\u0301", 300),
    };
    // The input is shuffled so that each rule has work to do. Date 300 comes first, and its equal
    // titles fall back to the ids n1, n2. Date 200 follows by title: Al, Alice, Beta, Same, Same,
    // beta. The capitals sort before the lower case, so "beta" comes after "Same", and the two
    // "Same" rows go by id, t5 before t6. Then come 100 and the undated row.
    LibraryConversation::sortForDisplay(list);
    std::vector<std::string> ids;
    for (const auto& c : list)
        ids.push_back(c.id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"n1", "n2", "t4", "t3", "t1", "t5", "t6", "t2", "y", "u"}));
}

TEST(LibraryError, SentencesAndEquality) {
    EXPECT_EQ(description(LibraryError::exportFailed("The disk is full.")),
              "The export could not be finished. The disk is full.");
    // A reason is never read as a pattern.
    EXPECT_EQ(description(LibraryError::exportFailed("100%@ %n")),
              "The export could not be finished. 100%@ %n");
    EXPECT_EQ(description(LibraryError::of(LibraryError::Kind::wrongPassword)),
              "That password did not unlock the backup. Enter the password you chose for "
              "encrypted backups of this iPhone.");
    // The detail does not appear in the sentence shown to the user, yet it still takes part in
    // equality, as the comparison of "a" and "b" below shows.
    EXPECT_EQ(description(LibraryError::backupUnreadable("detail")),
              "This iPhone backup could not be read. It may be incomplete or damaged. Try making "
              "a new backup in Finder.");
    EXPECT_NE(LibraryError::backupUnreadable("a"), LibraryError::backupUnreadable("b"));
    // The same holds for the title of a WhatsApp import: the reasons are equal and one title is
    // absent, so the errors differ.
    EXPECT_NE(LibraryError::whatsAppImport("r", std::nullopt),
              LibraryError::whatsAppImport("r", std::string("t")));

    // A WhatsApp import's reason stands as it is, even with a table installed.
    StringTables::install(
        "Core", StringTable(std::unordered_map<std::string, std::string>{{"Reason", "Übersetzt"}}));
    // The installed table has an entry for exactly this text. If the reason were looked up, the
    // result would be "Übersetzt".
    EXPECT_EQ(description(LibraryError::whatsAppImport("Reason", "Title")), "Reason");
    // Installed tables outlive the test, so an empty one is put back. Otherwise later tests in the
    // same process could meet the translated entry.
    StringTables::install("Core", StringTable());
}

TEST(LibraryText, AmbiguousContactNote) {
    // Names are joined with " / " in the order given. The note has no closing full stop, because
    // the code that puts it into a longer sentence adds one.
    EXPECT_EQ(LibraryText::ambiguousContactNote("+1 555", {"Ann", "Bo"}),
              "+1 555 belongs to more than one contact in this address book (Ann / Bo), so no "
              "name is shown for it");
    EXPECT_EQ(LibraryText::ambiguousContactNote("h", {"A", "B", "C"}),
              "h belongs to more than one contact in this address book (A / B / C), so no name "
              "is shown for it");
}

TEST(LibraryErrorMapping, LowerErrorsBecomeLibraryErrorsAtTheBoundary) {
    using Kind = LibraryError::Kind;
    // A closed backup is reported as a source that is gone, the same kind that an open source
    // gives when it is read after close().
    EXPECT_EQ(libraryErrorFromError(IPhoneBackupError::closed(), true).kind, Kind::sourceNotFound);
    EXPECT_EQ(libraryErrorFromError(IPhoneBackupError::cancelled(), true).kind, Kind::cancelled);
    EXPECT_EQ(libraryErrorFromError(IPhoneBackupError::wrongPassword(), true).kind,
              Kind::wrongPassword);
    EXPECT_EQ(libraryErrorFromError(IPhoneBackupError::invalidKeyBag("short"), true).kind,
              Kind::backupUnreadable);
    // Refusals reach this boundary in different types, here a locator error and then a plain
    // system error code. Both must end as the one kind that tells the user about access.
    EXPECT_EQ(libraryErrorFromError(BackupLocatorError::permissionDenied("/b"), false).kind,
              Kind::noAccess);
    EXPECT_EQ(libraryErrorFromError(std::make_error_code(std::errc::permission_denied), false).kind,
              Kind::noAccess);
    EXPECT_EQ(libraryErrorFromError(SQLiteReaderError::cancelled(), false).kind, Kind::cancelled);
    // An export that did not finish, as the library and the sample library both report it.
    EXPECT_EQ(libraryErrorFromError(ExportFailure{ExportFailure::Kind::cancelled, {}}),
              LibraryError::of(Kind::cancelled));
    EXPECT_EQ(libraryErrorFromError(ExportFailure{ExportFailure::Kind::nothingToExport, {}}),
              LibraryError::of(Kind::nothingToExport));
    // The failure's text is carried over unchanged as the reason, and description() later puts it
    // after its own first sentence.
    EXPECT_EQ(libraryErrorFromError(ExportFailure{ExportFailure::Kind::exportFailed, "disk full"}),
              LibraryError::exportFailed("disk full"));

    // The same unknown error is unreadable on either side, with the same detail.
    auto opened = SQLiteReaderError::openFailed("unsupported file format");
    // The flag says whether the error came from a backup. It picks the kind, while the detail is
    // worked out from the error alone, so both calls give the same one.
    auto asBackup = libraryErrorFromError(opened, true);
    auto asMac = libraryErrorFromError(opened, false);
    EXPECT_EQ(asBackup.kind, Kind::backupUnreadable);
    EXPECT_EQ(asMac.kind, Kind::messagesUnreadable);
    EXPECT_EQ(asBackup.detail, "the database is damaged or not a database");
    EXPECT_EQ(asMac.detail, asBackup.detail);
    // One message has "SCHEMA" and the other "schema", so the word must be recognised whatever its
    // case.
    for (std::string message : {"malformed database SCHEMA", "bad schema"})
        EXPECT_EQ(describeStoreError(SQLiteReaderError::openFailed(message)),
                  "the database has a schema Vellumark does not read");
    EXPECT_EQ(describeStoreError(SQLiteReaderError::fileNotFound("/x/chat.db")),
              "the database file is missing");
}

TEST(LibraryErrorMapping, AFileOfABackupThatTheSystemRefusesIsNoAccess) {
    using Kind = LibraryError::Kind;
    EXPECT_EQ(libraryErrorFromBackupFailure(SafeFileError::accessDenied("Manifest.db")).kind,
              Kind::noAccess);
    // The error number decides here: EPERM on opening is a refusal. The read that fails with EIO
    // below is a damaged or unreadable backup instead, and its detail carries the system's own
    // text for that number.
    EXPECT_EQ(libraryErrorFromBackupFailure(SafeFileError::cannotOpen("Manifest.db", EPERM)).kind,
              Kind::noAccess);
    LibraryError unreadable = libraryErrorFromBackupFailure(SafeFileError::readFailed(EIO));
    EXPECT_EQ(unreadable.kind, Kind::backupUnreadable);
    EXPECT_EQ(unreadable.detail, "read failed (Input/output error)");
}

} // namespace
} // namespace vellumark
