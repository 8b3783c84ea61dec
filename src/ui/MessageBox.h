#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

/// Every message box of the program: owned by the main window (or the given owner) and
/// captioned "Tov". Tests replace the user's answer through `SetAnswerHook`, since nobody is
/// there to click; everything else about the box (text, icon, buttons) reaches the hook.
namespace TovMessageBox {

/// The caption of every message box.
inline const char* const Caption = "Tov";

/// What a test sees of a box that would have been shown, and answers in the user's place.
struct CRequest {
    QWidget* pOwner;
    QMessageBox::Icon icon;
    QString strText;
    QMessageBox::StandardButtons buttons;
    /// The box's details (a long list the user can open), empty for most boxes.
    QString strDetails = {};
};
using AnswerHook = std::function<QMessageBox::StandardButton(const CRequest&)>;

/// Shows a modal box and returns the button pressed (or the hook's answer).
QMessageBox::StandardButton Show(QWidget* pOwner, QMessageBox::Icon icon, const QString& strText,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok);

/// A box with OK whose details hold a long list (one line an item), for what a command over
/// many files has to tell about many of them at once.
void ShowWithDetails(QWidget* pOwner, QMessageBox::Icon icon, const QString& strText,
                     const QString& strDetails);

/// A question with Yes and No and the question icon; true for Yes.
bool Ask(QWidget* pOwner, const QString& strText);

/// A refusal with OK and the stop (critical) icon.
void Refuse(QWidget* pOwner, const QString& strText);

/// Installs a hook that answers instead of the user; an empty hook shows real boxes again.
/// Returns the previous hook.
AnswerHook SetAnswerHook(AnswerHook hook);

} // namespace TovMessageBox
