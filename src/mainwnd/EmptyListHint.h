#pragma once

#include <QObject>
#include <QString>

class QAbstractItemView;

/// Draws a short hint in the middle of a list that has no rows, so that a newcomer facing two
/// empty lists learns what to do first. It watches the list's viewport and paints before the
/// list does; a list with rows (or no model) shows nothing of it. It takes no input and changes
/// nothing of the list.
class CEmptyListHint : public QObject {
    Q_OBJECT

public:
    /// The hint of the result lists.
    static constexpr const char* Text =
        "Check a folder in each tree, choose what makes files similar, and press Start.";

    /// Installs a hint on `pView`'s viewport; the view owns it.
    static void Install(QAbstractItemView* pView);

    /// Whether `pView` shows its hint now: it has one, it is wanted, and its model has no rows.
    [[nodiscard]] static bool IsShown(const QAbstractItemView* pView);
    /// Whether the hint of `pView` is wanted: not once a search has begun, whose empty lists
    /// mean something else (nothing found yet, or nothing found), until the lists are reset.
    static void SetWanted(QAbstractItemView* pView, bool bWanted);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    explicit CEmptyListHint(QAbstractItemView* pView);

    // not owned: the view, this object's parent
    QAbstractItemView* m_pView;
    bool m_bWanted = true;
};
