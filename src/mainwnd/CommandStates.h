#pragma once

#include <cstdint>
#include <initializer_list>

/// What the window is doing, as the enabled state of its commands sees it: one value at a
/// time. A run and a file command never overlap (each refuses to start during the other); the
/// view of the files without a match is part of the value only while nothing else holds the
/// lists, since a file command refuses the same commands whatever the view.
enum class EFrameState : std::uint8_t {
    /// No run, no file command; the lists show the similar files (or nothing yet).
    Idle,
    /// No run, no file command; the source list shows the source files without a match.
    ShowingUnmatched,
    /// A search runs (inside Start); the lists show the similar files as they come.
    Running,
    /// A search runs while the source list shows the files without a match.
    RunningShowingUnmatched,
    /// A delete, move, copy or link replacement runs: it holds the lists and the entries of
    /// their rows, and nothing may change them until it has ended.
    FileCommand,
};

/// The facts besides the state that a command may need, one bit each: what the trees and the
/// lists hold at this moment. None of them changes what the window is doing.
enum class EFrameFact : std::uint32_t {
    None = 0,
    /// Both trees have a checked folder (a search has something to compare).
    BothTreesChecked = 1u << 0,
    /// At least one tree has a checked folder (Reset has something to clear).
    AnyTreeChecked = 1u << 1,
    /// The current item of the source (target) tree has a parent to go up to.
    SourceTreeHasParent = 1u << 2,
    TargetTreeHasParent = 1u << 3,
    /// The list whose checks the check commands change (the target list, or the files without
    /// a match while they are shown) has rows; some of them are checked; some are selected.
    CheckListHasRows = 1u << 4,
    CheckListHasChecks = 1u << 5,
    CheckListHasSelection = 1u << 6,
    /// The model of the similar source files has rows (whichever view is shown).
    SimilarSourcesFound = 1u << 7,
    /// The source (target) view shows rows; the target view may be sorted now.
    SourceViewHasRows = 1u << 8,
    TargetViewHasRows = 1u << 9,
    TargetViewSortable = 1u << 10,
};

/// A set of `EFrameFact` bits.
class CFrameFacts {
public:
    constexpr CFrameFacts() = default;
    constexpr CFrameFacts(std::initializer_list<EFrameFact> facts) {
        for (const EFrameFact fact : facts)
            m_nBits |= static_cast<std::uint32_t>(fact);
    }
    constexpr void Set(EFrameFact fact, bool bHolds) {
        if (bHolds)
            m_nBits |= static_cast<std::uint32_t>(fact);
        else
            m_nBits &= ~static_cast<std::uint32_t>(fact);
    }
    /// Whether every fact of `needed` holds here.
    [[nodiscard]] constexpr bool Has(CFrameFacts needed) const {
        return (m_nBits & needed.m_nBits) == needed.m_nBits;
    }
    [[nodiscard]] constexpr bool Has(EFrameFact fact) const { return Has(CFrameFacts{fact}); }

private:
    std::uint32_t m_nBits = 0;
};

/// The one table of the window's commands: for each command number (`TovCommand::ECommand`),
/// the states in which it may run and the facts it needs to be enabled. `CMainFrame`'s
/// UpdateCommandStates enables each action from this table only, and every handler that
/// changes the lists, the store or the disk asks `IsAllowedIn` before it does anything, so
/// that a command fired anyway (a shortcut queued before the state changed, a click let
/// through by a yield step) is refused in a state the table excludes.
///
/// A command not in the table is enabled in every state and needs nothing: the commands of the
/// window itself (Exit, About, help, the list appearance switches, the next pane).
namespace TovCommandStates {

/// Whether command `nCommand` may run in `state`, whatever the facts. Asked by the handlers:
/// a command whose facts do not hold does nothing on its own (there is nothing to check,
/// delete or sort), or says why (Start without checked folders).
[[nodiscard]] bool IsAllowedIn(int nCommand, EFrameState state);

/// Whether command `nCommand` is enabled in `state` with `facts`: allowed in the state and
/// every fact it needs holds.
[[nodiscard]] bool IsEnabled(int nCommand, EFrameState state, CFrameFacts facts);

/// Whether `nCommand` has a row of its own in the table; the commands of the window itself
/// have none.
[[nodiscard]] bool IsListed(int nCommand);

/// The table's row of the Search Within Results box of the Options page: no command, but it
/// narrows the results at the next Start and follows the same rule as the commands that change
/// the lists.
inline constexpr int SearchWithinResultsBox = -1;

} // namespace TovCommandStates
