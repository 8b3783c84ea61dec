#pragma once

#include "engine/FilterPageState.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QTimeEdit;

/// What the Include and Exclude pages share: a modification-date window and a size test for
/// the source side, the target side or both, switched off as a whole by the all-files box.
/// Every change of a control is written into `m_state` at once, so a snapshot taken from it
/// always sees what the controls show.
///
/// Child controls carry object names ("allFiles", "side", "modifiedBetween", "dateFrom",
/// "timeFrom", "dateTo", "timeTo", "size", "relation", "bytes", and the labels "sideLabel",
/// "andLabel", "bytesLabel") for the frame and for tests.
class CFilterPage : public QWidget {
    Q_OBJECT

public:
    /// The state behind the controls; read it, but change it only through the page.
    CFilterPageState m_state;

    /// Back to all files with both tests unchecked; the combos, pickers and bytes text keep
    /// what they show.
    void Reset();

protected:
    /// `strAllFiles` is the caption of the all-files box, the only text that differs between
    /// the two pages.
    CFilterPage(const QString& strAllFiles, QWidget* pParent);

    /// Swallows Enter and Esc, so that a dialog around the page never takes them as OK or Cancel.
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    void OnAllFilesClicked();
    void OnModifiedBetweenClicked();
    void OnSizeClicked();
    /// Shows the three flags in their boxes and enables the controls the state allows.
    void ShowFlags();

    // Owned by the page through Qt.
    QComboBox* m_ctlSide;
    QLineEdit* m_ctlBytes;
    QComboBox* m_ctlSizeRelation;
    QTimeEdit* m_ctlTimeTo;
    QTimeEdit* m_ctlTimeFrom;
    QDateEdit* m_ctlDateTo;
    QDateEdit* m_ctlDateFrom;
    QCheckBox* m_ctlSize;
    QCheckBox* m_ctlModifiedBetween;
    QCheckBox* m_ctlAllFiles;
    // The labels beside the controls, enabled with them.
    QLabel* m_pSideLabel = nullptr;
    QLabel* m_pAndLabel = nullptr;
    QLabel* m_pBytesLabel = nullptr;
};
