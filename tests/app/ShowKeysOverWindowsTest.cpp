#include "MainWindowFixture.h"

#include "recording/RecordingDialog.h"
#include "settings/SettingsPanel.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QtTest>

// The settings window and the recording window over a show: Esc closes
// either as 取消 does, and with either open the show's keys reach the show,
// or, where the window keeps a key for itself, the operator is told so.
// Real key presses into the real windows.
class ShowKeysOverWindowsTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;

    AudioEngine::State state() const { return f.transport()->getState(); }
    Cue* row(int index) const { return f.cue(f.firstPlaylist, index); }
    static void press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

    // Opens the window the way the operator does, by its button in the
    // status bar, and waits until it has the keys.
    QWidget* openWindow(const QString& which)
    {
        const QString text = which == QLatin1String("settings") ? QStringLiteral("设置") : QString();
        QPushButton* button = nullptr;
        for (QPushButton* candidate : f.window->statusBar()->findChildren<QPushButton*>()) {
            if (which == QLatin1String("settings") ? candidate->text() == text
                                                   : candidate->toolTip() == QStringLiteral("录音"))
                button = candidate;
        }
        if (!button)
            return nullptr;
        button->click();
        QWidget* window = nullptr;
        QTest::qWaitFor(
            [&] {
                window = which == QLatin1String("settings")
                             ? static_cast<QWidget*>(f.window->findChild<SettingsPanel*>())
                             : static_cast<QWidget*>(f.window->findChild<RecordingDialog*>());
                return window && window->isVisible();
            },
            5000);
        if (!window)
            return nullptr;
        window->activateWindow();
        QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, 5000);
        return QApplication::activeWindow() == window ? window : nullptr;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(f.initOnce()); }

    void init()
    {
        f.resetSettings();
        f.open();
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        f.showPlaylist(f.firstPlaylist);
        QCOMPARE(f.table()->model()->rowCount(), 3);
    }

    void cleanup()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != f.window.get() && top->isVisible())
                top->close();
        }
        if (f.window)
            f.close();
    }

    void escClosesTheWindowAsCancelDoes_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("settings") << "settings";
        QTest::newRow("recording") << "recording";
    }

    void escClosesTheWindowAsCancelDoes()
    {
        QFETCH(QString, which);
        QPointer<QWidget> window = openWindow(which);
        QVERIFY(window);
        if (auto* panel = qobject_cast<SettingsPanel*>(window)) {
            // A change made before Esc is not kept.
            auto* crossfade = panel->findChild<QCheckBox*>(QStringLiteral("crossfadeCheckBox"));
            QVERIFY(crossfade);
            crossfade->setChecked(!crossfade->isChecked());
        }
        press(Qt::Key_Escape);
        QTRY_VERIFY(!window || !window->isVisible());
        QVERIFY(!QSettings().contains(QLatin1String(SettingsKeys::kCrossfadeEnabled)));
        QCOMPARE(state(), AudioEngine::Stopped);
    }

    void showKeysReachTheShowThroughAWindow_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("heard");

        for (const char* which : {"settings", "recording"}) {
            QTest::addRow("F5 in %s", which) << which << int(Qt::Key_F5) << "paused";
            QTest::addRow("Down in %s", which) << which << int(Qt::Key_Down) << "next";
            QTest::addRow("Page Down in %s", which) << which << int(Qt::Key_PageDown) << "next";
            QTest::addRow("Up in %s", which) << which << int(Qt::Key_Up) << "previous";
        }
        QTest::addRow("Space in settings") << "settings" << int(Qt::Key_Space) << "paused";
        // The recording window plays its own recordings with Space: the
        // operator is told, and pointed to F5.
        QTest::addRow("Space in recording") << "recording" << int(Qt::Key_Space) << "told F5";
        // Tab moves between the window's fields; the operator is told how
        // to switch the A/B volume.
        QTest::addRow("Tab in settings") << "settings" << int(Qt::Key_Tab) << "told A/B";
        QTest::addRow("Tab in recording") << "recording" << int(Qt::Key_Tab) << "told A/B";
        // Esc closes the window; the next Esc stops.
        QTest::addRow("Esc in settings") << "settings" << int(Qt::Key_Escape) << "told Esc";
        QTest::addRow("Esc in recording") << "recording" << int(Qt::Key_Escape) << "told Esc";
    }

    void showKeysReachTheShowThroughAWindow()
    {
        QFETCH(QString, which);
        QFETCH(int, key);
        QFETCH(QString, heard);
        if (heard == QLatin1String("previous"))
            f.clickRow(1);
        else
            f.clickRow(0);
        press(Qt::Key_Space);
        QTRY_COMPARE(state(), AudioEngine::Playing);
        Cue* first = f.playingCue();
        QVERIFY(first);

        QPointer<QWidget> window = openWindow(which);
        QVERIFY(window);
        // How far into its 4 s the cue is when the key goes in: a cue that
        // changes only once this one has played out did not hear the key.
        const int volumeChoice = first->volumeChoose();
        QWidget* focusBefore = QApplication::focusWidget();
        const qint64 heardBefore = f.transport()->getPosition();
        QElapsedTimer sincePress;
        sincePress.start();
        press(Qt::Key(key));
        const auto beforeTheCueEnded = [&] {
            const qint64 reached = heardBefore + sincePress.elapsed();
            return reached < 3800 ? QByteArray()
                                  : QByteArray("the cue changed only at its end: ") + QByteArray::number(reached) + " ms";
        };

        if (heard == QLatin1String("paused")) {
            QTRY_COMPARE(state(), AudioEngine::Paused);
        } else if (heard == QLatin1String("next")) {
            QTRY_COMPARE(f.playingCue(), row(1));
            QVERIFY2(beforeTheCueEnded().isEmpty(), beforeTheCueEnded().constData());
            QCOMPARE(state(), AudioEngine::Playing);
        } else if (heard == QLatin1String("previous")) {
            QTRY_COMPARE(f.playingCue(), row(0));
            QVERIFY2(beforeTheCueEnded().isEmpty(), beforeTheCueEnded().constData());
            QCOMPARE(state(), AudioEngine::Playing);
        } else {
            QTest::qWait(200);
            QCOMPARE(state(), AudioEngine::Playing);
            QCOMPARE(f.playingCue(), first);
            QCOMPARE(first->volumeChoose(), volumeChoice);
            const QString said = heard == QLatin1String("told F5")    ? QStringLiteral("F5")
                                 : heard == QLatin1String("told A/B") ? QStringLiteral("A/B")
                                                                      : QStringLiteral("再按 Esc 停止");
            if (heard == QLatin1String("told A/B"))
                QTRY_VERIFY(QApplication::focusWidget() != focusBefore && QApplication::focusWidget()->window() == window);
            if (heard == QLatin1String("told Esc")) {
                QTRY_VERIFY(!window || !window->isVisible());
                QVERIFY2(f.status().contains(said), qPrintable(f.status()));
                // Back in the main window, the stop key stops.
                f.window->activateWindow();
                QTRY_VERIFY(QApplication::activeWindow() == f.window.get());
                press(Qt::Key_Escape);
                QTRY_COMPARE(state(), AudioEngine::Stopped);
            } else {
                QVERIFY(window && window->isVisible());
                // Said on the window itself.
                QLabel* notice = nullptr;
                for (QLabel* label : window->findChildren<QLabel*>()) {
                    if (label->isVisible() && label->text().contains(said))
                        notice = label;
                }
                QVERIFY2(notice, "no notice on the window");
            }
        }
    }
};

QTEST_MAIN(ShowKeysOverWindowsTest)
#include "ShowKeysOverWindowsTest.moc"
