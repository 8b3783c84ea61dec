#pragma once

#include <cstdint>
#include <span>

/// The three lists of results a store holds. A result is known by its number in its list: a
/// pair number (`Target`), a source number (`Source`: a source file with similar targets), an
/// unmatched number (`Unmatched`: a source file without one). Numbers count up from 0 in the
/// order of recording and stay the result's while it is in the store; a removal leaves a gap.
enum class EResultList : std::uint8_t { Source, Target, Unmatched };

/// What a list of results (an item model, a test) hears from the result store. The store tells
/// before results go and after they come, in batches, so that no list ever shows a result the
/// store has dropped, whoever asked for the change: a Reset, a new run, a search within results
/// or a file command. Calls come on the thread that changes the store; an observer must not
/// change the store from inside one.
class IResultObserver {
public:
    virtual ~IResultObserver() = default;

    /// Results `nFirst` up to, not including, `nEnd` of `list` were recorded and are in the
    /// store now (they may be looked at from here on).
    virtual void OnResultsAdded(EResultList list, std::uint32_t nFirst, std::uint32_t nEnd) = 0;
    /// Every result of every list is about to go; they can still be looked at during the call.
    virtual void OnResultsClearing() = 0;
    /// The given results of `list` (live ones, each once, ascending) are about to go; they can
    /// still be looked at during the call.
    virtual void OnResultsRemoving(EResultList list, std::span<const std::uint32_t> numbers) = 0;
};
