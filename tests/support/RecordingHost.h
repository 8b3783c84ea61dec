#pragma once

#include "engine/SearchEngine.h"
#include "engine/SearchHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

/// A search host for tests: records what the run shows, answers "Interrupt the search?" from a
/// script, and can press Stop from inside a yield step.
class CRecordingHost : public ISearchHost {
public:
    CSearchEngine* m_pEngine = nullptr; // not owned
    /// Called at every pump; return true to press Stop there.
    std::function<bool()> m_pressStop;
    /// Called after each recorded target entry.
    std::function<void(const CFileEntry&)> m_onTarget;
    /// Called when a run starts, before the store is touched.
    std::function<void()> m_onRunStarting;
    /// Answers to the question, in order; Yes once they run out.
    std::vector<bool> m_answers;
    std::size_t m_nQuestions = 0;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_events;
    std::vector<int> m_progress;
    std::vector<std::string> m_readErrors;
    std::int64_t m_nCompletedSources = -1;
    std::int64_t m_nCompletedTargets = -1;
    int m_nPumps = 0;

    void OnRunStarting() override {
        m_events.push_back("starting");
        if (m_onRunStarting)
            m_onRunStarting();
    }
    void OnRunStateChanged(bool bRunning) override {
        m_events.push_back(bRunning ? "running" : "idle");
    }
    void OnRunEnded() override { m_events.push_back("ended"); }
    void OnNoCriterion() override { m_events.push_back("no-criterion"); }
    void FocusTree(std::int32_t nSide) override {
        m_events.push_back("focus " + std::to_string(nSide));
    }
    void OnCompareStarting() override { m_events.push_back("compare"); }
    void OnCompareFinished() override { m_events.push_back("compared"); }
    void OnRunCompleted(std::int64_t nSources, std::int64_t nTargets) override {
        m_nCompletedSources = nSources;
        m_nCompletedTargets = nTargets;
        m_events.push_back("completed");
    }
    void SetStatusText(std::string_view text) override {
        m_events.push_back("pane0 " + std::string(text));
    }
    void SetProgress(int nPosition) override { m_progress.push_back(nPosition); }
    void PumpMessages() override {
        ++m_nPumps;
        if (m_pressStop && m_pressStop() && m_pEngine)
            m_pEngine->OnStartStop({});
    }
    bool AskInterrupt() override {
        const bool bYes = m_nQuestions < m_answers.size() ? m_answers[m_nQuestions] : true;
        ++m_nQuestions;
        return bYes;
    }
    void ShowMessage(EMessageKind kind, std::string_view text) override {
        m_messages.push_back((kind == EMessageKind::Stop ? "stop: " : "info: ") +
                             std::string(text));
    }
    void OnReadError(std::string_view message) override { m_readErrors.emplace_back(message); }
    void OnTargetRecorded(const CFileEntry& entry) override {
        if (m_onTarget)
            m_onTarget(entry);
    }
};

/// The pairs of a store as "source -> target" with paths relative to `root`, in record order.
inline std::vector<std::string> PairsOf(const CResultStore& store, const std::string& root) {
    std::vector<std::string> pairs;
    const auto strip = [&root](const std::string& path) {
        return path.compare(0, root.size() + 1, root + "/") == 0 ? path.substr(root.size() + 1)
                                                                 : path;
    };
    CFileEntry source;
    CFileEntry target;
    for (const std::uint32_t nPair : store.LiveNumbers(EResultList::Target)) {
        store.Entry(EResultList::Target, nPair, target);
        store.Entry(EResultList::Source, static_cast<std::uint32_t>(target.m_nSourceNumber),
                    source);
        pairs.push_back(strip(source.m_strPath) + " -> " + strip(target.m_strPath));
    }
    return pairs;
}

/// A search engine over a temporary tree, with a recording host and every yield step pumping.
class CEngineTest : public ::testing::Test {
protected:
    CEngineTest() {
        m_engine.SetPumpInterval(std::chrono::nanoseconds(0));
        m_host.m_pEngine = &m_engine;
    }

    /// The pairs of the store, relative to the tree.
    [[nodiscard]] std::vector<std::string> Pairs() const {
        return PairsOf(m_engine.Store(), m_tree.Root());
    }
    /// Roots given relative to the tree.
    [[nodiscard]] CSearchRoots Roots(const std::vector<std::string>& sources,
                                     const std::vector<std::string>& targets) const {
        CSearchRoots roots;
        for (const auto& s : sources)
            roots.source.push_back(m_tree.Path(s));
        for (const auto& t : targets)
            roots.target.push_back(m_tree.Path(t));
        return roots;
    }

    CTempTree m_tree;
    CSearchOptions m_options;
    CFilterPageState m_include;
    CFilterPageState m_exclude;
    CRecordingHost m_host;
    CSearchEngine m_engine{m_host, m_options, m_include, m_exclude};
};
