// Saved redaction files: listing and deleting without following links.
#include "app/ui/saved_redactions.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <sys/stat.h>
#include <unistd.h>

namespace vellumark::SavedRedactions {

namespace {

// Finds, reports and removes the ".json" entries directly inside a redaction folder. exist() and
// deleteAll() share one name test, so what counts as saved is also what gets deleted. checkLater()
// wraps exist() for callers that must not block. At least one character must precede the ending:
// "a.json" passes with 6 > 5, while ".json" alone does not.
bool endsWithJson(const std::filesystem::path& name) {
    const std::string text = name.filename().string();
    return text.size() > 5 && text.compare(text.size() - 5, 5, ".json") == 0;
}

} // namespace

bool exist(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (endsWithJson(it->path()))
            return true;
    return false;
}

DeleteResult deleteAll(const std::filesystem::path& folder) {
    // Normalising must change nothing, so "/a/../Redactions" is refused, and so is
    // "/a/Redactions/", whose filename is empty.
    if (!folder.is_absolute() || folder.lexically_normal() != folder || folder.filename() != "Redactions")
        return DeleteResult::refused;
    struct stat info{};
    // lstat describes a link itself, so a linked folder fails the directory test below. A missing
    // folder counts as deleted.
    if (::lstat(folder.c_str(), &info) != 0)
        return errno == ENOENT ? DeleteResult::deleted : DeleteResult::partlyFailed;
    if (!S_ISDIR(info.st_mode))
        return DeleteResult::refused;
    bool failed = false;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!endsWithJson(it->path()))
            continue;
        // unlink removes a link itself and never its target; a folder named *.json stays.
        if (::unlink(it->path().c_str()) != 0)
            failed = true;
    }
    // The loop ends both at the last entry and on a listing error; only this test tells them
    // apart.
    if (error)
        failed = true;
    // Only an emptied folder goes; anything else in it stays where it is.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST)
        failed = true;
    return failed ? DeleteResult::partlyFailed : DeleteResult::deleted;
}

void checkLater(const std::filesystem::path& folder, std::function<void(bool)> done) {
    QThreadPool::globalInstance()->start([folder, done = std::move(done)] {
        const bool found = exist(folder);
        // Posted to the application object, so done runs on that object's thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [done, found] { done(found); },
                                  Qt::QueuedConnection);
    });
}

} // namespace vellumark::SavedRedactions
