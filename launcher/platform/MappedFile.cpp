// Finds the file behind a memory range through the process's own mapping list.
#include "MappedFile_p.h"

#include <QByteArray>
#include <QList>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {
namespace detail {

namespace {

// A mapping's header in smaps: "start-end perms offset major:minor inode   path"; the path may
// hold blanks. Empty for the other lines ("Anonymous:   0 kB").
QList<QByteArray> mappingHeader(const QByteArray &line)
{
    QList<QByteArray> fields;
    int at = 0;
    for (int field = 0; field < 5; ++field) {
        while (at < line.size() && line.at(at) == ' ')
            ++at;
        const int start = at;
        while (at < line.size() && line.at(at) != ' ')
            ++at;
        if (start == at || line.at(at - 1) == ':')
            return {};
        fields << line.mid(start, at - start);
    }
    fields << line.mid(at).trimmed();
    return fields;
}

// Lines of a /proc file, read a block at a time: the kernel computes each mapping's figures of
// smaps only as they are read, so a reader that stops early pays for the mappings it saw.
class ProcLines
{
public:
    explicit ProcLines(const QByteArray &path) : m_fd(openFile(path, O_RDONLY)) {}

    bool next(QByteArray *line)
    {
        for (;;) {
            const int end = m_pending.indexOf('\n');
            if (end >= 0) {
                *line = m_pending.left(end);
                m_pending.remove(0, end + 1);
                return true;
            }
            char block[16384];
            const ssize_t n = m_fd.isValid() ? ::read(m_fd.get(), block, sizeof block) : 0;
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_pending.append(block, int(n));
        }
    }

private:
    Descriptor m_fd;
    QByteArray m_pending;
};

} // namespace

// The mapping's file is opened by its path and must be the mapped one (device and inode); in
// every other case the caller reads the range from memory.
MappedFile mappedFileOf(const uchar *data, qint64 size)
{
    MappedFile mapped;
    if (!data || size <= 0)
        return mapped;
    const quintptr begin = quintptr(data);
    const quintptr end = begin + quintptr(size);
    ProcLines smaps("/proc/self/smaps");
    QByteArray line;
    QList<QByteArray> header;
    quintptr start = 0;
    while (header.isEmpty() && smaps.next(&line)) {
        const QList<QByteArray> fields = mappingHeader(line);
        const QList<QByteArray> range = fields.value(0).split('-');
        bool ok = range.size() == 2;
        start = ok ? range.at(0).toULongLong(&ok, 16) : 0;
        const quintptr stop = ok ? range.at(1).toULongLong(&ok, 16) : 0;
        if (ok && begin >= start && end <= stop)
            header = fields;
    }
    bool unchanged = false;
    while (smaps.next(&line) && mappingHeader(line).isEmpty()) {
        if (line.startsWith("Anonymous:")) {
            unchanged = line.mid(10).simplified().split(' ').value(0) == "0";
            break;
        }
    }
    const QList<QByteArray> device = header.value(3).split(':');
    const quint64 inode = header.value(4).toULongLong();
    if (!unchanged || !header.at(1).startsWith("r-") || device.size() != 2 || inode == 0)
        return mapped;
    Descriptor fd = openFile(header.at(5), O_RDONLY);
    struct stat opened;
    if (!fd.isValid() || ::fstat(fd.get(), &opened) != 0 || quint64(opened.st_ino) != inode
        || major(opened.st_dev) != device.at(0).toUInt(nullptr, 16)
        || minor(opened.st_dev) != device.at(1).toUInt(nullptr, 16))
        return mapped;
    mapped.fd = std::move(fd);
    mapped.offset = qint64(header.at(2).toULongLong(nullptr, 16) + (begin - start));
    return mapped;
}

} // namespace detail
} // namespace platform
