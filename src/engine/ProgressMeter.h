#pragma once

#include <chrono>
#include <cstdint>
#include <string>

/// How far a long read has come, in bytes: the position of a progress bar, the rate and, once
/// the rate is steady, the time left. The reading of contents is the slow part of a search and
/// of a check of a backup; counting files says nothing of how long the reading takes, bytes do.
///
/// The owner feeds it at its ticks (never per file): the bytes that must be read as far as the
/// plan knows them (`SetTotal`; it may grow while planning goes on) and the bytes read so far
/// with the clock (`Update`). It never looks at the clock itself, so a test drives it with
/// made-up times. It touches no disk and takes no lock: one thread feeds and reads it.
///
/// Promises, which the bar and the texts rely on:
/// - the position never goes backwards, even when the total grows;
/// - `Done() <= Total()` always (bytes read beyond the plan grow the total);
/// - no time left is given before the rate is steady (`MinSteady` after the first bytes, and
///   the rates of the last `StableSpan` within a factor `StableRatio`, then `UnsteadyRatio`),
///   nor while nothing is read: never a wild guess;
/// - after `Finish` done equals total and the position is 1000.
class CProgressMeter {
public:
    using CClock = std::chrono::steady_clock;
    using CTime = CClock::time_point;

    /// The rate is the mean over this much of the last reading.
    static constexpr std::chrono::seconds RateWindow{5};
    /// No time left before this much has been read for.
    static constexpr std::chrono::seconds MinSteady{3};
    /// The rates seen over this span must agree for the rate to count as steady.
    static constexpr std::chrono::seconds StableSpan{2};
    /// How far apart (largest over smallest) the rates of `StableSpan` may be when steady.
    static constexpr double StableRatio = 1.5;
    /// Once steady, the rate stays steady while that spread is at most this.
    static constexpr double UnsteadyRatio = 2.5;

    /// Begins a new measure at `now`: nothing read, `nTotal` to read, files counted 0.
    void Start(CTime now, std::uint64_t nTotal = 0);
    /// The bytes that must be read, as far as the plan knows them. A smaller figure than the
    /// bytes read already counts as the bytes read.
    void SetTotal(std::uint64_t nTotal);
    /// The bytes read so far at `now`. A smaller figure than the last is ignored (the count
    /// only grows); `now` earlier than the last tick is taken as the last tick.
    void Update(std::uint64_t nDone, CTime now);
    /// The reading is over: done becomes the total (files that failed or were found equal
    /// without reading leave bytes of the plan unread), the position 1000.
    void Finish(CTime now);

    /// Files seen by a stage that counts files rather than bytes (the listing); kept for the
    /// status text, apart from the bytes.
    void SetFilesCounted(std::uint64_t nFiles) { m_nFiles = nFiles; }
    [[nodiscard]] std::uint64_t FilesCounted() const { return m_nFiles; }

    [[nodiscard]] std::uint64_t Done() const { return m_nDone; }
    [[nodiscard]] std::uint64_t Total() const { return m_nTotal; }
    /// The position of a bar, 0 to 1000: done over total, never less than it was before. 0
    /// for a total of 0 before `Finish`, 1000 after it.
    [[nodiscard]] int Permille() const { return m_nPermille; }
    /// Whether a rate is known: bytes were read over at least a second of the window.
    [[nodiscard]] bool HasRate() const { return m_bHasRate; }
    /// Bytes a second, the mean over the last `RateWindow`; 0 without a rate.
    [[nodiscard]] double Rate() const { return m_fRate; }
    /// Whether the rate is steady enough for a time left.
    [[nodiscard]] bool IsSteady() const { return m_bSteady; }
    /// The time left at the present rate, in whole seconds rounded up; only when steady (and
    /// then 0 once done reaches total), -1 otherwise.
    [[nodiscard]] std::int64_t SecondsLeft() const;

    /// "1.2 GiB of 40 GiB" (`BytesText` of both).
    [[nodiscard]] std::string AmountText() const;
    /// "85 MiB/s"; empty without a rate.
    [[nodiscard]] std::string RateText() const;
    /// "about 3 min left" (`TimeLeftText`); empty when not steady or when all is read.
    [[nodiscard]] std::string TimeLeftText() const;
    /// The three joined by "; ", the empty ones left out: "1.2 GiB of 40 GiB; 85 MiB/s; about
    /// 3 min left".
    [[nodiscard]] std::string Text() const;

    /// A size in binary units as a person reads it: "0 bytes", "1 byte", "1023 bytes", then
    /// KiB, MiB, GiB, TiB, PiB, EiB with one decimal below 10 and none from 10 ("1.2 GiB",
    /// "40 GiB"), cut, never rounded up: a count of bytes read never shows more than was read.
    [[nodiscard]] static std::string BytesText(std::uint64_t nBytes);
    /// "about 40 s left" (seconds rounded up to a multiple of 5, at least 5), "about 3 min
    /// left" (below an hour, minutes rounded to the nearest, at least 1), "about 2 h 5 min
    /// left" or "about 2 h left". Negative: empty.
    [[nodiscard]] static std::string TimeLeftText(std::int64_t nSeconds);

private:
    struct CSample {
        CTime time;
        std::uint64_t nDone = 0;
        double fRate = 0; // the window's rate when it was taken, 0 before one is known
    };
    /// At most one sample per this much, so that a tick 60 times a second keeps few.
    static constexpr std::chrono::milliseconds SampleEvery{100};
    /// Enough samples for the window at `SampleEvery`, and one more at its start.
    static constexpr std::size_t MaxSamples = 64;

    void UpdatePermille();
    void TakeSample(CTime now);
    [[nodiscard]] const CSample& SampleAt(std::size_t nAge) const;

    std::uint64_t m_nTotal = 0;
    std::uint64_t m_nDone = 0;
    std::uint64_t m_nFiles = 0;
    int m_nPermille = 0;
    bool m_bFinished = false;
    /// The tick at which the first bytes were seen; unset (epoch) before.
    CTime m_firstRead{};
    bool m_bReading = false;
    CTime m_lastTick{};
    double m_fRate = 0;
    bool m_bHasRate = false;
    bool m_bSteady = false;
    /// The samples, a ring: newest at `m_nNewest`, `m_nSamples` of them.
    CSample m_samples[MaxSamples];
    std::size_t m_nNewest = 0;
    std::size_t m_nSamples = 0;
};
