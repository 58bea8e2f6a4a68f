// The manual executor that tests deliver results through, and the cancellation helpers.
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/cancellation.h"
#include "core/base/executor.h"

namespace vellumark {
namespace {

TEST(ManualExecutor, RunsTasksInPostingOrder) {
    ManualExecutor executor;
    std::vector<std::string> ran;
    executor.post([&] { ran.push_back("first"); });
    // The inner post happens only when this task runs, so it lands behind "third", which is queued
    // by then.
    executor.post([&] {
        ran.push_back("second");
        // Posted while running: queued behind what is already waiting.
        executor.post([&] { ran.push_back("posted by second"); });
    });
    executor.post([&] { ran.push_back("third"); });
    executor.post({}); // an empty function is ignored

    // Three, not four or five: the empty function was not queued, and the nested post has not
    // happened because nothing has run yet.
    EXPECT_EQ(executor.pendingCount(), 3u);
    EXPECT_TRUE(executor.runOne());
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    // The count covers "second", "third" and the task that "second" posts during the drain, so
    // runAll goes on until the queue is empty instead of stopping at the tasks it found at the
    // start.
    EXPECT_EQ(executor.runAll(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third", "posted by second"}));
    EXPECT_FALSE(executor.runOne());
    EXPECT_EQ(executor.runAll(), 0u);
}

TEST(ManualExecutor, AcceptsPostsFromOtherThreads) {
    ManualExecutor executor;
    Executor& shared = executor;
    int total = 0;
    {
        // The threads join when this vector leaves the block, so all 4 × 50 = 200 posts are queued
        // before runAll. Without that, the count could fall short.
        std::vector<std::jthread> workers;
        for (int worker = 0; worker < 4; ++worker)
            workers.emplace_back([&shared, &total] {
                for (int i = 0; i < 50; ++i)
                    shared.post([&total] { ++total; }); // runs on the test's thread only
            });
    }
    EXPECT_EQ(executor.runAll(), 200u);
    EXPECT_EQ(total, 200);
}

TEST(Cancellation, ReflectsTheStopSource) {
    std::stop_source source;
    std::stop_token token = source.get_token();
    EXPECT_FALSE(isCancelled(token));
    EXPECT_TRUE(checkCancelled(token).has_value());
    // The token was taken before this request and still sees it, since both share one stop state.
    source.request_stop();
    EXPECT_TRUE(isCancelled(token));
    auto checked = checkCancelled(token);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), Cancelled{});
    // A token without a source can never be cancelled.
    EXPECT_FALSE(isCancelled(std::stop_token{}));
}

TEST(ManualExecutor, DelayedTasksComeDueOnItsOwnClockInDueOrder) {
    using std::chrono::milliseconds;
    ManualExecutor executor;
    std::vector<std::string> ran;
    executor.postAfter(milliseconds(150), [&] { ran.push_back("150 a"); });
    executor.postAfter(milliseconds(100), [&] { ran.push_back("100"); });
    executor.postAfter(milliseconds(150), [&] { ran.push_back("150 b"); });
    executor.postAfter(milliseconds(0), [&] { ran.push_back("now"); });

    // A delay of zero is due without moving the clock; the other three tasks stay delayed.
    executor.runAll();
    EXPECT_EQ(ran, std::vector<std::string>{"now"});
    // At 149 only the 100 task is due. Advancing makes tasks due, and runAll then runs them.
    executor.advanceBy(milliseconds(149));
    executor.runAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "100"}));
    executor.advanceBy(milliseconds(1));
    // At 149 + 1 = 150 a task is due exactly on its time. Both leave the delayed count before they
    // run, and equal times keep their posting order.
    EXPECT_EQ(executor.delayedCount(), 0u);
    executor.runAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "100", "150 a", "150 b"}));
    EXPECT_EQ(executor.now(), milliseconds(150));
}

} // namespace
} // namespace vellumark
