/*
 * Opens the SettingsPanel window against the QSettings store and checks what it loads, what OK,
 * Cancel and Restore Defaults write, and what it passes to the crossfade control. Each window is
 * built with the seams from ScriptedPrompts, so message boxes are answered from a list and
 * recorded, and the crossfade calls land in RecordedCrossfade. init empties the store and resets
 * the prompts before every test. Tests fill the store from the nonDefaultValues, windowDefaults or
 * kOtherKeys tables, press the window's buttons through press, and then compare the stored keys as
 * text with mismatches. OK and Cancel close and delete the window, and press waits for that.
 */
#include "settings/ScriptedPrompts.h"

#include "input/HidDeviceManager.h"
#include "settings/SettingsPanel.h"
#include "support/LimitedFolder.h"

#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

// Loading, storing, restoring and applying the settings of the window.
class SettingsPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Names the organization and the application, so a default-constructed QSettings opens the
    // same store in every test.
    void initTestCase();
    void init();
    // Runs first: it needs the first window of the run.
    void opensOnShortcutTabThenOnTabShownLast();
    // Seeds every key with a non-default value and checks that two rounds of open and OK write
    // them all back unchanged.
    void everyKeySurvivesOpenAndOk();
    void okOnEmptyStoreWritesDefaults();
    void globalHotkeyBoxesShowWhatShowModeRegisters();
    void restoreThenCancelChangesNothingStored();
    void restoreThenOkWritesDefaultsAndKeepsOtherKeys();
    void restoreAnsweredNoChangesNothing();
    void curveAppliesAtOnceAndOkAppliesCrossfade();
    void templateLoopCount();
    void controlsFollowTheirSwitches();
    void resetFontAndPreloadLabelStoreNothingUntilOk();
    // Skipped when the full folder cannot be made.
    void okOntoAFullDiskSaysSoAndKeepsTheFile();

private:
    // Opens a parentless window wired to m_input and m_prompts and shows it; the window deletes
    // itself on close.
    SettingsPanel* open();
    // Clicks one of the window's standard buttons and, for every button except Restore Defaults,
    // waits until the window is gone.
    void press(SettingsPanel* panel, QDialogButtonBox::StandardButton which);
    void closeAndWait(SettingsPanel* panel);
    // Reads every key in the store, across all groups, into a map, so whole-store equality can be
    // checked.
    static QVariantMap storeSnapshot();

    // One device manager shared by every window opened in the run.
    HidDeviceManager m_input{QString()};
    // Replaced with a fresh instance in init, so scripted answers and recorded messages never
    // carry over between tests.
    ScriptedPrompts m_prompts;
};

namespace {

// One value other than the default for every key the window shows.
QList<QPair<QString, QVariant>> nonDefaultValues()
{
    // Each value differs from its windowDefaults entry, so a control that ignores its stored value
    // shows up as a mismatch.
    QList<QPair<QString, QVariant>> values = {
        {"crossfade/enabled", true},
        {"crossfade/duration", 7},
        {"crossfade/curve", "Linear"},
        {"audio/preloadBuffer", 1200},
        {"audio/waveformCacheMB", 800},
        {"audio/volumeSwitchDuration", 5},
        {"audio/pauseFadeEnabled", false},
        {"audio/pauseFadeDuration", 1500},
        {"audio/pauseFadeShowModeOnly", true},
        {"export/format", "WAV"},
        {"export/sampleRate", 96000},
        {"export/range", "whole"},
        {"export/useSeq", false},
        {"export/useAlias", false},
        {"export/useFilename", true},
        {"export/processing", "raw"},
        {"export/m3u8/includeAudio", false},
        {"export/m3u8/type", "full"},
        {"export/project/includeAudio", false},
        {"appearance/fontSize", 20},
        {"appearance/headerFontSize", 10},
        {"appearance/showSettingsPanelInShowMode", false},
        {"appearance/showWaveformInShowMode", false},
        {"appearance/showModeCloseList", true},
        {"cart/columns", 6},
        {"cart/itemHeight", 150},
        {"advanced/enableLogging", true},
        {"advanced/logLevel", 3},
        {"advanced/gpuAcceleration", true},
        {"advanced/asyncDecode", false},
        {"template/fadeEnabled", true},
        {"template/fadeInSec", 2.5},
        {"template/fadeOutSec", 0.3},
        {"template/loopCount", 3},
        {"template/preWaitSec", 4.5},
        {"template/panEnvelopeEnabled", true},
        {"template/envelopeEnabled", true},
        {"template/volumeA", 70},
        {"template/volumeB", 25},
        {"template/forceVolumeA", false},
        {"shortcuts/deviceGlobalEnabled", false},
    };
    // The eleven shortcut ids, in the same order as the rows of the shortcut table.
    const QStringList ids = {"playPause", "prev", "next", "stop", "volumeSwitch", "setLoopStart",
                             "setLoopEnd", "audioStart", "audioEnd", "copy", "paste"};
    for (int i = 0; i < ids.size(); ++i) {
        // Numbers each id by position: "playPause" gets Ctrl+F1 and Btn1, and "paste" gets
        // Ctrl+F11 and Btn11. A value written to the wrong row therefore fails to match.
        values.append({"shortcuts/" + ids[i], QStringLiteral("Ctrl+F%1").arg(i + 1)});
        values.append({"shortcuts/" + ids[i] + "_device", QStringLiteral("ExtDev:VID_1234&PID_ABCD:Btn%1").arg(i + 1)});
    }
    // The show-mode boxes, each the other way round from its default.
    values.append({"shortcuts/playPause_showGlobal", false});
    values.append({"shortcuts/prev_showGlobal", false});
    values.append({"shortcuts/next_showGlobal", false});
    values.append({"shortcuts/stop_showGlobal", true});
    values.append({"shortcuts/volumeSwitch_showGlobal", false});
    // 41 listed keys plus 22 shortcut keys plus 5 show-mode keys: 68 entries.
    return values;
}

// What the window writes for each key when the store is empty.
QList<QPair<QString, QVariant>> windowDefaults()
{
    // Compared after OK on an empty store and after Restore Defaults followed by OK.
    QList<QPair<QString, QVariant>> values = {
        {"crossfade/enabled", false},
        {"crossfade/duration", 3},
        {"crossfade/curve", "SmoothStep"},
        {"audio/preloadBuffer", 500},
        {"audio/waveformCacheMB", 500},
        {"audio/volumeSwitchDuration", 2},
        {"audio/pauseFadeEnabled", true},
        {"audio/pauseFadeDuration", 1000},
        {"audio/pauseFadeShowModeOnly", false},
        {"export/format", "MP3"},
        {"export/sampleRate", 44100},
        {"export/range", "clip"},
        {"export/useSeq", true},
        {"export/useAlias", true},
        {"export/useFilename", false},
        {"export/processing", "processed"},
        {"export/m3u8/includeAudio", true},
        {"export/m3u8/type", "clip"},
        {"export/project/includeAudio", true},
        {"appearance/fontSize", 16},
        {"appearance/headerFontSize", 16},
        {"appearance/showSettingsPanelInShowMode", true},
        {"appearance/showWaveformInShowMode", true},
        {"appearance/showModeCloseList", false},
        {"cart/columns", 4},
        {"cart/itemHeight", 80},
        {"advanced/enableLogging", false},
        {"advanced/logLevel", 1},
        {"advanced/gpuAcceleration", false},
        {"advanced/asyncDecode", true},
        {"template/fadeEnabled", false},
        {"template/fadeInSec", 1.0},
        {"template/fadeOutSec", 1.0},
        {"template/loopCount", 0},
        {"template/preWaitSec", 0.0},
        {"template/panEnvelopeEnabled", false},
        {"template/envelopeEnabled", false},
        {"template/volumeA", 90},
        {"template/volumeB", 10},
        {"template/forceVolumeA", true},
        {"shortcuts/deviceGlobalEnabled", true},
        {"shortcuts/playPause", "Space"},
        {"shortcuts/prev", "Up"},
        {"shortcuts/next", "Down"},
        {"shortcuts/stop", "Esc"},
        {"shortcuts/volumeSwitch", "Tab"},
        {"shortcuts/setLoopStart", "I"},
        {"shortcuts/setLoopEnd", "O"},
        {"shortcuts/audioStart", "["},
        {"shortcuts/audioEnd", "]"},
        {"shortcuts/copy", "Ctrl+C"},
        {"shortcuts/paste", "Ctrl+V"},
        // Show mode registers all but Esc while the keys are unwritten; OK
        // must write exactly that.
        {"shortcuts/playPause_showGlobal", true},
        {"shortcuts/prev_showGlobal", true},
        {"shortcuts/next_showGlobal", true},
        {"shortcuts/stop_showGlobal", false},
        {"shortcuts/volumeSwitch_showGlobal", true},
    };
    // A device binding defaults to an empty string. mismatches still needs the key to exist, so OK
    // must write it even when empty.
    for (const char* id : {"playPause", "prev", "next", "stop", "volumeSwitch", "setLoopStart", "setLoopEnd",
                           "audioStart", "audioEnd", "copy", "paste"})
        values.append({QStringLiteral("shortcuts/%1_device").arg(QLatin1String(id)), QString()});
    return values;
}

// Keys the window never shows; restoring its defaults must leave them.
const QList<QPair<QString, QVariant>> kOtherKeys = {
    {"MainVolume", 35},
    {"AudioOutputDevice", "USB Audio"},
    {"LastPlaylistId", 12},
    {"LastCueId", 40},
    {"LastPosition", 123456},
    {"loudness/enabled", true},
    {"recording/format", "wav"},
    {"LastImportPath", "/srv/show/audio"},
    {"ui/cartMode", true},
};

// Writes the pairs in order, so a later duplicate key would overwrite an earlier one.
void writeAll(const QList<QPair<QString, QVariant>>& values)
{
    QSettings settings;
    for (const auto& [key, value] : values)
        settings.setValue(key, value);
}

// Stored values come back as text; compare them as text.
QStringList mismatches(const QList<QPair<QString, QVariant>>& expected)
{
    QSettings settings;
    QStringList wrong;
    for (const auto& [key, value] : expected) {
        if (!settings.contains(key))
            wrong << key + " missing";
        else if (settings.value(key).toString() != value.toString())
            wrong << QStringLiteral("%1 = %2, expected %3").arg(key, settings.value(key).toString(), value.toString());
    }
    return wrong;
}

template <typename T>
T* child(QWidget* panel, const char* name)
{
    // Looks the child up by object name at any depth, which works on the tabs and on the dialog
    // button box alike.
    T* widget = panel->findChild<T*>(QLatin1String(name));
    // The warning names the object name that was not found, so a renamed widget is reported by
    // name.
    if (!widget)
        qWarning() << "no widget" << name;
    return widget;
}

}  // namespace

void SettingsPanelTest::initTestCase()
{
    // Fixes the names QSettings uses to find its store, so every default-constructed QSettings in
    // this file shares one store.
    QCoreApplication::setOrganizationName(QStringLiteral("Vostrand"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvelle"));
}

void SettingsPanelTest::init()
{
    // The tests that need a value seed the store themselves, so every check starts from an empty
    // store.
    QSettings().clear();
    m_prompts = ScriptedPrompts();
}

SettingsPanel* SettingsPanelTest::open()
{
    auto* panel = new SettingsPanel(m_prompts.seams(&m_input), m_prompts.crossfade, nullptr);
    panel->show();
    return panel;
}

void SettingsPanelTest::press(SettingsPanel* panel, QDialogButtonBox::StandardButton which)
{
    // A QPointer becomes null when the window is deleted, which is how the wait below knows the
    // window has closed.
    QPointer<SettingsPanel> guard(panel);
    child<QDialogButtonBox>(panel, "buttonBox")->button(which)->click();
    // Restore Defaults keeps the window open, so waiting for deletion would time out.
    if (which != QDialogButtonBox::RestoreDefaults)
        QTRY_VERIFY(guard.isNull());  // closed and deleted
}

void SettingsPanelTest::closeAndWait(SettingsPanel* panel)
{
    QPointer<SettingsPanel> guard(panel);
    // A close that does not delete the window would make the wait below fail.
    panel->close();
    QTRY_VERIFY(guard.isNull());
}

QVariantMap SettingsPanelTest::storeSnapshot()
{
    QSettings settings;
    QVariantMap snapshot;
    for (const QString& key : settings.allKeys())
        snapshot.insert(key, settings.value(key));
    return snapshot;
}

void SettingsPanelTest::opensOnShortcutTabThenOnTabShownLast()
{
    SettingsPanel* first = open();
    auto* tabs = child<QTabWidget>(first, "tabWidget");
    // With nothing stored, the first window opens on the shortcut tab.
    QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("shortcutTab"));
    // The template tab sits right after the list export tab.
    QCOMPARE(tabs->indexOf(child<QWidget>(first, "templateTab")),
             tabs->indexOf(child<QWidget>(first, "projectExportTab")) + 1);
    QCOMPARE(tabs->count(), 8);
    // Moves to tab 6, so the next line can check that Cancel still records the last tab.
    tabs->setCurrentIndex(6);
    press(first, QDialogButtonBox::Cancel);
    // Cancel writes settingsPanel/lastTabIndex even though it stores no settings.
    QCOMPARE(QSettings().value("settingsPanel/lastTabIndex").toInt(), 6);

    SettingsPanel* second = open();
    // The second window reads that key and opens on tab 6.
    QCOMPARE(child<QTabWidget>(second, "tabWidget")->currentIndex(), 6);
    closeAndWait(second);
}

void SettingsPanelTest::everyKeySurvivesOpenAndOk()
{
    const auto values = nonDefaultValues();
    writeAll(values);

    // Emptied behind the open window: what OK stores comes from the controls.
    SettingsPanel* first = open();
    QSettings().clear();
    // The store is empty at this point, so every key OK writes comes from the controls that loaded
    // the seeded values.
    press(first, QDialogButtonBox::Ok);
    QStringList wrong = mismatches(values);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));

    // The reopened window shows them again, so a second OK keeps them.
    SettingsPanel* panel = open();
    // Checks a spin box, a combo's data, a radio button and a double spin box. These are spot
    // checks of one control of each kind; the full check is mismatches after the second OK.
    QCOMPARE(child<QSpinBox>(panel, "cartColumnsSpin")->value(), 6);
    QCOMPARE(child<QComboBox>(panel, "crossfadeCurveCombo")->currentData().toString(), QStringLiteral("Linear"));
    QVERIFY(child<QRadioButton>(panel, "m3u8FullRadio")->isChecked());
    QCOMPARE(child<QDoubleSpinBox>(panel, "preWaitSpin")->value(), 4.5);
    press(panel, QDialogButtonBox::Ok);
    wrong = mismatches(values);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
}

void SettingsPanelTest::okOnEmptyStoreWritesDefaults()
{
    SettingsPanel* panel = open();
    QSignalSpy settingsChanged(panel, &SettingsPanel::settingsChanged);
    press(panel, QDialogButtonBox::Ok);
    // OK emits settingsChanged exactly once.
    QCOMPARE(settingsChanged.count(), 1);
    const QStringList wrong = mismatches(windowDefaults());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
}

void SettingsPanelTest::globalHotkeyBoxesShowWhatShowModeRegisters()
{
    SettingsPanel* panel = open();
    auto* table = child<QTableWidget>(panel, "shortcutTable");
    // One row per shortcut id.
    QCOMPARE(table->rowCount(), 11);
    const QList<bool> expected = {true, true, true, false, true};
    for (int row = 0; row < 11; ++row) {
        QCheckBox* box = table->cellWidget(row, 1)->findChild<QCheckBox*>();
        // Only the first five rows carry a show-mode box. Row 3 (stop) starts unchecked, matching
        // the defaults for unwritten keys.
        QCOMPARE(box != nullptr, row < 5);
        if (box)
            QCOMPARE(box->isChecked(), expected[row]);
    }
    closeAndWait(panel);
}

void SettingsPanelTest::restoreThenCancelChangesNothingStored()
{
    writeAll(nonDefaultValues());
    writeAll(kOtherKeys);
    QVariantMap before = storeSnapshot();

    SettingsPanel* panel = open();
    QSignalSpy settingsChanged(panel, &SettingsPanel::settingsChanged);
    press(panel, QDialogButtonBox::RestoreDefaults);
    // Two message boxes appear: the confirmation and the notice that defaults were restored. With
    // no scripted answers, the confirmation gets Yes because it offers Yes.
    QCOMPARE(m_prompts.titles(), (QStringList{"恢复默认设置", "已恢复默认"}));

    // The controls show the defaults, shortcut cells included...
    QCOMPARE(child<QSpinBox>(panel, "cartColumnsSpin")->value(), 4);
    QCOMPARE(child<QComboBox>(panel, "exportFormatCombo")->currentText(), QStringLiteral("MP3"));
    QVERIFY(child<QCheckBox>(panel, "deviceGlobalCheck")->isChecked());
    QVERIFY(child<QPushButton>(panel, "loopInfiniteButton")->isChecked());
    auto* table = child<QTableWidget>(panel, "shortcutTable");
    // Column 1 holds the key editor and the show-mode box together; column 2 is the device line
    // edit itself, cleared to empty.
    QCOMPARE(table->cellWidget(0, 1)->findChild<QLineEdit*>()->text(), QStringLiteral("Space"));
    QCOMPARE(qobject_cast<QLineEdit*>(table->cellWidget(0, 2))->text(), QString());
    QVERIFY(table->cellWidget(0, 1)->findChild<QCheckBox*>()->isChecked());
    QVERIFY(!table->cellWidget(3, 1)->findChild<QCheckBox*>()->isChecked());
    // ...while the store is untouched until OK.
    QCOMPARE(storeSnapshot(), before);

    press(panel, QDialogButtonBox::Cancel);
    // Cancel after Restore Defaults emits no settingsChanged.
    QCOMPARE(settingsChanged.count(), 0);
    QVariantMap after = storeSnapshot();
    // Cancel still writes the last tab index, so that key is dropped from both sides before the
    // stores are compared.
    after.remove("settingsPanel/lastTabIndex");
    before.remove("settingsPanel/lastTabIndex");
    QCOMPARE(after, before);
}

void SettingsPanelTest::restoreThenOkWritesDefaultsAndKeepsOtherKeys()
{
    writeAll(nonDefaultValues());
    writeAll(kOtherKeys);
    SettingsPanel* panel = open();
    press(panel, QDialogButtonBox::RestoreDefaults);
    press(panel, QDialogButtonBox::Ok);

    // OK writes every window key with its default value.
    QStringList wrong = mismatches(windowDefaults());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
    // Keys the window does not show keep their values, so Restore Defaults writes window keys
    // only.
    wrong = mismatches(kOtherKeys);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
}

void SettingsPanelTest::restoreAnsweredNoChangesNothing()
{
    writeAll(nonDefaultValues());
    SettingsPanel* panel = open();
    // The one scripted No is taken by the confirmation, so the "restored" notice never appears.
    m_prompts.answers = {QMessageBox::No};
    press(panel, QDialogButtonBox::RestoreDefaults);
    QCOMPARE(m_prompts.titles(), QStringList{"恢复默认设置"});
    // The control keeps the stored 6, and OK below writes back the seeded values.
    QCOMPARE(child<QSpinBox>(panel, "cartColumnsSpin")->value(), 6);
    press(panel, QDialogButtonBox::Ok);
    const QStringList wrong = mismatches(nonDefaultValues());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
}

void SettingsPanelTest::curveAppliesAtOnceAndOkAppliesCrossfade()
{
    RecordedCrossfade& player = m_prompts.crossfade;
    QSettings().setValue("crossfade/curve", "Linear");

    // Opening puts the stored curve into effect, even when cancelled.
    SettingsPanel* panel = open();
    // Opening alone sends the stored curve to the player: "Linear" arrives as 1.
    QCOMPARE(player.curve, 1);
    auto* curve = child<QComboBox>(panel, "crossfadeCurveCombo");
    QCOMPARE(curve->count(), 3);
    curve->setCurrentIndex(curve->findData("EqualPower"));
    // Picking "EqualPower" sends 0 at once, before OK.
    QCOMPARE(player.curve, 0);
    press(panel, QDialogButtonBox::Cancel);
    // Cancel leaves the stored curve as "Linear", even though the player got 0.
    QCOMPARE(QSettings().value("crossfade/curve").toString(), QStringLiteral("Linear"));
    // Enabled and duration are only applied by OK; Cancel sent neither.
    QVERIFY(!player.enabled.has_value());
    QVERIFY(!player.seconds.has_value());

    // An unknown stored name selects the recommended first item.
    QSettings().setValue("crossfade/curve", "Cubic");
    QSettings().setValue("crossfade/duration", 7);
    panel = open();
    // An unknown stored name ends on "SmoothStep", which the player receives as 2.
    QCOMPARE(child<QComboBox>(panel, "crossfadeCurveCombo")->currentData().toString(), QStringLiteral("SmoothStep"));
    QCOMPARE(player.curve, 2);
    child<QCheckBox>(panel, "crossfadeCheckBox")->setChecked(true);
    press(panel, QDialogButtonBox::Ok);
    // OK applies all three: enabled true from the check box, 7 seconds from the store, and curve
    // 2. The fallback name replaces "Cubic" in the store.
    QCOMPARE(player.enabled, true);
    QCOMPARE(player.seconds, 7);
    QCOMPARE(player.curve, 2);
    QCOMPARE(QSettings().value("crossfade/curve").toString(), QStringLiteral("SmoothStep"));
}

void SettingsPanelTest::templateLoopCount()
{
    // A stored 0 is endless: the button is down and offers 1 to go back to.
    SettingsPanel* panel = open();
    auto* count = child<QSpinBox>(panel, "loopCountSpin");
    auto* endless = child<QPushButton>(panel, "loopInfiniteButton");
    // With nothing stored the count is 0, and the spin box shows that as ∞.
    QCOMPARE(count->value(), 0);
    QCOMPARE(count->text(), QStringLiteral("∞"));
    QVERIFY(endless->isChecked());
    // While endless is on, the button text offers the count to return to, here 1.
    QCOMPARE(endless->text(), QStringLiteral("1"));

    count->setValue(3);
    // Any count other than 0 releases the button, which shows the infinity sign again.
    QVERIFY(!endless->isChecked());
    QCOMPARE(endless->text(), QStringLiteral("♾️"));
    // Clicking sets 0 and remembers the last count, so the button then offers 3.
    endless->click();
    QCOMPARE(count->value(), 0);
    QCOMPARE(endless->text(), QStringLiteral("3"));
    // A second click restores 3.
    endless->click();
    QCOMPARE(count->value(), 3);
    QCOMPARE(endless->text(), QStringLiteral("♾️"));
    press(panel, QDialogButtonBox::Ok);
    // The count is stored as 3, not as 0.
    QCOMPARE(QSettings().value("template/loopCount").toInt(), 3);
}

void SettingsPanelTest::controlsFollowTheirSwitches()
{
    QSettings().setValue("audio/pauseFadeEnabled", false);
    QSettings().setValue("export/m3u8/includeAudio", false);
    QSettings().setValue("export/m3u8/type", "full");
    SettingsPanel* panel = open();
    // With pause fade off its duration spin is disabled, while the show-mode-only box stays
    // enabled.
    QVERIFY(!child<QSpinBox>(panel, "pauseFadeDurationSpin")->isEnabled());
    QVERIFY(child<QCheckBox>(panel, "showModeOnlyCheckBox")->isEnabled());
    // Crossfade is off on an empty key, so its duration spin starts disabled.
    QVERIFY(!child<QSpinBox>(panel, "crossfadeDurationSpin")->isEnabled());
    // Both m3u8 type choices are disabled while audio is not included.
    QVERIFY(!child<QRadioButton>(panel, "m3u8FullRadio")->isEnabled());
    QVERIFY(!child<QRadioButton>(panel, "m3u8ClipRadio")->isEnabled());

    child<QCheckBox>(panel, "crossfadeCheckBox")->setChecked(true);
    QVERIFY(child<QSpinBox>(panel, "crossfadeDurationSpin")->isEnabled());
    child<QCheckBox>(panel, "m3u8IncludeAudioCheck")->setChecked(true);
    QVERIFY(child<QRadioButton>(panel, "m3u8ClipRadio")->isEnabled());
    // Turning inclusion off again disables the choices but keeps "full" checked.
    child<QCheckBox>(panel, "m3u8IncludeAudioCheck")->setChecked(false);
    // The type is still written from the checked choice.
    press(panel, QDialogButtonBox::Ok);
    QCOMPARE(QSettings().value("export/m3u8/type").toString(), QStringLiteral("full"));
}

void SettingsPanelTest::resetFontAndPreloadLabelStoreNothingUntilOk()
{
    QSettings().setValue("appearance/fontSize", 10);
    SettingsPanel* panel = open();
    child<QPushButton>(panel, "resetFontBtn")->click();
    // Reset puts both font sizes back to 16 in the controls only.
    QCOMPARE(child<QSpinBox>(panel, "fontSizeSpin")->value(), 16);
    QCOMPARE(child<QSpinBox>(panel, "headerFontSizeSpin")->value(), 16);
    child<QSlider>(panel, "preloadSlider")->setValue(1300);
    // The label follows the slider as "<value> ms", before any OK.
    QCOMPARE(child<QLabel>(panel, "preloadValueLabel")->text(), QStringLiteral("1300 ms"));
    press(panel, QDialogButtonBox::Cancel);
    QCOMPARE(QSettings().value("appearance/fontSize").toInt(), 10);
    // After Cancel the font size is still 10 and the preload key was never written.
    QVERIFY(!QSettings().contains("audio/preloadBuffer"));
}

// OK with the settings file on a disk that is full: the file keeps what it
// held, and the operator is told that the new settings will not outlive the
// program, and why.
void SettingsPanelTest::okOntoAFullDiskSaysSoAndKeepsTheFile()
{
    // Remembers where the store normally lives, so the path can be put back below.
    const QString usual = QFileInfo(QSettings().fileName()).absolutePath();
    QByteArray before;
    // The callback runs while the folder is being prepared. It points QSettings at the folder,
    // writes duration 4 to disk, keeps the file's bytes, and then fills the folder up.
    LimitedFolder full(LimitedFolder::Kind::Full, 256 * 1024, [&before](const QString& folder) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        QSettings settings;
        settings.setValue("crossfade/duration", 4);
        settings.sync();
        QFile file(settings.fileName());
        if (file.open(QIODevice::ReadOnly))
            before = file.readAll();
        LimitedFolder::fillUp(folder);
    });
    if (!full.usable())
        QSKIP("a full disk needs root for its tmpfs");
    // The saved bytes hold the seeded value, so the comparison after OK compares against something
    // real.
    QVERIFY(before.contains("duration=4"));
    const QString file = QSettings().fileName();
    // The store now lives inside the full folder.
    QVERIFY(file.startsWith(full.path()));

    SettingsPanel* panel = open();
    child<QSpinBox>(panel, "crossfadeDurationSpin")->setValue(9);
    press(panel, QDialogButtonBox::Ok);
    QFile stored(file);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray after = stored.readAll();
    // The path is restored before any comparison, because a failing QCOMPARE returns at once and
    // would leave later tests writing into the full folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, usual);

    // The file on disk is byte for byte what it held before OK.
    QCOMPARE(after, before);
    // Exactly one message: that the settings could not be saved.
    QCOMPARE(m_prompts.titles(), QStringList{"设置未能保存"});
    const QString text = m_prompts.messages[0].text;
    // The message names the file in native separators and says that the disk is full.
    QVERIFY2(text.contains(QDir::toNativeSeparators(file)) && text.contains("磁盘已满"), qPrintable(text));
}

// Creates the application the windows need and runs the slots in the order they are declared, so
// opensOnShortcutTabThenOnTabShownLast runs first.
QTEST_MAIN(SettingsPanelTest)
#include "SettingsPanelTest.moc"
