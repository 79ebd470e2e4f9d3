#pragma once
// Whole-file reads and writes, paths and folder listings for test set-up and checks.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// The file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file's content; false unless every byte was written.
inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A path of exactly `length` bytes below base (ASCII), in folder names of up to 255 bytes.
inline QString pathOfLength(QString base, int length)
{
    for (int left = length - base.size(); left > 0;) {
        int name = qMin(255, left - 1);
        if (left - 1 - name == 1)   // no room left for "/" and a letter
            --name;
        base += QLatin1Char('/') + QString(name, QLatin1Char('p'));
        left -= name + 1;
    }
    return base;
}

// Every name in the folder, hidden ones too, sorted.
inline QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}
