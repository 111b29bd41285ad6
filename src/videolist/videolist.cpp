/*
 * Keeps the ordered rows of input videos as a Qt table model, with a hash index beside them that
 * finds a path without scanning the rows. add looks a path up in the index, appends the row and
 * indexes it. Removals only mark the index stale, and the next look-up rebuilds it from the rows.
 * A batch walks the rows through startQueue and takeNextInQueue, using each row's queued flag and
 * a front position that removeRowsAt moves back as rows before it go.
 */
#include "videolist.h"

#include <algorithm>

VideoList::VideoList(QObject* parent) : QAbstractTableModel(parent) {}

void VideoList::setFileDecoration(const QVariant& decoration)
{
    m_decoration = decoration;
    // Only the file column shows the decoration, so only its cells are announced.
    if (count() > 0)
        emit dataChanged(index(0, FileColumn), index(count() - 1, FileColumn), {Qt::DecorationRole});
}

namespace {
size_t pathHash(const QString& path)
{
    // The global seed stays the same for the whole process, so hashes kept in the slots stay valid
    // between calls.
    return qHash(path, QHashSeed::globalSeed());
}
} // namespace

// Linear probing. It stops at the path's own slot or at the first empty one, so the table must
// keep a free slot; keeping it at most half full ensures this.
size_t VideoList::slotOf(const QString& path, size_t hash) const
{
    // The size is a power of two, so the mask picks the low bits: with 16 slots a hash ending in
    // 0x37 starts at slot 7.
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i].row >= 0 &&
           !(m_slots[i].hash == quint32(hash) && m_rows.at(m_slots[i].row).path == path))
        i = (i + 1) & mask;
    return i;
}

bool VideoList::indexed(const QString& path, size_t hash) const
{
    if (m_indexStale)
        rebuildIndex();
    // After clear() the slot array is empty, and slotOf would mask with size - 1 wrapped around.
    return !m_slots.empty() && m_slots[slotOf(path, hash)].row >= 0;
}

void VideoList::indexRow(int row, size_t hash)
{
    // The rebuild reads every row, including the one add has just appended, so nothing is left to
    // insert.
    if (m_indexStale) {
        rebuildIndex();
        return;
    }
    // Grows before the table passes half full: with 16 slots, the ninth row gives 18 > 16 and the
    // table becomes 32. An empty table gets 16.
    if (size_t(m_rows.size()) * 2 > m_slots.size())
        resizeIndex(std::max<size_t>(16, m_slots.size() * 2));
    m_slots[slotOf(m_rows.at(row).path, hash)] = Slot{quint32(hash), row};
}

void VideoList::resizeIndex(size_t size) const
{
    // Moved by their kept hashes: growing touches no path's text.
    std::vector<Slot> old(size, Slot{});
    old.swap(m_slots);
    const size_t mask = size - 1;
    for (const Slot& slot : old) {
        if (slot.row < 0)
            continue;
        // Only the low 32 bits are kept, but they give the same start slot as the full hash for
        // any table up to 2^32 slots.
        size_t i = slot.hash & mask;
        while (m_slots[i].row >= 0)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void VideoList::rebuildIndex() const
{
    m_indexStale = false;
    size_t size = 16;
    // At least four slots per row, so the table starts at most a quarter full: 100 rows give 16,
    // 32, 64, 128, 256 and then 512.
    while (size < size_t(m_rows.size()) * 4)
        size *= 2;
    m_slots.assign(size, Slot{});
    const size_t mask = size - 1;
    for (int row = 0; row < count(); ++row) {
        // Rows are unique, so each goes to the first free slot.
        const size_t hash = pathHash(m_rows.at(row).path);
        size_t i = hash & mask;
        while (m_slots[i].row >= 0)
            i = (i + 1) & mask;
        m_slots[i] = Slot{quint32(hash), row};
    }
}

bool VideoList::contains(const QString& path) const
{
    return indexed(path, pathHash(path));
}

bool VideoList::add(const QString& path)
{
    const size_t hash = pathHash(path);
    if (indexed(path, hash))
        return false;
    const int row = count();
    beginInsertRows({}, row, row);
    // Ids come from a counter that clear() never resets. A new row is not queued, so a batch under
    // way still takes it.
    m_rows.append(VideoItem{path, QString(), m_nextId++, false, QString(), QString()});
    indexRow(row, hash);
    endInsertRows();
    return true;
}

void VideoList::setStatus(int row, const QString& status, const QString& reason, const QString& output)
{
    VideoItem& item = m_rows[row];
    if (item.status == status && item.reason == reason && item.output == output)
        return;
    // The file cell's tool tip shows the reason too, so a changed reason widens the range to both
    // columns. The output is not shown.
    const bool reasonChanged = item.reason != reason;
    item.status = status;
    item.reason = reason;
    item.output = output;
    // The reason is in both cells' tool tips.
    const QModelIndex first = index(row, reasonChanged ? FileColumn : StatusColumn);
    emit dataChanged(first, index(row, StatusColumn), {Qt::DisplayRole, Qt::ToolTipRole});
}

void VideoList::clearStatuses()
{
    for (int row = 0; row < count(); ++row)
        setStatus(row, QString());
}

// An empty list or a negative hint skips the loop and gives -1.
int VideoList::rowOf(quint64 id, int hint) const
{
    for (int row = std::min(hint, count() - 1); row >= 0; --row) {
        if (m_rows.at(row).id == id)
            return row;
    }
    return -1;
}

void VideoList::startQueue(const std::function<bool(int)>& leaveOut)
{
    // Rows left out are marked as already taken, so takeNextInQueue skips them.
    for (int row = 0; row < count(); ++row)
        m_rows[row].queued = leaveOut && leaveOut(row);
    m_queueFront = 0;
}

int VideoList::takeNextInQueue()
{
    while (m_queueFront < count() && m_rows.at(m_queueFront).queued)
        ++m_queueFront;
    if (m_queueFront >= count())
        return -1;
    m_rows[m_queueFront].queued = true;
    return m_queueFront++;
}

void VideoList::removeRowsAt(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Sorted, without duplicates and within range, as the run counting and lower_bound below need.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= count(); }),
               rows.end());
    if (rows.isEmpty())
        return;
    // The rows before the queue's front that go move it as far forward.
    m_queueFront -= int(std::lower_bound(rows.begin(), rows.end(), m_queueFront) - rows.begin());

    // Counts the stretches of neighbouring rows: {2,3,4,9,10} makes 2.
    qsizetype runs = 1;
    for (qsizetype i = 1; i < rows.size(); ++i)
        runs += rows[i] != rows[i - 1] + 1;
    // Each removal shifts the rows behind it and makes the view catch up, so
    // a scattered selection of thousands of rows is compacted in one pass.
    if (runs > 64) {
        beginResetModel();
        qsizetype keep = 0;
        qsizetype gone = 0;
        // Two positions walk the rows: r reads every row, keep writes the ones that stay; gone
        // steps through the sorted removals.
        for (qsizetype r = 0; r < m_rows.size(); ++r) {
            if (gone < rows.size() && rows[gone] == r) {
                ++gone;
            } else {
                if (keep != r)
                    m_rows[keep] = std::move(m_rows[r]);
                ++keep;
            }
        }
        m_rows.resize(keep);
        m_indexStale = true;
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
        m_rows.remove(first, last - first + 1);
        m_indexStale = true;
        endRemoveRows();
    }
}

void VideoList::clear()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    // m_nextId is kept, so ids of rows removed here are never handed out again.
    m_queueFront = 0;
    m_slots.clear();
    m_indexStale = false;
    endResetModel();
}

int VideoList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

int VideoList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant VideoList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const VideoItem& item = m_rows.at(index.row());
    if (role == Qt::DisplayRole)
        return index.column() == FileColumn ? item.path : item.status;
    if (role == Qt::ToolTipRole) {
        // A tool tip that looks like markup is drawn as markup: a name such
        // as "<b>x.mp4" is escaped, so that it shows as it is.
        // A row that failed or stopped says why on both cells.
        QString text = index.column() == FileColumn ? item.path : item.status;
        if (!item.reason.isEmpty())
            text = index.column() == FileColumn ? text + QLatin1Char('\n') + item.reason : item.reason;
        // An empty text gives a null value, so no tool tip appears.
        return text.isEmpty() ? QString()
                              : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
    }
    if (role == Qt::DecorationRole && index.column() == FileColumn)
        return m_decoration;
    return {};
}

QVariant VideoList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Any section other than the file column is named "Status".
    return section == FileColumn ? QStringLiteral("Video File") : QStringLiteral("Status");
}

Qt::ItemFlags VideoList::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
