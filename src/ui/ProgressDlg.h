#pragma once

#include <QDialog>
#include <QString>

#include <cstddef>

class QLabel;
class QProgressBar;
class QPushButton;

/// The window of a running delete, move or copy: what the command does, "3 of 120 files", a
/// bar and a Cancel button. It is modal to its owner's window while it is shown, so that the
/// frame takes no mouse or key input during the command; the frame's own commands are refused
/// besides. The window processes no events itself: the command's progress step does, and asks
/// `IsCancelled` afterwards.
///
/// Cancel, Esc and the window's close box all ask the command to stop after the current file;
/// the window then says so and stays until its owner hides or destroys it.
class CProgressDlg : public QDialog {
    Q_OBJECT

public:
    /// A hidden window owned by `pParent`, with `strCaption` as its title ("Delete Checked
    /// Files") and `strAction` as its first line ("Deleting the checked files").
    CProgressDlg(const QString& strCaption, const QString& strAction, QWidget* pParent);

    /// Shows `strStage` as the first line instead of the command's action ("Comparing the
    /// checked files with their sources"), or the action again for an empty text; once the
    /// window was cancelled it keeps saying that it stops.
    void SetStage(const QString& strStage);
    [[nodiscard]] QString ActionText() const;

    /// Shows "`nDone` of `nTotal` files" and the bar; nTotal 0 shows an empty bar.
    void SetProgress(std::size_t nDone, std::size_t nTotal);

    /// True once Cancel was pressed (or `Cancel` called): the command stops after the current
    /// file. It stays true for the life of the window.
    [[nodiscard]] bool IsCancelled() const { return m_bCancelled; }
    /// What Cancel does: marks the window cancelled, says that the command stops after the
    /// current file and disables the button. Again does nothing.
    void Cancel();

    /// The count line and the Cancel button, for tests and assistive tools.
    [[nodiscard]] QString CountText() const;
    [[nodiscard]] QPushButton* CancelButton() const { return m_pCancel; }

    /// Esc and the close box: Cancel, and the window stays.
    void reject() override;

private:
    QString m_strAction;
    QLabel* m_pAction;
    QLabel* m_pCount;
    QProgressBar* m_pBar;
    QPushButton* m_pCancel;
    bool m_bCancelled = false;
};
