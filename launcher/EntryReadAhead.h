#pragma once
// Reads a zip archive's file entries ahead, in entry order, on threads of their own while the
// caller creates and writes the files: decompressing is the larger part of the work, and entries
// decompress independently, each thread with a reader of its own. Reading changes nothing on
// disk, so what happens to each entry is still decided by the caller at its turn.
//
// What is held at once is bounded by the declared sizes: the entry the caller has taken, the
// next one, and a budget of some tens of MB for those after it. Where the system refuses every
// reading thread, the caller's thread reads each entry when it takes it.

#include "ZipStoredNames.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <memory>
#include <vector>

class QThread;
class QZipReader;

class EntryReadAhead
{
public:
    // Starts reading the entries, as storedZipNames() lists them, of the archive at zipPath.
    EntryReadAhead(const QString &zipPath, const QVector<StoredZipName> &entries);
    ~EntryReadAhead();   // waits for the reads under way
    EntryReadAhead(const EntryReadAhead &) = delete;
    EntryReadAhead &operator=(const EntryReadAhead &) = delete;

    // The next entry's data, as QZipReader::fileData gives it; waits until it is read. Call it
    // from the thread that created this object, once for each entry.
    QByteArray takeNext();

private:
    void readAll();
    bool mayStartNext() const;

    const QString m_zipPath;
    const QVector<StoredZipName> m_entries;
    QMutex m_mutex;
    QWaitCondition m_read;     // an entry was read (the caller waits)
    QWaitCondition m_taking;   // an entry was taken or read (the reading threads wait)
    QVector<QByteArray> m_data;
    QVector<qint64> m_charge;   // what each entry under way or read counts
    QVector<bool> m_ready;
    qint64 m_charged = 0;   // of the entries from m_taken to m_next
    int m_taken = 0;
    int m_next = 0;         // the next entry a thread takes up
    bool m_stop = false;
    std::vector<std::unique_ptr<QThread>> m_threads;
    std::unique_ptr<QZipReader> m_ownReader;   // the caller's, when no thread reads
};
