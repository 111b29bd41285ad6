#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <vector>

// One input video: its full path (the row's identity, exact text) and the
// status the batch writes: empty, "OK", "Failed" or "Error".
struct VideoItem {
    QString path;
    QString status;
};

// The ordered list of input videos, shown by ListView1 with the columns
// "Video File" and "Status". Rows are read by position; the batch reads the
// count afresh before each video.
class VideoList : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { FileColumn = 0, StatusColumn = 1 };

    explicit VideoList(QObject* parent = nullptr);

    // What the file column shows beside each path (the window gives its
    // icon); the model itself draws nothing, so it needs no GUI library.
    void setFileDecoration(const QVariant& decoration);

    // Appends a row unless a row with exactly this path exists (letter case
    // and separators count). No check of the file itself. True when added.
    bool add(const QString& path);

    int count() const { return int(m_rows.size()); }
    const QString& path(int row) const { return m_rows.at(row).path; }
    const QString& status(int row) const { return m_rows.at(row).status; }
    void setStatus(int row, const QString& status);
    void clearStatuses();
    bool contains(const QString& path) const;

    // Removes the rows at these positions (any order, duplicates ignored);
    // the others keep their order.
    void removeRowsAt(QList<int> rows);
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // The path index beside the rows, so that the duplicate test costs no
    // scan of them: open addressing over the paths' hashes, each slot naming
    // its row. A path's text is only compared when the full hashes agree,
    // so a look-up touches one small slot array and, for a new path, no
    // other row's text.
    struct Slot {
        quint32 hash = 0; // the low half of the path's hash
        qint32 row = -1;  // -1: empty
    };
    size_t slotOf(const QString& path, size_t hash) const;
    bool indexed(const QString& path, size_t hash) const;
    void indexRow(int row, size_t hash);
    void resizeIndex(size_t size) const;
    void rebuildIndex() const;

    QList<VideoItem> m_rows;
    // A power of two in size, at most half full. Removing rows moves the
    // ones behind them, so it only marks the index stale; the next look-up
    // rebuilds it once, however many pieces were removed.
    mutable std::vector<Slot> m_slots;
    mutable bool m_indexStale = false;
    QVariant m_decoration;
};
