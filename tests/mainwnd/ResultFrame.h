#pragma once

// What the tests of the result lists share: scripted answers for the message boxes and a shown
// frame whose two trees have a source and a target folder of a temporary tree checked.

#include "mainwnd/TovRightView.h"
#include "mainwnd/FileCommands.h"
#include "mainwnd/MainFrame.h"
#include "mainwnd/ResultViews.h"
#include "mainwnd/SearchSession.h"
#include "mainwnd/StartBar.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "options/OptionsPage.h"
#include "options/OptionsTabDlg.h"
#include "results/FileListModel.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "support/TempTree.h"
#include "ui/MessageBox.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <string>
#include <vector>

namespace TovTest {

/// Answers every message box from a script (then Ok or No) and keeps what was asked; the
/// previous hook comes back when it goes.
class CScriptedAnswers {
public:
    explicit CScriptedAnswers(std::vector<QMessageBox::StandardButton> answers = {})
        : m_answers(std::move(answers)) {
        m_previous = TovMessageBox::SetAnswerHook([this](const TovMessageBox::CRequest& request) {
            m_requests.push_back(request);
            if (m_nNext < m_answers.size())
                return m_answers[m_nNext++];
            return request.buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
        });
    }
    ~CScriptedAnswers() { TovMessageBox::SetAnswerHook(m_previous); }
    CScriptedAnswers(const CScriptedAnswers&) = delete;
    CScriptedAnswers& operator=(const CScriptedAnswers&) = delete;

    std::vector<TovMessageBox::CRequest> m_requests;

private:
    std::vector<QMessageBox::StandardButton> m_answers;
    std::size_t m_nNext = 0;
    TovMessageBox::AnswerHook m_previous;
};

/// A shown frame over `tree` with the folders `pSource` and `pTarget` as its two drives, the
/// first checked in the source tree and the second in the target tree, and Name as the only
/// criterion.
inline std::unique_ptr<CMainFrame> NewFrame(const CTempTree& tree, const char* pSource,
                                            const char* pTarget) {
    const std::vector<CDriveInfo> drives = {
        {tree.Path(pSource), "Source", EDriveType::Fixed},
        {tree.Path(pTarget), "Target", EDriveType::Fixed},
    };
    auto pFrame = std::make_unique<CMainFrame>(drives);
    pFrame->show();
    if (!QTest::qWaitForWindowExposed(pFrame.get()))
        qFatal("the frame was not shown");
    CFolderTreeCtrl& source = pFrame->LeftSourceView().m_wndTree;
    CFolderTreeCtrl& target = pFrame->LeftTargetView().m_wndTree;
    source.SetCheck(source.topLevelItem(0), true);
    target.SetCheck(target.topLevelItem(1), true);
    QCheckBox* pName = pFrame->OptionsTab().m_pOptionsPage->Box(CSearchOptions::Name);
    if (!pName->isChecked())
        pName->click();
    if (!pFrame->OptionsTab().m_pOptionsPage->m_options.HasCriterion())
        qFatal("Name could not be chosen");
    return pFrame;
}

/// Runs a search through the Start button and answers its summary; returns whether it showed
/// exactly one message.
inline bool RunSearch(CMainFrame& frame) {
    CScriptedAnswers answers;
    QTest::mouseClick(frame.StartBar().StartButton(), Qt::LeftButton);
    return answers.m_requests.size() == 1 && !frame.IsRunning();
}

/// The paths of a list's rows, relative to `strRoot` + "/".
inline QStringList RowsOf(const CFileListModel& model, const std::string& strRoot) {
    QStringList rows;
    const QString strPrefix = QString::fromStdString(strRoot) + QLatin1Char('/');
    for (int nRow = 0; nRow < model.rowCount(); ++nRow) {
        QString strPath = QString::fromUtf8(
            model.data(model.index(nRow, 0), CFileListModel::RolePathBytes).toByteArray());
        if (strPath.startsWith(strPrefix))
            strPath.remove(0, strPrefix.size());
        rows.append(strPath);
    }
    return rows;
}

/// The paths of a list's selected rows, in row order, as `RowsOf` gives them.
inline QStringList SelectedRowsOf(const CTovRightView& view, const std::string& strRoot) {
    const QStringList all = RowsOf(*view.Model(), strRoot);
    QStringList selected;
    const QItemSelectionModel* pSelection = view.ListView()->selectionModel();
    for (int nRow = 0; nRow < all.size(); ++nRow)
        if (pSelection->isRowSelected(nRow, {}))
            selected.append(all[nRow]);
    return selected;
}

/// Makes `nRow` the source list's current and only selected row, as a click does.
inline void FocusSourceRow(CMainFrame& frame, int nRow) {
    CResultListView* pList = frame.RightSourceView().ListView();
    pList->selectionModel()->setCurrentIndex(frame.Session().SourceModel().index(nRow, 0),
                                             QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
}

} // namespace TovTest
