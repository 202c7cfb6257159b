// One frame on several threads: the worker pool, the pieces that let any stretch of the scan and
// any band of rows be worked on alone, and whole renders at 2 ... 64 threads against one thread,
// byte for byte, with the host's services called from the threads they may be called from.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "render/band_runs.h"
#include "render/band_schedule.h"
#include "render/render_frame.h"
#include "render/row_bands.h"
#include "render/scatter_geometry.h"
#include "render/streak_walk.h"
#include "render/worker_pool.h"
#include "host/host_kit.h"
#include "support/render_support.h"

namespace fendrolith {
namespace {

using render_test::FakeHost;
using render_test::TestWorld;
namespace host = fendrolith::host;

// Checks that a render shared between threads gives the same bytes as a render on one. The tests
// climb from parts to whole: the pool that hands out numbered tasks, the pieces that cut a scan
// into bands, the schedule that orders windows and bands, then complete frames. Expected results
// come from the plain sequential way, a walk over all rows or a render without workers. For whole
// frames, SetScene loads a Scene into a FakeHost, Paint fills the layer from a seed, and
// RenderScene returns the output pixels, so both sides of a comparison must use the same scene and
// seed.
constexpr int32_t kThreadCounts[] = {2, 3, 7, 16, 64};

// ---- The pool ---------------------------------------------------------------------------------

struct Tally {
    // One counter per task index, starting at zero. Atomics can be neither copied nor moved, so
    // the vector gets its full size in the constructor and must not grow afterwards.
    std::vector<std::atomic<int32_t>> runs;
    explicit Tally(std::size_t n) : runs(n) {}
    // Has the plain function and void pointer shape that Run takes, so the tally itself travels as
    // the context pointer. Indexes must lie in 0 ... n - 1, as nothing here checks them.
    static void Count(void* self, int32_t index) {
        static_cast<Tally*>(self)->runs[static_cast<std::size_t>(index)].fetch_add(1);
    }
    // Tells a task that was skipped (0) and one that ran twice (2) alike from a good one. With no
    // tasks it is true, so a count of zero tests merely that Run returns.
    bool EachOnce() const {
        for (const auto& r : runs) {
            if (r.load() != 1) return false;
        }
        return true;
    }
};

TEST(WorkerPoolThreads, RunsEveryTaskExactlyOnce) {
    // One thread covers the caller working alone. The counts lie on both sides of the thread
    // counts, so there are runs with fewer tasks than threads and runs with many more.
    for (const int32_t threads : {1, 2, 7}) {
        WorkerPool pool(threads);
        for (const int32_t count : {0, 1, 2, 5, 1000}) {
            Tally tally(static_cast<std::size_t>(count));
            pool.Run(count, &Tally::Count, &tally);
            // The tally is read straight after Run, which is right only if Run returns once the
            // last task has finished.
            EXPECT_TRUE(tally.EachOnce()) << threads << " threads, " << count << " tasks";
        }
    }
}

TEST(WorkerPoolThreads, RendersAtOnceShareThePool) {
    WorkerPool pool(4);
    std::vector<std::thread> callers;
    // The callers merely count failures, and the main thread asserts on the total after joining
    // them.
    std::atomic<int32_t> failures{0};
    for (int c = 0; c < 6; ++c) {
        callers.emplace_back([&pool, &failures] {
            for (int round = 0; round < 200; ++round) {
                // A new tally on the caller's own stack for each round: a worker still busy with
                // this run after Run returned would write to a dead object, and a task handed to
                // the wrong caller would leave a count other than one.
                Tally tally(37);
                pool.Run(37, &Tally::Count, &tally);
                if (!tally.EachOnce()) ++failures;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(failures.load(), 0);
}

// Renders' own threads count against the pool's size: with every seat taken no worker joins a
// run, whether or not workers were started before, and they join again once a seat is free.
TEST(WorkerPoolThreads, SeatedRendersLeaveWorkersNoRoom) {
    // Counts the tasks that ran on a thread other than the one that built the object, so it has to
    // be built on the thread that will call Run.
    struct OffCaller {
        std::thread::id caller = std::this_thread::get_id();
        std::atomic<int32_t> count{0};
        static void Note(void* self, int32_t) {
            auto& seen = *static_cast<OffCaller*>(self);
            if (std::this_thread::get_id() != seen.caller) seen.count.fetch_add(1);
            // Makes a task long enough for a worker to wake and take a share; with instant tasks
            // the caller could finish the whole run before anyone joined, and a count of zero
            // would prove nothing.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    // The same pool serves both rounds of the loop, so the round without started workers has to
    // come first.
    WorkerPool pool(3);
    for (const bool workersStarted : {false, true}) {
        SCOPED_TRACE(workersStarted ? "workers started before" : "no worker started yet");
        if (workersStarted) {
            // Run with no seat taken, to get the workers going before the seats fill up. Its count
            // is not checked.
            OffCaller warm;
            pool.Run(200, &OffCaller::Note, &warm);
        }
        {
            // A seat is held for as long as its object lives, so the inner block decides when all
            // three go back to the pool. With one of three taken there is still room; with three
            // there is none.
            const WorkerPool::Seat first(pool);
            EXPECT_TRUE(pool.HasIdleThreads());
            const WorkerPool::Seat second(pool);
            const WorkerPool::Seat third(pool);
            EXPECT_FALSE(pool.HasIdleThreads());
            OffCaller seen;
            pool.Run(100, &OffCaller::Note, &seen);  // its caller is already seated: a fourth
            // All 100 tasks ran on the caller: a full pool slows a run down but still completes
            // it.
            EXPECT_EQ(seen.count.load(), 0);
        }
        EXPECT_TRUE(pool.HasIdleThreads());
    }
    OffCaller seen;
    pool.Run(500, &OffCaller::Note, &seen);
    EXPECT_GT(seen.count.load(), 0);  // 100 ms of tasks: a started worker joins
    // A pool of one has no thread to spare even with no seat taken.
    EXPECT_FALSE(WorkerPool(1).HasIdleThreads());
}

// ---- Pieces of the banded pass -----------------------------------------------------------------

TEST(RenderThreadsPieces, GeneratorAdvancesAsItsDrawsDo) {
    // Short counts catch an error at the first few steps; the last, 3 * 1920 * 7 + 5 = 40325, has
    // bits set in many places, for a jump that is put together from the bits of the count.
    for (const uint64_t draws : {0ull, 1ull, 2ull, 3ull, 1000ull, 3ull * 1920 * 7 + 5}) {
        DirectionGenerator stepped{kDirectionSeed};
        // The reference is found the slow way, one draw at a time, and the states are compared
        // rather than drawn values, so all later draws agree as well.
        for (uint64_t i = 0; i < draws; ++i) NextDirection(stepped);
        EXPECT_EQ(AdvancedBy(DirectionGenerator{kDirectionSeed}, draws).state, stepped.state)
            << draws;
    }
    // Past 2^32 draws the generator has come round: only the low bits of the count matter.
    EXPECT_EQ(AdvancedBy(DirectionGenerator{7}, (1ull << 32) + 5).state,
              AdvancedBy(DirectionGenerator{7}, 5).state);
}

// Where a walk merges: the byte offset of each footprint row's left pixel.
struct RowRecorder {
    // Held by pointer, so that the recorder can be passed as a const merge, or copied, and still
    // append to the test's own list.
    std::vector<int64_t>* rows;
    const StreakTarget* target;
    // Stands in for a merge and changes no pixel. The source and the two numbers that come with it
    // are ignored; just the place counts.
    void operator()(const Pixel8&, int32_t, int32_t, Pixel8* left) const {
        rows->push_back(reinterpret_cast<unsigned char*>(left) - target->data);
    }
    static int32_t RowOf(int64_t offset, const StreakTarget& target) {
        // Whole rows before the offset. With 40 pixels of 4 bytes a row is 160 bytes, so offset
        // 488 is row 3 (480) plus 8 bytes, the third pixel. The division relies on offsets that
        // are not negative.
        return static_cast<int32_t>(offset / target.rowBytes);
    }
};

TEST(RenderThreadsPieces, RowSpanHoldsEveryRowTheWalkTouches) {
    std::vector<Pixel8> pixels(static_cast<std::size_t>(40 * 300));
    PixelWorld world{0, pixels.data(), 40 * 4, 40, 300};
    const StreakTarget target = MakeStreakTarget(world);
    std::mt19937 random(5);
    // Reaches two rows beyond both ends of the 300 row world, so some walks begin outside it.
    std::uniform_real_distribution<float> start(-2.0f, 302.0f);
    std::uniform_real_distribution<float> step(-3.0f, 3.0f);
    for (int i = 0; i < 3000; ++i) {
        // Braced initialisers are evaluated from left to right, so the seeded draws go to the same
        // fields on each run and a failing i can be found again. The sideways step is at most
        // 0.03, which keeps most streaks in the world long enough to cross many rows.
        StreakPlan<Pixel8> plan{static_cast<float>(i % 39), start(random), step(random) * 0.01f,
                                step(random), static_cast<int32_t>(random() % 400),
                                Pixel8{200, 1, 2, 3}};
        // An exactly level streak would hardly come up by chance, and it is the case where no
        // count of steps can be had by dividing by the vertical step.
        if (i % 7 == 0) plan.stepY = 0.0f;
        std::vector<int64_t> offsets;
        WalkPlan(plan, target, AllRows{}, RowRecorder{&offsets, &target});
        // Both ends of the span are inclusive. It may be wider than the rows really touched, since
        // the test asks just that no touched row falls outside; a walk that merges nothing puts no
        // demand on it.
        const RowSpan span = PlanRowSpan(plan, target);
        for (const int64_t offset : offsets) {
            const int32_t row = RowRecorder::RowOf(offset, target);
            ASSERT_GE(row, span.first) << i;
            ASSERT_LE(row, span.last) << i;
        }
    }
}

// The runs a split gives, walked band by band, merge exactly what the whole walk merges.
TEST(RenderThreadsPieces, BandRunsTogetherMergeWhatTheWholeWalkMerges) {
    std::vector<Pixel8> pixels(static_cast<std::size_t>(30 * 50));
    PixelWorld world{0, pixels.data(), 30 * 4, 30, 50};
    const StreakTarget target = MakeStreakTarget(world);
    const BandLayout layout = BandLayout::ForRows(50, 2);  // bands of 4 rows
    struct Case {
        StreakPlan<Pixel8> plan;
        const char* what;
    };
    // A footprint covers the row of its whole coordinate and the next one. In the last case y =
    // 7.999 gives rows 7 and 8, and with 4 rows to a band 7 / 4 = 1 and 8 / 4 = 2, so two bands
    // must each get a run for the same spot.
    const Case cases[] = {
        {{1.5f, 0.25f, 0.2f, 0.7f, 70, {255, 1, 1, 1}}, "down across every band, out at the foot"},
        {{20.0f, 47.9f, -0.1f, -0.9f, 60, {255, 1, 1, 1}}, "up"},
        {{3.0f, 3.5f, 1.0f, 0.0f, 20, {255, 1, 1, 1}}, "level on a band's last row"},
        {{3.0f, 10.0f, 0.5f, 0.25f, 80, {255, 1, 1, 1}}, "out through the right edge"},
        {{3.0f, 7.999f, 0.0f, 0.0f, 3, {255, 1, 1, 1}}, "one spot astride two bands"},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> whole;
        WalkPlan(c.plan, target, AllRows{}, RowRecorder{&whole, &target});
        std::vector<int64_t> banded;
        SplitPlanIntoBands(c.plan, target, layout,
                           [&](int32_t band, const StreakPlan<Pixel8>& part) {
                               // The part is walked against its band's rows alone. Both bands at a
                               // border may be given the same sample, and this limit keeps each
                               // from merging the other's row too.
                               WalkPlan(part, target, layout.Rows(band),
                                        RowRecorder{&banded, &target});
                           });
        // Going band by band may change the order of the offsets, so both lists are sorted.
        // Duplicates stay in, so a row merged twice shows up as clearly as one left out.
        std::sort(whole.begin(), whole.end());
        std::sort(banded.begin(), banded.end());
        EXPECT_EQ(banded, whole) << c.what;
    }
}

// A task's runs come back band by band in the order they were added, front flags and all,
// past chunk ends and after the task is emptied and filled again.
TEST(RenderThreadsPieces, TaskRunsGiveEachBandItsRunsInOrder) {
    TaskRuns<Pixel16> runs;
    // Bands 0 ... 5 are prepared, but runs are added to 1 ... 4 below, so the first and the last
    // band must come back empty.
    runs.Prepare(6, 10);
    for (int round = 0; round < 2; ++round) {
        std::vector<std::vector<std::pair<int32_t, bool>>> added(6);
        std::mt19937 random(static_cast<uint32_t>(round));
        // The second round is much smaller, so runs left over from the first would show as extra
        // entries. Prepare is not called again between the rounds.
        const int32_t count = round == 0 ? 500 : 77;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t band = 1 + static_cast<int32_t>(random() % 4);
            const bool front = random() % 3 == 0;
            // The step count doubles as a label: 32767 - i differs for each run of a round, which
            // makes a swap visible, and it begins at the top of the signed 16-bit range to test
            // that packing keeps it whole.
            StreakPlan<Pixel16> plan{0.5f, 1.5f, 0.25f, -0.25f, 32767 - i, {9, 1, 2, 3}};
            runs.Add(band, plan, front);
            added[static_cast<std::size_t>(band)].push_back({plan.stepCount, front});
        }
        for (int32_t band = 0; band < 6; ++band) {
            std::vector<std::pair<int32_t, bool>> seen;
            // A band's runs may be spread over several chunks, visited in turn; joined together
            // they have to give the order in which they were added.
            runs.ForEachChunk(band, [&](const PackedRun<Pixel16>* chunk, int32_t n) {
                for (int32_t i = 0; i < n; ++i) {
                    EXPECT_EQ(chunk[i].Plan().source.alpha, 9);
                    seen.push_back({chunk[i].Plan().stepCount, chunk[i].Front()});
                }
            });
            EXPECT_EQ(seen, added[static_cast<std::size_t>(band)]) << round << " " << band;
        }
        // Comes after all bands have been read, and leaves the storage ready for the next round's
        // Add.
        runs.Clear();
    }
}

// The schedule alone, on many threads finishing in any order: every band is drawn once per
// window that touches it, in window order; a window is planned only while at most two older
// ones are left undrawn; windows that touch nothing still count as drawn.
TEST(RenderThreadsPieces, ScheduleDrawsEachBandInWindowOrder) {
    constexpr int32_t kWindows = 40;
    // Planning a window takes three separate claims, so several threads can be planning the same
    // one.
    constexpr int32_t kPlans = 3;
    constexpr int32_t kBands = 12;
    std::mt19937 random(9);
    std::vector<std::pair<int32_t, int32_t>> touched(kWindows);  // bands [first, last]
    for (auto& range : touched) {
        const auto first = static_cast<int32_t>(random() % kBands);
        // At most five bands in a row, cut off at the last one: first = 10 with a draw of 4 gives
        // 10 ... 11, not 10 ... 14.
        range = {first, std::min<int32_t>(kBands - 1, first + static_cast<int32_t>(random() % 5))};
        // An empty range, last before first: the loops over it do nothing and the window has no
        // bands to draw.
        if (random() % 6 == 0) range = {0, -1};
    }
    RingStorage storage;
    storage.Prepare(kBands);
    BandSchedule schedule(storage, kWindows, kPlans, kBands);
    std::mutex seenLock;
    std::vector<std::vector<int32_t>> drawnBy(kBands);
    std::atomic<int32_t> badPlans{0};
    // Body of each thread: claim a task, carry it out, report it, until the schedule says it is
    // finished. The seed also serves as the thread's number for Claim.
    auto work = [&](uint32_t seed) {
        std::mt19937 jitter(seed);
        for (;;) {
            const BandTask task = schedule.Claim(static_cast<int32_t>(seed));
            if (task.kind == BandTask::kFinished) return;
            // There may be work again once another thread finishes something, so waiting means
            // asking again, not leaving.
            if (task.kind == BandTask::kWait) {
                std::this_thread::yield();
                continue;
            }
            // A short sleep on about one task in four mixes up the order in which threads finish.
            if (jitter() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (task.kind == BandTask::kPlan) {
                // Window w may be planned once more than w - kSlots windows are drawn. With three
                // slots, window 5 needs three drawn (3 + 3 > 5), while two (2 + 3 <= 5) is counted
                // as bad. Windows drawn after the claim raise the count, so the check can overlook
                // a breach but does not invent one.
                if (schedule.DrawnWindows() + BandSchedule::kSlots <= task.window) ++badPlans;
                // True goes to the thread that completes the last of the window's plans; it alone
                // fills the slot and publishes. The others go back for more work, or several
                // threads would write the same slot.
                if (!schedule.FinishPlan(task.window)) continue;
                const auto [first, last] = touched[static_cast<std::size_t>(task.window)];
                RingSlot& slot = schedule.Slot(task.window);
                int32_t count = 0;
                for (int32_t band = last; band >= first; --band) {  // any order will do
                    slot.order[static_cast<std::size_t>(count++)] = band;
                }
                // Marks the bands as free to take. This and the order must be in place before
                // Publish, because other threads may claim bands from the slot from then on.
                std::fill_n(slot.taken.begin(), count, uint8_t{0});
                // Also called with a count of 0. Without it a window that touches nothing would
                // stay undrawn and hold up the later ones.
                schedule.Publish(task.window, std::max(first, 0), count, false);
            } else {
                {
                    // Recorded before FinishDraw, since finishing lets another thread draw the
                    // same band in a later window. Recorded afterwards, the two entries could land
                    // in the wrong order although the schedule was right.
                    const std::lock_guard<std::mutex> hold(seenLock);
                    drawnBy[static_cast<std::size_t>(task.index)].push_back(task.window);
                }
                schedule.FinishDraw(task.window, task.index);
            }
        }
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 8; ++t) threads.emplace_back(work, t);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(schedule.DrawnWindows(), kWindows);
    EXPECT_EQ(badPlans.load(), 0);
    for (int32_t band = 0; band < kBands; ++band) {
        // The window numbers are collected in rising order, so one comparison covers a missing
        // draw, a double draw and a wrong order.
        std::vector<int32_t> expected;
        for (int32_t w = 0; w < kWindows; ++w) {
            const auto [first, last] = touched[static_cast<std::size_t>(w)];
            if (band >= first && band <= last) expected.push_back(w);
        }
        EXPECT_EQ(drawnBy[static_cast<std::size_t>(band)], expected) << "band " << band;
    }
}

// A thread is handed the band it drew in the window before, whatever the order says, and one
// nobody drew before one another thread drew.
TEST(RenderThreadsPieces, ScheduleHandsAThreadTheBandItDrewBefore) {
    constexpr int32_t kBands = 4;
    RingStorage storage;
    storage.Prepare(kBands);
    BandSchedule schedule(storage, 2, 1, kBands);
    // Fills a slot, completes its single plan and publishes it, all on the test's own thread. It
    // returns nothing because ASSERT_TRUE needs a void function; a failed assertion leaves just
    // this lambda.
    auto publish = [&](int32_t window, std::vector<int32_t> order) {
        RingSlot& slot = schedule.Slot(window);
        std::copy(order.begin(), order.end(), slot.order.begin());
        std::fill_n(slot.taken.begin(), order.size(), uint8_t{0});
        ASSERT_TRUE(schedule.FinishPlan(window));
        schedule.Publish(window, 0, static_cast<int32_t>(order.size()), false);
    };
    // Claims for the given thread number without finishing the draw, so a band stays taken until
    // FinishDraw is called for it. Thread numbers are mere labels here: one real thread plays all
    // of them.
    auto draw = [&](int32_t thread) {
        const BandTask task = schedule.Claim(thread);
        EXPECT_EQ(task.kind, BandTask::kDraw) << "thread " << thread;
        return std::pair{task.window, task.index};
    };
    ASSERT_EQ(schedule.Claim(5).kind, BandTask::kPlan);
    publish(0, {0, 1, 2});
    // Nothing was drawn before window 0, so the bands go out in the published order, and threads
    // 5, 7 and 6 become the ones that drew 0, 1 and 2.
    EXPECT_EQ(draw(5), std::pair(0, 0));
    EXPECT_EQ(draw(7), std::pair(0, 1));
    EXPECT_EQ(draw(6), std::pair(0, 2));
    // The three bands of window 0 are taken but not finished, so what is left to claim is the plan
    // of window 1.
    ASSERT_EQ(schedule.Claim(5).kind, BandTask::kPlan);
    publish(1, {0, 1, 3, 2});
    // Bands 0 ... 2 of window 1 have to wait for the same bands of window 0, so these calls must
    // come before the draws below.
    for (int32_t band = 0; band < 3; ++band) schedule.FinishDraw(0, band);
    // Band 2 stands last in the order but was drawn by thread 6, so it goes to that thread first.
    EXPECT_EQ(draw(6), std::pair(1, 2));
    // Thread 9 has no band of its own. Band 3, which nobody drew, goes ahead of 0 and 1 although
    // they stand earlier; its next claim then takes 0, the first of those left.
    EXPECT_EQ(draw(9), std::pair(1, 3));
    EXPECT_EQ(draw(9), std::pair(1, 0));
    EXPECT_EQ(draw(7), std::pair(1, 1));
    // All bands are taken but none is finished, so there is nothing to hand out and the schedule
    // is not at its end either.
    EXPECT_EQ(schedule.Claim(5).kind, BandTask::kWait);
}

// ---- Whole renders -----------------------------------------------------------------------------

struct Scene {
    int32_t width, height, outWidth, outHeight;
    // Applies to the layer; the output gets three more, so the two worlds do not share a row
    // layout.
    int32_t padding;
    // Applies to the layer alone.
    bool bottomUp;
    int32_t mode;
    // Values ending in 0 hold at time 0, those ending in B at the later time that SetScene works
    // out from the shutter.
    double scatter0, scatterB, right0, rightB, left0, leftB;
    int32_t shutterAngle;
    int32_t downsample;  // denominator of both downsample factors
};

std::string Describe(const Scene& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " into " +
           std::to_string(s.outWidth) + "x" + std::to_string(s.outHeight) + " mode " +
           std::to_string(s.mode) + " scatter " + std::to_string(s.scatter0) + "->" +
           std::to_string(s.scatterB);
}

void SetScene(FakeHost& host, const Scene& s) {
    host.in.currentTime = 0;
    host.in.timeStep = 10;
    host.in.shutterAngle = s.shutterAngle;
    host.in.downsampleX = {1, static_cast<uint32_t>(s.downsample)};
    host.in.downsampleY = {1, static_cast<uint32_t>(s.downsample)};
    host.SetParamRaw(ParamTransferMode, s.mode);
    // The angle is a 16.16 fraction of the time step of 10: 65536 gives 10 and 32768 gives 5,
    // while 0 uses the whole step. An angle from 1 to 6553 would give time 0 and let the B values
    // replace the first ones; the scenes use 0, 32768 and 65536.
    const int32_t tB = s.shutterAngle == 0 ? 10 : (10 * s.shutterAngle) >> 16;
    host.SetParamFixedAt(ParamScatter, 0, s.scatter0);
    host.SetParamFixedAt(ParamRightTwist, 0, s.right0);
    host.SetParamFixedAt(ParamLeftTwist, 0, s.left0);
    host.SetParamFixedAt(ParamScatter, tB, s.scatterB);
    host.SetParamFixedAt(ParamRightTwist, tB, s.rightB);
    host.SetParamFixedAt(ParamLeftTwist, tB, s.leftB);
}

template <class Pixel>
void Paint(TestWorld<Pixel>& layer, uint32_t seed) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    const auto full = static_cast<uint32_t>(PixelTraits<Pixel>::kFull);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < layer.world().height; ++y) {
        for (int32_t x = 0; x < layer.world().width; ++x) {
            const uint32_t kind = random() % 5;
            // Fully clear and fully opaque pixels get a fifth of the draws each, as a plain random
            // alpha would seldom hit either end, least of all at 16 bits.
            const uint32_t alpha = kind == 0 ? 0 : kind == 1 ? full : random() % (full + 1);
            layer.at(x, y) =
                Pixel{static_cast<Channel>(alpha), static_cast<Channel>(random() % (full + 1)),
                      static_cast<Channel>(random() % (full + 1)),
                      static_cast<Channel>(random() % (full + 1))};
        }
    }
}

// Renders a scene on fresh worlds and returns the output. Null workers give the one-thread
// reference. The checks on the return code and on the bytes around the output are made here, so
// callers may ignore the result.
template <class Pixel>
std::vector<Pixel> RenderScene(const Scene& s, uint32_t seed, RenderWorkers* workers,
                               int32_t stopAtRow = -1) {
    FakeHost host;
    SetScene(host, s);
    host.workers = workers;
    host.StopProgressAtRow(stopAtRow, 77);
    TestWorld<Pixel> layer = render_test::PaddedWorld<Pixel>(s.width, s.height, s.padding,
                                                             s.bottomUp);
    Paint(layer, seed);
    TestWorld<Pixel> output = render_test::PaddedWorld<Pixel>(s.outWidth, s.outHeight,
                                                              s.padding + 3);
    const int32_t code = host.Render(layer.world(), output.world());
    // A stop row at or past the height is not reached, so it counts as no stop, like -1.
    EXPECT_EQ(code, stopAtRow >= 0 && stopAtRow < s.height ? 77 : HostErrNone) << Describe(s);
    EXPECT_TRUE(output.OutsideUntouched()) << Describe(s);
    return output.Pixels();
}

std::vector<Scene> Scenes() {
    std::vector<Scene> scenes = {
        // Tiny layers, and layers with fewer rows than the bands or the threads.
        {1, 1, 1, 1, 0, false, 1, 5, 9, 0, 0, 0, 0, 0, 1},
        {1, 1, 3, 3, 0, false, 3, 0, 0, 30, 30, 0, 0, 0, 1},
        {1, 40, 6, 40, 4, false, 1, 3, 6, 20, 25, 0, 0, 32768, 1},
        {40, 1, 40, 6, 0, true, 2, 3, 6, 0, 0, -20, 10, 0, 1},
        {2, 2, 2, 2, 0, false, 4, 1, 2, 0, 0, 0, 0, 0, 1},
        {7, 5, 7, 5, 8, true, 1, 2, 4, 10, 20, -10, 0, 65536, 1},
        // Long streaks crossing every band, out through the edges.
        {64, 48, 64, 48, 0, false, 1, 0, 60, 0, 45, 0, -45, 65536, 1},
        {48, 64, 50, 70, 12, true, 3, 80, 0, 10, 0, 0, 0, 65536, 1},
        // Larger than one window of the scan at a few threads.
        {600, 480, 600, 480, 0, false, 1, 0, 8, 5, 10, 0, 0, 32768, 1},
        {300, 500, 320, 460, 16, false, 4, 6, 6, 40, 40, -40, -40, 0, 2},
        // Long streaks reaching from window to window, through merges whose order matters.
        {1100, 260, 1100, 260, 0, true, 1, 0, 20, 0, 25, 0, -25, 0, 1},
        // Tall enough for bands of 128 rows (48 wide) and of 64 (64 wide) on 3 threads.
        {48, 1600, 48, 1600, 0, false, 1, 0, 70, 0, 60, 0, -60, 65536, 1},
        {64, 1100, 64, 1100, 4, true, 3, 50, 10, 80, 0, 0, 30, 32768, 1},
    };
    std::mt19937 random(11);
    for (int i = 0; i < 12; ++i) {
        const auto size = [&random](int32_t most) {
            return static_cast<int32_t>(1 + random() % static_cast<uint32_t>(most));
        };
        // The output size stays 0 until the lines below derive it from the layer's. The casts to
        // double and int32_t come before the subtractions, as the generator's unsigned values
        // would wrap below zero.
        Scene s{size(90), size(90), 0, 0, static_cast<int32_t>(random() % 3) * 4,
                random() % 2 == 0, static_cast<int32_t>(1 + random() % 4),
                static_cast<double>(random() % 40), static_cast<double>(random() % 40),
                static_cast<double>(random() % 180) - 90, static_cast<double>(random() % 180) - 90,
                static_cast<double>(random() % 180) - 90, 0.0,
                static_cast<int32_t>(random() % 3) * 32768, static_cast<int32_t>(1 + random() % 2)};
        // Up to two pixels smaller or larger than the layer. A width of 1 could become -1, hence
        // the lower limit of 1 afterwards.
        s.outWidth = s.width + static_cast<int32_t>(random() % 5) - 2;
        s.outHeight = s.height + static_cast<int32_t>(random() % 5) - 2;
        s.outWidth = std::max(s.outWidth, 1);
        s.outHeight = std::max(s.outHeight, 1);
        scenes.push_back(s);
    }
    return scenes;
}

template <class Pixel>
void ExpectEveryThreadCountMatchesOne() {
    // The pools are built once and serve all scenes, so whatever a render leaves behind in its
    // workers meets a scene of another size next.
    std::vector<std::unique_ptr<RenderWorkers>> pools;
    for (const int32_t threads : kThreadCounts) {
        pools.push_back(std::make_unique<RenderWorkers>(threads));
    }
    uint32_t seed = 1;
    for (const Scene& s : Scenes()) {
        const std::vector<Pixel> one = RenderScene<Pixel>(s, seed, nullptr);
        for (std::size_t p = 0; p < pools.size(); ++p) {
            EXPECT_TRUE(render_test::SamePixels(RenderScene<Pixel>(s, seed, pools[p].get()), one))
                << Describe(s) << " at " << pools[p]->pool.Threads() << " threads";
        }
        ++seed;
    }
}

TEST(RenderThreads, EveryThreadCountGivesTheBytesOfOne8Bit) {
    ExpectEveryThreadCountMatchesOne<Pixel8>();
}

TEST(RenderThreads, EveryThreadCountGivesTheBytesOfOne16Bit) {
    ExpectEveryThreadCountMatchesOne<Pixel16>();
}

// Progress, parameters, copy and fill stay on the calling thread; of the maths, only the square
// root may be called from the workers (the maths observer sees the calling thread's calls).
struct CallerCheckingHost final : host::HostServices {
    // Taken when the object is built, so build it on the thread that calls RenderFrame.
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int32_t> offCaller{0};
    FakeHost values;  // serves the parameter values and records progress and stops
    host::HostServices& served() { return values; }
    void Check() {
        // Counts and carries on: the call is still served, so a stray thread shows up in the total
        // without changing the render. The counter is atomic because strays would come from other
        // threads.
        if (std::this_thread::get_id() != caller) ++offCaller;
    }
    int32_t CheckoutParam(int32_t index, int32_t time, int32_t step, int32_t scale,
                          ParamDefinition* def) override {
        Check();
        return served().CheckoutParam(index, time, step, scale, def);
    }
    int32_t CheckinParam(ParamDefinition* def) override {
        Check();
        return served().CheckinParam(def);
    }
    int32_t Progress(int32_t done, int32_t total) override {
        Check();
        return served().Progress(done, total);
    }
    int32_t CopyWorld(const PixelWorld* source, PixelWorld* destination, const void* sourceRect,
                      const void* destinationRect) override {
        Check();
        return served().CopyWorld(source, destination, sourceRect, destinationRect);
    }
    int32_t FillWorld(const Pixel8* colour, const void* rect, PixelWorld* destination) override {
        Check();
        return served().FillWorld(colour, rect, destination);
    }
};

struct TrigCount final : host::ServiceObserver {
    // A plain integer is enough, since the observer sees the calling thread's calls alone.
    int32_t trig = 0;
    void OnMath(host::MathService service, double) override {
        if (service != host::MathService::SquareRoot) ++trig;
    }
};

TEST(RenderThreads, HostServicesOtherThanSquareRootStayOnTheCallingThread) {
    for (const int32_t threads : {2, 7}) {
        RenderWorkers workers(threads);
        // Covers no stop, the first row, rows in between and 59, the last of 60, which still
        // returns the stop code although all rows were reported.
        for (const int32_t stopAtRow : {-1, 0, 5, 33, 59}) {
            CallerCheckingHost host;
            const Scene s{70, 60, 70, 60, 0, false, 1, 4, 9, 20, 30, 0, 0, 32768, 1};
            SetScene(host.values, s);
            host.values.StopProgressAtRow(stopAtRow, 31);
            HostInData in = host.values.in;
            // Points the copied input at the checking host, so that the render's calls pass
            // through Check. The name host:: still means the namespace here, because lookup before
            // :: skips variables.
            in.effectRef = static_cast<host::HostServices*>(&host);
            TestWorld<Pixel8> layer(s.width, s.height);
            Paint(layer, 3);
            TestWorld<Pixel8> output(s.width, s.height);
            ParamDefinition layerParam{};
            layerParam.u.layer = layer.world();
            ParamDefinition* params[5] = {&layerParam, nullptr, nullptr, nullptr, nullptr};
            TrigCount trig;
            const host::ObserveServices observing(&trig);
            EXPECT_EQ(RenderFrame(&in, params, &output.world(), &workers),
                      stopAtRow >= 0 ? 31 : HostErrNone);
            EXPECT_EQ(host.offCaller.load(), 0);
            // The total is the same for a stop at row 0, so the tables are complete before the
            // first row is reported.
            EXPECT_EQ(trig.trig, 4 * kTwistTableSize);  // every sine and cosine on this thread
            // Once per row, rows done increasing, up to the stop; every check-out checked in.
            const FakeHost& seen = host.values;
            // The row that stops the render is itself reported: a stop at 5 gives rows 0 ... 5,
            // six calls.
            const int32_t rows = stopAtRow >= 0 ? stopAtRow + 1 : s.height;
            ASSERT_EQ(seen.progress.size(), static_cast<std::size_t>(rows)) << stopAtRow;
            for (int32_t j = 0; j < rows; ++j) {
                EXPECT_EQ(seen.ProgressRows()[static_cast<std::size_t>(j)],
                          (std::pair<int32_t, int32_t>{j, s.height}));
            }
            EXPECT_EQ(seen.checkins.size(), seen.checkouts.size());
            EXPECT_EQ(seen.fills.size(), 1u);
        }
    }
}

// A render that began alone, every seat of the pool taken by other renders, goes on with the
// workers once seats come free (the end of a sequence), and alone again once they are taken
// back: the bytes are those of one thread wherever it changes over, at either depth.
template <class Pixel>
void ExpectRenderChangingPassesMatchesOne() {
    // Wide enough for several windows of the scan.
    const Scene s{1200, 360, 1200, 360, 0, false, 1, 6, 9, 20, 30, -20, 0, 32768, 1};
    // Seed 6 must match the Paint call below, or the two renders would start from different
    // layers.
    const std::vector<Pixel> one = RenderScene<Pixel>(s, 6, nullptr);
    for (const int32_t threads : {2, 4}) {
        RenderWorkers workers(threads);
        struct Change {
            int32_t freedAt, takenAt;  // rows after which the other seats go and come back
        };
        // In turn: freed at the first row for good, freed for a long stretch, freed for a single
        // row, taken back at the last row (359 of 360), and not freed at all, since no row is -1.
        for (const Change change : {Change{0, -1}, Change{15, 130}, Change{16, 17},
                                    Change{200, 359}, Change{-1, -1}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, seats freed at row " +
                         std::to_string(change.freedAt) + ", taken back at " +
                         std::to_string(change.takenAt));
            // One seat fewer than the pool has, which leaves one for the render under test: three
            // others and itself for 4 threads. The optional lets a seat be given up and taken
            // again in place.
            std::vector<std::optional<WorkerPool::Seat>> others(
                static_cast<std::size_t>(threads - 1));
            for (auto& seat : others) seat.emplace(workers.pool);
            FakeHost host;
            SetScene(host, s);
            host.workers = &workers;
            // Runs from within the render as rows are reported, so the seats change hands in the
            // middle of a frame. It refers to the seats and the change above, which have to
            // outlive the render.
            host.atRow = [&](int32_t row) {
                for (auto& seat : others) {
                    if (row == change.freedAt) seat.reset();
                    if (row == change.takenAt) seat.emplace(workers.pool);
                }
            };
            TestWorld<Pixel> layer(s.width, s.height);
            Paint(layer, 6);
            TestWorld<Pixel> output(s.outWidth, s.outHeight);
            EXPECT_EQ(host.Render(layer.world(), output.world()), HostErrNone);
            EXPECT_TRUE(render_test::SamePixels(output.Pixels(), one));
            ASSERT_EQ(host.progress.size(), static_cast<std::size_t>(s.height));
            for (int32_t j = 0; j < s.height; ++j) {
                // Changing over must neither skip nor repeat a row's report.
                EXPECT_EQ(host.progress[static_cast<std::size_t>(j)].rowsDone, j);
            }
        }
    }
}

TEST(RenderThreads, RenderChangingPassesGivesTheBytesOfOne) {
    ExpectRenderChangingPassesMatchesOne<Pixel8>();
    ExpectRenderChangingPassesMatchesOne<Pixel16>();
}


// A stop at the last row is a whole render; earlier stops end at once with the host's code.
TEST(RenderThreads, StopsAtSeveralRowsReturnTheHostCode) {
    const Scene s{120, 90, 120, 90, 0, false, 2, 5, 12, 0, 10, 0, 0, 32768, 1};
    const std::vector<Pixel16> whole = RenderScene<Pixel16>(s, 4, nullptr);
    for (const int32_t threads : {2, 5}) {
        RenderWorkers workers(threads);
        // Row 89 is the last of 90, so the code is the host's but the pixels must already be
        // complete when that row is reported.
        EXPECT_TRUE(render_test::SamePixels(RenderScene<Pixel16>(s, 4, &workers, 89), whole));
        // The returned pixels are dropped, as a render cut short has no full picture to compare;
        // RenderScene itself checks the code and the surroundings.
        for (const int32_t row : {0, 1, 44, 88}) RenderScene<Pixel16>(s, 4, &workers, row);
    }
}

}  // namespace
}  // namespace fendrolith
