// Check Targets: a rule over the target rows the list shows, counted in its dialog and applied
// to the checks in one batch.

#include "mainwnd/MainFrame.h"

#include "engine/CheckRules.h"
#include "engine/SearchEngine.h"
#include "engine/StoreCheckRows.h"
#include "results/FileListModel.h"
#include "selection/SelectFolderDlg.h"
#include "ui/CheckTargetsDlg.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

void CMainFrame::OnCheckTargets() {
    // The action is disabled then; a shortcut queued before that must not get through. A run
    // adds rows under the rule, a file command holds the list, and while the files without a
    // match are shown the target list shows nothing.
    if (IsRunning() || m_bFileOperation || m_bShowUnmatched)
        return;
    CFileListModel& model = *m_pTargetModel;
    if (model.rowCount() == 0)
        return;

    // The rule sees the rows the list shows (Show Related shows one source's), in pair order.
    const std::span<const std::uint32_t> shown = model.Numbers();
    const CStoreCheckRows rows(m_pEngine->Store(),
                               std::vector<std::uint32_t>(shown.begin(), shown.end()));
    std::vector<std::uint32_t> checkedNumbers = model.CheckedNumbers();
    std::sort(checkedNumbers.begin(), checkedNumbers.end());
    std::vector<bool> checked(rows.RowCount(), false);
    for (std::size_t nRow = 0; nRow < rows.RowCount(); ++nRow)
        checked[nRow] =
            std::binary_search(checkedNumbers.begin(), checkedNumbers.end(), rows.PairOf(nRow));

    CCheckTargetsDlg dialog(rows, checked, this);
    dialog.SetFolderChooser(
        [this](QWidget* pParent, const std::string&) -> std::optional<std::string> {
            CSelectFolderDlg chooser(m_arrDrives, pParent);
            if (chooser.exec() != QDialog::Accepted || chooser.Path().empty())
                return std::nullopt;
            return chooser.Path();
        });
    // The dialog is modal to the frame: no run, command or refill changes the rows meanwhile.
    if (dialog.exec() != QDialog::Accepted)
        return;

    std::vector<bool> after = checked;
    ApplyRuleResult(dialog.Rule().m_eMode, dialog.Result(), rows.RowCount(), after);
    std::vector<std::uint32_t> toCheck;
    std::vector<std::uint32_t> toUncheck;
    for (std::size_t nRow = 0; nRow < rows.RowCount(); ++nRow) {
        if (after[nRow] == checked[nRow])
            continue;
        (after[nRow] ? toCheck : toUncheck).push_back(rows.PairOf(nRow));
    }
    model.SetNumberChecks(toCheck, toUncheck);
    UpdateCommandStates();
}
