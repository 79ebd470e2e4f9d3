// Configuring the project with a font or payload file that does not exist, as the README's
// real-payload command does when run as written: the configure stops, naming the setting, the
// value and the way back to the default, and an empty value is the default again.

#include "TestWaits.h"

#include <QtTest>

namespace {

struct Configure
{
    int exitCode = -1;
    QString output;
};

Configure configure(const QString &buildDir, const QStringList &settings)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(CMAKE_PROGRAM),
                QStringList{QStringLiteral("-S"), QStringLiteral(SOURCE_DIR), QStringLiteral("-B"), buildDir,
                            QStringLiteral("-G"), QStringLiteral(GENERATOR),
                            QStringLiteral("-DCMAKE_MAKE_PROGRAM=" MAKE_PROGRAM),
                            QStringLiteral("-DBUILD_TESTING=OFF"), QStringLiteral("-DTAVEX_BUILD_BENCHMARKS=OFF")}
                    + settings);
    Configure result;
    if (!cmake.waitForFinished(kGenerousWaitMs)) {
        cmake.kill();
        cmake.waitForFinished();
        return result;
    }
    result.exitCode = cmake.exitStatus() == QProcess::NormalExit ? cmake.exitCode() : -1;
    // CMake wraps its messages: the checks below are on the words, not the line breaks.
    result.output = QString::fromLocal8Bit(cmake.readAll()).simplified();
    return result;
}

} // namespace

class TestConfigure : public QObject
{
    Q_OBJECT

private slots:
    void missingFileStopsAndEmptyIsTheDefault_data();
    void missingFileStopsAndEmptyIsTheDefault();
    void everyMissingFileIsNamedAtOnce();
};

void TestConfigure::missingFileStopsAndEmptyIsTheDefault_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");   // "%1": a folder of the test's own

    QTest::newRow("font") << "TAVEX_FONT_FILE" << "/path/to/HarmonyOS_Sans_SC_Regular.ttf";
    QTest::newRow("main tool") << "TAVEX_PAYLOAD_EXE" << "/path/to/Tavex Lumora.exe";
    QTest::newRow("archive is a folder") << "TAVEX_PAYLOAD_ZIP" << "%1";
}

void TestConfigure::missingFileStopsAndEmptyIsTheDefault()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    value = value.arg(dir.path());
    const QString buildDir = dir.filePath(QStringLiteral("build"));

    const Configure refused = configure(buildDir, {QStringLiteral("-D%1=%2").arg(variable, value)});
    QVERIFY2(refused.exitCode == 1, qPrintable(refused.output));
    QVERIFY2(refused.output.contains(QStringLiteral("%1 is \"%2\", which is not a file.").arg(variable, value)),
             qPrintable(refused.output));
    QVERIFY2(refused.output.contains(QStringLiteral("cmake -B \"%1\" -D%2=").arg(buildDir, variable)),
             qPrintable(refused.output));
    // The default font is installed: the package hint would mislead.
    QVERIFY2(!refused.output.contains(QStringLiteral("apt-get")), qPrintable(refused.output));

    // The value stays in the cache until it is set again; empty is the default.
    const Configure again = configure(buildDir, {});
    QVERIFY2(again.exitCode == 1, qPrintable(again.output));
    const Configure back = configure(buildDir, {QStringLiteral("-D%1=").arg(variable)});
    QVERIFY2(back.exitCode == 0, qPrintable(back.output));
}

// The README's command as written: one configure names each setting to mend, and generates no
// build.
void TestConfigure::everyMissingFileIsNamedAtOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString buildDir = dir.filePath(QStringLiteral("build"));
    const QStringList variables{QStringLiteral("TAVEX_FONT_FILE"), QStringLiteral("TAVEX_PAYLOAD_EXE"),
                                QStringLiteral("TAVEX_PAYLOAD_ZIP")};
    QStringList settings;
    for (const QString &variable : variables)
        settings << QStringLiteral("-D%1=/path/to/%1").arg(variable);

    const Configure refused = configure(buildDir, settings);
    QVERIFY2(refused.exitCode == 1, qPrintable(refused.output));
    for (const QString &variable : variables)
        QVERIFY2(refused.output.contains(QStringLiteral("%1 is \"/path/to/%1\"").arg(variable)),
                 qPrintable(refused.output));
    QVERIFY(!QFile::exists(buildDir + QStringLiteral("/build.ninja")));
    QVERIFY(!QFile::exists(buildDir + QStringLiteral("/Makefile")));
}

QTEST_MAIN(TestConfigure)
#include "tst_configure.moc"
