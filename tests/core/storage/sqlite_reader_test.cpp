// Opening databases: snapshot copies with their logs, sources that change while copied, paths
// that need quoting, in-place working copies, refusals, change detection and closing.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/sqlite_reader.h"

#include "storage_test_environment.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/sqlite_fixture.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using Fixtures::makeSQLiteDatabase;
using Fixtures::SQLiteJournal;
using SQLiteReaderTest = Fixtures::PrivateStorageTest;

// Returns the bytes of a database or log for comparing before and after. A file that cannot be
// opened gives an empty string.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Keeps the order of the rows. A name that is NULL or not valid text becomes "?", so the row still
// counts. After a failure the names read so far are returned and the failure is recorded.
std::vector<std::string> names(SQLiteReader& reader, const std::string& sql) {
    std::vector<std::string> result;
    auto ran = reader.forEachRow(
        sql, {}, [&](const SQLiteRow& row) { result.push_back(row.string("name").value_or("?")); });
    EXPECT_TRUE(ran) << description(ran.error());
    return result;
}

// Lists the folders that copying readers make for themselves, known by their prefix. The session
// folder is used without a check, so it must exist before the call.
std::vector<fs::path> workFolders() {
    std::vector<fs::path> folders;
    auto session = TemporaryStorage::sessionDirectory();
    for (const auto& entry : fs::directory_iterator(*session)) {
        if (entry.path().filename().string().starts_with("sqlite-"))
            folders.push_back(entry.path());
    }
    return folders;
}

// Inserts a row through a connection of its own, leaving the change in the source's log.
void insertIntoLog(const fs::path& db, const std::string& name) {
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &connection), SQLITE_OK);
    int on = 1;
    // The last connection to close normally moves the log into the database and deletes it. This
    // setting prevents that, so the new row stays in the log.
    sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &on);
    // The name goes into the statement as it is, so it must not contain a single quote.
    std::string sql = "INSERT INTO people(name) VALUES ('" + name + "');";
    // A fatal check in a helper leaves the helper alone; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(connection);
}

// The ids are assigned in order, 1 for Ada and 2 for Grace, which the sorted queries rely on.
constexpr const char* peopleSchema = "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT);"
                                     "INSERT INTO people(name) VALUES ('Ada'), ('Grace');";

TEST_F(SQLiteReaderTest, CopiesAStableSourceOnceAndLeavesItUntouched) {
    fs::path source = scratch / "chat.db";
    makeSQLiteDatabase(source, peopleSchema);
    // The source has to be read before its times are set back, because this read could itself
    // renew the access time.
    std::string before = contents(source);
    // Read two days after it was last read: the kernel would note a new read time.
    const struct timespec past[2] = {{time(nullptr) - 2 * 86400, 0},
                                     {time(nullptr) - 3 * 86400, 0}};
    // The first entry is the access time and the second the modification time. An access time more
    // than a day old is renewed by an ordinary read even on systems that usually skip this, so a
    // careless copy would show.
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), past, 0), 0);
    struct stat statusBefore {};
    stat(source.c_str(), &statusBefore);

    auto reader = SQLiteReader::initCopying(source);
    ASSERT_TRUE(reader) << description(reader.error());
    SQLiteReader& db = **reader;
    EXPECT_EQ(db.originalURL(), source);
    EXPECT_EQ(db.copyURL().filename(), "chat.db");
    EXPECT_TRUE(db.copyURL().parent_path().filename().string().starts_with("sqlite-"));
    // The copy lies in a folder of its own directly below the session folder.
    EXPECT_EQ(db.copyURL().parent_path().parent_path(), *TemporaryStorage::sessionDirectory());
    // A source that stood still needs a single attempt, and neither issue is set.
    EXPECT_EQ(db.copyAttempts(), 1);
    EXPECT_EQ(db.snapshotIssue(), std::nullopt);
    EXPECT_EQ(db.walIssue(), std::nullopt);
    EXPECT_EQ(db.timeout(), 120.0);
    EXPECT_EQ(names(db, "SELECT name FROM people ORDER BY id"),
              (std::vector<std::string>{"Ada", "Grace"}));

    struct stat copyStatus {};
    ASSERT_EQ(stat(db.copyURL().c_str(), &copyStatus), 0);
    // The copy is readable and writable by its owner alone, whatever mode the source has.
    EXPECT_EQ(copyStatus.st_mode & 07777, 0600u);
    // Closing comes before the comparison, so that anything it might do to the source is covered
    // too.
    db.close();
    struct stat statusAfter {};
    // The times are taken before the contents are read again, since that read may change the
    // access time.
    stat(source.c_str(), &statusAfter);
    EXPECT_EQ(contents(source), before);
    EXPECT_EQ(statusAfter.st_mtim.tv_sec, statusBefore.st_mtim.tv_sec);
    EXPECT_EQ(statusAfter.st_atim.tv_sec, statusBefore.st_atim.tv_sec);
    // A log or shared-memory file beside the source would mean that SQLite had opened the source
    // itself.
    EXPECT_FALSE(fs::exists(scratch / "chat.db-wal"));
    EXPECT_FALSE(fs::exists(scratch / "chat.db-shm"));
}

TEST_F(SQLiteReaderTest, AppliesTheCopiedLogAndNeverTheSourcesOwn) {
    fs::path source = scratch / "chat.db";
    makeSQLiteDatabase(source, peopleSchema, SQLiteJournal::walKept,
                       "INSERT INTO people(name) VALUES ('Katherine');");
    // Makes sure Katherine is still in the log; with an empty log the test would prove nothing
    // about applying it.
    ASSERT_GT(fs::file_size(scratch / "chat.db-wal"), 0u);
    std::string mainBefore = contents(source);
    std::string logBefore = contents(scratch / "chat.db-wal");

    auto reader = SQLiteReader::initCopying(source);
    ASSERT_TRUE(reader) << description(reader.error());
    EXPECT_EQ((*reader)->walIssue(), std::nullopt);
    // The third name exists in the log alone, so it appears only if the log was copied and
    // applied.
    EXPECT_EQ(names(**reader, "SELECT name FROM people ORDER BY id"),
              (std::vector<std::string>{"Ada", "Grace", "Katherine"}));
    // Destroying the reader closes its connection, which may write the log into the database. The
    // comparison afterwards shows that this did not reach the source.
    reader->reset();
    EXPECT_EQ(contents(source), mainBefore);
    EXPECT_EQ(contents(scratch / "chat.db-wal"), logBefore);
}

TEST_F(SQLiteReaderTest, AWriteAheadLogDatabaseWithoutLogOpensImmutable) {
    fs::path source = scratch / "chat.db";
    makeSQLiteDatabase(source, peopleSchema, SQLiteJournal::walCheckpointed);
    ASSERT_FALSE(fs::exists(scratch / "chat.db-wal"));
    EXPECT_TRUE(SQLiteReader::isWALModeFile(source));
    // A database in this mode normally needs companion files even for reading. Without a log there
    // is nothing to apply, so it can be opened as immutable and no such files are made.
    EXPECT_TRUE(SQLiteReader::canOpenImmutable(source));

    auto reader = SQLiteReader::initCopying(source);
    ASSERT_TRUE(reader) << description(reader.error());
    EXPECT_EQ(names(**reader, "SELECT name FROM people ORDER BY id").size(), 2u);
    // Checked while the reader is still open, when companion files would be present.
    EXPECT_FALSE(fs::exists(fs::path((*reader)->copyURL().string() + "-wal")));
    EXPECT_FALSE(fs::exists(fs::path((*reader)->copyURL().string() + "-shm")));

    fs::path rollback = scratch / "plain.db";
    makeSQLiteDatabase(rollback, peopleSchema);
    EXPECT_FALSE(SQLiteReader::isWALModeFile(rollback));
    // These 15 bytes lack the zero byte that ends SQLite's header text, and the file stops before
    // the bytes that give the journal mode. Such a file must answer no.
    EXPECT_FALSE(SQLiteReader::isWALModeFile(scratch.write("short.db", "SQLite format 3")));
    // A non-empty log means the log must be applied, which an immutable open would not do.
    scratch.write("chat.db-wal", "x");
    EXPECT_FALSE(SQLiteReader::canOpenImmutable(source));
}

TEST_F(SQLiteReaderTest, RepeatsTheCopyWhileTheSourceChanges) {
    struct Case {
        const char* name;
        int attempts;
        // The number of attempts during which the source is altered. 99 is more than any case
        // makes, so there the source does not come to rest.
        int changingAttempts;
        int expectedAttempts;
        std::optional<std::string> expectedIssue;
        std::size_t expectedRows;
    };
    const std::string issue3 =
        "chat.db changed while it was being copied (3 attempts); the newest messages may be "
        "missing";
    const std::string issue1 =
        "chat.db changed while it was being copied (1 attempts); the newest messages may be "
        "missing";
    // Each source starts with three rows. In the first case attempt 1 copies 3 rows and a fourth
    // is added, so attempt 2 copies 4 and finds the source at rest. In the second, attempt 3 holds
    // the rows added during attempts 1 and 2, which makes 5, and the issue is reported. A single
    // attempt has 3 rows. Asking for 0 is raised to 1.
    const Case cases[] = {
        {"changes once, then stands still", 3, 1, 2, std::nullopt, 4},
        {"changes through every attempt", 3, 99, 3, issue3, 5},
        {"one attempt allowed", 1, 99, 1, issue1, 3},
        {"no attempts asked for still makes one", 0, 99, 1, issue1, 3},
    };
    int index = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::path folder = scratch / std::to_string(index++);
        fs::create_directories(folder);
        fs::path source = folder / "chat.db";
        makeSQLiteDatabase(source, peopleSchema, SQLiteJournal::walKept,
                           "INSERT INTO people(name) VALUES ('Katherine');");
        std::vector<int> observed;
        // The callback runs once in each attempt, counted from 1, at a point where a new row
        // misses that attempt's copy but is still noticed as a change.
        auto reader = SQLiteReader::initCopying(source, testCase.attempts, [&](int attempt) {
            observed.push_back(attempt);
            if (attempt <= testCase.changingAttempts)
                insertIntoLog(source, "Added " + std::to_string(attempt));
        });
        ASSERT_TRUE(reader) << description(reader.error());
        EXPECT_EQ((*reader)->copyAttempts(), testCase.expectedAttempts);
        // Also shows that no attempt follows once a copy has been accepted.
        EXPECT_EQ(observed.size(), static_cast<std::size_t>(testCase.expectedAttempts));
        EXPECT_EQ((*reader)->snapshotIssue(), testCase.expectedIssue);
        // The rows of the copy that was opened: those written before its attempt began.
        EXPECT_EQ(names(**reader, "SELECT name FROM people").size(), testCase.expectedRows);
    }
}

TEST_F(SQLiteReaderTest, ASourceGivenThroughALinkIsCopiedFromItsTarget) {
    fs::path target = scratch / "real" / "store.sqlite";
    fs::create_directories(target.parent_path());
    makeSQLiteDatabase(target, peopleSchema);
    fs::path link = scratch / "links" / "chat.db";
    fs::create_directories(link.parent_path());
    // The link and its target have different names and folders, so the checks below can tell which
    // of the two was used.
    fs::create_symlink(target, link);
    // Companions are looked for beside the link, not beside its target.
    fs::create_directory(scratch / "links" / "chat.db-wal");

    auto reader = SQLiteReader::initCopying(link);
    ASSERT_TRUE(reader) << description(reader.error());
    // The copy takes the name of the link and not store.sqlite.
    EXPECT_EQ((*reader)->copyURL().filename(), "chat.db");
    EXPECT_TRUE(SafeFile::isRegularFile((*reader)->copyURL()));
    // A companion that cannot be copied does not stop the opening. It is noted as an issue, and
    // the rows of the database itself stay readable.
    EXPECT_EQ((*reader)->walIssue(), "chat.db-wal is not a regular file");
    EXPECT_EQ(names(**reader, "SELECT name FROM people").size(), 2u);
}

TEST_F(SQLiteReaderTest, RefusesSourcesThatAreNotDatabasesAndLeavesNoWorkFolder) {
    fs::path folder = scratch / "folder.db";
    fs::create_directories(folder);
    fs::path pipe = scratch / "pipe.db";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::path dangling = scratch / "dangling.db";
    fs::create_symlink(scratch / "nothing", dangling);
    // A whole page of text that does not start with SQLite's header. It is a regular file, so
    // copying works and the refusal comes on opening.
    fs::path text = scratch.write("notes.db", std::string(4096, 'n'));
    fs::path missing = scratch / "missing.db";

    struct Case {
        const char* name;
        fs::path path;
        std::string copying;
        std::string inPlace;
    };
    // The two ways differ for the text file. The copy gets as far as SQLite, which refuses it,
    // while opening in place stops earlier because of where the file lies.
    const Case cases[] = {
        {"missing", missing, "Database not found: " + missing.string(),
         "Database not found: " + missing.string()},
        {"folder", folder, "Could not copy database: folder.db is not a regular file",
         "Could not open database: folder.db is not a regular file"},
        {"named pipe", pipe, "Could not copy database: pipe.db is not a regular file",
         "Could not open database: pipe.db is not a regular file"},
        {"dangling link", dangling, "Could not copy database: dangling.db is not a regular file",
         "Could not open database: dangling.db is not a regular file"},
        {"not a database", text, "Could not open database: file is not a database",
         "Could not open database: notes.db is not a private working copy"},
    };
    // workFolders needs the session folder, and the first case fails before it would have to
    // create one.
    ASSERT_TRUE(TemporaryStorage::sessionDirectory());
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto copying = SQLiteReader::initCopying(testCase.path);
        ASSERT_FALSE(copying);
        EXPECT_EQ(description(copying.error()), testCase.copying);
        auto inPlace = SQLiteReader::initInPlace(testCase.path);
        ASSERT_FALSE(inPlace);
        EXPECT_EQ(description(inPlace.error()), testCase.inPlace);
        // Matters most for the text file, where a copy has already been made and must be removed
        // again.
        EXPECT_TRUE(workFolders().empty());
    }
}

TEST_F(SQLiteReaderTest, CancellingWhileTheSchemaIsReadLeavesNothingBehind) {
    // A catalog long enough for the guard to be asked while it is read.
    std::string schema;
    for (int i = 0; i < 600; ++i)
        schema += "CREATE TABLE t" + std::to_string(i) + "(x);";
    fs::path source = scratch / "chat.db";
    makeSQLiteDatabase(source, schema);
    std::stop_source cancelled;
    // Requested before the call, so the guard stops the reading the first time it is asked.
    cancelled.request_stop();
    auto reader = SQLiteReader::initCopying(source, 3, {}, cancelled.get_token());
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), SQLiteReaderError::cancelled());
    // Checked before the next line opens a reader, which would have a work folder of its own.
    EXPECT_TRUE(workFolders().empty());
    // The same source opens without the token, so the cancellation was the cause and not the size
    // of the schema.
    EXPECT_TRUE(SQLiteReader::initCopying(source));
}

TEST_F(SQLiteReaderTest, OpensOnlyPrivateWorkingCopiesInPlace) {
    auto work = TemporaryStorage::makeDirectory("backup");
    ASSERT_TRUE(work);
    fs::path copy = *work / "sms.db";
    makeSQLiteDatabase(copy, peopleSchema, SQLiteJournal::walKept,
                       "INSERT INTO people(name) VALUES ('Katherine');");
    auto reader = SQLiteReader::initInPlace(copy);
    ASSERT_TRUE(reader) << description(reader.error());
    EXPECT_EQ((*reader)->copyURL(), copy);
    // The reader made no folder, so it owns none. That is why closing leaves the copy in place, as
    // checked below.
    EXPECT_EQ((*reader)->tempDirectory(), std::nullopt);
    EXPECT_EQ((*reader)->copyAttempts(), 1);
    // The third row comes from the log beside the working copy, which is applied in place as well.
    EXPECT_EQ(names(**reader, "SELECT name FROM people").size(), 3u);
    (*reader)->close();
    EXPECT_TRUE(fs::exists(copy));

    // An original beside the user's files, and a link from the private folder to it.
    fs::path original = scratch / "sms.db";
    makeSQLiteDatabase(original, peopleSchema);
    fs::path link = *work / "link.db";
    // The link lies in private storage but leads out of it. Judging by the link's own place would
    // accept the original.
    fs::create_symlink(original, link);
    for (const fs::path& path : {original, link}) {
        SCOPED_TRACE(path.string());
        auto refused = SQLiteReader::initInPlace(path);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), SQLiteReaderError::openFailed(path.filename().string() +
                                                                 " is not a private working copy"));
    }
}

TEST_F(SQLiteReaderTest, PathsWithURICharactersOpenExactlyThatFile) {
    // The decoys sit where a path cut at "?" or "#" would lead.
    const std::vector<std::string> relativePaths = {"odd?name.db", "odd#name.db", "odd%3Fname.db",
                                                    "odd%name.db", "spa ce/x#y/z?mode=rw.db"};
    auto work = TemporaryStorage::makeDirectory("backup");
    ASSERT_TRUE(work);
    // Copies are made from the scratch folder and in-place opens happen in the private one, so
    // both need the decoys. Cut at "?", odd?name.db leads to "odd"; cut at "#", the last path
    // leads to "spa ce/x".
    for (const fs::path& base : {scratch.path(), *work}) {
        makeSQLiteDatabase(base / "odd",
                           "CREATE TABLE people(name); INSERT INTO people VALUES ('decoy');",
                           SQLiteJournal::walCheckpointed);
        fs::create_directories(base / "spa ce" / "x#y");
        makeSQLiteDatabase(base / "spa ce" / "x",
                           "CREATE TABLE people(name); INSERT INTO people VALUES ('decoy');",
                           SQLiteJournal::walCheckpointed);
    }
    for (const std::string& relative : relativePaths) {
        SCOPED_TRACE(relative);
        for (const fs::path& base : {scratch.path(), *work}) {
            fs::path path = base / relative;
            // Each database holds its own path as its one row, so the answer tells which file was
            // opened. The order of the list helps too: odd?name.db already exists when
            // odd%3Fname.db is tried, and a path decoded once too often would return the wrong
            // name.
            makeSQLiteDatabase(
                path, "CREATE TABLE people(name); INSERT INTO people VALUES ('" + relative + "');",
                SQLiteJournal::walCheckpointed);
            // An immutable open is requested through a URI, which is where the special characters
            // matter.
            ASSERT_TRUE(SQLiteReader::canOpenImmutable(path));
        }
        auto copied = SQLiteReader::initCopying(scratch / relative);
        ASSERT_TRUE(copied) << description(copied.error());
        EXPECT_EQ(names(**copied, "SELECT name FROM people"), std::vector<std::string>{relative});
        auto inPlace = SQLiteReader::initInPlace(*work / relative);
        ASSERT_TRUE(inPlace) << description(inPlace.error());
        EXPECT_EQ(names(**inPlace, "SELECT name FROM people"), std::vector<std::string>{relative});
    }
    // Slashes stay as they are, and the space, "?", "#" and "%" are encoded. Encoding "%" itself
    // keeps a name that already looks encoded from being decoded into another.
    EXPECT_EQ(SQLiteReader::fileURI("/a b/c?d#e%f"), "file:///a%20b/c%3Fd%23e%25f");
}

TEST_F(SQLiteReaderTest, ClosingRemovesTheWorkFolderOnce) {
    fs::path source = scratch / "chat.db";
    makeSQLiteDatabase(source, peopleSchema);
    auto reader = SQLiteReader::initCopying(source);
    ASSERT_TRUE(reader);
    // Taken before closing, as the path is needed to check that the folder is gone.
    fs::path folder = *(*reader)->tempDirectory();
    EXPECT_FALSE((*reader)->isClosed());
    (*reader)->close();
    EXPECT_TRUE((*reader)->isClosed());
    EXPECT_FALSE(fs::exists(folder));
    (*reader)->close();
    // The second close has had no effect, and a query on a closed reader returns an error instead
    // of using the released connection.
    auto ran = (*reader)->forEachRow("SELECT 1", {}, [](const SQLiteRow&) {});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), SQLiteReaderError::openFailed("closed"));

    auto released = SQLiteReader::initCopying(source);
    ASSERT_TRUE(released);
    fs::path releasedFolder = *(*released)->tempDirectory();
    // Letting go of the last reference cleans up just as an explicit close does.
    released->reset();
    EXPECT_FALSE(fs::exists(releasedFolder));
}

TEST_F(SQLiteReaderTest, NoticesWhenTheOpenFileOrItsLogIsReplaced) {
    fs::path source = scratch / "chat.db";
    makeSQLiteDatabase(source, peopleSchema, SQLiteJournal::walKept,
                       "INSERT INTO people(name) VALUES ('Katherine');");
    auto reader = SQLiteReader::initCopying(source);
    ASSERT_TRUE(reader);
    SQLiteReader& db = **reader;
    fs::path log = db.copyURL().string() + "-wal";
    ASSERT_TRUE(fs::exists(log));
    EXPECT_TRUE(db.isUnchanged());

    fs::path replacement = db.copyURL().parent_path() / "replacement";
    // The replacement has the same bytes, so comparing contents would see no change. The rename
    // then puts a different file under the log's name while the reader holds the old one.
    fs::copy_file(log, replacement);
    fs::rename(replacement, log);
    EXPECT_FALSE(db.isUnchanged());

    fs::path plain = scratch / "plain.db";
    makeSQLiteDatabase(plain, peopleSchema);
    auto second = SQLiteReader::initCopying(plain);
    ASSERT_TRUE(second);
    // This database has no log when it is opened, and that counts as unchanged as long as none
    // turns up.
    EXPECT_TRUE((*second)->isUnchanged());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the check.
    std::ofstream((*second)->copyURL().string() + "-wal") << "appeared";
    EXPECT_FALSE((*second)->isUnchanged());
}

TEST_F(SQLiteReaderTest, AFileShorterThanItsHeaderSaysIsDamaged) {
    fs::path whole = scratch / "whole.db";
    // 200 rows of 500 characters are about 100000 bytes, well above the 65536 checked below, so
    // the file has pages that can be cut off.
    makeSQLiteDatabase(whole,
                       "CREATE TABLE notes(body TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < 200) INSERT INTO notes SELECT printf('%.500c', 'x') FROM n;");
    const std::string bytes = contents(whole);
    ASSERT_GT(bytes.size(), 16u * 4096u);
    // The lengths below count in pages of 4096 bytes, which requires the file to end on a page
    // boundary.
    ASSERT_EQ(bytes.size() % 4096, 0u);
    const std::string damaged = "Could not open database: database disk image is malformed";
    struct Case {
        const char* name;
        std::size_t length;
        std::optional<std::string> error;
    };
    // The header keeps the number of pages of the whole file. Each shortened file is refused on
    // opening, even when just 100 bytes are gone, and does not wait for a query that reaches the
    // missing part.
    const Case cases[] = {
        {"whole", bytes.size(), std::nullopt},
        {"cut in the middle", bytes.size() / 2, damaged},
        {"cut inside its last page", bytes.size() - 100, damaged},
        {"last page missing", bytes.size() - 4096, damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path cut = scratch.write("cut.db", bytes.substr(0, c.length));
        auto reader = SQLiteReader::initCopying(cut);
        if (!c.error) {
            ASSERT_TRUE(reader) << description(reader.error());
            // The whole file must pass the same check and give its 200 rows.
            auto count = (*reader)->intColumnN("SELECT count(*) AS n FROM notes", {});
            ASSERT_TRUE(count);
            EXPECT_EQ(*count, 200);
            continue;
        }
        ASSERT_FALSE(reader);
        EXPECT_EQ(description(reader.error()), *c.error);
        EXPECT_TRUE(workFolders().empty());
    }
}

// The files the open descriptors of this process name, as the kernel shows them.
std::vector<std::string> openFileNames() {
    std::vector<std::string> names;
    // SQLite deletes its temporary files right after opening them, so a folder listing would not
    // show them. The descriptors still do, with a note after the path that the file is deleted.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        fs::path target = fs::read_symlink(entry.path(), error);
        // A descriptor may be gone by the time its link is read; such an entry is skipped.
        if (!error)
            names.push_back(target.string());
    }
    return names;
}

TEST_F(SQLiteReaderTest, SQLitesOwnTemporaryFilesStayInThePrivateSession) {
    // Several megabytes of text to sort, more than SQLite sorts in memory.
    fs::path source = scratch / "big.db";
    // 40000 rows of more than 200 characters are about 8 MB. 7919 shares no factor with 40000, so
    // the leading numbers take each value from 0 to 39999 once, out of order, and the sort has
    // real work to do.
    makeSQLiteDatabase(source, "CREATE TABLE notes(body TEXT);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                               "WHERE i < 40000) INSERT INTO notes SELECT printf('%d %.200c', "
                               "(i * 7919) % 40000, 'x') FROM n;");
    auto reader = SQLiteReader::initCopying(source);
    ASSERT_TRUE(reader) << description(reader.error());
    auto session = TemporaryStorage::sessionDirectory();
    ASSERT_TRUE(session);

    std::vector<std::string> spilled;
    bool looked = false;
    auto ran =
        (*reader)->forEachRow("SELECT body FROM notes ORDER BY body", {}, [&](const SQLiteRow&) {
            // One look at the first row is enough. The sort has read its whole input by then, and
            // its files are still open. Later rows would list the same descriptors 40000 times.
            if (looked)
                return;
            looked = true;
            for (const std::string& name : openFileNames()) {
                // SQLite begins the names of its temporary files with this text.
                if (name.find("etilqs_") != std::string::npos)
                    spilled.push_back(name);
            }
        });
    ASSERT_TRUE(ran) << description(ran.error());
    // Without a file to look at, the loop below would check nothing and pass.
    ASSERT_FALSE(spilled.empty()) << "the sort was expected to spill to a file";
    // The added slash keeps a neighbouring folder whose name merely begins like the session's from
    // matching.
    for (const std::string& name : spilled)
        EXPECT_TRUE(name.starts_with(session->string() + "/")) << name;
}

TEST_F(SQLiteReaderTest, ARefusedSourceSaysPermissionDenied) {
    fs::path source = scratch / "locked" / "chat.db";
    fs::create_directories(source.parent_path());
    makeSQLiteDatabase(source, peopleSchema);
    // The folder is closed after the database has been made in it.
    Fixtures::refuseToOrdinaryUsers(source.parent_path(), scratch.path());
    std::string seen = Fixtures::lookAsOrdinaryUser([&] {
        auto reader = SQLiteReader::initCopying(source);
        // The child returns the text and leaves the judging to the parent.
        return reader ? std::string("copied") : description(reader.error());
    });
    // The reader puts its own words before the message of the file layer. A refused source must
    // not be reported as not found, although its folder hides whether it exists.
    EXPECT_EQ(seen, "Could not copy database: chat.db: permission denied");
}

} // namespace
} // namespace vellumark
