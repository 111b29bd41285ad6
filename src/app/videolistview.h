#pragma once

#include <QItemSelection>
#include <QPersistentModelIndex>
#include <QTreeView>

// The list view of the videos. A plain click on one row of a multi-row
// selection narrows the selection to that row, but when the click turns out
// to be the first half of a double click, the rows selected before it are
// selected again: a double click acts on every selected row.
class VideoListView : public QTreeView {
    Q_OBJECT
public:
    explicit VideoListView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The selection as it stood before a plain press on one of its rows.
    QItemSelection m_beforePress;
    QPersistentModelIndex m_pressedRow;
    bool m_restoreAfterRelease = false;
};
