#include "support/NestedLoopReference.h"

#include "engine/SetWalker.h"
#include "engine/Similarity.h"
#include "support/FileContent.h"

namespace TovTest {

CNestedLoopResult NestedLoop(const CSearchOptions& options, const CFilterPageState& include,
                             const CFilterPageState& exclude, const CSearchRoots& roots,
                             const std::string& root) {
    CFileSet sources;
    CFileSet targets;
    CSetWalker walker([] { return true; }, [](std::string_view) {});
    walker.Walk(roots.source, sources);
    walker.Walk(roots.target, targets);
    CFilterSettings in;
    CFilterSettings ex;
    include.Snapshot(in);
    exclude.Snapshot(ex);
    CNestedLoopResult result;
    const auto strip = [&root](const std::string& path) { return path.substr(root.size() + 1); };
    for (std::size_t i = 0; i < sources.Count(); ++i) {
        const CFileFacts s = FactsOf(sources, i);
        // Empty files hold no content: a search by content leaves them out unless asked.
        const bool bEmptyOut = options.LeavesOutEmptyFiles();
        if (!TakesPart(in, ex, SourceSide, s.timeModified, s.nSize) || (bEmptyOut && s.nSize == 0))
            continue;
        bool bMatched = false;
        for (std::size_t j = 0; j < targets.Count(); ++j) {
            const CFileFacts t = FactsOf(targets, j);
            if (!TakesPart(in, ex, TargetSide, t.timeModified, t.nSize) ||
                (bEmptyOut && t.nSize == 0))
                continue;
            if (!MatchesCheapCriteria(options, s, t))
                continue;
            if (options.m_bContent && Content(sources.Path(i)) != Content(targets.Path(j)))
                continue;
            result.pairs.push_back(strip(sources.Path(i)) + " -> " + strip(targets.Path(j)));
            bMatched = true;
        }
        if (!bMatched)
            result.unmatched.push_back(strip(sources.Path(i)));
    }
    return result;
}

} // namespace TovTest
