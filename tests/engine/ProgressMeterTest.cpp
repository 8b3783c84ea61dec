#include "engine/ProgressMeter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace {

using namespace std::chrono_literals;
using CTime = CProgressMeter::CTime;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

/// A made-up clock: the meter is fed at ticks of 50 ms, as a search thread that pumps 20
/// times a second would.
struct CFakeRun {
    CProgressMeter meter;
    CTime now{std::chrono::hours(1)};
    std::uint64_t nDone = 0;

    explicit CFakeRun(std::uint64_t nTotal) { meter.Start(now, nTotal); }
    /// Reads at `rate(elapsed tick)` bytes a second for `span`, ticking every 50 ms.
    void Read(std::chrono::milliseconds span, const std::function<double(int)>& rate) {
        for (int nTick = 0; nTick < span / 50ms; ++nTick) {
            now += 50ms;
            nDone += static_cast<std::uint64_t>(rate(nTick) * 0.05);
            meter.Update(nDone, now);
        }
    }
    void ReadSteadily(std::chrono::milliseconds span, double fRate) {
        Read(span, [fRate](int) { return fRate; });
    }
};

} // namespace

TEST(ProgressMeter, ASteadyReadGivesShareRateAndTimeLeft) {
    // 40 GiB at 85 MiB/s: 10 s read 850 MiB, 472 s remain (40960 - 850 MiB at 85 MiB/s).
    CFakeRun run(40 * GiB);
    run.ReadSteadily(10s, 85.0 * MiB);
    const CProgressMeter& meter = run.meter;
    EXPECT_EQ(meter.Done(), 850 * MiB);
    EXPECT_EQ(meter.Total(), 40 * GiB);
    EXPECT_EQ(meter.Permille(), 20); // 850 / 40960, cut
    ASSERT_TRUE(meter.HasRate());
    EXPECT_NEAR(meter.Rate(), 85.0 * MiB, 0.01 * MiB);
    ASSERT_TRUE(meter.IsSteady());
    EXPECT_NEAR(static_cast<double>(meter.SecondsLeft()), 472, 1);
    EXPECT_EQ(meter.Text(), "850 MiB of 40 GiB; 85 MiB/s; about 8 min left");
}

TEST(ProgressMeter, TheRateIsTheMeanOfTheLastSecondsOnly) {
    // A slow start says nothing of the rate now: after 5 s at the new rate, it is the rate.
    CFakeRun run(100 * GiB);
    run.ReadSteadily(20s, 10.0 * MiB);
    run.ReadSteadily(CProgressMeter::RateWindow + 200ms, 200.0 * MiB);
    EXPECT_NEAR(run.meter.Rate(), 200.0 * MiB, 1.0 * MiB);
    EXPECT_EQ(run.meter.RateText(), "200 MiB/s");
}

TEST(ProgressMeter, NoTimeLeftBeforeTheRateIsSteady) {
    {
        SCOPED_TRACE("the first seconds");
        CFakeRun run(10 * GiB);
        // Time spent planning before the first byte does not count toward steadiness.
        run.ReadSteadily(10s, 0);
        run.ReadSteadily(CProgressMeter::MinSteady - 200ms, 50.0 * MiB);
        EXPECT_TRUE(run.meter.HasRate());
        EXPECT_FALSE(run.meter.IsSteady());
        EXPECT_EQ(run.meter.SecondsLeft(), -1);
        EXPECT_EQ(run.meter.TimeLeftText(), "");
        EXPECT_EQ(run.meter.Text(), "140 MiB of 10 GiB; 50 MiB/s");
        run.ReadSteadily(1s, 50.0 * MiB);
        EXPECT_TRUE(run.meter.IsSteady());
    }
    {
        SCOPED_TRACE("a rate that keeps climbing");
        CFakeRun run(1000 * GiB);
        run.Read(8s, [](int nTick) { return static_cast<double>(MiB) * (1 << (nTick / 20)); });
        EXPECT_TRUE(run.meter.HasRate());
        EXPECT_FALSE(run.meter.IsSteady());
        EXPECT_EQ(run.meter.SecondsLeft(), -1);
    }
    {
        SCOPED_TRACE("a rate that falls tenfold");
        CFakeRun run(1000 * GiB);
        run.ReadSteadily(10s, 100.0 * MiB);
        ASSERT_TRUE(run.meter.IsSteady());
        bool bLost = false;
        for (int n = 0; n < 8; ++n) {
            run.ReadSteadily(1s, 10.0 * MiB);
            bLost = bLost || !run.meter.IsSteady();
        }
        EXPECT_TRUE(bLost) << "the estimate of the old rate stayed";
        run.ReadSteadily(4s, 10.0 * MiB);
        ASSERT_TRUE(run.meter.IsSteady());
        const double fLeft =
            static_cast<double>(run.meter.Total() - run.meter.Done()) / (10.0 * MiB);
        EXPECT_NEAR(static_cast<double>(run.meter.SecondsLeft()), fLeft, 1);
    }
    {
        SCOPED_TRACE("a stall, then reading again");
        CFakeRun run(10 * GiB);
        run.ReadSteadily(5s, 20.0 * MiB);
        ASSERT_TRUE(run.meter.IsSteady());
        run.ReadSteadily(CProgressMeter::RateWindow + 1s, 0);
        EXPECT_FALSE(run.meter.IsSteady()) << "nothing read for a whole window";
        EXPECT_EQ(run.meter.TimeLeftText(), "");
        run.ReadSteadily(1s, 20.0 * MiB);
        EXPECT_FALSE(run.meter.IsSteady()) << "the rates of the window disagree";
    }
    {
        SCOPED_TRACE("less than a second of reading has no rate");
        CFakeRun run(10 * GiB);
        run.ReadSteadily(900ms, 20.0 * MiB);
        EXPECT_FALSE(run.meter.HasRate());
        EXPECT_EQ(run.meter.RateText(), "");
        EXPECT_EQ(run.meter.Text(), "18 MiB of 10 GiB");
    }
}

TEST(ProgressMeter, TheBarNeverGoesBackWhileThePlanGrows) {
    CFakeRun run(100 * MiB);
    run.ReadSteadily(1s, 50.0 * MiB); // half of what is planned so far
    EXPECT_EQ(run.meter.Permille(), 500);
    run.meter.SetTotal(1000 * MiB);
    EXPECT_EQ(run.meter.Permille(), 500) << "held until the reading catches up";
    EXPECT_EQ(run.meter.AmountText(), "50 MiB of 1000 MiB");
    run.ReadSteadily(10s, 50.0 * MiB); // 550 of 1000
    EXPECT_EQ(run.meter.Permille(), 550);
    // A count that goes down (a figure read before another worker added) is ignored, and so
    // is a total below what was read: the read bytes were planned bytes.
    run.meter.Update(10 * MiB, run.now);
    EXPECT_EQ(run.meter.Done(), 550 * MiB);
    run.meter.SetTotal(100 * MiB);
    EXPECT_EQ(run.meter.Total(), 550 * MiB);
    EXPECT_EQ(run.meter.Permille(), 1000);
    // More read than planned grows the total with it.
    run.meter.Update(600 * MiB, run.now + 50ms);
    EXPECT_EQ(run.meter.Total(), 600 * MiB);
}

TEST(ProgressMeter, DoneEqualsTotalAtTheEnd) {
    {
        SCOPED_TRACE("everything read");
        CFakeRun run(100 * MiB);
        run.ReadSteadily(4s, 25.0 * MiB);
        EXPECT_EQ(run.meter.Done(), run.meter.Total());
        EXPECT_EQ(run.meter.Permille(), 1000);
        EXPECT_EQ(run.meter.SecondsLeft(), 0);
        EXPECT_EQ(run.meter.TimeLeftText(), "") << "nothing is left to say";
    }
    {
        SCOPED_TRACE("a part left unread: files that failed or differed early");
        CFakeRun run(100 * MiB);
        run.ReadSteadily(2s, 25.0 * MiB);
        EXPECT_EQ(run.meter.Permille(), 500);
        run.meter.Finish(run.now);
        EXPECT_EQ(run.meter.Done(), 100 * MiB);
        EXPECT_EQ(run.meter.Permille(), 1000);
        EXPECT_EQ(run.meter.Text().substr(0, 21), "100 MiB of 100 MiB; 2");
    }
    {
        SCOPED_TRACE("just below the total is not all");
        CFakeRun run(1000 * 1000);
        run.meter.Update(999 * 1000 + 999, run.now);
        EXPECT_EQ(run.meter.Permille(), 999);
    }
}

TEST(ProgressMeter, AZeroTotalShowsNothingMoving) {
    CFakeRun run(0);
    run.ReadSteadily(5s, 0);
    EXPECT_EQ(run.meter.Permille(), 0);
    EXPECT_FALSE(run.meter.HasRate());
    EXPECT_EQ(run.meter.Text(), "0 bytes of 0 bytes");
    run.meter.Finish(run.now);
    EXPECT_EQ(run.meter.Permille(), 1000);
    // A new measure forgets the old one entirely.
    run.meter.Start(run.now, 10);
    EXPECT_EQ(run.meter.Permille(), 0);
    EXPECT_EQ(run.meter.Done(), 0u);
}

TEST(ProgressMeter, SizesInBinaryUnits) {
    const struct {
        std::uint64_t nBytes;
        const char* expected;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10 * KiB - 1, "9.9 KiB"}, // cut, not rounded up to 10
        {10 * KiB, "10 KiB"},
        {MiB - 1, "1023 KiB"},
        {MiB, "1.0 MiB"},
        {GiB + GiB / 4, "1.2 GiB"},
        {GiB + GiB / 5, "1.1 GiB"}, // a hair below 1.2
        {40 * GiB, "40 GiB"},
        {1024 * GiB, "1.0 TiB"},
        {5'000'000'000ULL, "4.6 GiB"},
        {UINT64_MAX, "15 EiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CProgressMeter::BytesText(c.nBytes), c.expected) << c.nBytes;
}

TEST(ProgressMeter, TimeLeftAsAPersonSaysIt) {
    const struct {
        std::int64_t nSeconds;
        const char* expected;
    } cases[] = {
        {-1, ""},
        {0, "about 5 s left"},
        {1, "about 5 s left"},
        {40, "about 40 s left"},
        {41, "about 45 s left"},
        {55, "about 55 s left"},
        {56, "about 1 min left"},
        {89, "about 1 min left"},
        {90, "about 2 min left"},
        {180, "about 3 min left"},
        {3569, "about 59 min left"},
        {3570, "about 1 h left"},
        {7500, "about 2 h 5 min left"},
        {100 * 3600, "about 100 h left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CProgressMeter::TimeLeftText(c.nSeconds), c.expected) << c.nSeconds;
}
