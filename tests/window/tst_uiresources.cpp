// The window's resources: pictures, style sheets and font, as the program carries them.

#include <QFile>
#include <QFontDatabase>
#include <QRawFont>
#include <QImage>
#include <QRegularExpression>
#include <QResource>
#include <QtTest>

// QtTest runs each private slot as a test; a slot ending in _data fills the table that the slot of
// the same name without it reads through QFETCH.
class tst_UiResources : public QObject
{
    Q_OBJECT

private slots:
    void pictures_data();
    void pictures();
    void styleSheets_data();
    void styleSheets();
    void font();
};

void tst_UiResources::pictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRgb>("glyph"); // colour at the crossing of the close glyph; 0 for logos

    // The empty prefix and "back_" each add two logo rows, so there are rows named "logo", "logo
    // 4k", "back_logo" and "back_logo 4k".
    for (const QString &prefix : {QString(), QStringLiteral("back_")}) {
        QTest::newRow(qPrintable(prefix + "logo")) << ":/resources/" + prefix + "logoT205_64.png" << QSize(205, 64) << QRgb(0);
        QTest::newRow(qPrintable(prefix + "logo 4k")) << ":/resources/" + prefix + "logoT410_128.png" << QSize(410, 128) << QRgb(0);
    }
    // Each stem is paired with the opaque colour expected at the centre of its picture, in both
    // sizes.
    const struct { const char *stem; QRgb colour; } glyphs[] = {
        {"close", qRgb(0x0A, 0x21, 0x32)},
        {"close_hover", qRgb(0x87, 0xA7, 0xF0)},
        {"back_close", qRgb(0xFF, 0xFF, 0xFF)},
        {"back_close_hover", qRgb(0x30, 0x82, 0xFF)},
    };
    for (const auto &g : glyphs) {
        for (int side : {24, 48}) {
            // QString::arg fills every %2 with the same side, so stem "close" and side 24 give
            // "close24_24.png", checked as 24x24.
            const QString name = QStringLiteral("%1%2_%2.png").arg(QLatin1String(g.stem)).arg(side);
            QTest::newRow(qPrintable(name)) << ":/resources/" + name << QSize(side, side) << g.colour;
        }
    }
}

void tst_UiResources::pictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QRgb, glyph);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    // A transparent top-left corner shows that the alpha channel is actually used, not just
    // present.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // A zero glyph skips the centre check for logos; qRgb sets alpha to 255, so every glyph colour
    // is non-zero.
    if (glyph) {
        // The centre is (12, 12) for a 24-pixel picture and (24, 24) for a 48-pixel one.
        const QRgb centre = image.pixel(size.width() / 2, size.height() / 2);
        QCOMPARE(qAlpha(centre), 255);
        // Masking with 0xFFFFFF compares only red, green and blue, because alpha was checked just
        // above.
        QCOMPARE(centre & 0xFFFFFF, glyph & 0xFFFFFF);
    }
}

void tst_UiResources::styleSheets_data()
{
    QTest::addColumn<QString>("path");
    // The scale multiplies every expected picture size, so a 4K sheet must name the double-sized
    // pictures.
    QTest::addColumn<int>("scale");
    QTest::newRow("light") << ":/resources/qss/lightStyle.qss" << 1;
    QTest::newRow("dark") << ":/resources/qss/darkStyle.qss" << 1;
    QTest::newRow("light 4k") << ":/resources/qss/lightStyle4K.qss" << 2;
    QTest::newRow("dark 4k") << ":/resources/qss/darkStyle4K.qss" << 2;
}

// Nine rules, each selecting inside the window; every picture it names exists at the size of
// the widget that shows it.
void tst_UiResources::styleSheets()
{
    QFETCH(QString, path);
    QFETCH(int, scale);
    // The resource must be stored without compression.
    QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(file.readAll());

    QStringList selectors;
    // Group 1 is the text before each brace block; simplified() folds line breaks and indentation,
    // so a selector split over lines still compares equal.
    QRegularExpressionMatchIterator rules = QRegularExpression(QStringLiteral("([^{}]+)\\{[^}]*\\}")).globalMatch(sheet);
    while (rules.hasNext())
        selectors << rules.next().captured(1).simplified();
    // QStringList comparison is ordered, so reordering the rules in a sheet fails here.
    QCOMPARE(selectors, QStringList({
        "MainWindow QLabel#label_background", "MainWindow QLabel#m_progress_status",
        "MainWindow QLabel#m_status", "MainWindow QProgressBar", "MainWindow QPushButton",
        "MainWindow QProgressBar::chunk", "MainWindow QLabel#m_logo",
        "MainWindow QPushButton#pushButtonClose", "MainWindow QPushButton#pushButtonClose:hover"}));

    // Only quoted url("...") references are matched and checked.
    QRegularExpressionMatchIterator urls = QRegularExpression(QStringLiteral("url\\(\"([^\"]*)\"\\)")).globalMatch(sheet);
    int pictures = 0;
    while (urls.hasNext()) {
        const QString picture = urls.next().captured(1);
        const QImage image(picture);
        QVERIFY2(!image.isNull(), qPrintable(picture));
        // Logos are expected at 205x64 and everything else at 24x24, so with scale 2 the expected
        // sizes become 410x128 and 48x48, the same as the 4K rows in pictures_data.
        const QSize expected = picture.contains(QLatin1String("logo")) ? QSize(205, 64) : QSize(24, 24);
        QCOMPARE(image.size(), expected * scale);
        ++pictures;
    }
    // Exactly three picture references per sheet.
    QCOMPARE(pictures, 3);
}

void tst_UiResources::font()
{
    // Stored as it is, so start-up can register the compiled-in bytes without unpacking them.
    const QResource resource(QStringLiteral(":/resources/fonts/HarmonyOS_Sans_SC_Regular.ttf"));
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    // addApplicationFont returns -1 when the bytes cannot be registered.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/resources/fonts/HarmonyOS_Sans_SC_Regular.ttf"));
    QVERIFY(id >= 0);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    QVERIFY(!families.isEmpty());
    // Both Chinese variants and the English texts, all in this one face (QFontMetrics would
    // also count the faces the toolkit falls back to).
    const QRawFont face = QRawFont::fromFont(QFont(families.first()));
    // A matching family name shows that the raw font came from the registered file and not from a
    // fallback.
    QCOMPARE(face.familyName(), families.first());
    for (QChar c : QString::fromUtf8("工具初始化中升级級安装裝硬碟盘，!. ")
                       + QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz,"))
        QVERIFY2(face.supportsCharacter(c), qPrintable(QString(c)));
}

QTEST_MAIN(tst_UiResources)
#include "tst_uiresources.moc"
