/*
 * Tests the controls the main window adds to its form, using a shared MainWindowFixture that is
 * set up once for the run. Before each test function, and each data row, init resets the stored
 * settings. A test writes any values it needs, calls f.open(), and then inspects the window;
 * cleanup closes the window if one was opened. Widgets are found by object name, label or tool
 * tip, and their look is judged from grabbed pixels. The program's own fsync and fdatasync replace
 * the C library's, so one test can make every flush of the settings file slow and check that
 * changes made on screen do not wait for it.
 */
#include "MainWindowFixture.h"

#include "app/ControlStyleSheets.h"
#include "app/OpeningFrame.h"
#include "lists/GroupedPlaylistManager.h"
#include "recording/RecordingDialog.h"
#include "settings/SettingsPanel.h"
#include "settings/SettingsWriter.h"
#include "support/TestTiming.h"
#include "waveform/LevelMeterScrollBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QStatusBar>
#include <QAbstractItemView>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace {

// While set, flushing the settings file to disk (QSettings writes it through
// a temporary "….conf.XXXXXX" beside it) takes this long, as it does on a
// slow disk while a recording or an export is being written.
std::atomic<int> g_settingsSyncDelayMs{0};

// Turns a descriptor into a path through its /proc/self/fd link, so this only works where that
// directory exists. Any path containing ".conf" counts, which covers both the settings file and
// the temporary file written beside it. A readlink failure, such as on a closed descriptor, counts
// as not a settings file.
bool isSettingsFile(int fd)
{
    // "/proc/self/fd/" plus the digits of any int fits well within 64 bytes.
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminating null and cuts long paths short. Reading one byte less than the
    // buffer holds leaves room for the null added below.
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return std::strstr(path, ".conf") != nullptr;
}

// Sleeps only while a delay is set and the descriptor is a settings file, and only then passes the
// call on. If the real function could not be found, the sync is reported as done (0) without being
// performed.
int delayedSync(int (*real)(int), int fd)
{
    // Read once, so the delay that is checked is also the delay that is slept.
    const int delayMs = g_settingsSyncDelayMs.load();
    if (delayMs > 0 && isSettingsFile(fd))
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    return real ? real(fd) : 0;
}

}  // namespace

// Qt's calls to these resolve to the test program's own.
extern "C" int fsync(int fd)
{
    // RTLD_NEXT finds the next definition after this program's, which is the C library's. The
    // static local means the lookup is done on the first call only.
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return delayedSync(real, fd);
}

// This is handled the same way as fsync, so the delay applies whichever of the two calls is used.
extern "C" int fdatasync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    return delayedSync(real, fd);
}

// The controls the window adds to its form: how they start from the stored
// settings, what a click on them changes, the playlist panel's toggle and the
// settings window, and the look the form needs on Linux (every box readable,
// every label whole, dark tool tips).
class MainWindowControlsTest : public QObject {
    Q_OBJECT

private:
    // This shared fixture holds the window, the temporary directory and the two stored playlists
    // with their cue ids, which the tests read and restore.
    MainWindowFixture f;
    // Searches only the status bar's check boxes for the exact label, and returns nullptr if none
    // matches.
    QCheckBox* loudnessSwitch() const;
    // Finds the first combo box among the window's descendants whose tool tip matches exactly, or
    // returns nullptr.
    QComboBox* comboWithToolTip(const QString& toolTip) const;
    QPushButton* buttonWithToolTip(const QString& toolTip) const;
    QSpinBox* crossfadeTime() const;
    // Returns the colour of the most opaque pixel of the icon drawn at 16×16, which is used to
    // tell the on and off drawings apart.
    static QColor iconColor(const QIcon& icon);
    // Colours of the widget's pixels that are not its background.
    static QSet<QRgb> foreground(QWidget* widget, const QRect& area, QColor background);
    // Width of the light text drawn in an area of an image (0: none).
    static int inkWidth(const QImage& image, const QRect& area);

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void windowFrame();
    // Each _data function supplies rows. Qt runs the test of the same name once per row, with init
    // and cleanup around each run.
    void loudnessStartsFromTheStore_data();
    void loudnessStartsFromTheStore();
    void loudnessSwitchWritesAndReports();
    void crossfadeStartsFromTheStore_data();
    void crossfadeStartsFromTheStore();
    void crossfadeButtonSwitchesEverythingTogether();
    void deviceListFilledOnceWithoutSwitching_data();
    void deviceListFilledOnceWithoutSwitching();
    void pickingADeviceSwitchesAndStoresIt();
    void listNamesTheDeviceThatSounds();
    void mainVolumeStartsFromTheStore_data();
    void mainVolumeStartsFromTheStore();
    void showChangesDoNotWaitForTheDisk();
    void levelMeterFollowsTheOutput();
    void transportButtonsShareThePanel();
    void panelToggle();
    void panelHiddenAtStart();
    void settingsWindowAppliesFontSizes();
    void recordButtonOpensTheRecordingDialog();
    void confirmedRecordingsFollowTheSelectedCue();
    void cuesDroppedOnAPlaylistAreCopiedToItsEnd();
    void settingsBarIsReadable();
    void panelToggleAndLocksAreVisible();
    void locksAreJoinedToTheirBoxes();
    void playModeSelectorShowsEveryModeWhole();
    void playModeNamesAreWholeInTheOpenList_data();
    void playModeNamesAreWholeInTheOpenList();
    void settingsBarEndsInsideTheWindow();
    void toolTipsAreDark();
};

void MainWindowControlsTest::initTestCase()
{
    // If the one-time setup fails, no test function runs.
    QVERIFY(f.initOnce());
}

void MainWindowControlsTest::init()
{
    // After this reset, the only stored values a test sees are the ones it writes itself before
    // f.open().
    f.resetSettings();
}

void MainWindowControlsTest::cleanup()
{
    // Tests that stop before f.open() leave no window to close.
    if (f.window)
        f.close();
}

QCheckBox* MainWindowControlsTest::loudnessSwitch() const
{
    // Returns the first status-bar check box whose text equals the label, and nullptr if there is
    // none.
    for (QCheckBox* box : f.window->statusBar()->findChildren<QCheckBox*>()) {
        if (box->text() == QStringLiteral("响度均衡"))
            return box;
    }
    return nullptr;
}

QComboBox* MainWindowControlsTest::comboWithToolTip(const QString& toolTip) const
{
    // findChildren searches recursively, and the first match is returned.
    for (QComboBox* combo : f.window->findChildren<QComboBox*>()) {
        if (combo->toolTip() == toolTip)
            return combo;
    }
    return nullptr;
}

QPushButton* MainWindowControlsTest::buttonWithToolTip(const QString& toolTip) const
{
    for (QPushButton* button : f.window->findChildren<QPushButton*>()) {
        if (button->toolTip() == toolTip)
            return button;
    }
    return nullptr;
}

QSpinBox* MainWindowControlsTest::crossfadeTime() const
{
    for (QSpinBox* box : f.window->findChildren<QSpinBox*>()) {
        if (box->toolTip() == QStringLiteral("交叉淡入淡出时长（秒）"))
            return box;
    }
    return nullptr;
}

QColor MainWindowControlsTest::iconColor(const QIcon& icon)
{
    // The most opaque pixel of the drawing.
    const QImage image = icon.pixmap(16, 16).toImage();
    // Starts out invalid, so the first pixel is always taken. After that, a pixel replaces the
    // current best only when it is strictly more opaque, so among equally opaque pixels the
    // earliest in row order wins.
    QColor best;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (!best.isValid() || c.alpha() > best.alpha())
                best = c;
        }
    }
    return best;
}

QSet<QRgb> MainWindowControlsTest::foreground(QWidget* widget, const QRect& area, QColor background)
{
    // Renders just the given area of the widget, which includes its children and its style sheet.
    const QImage image = widget->grab(area).toImage();
    QSet<QRgb> colors;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts when the sum of its channel differences from the background exceeds
            // 40. Against 0x2b2b2b (43 per channel), 0x3a3a3a (58) gives 3×15 = 45 and counts,
            // while 0x383838 (56) gives 3×13 = 39 and does not.
            if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green())
                    + qAbs(c.blue() - background.blue())
                > 40)
                colors.insert(c.rgb());
        }
    }
    return colors;
}

int MainWindowControlsTest::inkWidth(const QImage& image, const QRect& area)
{
    // Starts at the largest int, so the first light pixel found sets the left edge.
    int left = std::numeric_limits<int>::max();
    int right = -1;
    // Clipping the area to the image keeps every pixelColor call in bounds.
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel is light when even its weakest channel is above 140, which leaves out
            // coloured and dark pixels.
            if (std::min({c.red(), c.green(), c.blue()}) > 140) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    // The width runs from the leftmost to the rightmost light pixel, gaps included. Light pixels
    // found at x = 10 and x = 57 give 57 − 10 + 1 = 48. When right is still −1, nothing light was
    // found.
    return right < 0 ? 0 : right - left + 1;
}

void MainWindowControlsTest::windowFrame()
{
    f.open();
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Corvelle"));
    // The window has no menu bar.
    QCOMPARE(f.window->menuWidget(), nullptr);
    // Keys reach the window, not the two lists.
    QCOMPARE(f.table()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(f.tree()->focusPolicy(), Qt::NoFocus);
    // The status line starts with its ready message.
    QCOMPARE(f.status(), QStringLiteral("就绪......"));
    // The settings bar's ranges as the window narrows them.
    QCOMPARE(f.widget<QSpinBox>("preDurationSpinBox")->maximum(), 60);
    QCOMPARE(f.widget<QSpinBox>("loopCountSpinBox")->specialValueText(), QStringLiteral("∞"));
    // Both volume bars read 50 once the settings have been reset.
    QCOMPARE(f.widget<QScrollBar>("volumeHorizontalScrollBar")->value(), 50);
    QCOMPARE(f.widget<QScrollBar>("volumeHorizontalScrollBar_2")->value(), 50);
}

void MainWindowControlsTest::loudnessStartsFromTheStore_data()
{
    QTest::addColumn<QVariant>("enabled");
    QTest::addColumn<QVariant>("target");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("shown");

    // QVariant() leaves a key unwritten. The last row stores a target that is not among the five
    // choices, and the list then shows -14.
    QTest::newRow("nothing stored") << QVariant() << QVariant() << false << "-14 LUFS";
    QTest::newRow("on at -16") << QVariant(true) << QVariant(-16) << true << "-16 LUFS";
    QTest::newRow("off at -23") << QVariant(false) << QVariant(-23) << false << "-23 LUFS";
    QTest::newRow("a target not in the list") << QVariant(true) << QVariant(-18) << true << "-14 LUFS";
}

void MainWindowControlsTest::loudnessStartsFromTheStore()
{
    QFETCH(QVariant, enabled);
    QFETCH(QVariant, target);
    QFETCH(bool, checked);
    QFETCH(QString, shown);

    // Values are written before f.open(), because the window reads the store when it opens.
    QSettings settings;
    if (enabled.isValid())
        settings.setValue(SettingsKeys::kLoudnessEnabled, enabled);
    if (target.isValid())
        settings.setValue(SettingsKeys::kLoudnessTarget, target);
    f.open();

    QCheckBox* box = loudnessSwitch();
    QComboBox* targets = comboWithToolTip(QStringLiteral("目标响度（LUFS）"));
    QVERIFY(box && targets);
    QCOMPARE(box->isChecked(), checked);
    // The target list can be used only while the switch is on.
    QCOMPARE(targets->isEnabled(), checked);
    QCOMPARE(targets->currentText(), shown);
    QCOMPARE(targets->count(), 5);
    // Showing the stored state writes nothing back and reports nothing.
    SettingsWriter::flush();
    QCOMPARE(settings.value(SettingsKeys::kLoudnessTarget), target);
    QCOMPARE(settings.value(SettingsKeys::kLoudnessEnabled), enabled);
    QVERIFY(!f.status().contains(QStringLiteral("响度均衡")));
}

void MainWindowControlsTest::loudnessSwitchWritesAndReports()
{
    f.open();
    QComboBox* targets = comboWithToolTip(QStringLiteral("目标响度（LUFS）"));
    QSettings settings;

    // Off: a target change is only stored.
    targets->setCurrentIndex(4);
    SettingsWriter::flush();
    QCOMPARE(settings.value(SettingsKeys::kLoudnessTarget).toInt(), -23);
    // Changing the target while the switch is off does not write the enable key.
    QVERIFY(!settings.contains(SettingsKeys::kLoudnessEnabled));
    QCOMPARE(f.status(), QStringLiteral("就绪......"));

    // Clicks 8 px from the left edge, halfway down, so the click lands on the box's left part.
    QTest::mouseClick(loudnessSwitch(), Qt::LeftButton, {}, QPoint(8, loudnessSwitch()->height() / 2));
    QVERIFY(loudnessSwitch()->isChecked());
    QVERIFY(targets->isEnabled());
    SettingsWriter::flush();
    QCOMPARE(settings.value(SettingsKeys::kLoudnessEnabled).toBool(), true);
    // The report names the target that was chosen while the switch was off.
    QCOMPARE(f.status(), QStringLiteral("响度均衡已开启（目标: -23 LUFS）"));

    targets->setCurrentIndex(0);
    // While the switch is on, a target change is also reported.
    QCOMPARE(f.status(), QStringLiteral("响度均衡目标: -10 LUFS"));
    SettingsWriter::flush();
    QCOMPARE(settings.value(SettingsKeys::kLoudnessTarget).toInt(), -10);

    // Setting the state from code stores and reports it just as a click does.
    loudnessSwitch()->setChecked(false);
    QCOMPARE(f.status(), QStringLiteral("响度均衡已关闭"));
    QVERIFY(!targets->isEnabled());
    SettingsWriter::flush();
    QCOMPARE(settings.value(SettingsKeys::kLoudnessEnabled).toBool(), false);
}

void MainWindowControlsTest::crossfadeStartsFromTheStore_data()
{
    QTest::addColumn<QVariant>("enabled");
    QTest::addColumn<QVariant>("seconds");
    QTest::addColumn<QVariant>("curve");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("shownSeconds");
    QTest::addColumn<int>("engineCurve");

    // With nothing stored, crossfade is off, the time shows 3 s and the engine gets curve 2.
    // "Linear" maps to curve 1 and "EqualPower" to curve 0.
    QTest::newRow("nothing stored") << QVariant() << QVariant() << QVariant() << false << 3 << 2;
    QTest::newRow("on, 5 s, linear") << QVariant(true) << QVariant(5) << QVariant("Linear") << true << 5 << 1;
    QTest::newRow("off, 12 s, equal power") << QVariant(false) << QVariant(12) << QVariant("EqualPower") << false
                                            << 12 << 0;
    // An unknown curve name falls back to curve 2, the same as when nothing is stored, while the
    // enable flag and the seconds are still taken from the store.
    QTest::newRow("unknown curve") << QVariant(true) << QVariant(1) << QVariant("Bouncy") << true << 1 << 2;
}

void MainWindowControlsTest::crossfadeStartsFromTheStore()
{
    QFETCH(QVariant, enabled);
    QFETCH(QVariant, seconds);
    QFETCH(QVariant, curve);
    QFETCH(bool, on);
    QFETCH(int, shownSeconds);
    QFETCH(int, engineCurve);

    QSettings settings;
    if (enabled.isValid())
        settings.setValue(SettingsKeys::kCrossfadeEnabled, enabled);
    if (seconds.isValid())
        settings.setValue(SettingsKeys::kCrossfadeDuration, seconds);
    if (curve.isValid())
        settings.setValue(SettingsKeys::kCrossfadeCurve, curve);
    f.open();

    QCOMPARE(f.transport()->isCrossfadeEnabled(), on);
    QCOMPARE(f.transport()->getCrossfadeCurve(), engineCurve);
    QCOMPARE(crossfadeTime()->value(), shownSeconds);
    QCOMPARE(crossfadeTime()->isEnabled(), on);
    QPushButton* button = buttonWithToolTip(QStringLiteral("交叉淡入淡出"));
    QVERIFY(button);
    // The icon is drawn orange while crossfade is on and grey while it is off.
    QCOMPARE(iconColor(button->icon()).name(), on ? QStringLiteral("#ff8c00") : QStringLiteral("#bbbbbb"));
    SettingsWriter::flush();
    // Only the enable key is checked here, to confirm that opening the window wrote nothing back.
    QCOMPARE(settings.value(SettingsKeys::kCrossfadeEnabled), enabled);
}

void MainWindowControlsTest::crossfadeButtonSwitchesEverythingTogether()
{
    f.open();
    QPushButton* button = buttonWithToolTip(QStringLiteral("交叉淡入淡出"));
    QSettings settings;
    // After the reset crossfade starts off, so the first click turns it on and the second turns it
    // off.
    for (bool on : {true, false}) {
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(f.transport()->isCrossfadeEnabled(), on);
        QCOMPARE(crossfadeTime()->isEnabled(), on);
        SettingsWriter::flush();
        QCOMPARE(settings.value(SettingsKeys::kCrossfadeEnabled).toBool(), on);
        QCOMPARE(iconColor(button->icon()).name(), on ? QStringLiteral("#ff8c00") : QStringLiteral("#bbbbbb"));
        QCOMPARE(f.status(), on ? QStringLiteral("交叉淡入淡出已开启") : QStringLiteral("交叉淡入淡出已关闭"));
    }
    crossfadeTime()->setValue(7);
    SettingsWriter::flush();
    QCOMPARE(settings.value(SettingsKeys::kCrossfadeDuration).toInt(), 7);
    // The time box accepts 1 to 12 seconds.
    QCOMPARE(crossfadeTime()->minimum(), 1);
    QCOMPARE(crossfadeTime()->maximum(), 12);
}

void MainWindowControlsTest::deviceListFilledOnceWithoutSwitching_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing stored") << QVariant() << "Default";
    // A stored device that is not present is shown as the default.
    QTest::newRow("a device that is gone") << QVariant("USB Audio Interface 7") << "Default";
}

void MainWindowControlsTest::deviceListFilledOnceWithoutSwitching()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    if (stored.isValid())
        QSettings().setValue(SettingsKeys::kAudioOutputDevice, stored);
    f.open();

    QComboBox* devices = comboWithToolTip(QStringLiteral("选择音频输出设备"));
    QVERIFY(devices);
    const QStringList names = f.transport()->getAvailableDevices();
    // The engine's device list always begins with the default entry.
    QCOMPARE(names.first(), QStringLiteral("Default"));
    // The devices there come when the server has answered; until then the
    // list offers the default and the stored device, as many items as a
    // server with one device gives.
    auto items = [devices](int role) {
        QStringList found;
        for (int i = 0; i < devices->count(); ++i)
            found << devices->itemData(i, role).toString();
        return found;
    };
    // The list is filled asynchronously, so this retries. When it matches, the list holds exactly
    // the engine's names, with no item left over from before it was filled.
    QTRY_COMPARE(items(Qt::DisplayRole), names);
    QCOMPARE(items(Qt::UserRole), names);
    QCOMPARE(devices->currentText(), shown);
    // The engine was handed the stored name; nothing was written back.
    QCOMPARE(f.transport()->getOutputDeviceName(), stored.isValid() ? stored.toString() : QStringLiteral("Default"));
    SettingsWriter::flush();
    QCOMPARE(QSettings().value(SettingsKeys::kAudioOutputDevice), stored);
}

void MainWindowControlsTest::pickingADeviceSwitchesAndStoresIt()
{
    // A different name is stored first, so the check below proves that the choice overwrote it.
    QSettings().setValue(SettingsKeys::kAudioOutputDevice, QStringLiteral("Elsewhere"));
    f.open();
    QComboBox* devices = comboWithToolTip(QStringLiteral("选择音频输出设备"));
    // The machine has no such device, so the test adds the item itself in order to pick it.
    devices->addItem(QStringLiteral("Desk speakers"), QStringLiteral("Desk speakers"));
    devices->setCurrentIndex(devices->count() - 1);
    QCOMPARE(f.transport()->getOutputDeviceName(), QStringLiteral("Desk speakers"));
    SettingsWriter::flush();
    QCOMPARE(QSettings().value(SettingsKeys::kAudioOutputDevice).toString(), QStringLiteral("Desk speakers"));
    // The test's machine has no such device, so the list shows the default
    // one that sounds instead; once the chosen one sounds it shows that.
    QCOMPARE(devices->currentText(), QStringLiteral("Default"));
    // This emits the signal the engine sends when a device begins to sound, which makes the list
    // show the chosen device.
    Q_EMIT f.transport()->outputDeviceChanged(QStringLiteral("Desk speakers"));
    // Picking the first item switches the engine back to the default device.
    devices->setCurrentIndex(0);
    QCOMPARE(f.transport()->getOutputDeviceName(), QStringLiteral("Default"));
}

void MainWindowControlsTest::listNamesTheDeviceThatSounds()
{
    f.open();
    QComboBox* devices = comboWithToolTip(QStringLiteral("选择音频输出设备"));
    devices->addItem(QStringLiteral("Desk speakers"), QStringLiteral("Desk speakers"));
    devices->setCurrentIndex(devices->count() - 1);
    // Not found when it opened: the output sounds on the default device.
    Q_EMIT f.transport()->outputDeviceChanged(QStringLiteral("Default"));
    QCOMPARE(devices->currentText(), QStringLiteral("Default"));
    // Only what is shown follows: the choice stays, in the engine and stored.
    QCOMPARE(f.transport()->getOutputDeviceName(), QStringLiteral("Desk speakers"));
    SettingsWriter::flush();
    QCOMPARE(QSettings().value(SettingsKeys::kAudioOutputDevice).toString(), QStringLiteral("Desk speakers"));
    // Once the chosen device reports that it sounds, the list shows it again.
    Q_EMIT f.transport()->outputDeviceChanged(QStringLiteral("Desk speakers"));
    QCOMPARE(devices->currentText(), QStringLiteral("Desk speakers"));
}

void MainWindowControlsTest::mainVolumeStartsFromTheStore_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("value");
    // With nothing stored, the bar starts at 80.
    QTest::newRow("nothing stored") << QVariant() << 80;
    QTest::newRow("65") << QVariant(65) << 65;
}

void MainWindowControlsTest::mainVolumeStartsFromTheStore()
{
    QFETCH(QVariant, stored);
    QFETCH(int, value);
    if (stored.isValid())
        QSettings().setValue(SettingsKeys::kMainVolume, stored);
    f.open();
    auto* bar = f.window->findChild<LevelMeterScrollBar*>();
    QVERIFY(bar);
    QCOMPARE(bar->value(), value);
    // The level meter bar has a fixed size of 100 × 12.
    QCOMPARE(bar->size(), QSize(100, 12));
    // Showing the stored volume is no change by the operator.
    SettingsWriter::flush();
    // The comparison is with an invalid QVariant when nothing was stored, so the key must still be
    // absent after the flush.
    QCOMPARE(QSettings().value(SettingsKeys::kMainVolume), stored);
    QCOMPARE(f.status(), QStringLiteral("就绪......"));

    bar->setValue(40);
    SettingsWriter::flush();
    QCOMPARE(QSettings().value(SettingsKeys::kMainVolume).toInt(), 40);
    QCOMPARE(f.status(), QStringLiteral("主音量: 40"));
}

void MainWindowControlsTest::showChangesDoNotWaitForTheDisk()
{
    f.open();
    auto* bar = f.window->findChild<LevelMeterScrollBar*>();
    QPushButton* crossfade = buttonWithToolTip(QStringLiteral("交叉淡入淡出"));
    QVERIFY(bar && crossfade);
    // The delay is set after f.open(), so only the changes below meet the slow disk. With a 2000
    // ms sleep on each settings sync, any change that waited for the disk would exceed the limit.
    g_settingsSyncDelayMs = 2000;
    // The scope guard clears the delay even when a failed check returns early, so later tests get
    // a fast disk again.
    auto fastDiskAgain = qScopeGuard([] { g_settingsSyncDelayMs = 0; });

    const std::vector<std::pair<QString, std::function<void()>>> changes = {
        {QStringLiteral("main volume"), [&] { bar->setValue(55); }},
        {QStringLiteral("crossfade switch"), [&] { QTest::mouseClick(crossfade, Qt::LeftButton); }},
        {QStringLiteral("playlist shown"), [&] { f.showPlaylist(f.secondPlaylist); }},
        {QStringLiteral("cue selected"), [&] { f.clickRow(1); }},
        {QStringLiteral("cue started"), [&] { QTest::keyClick(f.window.get(), Qt::Key_F5); }},
    };
    for (const auto& [what, change] : changes) {
        QElapsedTimer clock;
        clock.start();
        change();
        const qint64 tookMs = clock.elapsed();
        // The 300 ms limit is scaled by the test timing factor for slow machines.
        QVERIFY2(tookMs < 300 * TestTiming::kSlowdown, qPrintable(QStringLiteral("%1: %2 ms").arg(what).arg(tookMs)));
    }

    // Nothing is lost for it.
    g_settingsSyncDelayMs = 0;
    SettingsWriter::flush();
    const QSettings settings;
    QCOMPARE(settings.value(SettingsKeys::kMainVolume).toInt(), 55);
    QCOMPARE(settings.value(SettingsKeys::kCrossfadeEnabled).toBool(), true);
    // Every change made under the delay was still stored once the disk was fast again.
    QCOMPARE(settings.value(SettingsKeys::kLastSelectedPlaylistId).toInt(), f.secondPlaylist);
    QCOMPARE(settings.value(SettingsKeys::kLastSelectedCueId).toInt(), f.secondIds.at(1));
    QCOMPARE(f.transport()->getCurrentCue(), f.cue(f.secondPlaylist, 1));
}

void MainWindowControlsTest::levelMeterFollowsTheOutput()
{
    f.open();
    auto* bar = f.window->findChild<LevelMeterScrollBar*>();
    QVERIFY(bar->isActive());
    f.showPlaylist(f.firstPlaylist);
    QTest::mouseClick(f.button("playPasueButton"), Qt::LeftButton);
    // Waits up to 3 s for the played cue to reach the meter.
    QTRY_VERIFY_WITH_TIMEOUT(bar->level() > 0.0f, 3000);
    QTest::mouseClick(f.button("stopButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(bar->level(), 0.0f, 3000);

    QSettings().setValue(SettingsKeys::kShowLevelMeter, false);
    // The setting is applied through a method called by name through the meta-object. invokeMethod
    // returns false if no such method exists.
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), "applyLevelMeterSetting"));
    QVERIFY(!bar->isActive());
}

void MainWindowControlsTest::transportButtonsShareThePanel()
{
    f.open();
    for (const char* name : {"prevButton", "playPasueButton", "nextButton", "stopButton"})
        QCOMPARE(f.button(name)->size(), QSize(59, 52));
    QCOMPARE(f.button("playPasueButton")->text(), QStringLiteral("▶"));
}

void MainWindowControlsTest::panelToggle()
{
    f.open();
    QPushButton* toggle = f.button("togglePanelBtn");
    QWidget* tree = f.tree();
    QCOMPARE(toggle->text(), QStringLiteral("☰"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    // This second click arrives while the panel is still moving. If it were acted on, the panel
    // would open again and the check below would never pass.
    QTest::mouseClick(toggle, Qt::LeftButton);  // while it moves: ignored
    QTRY_VERIFY(tree->isHidden());
    QVERIFY(f.widget("spacingWidget")->isHidden());
    SettingsWriter::flush();
    QCOMPARE(QSettings().value(SettingsKeys::kLeftPanelVisible).toBool(), false);
    // After 50 ms the panel is still hidden, which shows the second click left nothing queued.
    QTest::qWait(50);
    QVERIFY(tree->isHidden());

    QTest::mouseClick(toggle, Qt::LeftButton);
    // The panel shows at once when opened, but storing the choice is waited for.
    QVERIFY(tree->isVisible());
    QTRY_COMPARE(QSettings().value(SettingsKeys::kLeftPanelVisible).toBool(), true);
    // Reopened, the panel is back to its fixed width of 261.
    QCOMPARE(tree->width(), 261);
    QCOMPARE(tree->maximumWidth(), 261);
}

void MainWindowControlsTest::panelHiddenAtStart()
{
    QSettings().setValue(SettingsKeys::kLeftPanelVisible, false);
    f.open();
    QVERIFY(f.tree()->isHidden());
    // With the panel hidden, the table spans the whole width of the window.
    QCOMPARE(f.table()->width(), f.window->width());
    QTest::mouseClick(f.button("togglePanelBtn"), Qt::LeftButton);
    QTRY_COMPARE(QSettings().value(SettingsKeys::kLeftPanelVisible).toBool(), true);
    QCOMPARE(f.tree()->width(), 261);
}

void MainWindowControlsTest::settingsWindowAppliesFontSizes()
{
    f.open();
    QTest::mouseClick(buttonWithToolTip(QStringLiteral("打开设置")), Qt::LeftButton);
    // The window's frame shows at once, in the click's own turn; the form
    // follows and takes its place.
    QPointer<OpeningFrame> frame = f.window->findChild<OpeningFrame*>();
    QVERIFY(frame);
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->windowTitle(), QStringLiteral("设置"));
    // The form itself does not exist yet within the same event loop turn as the click.
    QVERIFY(!f.window->findChild<SettingsPanel*>());
    SettingsPanel* panel = nullptr;
    // The assignment inside the retried condition keeps the panel once it is found.
    QTRY_VERIFY((panel = f.window->findChild<SettingsPanel*>()) != nullptr);
    QTRY_VERIFY(panel->isVisible());
    QTRY_VERIFY(!frame);  // gone once the form stands in its place
    QCOMPARE(panel->windowTitle(), QStringLiteral("设置"));
    QCOMPARE(panel->windowModality(), Qt::WindowModal);

    QSettings settings;
    settings.setValue(SettingsKeys::kFontSize, 21);
    settings.setValue(SettingsKeys::kHeaderFontSize, 13);
    // Emitting the panel's signal makes the window apply the newly stored font sizes.
    Q_EMIT panel->settingsChanged();
    const QString sheet = f.table()->styleSheet();
    QVERIFY(sheet.contains(QStringLiteral("#trackList { font-size: 21px; }")));
    QVERIFY(sheet.contains(QStringLiteral("#trackList::item { font-size: 21px; }")));
    // The stored sizes replace any others, and no 16 px or 14 px rule remains in the sheet.
    QVERIFY2(!sheet.contains(QStringLiteral("16px")) && !sheet.contains(QStringLiteral("14px")), qPrintable(sheet));
    for (QHeaderView* header : {f.table()->horizontalHeader(), f.table()->verticalHeader()}) {
        // Each header's sheet sets the font size exactly once, so it has no clashing rules.
        QCOMPARE(header->styleSheet().count(QStringLiteral("font-size")), 1);
        QVERIFY(header->styleSheet().contains(QStringLiteral("font-size: 13px;")));
    }
    panel->close();
}

void MainWindowControlsTest::recordButtonOpensTheRecordingDialog()
{
    f.open();
    // This is where a 900 × 600 window centred on the main window puts its top-left corner.
    // QRect::center of a rect at 0,0 with that size is ((0 + 899) / 2, (0 + 599) / 2) = (449,
    // 299).
    const QPoint corner = f.window->geometry().center() - QPoint(449, 299);
    QTest::mouseClick(buttonWithToolTip(QStringLiteral("录音")), Qt::LeftButton);
    // Its shape shows at once, in the click's own turn, and already keeps
    // the operator from the main window; the dialog follows in its place.
    QPointer<OpeningFrame> frame = f.window->findChild<OpeningFrame*>();
    QVERIFY(frame);
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->size(), QSize(900, 600));
    QCOMPARE(frame->pos(), corner);
    // The frame is already modal, so the main window cannot be used before the dialog arrives.
    QVERIFY(frame->isModal());
    QVERIFY(!f.window->findChild<RecordingDialog*>());
    QPointer<RecordingDialog> dialog;
    QTRY_VERIFY((dialog = f.window->findChild<RecordingDialog*>()) != nullptr);
    QTRY_VERIFY(dialog->isVisible());
    QTRY_VERIFY(!frame);
    // The dialog takes over as the modal widget that blocks the main window.
    QCOMPARE(QApplication::activeModalWidget(), dialog.data());
    QCOMPARE(dialog->pos(), corner);
    dialog->close();
    // The dialog is deleted once it is closed, not just hidden.
    QTRY_VERIFY(!dialog);  // gone once closed
    QVERIFY(!QApplication::activeModalWidget());
}

void MainWindowControlsTest::confirmedRecordingsFollowTheSelectedCue()
{
    f.open();
    f.showPlaylist(f.secondPlaylist);
    // Selects the first of the second playlist's two cues, so the recordings are inserted right
    // after it, at rows 1 and 2.
    f.clickRow(0);
    QStringList paths;
    for (const char* name : {"take 1", "take 2"}) {
        paths << f.dir.filePath(QString::fromLatin1(name) + QStringLiteral(".wav"));
        TestAudio::WavSpec spec;
        spec.seconds = 3.0;
        QVERIFY(TestAudio::writeWav(paths.last(), spec));
    }
    // Passes the file list to the window's method, called by name.
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), "onRecordingsConfirmed", Q_ARG(QStringList, paths)));

    QStringList names;
    for (int row = 0; row < f.table()->model()->rowCount(); ++row)
        names << f.table()->model()->index(row, SongTableModel::NameColumn).data(Qt::DisplayRole).toString();
    // The two stored cues plus the two recordings make four rows.
    QCOMPARE(names.size(), 4);
    QVERIFY2(names[1].contains(QStringLiteral("take 1")) && names[2].contains(QStringLiteral("take 2")),
             qPrintable(names.join(QLatin1Char('|'))));
    QList<int> selected;
    for (const QModelIndex& index : f.table()->selectionModel()->selectedRows())
        selected << index.row();
    // selectedRows gives no set order, so the rows are sorted before comparing.
    std::sort(selected.begin(), selected.end());
    QCOMPARE(selected, (QList<int>{1, 2}));
    QCOMPARE(f.status(), QStringLiteral("已导入 2 个录音到当前播放列表"));
    QCOMPARE(f.cues()->getPlaylistCueIds(f.secondPlaylist).size(), 4);

    // Back to the stored two cues for the other tests.
    auto* model = qobject_cast<SongTableModel*>(f.table()->model());
    const QList<Cue*> added = {model->cueAt(1), model->cueAt(2)};
    for (Cue* cue : added)
        QVERIFY(f.cues()->deleteCue(cue));
}

void MainWindowControlsTest::cuesDroppedOnAPlaylistAreCopiedToItsEnd()
{
    f.open();
    auto* tree = f.window->findChild<GroupedPlaylistManager*>();
    QVERIFY(tree);
    // An empty drop copies nothing and leaves the status line unchanged.
    Q_EMIT tree->cueDroppedOnPlaylist(f.secondPlaylist, {});
    QCOMPARE(f.status(), QStringLiteral("就绪......"));

    // Drops the first playlist's first and third cues onto the second playlist.
    Q_EMIT tree->cueDroppedOnPlaylist(f.secondPlaylist, {f.cue(f.firstPlaylist, 0), f.cue(f.firstPlaylist, 2)});
    QCOMPARE(f.status(), QStringLiteral("已复制 2 个Cue到列表尾部"));
    const QList<int> ids = f.cues()->getPlaylistCueIds(f.secondPlaylist);
    QCOMPARE(ids.size(), 4);
    // The second playlist's own cues keep their places, and the copies follow in the order they
    // were dropped.
    QCOMPARE(ids.mid(0, 2), f.secondIds);
    // Each copy plays the same file as the cue it was copied from.
    QCOMPARE(f.cues()->getCue(ids[2])->filePath(), f.cue(f.firstPlaylist, 0)->filePath());
    QCOMPARE(f.cues()->getCue(ids[3])->filePath(), f.cue(f.firstPlaylist, 2)->filePath());
    // The playlist the cues came from is left unchanged.
    QCOMPARE(f.cues()->getPlaylistCueIds(f.firstPlaylist), f.firstIds);

    // The copies are removed so that the fixture's playlists are as stored for the next test.
    for (int id : ids.mid(2))
        QVERIFY(f.cues()->deleteCue(id));
}

void MainWindowControlsTest::settingsBarIsReadable()
{
    f.open();
    // The widest text each box of the settings bar shows fits inside it.
    const QList<std::pair<const char*, QString>> boxes = {
        {"fadeInSpinBox", QStringLiteral("20.00")},        {"fadeOutSpinBox", QStringLiteral("10.00")},
        {"loopStartSpinBox", QStringLiteral("00.00.00")},  {"loopDurationSpinBox", QStringLiteral("00.00.00")},
        {"loopEndSpinBox", QStringLiteral("59.59.99")},    {"loopCountSpinBox", QStringLiteral("99")},
        {"preDurationSpinBox", QStringLiteral("60")},
    };
    for (const auto& [name, text] : boxes) {
        auto* box = f.widget<QAbstractSpinBox>(name);
        QVERIFY(box);
        QLineEdit* edit = box->findChild<QLineEdit*>();
        QVERIFY(edit);
        const QFontMetrics metrics(edit->font());
        // The line edit keeps 2 px on either side of its text.
        QVERIFY2(metrics.horizontalAdvance(text) + 4 <= edit->width(),
                 qPrintable(QStringLiteral("%1: %2 px for %3 px").arg(QLatin1String(name))
                                .arg(metrics.horizontalAdvance(text)).arg(edit->width())));
        // The font's height may exceed the line edit by at most one pixel.
        QVERIFY2(metrics.height() <= edit->height() + 1, name);
        QCOMPARE(box->height(), 18);
    }

    // An unchecked box has a visible frame on the dark bar.
    auto* fade = f.widget<QCheckBox>("fadeCheckBox");
    QVERIFY(!fade->isChecked());
    // Looks at the box's left 18 px, against the settings bar's background colour 0x2b2b2b.
    QVERIFY(!foreground(fade, QRect(0, 0, 18, fade->height()), QColor(0x2b, 0x2b, 0x2b)).isEmpty());
}

void MainWindowControlsTest::panelToggleAndLocksAreVisible()
{
    f.open();
    QPushButton* toggle = f.button("togglePanelBtn");
    QVERIFY(toggle->isVisible());
    // Checks that the font has a glyph for ☰, so the toggle's text can be drawn.
    QVERIFY(QFontMetrics(toggle->font()).inFontUcs4(U'☰'));
    // Checks that something other than the 0x1e1e1e background is drawn on the toggle.
    QVERIFY(!foreground(toggle, toggle->rect(), QColor(0x1e, 0x1e, 0x1e)).isEmpty());

    for (const char* name : {"loopStartLockBtn", "loopDurationLockBtn", "loopEndLockBtn"}) {
        QPushButton* lock = f.button(name);
        QCOMPARE(lock->text(), QStringLiteral("▲▼"));
        QCOMPARE(lock->size(), QSize(10, 18));
        // The arrows fit within the lock's 10 px width.
        QVERIFY2(QFontMetrics(lock->font()).horizontalAdvance(lock->text()) <= lock->width(), name);
    }
}

// A lock continues its box's frame, so "▲▼" reads as the box's end, not as
// a stray glyph beside it; both share the usable or off-limits state.
void MainWindowControlsTest::locksAreJoinedToTheirBoxes()
{
    f.open();
    const QList<QPair<const char*, const char*>> pairs = {{"loopStartSpinBox", "loopStartLockBtn"},
                                                          {"loopDurationSpinBox", "loopDurationLockBtn"},
                                                          {"loopEndSpinBox", "loopEndLockBtn"}};
    // Checks first with no cue selected, when the boxes are off-limits, and then with the first
    // playlist's first cue selected, when they can be used.
    for (const bool withCue : {false, true}) {
        if (withCue) {
            f.showPlaylist(f.firstPlaylist);
            f.clickRow(0);
        }
        for (const auto& [boxName, lockName] : pairs) {
            auto* box = f.widget<QAbstractSpinBox>(boxName);
            QPushButton* lock = f.button(lockName);
            // The lock begins on the first pixel to the right of its box.
            QCOMPARE(lock->geometry().left(), box->geometry().right() + 1);
            QCOMPARE(lock->isEnabled(), box->isEnabled());
            QCOMPARE(box->isEnabled(), withCue);
            const QImage boxImage = box->grab().toImage();
            const QImage lockImage = lock->grab().toImage();
            // The frame colour is sampled from the middle of the box's top row.
            const QColor frame = boxImage.pixelColor(box->width() / 2, 0);
            // The box's top and bottom edges run on over the lock, and the
            // lock closes the frame on the right.
            for (const QPoint& p : {QPoint(lock->width() / 2, 0), QPoint(lock->width() / 2, lock->height() - 1),
                                    QPoint(lock->width() - 1, lock->height() / 2)})
                QVERIFY2(lockImage.pixelColor(p) == frame,
                         qPrintable(QStringLiteral("%1 at %2,%3: %4, box frame %5")
                                        .arg(lockName)
                                        .arg(p.x())
                                        .arg(p.y())
                                        .arg(lockImage.pixelColor(p).name(), frame.name())));
            // The arrows fit within the lock, leaving its last column free for the right edge of
            // the frame.
            QVERIFY(QFontMetrics(lock->font()).horizontalAdvance(lock->text()) <= lock->width() - 1);
        }
    }
}

// "自定义列表循环" and "自定义随机播放" were cut to "自定…循环" in the 68 px
// selector.
void MainWindowControlsTest::playModeSelectorShowsEveryModeWhole()
{
    f.open();
    // The play-mode selector is the first combo box below the top widget.
    QComboBox* selector = f.widget<QWidget>("topWidget")->findChild<QComboBox*>();
    QVERIFY(selector);
    QCOMPARE(selector->count(), 6);
    QVERIFY(selector->width() >= 68);
    const QFontMetrics metrics(selector->font());
    for (int i = 0; i < selector->count(); ++i) {
        // Its sheet gives 3 px of padding on each side and a 1 px frame.
        const int needed = metrics.horizontalAdvance(selector->itemText(i)) + 2 * 3 + 2;
        QVERIFY2(needed <= selector->width(),
                 qPrintable(QStringLiteral("%1 needs %2 px of %3").arg(selector->itemText(i)).arg(needed).arg(
                     selector->width())));
    }
    // The top row still holds its four controls side by side.
    QWidget* top = f.widget<QWidget>("topWidget");
    QList<QRect> placed;
    // Only visible direct children are checked. Each must lie inside the top widget and must not
    // overlap any child checked before it.
    for (QWidget* child : top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        QVERIFY2(top->rect().contains(child->geometry()), child->metaObject()->className());
        for (const QRect& other : std::as_const(placed))
            QVERIFY2(!other.intersects(child->geometry()), child->metaObject()->className());
        placed << child->geometry();
    }
    QVERIFY(placed.size() >= 4);
}

void MainWindowControlsTest::playModeNamesAreWholeInTheOpenList_data()
{
    QTest::addColumn<QSize>("size");
    // 1171 × 672 is also the window's least size, as used in the settings bar test below.
    QTest::newRow("default size") << QSize(1171, 672);
    QTest::newRow("1600 x 1000") << QSize(1600, 1000);
}

// Every play-mode name is shown whole, in the closed selector and in its
// open list: the mode decides whether pre-wait and loop count apply.
void MainWindowControlsTest::playModeNamesAreWholeInTheOpenList()
{
    QFETCH(QSize, size);
    f.open();
    f.window->resize(size);
    // The resize may take effect later, so the test waits for it.
    QTRY_COMPARE(f.window->size(), size);
    QComboBox* selector = f.widget<QWidget>("topWidget")->findChild<QComboBox*>();
    QVERIFY(selector);
    for (int i = 0; i < selector->count(); ++i) {
        selector->setCurrentIndex(i);
        const int needed = QFontMetrics(selector->font()).horizontalAdvance(selector->itemText(i));
        const int ink = inkWidth(selector->grab().toImage(), selector->rect());
        // The drawn light text may be up to 3 px narrower than the advance, which allows for glyph
        // edges too dim to pass the light threshold.
        QVERIFY2(ink >= needed - 3, qPrintable(QStringLiteral("%1: %2 of %3 px").arg(selector->itemText(i)).arg(ink).arg(needed)));
    }
    selector->setCurrentIndex(0);

    selector->showPopup();
    QAbstractItemView* list = selector->view();
    QTRY_VERIFY(list->isVisible());
    // Waits until the popup's window is exposed, so grabbing it shows the drawn rows.
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    const QFontMetrics metrics(list->font());
    for (int i = 0; i < selector->count(); ++i) {
        // Each row is scrolled into view first, since a row outside the viewport would not appear
        // in the grab.
        list->scrollTo(list->model()->index(i, 0));
        const QRect row = list->visualRect(list->model()->index(i, 0));
        const int needed = metrics.horizontalAdvance(selector->itemText(i));
        const int ink = inkWidth(list->viewport()->grab().toImage(), row);
        QVERIFY2(ink >= needed - 3, qPrintable(QStringLiteral("%1: %2 of %3 px").arg(selector->itemText(i)).arg(ink).arg(needed)));
    }
    selector->hidePopup();
}

// At the window's least width every control of the settings bar lies
// inside it, with the bar's margin on the right as on the left.
void MainWindowControlsTest::settingsBarEndsInsideTheWindow()
{
    f.open();
    f.window->resize(f.window->minimumWidth(), 672);
    // Resizing to the least width must give 1171 px.
    QTRY_COMPARE(f.window->width(), 1171);
    QWidget* bar = f.widget<QWidget>("setWidget");
    for (QWidget* child : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isHidden())
            continue;
        const QRect inWindow(child->mapTo(f.window.get(), QPoint(0, 0)), child->size());
        // The right edge of every control must lie more than 5 px inside the window's width.
        QVERIFY2(inWindow.right() < f.window->width() - 5,
                 qPrintable(QStringLiteral("%1 ends at %2").arg(child->objectName()).arg(inWindow.right())));
    }
    // The range group still reads in order, nothing overlapping.
    QVERIFY(f.widget<QWidget>("loopDurationLabel")->geometry().right() < f.widget<QWidget>("loopStartSpinBox")->x());
    QVERIFY(f.widget<QWidget>("colorButton")->geometry().right() < f.widget<QWidget>("loopDurationLabel")->x());
}

void MainWindowControlsTest::toolTipsAreDark()
{
    f.open();
    QPushButton* stop = f.button("stopButton");
    stop->setToolTip(QStringLiteral("停止"));
    // Shows the tip at once, without waiting for the mouse to hover.
    QToolTip::showText(stop->mapToGlobal(QPoint(5, 5)), stop->toolTip(), stop);
    QWidget* tip = nullptr;
    // Scans the top-level widgets for a visible one of Qt's tool tip class, retrying until it
    // appears.
    QTRY_VERIFY((tip = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel") && w->isVisible())
                return w;
        }
        return static_cast<QWidget*>(nullptr);
    }()));
    const QImage image = tip->grab().toImage();
    // Samples a pixel 2 px below the top edge, halfway across the tip.
    const QColor middle = image.pixelColor(image.width() / 2, 2);
    // Lightness runs from 0 to 255, so below 80 is dark.
    QVERIFY2(middle.lightness() < 80, qPrintable(middle.name()));
    // The palette used for tips is dark as well, not just this one tip's rendering.
    QVERIFY(QToolTip::palette().color(QPalette::ToolTipBase).lightness() < 80);
    QToolTip::hideText();
}

QTEST_MAIN(MainWindowControlsTest)
#include "MainWindowControlsTest.moc"
