// One application instance owns the settings and the redaction files. The first start holds an
// exclusive lock in the application's private folder and listens on a local socket beside it; a
// later start finds the lock taken, asks the owner to bring its window forward and ends, before
// it has read or written any of those files.
#pragma once

#include <QObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/expected.h"

class QLocalServer;
class QLocalSocket;

namespace vellumark {

struct InstanceGuardError {
    enum class Kind {
        // The private folder could not be made, or is not ours alone.
        folderUnusable,
        // The lock file could not be opened or locked.
        lockUnusable,
        // Another instance holds the lock but did not answer the request to show its window.
        ownerDidNotAnswer,
    };
    Kind kind = Kind::lockUnusable;
    std::filesystem::path path;
    std::string reason;
    friend bool operator==(const InstanceGuardError&, const InstanceGuardError&) = default;
};

std::string description(const InstanceGuardError& error);

class InstanceGuard : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        // This process owns the files; later starts are answered until it ends.
        owner,
        // Another instance owns them and has brought its window forward.
        raisedOwner,
    };

    // `folder` is the application's private folder (the settings folder).
    explicit InstanceGuard(std::filesystem::path folder, QObject* parent = nullptr);
    ~InstanceGuard() override;

    // The settings folder, "<config home>/Vellumark".
    static std::filesystem::path defaultFolder();
    std::filesystem::path lockFile() const { return folder_ / "instance.lock"; }
    std::filesystem::path socketFile() const { return folder_ / "instance.socket"; }

    // Becomes the owner, or asks the owner to show its window. An owner that is still starting
    // (its window not up yet) is waited for up to `patience`; an owner that quits meanwhile
    // leaves the lock to this process. Blocks: call it before the window exists.
    Expected<Claim, InstanceGuardError>
    claim(std::chrono::milliseconds patience = std::chrono::seconds(30));

    // Run on the owner's main thread when a later start asks for the window.
    std::function<void()> onRaise;

private:
    enum class Asked { answered, notListening, noAnswer };
    Asked askOwnerToRaise(std::chrono::steady_clock::time_point deadline) const;
    void listen();
    void answer(QLocalSocket* socket);

    std::filesystem::path folder_;
    int lockFD_ = -1;
    QLocalServer* server_ = nullptr;
};

} // namespace vellumark
