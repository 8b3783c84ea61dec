#include "ui/MessageBox.h"

#include <utility>

namespace TovMessageBox {

namespace {
AnswerHook& Hook() {
    static AnswerHook hook;
    return hook;
}
} // namespace

QMessageBox::StandardButton Show(QWidget* pOwner, QMessageBox::Icon icon, const QString& strText,
                                 QMessageBox::StandardButtons buttons) {
    if (Hook())
        return Hook()(CRequest{pOwner, icon, strText, buttons});
    QMessageBox box(icon, QString::fromLatin1(Caption), strText, buttons, pOwner);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowWithDetails(QWidget* pOwner, QMessageBox::Icon icon, const QString& strText,
                     const QString& strDetails) {
    if (Hook()) {
        Hook()(CRequest{pOwner, icon, strText, QMessageBox::Ok, strDetails});
        return;
    }
    QMessageBox box(icon, QString::fromLatin1(Caption), strText, QMessageBox::Ok, pOwner);
    box.setDetailedText(strDetails);
    box.exec();
}

bool Ask(QWidget* pOwner, const QString& strText) {
    return Show(pOwner, QMessageBox::Question, strText, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void Refuse(QWidget* pOwner, const QString& strText) {
    Show(pOwner, QMessageBox::Critical, strText, QMessageBox::Ok);
}

AnswerHook SetAnswerHook(AnswerHook hook) {
    return std::exchange(Hook(), std::move(hook));
}

} // namespace TovMessageBox
