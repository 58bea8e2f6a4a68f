// The lock is flock on a file of ours: the system drops it when its holder ends, however it
// ends, so a crash leaves no stale lock, only a socket file that the next owner removes. The
// socket sits in the same owner-only folder, so only this user can reach it; the owner checks the
// peer's user as well and answers one fixed request, carrying no arguments.
#include "app/ui/instance_guard.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/model/private_files.h"
#include "app/model/text_helpers.h"

namespace vellumark {
namespace {

using namespace std::chrono_literals;

// The line break ends the message and is how the reader knows it is complete. Both strings are
// sent with sizeof minus 1, which leaves out the closing zero byte.
constexpr char raiseRequest[] = "raise\n";
constexpr char raisedAnswer[] = "raised\n";
// Requests and answers are one short line; a peer that sends more is cut off.
constexpr qint64 lineLimit = 64;

QString qPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

InstanceGuardError failure(InstanceGuardError::Kind kind, const std::filesystem::path& path,
                           std::string reason) {
    return InstanceGuardError{kind, path, std::move(reason)};
}

} // namespace

std::string description(const InstanceGuardError& error) {
    switch (error.kind) {
    case InstanceGuardError::Kind::folderUnusable:
        return localized("The folder %@ for Vellumark's settings cannot be used (%@).",
                         {error.path.string(), error.reason});
    case InstanceGuardError::Kind::lockUnusable:
        return localized("Vellumark could not make sure that it runs only once (%@).",
                         {error.reason});
    case InstanceGuardError::Kind::ownerDidNotAnswer:
        return localized(
            "Vellumark is already running but did not answer. Close it, or end it if it "
            "no longer responds, and start Vellumark again.");
    }
    // Reached only if kind holds a value outside the cases above; the function must return a text
    // for that too.
    return "Vellumark could not make sure that it runs only once.";
}

InstanceGuard::InstanceGuard(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

// The order matters: closing the server removes its socket file. If the lock were given up first,
// a new owner could already be listening at that path and would lose its socket.
InstanceGuard::~InstanceGuard() {
    if (server_)
        server_->close();
    if (lockFD_ >= 0)
        ::close(lockFD_);
}

// The generic location does not include Qt's application name, so the folder stays the same
// whatever name is set, and all starts meet at the same lock.
std::filesystem::path InstanceGuard::defaultFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(base.toStdString()) / "Vellumark";
}

// Each round tries the lock first and then asks its holder to come forward. If the holder quits in
// between, the next round gets the lock and this process becomes the owner. Every failure after
// opening closes the descriptor and sets it to -1, so a later call opens it afresh.
Expected<InstanceGuard::Claim, InstanceGuardError>
InstanceGuard::claim(std::chrono::milliseconds patience) {
    if (auto made = PrivateFiles::makeFolder(folder_); !made)
        return Unexpected(
            failure(InstanceGuardError::Kind::folderUnusable, folder_, made.error().reason));
    struct stat status {};
    if (::stat(folder_.c_str(), &status) != 0)
        return Unexpected(
            failure(InstanceGuardError::Kind::folderUnusable, folder_, std::strerror(errno)));
    // Checks the folder as it is now, whoever made it. Mode 0700 passes; 0750 leaves bits within
    // 077 and is refused.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return Unexpected(failure(InstanceGuardError::Kind::folderUnusable, folder_,
                                  "it is not private to this user"));
    // O_NOFOLLOW refuses a symbolic link in place of the lock file. O_CLOEXEC keeps programs
    // started from here from inheriting the descriptor, which would hold the lock after this
    // process ends. The file itself is left in place: with a new file under the same name, two
    // processes could each hold a lock.
    if (lockFD_ < 0)
        lockFD_ = ::open(lockFile().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFD_ < 0)
        return Unexpected(
            failure(InstanceGuardError::Kind::lockUnusable, lockFile(), std::strerror(errno)));

    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // LOCK_NB returns at once when the lock is taken, which leaves time to ask the holder; a
        // blocking call would wait until it quits.
        if (::flock(lockFD_, LOCK_EX | LOCK_NB) == 0) {
            listen();
            return Claim::owner;
        }
        // A signal interrupted the call and says nothing about the lock, so it is tried again
        // without asking or sleeping.
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            // Saved before close, which may change errno.
            int number = errno;
            ::close(std::exchange(lockFD_, -1));
            return Unexpected(
                failure(InstanceGuardError::Kind::lockUnusable, lockFile(), std::strerror(number)));
        }
        if (askOwnerToRaise(deadline) == Asked::answered) {
            ::close(std::exchange(lockFD_, -1));
            return Claim::raisedOwner;
        }
        // Tested after the attempt, so even a patience of 0 tries the lock once. A holder that is
        // not listening and one that does not reply are treated alike until the time is up.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(std::exchange(lockFD_, -1));
            return Unexpected(
                failure(InstanceGuardError::Kind::ownerDidNotAnswer, socketFile(), {}));
        }
        // The owner has the lock but is not listening yet, or is just quitting: look again.
        std::this_thread::sleep_for(100ms);
    }
}

// Works with blocking waits, so it needs no running event loop on this side.
InstanceGuard::Asked
InstanceGuard::askOwnerToRaise(std::chrono::steady_clock::time_point deadline) const {
    QLocalSocket socket;
    socket.connectToServer(qPath(socketFile()));
    if (!socket.waitForConnected(1000))
        return Asked::notListening;
    socket.write(raiseRequest, sizeof raiseRequest - 1);
    if (!socket.waitForBytesWritten(1000))
        return Asked::noAnswer;
    // An owner that is still building its window answers once its event loop runs.
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < lineLimit) {
        // The time left is worked out anew in each round, so a reply arriving in pieces cannot
        // stretch the wait. With 2500 ms left and no data, the waits are 1000, 1000 and 500 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return Asked::noAnswer;
        if (!socket.waitForReadyRead(
                static_cast<int>(std::min<std::chrono::milliseconds>(left, 1s).count()))) {
            // A wait that merely timed out goes on, but once the connection is closed no answer
            // can follow.
            if (socket.state() != QLocalSocket::ConnectedState)
                return Asked::noAnswer;
            continue;
        }
        reply += socket.read(lineLimit - reply.size());
    }
    // The whole reply must match; a longer or different line counts as no answer.
    return reply == raisedAnswer ? Asked::answered : Asked::noAnswer;
}

// Call it only while holding the lock, because it removes whatever socket file is at the path.
void InstanceGuard::listen() {
    server_ = new QLocalServer(this);
    // Set before listen, since the access rights are applied when the socket is created.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = qPath(socketFile());
    // Only the lock holder gets here, so a socket file found now was left by an owner that ended.
    QLocalServer::removeServer(path);
    // A failure here does not give up the lock: this process stays the owner, and later starts
    // find nobody listening.
    if (!server_->listen(path)) {
        std::fprintf(stderr, "Vellumark: a second start cannot bring this window forward (%s).\n",
                     server_->errorString().toLocal8Bit().constData());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QLocalSocket* socket = server_->nextPendingConnection())
            answer(socket);
    });
}

void InstanceGuard::answer(QLocalSocket* socket) {
    // The socket deletes itself once the connection ends, whichever side ended it.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    struct ucred peer {};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, so the peer cannot choose the user id it reports.
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                     &length) != 0 ||
        peer.uid != ::geteuid()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto respond = [this, socket] {
        // Peeking leaves the bytes in the buffer, so a request that arrives as "rai" and then
        // "se\n" is seen whole at the second call.
        QByteArray request = socket->peek(lineLimit);
        if (!request.contains('\n')) {
            if (request.size() >= lineLimit)
                socket->abort();
            return;
        }
        socket->read(lineLimit);
        // An unknown request gets no answer, only the disconnect below, which the asking side
        // reads as noAnswer.
        if (request.startsWith(raiseRequest)) {
            // Called before the answer is written, so the other process hears "raised" only after
            // the callback has run.
            if (onRaise)
                onRaise();
            socket->write(raisedAnswer, sizeof raisedAnswer - 1);
            socket->flush();
        }
        socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, respond);
    // The request may have arrived before readyRead was connected. No further signal would come
    // for it, so it is handled here.
    if (socket->bytesAvailable() > 0)
        respond();
}

} // namespace vellumark
