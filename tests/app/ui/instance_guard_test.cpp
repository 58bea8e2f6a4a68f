// The program started more than once over the same home folder, as real processes: one window
// owns the settings and the redaction files, a later start brings it forward and ends without
// touching them, and an owner that crashed leaves nothing that stops the next start.
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

namespace vellumark::Fixtures {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the test build starts slowly on a loaded machine. Nothing is timed, only awaited.
constexpr auto patience = 180s;

struct HomeFolder {
    HomeFolder() {
        fs::create_directories(config());
        fs::permissions(config(), fs::perms::owner_all, fs::perm_options::replace);
        scratch.write("config/Vellumark/settings.json",
                      R"({"export.timeZone":"Asia/Tokyo","exhibit.batesNextByPrefix":{"ABC":13}})");
        scratch.write("data/Vellumark/Redactions/" + std::string(64, 'a') + ".json",
                      R"({"version":2,"items":[{"messageID":"guid:a"}]})");
    }

    fs::path config() const { return scratch / "config" / "Vellumark"; }
    QString socket() const {
        return QString::fromStdString((config() / "instance.socket").string());
    }

    std::unique_ptr<QProcess> start() const {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString((scratch / "home").string()));
        environment.insert("XDG_CONFIG_HOME",
                           QString::fromStdString((scratch / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((scratch / "data").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((scratch / "cache").string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // The program is not the test's subject for leaks; the system's font caches would count.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        process->setProcessEnvironment(environment);
        process->setProgram(QStringLiteral(VELLUMARK_PROGRAM));
        process->start();
        process->waitForStarted();
        return process;
    }

    // True once an owner listens: a connection is taken (and dropped without a request).
    bool ownerListens() const {
        QLocalSocket probe;
        probe.connectToServer(socket());
        bool connected = probe.waitForConnected(1000);
        probe.abort();
        return connected;
    }

    bool awaitOwner(const QProcess& owner) const {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (owner.state() == QProcess::NotRunning)
                return false;
            if (ownerListens())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Every file under the settings and data folders with its bytes.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const char* top : {"config", "data"})
            for (const auto& entry : fs::recursive_directory_iterator(scratch / top))
                if (entry.is_regular_file()) {
                    std::ifstream in(entry.path(), std::ios::binary);
                    out[entry.path().string()] =
                        std::string(std::istreambuf_iterator<char>(in), {});
                }
        return out;
    }

    ScratchDir scratch;
};

bool finishes(QProcess& process) {
    return process.waitForFinished(static_cast<int>(std::chrono::milliseconds(patience).count()));
}

void end(QProcess& process) {
    process.kill();
    process.waitForFinished();
}

TEST(SingleInstance, ASecondStartBringsTheFirstForwardAndTouchesNoFile) {
    HomeFolder home;
    auto first = home.start();
    ASSERT_TRUE(home.awaitOwner(*first)) << first->readAllStandardError().toStdString();
    auto before = home.files();

    auto second = home.start();
    ASSERT_TRUE(finishes(*second));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(
        second->readAllStandardError().contains("already running; its window was brought forward"));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(home.files(), before);
    end(*first);
}

TEST(SingleInstance, AnOwnerThatCrashedLeavesNothingThatStopsTheNextStart) {
    HomeFolder home;
    auto crashed = home.start();
    ASSERT_TRUE(home.awaitOwner(*crashed));
    end(*crashed); // SIGKILL: no clean-up, the socket file stays
    ASSERT_TRUE(fs::exists(home.config() / "instance.socket"));
    ASSERT_FALSE(home.ownerListens());

    auto next = home.start();
    ASSERT_TRUE(home.awaitOwner(*next)) << next->readAllStandardError().toStdString();
    auto third = home.start();
    ASSERT_TRUE(finishes(*third));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_EQ(next->state(), QProcess::Running);
    end(*next);
}

TEST(SingleInstance, TwoStartsAtOnceLeaveOneWindow) {
    HomeFolder home;
    std::unique_ptr<QProcess> starts[] = {home.start(), home.start()};
    // Whichever took the lock first stays; the other ends once the owner has answered, also
    // while the owner is still building its window.
    auto deadline = std::chrono::steady_clock::now() + patience;
    int ended = -1;
    while (ended < 0 && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 2; ++i)
            if (starts[i]->waitForFinished(50))
                ended = i;
    }
    ASSERT_GE(ended, 0);
    QProcess& gone = *starts[ended];
    QProcess& stays = *starts[1 - ended];
    EXPECT_EQ(gone.exitCode(), 0) << gone.readAllStandardError().toStdString();
    EXPECT_TRUE(gone.readAllStandardError().contains("brought forward"));
    EXPECT_EQ(stays.state(), QProcess::Running);
    EXPECT_TRUE(home.awaitOwner(stays));
    end(stays);
}

} // namespace
} // namespace vellumark::Fixtures
