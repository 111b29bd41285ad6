#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <functional>
#include <vector>

// One input video: its full path (the row's identity, exact text) and the
// status the batch writes: empty, a percentage while it encodes, "OK",
// "Failed", "Error" or "Stopped".
struct VideoItem {
    QString path;
    QString status;
    quint64 id = 0;      // the row's identity: never changes, never reused in its list
    bool queued = false; // taken by the batch under way, or left out of it
    QString reason;      // why it is not OK, in plain words; empty when there is none
    QString output;      // the file the batch made of it (OK rows only)
};

// The ordered list of input videos, shown by the list view with the columns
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
    quint64 id(int row) const { return m_rows.at(row).id; }
    // Where the row with this id stands now, or -1 when it is gone. Rows
    // only ever move towards the front (rows before them are removed), so
    // the search starts at hint, where it stood before, and goes back.
    int rowOf(quint64 id, int hint) const;
    const QString& path(int row) const { return m_rows.at(row).path; }
    const QString& status(int row) const { return m_rows.at(row).status; }
    const QString& reason(int row) const { return m_rows.at(row).reason; }
    const QString& output(int row) const { return m_rows.at(row).output; }
    // The row's status, with the reason it failed or stopped and the file
    // made of it; the row's tool tips show the reason.
    void setStatus(int row, const QString& status, const QString& reason = QString(),
                   const QString& output = QString());
    void clearStatuses();
    bool contains(const QString& path) const;

    // The batch's queue over the rows: a batch takes the rows in list order,
    // each once, following the list as it changes meanwhile (rows added
    // join at the end, rows removed before their turn never run).
    // startQueue leaves out the rows for which leaveOut is true.
    void startQueue(const std::function<bool(int row)>& leaveOut = {});
    // The first row not taken yet, now taken; -1 when none is left.
    int takeNextInQueue();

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
    quint64 m_nextId = 1;
    int m_queueFront = 0; // every row before it is taken or left out
    // A power of two in size, at most half full. Removing rows moves the
    // ones behind them, so it only marks the index stale; the next look-up
    // rebuilds it once, however many pieces were removed.
    mutable std::vector<Slot> m_slots;
    mutable bool m_indexStale = false;
    QVariant m_decoration;
};
