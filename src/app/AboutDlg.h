#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>

/// "About Tov": the version line beside our picture, and OK.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    // Both are widget children of the dialog.
    /// The picture, drawn as large as the frame allows; empty when the image cannot be loaded.
    QLabel* m_pPicture;
    /// The sunken frame around the picture.
    QFrame* m_pPictureFrame;
};

/// Renders one of our SVG images at `nSide` x `nSide` logical pixels (sharp on high-density
/// screens); a null pixmap when the image cannot be loaded.
[[nodiscard]] QPixmap RenderSvgPixmap(const QString& strResource, int nSide, qreal dpr);
