// The memory decodes share: decodes wait for room in the order they asked, one larger than the
// whole budget runs alone, a stop ends a wait; the exhibit's workers decode within the budget of
// the process, and a cancelled export stops the workers that wait for room.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/export_records/export_cancellation.h"
#include "core/render/decode_budget.h"
#include "core/render/page_image.h"

#include "image_fixtures.h"
#include "render_test_support.h"

namespace vellumark {
namespace {

// Polls until `done` holds, for at most ten seconds.
template <class Condition> bool eventually(Condition done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Asks for room on a thread of its own; tells when it got it.
struct Asker {
    DecodeBudget& budget;
    std::int64_t bytes;
    std::stop_source stop;
    std::atomic<bool> answered{false};
    std::optional<DecodeBudget::Lease> lease;
    std::jthread thread;

    Asker(DecodeBudget& budget, std::int64_t bytes) : budget(budget), bytes(bytes) {
        thread = std::jthread([this] {
            auto got = this->budget.acquire(this->bytes, stop.get_token());
            if (got)
                lease.emplace(std::move(*got));
            answered = true;
        });
    }
    bool admitted() const { return answered && lease.has_value(); }
    void release() {
        thread.join();
        lease.reset();
    }
};

TEST(DecodeBudget, LetsDecodesInWhileThereIsRoomAndTheRestWait) {
    DecodeBudget budget(100);
    auto first = budget.acquire(40);
    auto second = budget.acquire(60);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(budget.inUse(), 100);
    Asker third(budget, 30);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    EXPECT_FALSE(third.answered);
    first.reset();
    ASSERT_TRUE(eventually([&] { return third.answered.load(); }));
    EXPECT_TRUE(third.admitted());
    EXPECT_EQ(budget.inUse(), 90);
    third.release();
    second.reset();
    EXPECT_EQ(budget.inUse(), 0);
    EXPECT_EQ(budget.inFlight(), 0);
}

// Room asked for without waiting is given only when it is free now and no decode waits for its
// turn; a decode that holds room asks for more this way.
TEST(DecodeBudget, GivesRoomWithoutWaitingOnlyWhenItIsFree) {
    DecodeBudget budget(100);
    auto alone = budget.tryAcquire(150);
    ASSERT_TRUE(alone.has_value()) << "nothing else in flight: any size runs";
    EXPECT_FALSE(budget.tryAcquire(1).has_value()) << "no room beside it";
    alone.reset();
    auto held = budget.tryAcquire(60);
    ASSERT_TRUE(held.has_value());
    auto more = budget.tryAcquire(40);
    ASSERT_TRUE(more.has_value());
    EXPECT_EQ(budget.inUse(), 100);
    more.reset();
    Asker waiting(budget, 70);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    EXPECT_FALSE(budget.tryAcquire(10).has_value()) << "one waits for its turn";
    held.reset();
    ASSERT_TRUE(eventually([&] { return waiting.admitted(); }));
    waiting.release();
    EXPECT_EQ(budget.inUse(), 0);
}

// A picture larger than the whole budget, but within its own, still decodes: alone, once nothing
// else is in flight; and nothing joins it while it runs.
TEST(DecodeBudget, LetsOneLargerThanTheWholeBudgetRunAlone) {
    DecodeBudget budget(100);
    auto small = budget.acquire(10);
    Asker large(budget, 500);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    EXPECT_FALSE(large.answered);
    small.reset();
    ASSERT_TRUE(eventually([&] { return large.admitted(); }));
    Asker after(budget, 1);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    EXPECT_FALSE(after.answered);
    large.release();
    ASSERT_TRUE(eventually([&] { return after.admitted(); }));
    after.release();
}

// Decodes are let in in the order they asked: a small one that would fit waits behind a large
// one, which would otherwise wait for ever while small ones keep coming.
TEST(DecodeBudget, LetsDecodesInInTheOrderTheyAsked) {
    DecodeBudget budget(100);
    auto held = budget.acquire(60);
    Asker large(budget, 50);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    Asker small(budget, 10);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    EXPECT_FALSE(small.answered) << "it fits, but its turn has not come";
    held.reset();
    ASSERT_TRUE(eventually([&] { return large.admitted() && small.admitted(); }));
    EXPECT_EQ(budget.inUse(), 60);
    large.release();
    small.release();
}

// A stop ends a wait, and the decodes behind it move up.
TEST(DecodeBudget, AStopEndsAWait) {
    DecodeBudget budget(100);
    auto held = budget.acquire(100);
    Asker stopped(budget, 50);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    Asker next(budget, 50);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    stopped.stop.request_stop();
    ASSERT_TRUE(eventually([&] { return stopped.answered.load(); }));
    EXPECT_FALSE(stopped.admitted());
    EXPECT_EQ(budget.waiting(), 1);
    held.reset();
    ASSERT_TRUE(eventually([&] { return next.admitted(); }));
    next.release();
    std::stop_source already;
    already.request_stop();
    auto busy = budget.acquire(100);
    EXPECT_FALSE(budget.acquire(1, already.get_token()).has_value());
}

// However many workers decode at once, what they hold together stays within the budget.
TEST(DecodeBudget, KeepsManyWorkersWithinIt) {
    DecodeBudget budget(1000);
    std::atomic<std::int64_t> most{0};
    std::vector<std::jthread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            for (int k = 0; k < 200; ++k) {
                auto lease = budget.acquire(100 + (w * 37 + k * 53) % 400);
                ASSERT_TRUE(lease);
                std::int64_t now = budget.inUse();
                std::int64_t seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now))
                    ;
            }
        });
    workers.clear();
    EXPECT_LE(most.load(), 1000);
    EXPECT_EQ(budget.inUse(), 0);
}

// The exhibit's workers decode within the process's budget: with no room, a picture waits for it,
// and a cancelled export stops the waiting worker rather than waiting for room that never comes.
TEST(DecodeBudget, TheExhibitsDecodesWaitForRoomAndACancellationEndsTheWait) {
    RenderTest::ExportFixture f;
    for (int i = 0; i < 12; ++i)
        f.selection.messages.push_back(RenderTest::message(i, "Photo " + std::to_string(i)));
    for (int i = 0; i < 3; ++i) {
        const std::string photo = f.folder + "/photo" + std::to_string(i) + ".jpg";
        RenderTest::writeJpeg(photo, 300, 200);
        f.attach(static_cast<std::size_t>(i) * 4, "att-" + std::to_string(i), "image/jpeg", photo);
    }
    DecodeBudget& shared = DecodeBudget::shared();
    f.renderer.cancellation = std::make_shared<ExportCancellation>();
    {
        auto everything = shared.acquire(shared.capacity());
        auto rendering = std::async(std::launch::async, [&] { return f.render("waiting.pdf"); });
        const bool waited = eventually([&] {
            return shared.waiting() > 0 ||
                   rendering.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        EXPECT_TRUE(waited && shared.waiting() > 0) << "a picture waits for room";
        f.renderer.cancellation->cancel();
        const bool ended =
            rendering.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the cancellation ends the wait";
        everything.reset();
        auto result = rendering.get();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ExhibitRenderError::Kind::cancelled);
    }
    EXPECT_FALSE(std::filesystem::exists(f.folder + "/waiting.pdf"));
    f.renderer.cancellation = std::make_shared<ExportCancellation>();
    auto written = f.render("written.pdf");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->embeddedImageCount, 3);
    EXPECT_EQ(shared.inFlight(), 0);
}

// The structure of a HEIF file, read whole to tell its size, is held within the process's budget
// when it is larger than a photo's: with no room, the size waits for it. A photo's is read at
// once.
TEST(DecodeBudget, AHeifSizeHoldsALargeStructureOnlyWithRoom) {
    const RenderTest::Picture photo = RenderTest::photo(96, 64);
    const std::string small = RenderTest::heicOf(photo);
    // An ICC profile of 2 MiB among the picture's properties.
    const std::string large = RenderTest::heicOf(
        photo, {}, {RenderTest::box("colr", "prof" + std::string(2 << 20, '\0'))});
    if (small.empty() || large.empty())
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    const std::string folder = RenderTest::scratchFolder();
    ASSERT_TRUE(RenderTest::writeFile(folder + "/small.heic", small));
    ASSERT_TRUE(RenderTest::writeFile(folder + "/large.heic", large));
    DecodeBudget& shared = DecodeBudget::shared();
    auto sizeOf = [&](const std::string& name) {
        return std::async(std::launch::async,
                          [path = folder + "/" + name] { return PageImages::pixelSize(path); });
    };
    auto answered = [](const std::future<std::optional<PixelSize>>& size) {
        return size.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // (Declared before the room, so that the room is given back before they are waited for.)
    std::future<std::optional<PixelSize>> smallSize;
    std::future<std::optional<PixelSize>> largeSize;
    auto everything = shared.acquire(shared.capacity());
    smallSize = sizeOf("small.heic");
    ASSERT_TRUE(eventually([&] { return answered(smallSize); })) << "a photo's needs no room";
    EXPECT_EQ(smallSize.get(), (PixelSize{96, 64}));
    largeSize = sizeOf("large.heic");
    ASSERT_TRUE(eventually([&] { return shared.waiting() == 1; }));
    EXPECT_FALSE(answered(largeSize));
    everything.reset();
    EXPECT_EQ(largeSize.get(), (PixelSize{96, 64}));
    EXPECT_EQ(shared.inFlight(), 0);
}

} // namespace
} // namespace vellumark
