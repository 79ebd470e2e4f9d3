/*
 * Tests verifyFileSha1, which compares a file with the hex SHA-1 digest held in a ".dat" companion
 * file, and tests the CertUtil program that sits beside this test executable. The companion rows
 * write both files into one shared temporary folder and compare the returned flag. The CertUtil
 * rows start that program directly and compare its exit code and exact output. A third test copies
 * this executable to another folder and starts it with --verify-sha1, which main() routes to a
 * bare check that prints "valid" or "invalid", so fake CertUtil programs placed around the copy
 * can be shown to go unused.
 */
#include "HashCheck.h"
#include "TestFiles.h"
#include "TestWaits.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

// Runs against the real stand-in CertUtil of the build (its fixed path is the build's bin folder).

namespace {

// Rows put files in subfolders such as "Upgrade/" or a non-ASCII folder, so the parent folder is
// made first. The result of mkpath is not checked: a missing folder shows up as a failed write.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeBytes(path, bytes);
}

QByteArray sampleContent()
{
    QByteArray bytes;
    // The values are 200000 bytes of a fixed pattern, the same on every call. The char conversion
    // keeps the low 8 bits: i = 251 gives 1757 + 1 = 1758, stored as 1758 - 1536 = 222.
    for (int i = 0; i < 200000; ++i)
        bytes.append(char(i * 7 + i / 251));
    return bytes;
}

QByteArray sha1Hex(const QByteArray &bytes)
{
    // toHex yields 40 lower-case hex digits, the form the "%" placeholder in the companion rows is
    // replaced with.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

QString certUtilPath()
{
    // This is the program the certUtilOutput rows start directly, taken from the folder that holds
    // this test executable.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/CertUtil");
}

} // namespace

class TestHashCheck : public QObject
{
    Q_OBJECT

private slots:
    void companion_data();
    void companion();
    void certUtilOutput_data();
    void certUtilOutput();
    void certUtilStartedOnlyFromItsFixedPath_data();
    void certUtilStartedOnlyFromItsFixedPath();

private:
    // One folder serves every row, so a companion written by an earlier row stays in place for
    // later rows with the same names; the expected results below rely on the rows' order.
    QTemporaryDir m_dir;
};

void TestHashCheck::companion_data()
{
    QTest::addColumn<QString>("file");        // relative to the temporary folder
    QTest::addColumn<QString>("companion");   // relative; empty: none written
    QTest::addColumn<QByteArray>("content");  // "%" stands for the lower-case digest
    QTest::addColumn<bool>("valid");

    const QString upgrade = QStringLiteral("Upgrade/Tavex Lumora.exe");
    const QString dat = QStringLiteral("Upgrade/Tavex Lumora.dat");
    QTest::newRow("lower-case companion") << upgrade << dat << QByteArray("%") << true;
    QTest::newRow("upper-case companion") << upgrade << dat << QByteArray("%").toUpper() << true;
    // The companion must hold the digest alone: a trailing CRLF makes the check fail.
    QTest::newRow("companion ends with CRLF") << upgrade << dat << QByteArray("%\r\n") << false;
    QTest::newRow("companion with leading blank") << upgrade << dat << QByteArray(" %") << false;
    // The explicit length keeps the NUL and "junk" in the file; the row expects only the part
    // before the first NUL to be compared.
    QTest::newRow("companion cut at NUL") << upgrade << dat << QByteArray("%\0junk", 6) << true;
    QTest::newRow("empty companion") << upgrade << dat << QByteArray() << false;
    QTest::newRow("wrong digest") << upgrade << dat << QByteArray("0123456789abcdef0123456789abcdef01234567") << false;
    // The "Upgrade/Tavex Lumora.dat" written by the previous row, with its wrong digest, is still
    // in the folder here.
    QTest::newRow("no companion") << upgrade << QString() << QByteArray() << false;
    // Only the last extension is swapped for ".dat", so a companion named "...exe.dat" is not the
    // one read; the plain ".dat" still holds the wrong digest from two rows above.
    QTest::newRow("companion named .exe.dat") << upgrade << "Upgrade/Tavex Lumora.exe.dat" << QByteArray("%") << false;
    QTest::newRow("path without a dot") << "plain/upgrade" << "plain/upgrade.dat" << QByteArray("%") << true;
    // The rows expect the path to be cut at its last dot even when that dot is in a folder name:
    // "v1.2/upgrade" becomes "v1" + ".dat", which is the companion written here.
    QTest::newRow("dot only in folder") << "v1.2/upgrade" << "v1.dat" << QByteArray("%") << true;
    // "v1.3/upgrade" also leads to "v1.dat", which still holds the previous row's digest; that
    // digest differs from this row's, and the "upgrade.dat" beside the file is not read.
    QTest::newRow("dot only in folder, companion beside") << "v1.3/upgrade" << "v1.3/upgrade.dat" << QByteArray("%") << false;
    QTest::newRow("path outside ASCII") << QStringLiteral("升级 文件/Tavex Lumora.exe") << QStringLiteral("升级 文件/Tavex Lumora.dat")
                                        << QByteArray("%") << true;
    // Nothing is written under "gone/", so the companion holds the digest of content that never
    // reached the disk.
    QTest::newRow("file missing") << "gone/Tavex Lumora.exe" << "gone/Tavex Lumora.dat" << QByteArray("%") << false;
    // CertUtil's exit code is not looked at: its error must not yield a second line to match.
    QTest::newRow("file missing, companion holds the error text")
        << "gone/Tavex Lumora.exe" << "gone/Tavex Lumora.dat"
        << QByteArray("CertUtil: The system cannot find the file specified.") << false;
}

void TestHashCheck::companion()
{
    QFETCH(QString, file);
    QFETCH(QString, companion);
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);

    // Appending the row's path gives each distinct path its own digest, so a companion left by
    // another row cannot match by chance.
    const QByteArray data = sampleContent() + file.toUtf8();
    const QString path = m_dir.filePath(file);
    if (!file.startsWith(QLatin1String("gone/")))
        QVERIFY(writeAll(path, data));
    if (!companion.isEmpty())
        QVERIFY(writeAll(m_dir.filePath(companion), content.replace("%", sha1Hex(data))));
    QCOMPARE(verifyFileSha1(path), valid);
}

void TestHashCheck::certUtilOutput_data()
{
    QTest::addColumn<QStringList>("args");   // "%" stands for an existing file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");  // "%" the path, "#" the digest; empty: not checked

    // The expected success output is three CRLF-ended lines, with "%" standing for the file's path
    // and "#" for its digest.
    const QByteArray ok("SHA1 hash of %:\r\n#\r\nCertUtil: -hashfile command completed successfully.\r\n");
    QTest::newRow("digest") << QStringList{"-hashfile", "%", "sha1"} << 0 << ok;
    QTest::newRow("algorithm in capitals") << QStringList{"-hashfile", "%", "SHA1"} << 0 << ok;
    QTest::newRow("missing file") << QStringList{"-hashfile", "%.missing", "sha1"} << 2
                                  << QByteArray("CertUtil: -hashfile command FAILED: 0x80070002 (WIN32: 2 ERROR_FILE_NOT_FOUND) "
                                                "The system cannot find the file specified.\r\n");
    // Rows with empty output are checked only for the shape of a failure line, not for exact text.
    QTest::newRow("no algorithm") << QStringList{"-hashfile", "%"} << 87 << QByteArray();
    QTest::newRow("other algorithm") << QStringList{"-hashfile", "%", "md5"} << 87 << QByteArray();
    QTest::newRow("no arguments") << QStringList() << 87 << QByteArray();
    // "." is resolved against the working directory set below, which makes it the temporary folder
    // itself.
    QTest::newRow("folder") << QStringList{"-hashfile", ".", "sha1"} << 5 << QByteArray();
}

void TestHashCheck::certUtilOutput()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    const QString path = m_dir.filePath(QStringLiteral("hash me.bin"));
    const QByteArray data = sampleContent();
    QVERIFY(writeAll(path, data));
    // "%.missing" becomes the real path with ".missing" appended, which names no file.
    for (QString &arg : args)
        arg.replace(QLatin1Char('%'), path);

    QProcess certUtil;
    certUtil.setWorkingDirectory(m_dir.path());
    certUtil.start(certUtilPath(), args);
    QVERIFY(certUtil.waitForFinished(kGenerousWaitMs));
    QCOMPARE(certUtil.exitStatus(), QProcess::NormalExit);
    QCOMPARE(certUtil.exitCode(), exitCode);
    const QByteArray out = certUtil.readAllStandardOutput();
    if (!output.isEmpty())
        QCOMPARE(out, output.replace("%", path.toUtf8()).replace("#", sha1Hex(data)));
    else
        QVERIFY2(out.startsWith("CertUtil: ") && out.contains("FAILED") && out.count("\r\n") == 1, out.constData());
}

// A copy of this test program, in a folder of its own (as an upgrade file runs from the Upgrade
// folder), checks a file. CertUtil comes from its one fixed place only: nothing beside the
// program is needed, and a fake CertUtil beside it, on PATH or in the current folder is never
// used. The fake prints the same digest for any file.
void TestHashCheck::certUtilStartedOnlyFromItsFixedPath_data()
{
    QTest::addColumn<bool>("fakes");
    QTest::addColumn<bool>("companionHoldsFakeDigest");
    QTest::addColumn<bool>("valid");
    QTest::newRow("nothing beside the program") << false << false << true;
    QTest::newRow("fakes beside, on PATH and in the current folder; real digest") << true << false << true;
    QTest::newRow("fakes beside, on PATH and in the current folder; fake digest") << true << true << false;
}

void TestHashCheck::certUtilStartedOnlyFromItsFixedPath()
{
    QFETCH(bool, fakes);
    QFETCH(bool, companionHoldsFakeDigest);
    QFETCH(bool, valid);

    QTemporaryDir dir;
    // The copy runs from a folder of its own, so nothing that lies beside the build's bin folder
    // is beside it.
    const QString program = dir.filePath(QStringLiteral("app/tst_hashcheck"));
    QVERIFY(QDir().mkpath(dir.filePath("app")));
    QVERIFY(QDir().mkpath(dir.filePath("cwd")));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));

    const QByteArray fakeDigest("feedfacefeedfacefeedfacefeedfacefeedface");
    if (fakes) {
        for (const char *folder : {"app", "cwd"}) {
            const QString fake = dir.filePath(QLatin1String(folder) + QStringLiteral("/CertUtil"));
            // The fake is a shell script that prints a hash header and fakeDigest with CRLF
            // endings, whatever file it is given.
            QVERIFY(writeAll(fake, "#!/bin/sh\nprintf 'SHA1 hash of x:\\r\\n" + fakeDigest + "\\r\\n'\n"));
            // The owner-execute bit makes the fake startable, so it would run if it were ever
            // picked up.
            QVERIFY(QFile::setPermissions(fake, QFile::permissions(fake) | QFile::ExeOwner));
        }
    }
    const QByteArray data = sampleContent();
    QVERIFY(writeAll(dir.filePath("Upgrade/Tavex Lumora.exe"), data));
    // With the fake digest, a "valid" answer could only come from a fake being run; with the real
    // digest, the real CertUtil must still be reached.
    QVERIFY(writeAll(dir.filePath("Upgrade/Tavex Lumora.dat"), companionHoldsFakeDigest ? fakeDigest : sha1Hex(data)));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The fake's folder goes first on PATH, so a lookup by name through PATH would reach it before
    // any other CertUtil.
    env.insert(QStringLiteral("PATH"), dir.filePath("cwd") + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(dir.filePath("cwd"));
    // These two arguments make argc 3 in the child, which sends it down the check-only branch of
    // main().
    child.start(program, {QStringLiteral("--verify-sha1"), dir.filePath("Upgrade/Tavex Lumora.exe")});
    QVERIFY(child.waitForFinished(kGenerousWaitMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // trimmed() drops the newline that fputs writes after the word.
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray(valid ? "valid" : "invalid"));
}

// `--verify-sha1 FILE` runs only the check, for the copies made above.
int main(int argc, char *argv[])
{
    // The check-only mode runs when the flag comes with exactly one file argument; any other
    // command line runs the test slots.
    if (argc == 3 && qstrcmp(argv[1], "--verify-sha1") == 0) {
        // The application object is built first so that app.arguments() can supply the file path.
        QCoreApplication app(argc, argv);
        const bool valid = verifyFileSha1(app.arguments().at(2));
        std::fputs(valid ? "valid\n" : "invalid\n", stdout);
        // The exit code is 0 for both outcomes; the parent reads the answer only from standard
        // output.
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestHashCheck test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hashcheck.moc"
