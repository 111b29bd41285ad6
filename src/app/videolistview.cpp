#include "videolistview.h"

#include <QItemSelectionModel>
#include <QMouseEvent>

VideoListView::VideoListView(QWidget* parent) : QTreeView(parent) {}

void VideoListView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    QItemSelectionModel* selection = selectionModel();
    // The second press of a double click comes after the first one's release
    // has narrowed the selection: it must not forget the wider one.
    const bool plain = event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier;
    const bool onSelectedRow =
        index.isValid() && selection && selection->isRowSelected(index.row(), index.parent());
    if (plain && onSelectedRow && selection->selectedRows().size() > 1) {
        m_beforePress = selection->selection();
        m_pressedRow = index.siblingAtColumn(0);
    } else if (!(plain && m_pressedRow.isValid() && index.isValid() && index.row() == m_pressedRow.row())) {
        m_beforePress.clear();
        m_pressedRow = QPersistentModelIndex();
    }
    QTreeView::mousePressEvent(event);
}

void VideoListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && m_pressedRow.isValid() && index.isValid() &&
        index.row() == m_pressedRow.row() && selectionModel()) {
        selectionModel()->select(m_beforePress, QItemSelectionModel::ClearAndSelect);
        m_restoreAfterRelease = true;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void VideoListView::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeView::mouseReleaseEvent(event);
    // The release that ends a double click would narrow the selection again.
    if (m_restoreAfterRelease) {
        m_restoreAfterRelease = false;
        if (selectionModel())
            selectionModel()->select(m_beforePress, QItemSelectionModel::ClearAndSelect);
        m_beforePress.clear();
        m_pressedRow = QPersistentModelIndex();
    }
}
