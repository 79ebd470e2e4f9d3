#include "EntryReadAhead.h"

#include <QMutexLocker>
#include <QThread>

#include <private/qzipreader_p.h>

namespace {

constexpr qint64 kReadAheadBytes = 32 * 1024 * 1024;
constexpr int kMostReadAheadThreads = 4;

// While the reader works on an entry it holds the compressed bytes and the content, each in a
// byte array of its declared size.
qint64 readingCost(const StoredZipName &entry)
{
    return qint64(entry.compressedSize) + qint64(entry.uncompressedSize);
}

} // namespace

EntryReadAhead::EntryReadAhead(const QString &zipPath, const QVector<StoredZipName> &entries)
    : m_zipPath(zipPath),
      m_entries(entries),
      m_data(entries.size()),
      m_charge(entries.size()),
      m_ready(entries.size())
{
    const int threads = qMin(qBound(1, QThread::idealThreadCount(), kMostReadAheadThreads),
                             int(m_entries.size()));
    for (int i = 0; i < threads; ++i) {
        std::unique_ptr<QThread> thread(QThread::create([this] { readAll(); }));
        thread->start();
        // A thread the system refused never runs (the toolkit has said so); more would fail
        // alike. Those made serve.
        if (!thread->isRunning() && !thread->isFinished())
            break;
        m_threads.push_back(std::move(thread));
    }
}

EntryReadAhead::~EntryReadAhead()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
    }
    m_taking.wakeAll();
    for (const std::unique_ptr<QThread> &thread : m_threads)
        thread->wait();
}

QByteArray EntryReadAhead::takeNext()
{
    if (m_threads.empty()) {
        if (!m_ownReader)
            m_ownReader.reset(new QZipReader(m_zipPath, QIODevice::ReadOnly));
        return m_ownReader->fileData(m_entries.at(m_taken++).dataKey);
    }
    QMutexLocker lock(&m_mutex);
    while (!m_ready.at(m_taken))
        m_read.wait(&m_mutex);
    QByteArray data;
    data.swap(m_data[m_taken]);
    m_charged -= m_charge.at(m_taken);
    ++m_taken;
    m_taking.wakeAll();
    return data;
}

// Under m_mutex. The entry to be taken next is always read; those after it only within the
// budget, so large entries are read one at a time while the one before is written.
bool EntryReadAhead::mayStartNext() const
{
    if (m_next == m_taken)
        return true;
    const qint64 ahead = m_charged - m_charge.at(m_taken);
    return ahead + readingCost(m_entries.at(m_next)) <= kReadAheadBytes;
}

void EntryReadAhead::readAll()
{
    QZipReader reader(m_zipPath, QIODevice::ReadOnly);
    QMutexLocker lock(&m_mutex);
    for (;;) {
        while (!m_stop && m_next < m_entries.size() && !mayStartNext())
            m_taking.wait(&m_mutex);
        if (m_stop || m_next >= m_entries.size())
            return;
        const int i = m_next++;
        m_charge[i] = readingCost(m_entries.at(i));
        m_charged += m_charge.at(i);
        lock.unlock();
        QByteArray data = reader.fileData(m_entries.at(i).dataKey);
        lock.relock();
        // The compressed bytes are gone; the content stays until it is taken.
        m_charged += data.capacity() - m_charge.at(i);
        m_charge[i] = data.capacity();
        m_data[i].swap(data);
        m_ready[i] = true;
        if (i == m_taken)
            m_read.wakeOne();
        m_taking.wakeAll();
    }
}
