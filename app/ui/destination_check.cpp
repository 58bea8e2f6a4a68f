// The cloud-folder check of the export destination.
#include "app/ui/destination_check.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <cstdlib>

#include "app/model/text_helpers.h"

namespace vellumark::DestinationCheck {

namespace {

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The slash added to the folder keeps a sibling with a longer name out: "/a/Docs2" is not inside
// "/a/Docs", while "/a/Docs" itself and "/a/Docs/x" are. Neither argument may end in a slash.
bool isInside(const std::string& path, const std::string& folder) {
    return path == folder || beginsWith(path, folder + "/");
}

} // namespace

FileProbe systemProbe() {
    FileProbe probe;
    // weakly_canonical resolves the part of the path that exists and normalizes the rest, so a
    // folder not created yet still gets an answer.
    probe.resolved = [](const std::filesystem::path& path) -> std::optional<std::filesystem::path> {
        std::error_code error;
        auto out = std::filesystem::weakly_canonical(path, error);
        if (error)
            return std::nullopt;
        return out;
    };
    probe.exists = [](const std::filesystem::path& path) {
        std::error_code error;
        // symlink_status does not follow a final link, so a link whose target is gone still counts
        // as existing. An error gives an unknown status, which reads as not existing.
        return std::filesystem::exists(std::filesystem::symlink_status(path, error));
    };
    probe.isUbiquitous = [](const std::filesystem::path&) {
        return false;
    };
    return probe;
}

bool isICloudFolder(const std::filesystem::path& folder, const std::filesystem::path& home,
                    const FileProbe& probe) {
    const std::string f = probe.resolved(folder).value_or(folder.lexically_normal()).string();
    const std::string h = probe.resolved(home).value_or(home.lexically_normal()).string();
    const std::string mobile = h + "/Library/Mobile Documents";
    if (isInside(f, mobile))
        return true;

    std::string homeText = home.lexically_normal().string();
    while (homeText.size() > 1 && homeText.back() == '/')
        homeText.pop_back();
    std::filesystem::path walk = folder.lexically_normal();
    // This walk uses the path as written, not its resolved form, and stops below the home folder:
    // for "/h/A/B" with home "/h" it asks about B, then A.
    while (beginsWith(walk.string(), homeText + "/")) {
        if (probe.exists(walk) && probe.isUbiquitous(walk))
            return true;
        std::filesystem::path parent = walk.parent_path();
        if (parent == walk)
            break;
        walk = parent;
    }

    const std::string cloudDocs = mobile + "/com~apple~CloudDocs";
    // Being in Documents or Desktop is not enough: the folder of that name must also exist in the
    // cloud drive.
    for (const char* name : {"Documents", "Desktop"})
        if (isInside(f, h + "/" + name) && probe.exists(cloudDocs + "/" + name))
            return true;
    return false;
}

std::optional<std::string> warning(Verdict verdict) {
    if (verdict != Verdict::iCloud)
        return std::nullopt;
    return localized("This folder syncs to iCloud, so the export will be uploaded to iCloud Drive "
                     "and appear on devices signed in to that Apple Account.");
}

// An empty folder returns without calling `done`. Otherwise `done` runs later from the event loop,
// so what it captures must outlive the check or be guarded.
void probeLater(const std::string& folder, std::function<void(Verdict)> done) {
    if (folder.empty())
        return;
    const char* home = std::getenv("HOME");
    const std::filesystem::path homePath = home ? home : "/";
    QThreadPool::globalInstance()->start([folder, homePath, done = std::move(done)] {
        const Verdict verdict =
            isICloudFolder(folder, homePath, systemProbe()) ? Verdict::iCloud : Verdict::local;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done, verdict] { done(verdict); }, Qt::QueuedConnection);
    });
}

} // namespace vellumark::DestinationCheck
