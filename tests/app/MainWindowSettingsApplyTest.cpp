/*
 * Checks that settings accepted in the settings window reach the running main window without a
 * restart. It also checks that a crossfade curve picked there reaches the player even when the
 * window is cancelled. Each test stores a starting value in QSettings before the window opens and
 * drives the form through the status-bar button with real mouse and key events. It then accepts or
 * cancels and looks for the effect in the table, the status bar or the transport. The fixture f
 * holds the window and the playlist; init gives the first three cues known volumes and loops, and
 * cleanup closes the window so the next data row reads its stored value on a fresh open.
 */
#include "MainWindowFixture.h"

#include "settings/SettingsPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

// Each key the settings window writes that the running program uses takes
// effect when the window is accepted with 确定, without a restart: the
// control is changed in the window as the operator does, 确定 is clicked,
// and the change is looked for where the operator meets it.
class MainWindowSettingsApplyTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;
    // Cue at the given index of the first playlist; init relies on indices 0 to 2 existing.
    Cue* row(int index) const { return f.cue(f.firstPlaylist, index); }
    QPushButton* statusButton(const QString& text) const
    {
        // Finds a status-bar button by its visible text, the way the operator finds it; the first
        // match wins, and nullptr comes back when no text matches.
        for (QPushButton* button : f.window->statusBar()->findChildren<QPushButton*>()) {
            if (button->text() == text)
                return button;
        }
        return nullptr;
    }
    // Opens the form through the 设置 button and waits up to 5 s for it to exist and be exposed;
    // returns nullptr if either wait fails.
    SettingsPanel* openSettings();
    // Makes the page holding the control current, so clicks and typing land on a visible widget.
    void showTabOf(SettingsPanel* panel, QWidget* control);
    // Plays through the transport button rather than a key, so no shortcut binding is involved,
    // and waits until the engine reports Playing.
    void play();

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void acceptedSettingsApplyAtOnce_data();
    void acceptedSettingsApplyAtOnce();
    void curveChoiceReachesThePlayerAtOnce();
};

void MainWindowSettingsApplyTest::initTestCase()
{
    // Stops the run at once if the one-time setup fails, since every test needs its window.
    QVERIFY(f.initOnce());
}

void MainWindowSettingsApplyTest::init()
{
    // Starts from stored defaults, then gives rows 0 to 2 volume A 80, volume B 20, no pre-wait
    // and a 0 to 4000 ms loop; only row 1 gets volume choice 1, which the show-mode check reads.
    f.resetSettings();
    for (int index = 0; index < 3; ++index) {
        Cue* cue = row(index);
        cue->setVolumeA(80);
        cue->setVolumeB(20);
        cue->setVolumeChoose(index == 1 ? 1 : 0);
        cue->setPreWait(0);
        cue->setLoopRange(0, 4000, true);
        // Saves each cue so the window, opened later by each test, finds these values; a failed
        // save fails init.
        QVERIFY(cue->saveToDatabase(true));
    }
}

void MainWindowSettingsApplyTest::cleanup()
{
    // Tests open the window themselves, so it is closed only when present.
    if (f.window)
        f.close();
}

SettingsPanel* MainWindowSettingsApplyTest::openSettings()
{
    QTest::mouseClick(statusButton(QStringLiteral("设置")), Qt::LeftButton);
    // The window's frame shows at once, the form right after it.
    SettingsPanel* panel = nullptr;
    // The predicate assigns panel, so the found pointer outlives the wait; after 5 s with no panel
    // it stays null and the caller's QVERIFY fails.
    QTest::qWaitFor([&] { return (panel = f.window->findChild<SettingsPanel*>()) != nullptr; }, 5000);
    if (panel && !QTest::qWaitForWindowExposed(panel))
        return nullptr;
    return panel;
}

void MainWindowSettingsApplyTest::showTabOf(SettingsPanel* panel, QWidget* control)
{
    // Looked up by object name, so a renamed tab widget fails here rather than skipping the tab
    // switch.
    auto* tabs = panel->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    QVERIFY(tabs);
    for (int index = 0; index < tabs->count(); ++index) {
        // If no page contains the control, the current tab stays and the visibility wait below
        // fails.
        if (tabs->widget(index)->isAncestorOf(control))
            tabs->setCurrentIndex(index);
    }
    QTRY_VERIFY(control->isVisible());
}

void MainWindowSettingsApplyTest::play()
{
    QTest::mouseClick(f.button("playPasueButton"), Qt::LeftButton);
    QTRY_COMPARE(f.transport()->getState(), AudioEngine::Playing);
}

void MainWindowSettingsApplyTest::acceptedSettingsApplyAtOnce_data()
{
    // The control, the value it held before (stored before the window was
    // made) and the value the operator gives it; a check box is clicked.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("before");
    QTest::addColumn<QString>("typed");

    // Every spin-box row types a value that differs from the one stored (10 to 1, 3 to 7, 0 to
    // 1500, 16 to 20, 16 to 12, 90 to 55), so a change that is not applied shows as the old value.
    QTest::newRow("A/B switch time") << "volumeSwitchDurationSpin" << SettingsKeys::kVolumeSwitchDuration
                                     << QVariant(10) << "1";
    // Check-box rows store the state opposite to the one the click produces; the force-volume-A
    // row starts true, so the click turns forcing off.
    QTest::newRow("crossfade on") << "crossfadeCheckBox" << SettingsKeys::kCrossfadeEnabled << QVariant(false) << "";
    QTest::newRow("crossfade time") << "crossfadeDurationSpin" << SettingsKeys::kCrossfadeDuration << QVariant(3)
                                    << "7";
    QTest::newRow("pause fade on") << "pauseFadeCheckBox" << SettingsKeys::kPauseFadeEnabled << QVariant(false) << "";
    QTest::newRow("pause fade time") << "pauseFadeDurationSpin" << SettingsKeys::kPauseFadeDuration << QVariant(0)
                                     << "1500";
    QTest::newRow("table font size") << "fontSizeSpin" << SettingsKeys::kFontSize << QVariant(16) << "20";
    QTest::newRow("header font size") << "headerFontSizeSpin" << SettingsKeys::kHeaderFontSize << QVariant(16)
                                      << "12";
    QTest::newRow("template volume A") << "volumeASpin" << SettingsKeys::kTemplateVolumeA << QVariant(90) << "55";
    QTest::newRow("force volume A in show mode") << "forceVolumeACheck" << SettingsKeys::kTemplateForceVolumeA
                                                 << QVariant(true) << "";
    QTest::newRow("list in show mode") << "showModeCloseListCheck" << SettingsKeys::kShowModeCloseList
                                       << QVariant(false) << "";
}

void MainWindowSettingsApplyTest::acceptedSettingsApplyAtOnce()
{
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(QVariant, before);
    QFETCH(QString, typed);
    // Written before f.open, so both the window and the form start from before.
    QSettings settings;
    settings.setValue(key, before);
    // A time box is open only while its switch is on.
    if (control == "pauseFadeDurationSpin")
        settings.setValue(SettingsKeys::kPauseFadeEnabled, true);
    // The crossfade check-box row leaves its switch as stored; only the time rows turn it on
    // first.
    if (control == "crossfadeDurationSpin")
        settings.setValue(SettingsKeys::kCrossfadeEnabled, true);
    f.open();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.showPlaylist(f.firstPlaylist);
    // Three rows confirm that the playlist prepared in init is the one shown.
    QCOMPARE(f.table()->model()->rowCount(), 3);

    SettingsPanel* panel = openSettings();
    QVERIFY(panel);
    auto* widget = panel->findChild<QWidget*>(control);
    QVERIFY2(widget, qPrintable(control));
    showTabOf(panel, widget);
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        const bool was = check->isChecked();
        // Clicks 8 px in from the left at mid-height; the compare confirms the click flipped the
        // state before anything is accepted.
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
        QCOMPARE(check->isChecked(), !was);
    } else {
        auto* spin = qobject_cast<QSpinBox*>(widget);
        QVERIFY(spin);
        // Focus and select-all make the typed digits replace the old text; with 10 selected,
        // typing 1 gives 1, not 101.
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, typed);
        QCOMPARE(spin->value(), typed.toInt());
    }
    auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(buttons && buttons->button(QDialogButtonBox::Ok));
    // The panel may be deleted on accept, so a QPointer tracks it; the wait passes once it is gone
    // or hidden.
    QPointer<SettingsPanel> guard(panel);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QTRY_VERIFY(!guard || !guard->isVisible());
    // Gives the main window the focus back, so keys such as Tab reach its shortcuts.
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

    if (control == "volumeSwitchDurationSpin") {
        // A switch now ramps in 1 s, not in the 10 s read at start.
        f.clickRow(0);
        play();
        QCOMPARE(f.transport()->cueVolume(), 80);
        // Focuses a button, then sends Tab to whatever holds the focus, so the key starts from a
        // widget that does not take text.
        f.button("stopButton")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(f.status(), QStringLiteral("已切换到B音量: 20"));
        QTest::qWait(1500);
        QCOMPARE(f.transport()->cueVolume(), 20);
    } else if (control == "crossfadeCheckBox") {
        QVERIFY(f.transport()->isCrossfadeEnabled());
        // Turned back off on the transport once it is seen on.
        f.transport()->setCrossfadeEnabled(false);
    } else if (control == "crossfadeDurationSpin") {
        QSpinBox* time = nullptr;
        // The last spin box found in the status bar is taken as the crossfade time shown there.
        for (QSpinBox* box : f.window->statusBar()->findChildren<QSpinBox*>())
            time = box;
        QVERIFY(time);
        QCOMPARE(time->value(), 7);
        // Both the store and the transport are reset, since this row turned the switch on in both.
        QSettings().setValue(SettingsKeys::kCrossfadeEnabled, false);
        f.transport()->setCrossfadeEnabled(false);
    } else if (control == "pauseFadeCheckBox" || control == "pauseFadeDurationSpin") {
        // A pause now fades out first, for the time set.
        f.clickRow(0);
        play();
        // Lets playback run 300 ms before pausing.
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(f.button("playPasueButton"), Qt::LeftButton);
        // Just after the click the state must not yet be Paused, which shows the pause waits for a
        // fade.
        QVERIFY(f.transport()->getState() != AudioEngine::Paused);
        QTRY_COMPARE_WITH_TIMEOUT(f.transport()->getState(), AudioEngine::Paused, 5000);
        // The lower bounds leave slack: 1300 ms for the 1500 ms typed, and 700 ms when only the
        // switch changes and the time stays as stored.
        QVERIFY2(clock.elapsed() >= (control == "pauseFadeDurationSpin" ? 1300 : 700),
                 qPrintable(QString::number(clock.elapsed())));
    } else if (control == "fontSizeSpin") {
        // The size reaches the table as a style-sheet rule in pixels, so the typed 20 must appear
        // as font-size: 20px;.
        QVERIFY(f.table()->styleSheet().contains(QStringLiteral("font-size: 20px;")));
    } else if (control == "headerFontSizeSpin") {
        QVERIFY(f.table()->horizontalHeader()->styleSheet().contains(QStringLiteral("font-size: 12px;")));
    } else if (control == "volumeASpin") {
        f.clickRow(0);
        // A double-click on the volume scroll bar of the selected row must give it volume A 55,
        // the template value just typed, rather than its 80 or the old 90.
        QTest::mouseDClick(f.widget<QScrollBar>("volumeHorizontalScrollBar"), Qt::LeftButton);
        QCOMPARE(row(0)->volumeA(), 55);
    } else if (control == "forceVolumeACheck") {
        QTest::mouseClick(statusButton(QStringLiteral("演出")), Qt::LeftButton);
        // With forcing turned off by the click, row 1 keeps choice 1 in show mode; the window then
        // goes back to edit mode.
        QCOMPARE(row(1)->volumeChoose(), 1);  // no longer forced to A
        QTest::mouseClick(statusButton(QStringLiteral("编辑")), Qt::LeftButton);
    } else if (control == "showModeCloseListCheck") {
        QTest::mouseClick(statusButton(QStringLiteral("演出")), Qt::LeftButton);
        // In show mode the list tree must still be shown; edit mode is restored afterwards.
        QVERIFY(!f.tree()->isHidden());
        QTest::mouseClick(statusButton(QStringLiteral("编辑")), Qt::LeftButton);
    } else {
        // A new data row without a branch here fails instead of passing with no check.
        QFAIL("a row without a check");
    }
}

// The window hands the player to the settings window it opens: a curve
// chosen there is the player's at once, and stays when the window is
// cancelled.
void MainWindowSettingsApplyTest::curveChoiceReachesThePlayerAtOnce()
{
    // Stores Linear, while the transport is given 2 below, so the value seen after the form opens
    // shows which source the form used.
    QSettings().setValue(SettingsKeys::kCrossfadeCurve, "Linear");
    f.open();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.transport()->setCrossfadeCurve(2);

    SettingsPanel* panel = openSettings();
    QVERIFY(panel);
    auto* curve = panel->findChild<QComboBox*>(QStringLiteral("crossfadeCurveCombo"));
    QVERIFY(curve);
    // Opening the form has set the transport to 1, the value reported for the stored Linear, not
    // the 2 set on the transport.
    QCOMPARE(f.transport()->getCrossfadeCurve(), 1);
    // Picking the EqualPower entry by its item data changes the transport to 0 at once, before any
    // button is pressed.
    curve->setCurrentIndex(curve->findData(QStringLiteral("EqualPower")));
    QCOMPARE(f.transport()->getCrossfadeCurve(), 0);

    auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(buttons && buttons->button(QDialogButtonBox::Cancel));
    QPointer<SettingsPanel> guard(panel);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    QTRY_VERIFY(!guard || !guard->isVisible());
    // After Cancel the transport keeps 0 while the store still holds Linear: the choice reaches
    // the player but is not saved.
    QCOMPARE(f.transport()->getCrossfadeCurve(), 0);
    QCOMPARE(QSettings().value(SettingsKeys::kCrossfadeCurve).toString(), QStringLiteral("Linear"));
    // Puts the transport back to 2.
    f.transport()->setCrossfadeCurve(2);
}

QTEST_MAIN(MainWindowSettingsApplyTest)
#include "MainWindowSettingsApplyTest.moc"
