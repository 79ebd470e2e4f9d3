#pragma once
// The entry names of a zip archive as its central directory stores them. The toolkit's zip
// reader hands out cleaned names (a leading "/", "./" or "../" dropped) but finds an entry's data
// by its stored name; a check of where an entry may land must see the stored one.

#include <QString>
#include <QVector>

struct StoredZipName
{
    QString name;     // decoded as the reader decodes it: UTF-8 when the entry says so
    QString dataKey;  // the name under which the reader's fileData() finds the entry
    quint32 compressedSize = 0;    // as the central directory declares them
    quint32 uncompressedSize = 0;
};

// In central-directory order, read the way the toolkit's reader reads it, so the list matches
// its fileInfoList() entry for entry; empty when the file is no zip archive or cannot be read.
QVector<StoredZipName> storedZipNames(const QString &zipPath);

// The name the toolkit's reader lists for a stored name: leading "." and "/" dropped, trailing
// "/" dropped. A stored list is in step with the reader's only if every name maps to its entry's.
QString readerListedName(const QString &storedName);
