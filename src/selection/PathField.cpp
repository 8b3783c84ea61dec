#include "selection/PathField.h"

#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace {
QString FromBytes(const std::string& text) {
    return QFile::decodeName(QByteArray::fromStdString(text));
}
} // namespace

CPathField::CPathField(CFolderTreeCtrl& tree, const QString& strTreeName, QWidget* pParent)
    : QWidget(pParent), m_wndEdit(this), m_wndMessage(this), m_tree(tree) {
    m_wndEdit.setObjectName(QStringLiteral("pathField"));
    m_wndEdit.setPlaceholderText(QStringLiteral("Type a path and press Enter"));
    m_wndEdit.setAccessibleName(strTreeName + QStringLiteral(": path"));
    m_wndEdit.installEventFilter(this);
    m_wndMessage.setObjectName(QStringLiteral("pathMessage"));
    m_wndMessage.setWordWrap(true);
    m_wndMessage.setTextFormat(Qt::PlainText);
    m_wndMessage.hide();
    setFocusProxy(&m_wndEdit);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(4, 1, 4, 1);
    pLayout->setSpacing(1);
    pLayout->addWidget(&m_wndEdit);
    pLayout->addWidget(&m_wndMessage);

    connect(&m_wndEdit, &QLineEdit::textEdited, this, [this] { ShowMessage(QString()); });
    // The clear button shows only over text, and its icon is the first look into the icon
    // theme, which takes longer than the rest of the field: it is made when text first comes.
    connect(&m_wndEdit, &QLineEdit::textChanged, this, [this](const QString& strText) {
        if (!strText.isEmpty() && !m_wndEdit.isClearButtonEnabled())
            m_wndEdit.setClearButtonEnabled(true);
    });
}

bool CPathField::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched == &m_wndEdit && pEvent->type() == QEvent::KeyPress) {
        const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
        if (nKey == Qt::Key_Return || nKey == Qt::Key_Enter) {
            (void)ShowTypedPath();
            return true;
        }
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

bool CPathField::ShowTypedPath() {
    ShowMessage(QString());
    if (m_wndEdit.text().isEmpty())
        return false;
    std::string strPath;
    QString strError;
    if (!ResolveTypedPath(strPath, strError)) {
        ShowMessage(strError);
        return false;
    }
    if (!m_tree.IsInputEnabled()) {
        ShowMessage(QStringLiteral("The tree cannot change while a search runs."));
        return false;
    }
    QTreeWidgetItem* pItem = m_tree.ExpandToPath(strPath);
    if (pItem == nullptr) {
        ShowMessage(FromBytes(strPath) + QStringLiteral(" is not listed in this tree"));
        return false;
    }
    if (m_tree.HasCheckBoxes())
        m_tree.SetCheck(pItem, true);
    m_tree.scrollToItem(pItem);
    return true;
}

void CPathField::ShowPath(const std::string& strPath) {
    m_wndEdit.setText(FromBytes(strPath));
    ShowMessage(QString());
}

bool CPathField::ResolveTypedPath(std::string& strPath, QString& strError) const {
    QString strTyped = m_wndEdit.text();
    if (strTyped == QStringLiteral("~") || strTyped.startsWith(QStringLiteral("~/")))
        strTyped = QDir::homePath() + strTyped.mid(1);
    const std::string given = QFile::encodeName(strTyped).toStdString();
    int nError = 0;
    switch (AbsolutePathOf(given, strPath, nError)) {
    case EAbsolutePath::Done:
        break;
    case EAbsolutePath::NoWorkingFolder:
        strError =
            FromBytes("cannot resolve the working folder for " + given + ": " + ErrorText(nError));
        return false;
    case EAbsolutePath::Unresolved:
        strError = FromBytes(DescribeError("cannot open", given, nError));
        return false;
    }
    CFileStat stat;
    if (!StatPath(strPath, stat, nError)) {
        strError = FromBytes(DescribeError("cannot open", given, nError));
        return false;
    }
    const bool bListed = stat.kind == EFileKind::Directory ||
                         (m_tree.ShowsFiles() && stat.kind == EFileKind::Regular);
    if (!bListed) {
        strError = FromBytes(given) + (m_tree.ShowsFiles()
                                           ? QStringLiteral(" is neither a file nor a folder")
                                           : QStringLiteral(" is not a folder"));
        return false;
    }
    return true;
}

void CPathField::ShowMessage(const QString& strText) {
    m_wndMessage.setText(strText);
    m_wndMessage.setVisible(!strText.isEmpty());
}
