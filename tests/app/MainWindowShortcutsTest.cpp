// Runs on a private Xvfb display (tests/support/run-in-xvfb.sh): keys are
// pressed with xdotool on the X server, as an operator presses them.
#include "MainWindowFixture.h"

#include "app/HotkeyBindings.h"
#include "input/HidDeviceManager.h"
#include "platform/XcbKeyGrabber.h"
#include "settings/SettingsPanel.h"

#include <QMessageBox>
#include <QProcess>
#include <QShortcut>
#include <QStandardPaths>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Runs xdotool and waits up to 10 s; only a normal exit with code 0 counts, so a missing tool, a
// crash or a timeout all read as failure.
bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

bool pressKey(const QString& key)
{
    // xdotool sends the press and release through the X server, so they go to whichever window has
    // the X focus, as a real key would.
    return xdotool({QStringLiteral("key"), key});
}

// A window of another program: with the X keyboard focus there, the main
// window is not active and hears no keys of its own.
class OtherProgramWindow {
public:
    // Uses its own X connection, separate from the program's, and maps a 10 by 10 window at the
    // origin of the connection's first screen.
    OtherProgramWindow()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const quint32 values[] = {1};  // override-redirect
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, m_window);
        // xcb buffers requests, so the flush sends the create and map now.
        xcb_flush(m_connection);
    }
    // Closing the connection also destroys the window created on it.
    ~OtherProgramWindow() { xcb_disconnect(m_connection); }

    void takeFocus()
    {
        // Moves the X focus to this window. The blocking get-focus round trip makes sure the
        // server has handled the set request before the method returns, and the reply it gives is
        // freed.
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, m_window, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
};

}  // namespace

// Keys, device buttons and show mode's system-wide hotkeys as the operator
// uses them: which keys act where, that a binding changed in the settings
// takes effect, which action a device press runs, and that show mode's
// hotkeys work while another program has the focus.
class MainWindowShortcutsTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;
    // Opens the window on the first playlist, gives it the X focus and puts Qt focus on the play
    // button.
    void openShowingFirst();
    // Focuses with xdotool --sync, so the X server itself treats the window as focused, then waits
    // until Qt agrees.
    void focusWindow();
    AudioEngine::State state() const { return f.transport()->getState(); }
    // Row 0 of the first playlist, the cue the transport tests expect to play first.
    Cue* cueA() const { return f.cue(f.firstPlaylist, 0); }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void bindingsFromAnEmptyStore_data();
    void bindingsFromAnEmptyStore();
    void storedBindings();
    void showModeHotkeys_data();
    void showModeHotkeys();
    void deviceActionIsTheFirstInDispatchOrder();
    void boundDeviceIdentifiers_data();
    void boundDeviceIdentifiers();

    void spacePressTogglesPlay();
    void transportKeysWorkAnywhere();
    void escapeClosingADialogKeepsPlaying();
    void loopKeysOnlyWithFocusInTheWaveform();
    void changedBindingsTakeEffectAfterTheSettings();
    void devicePresses();
    void globalHotkeyIds();
    void showModeHotkeysWorkFromAnotherProgram();
    void keyBoundAsDeviceKeyActsOnce();
};

void MainWindowShortcutsTest::initTestCase()
{
    // The key tests need the X11 platform plugin, xdotool and working key grabs; each is checked
    // once, so a wrong environment fails here rather than in every test.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
             "xdotool is missing (scripts/install-deps.sh --tests installs it)");
    // An empty reason means global key grabs can be made.
    QCOMPARE(XcbKeyGrabber::unavailableReason(), QString());
    QVERIFY(f.initOnce());
}

void MainWindowShortcutsTest::init()
{
    f.resetSettings();
}

void MainWindowShortcutsTest::cleanup()
{
    // Ends any capture a test left running, and releases global hotkeys after the window closes,
    // so no grab carries into the next test.
    HidDeviceManager::instance()->stopCapture();
    if (f.window)
        f.close();
    HidDeviceManager::instance()->unregisterAllHotkeys();
}

void MainWindowShortcutsTest::openShowingFirst()
{
    f.open();
    f.showPlaylist(f.firstPlaylist);
    QCOMPARE(f.table()->model()->rowCount(), 3);
    focusWindow();
    // Not a text field, which would take Space as text.
    f.button("playPasueButton")->setFocus();
}

void MainWindowShortcutsTest::focusWindow()
{
    QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                     QString::number(f.window->winId())}));
    // QTRY, because activation reaches Qt through events after xdotool has returned.
    QTRY_COMPARE(QApplication::activeWindow(), f.window.get());
}

void MainWindowShortcutsTest::bindingsFromAnEmptyStore_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("inWaveform");

    // Defaults with nothing stored: five actions act in the whole program, and the four loop and
    // range keys act only in the waveform view.
    QTest::newRow("playPause") << "playPause" << "Space" << false;
    QTest::newRow("prev") << "prev" << "Up" << false;
    QTest::newRow("next") << "next" << "Down" << false;
    QTest::newRow("stop") << "stop" << "Esc" << false;
    QTest::newRow("volumeSwitch") << "volumeSwitch" << "Tab" << false;
    QTest::newRow("setLoopStart") << "setLoopStart" << "I" << true;
    QTest::newRow("setLoopEnd") << "setLoopEnd" << "O" << true;
    QTest::newRow("audioStart") << "audioStart" << "[" << true;
    QTest::newRow("audioEnd") << "audioEnd" << "]" << true;
}

void MainWindowShortcutsTest::bindingsFromAnEmptyStore()
{
    QFETCH(QString, action);
    QFETCH(QString, key);
    QFETCH(bool, inWaveform);

    const QList<HotkeyBindings::Shortcut> bindings = HotkeyBindings::shortcuts();
    QCOMPARE(bindings.size(), 9);  // copy and paste are the table's own
    auto binding = std::find_if(bindings.begin(), bindings.end(),
                                [&](const HotkeyBindings::Shortcut& b) { return b.actionId == action; });
    QVERIFY(binding != bindings.end());
    QCOMPARE(binding->sequence, QKeySequence(key));
    QCOMPARE(binding->scope == HotkeyBindings::Scope::WaveformView, inWaveform);

    // The window's shortcut for it: the whole program, or the waveform view.
    f.open();
    QList<QShortcut*> matching;
    // Each key must have exactly one QShortcut; two would make Qt treat the key as ambiguous and
    // run neither.
    for (QShortcut* shortcut : f.window->findChildren<QShortcut*>()) {
        if (shortcut->key() == QKeySequence(key))
            matching.append(shortcut);
    }
    QCOMPARE(matching.size(), 1);
    // Waveform keys are WidgetWithChildrenShortcut with the waveform as parent, so they fire only
    // while the focus is inside it; the others are application-wide.
    QCOMPARE(matching.first()->context(),
             inWaveform ? Qt::WidgetWithChildrenShortcut : Qt::ApplicationShortcut);
    QCOMPARE(matching.first()->parent() == f.waveform(), inWaveform);
}

void MainWindowShortcutsTest::storedBindings()
{
    QSettings settings;
    // playPause to F9 and next to Ctrl+Shift+N replace their defaults, stop is cleared, and prev
    // gets a sequence that does not parse.
    settings.setValue(SettingsKeys::shortcutKey(QStringLiteral("playPause")), QStringLiteral("F9"));
    settings.setValue(SettingsKeys::shortcutKey(QStringLiteral("stop")), QString());
    settings.setValue(SettingsKeys::shortcutKey(QStringLiteral("next")), QStringLiteral("Ctrl+Shift+N"));
    settings.setValue(SettingsKeys::shortcutKey(QStringLiteral("prev")), QStringLiteral("Ctrl+NoSuchKey"));
    QStringList actions;
    for (const HotkeyBindings::Shortcut& binding : HotkeyBindings::shortcuts()) {
        actions << binding.actionId;
        if (binding.actionId == QStringLiteral("playPause"))
            QCOMPARE(binding.sequence, QKeySequence(Qt::Key_F9));
        if (binding.actionId == QStringLiteral("next"))
            QCOMPARE(binding.sequence, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    }
    // A cleared binding and one that does not parse make no shortcut.
    QVERIFY(!actions.contains(QStringLiteral("stop")));
    QVERIFY(!actions.contains(QStringLiteral("prev")));
    // The nine defaults minus the cleared stop and the unparsed prev leave 7.
    QCOMPARE(actions.size(), 7);
}

void MainWindowShortcutsTest::showModeHotkeys_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QStringList>("registered");

    // With nothing stored, four actions are registered in this order and stop is left out; the
    // list compare also checks the order.
    QTest::newRow("nothing stored: all but stop")
        << QVariantMap() << QStringList{"playPause:Space", "prev:Up", "next:Down", "volumeSwitch:Tab"};
    // The _showGlobal switches turn stop on and playPause off, and stop takes its place after
    // next.
    QTest::newRow("stop switched on, play switched off")
        << QVariantMap{{"shortcuts/stop_showGlobal", true}, {"shortcuts/playPause_showGlobal", false}}
        << QStringList{"prev:Up", "next:Down", "stop:Esc", "volumeSwitch:Tab"};
    // Clearing next drops it and a stored F7 replaces Up for prev; stop stays off as by default.
    QTest::newRow("a cleared key registers nothing")
        << QVariantMap{{"shortcuts/next", QString()}, {"shortcuts/prev", "F7"}}
        << QStringList{"playPause:Space", "prev:F7", "volumeSwitch:Tab"};
}

void MainWindowShortcutsTest::showModeHotkeys()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QStringList, registered);
    QSettings settings;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        settings.setValue(it.key(), it.value());
    QStringList got;
    // PortableText gives fixed key names, so Up and F7 compare as written.
    for (const auto& [action, sequence] : HotkeyBindings::showModeHotkeys())
        got << action + QLatin1Char(':') + sequence.toString(QKeySequence::PortableText);
    QCOMPARE(got, registered);
}

void MainWindowShortcutsTest::deviceActionIsTheFirstInDispatchOrder()
{
    // A device button identifier as it is stored; lookups match it as an exact string.
    const QString button = QStringLiteral("ExtDev:VID_1234&PID_5678:Key34");
    QSettings settings;
    QCOMPARE(HotkeyBindings::deviceAction(button), QString());
    settings.setValue(SettingsKeys::shortcutDeviceKey(QStringLiteral("audioEnd")), button);
    settings.setValue(SettingsKeys::shortcutDeviceKey(QStringLiteral("stop")), button);
    // With stop and audioEnd on the same button, stop wins, and a lower-cased identifier matches
    // nothing, so the lookup is case-sensitive.
    QCOMPARE(HotkeyBindings::deviceAction(button), QStringLiteral("stop"));
    QCOMPARE(HotkeyBindings::deviceAction(button.toLower()), QString());
    // Every action the shortcut table offers a device cell for is found;
    // the transport and loop actions come first, then the A/B switch, copy
    // and paste.
    settings.setValue(SettingsKeys::shortcutDeviceKey(QStringLiteral("stop")), QString());
    // Each step adds a binding that must win over those already stored: copy over paste,
    // volumeSwitch over both, and audioEnd over volumeSwitch.
    settings.setValue(SettingsKeys::shortcutDeviceKey(QStringLiteral("audioEnd")), QString());
    settings.setValue(SettingsKeys::shortcutDeviceKey(QStringLiteral("paste")), button);
    QCOMPARE(HotkeyBindings::deviceAction(button), QStringLiteral("paste"));
    settings.setValue(SettingsKeys::shortcutDeviceKey(QStringLiteral("copy")), button);
    QCOMPARE(HotkeyBindings::deviceAction(button), QStringLiteral("copy"));
    settings.setValue(SettingsKeys::shortcutDeviceKey(QStringLiteral("volumeSwitch")), button);
    QCOMPARE(HotkeyBindings::deviceAction(button), QStringLiteral("volumeSwitch"));
    settings.setValue(SettingsKeys::shortcutDeviceKey(QStringLiteral("audioEnd")), button);
    QCOMPARE(HotkeyBindings::deviceAction(button), QStringLiteral("audioEnd"));
    // An empty identifier matches nothing, even though cleared bindings are stored as empty
    // strings.
    QCOMPARE(HotkeyBindings::deviceAction(QString()), QString());
}

void MainWindowShortcutsTest::boundDeviceIdentifiers_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QStringList>("bound");
    const QString a = QStringLiteral("ExtDev:VID_1234&PID_5678:Key34");
    const QString b = QStringLiteral("Keyboard:VK_32");
    QTest::newRow("nothing stored") << QVariantMap() << QStringList();
    QTest::newRow("a transport and a table action")
        << QVariantMap{{"shortcuts/next_device", a}, {"shortcuts/paste_device", b}} << QStringList{a, b};
    QTest::newRow("one button for two actions")
        << QVariantMap{{"shortcuts/stop_device", a}, {"shortcuts/audioEnd_device", a}} << QStringList{a};
    QTest::newRow("a cleared binding") << QVariantMap{{"shortcuts/prev_device", QString()}, {"shortcuts/setLoopEnd_device", b}}
                                       << QStringList{b};
}

void MainWindowShortcutsTest::boundDeviceIdentifiers()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QStringList, bound);
    QSettings settings;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        settings.setValue(it.key(), it.value());
    QCOMPARE(HotkeyBindings::boundDeviceIdentifiers(), QSet<QString>(bound.cbegin(), bound.cend()));
}

void MainWindowShortcutsTest::spacePressTogglesPlay()
{
    openShowingFirst();
    // Space starts cue A and then pauses it; with the focus in the waveform it must still reach
    // the window's play shortcut and resume.
    QVERIFY(pressKey(QStringLiteral("space")));
    QTRY_COMPARE(state(), AudioEngine::Playing);
    QCOMPARE(f.playingCue(), cueA());
    QVERIFY(pressKey(QStringLiteral("space")));
    QTRY_COMPARE(state(), AudioEngine::Paused);
    // With the focus in the waveform view as well.
    f.waveform()->setFocus();
    QVERIFY(pressKey(QStringLiteral("space")));
    QTRY_COMPARE(state(), AudioEngine::Playing);
    QCOMPARE(f.playingCue(), cueA());
}

void MainWindowShortcutsTest::transportKeysWorkAnywhere()
{
    openShowingFirst();
    f.waveform()->setFocus();
    // Space from the waveform, and Down, Up and Escape from a button all act, since these
    // shortcuts are application-wide.
    QVERIFY(pressKey(QStringLiteral("space")));
    QTRY_COMPARE(f.playingCue(), cueA());
    f.button("stopButton")->setFocus();
    QVERIFY(pressKey(QStringLiteral("Down")));
    QTRY_COMPARE(f.playingCue(), f.cue(f.firstPlaylist, 1));
    QVERIFY(pressKey(QStringLiteral("Up")));
    QTRY_COMPARE(f.playingCue(), cueA());
    QVERIFY(pressKey(QStringLiteral("Escape")));
    QTRY_COMPARE(state(), AudioEngine::Stopped);
    QCOMPARE(f.status(), QStringLiteral("已停止播放"));
}

void MainWindowShortcutsTest::escapeClosingADialogKeepsPlaying()
{
    openShowingFirst();
    QVERIFY(pressKey(QStringLiteral("space")));
    QTRY_COMPARE(state(), AudioEngine::Playing);

    // Esc and Space typed into a dialog belong to the dialog, not the show.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("x"),
                                QMessageBox::Ok, f.window.get());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    QTRY_COMPARE(QApplication::activeModalWidget(), box);
    // The X focus moves to the box itself, so the Escape press goes to it and not to the main
    // window.
    QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box->winId())}));
    QTRY_COMPARE(QApplication::activeWindow(), box);
    QPointer<QMessageBox> guard(box);
    QVERIFY(pressKey(QStringLiteral("Escape")));
    QTRY_VERIFY(!guard || !guard->isVisible());
    // A short wait gives a late stop time to show; the state must still be Playing.
    QTest::qWait(200);
    QCOMPARE(state(), AudioEngine::Playing);

    // Back in the window, the keys act again.
    focusWindow();
    // Qt focus goes back on a window button before Escape, as in openShowingFirst.
    f.button("playPasueButton")->setFocus();
    QVERIFY(pressKey(QStringLiteral("Escape")));
    QTRY_COMPARE(state(), AudioEngine::Stopped);
}

void MainWindowShortcutsTest::loopKeysOnlyWithFocusInTheWaveform()
{
    openShowingFirst();
    f.clickRow(0);
    QTRY_COMPARE(f.waveform()->cue(), cueA());
    f.waveform()->setPosition(1500);

    // Focus elsewhere in the window: the waveform's keys do nothing.
    f.button("stopButton")->setFocus();
    QVERIFY(pressKey(QStringLiteral("i")));
    QTest::qWait(200);
    QCOMPARE(cueA()->loopStartMs(), qint64(0));

    f.waveform()->setFocus();
    QVERIFY(pressKey(QStringLiteral("i")));
    QTRY_COMPARE(cueA()->loopStartMs(), qint64(1500));
    QCOMPARE(f.status(), QStringLiteral("设置音频起点"));
    QVERIFY(pressKey(QStringLiteral("bracketright")));
    QTRY_COMPARE(f.status(), QStringLiteral("跳转到音频终点"));
    QCOMPARE(f.waveform()->playheadMs(), qint64(4000));
    QVERIFY(pressKey(QStringLiteral("bracketleft")));
    QTRY_COMPARE(f.status(), QStringLiteral("跳转到音频起点"));
    QCOMPARE(f.waveform()->playheadMs(), qint64(1500));

    // Puts cue A's loop back to 0 to 4000 for later tests.
    cueA()->setLoopRange(0, 4000, false);
}

void MainWindowShortcutsTest::changedBindingsTakeEffectAfterTheSettings()
{
    openShowingFirst();
    QSettings settings;
    // Clears stop and moves play to F9 in the store; the settingsChanged signal below must make
    // the window rebuild its shortcuts from the store.
    settings.setValue(SettingsKeys::shortcutKey(QStringLiteral("stop")), QString());
    settings.setValue(SettingsKeys::shortcutKey(QStringLiteral("playPause")), QStringLiteral("F9"));
    // The settings window reports its accepted changes.
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), "onSettingsClicked"));
    SettingsPanel* panel = nullptr;
    QTRY_VERIFY((panel = f.window->findChild<SettingsPanel*>()) != nullptr);
    Q_EMIT panel->settingsChanged();
    panel->close();
    focusWindow();
    f.waveform()->setFocus();

    // Space no longer plays, F9 does, and Escape no longer stops.
    QVERIFY(pressKey(QStringLiteral("space")));
    QTest::qWait(200);
    QCOMPARE(state(), AudioEngine::Stopped);
    QVERIFY(pressKey(QStringLiteral("F9")));
    QTRY_COMPARE(state(), AudioEngine::Playing);
    QVERIFY(pressKey(QStringLiteral("Escape")));
    QTest::qWait(200);
    QCOMPARE(state(), AudioEngine::Playing);
}

void MainWindowShortcutsTest::devicePresses()
{
    const QString button = QStringLiteral("ExtDev:VID_1234&PID_5678:Key34");
    QSettings settings;
    // One button is bound to both prev and next.
    settings.setValue(SettingsKeys::shortcutDeviceKey(QStringLiteral("prev")), button);
    settings.setValue(SettingsKeys::shortcutDeviceKey(QStringLiteral("next")), button);
    openShowingFirst();
    HidDeviceManager* input = HidDeviceManager::instance();

    // While the settings window captures a binding, a press runs nothing.
    input->startCapture(HidDeviceManager::CaptureDevicePress);
    Q_EMIT input->buttonPressed(button);
    QCOMPARE(state(), AudioEngine::Stopped);
    input->stopCapture();

    // Bound to previous and next: previous comes first (the last row).
    Q_EMIT input->buttonPressed(button);
    // From Stopped, previous runs and lands on the last row, 2, which shows that only one of the
    // two bound actions ran.
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, 2));
    // Another key on the same device is unbound and changes nothing.
    Q_EMIT input->buttonPressed(QStringLiteral("ExtDev:VID_1234&PID_5678:Key35"));
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, 2));
}

void MainWindowShortcutsTest::globalHotkeyIds()
{
    openShowingFirst();
    HidDeviceManager* input = HidDeviceManager::instance();
    // Global hotkey ids are action ids; playPause starts cue A.
    Q_EMIT input->globalHotkeyTriggered(QStringLiteral("playPause"));
    QCOMPARE(f.playingCue(), cueA());
    QCOMPARE(state(), AudioEngine::Playing);
    // Only the five transport actions; ids compare exactly.
    for (const char* id : {"setLoopStart", "audioEnd", "PlayPause", "copy", ""})
        Q_EMIT input->globalHotkeyTriggered(QString::fromLatin1(id));
    QCOMPARE(state(), AudioEngine::Playing);
    QCOMPARE(cueA()->loopStartMs(), qint64(0));
    Q_EMIT input->globalHotkeyTriggered(QStringLiteral("next"));
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, 1));
    Q_EMIT input->globalHotkeyTriggered(QStringLiteral("stop"));
    QCOMPARE(state(), AudioEngine::Stopped);
}

void MainWindowShortcutsTest::showModeHotkeysWorkFromAnotherProgram()
{
    openShowingFirst();
    // A window on a separate X connection takes the focus, so the program has no active window.
    OtherProgramWindow other;
    other.takeFocus();
    QTRY_VERIFY(!QApplication::activeWindow());

    // Edit mode: the program does not hear keys meant for another.
    QVERIFY(pressKey(QStringLiteral("space")));
    QTest::qWait(200);
    QCOMPARE(state(), AudioEngine::Stopped);

    // Show mode registers the grabs, so Space and Down now reach the program from outside.
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), "onShowModeClicked"));
    QVERIFY(pressKey(QStringLiteral("space")));
    QTRY_COMPARE(state(), AudioEngine::Playing);
    QCOMPARE(f.playingCue(), cueA());
    QVERIFY(pressKey(QStringLiteral("Down")));
    QTRY_COMPARE(f.playingCue(), f.cue(f.firstPlaylist, 1));
    // Escape is not a show-mode hotkey by default.
    QVERIFY(pressKey(QStringLiteral("Escape")));
    QTest::qWait(200);
    QCOMPARE(state(), AudioEngine::Playing);

    // Back in edit mode the keys are released.
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), "onEditModeClicked"));
    QVERIFY(pressKey(QStringLiteral("space")));
    QTest::qWait(200);
    QCOMPARE(state(), AudioEngine::Playing);
}

void MainWindowShortcutsTest::keyBoundAsDeviceKeyActsOnce()
{
    // Space bound as a device key for play/pause: the shortcut gives way,
    // so one press plays (it would pause again if both acted).
    QSettings settings;
    settings.setValue(SettingsKeys::shortcutDeviceKey(QStringLiteral("playPause")), QStringLiteral("Keyboard:Key32"));
    // The stored device binding and addBoundKeyboardKey together mark the key, so the ordinary
    // Space shortcut steps aside.
    HidDeviceManager::instance()->addBoundKeyboardKey(32);  // as the shortcut table does
    openShowingFirst();
    QVERIFY(pressKey(QStringLiteral("space")));
    QTRY_COMPARE(state(), AudioEngine::Playing);
    // Waits a further 200 ms, because a second action on the same press would have paused playback
    // again.
    QTest::qWait(200);
    QCOMPARE(state(), AudioEngine::Playing);
    QCOMPARE(f.playingCue(), cueA());
}

QTEST_MAIN(MainWindowShortcutsTest)
#include "MainWindowShortcutsTest.moc"
