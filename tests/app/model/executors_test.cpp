// The executors of the running application: tasks reach the Qt event loop's thread, and worker
// threads run background tasks off the caller's thread.
#include <QCoreApplication>
#include <QEventLoop>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/model/qt_executors.h"

namespace vellumark::Fixtures {
namespace {

TEST(Executors, QtTasksRunInTheContextsEventLoopAndWorkersElsewhere) {
    int argc = 1;
    char name[] = "executors_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QObject context;
    QtExecutor main(&context);
    WorkerExecutor workers(2);

    std::thread::id mainThread = std::this_thread::get_id();
    std::promise<std::thread::id> ranOn;
    std::thread::id deliveredOn;
    bool delivered = false;
    workers.post([&] {
        ranOn.set_value(std::this_thread::get_id());
        main.post([&] {
            deliveredOn = std::this_thread::get_id();
            delivered = true;
        });
    });
    EXPECT_NE(ranOn.get_future().get(), mainThread);
    while (!delivered)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(deliveredOn, mainThread);

    // Once the context is gone, nothing more is delivered.
    auto gone = std::make_unique<QObject>();
    QtExecutor orphan(gone.get());
    gone.reset();
    bool ran = false;
    orphan.post([&] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace vellumark::Fixtures
