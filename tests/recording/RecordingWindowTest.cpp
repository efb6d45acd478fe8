/*
 * Drives a RecordingDialog through its members and checks how it reads and writes its QSettings
 * keys, how its transport buttons look in each state, and how Esc, Return and a drag on the title
 * strip behave. Every test builds its own dialog and sets listSources to null right after
 * construction. init clears the settings store before each test, and addItem puts recordings into
 * the dialog's model, backed by files in one temporary directory. iconShape and look read the
 * button icon and highlight back as short words, and sendMouse delivers drags synchronously.
 */
#include "RecordingTestSupport.h"

#include "recording/RecordingDialog.h"
#include "recording/RecordingWaveformWidget.h"
#include "settings/SettingsKeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

// The recording dialog's window: what it reads from the settings, its
// transport buttons by state, its keys and its title strip.
class RecordingWindowTest : public QObject {
    Q_OBJECT

private:
    // Holds the files that tests put into the recordings list; it lives for the whole run, so file
    // names are chosen per test.
    QTemporaryDir m_dir;

    // Builds one list row the way the dialog's model holds a recording: the visible text is the
    // name without its extension, the full path sits in Qt::UserRole, a fixed qint64 sits in
    // UserRole + 1, and the row is checkable.
    static void addItem(RecordingDialog& d, const QString& path)
    {
        auto* item = new QStandardItem(QFileInfo(path).completeBaseName());
        item->setData(path, Qt::UserRole);
        item->setData(QVariant::fromValue<qint64>(1000), Qt::UserRole + 1);
        item->setCheckable(true);
        d.recordingsModel->appendRow(item);
    }

    // The play triangle covers the middle of the icon; the pause bars leave it empty.
    static QString iconShape(const QPushButton* button)
    {
        // Renders the icon at 24 by 24 with a device pixel ratio of 1, so pixel (12, 12) is its
        // middle whatever the screen scaling.
        const QImage image = button->icon().pixmap(QSize(24, 24), 1.0).toImage();
        if (image.isNull())
            return QStringLiteral("none");
        // An alpha above 128 at the centre means a filled triangle ("play"); a transparent centre
        // means the two bars ("pause"); a button with no icon gives "none".
        return qAlpha(image.pixel(12, 12)) > 128 ? QStringLiteral("play") : QStringLiteral("pause");
    }

    // Reports "on" only when the button's style sheet carries the hover rule with that background,
    // and "off" for any other sheet, including an empty one.
    static QString look(const QPushButton* button)
    {
        return button->styleSheet().contains(QStringLiteral("hover { background: #3a3a3a"))
                   ? QStringLiteral("on")
                   : QStringLiteral("off");
    }

    // The event position is the global point mapped into the target. Press and release name the
    // left button as the one that changed, a move names none, and buttons gives what is held
    // during the event.
    static void sendMouse(QWidget* target, QEvent::Type type, const QPoint& globalPos, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, target->mapFromGlobal(globalPos), globalPos,
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        // sendEvent delivers at once, so the dialog position can be compared right after the three
        // calls without waiting for the event loop.
        QApplication::sendEvent(target, &event);
    }

private slots:
    void initTestCase()
    {
        // A temporary directory that could not be created would make every file path below point
        // nowhere.
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        // Empties the store so each test starts from the dialog's own defaults and no earlier
        // write leaks in.
        QSettings().clear();
    }

    // An invalid QVariant in the first four columns means that key is left unwritten. The rest are
    // what the controls must show.
    void readsItsSettings_data()
    {
        QTest::addColumn<QVariant>("format");
        QTest::addColumn<QVariant>("rate");
        QTest::addColumn<QVariant>("trim");
        QTest::addColumn<QVariant>("autoStop");
        QTest::addColumn<QString>("formatShown");
        QTest::addColumn<int>("rateShown");
        QTest::addColumn<bool>("trimShown");
        QTest::addColumn<bool>("autoStopShown");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << QVariant() << QVariant() << "MP3" << 44100
                                        << true << false;
        QTest::newRow("wav at 48000") << QVariant("wav") << QVariant(48000) << QVariant(false) << QVariant(true)
                                      << "WAV" << 48000 << false << true;
        // 22050 is not among the offered rates, so the rate falls back to 44100; the valid format
        // is still taken.
        QTest::newRow("rate not offered") << QVariant("mp3") << QVariant(22050) << QVariant() << QVariant() << "MP3"
                                          << 44100 << true << false;
        // An unknown format falls back to MP3 while the valid rate 32000 is kept, so each combo
        // falls back on its own.
        QTest::newRow("format not offered") << QVariant("flac") << QVariant(32000) << QVariant() << QVariant()
                                            << "MP3" << 32000 << true << false;
    }
    void readsItsSettings()
    {
        QFETCH(QVariant, format);
        QFETCH(QVariant, rate);
        QFETCH(QVariant, trim);
        QFETCH(QVariant, autoStop);
        QSettings settings;
        using namespace SettingsKeys;
        const std::pair<const char*, QVariant> stored[] = {
            {kRecordingFormat, format}, {kRecordingSampleRate, rate}, {kRecordingTrimSilence, trim},
            {kRecordingAutoStop, autoStop}};
        // Writes only the valid entries, so the "nothing stored" row leaves all four keys absent.
        for (const auto& [key, value] : stored) {
            if (value.isValid())
                settings.setValue(key, value);
        }
        RecordingDialog d;
        d.listSources = nullptr;
        QTEST(d.formatCombo->currentText(), "formatShown");
        QTEST(d.sampleRateCombo->currentData().toInt(), "rateShown");
        QTEST(d.trimSilenceCheck->isChecked(), "trimShown");
        QTEST(d.autoStopCheck->isChecked(), "autoStopShown");
        // The atomic flag follows the check box both on load and after a toggle, so code reading
        // autoStopActive sees what is shown.
        QCOMPARE(d.autoStopActive.load(), d.autoStopCheck->isChecked());
        d.autoStopCheck->toggle();
        QCOMPARE(d.autoStopActive.load(), d.autoStopCheck->isChecked());

        QVERIFY(d.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(d.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(d.size(), QSize(900, 600));

        // Closing writes back what is shown.
        d.formatCombo->setCurrentIndex(d.formatCombo->findData("wav"));
        d.sampleRateCombo->setCurrentIndex(d.sampleRateCombo->findData(32000));
        // reject is the path the close button takes; the three reads below show that closing
        // stores the combos' data ("wav", 32000) and the check box state.
        d.reject();
        QCOMPARE(QSettings().value(SettingsKeys::kRecordingFormat).toString(), QString("wav"));
        QCOMPARE(QSettings().value(SettingsKeys::kRecordingSampleRate).toInt(), 32000);
        QCOMPARE(QSettings().value(SettingsKeys::kRecordingAutoStop).toBool(), d.autoStopCheck->isChecked());
    }

    void transportButtons_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("hasItems");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("playLook");
        QTest::addColumn<QString>("stopLook");
        // With no recordings the play button shows the triangle but has no tooltip and neither
        // button is highlighted.
        QTest::newRow("idle, empty list") << int(RecordingDialog::Idle) << false << "play" << "" << "off" << "off";
        QTest::newRow("idle with recordings") << int(RecordingDialog::Idle) << true << "play" << "播放" << "on"
                                              << "off";
        QTest::newRow("recording") << int(RecordingDialog::Recording) << false << "pause" << "暂停录音" << "on"
                                   << "on";
        QTest::newRow("recording paused") << int(RecordingDialog::RecordingPaused) << true << "play" << "继续录音"
                                          << "on" << "on";
        QTest::newRow("playing") << int(RecordingDialog::Playing) << true << "pause" << "暂停播放" << "on" << "on";
        QTest::newRow("playback paused") << int(RecordingDialog::PlaybackPaused) << true << "play" << "继续播放"
                                         << "on" << "on";
    }
    // Forces each state directly and redraws the buttons, so no recording or playback has to run.
    void transportButtons()
    {
        QFETCH(int, state);
        QFETCH(bool, hasItems);
        RecordingDialog d;
        d.listSources = nullptr;
        if (hasItems)
            addItem(d, m_dir.filePath("a.wav"));
        d.state = state;
        d.updateTransportButtons();
        QTEST(iconShape(d.playPauseButton), "icon");
        QTEST(d.playPauseButton->toolTip(), "tooltip");
        QTEST(look(d.playPauseButton), "playLook");
        QTEST(look(d.stopButton), "stopLook");
        // The record indicator's tooltip stays the same in every state of the table.
        QCOMPARE(d.recordIndicator->toolTip(), QString("点击开始录音"));
        // Both buttons stay enabled in all six rows, the empty list included.
        QVERIFY(d.playPauseButton->isEnabled() && d.stopButton->isEnabled());
        // Puts the dialog back to Idle before it goes out of scope at the end of the test.
        d.state = RecordingDialog::Idle;
    }

    void emptyListPlayDoesNothing()
    {
        RecordingDialog d;
        d.listSources = nullptr;
        // With nothing in the list, neither play nor stop leaves Idle.
        d.playPauseButton->click();
        QCOMPARE(d.state, int(RecordingDialog::Idle));
        d.stopButton->click();
        QCOMPARE(d.state, int(RecordingDialog::Idle));
    }

    void escapeClearsTheSelectionThenCancels()
    {
        RecordingDialog d;
        d.listSources = nullptr;
        QSignalSpy finished(&d, &QDialog::finished);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Gives the waveform 200 peaks first, so that setSelection has something to select.
        d.waveform->setPeaks(QList<PeakPair>(200, PeakPair{-0.5f, 0.5f}));
        d.waveform->setSelection(100, 900);
        QVERIFY(d.waveform->hasSelection());
        // The first Esc only clears the selection: the dialog stays visible and finished is not
        // emitted.
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(!d.waveform->hasSelection());
        QVERIFY(d.isVisible());
        QVERIFY(finished.isEmpty());
        // Without a selection Esc closes the dialog as its close button does.
        QTest::keyClick(&d, Qt::Key_Escape);
        // QTRY_COMPARE waits, so the close may also complete later in the event loop; the single
        // finished carries Rejected.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        QVERIFY(!d.isVisible());
    }

    void titleStripMovesTheDialog()
    {
        RecordingDialog d;
        d.listSources = nullptr;
        d.move(100, 100);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QPoint start = d.pos();
        // Grabs the strip 200 pixels in and 10 down, in global coordinates, so the same point can
        // be offset for the move.
        const QPoint grab = d.titleBar->mapToGlobal(QPoint(200, 10));
        sendMouse(d.titleBar, QEvent::MouseButtonPress, grab, Qt::LeftButton);
        sendMouse(d.titleBar, QEvent::MouseMove, grab + QPoint(40, 25), Qt::LeftButton);
        sendMouse(d.titleBar, QEvent::MouseButtonRelease, grab + QPoint(40, 25), Qt::NoButton);
        // The window moves by exactly the drag offset: start (x, y) becomes (x + 40, y + 25).
        QCOMPARE(d.pos(), start + QPoint(40, 25));

        // Dragging elsewhere moves nothing.
        const QPoint elsewhere = d.waveform->mapToGlobal(QPoint(50, 50));
        sendMouse(d.waveform, QEvent::MouseButtonPress, elsewhere, Qt::LeftButton);
        sendMouse(d.waveform, QEvent::MouseMove, elsewhere + QPoint(40, 25), Qt::LeftButton);
        sendMouse(d.waveform, QEvent::MouseButtonRelease, elsewhere + QPoint(40, 25), Qt::NoButton);
        // The same drag on the waveform leaves the position where the title drag put it.
        QCOMPARE(d.pos(), start + QPoint(40, 25));
    }

    // Return stops, unless a name is being edited in the list: then it ends the rename.
    void returnFollowsTheFocus()
    {
        RecordingDialog d;
        d.listSources = nullptr;
        const QString path = m_dir.filePath("take.wav");
        // Writes a real WAV file, because the rename below is checked on disk.
        QVERIFY(RecordingTestSupport::writeWav(path, RecordingTestSupport::sine(44100, 300, 440), 44100));
        addItem(d, path);
        d.show();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        // While nothing is being edited, the Return shortcut is live.
        QVERIFY(d.returnShortcut->isEnabled());
        d.recordingsView->edit(d.recordingsModel->index(0, 0));
        QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
        // Opening the name editor turns the Return shortcut off, so the key reaches the editor.
        QVERIFY(!d.returnShortcut->isEnabled());
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        editor->setText("renamed");
        // Sent to the window rather than to a widget, so it goes to whichever widget has focus, as
        // a real key press would.
        QTest::keyClick(d.windowHandle(), Qt::Key_Return);
        QTRY_COMPARE(d.recordingsModel->item(0)->text(), QString("renamed"));
        // Once the edit ends the shortcut comes back, the file on disk now carries the new name,
        // and the state is still Idle with the dialog open.
        QTRY_VERIFY(d.returnShortcut->isEnabled());
        QVERIFY(QFileInfo::exists(m_dir.filePath("renamed.wav")));
        QCOMPARE(d.state, int(RecordingDialog::Idle));
        QVERIFY(d.isVisible());
    }
};

// Creates the QApplication the widgets need and runs every private slot in order.
QTEST_MAIN(RecordingWindowTest)
#include "RecordingWindowTest.moc"
