#include "engine/ProgressMeter.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

void CProgressMeter::Start(CTime now, std::uint64_t nTotal) {
    *this = CProgressMeter();
    m_nTotal = nTotal;
    m_lastTick = now;
}

void CProgressMeter::SetTotal(std::uint64_t nTotal) {
    m_nTotal = std::max(nTotal, m_nDone);
    UpdatePermille();
}

void CProgressMeter::Update(std::uint64_t nDone, CTime now) {
    now = std::max(now, m_lastTick);
    m_lastTick = now;
    m_nDone = std::max(nDone, m_nDone);
    m_nTotal = std::max(m_nTotal, m_nDone);
    UpdatePermille();
    if (!m_bReading) {
        // The rate counts from the first bytes: the time spent listing or planning before
        // them says nothing of how fast the reading goes.
        if (m_nDone == 0)
            return;
        m_bReading = true;
        m_firstRead = now;
        m_samples[0] = {now, m_nDone, 0};
        m_nNewest = 0;
        m_nSamples = 1;
        return;
    }
    if (now - SampleAt(0).time >= SampleEvery)
        TakeSample(now);
}

void CProgressMeter::Finish(CTime now) {
    m_lastTick = std::max(now, m_lastTick);
    m_nDone = m_nTotal = std::max(m_nTotal, m_nDone);
    m_bFinished = true;
    m_nPermille = 1000;
}

void CProgressMeter::UpdatePermille() {
    if (m_bFinished || m_nTotal == 0)
        return;
    // Done and total reach 2^64: the share in floating point, cut so that 1000 means all.
    const int nNow = m_nDone >= m_nTotal
                         ? 1000
                         : std::min(999, static_cast<int>(static_cast<double>(m_nDone) * 1000.0 /
                                                          static_cast<double>(m_nTotal)));
    m_nPermille = std::max(m_nPermille, nNow);
}

const CProgressMeter::CSample& CProgressMeter::SampleAt(std::size_t nAge) const {
    return m_samples[(m_nNewest + MaxSamples - nAge) % MaxSamples];
}

void CProgressMeter::TakeSample(CTime now) {
    m_nNewest = (m_nNewest + 1) % MaxSamples;
    m_nSamples = std::min(m_nSamples + 1, MaxSamples);
    CSample& sample = m_samples[m_nNewest];
    sample = {now, m_nDone, 0};
    // The oldest sample inside the window: the mean is over as much of it as there is.
    std::size_t nOldest = m_nSamples - 1;
    while (nOldest > 1 && now - SampleAt(nOldest).time > RateWindow)
        --nOldest;
    const CSample& oldest = SampleAt(nOldest);
    const std::chrono::duration<double> span = now - oldest.time;
    m_bHasRate = span >= std::chrono::seconds(1);
    m_fRate = m_bHasRate ? static_cast<double>(m_nDone - oldest.nDone) / span.count() : 0.0;
    sample.fRate = m_fRate;
    if (!m_bHasRate || m_fRate <= 0 || now - m_firstRead < MinSteady) {
        // Too early, or nothing read for the whole window: a stall, whose end nobody can tell.
        m_bSteady = false;
        return;
    }
    // The rates of the last span agree: the time left will not jump about. Once steady, a
    // wider spread is borne, so that the estimate does not come and go with small changes.
    double fLow = m_fRate;
    double fHigh = m_fRate;
    for (std::size_t nAge = 1; nAge < m_nSamples; ++nAge) {
        const CSample& older = SampleAt(nAge);
        if (now - older.time > StableSpan)
            break;
        if (older.fRate <= 0) {
            m_bSteady = false;
            return;
        }
        fLow = std::min(fLow, older.fRate);
        fHigh = std::max(fHigh, older.fRate);
    }
    m_bSteady = fHigh <= fLow * (m_bSteady ? UnsteadyRatio : StableRatio);
}

std::int64_t CProgressMeter::SecondsLeft() const {
    if (!m_bSteady || m_bFinished)
        return m_bFinished ? 0 : -1;
    const double fLeft = static_cast<double>(m_nTotal - m_nDone) / m_fRate;
    // A rate of bytes a second over a total of at most 2^64 bytes stays far from the range's
    // end only when the rate is not tiny: cut at a century.
    constexpr double Century = 100.0 * 365 * 24 * 3600;
    const double fBounded = std::min(fLeft, Century);
    const auto nWhole = static_cast<std::int64_t>(fBounded);
    return static_cast<double>(nWhole) < fBounded ? nWhole + 1 : nWhole;
}

std::string CProgressMeter::AmountText() const {
    return BytesText(m_nDone) + " of " + BytesText(m_nTotal);
}

std::string CProgressMeter::RateText() const {
    if (!m_bHasRate)
        return {};
    return BytesText(static_cast<std::uint64_t>(m_fRate)) + "/s";
}

std::string CProgressMeter::TimeLeftText() const {
    if (m_nDone >= m_nTotal)
        return {};
    return TimeLeftText(SecondsLeft());
}

std::string CProgressMeter::Text() const {
    std::string text = AmountText();
    for (const std::string& part : {RateText(), TimeLeftText()}) {
        if (part.empty())
            continue;
        text += "; ";
        text += part;
    }
    return text;
}

std::string CProgressMeter::BytesText(std::uint64_t nBytes) {
    if (nBytes < 1024)
        return std::to_string(nBytes) + (nBytes == 1 ? " byte" : " bytes");
    static constexpr const char* Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t nUnit = 0;
    std::uint64_t nScale = 1024; // bytes in one of Units[nUnit]
    while (nUnit + 1 < std::size(Units) && nBytes / nScale >= 1024) {
        ++nUnit;
        nScale *= 1024;
    }
    // Integer arithmetic, so that the cut is exact: tenths of the unit, rounded down.
    const std::uint64_t nWhole = nBytes / nScale;
    char text[32];
    if (nWhole >= 10) {
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(nWhole),
                      Units[nUnit]);
    } else {
        // The remainder is below 2^60, so ten of it still fit in 64 bits.
        const std::uint64_t nTenth = (nBytes % nScale) * 10 / nScale;
        std::snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(nWhole),
                      static_cast<unsigned long long>(nTenth), Units[nUnit]);
    }
    return text;
}

std::string CProgressMeter::TimeLeftText(std::int64_t nSeconds) {
    if (nSeconds < 0)
        return {};
    char text[48];
    if (nSeconds < 60) {
        const std::int64_t nShown = std::max<std::int64_t>(5, (nSeconds + 4) / 5 * 5);
        if (nShown < 60) {
            std::snprintf(text, sizeof text, "about %lld s left", static_cast<long long>(nShown));
            return text;
        }
    }
    const std::int64_t nMinutes = std::max<std::int64_t>(1, (nSeconds + 30) / 60);
    if (nMinutes < 60) {
        std::snprintf(text, sizeof text, "about %lld min left", static_cast<long long>(nMinutes));
    } else if (nMinutes % 60 == 0) {
        std::snprintf(text, sizeof text, "about %lld h left",
                      static_cast<long long>(nMinutes / 60));
    } else {
        std::snprintf(text, sizeof text, "about %lld h %lld min left",
                      static_cast<long long>(nMinutes / 60), static_cast<long long>(nMinutes % 60));
    }
    return text;
}
