#include "videolist.h"

#include "platform/icons.h"

#include <algorithm>

VideoList::VideoList(QObject* parent)
    : QAbstractTableModel(parent), m_icon(Icons::get(QStringLiteral("file-video")))
{
}

bool VideoList::Ekle(const QString& isim)
{
    // One hash look-up: the index grows first, the rows follow.
    const qsizetype before = m_paths.size();
    m_paths.insert(isim);
    if (m_paths.size() == before)
        return false;
    const int row = count();
    beginInsertRows({}, row, row);
    m_rows.append(VideoItem{isim, QString()});
    endInsertRows();
    return true;
}

void VideoList::setStatus(int row, const QString& status)
{
    if (m_rows[row].status == status)
        return;
    m_rows[row].status = status;
    const QModelIndex cell = index(row, StatusColumn);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void VideoList::clearStatuses()
{
    for (int row = 0; row < count(); ++row)
        setStatus(row, QString());
}

void VideoList::removeRowsAt(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= count(); }),
               rows.end());
    if (rows.isEmpty())
        return;

    qsizetype runs = 1;
    for (qsizetype i = 1; i < rows.size(); ++i)
        runs += rows[i] != rows[i - 1] + 1;
    // Each removal shifts the rows behind it and makes the view catch up, so
    // a scattered selection of thousands of rows is compacted in one pass.
    if (runs > 64) {
        beginResetModel();
        qsizetype keep = 0;
        qsizetype gone = 0;
        for (qsizetype r = 0; r < m_rows.size(); ++r) {
            if (gone < rows.size() && rows[gone] == r) {
                m_paths.remove(m_rows[r].path);
                ++gone;
            } else {
                if (keep != r)
                    m_rows[keep] = std::move(m_rows[r]);
                ++keep;
            }
        }
        m_rows.resize(keep);
        endResetModel();
        return;
    }

    // From the end, in runs of neighbouring rows, so positions stay valid.
    for (qsizetype i = rows.size() - 1; i >= 0;) {
        const int last = rows[i];
        int first = last;
        while (i > 0 && rows[i - 1] == first - 1) {
            --first;
            --i;
        }
        --i;
        beginRemoveRows({}, first, last);
        for (int r = first; r <= last; ++r)
            m_paths.remove(m_rows[r].path);
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
    }
}

void VideoList::clear()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    m_paths.clear();
    endResetModel();
}

int VideoList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int VideoList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant VideoList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const VideoItem& item = m_rows.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return index.column() == FileColumn ? item.path : item.status;
    if (role == Qt::DecorationRole && index.column() == FileColumn)
        return m_icon;
    return {};
}

QVariant VideoList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == FileColumn ? QStringLiteral("Video File") : QStringLiteral("Status");
}

Qt::ItemFlags VideoList::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
