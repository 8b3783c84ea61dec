#pragma once

#include "engine/PathPatterns.h"

#include <QString>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

/// The "Leave out" tab, next to Exclude: patterns of names and of paths below the roots
/// (`CPathPatterns`) that both sets leave out, a folder that matches not even entered. A line
/// edit where one is typed ("pattern"), Add ("addPattern", Enter in the field too), Remove
/// ("removePattern", Delete in the list too), Restore Defaults ("restoreDefaults"), a hint of
/// what the patterns match ("leaveOutHint") and in its place, right below the field, why a
/// pattern was refused ("leaveOutMessage", hidden while there is none), and the list
/// ("leftOut").
///
/// The list is a lasting choice, kept in the profile ("Settings"/"LeaveOut", the patterns one a
/// line) at every change; Reset leaves it. A profile without the key (the first start, or one
/// written before the list existed) gets the defaults; a stored empty value is a list the user
/// emptied, and stays empty. A stored pattern that no longer compiles is dropped from the list
/// and named in the message; a value that cannot be read at all gives the defaults, and the
/// message says so. Neither rewrites the profile until the user changes the list.
class CLeaveOutPage : public QWidget {
    Q_OBJECT

public:
    /// Reads the list from the profile.
    explicit CLeaveOutPage(QWidget* pParent = nullptr);

    /// The list as the page shows it, compiled; what a run leaves out.
    [[nodiscard]] const CPathPatterns& LeftOut() const { return m_leftOut; }
    /// The text of the message below the field, empty while there is none.
    [[nodiscard]] QString Message() const;

    /// Adds what the field holds, as Add does: on success the field is emptied and the new
    /// pattern selected. A bad pattern, one with a line break (the profile keeps one a line) or
    /// one the list holds already is refused, with the reason in the message and the field as
    /// it was; an empty field does nothing. True when the list grew.
    bool AddTyped();
    /// Removes the selected patterns, as Remove and Delete do; the one after them becomes
    /// current. Nothing selected, nothing happens.
    void RemoveSelected();
    /// Puts back the defaults that are missing: the list becomes the defaults in their order,
    /// followed by the user's own patterns in theirs.
    void RestoreDefaults();

signals:
    /// The list has changed (and is stored).
    void LeftOutChanged();

protected:
    /// Swallows Enter and Esc, so that a dialog around the page never takes them as OK or Cancel.
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    /// Reads "Settings"/"LeaveOut" into `m_leftOut`, and says in the message what it dropped.
    void ReadStored();
    /// Writes the list to the profile and tells the owner.
    void OnListChanged();
    /// Fills the list widget from `m_leftOut`, selecting the pattern at `nCurrent` if there is one.
    void ShowList(int nCurrent);
    void ShowMessage(const QString& strMessage);
    /// Enables Add, Remove and Restore Defaults for what the field, the selection and the list
    /// hold.
    void UpdateButtons();

    CPathPatterns m_leftOut;

    // Owned by the page through Qt.
    QLineEdit* m_pPatternEdit;
    QPushButton* m_pAddButton;
    QPushButton* m_pRemoveButton;
    QPushButton* m_pRestoreButton;
    QLabel* m_pHint;
    QLabel* m_pMessage;
    QListWidget* m_pList;
};
