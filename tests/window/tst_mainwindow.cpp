// The progress window driven through its worker's signals, under a real X server.

#include "ConfigPaths.h"
#include "TestWaits.h"
#include "UpgradeToolThread.h"
#include "WindowTestSupport.h"
#include "ui_MainWindow.h"
#include "ui_MainWindow4k.h"

#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <climits>
#include <functional>
#include <memory>

namespace {

// Expected status texts in the two Chinese forms, kept as UTF-8 and converted with
// QString::fromUtf8 in texts_data; the traditional rows still expect the simplified initial text.
const char *const kSimplifiedInitial = "工具初始化中...";
const char *const kSimplifiedInstalling = "工具升级安装中...";
const char *const kSimplifiedNoSpace = "软件所安装的硬盘分区剩余空间不足，工具无法正常安装!";
const char *const kTraditionalInstalling = "工具升級安裝中...";
const char *const kTraditionalNoSpace = "軟體所安裝的硬碟分割區剩餘空間不足，工具無法正常安裝!";

// Look up the form's widgets by object name anywhere below w, so the same helpers serve both the
// normal and the 4K form, which use the same names.
QLabel *statusLabel(QWidget *w) { return w->findChild<QLabel *>(QStringLiteral("m_progress_status")); }
QProgressBar *progressBar(QWidget *w) { return w->findChild<QProgressBar *>(QStringLiteral("m_progressBar")); }
QPushButton *closeButton(QWidget *w) { return w->findChild<QPushButton *>(QStringLiteral("pushButtonClose")); }

// Runs the application's event loop until something ends it; a watchdog ends it with 99 so a
// window that never ends the loop fails the test instead of hanging it.
int runEventLoop()
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(kGenerousWaitMs);
    // exec() returns the code passed to exit(); the tests expect 0 from the window, which cannot
    // be mistaken for the watchdog's 99.
    return QCoreApplication::exec();
}

// Accepts pixels near #FF0000, the error colour of the status text and the bar's chunk; the bounds
// allow some smoothing but exclude the blue chunk and both panels.
bool isRed(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }

} // namespace

// Each test builds an IdleMainWindow, whose worker never runs, and drives it by emitting the
// worker's signals directly; init() resets gConfig before every test, so each test sets only what
// it needs.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void forms_data();
    void forms();
    void formKeepsHostName();
    void percentage_data();
    void percentage();
    void texts_data();
    void texts();
    void textsFitTheLabel_data();
    void textsFitTheLabel();
    void errorState_data();
    void errorState();
    void showProgressDoesNotMove();
    void closeButtonEndsLoopWithZero();
    void finishEndsLoopWithZero();
    void signalsFromWorkerThreadArriveInOrder();
    void findInstance();
    void destructorDefersWorkerDeletion();
    void rendering_data();
    void rendering();

private:
    // Temporary home for the whole run; initTestCase points the user folder variables into it, and
    // it is removed with the test object.
    QTemporaryDir m_home;
};

void tst_MainWindow::initTestCase()
{
    // Nothing here should touch the user's folders; point them away all the same.
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("WINDIR", m_home.filePath(QStringLiteral("Windows")).toUtf8());
}

void tst_MainWindow::init()
{
    // Rows change language, theme, size and the application sheet, so each test starts from
    // default configuration and no sheet; otherwise one row's settings would carry into later
    // tests.
    gConfig = GlobalConfig();
    qApp->setStyleSheet(QString());
}

void tst_MainWindow::forms_data()
{
    QTest::addColumn<int>("is4k");
    QTest::addColumn<QString>("hostName");
    QTest::newRow("normal") << 0 << "MainWindow";
    QTest::newRow("4k") << 1 << "MainWindow4k";
}

void tst_MainWindow::forms()
{
    QFETCH(int, is4k);
    QFETCH(QString, hostName);
    gConfig.is_4k = is4k;
    // k scales every expected size and place: the 4K form is the normal form doubled, so 600 by
    // 220 becomes 1200 by 440.
    const int k = is4k ? 2 : 1;

    IdleMainWindow window;
    QCOMPARE(window.objectName(), hostName);
    QCOMPARE(window.size(), QSize(600, 220) * k);
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavex Lumora Engine"));
    QCOMPARE(window.windowFlags(), Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                                       | Qt::WindowMinMaxButtonsHint | Qt::WindowStaysOnTopHint);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(!window.isVisible());

    auto *central = window.findChild<QWidget *>(QStringLiteral("centralwidget"));
    QVERIFY(central);
    QCOMPARE(central->parentWidget(), &window);
    QCOMPARE(central->geometry(), QRect(0, 0, 600 * k, 220 * k));

    // Bottom to top, as raised by the form; every widget at its place on the panel.
    const struct { const char *name; QRect rect; } expected[] = {
        {"label_background", {0, 0, 600, 220}},
        {"m_progressBar", {25, 170, 552, 32}},
        {"m_logo", {198, 20, 205, 64}},
        {"m_progress_status", {25, 104, 552, 50}},
        {"pushButtonClose", {556, 20, 24, 24}},
    };
    // children() lists the panel's children in stacking order, bottom first, so an equal list
    // proves both that no other child exists and that the order is right.
    QStringList stacking;
    for (QObject *child : central->children())
        stacking << child->objectName();
    QStringList names;
    for (const auto &e : expected) {
        names << QString::fromLatin1(e.name);
        auto *w = central->findChild<QWidget *>(QString::fromLatin1(e.name), Qt::FindDirectChildrenOnly);
        QVERIFY2(w, e.name);
        // Each coordinate is scaled by k; for instance the close button at 556,20 sized 24 by 24
        // becomes 1112,40 sized 48 by 48 in the 4K form.
        const QRect r(e.rect.x() * k, e.rect.y() * k, e.rect.width() * k, e.rect.height() * k);
        QCOMPARE(w->geometry(), r);
    }
    QCOMPARE(stacking, names);

    QProgressBar *bar = progressBar(&window);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    bar->setValue(57);
    QCOMPARE(bar->text(), QString()); // never a percentage text
    QCOMPARE(statusLabel(&window)->alignment(), Qt::Alignment(Qt::AlignBottom));
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("m_logo"))->text().isEmpty());
    QVERIFY(closeButton(&window)->isHidden());
    QVERIFY(closeButton(&window)->text().isEmpty());

    // The constructor makes the worker, but it has no parent and is not running.
    QVERIFY(window.upgradeThread());
    QVERIFY(!window.upgradeThread()->parent());
    QVERIFY(!window.upgradeThread()->isRunning());
}

void tst_MainWindow::formKeepsHostName()
{
    QWidget host;
    host.setObjectName(QStringLiteral("host"));
    // setupUi on a plain host: the normal form keeps the host's object name and sets its own
    // title, while the 4K form writes its own object name and title over the host's.
    Ui_MainWindow form{};
    form.setupUi(&host);
    QCOMPARE(host.objectName(), QStringLiteral("host"));
    QCOMPARE(host.windowTitle(), QStringLiteral("MainWindow"));

    QWidget host4k;
    Ui_MainWindow4k form4k{};
    form4k.setupUi(&host4k);
    QCOMPARE(host4k.objectName(), QStringLiteral("MainWindow4k"));
    QCOMPARE(host4k.windowTitle(), QStringLiteral("Form"));
}

void tst_MainWindow::percentage_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("shown");
    // Expected values truncate rather than round: 999 of 1000 is 99.9 and shows 99. Progress above
    // the total is capped at 100, and a zero or negative total shows 0.
    QTest::newRow("0 of 1000") << 1000 << 0 << 0;
    QTest::newRow("5 of 1000 truncates") << 1000 << 5 << 0;
    QTest::newRow("999 of 1000") << 1000 << 999 << 99;
    QTest::newRow("1000 of 1000") << 1000 << 1000 << 100;
    QTest::newRow("1100 of 1000") << 1000 << 1100 << 100;
    QTest::newRow("-5 of 1000 truncates toward zero") << 1000 << -5 << 0;
    QTest::newRow("total 0, progress 0") << 0 << 0 << 0;
    QTest::newRow("total 0, progress 5") << 0 << 5 << 0;
    QTest::newRow("total 0, progress -5") << 0 << -5 << 0;
    QTest::newRow("negative total, progress below") << -10 << -20 << 0;
    QTest::newRow("negative total, progress above") << -10 << 5 << 0;
    // (INT_MAX-1) times 100 does not fit in 32 bits; 99 is expected because the ratio
    // (INT_MAX-1)/INT_MAX is just under 1, so the result must come without that overflow.
    QTest::newRow("product beyond 32 bits") << INT_MAX << INT_MAX - 1 << 99;
}

void tst_MainWindow::percentage()
{
    QFETCH(int, total);
    QFETCH(int, progress);
    QFETCH(int, shown);
    IdleMainWindow window;
    // Start from a value that no row shows, so each row proves that it set the bar.
    emit window.upgradeThread()->sendProgress(1000, 420);
    QCOMPARE(progressBar(&window)->value(), 42);
    emit window.upgradeThread()->sendProgress(total, progress);
    QCOMPARE(progressBar(&window)->value(), shown);
}

void tst_MainWindow::texts_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("upgradeTool");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("installing");
    QTest::addColumn<QString>("noSpace");

    const QString zhInit = QString::fromUtf8(kSimplifiedInitial);
    const QString zhInst = QString::fromUtf8(kSimplifiedInstalling);
    const QString zhFull = QString::fromUtf8(kSimplifiedNoSpace);
    const QString twInst = QString::fromUtf8(kTraditionalInstalling);
    const QString twFull = QString::fromUtf8(kTraditionalNoSpace);
    const QString enInst = QStringLiteral("Installing...");
    const QString enFull = QStringLiteral(
        "Insufficient space available on the volume, The tool\ncannot be installed properly.");

    // Rows by language_type: 0 simplified, 1 traditional, 2 English, and other values such as 3 or
    // -1 fall back to simplified; with is_upgrade_tool the first text is already the installing
    // one.
    QTest::newRow("simplified") << 0 << false << zhInit << zhInst << zhFull;
    QTest::newRow("traditional keeps the shared initial text") << 1 << false << zhInit << twInst << twFull;
    QTest::newRow("english") << 2 << false << QStringLiteral("Initializing...") << enInst << enFull;
    QTest::newRow("3 is simplified") << 3 << false << zhInit << zhInst << zhFull;
    QTest::newRow("-1 is simplified") << -1 << false << zhInit << zhInst << zhFull;
    QTest::newRow("simplified, upgrade tool") << 0 << true << zhInst << zhInst << zhFull;
    QTest::newRow("traditional, upgrade tool") << 1 << true << twInst << twInst << twFull;
    QTest::newRow("english, upgrade tool") << 2 << true << enInst << enInst << enFull;
}

void tst_MainWindow::texts()
{
    QFETCH(int, language);
    QFETCH(bool, upgradeTool);
    QFETCH(QString, initial);
    QFETCH(QString, installing);
    QFETCH(QString, noSpace);
    gConfig.language_type = language;
    gConfig.is_upgrade_tool = upgradeTool;

    IdleMainWindow window;
    QLabel *status = statusLabel(&window);
    QCOMPARE(status->text(), initial);
    emit window.upgradeThread()->sendToUpgrade();
    QCOMPARE(status->text(), installing);
    // Status 0 switches to the no-space text; errorState shows that other status values bring the
    // same error look.
    emit window.upgradeThread()->sendToUpgradeStatus(0);
    QCOMPARE(status->text(), noSpace);
}

void tst_MainWindow::textsFitTheLabel_data()
{
    QTest::addColumn<int>("is4k");
    QTest::addColumn<int>("language");
    // Each language is paired with both sizes, giving six rows named like "4k english".
    const struct { int type; const char *name; } languages[] = {
        {SimplifiedChinese, "simplified"}, {TraditionalChinese, "traditional"}, {English, "english"}};
    for (int is4k : {0, 1}) {
        for (const auto &language : languages) {
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(
                is4k ? QStringLiteral("4k") : QStringLiteral("normal"), QLatin1String(language.name))))
                << is4k << language.type;
        }
    }
}

// Every status text, drawn with the font and sheet that start-up applies, fits its label: each
// line (broken only where the text breaks) within the width, all lines within the height.
void tst_MainWindow::textsFitTheLabel()
{
    QFETCH(int, is4k);
    QFETCH(int, language);
    gConfig.is_4k = is4k;
    gConfig.language_type = language;
    // The font and sheet that start-up uses must be applied, or the label's font and metrics would
    // differ from the real ones; the call fails when the sheet resource is missing.
    QVERIFY(applyAppearance(Light, is4k));

    IdleMainWindow window;
    // Polishing applies the sheet now instead of at first show, so font() and contentsRect()
    // reflect it while the window stays hidden.
    window.ensurePolished();
    QLabel *status = statusLabel(&window);
    status->ensurePolished();
    const QFontMetrics metrics(status->font());
    const QRect room = status->contentsRect();
    // Pixel sizes of 20 and 40 confirm that the styled font is the one in effect before measuring.
    QCOMPARE(status->font().pixelSize(), is4k ? 40 : 20);

    // The three states a status text can be in, entered in turn on the same window: initial,
    // installing, and no space.
    const std::function<void()> states[] = {
        [] {},
        [&] { emit window.upgradeThread()->sendToUpgrade(); },
        [&] { emit window.upgradeThread()->sendToUpgradeStatus(0); },
    };
    for (const auto &enterState : states) {
        enterState();
        const QStringList lines = status->text().split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            QVERIFY2(metrics.horizontalAdvance(line) <= room.width(),
                     qPrintable(QStringLiteral("%1 px against %2 px: %3")
                                    .arg(metrics.horizontalAdvance(line)).arg(room.width()).arg(line)));
        }
        // Height of n lines is one full line height plus n-1 line spacings; for the two-line
        // English no-space text that is height() + lineSpacing().
        const int height = metrics.height() + (lines.size() - 1) * metrics.lineSpacing();
        QVERIFY2(height <= room.height(), qPrintable(QStringLiteral("%1 px against %2 px: %3")
                                                         .arg(height).arg(room.height()).arg(status->text())));
    }
}

void tst_MainWindow::errorState_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<int>("is4k");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("barSheet");

    // The bar's sheet in the error state: radius 8 (16 at 4K), a translucent track whose colour
    // follows the theme, and a #FF0000 chunk; compared as exact text, spacing included.
    const QString light8 = QStringLiteral("QProgressBar { border-radius: 8px; text-align: center;background-color: rgba(10, 33, 50, 0.04); } QProgressBar::chunk { border-radius: 8px;  background-color: #FF0000; }");
    const QString light16 = QStringLiteral("QProgressBar { border-radius: 16px; text-align: center;background-color: rgba(10, 33, 50, 0.04); } QProgressBar::chunk { border-radius: 16px;  background-color: #FF0000; }");
    const QString dark8 = QStringLiteral("QProgressBar { border-radius: 8px; text-align: center;background-color: rgba(255, 255, 255, 0.04); } QProgressBar::chunk { border-radius: 8px;  background-color: #FF0000; }");
    const QString dark16 = QStringLiteral("QProgressBar { border-radius: 16px; text-align: center;background-color: rgba(255, 255, 255, 0.04); } QProgressBar::chunk { border-radius: 16px;  background-color: #FF0000; }");

    // Status values 0, 1, -1 and 12345 all lead to the same error look, and the theme 5 row
    // expects any theme other than 1 to count as light.
    QTest::newRow("light normal") << 0 << 0 << 0 << light8;
    QTest::newRow("light 4k") << 0 << 1 << 1 << light16;
    QTest::newRow("dark normal") << 1 << 0 << -1 << dark8;
    QTest::newRow("dark 4k") << 1 << 1 << 12345 << dark16;
    QTest::newRow("theme 5 counts as light") << 5 << 0 << 0 << light8;
}

void tst_MainWindow::errorState()
{
    QFETCH(int, theme);
    QFETCH(int, is4k);
    QFETCH(int, status);
    QFETCH(QString, barSheet);
    gConfig.theme_type = theme;
    gConfig.is_4k = is4k;

    // Left hidden, as start-up does when a hand-over or reminder is pending.
    IdleMainWindow window;
    // Setting 370 of 1000 first shows that the error keeps the bar at 37 instead of clearing it.
    emit window.upgradeThread()->sendProgress(1000, 370);
    emit window.upgradeThread()->sendToUpgradeStatus(status);

    QCOMPARE(progressBar(&window)->styleSheet(), barSheet);
    QCOMPARE(statusLabel(&window)->styleSheet(), QStringLiteral("color: #FF0000"));
    QCOMPARE(progressBar(&window)->value(), 37);
    // Shown, so that the user sees the error and can close the program, and placed as a window
    // shown at start-up: in the middle of the primary screen.
    QVERIFY(window.isVisible());
    QVERIFY(closeButton(&window)->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centring uses integer division of the spare space; a 1920-wide screen and a 600-wide window
    // give x = 660.
    QCOMPARE(window.pos(), QPoint((screen.width() - window.width()) / 2,
                                  (screen.height() - window.height()) / 2));
}

void tst_MainWindow::showProgressDoesNotMove()
{
    IdleMainWindow window;
    window.move(123, 45);
    // sendShowProgress shows the window without centring it, unlike the error state on a hidden
    // window.
    emit window.upgradeThread()->sendShowProgress();
    QVERIFY(window.isVisible());
    QCOMPARE(window.pos(), QPoint(123, 45));
    // Nor does the error state move a window that is already shown.
    emit window.upgradeThread()->sendToUpgradeStatus(0);
    QCOMPARE(window.pos(), QPoint(123, 45));
}

void tst_MainWindow::closeButtonEndsLoopWithZero()
{
    IdleMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    emit window.upgradeThread()->sendToUpgradeStatus(0);
    QPushButton *button = closeButton(&window);
    // The click is queued with a zero timer so that it happens inside the loop runEventLoop
    // starts; a click made earlier would find no loop to end.
    QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
    QCOMPARE(runEventLoop(), 0);
}

void tst_MainWindow::finishEndsLoopWithZero()
{
    IdleMainWindow window;
    UpgradeToolThread *worker = window.upgradeThread();
    // Emitted from inside the loop; the window's handling of sendFinish must end that loop with
    // code 0.
    QTimer::singleShot(0, worker, [worker] { emit worker->sendFinish(); });
    QCOMPARE(runEventLoop(), 0);
}

void tst_MainWindow::signalsFromWorkerThreadArriveInOrder()
{
    gConfig.language_type = English;
    IdleMainWindow window;
    UpgradeToolThread *worker = window.upgradeThread();
    // The test expects these emissions to be queued: the bar is still 0 after the thread ends, and
    // the final 550 can only win over 900 if delivery keeps the emission order.
    std::unique_ptr<QThread> emitter(QThread::create([worker] {
        emit worker->sendProgress(1000, 100);
        emit worker->sendToUpgrade();
        emit worker->sendProgress(1000, 900);
        emit worker->sendProgress(1000, 550);
    }));
    emitter->start();
    QVERIFY(emitter->wait(60000));
    // Nothing arrives before the GUI thread's event loop delivers it.
    QCOMPARE(progressBar(&window)->value(), 0);
    // QTRY_COMPARE runs the event loop until the queued calls arrive; 55 is 550 of 1000, the last
    // value emitted.
    QTRY_COMPARE(progressBar(&window)->value(), 55);
    QCOMPARE(statusLabel(&window)->text(), QStringLiteral("Installing..."));
}

void tst_MainWindow::findInstance()
{
    // findInstance finds a MainWindow only while one exists; an unrelated widget is not found, and
    // once the window is destroyed it is no longer returned.
    QCOMPARE(MainWindow::findInstance(), nullptr);
    QWidget other;
    QCOMPARE(MainWindow::findInstance(), nullptr);
    {
        IdleMainWindow window;
        QCOMPARE(MainWindow::findInstance(), &window);
    }
    QCOMPARE(MainWindow::findInstance(), nullptr);
}

void tst_MainWindow::destructorDefersWorkerDeletion()
{
    auto *window = new IdleMainWindow;
    QPointer<UpgradeToolThread> worker = window->upgradeThread();
    // Deleting the window leaves the worker alive until deferred deletions are processed, which
    // shows the destructor schedules the worker for deferred deletion instead of deleting it.
    delete window;
    QVERIFY(worker);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!worker);
}

void tst_MainWindow::rendering_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<int>("is4k");
    QTest::addColumn<QRgb>("panel");
    QTest::addColumn<QRgb>("glyph");
    QTest::addColumn<QRgb>("hover");
    QTest::addColumn<QRgb>("emblem");
    // Expected pixel colours per theme; normal and 4K rows share them because the 4K form only
    // doubles the places sampled.
    const QRgb lightPanel = qRgb(0xFD, 0xFE, 0xFE), darkPanel = qRgb(0x28, 0x27, 0x2A);
    const QRgb ink = qRgb(0x0A, 0x21, 0x32), white = qRgb(0xFF, 0xFF, 0xFF), blue = qRgb(0x1A, 0x76, 0xFF);
    const QRgb lightHover = qRgb(0x87, 0xA7, 0xF0), darkHover = qRgb(0x30, 0x82, 0xFF);
    QTest::newRow("light normal") << 0 << 0 << lightPanel << ink << lightHover << blue;
    QTest::newRow("dark normal") << 1 << 0 << darkPanel << white << darkHover << white;
    QTest::newRow("light 4k") << 0 << 1 << lightPanel << ink << lightHover << blue;
    QTest::newRow("dark 4k") << 1 << 1 << darkPanel << white << darkHover << white;
}

// The forms, the application sheet and the pictures together, read back from the drawn window.
void tst_MainWindow::rendering()
{
    QFETCH(int, theme);
    QFETCH(int, is4k);
    QFETCH(QRgb, panel);
    QFETCH(QRgb, glyph);
    QFETCH(QRgb, hover);
    QFETCH(QRgb, emblem);
    gConfig.theme_type = theme;
    gConfig.is_4k = is4k;
    QVERIFY(applyAppearance(theme, is4k));
    const int k = is4k ? 2 : 1;

    IdleMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    emit window.upgradeThread()->sendProgress(1000, 1000);
    // grab() draws the window into a pixmap; converting to ARGB32 keeps alpha, so the transparent
    // corner can be checked.
    QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(600, 220) * k);

    QCOMPARE(qAlpha(image.pixel(0, 0)), 0); // outside the rounded panel
    QCOMPARE(image.pixel(10 * k, 110 * k), panel);
    QCOMPARE(image.pixel((198 + 32) * k, (20 + 32) * k), emblem); // core of the logo's emblem
    // Middle of the bar at 1000 of 1000: before the error state the chunk must be bluish, not red.
    const QRgb chunk = image.pixel(300 * k, 186 * k);
    QVERIFY2(qBlue(chunk) > 240 && qRed(chunk) < 200, qPrintable(QString::number(chunk, 16)));
    QVERIFY(!closeButton(&window)->isVisible());
    // While the button is hidden, its centre shows the panel.
    QCOMPARE(image.pixel((556 + 12) * k, (20 + 12) * k), panel);

    emit window.upgradeThread()->sendToUpgradeStatus(0);
    image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The close glyph's crossing sits in the middle of the button, 20 (4K 40) pixels from the
    // top and right edges.
    QCOMPARE(image.pixel((556 + 12) * k, (20 + 12) * k), glyph);
    // One pixel inside the button's corner still shows the panel, so the glyph is drawn only in
    // the middle.
    QCOMPARE(image.pixel((556 + 1) * k, (20 + 1) * k), panel);
    QVERIFY(isRed(image.pixel(300 * k, 186 * k)));
    // Counts red pixels across the whole status label; more than 50 (100 at 4K) shows that the
    // error text is drawn in red.
    int redText = 0;
    for (int y = 104 * k; y < 154 * k; ++y) {
        for (int x = 25 * k; x < 577 * k; ++x)
            redText += isRed(image.pixel(x, y)) ? 1 : 0;
    }
    QVERIFY(redText > 50 * k);

    // The pointer over the button switches to the hover glyph; leaving switches back.
    QPushButton *button = closeButton(&window);
    // One pixel off the centre, on the glyph's crossing: a 24-pixel button at 556,20 has its
    // centre at 567,31, so crossing is 568,32, the point sampled above.
    const QPoint crossing = button->geometry().center() + QPoint(1, 1);
    QTest::mouseMove(&window, crossing);
    // Grabs again until the colour matches, which allows the enter event to be handled after the
    // move.
    QTRY_COMPARE(window.grab().toImage().pixel(crossing), hover);
    QTest::mouseMove(&window, QPoint(10 * k, 110 * k));
    QTRY_COMPARE(window.grab().toImage().pixel(crossing), glyph);
}

// QTEST_MAIN creates the QApplication that widgets need and runs each private test slot, calling
// init() before each one.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
