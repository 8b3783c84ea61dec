#pragma once

#include "engine/CheckRules.h"

#include <QDialog>
#include <QTimer>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;

/// "Check Targets": builds a `CCheckRule` from its controls and shows, as the user changes
/// them, how many target rows the rule would check, uncheck or add. The dialog only computes:
/// after `exec()` returns Accepted, the caller applies `Result()` in `Rule().m_eMode` in one
/// batch (`ApplyRuleResult`); Cancel leaves everything. OK stores the rule in the profile
/// (`ProfileSection`/`ProfileEntry`, the `CCheckRule::ToString` form) and the next dialog
/// starts from it; a stored rule that does not parse is passed over.
///
/// Child controls carry object names for tests: the modes "modeCheck", "modeUncheck",
/// "modeAdd"; the condition boxes "time", "name", "folder", "place", "pattern", "sizeAtLeast",
/// "sizeAtMost", "extensions", "leaveOne"; their fields "timeRelation", "nameRelation",
/// "folderRelation", "placeRelation", "placePath", "browse", "patternText", "sizeAtLeastValue",
/// "sizeAtLeastUnit", "sizeAtMostValue", "sizeAtMostUnit", "extensionsText", "leaveOneOrder";
/// the lines "count" and "error".
class CCheckTargetsDlg : public QDialog {
    Q_OBJECT

public:
    /// Picks a folder for the place condition: the parent for its window and the folder the
    /// field holds now (may be empty); the chosen folder as bytes, or nullopt for Cancel.
    using FolderChooser =
        std::function<std::optional<std::string>(QWidget* pParent, const std::string& strStart)>;

    inline static const QString ProfileSection = QStringLiteral("CheckTargets");
    inline static const QString ProfileEntry = QStringLiteral("Rule");
    /// Above this many rows a keystroke in a text field does not count the rows again (the
    /// engine takes about a tenth of a second for half a million); leaving the field, Enter in
    /// it, and every box, button and list still do.
    static constexpr std::size_t LiveTypingRows = 100'000;
    /// The least time between two counts while the user changes the rule.
    static constexpr int CountDelayMs = 100;

    /// `rows` is not owned and must outlive the dialog; `checked` (the checks by row now, empty
    /// for none) is copied. Reads the profile for the last rule and counts it at once.
    CCheckTargetsDlg(const ICheckRows& rows, const std::vector<bool>& checked,
                     QWidget* pParent = nullptr);
    /// Cuts the controls off from the dialog before they go (see the source).
    ~CCheckTargetsDlg() override;

    /// The rule as the controls show it (a condition whose box is off is `Any`); after OK, the
    /// rule that `Result()` was computed from.
    [[nodiscard]] CCheckRule Rule() const;
    /// What the rule does to the rows: valid after OK; empty before.
    [[nodiscard]] const CRuleResult& Result() const { return m_result; }

    /// Replaces the folder dialog of Browse (by default the toolkit's folder dialog): the frame
    /// gives its Select the Folder dialog, a test its own answer.
    void SetFolderChooser(FolderChooser chooser) { m_chooser = std::move(chooser); }
    /// Sets the row count above which typing does not count (`LiveTypingRows` by default).
    void SetLiveTypingRows(std::size_t nRows) { m_nLiveTypingRows = nRows; }

    /// Counts now if a count is due (a test need not wait for the timer).
    void FlushCount();

    /// OK: counts the rule once more on the rows as they are, keeps the result and the rule in
    /// the profile, and closes. A rule the engine refuses keeps the dialog open with its message.
    void accept() override;

private:
    /// Two fields of a size condition: a whole number and its unit.
    struct CSizeFields {
        QCheckBox* pBox = nullptr;
        QLineEdit* pValue = nullptr;
        QComboBox* pUnit = nullptr;
    };

    void BuildControls();
    /// Shows `rule` in the controls (from the profile).
    void ShowRule(const CCheckRule& rule);
    /// Enables the fields of the conditions that are on.
    void EnableFields();
    /// After any change: validates at once (the OK button and the error line) and, if
    /// `bCount`, asks for a count no sooner than `CountDelayMs` after the last one.
    void OnChanged(bool bCount);
    /// A keystroke in a text field: validates, and counts only for lists of live size.
    void OnTyped();
    void OnBrowse();
    void Count();
    /// Builds the rule from the controls; false with a message for a field the rule cannot
    /// take (an empty or too large size, no extension) or a rule `Validate` refuses.
    bool RuleFromControls(CCheckRule& rule, QString& strError) const;
    /// A size field's value in bytes; nullopt with a message when empty or too large.
    static std::optional<std::uint64_t> SizeOf(const CSizeFields& fields, const QString& strName,
                                               QString& strError);
    static void ShowSize(const CSizeFields& fields, std::optional<std::uint64_t> nSize);

    const ICheckRows& m_rows; // not owned: the caller's list
    std::vector<bool> m_checked;
    CRuleResult m_result;
    /// The rule of the last OK; what `Rule()` gives after it.
    std::optional<CCheckRule> m_acceptedRule;
    FolderChooser m_chooser;
    std::size_t m_nLiveTypingRows = LiveTypingRows;
    /// The chosen folder's exact bytes, while the field still shows what Browse put there (a
    /// name that is not UTF-8 does not survive the field's text).
    std::string m_strChosenPlace;
    QString m_strChosenPlaceText;
    QTimer m_timerCount;
    bool m_bCountDue = false;
    /// The controls are being set from a rule: their signals are no change of the user's.
    bool m_bShowing = false;

    // Owned by the dialog through Qt.
    QScrollArea* m_pScroll = nullptr;
    QButtonGroup* m_pModes = nullptr;
    QRadioButton* m_btnCheck = nullptr;
    QRadioButton* m_btnUncheck = nullptr;
    QRadioButton* m_btnAdd = nullptr;
    QCheckBox* m_chkTime = nullptr;
    QComboBox* m_cboTime = nullptr;
    QCheckBox* m_chkName = nullptr;
    QComboBox* m_cboName = nullptr;
    QCheckBox* m_chkFolder = nullptr;
    QComboBox* m_cboFolder = nullptr;
    QCheckBox* m_chkPlace = nullptr;
    QComboBox* m_cboPlace = nullptr;
    QLineEdit* m_editPlace = nullptr;
    QPushButton* m_btnBrowse = nullptr;
    QCheckBox* m_chkPattern = nullptr;
    QLineEdit* m_editPattern = nullptr;
    CSizeFields m_sizeAtLeast;
    CSizeFields m_sizeAtMost;
    QCheckBox* m_chkExtensions = nullptr;
    QLineEdit* m_editExtensions = nullptr;
    QCheckBox* m_chkLeaveOne = nullptr;
    QComboBox* m_cboLeaveOne = nullptr;
    QLabel* m_pCount = nullptr;
    QLabel* m_pError = nullptr;
    QDialogButtonBox* m_pButtons = nullptr;
};
