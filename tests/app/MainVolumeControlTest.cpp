#include "app/MainVolumeControl.h"
#include "app/Startup.h"
#include "app/StatusMessages.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

// The main volume on a bare bar: a moved bar is stored and named, a double
// click puts the default back and says so once.
class MainVolumeControlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Startup::setApplicationNames(); }
    void aMoveIsStoredAndADoubleClickResets_data();
    void aMoveIsStoredAndADoubleClickResets();
};

void MainVolumeControlTest::aMoveIsStoredAndADoubleClickResets_data()
{
    QTest::addColumn<int>("start");
    // -1: a double click on the bar.
    QTest::addColumn<int>("movedTo");
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("moved down") << 50 << 30 << 30 << QStringList{"主音量: 30"};
    QTest::newRow("moved to silence") << 50 << 0 << 0 << QStringList{"主音量: 0"};
    QTest::newRow("double click") << 30 << -1 << SettingsKeys::kMainVolumeDefault
                                  << QStringList{"主音量已恢复默认: 80"};
    QTest::newRow("double click at the default") << 80 << -1 << SettingsKeys::kMainVolumeDefault
                                                 << QStringList{"主音量已恢复默认: 80"};
}

void MainVolumeControlTest::aMoveIsStoredAndADoubleClickResets()
{
    QFETCH(int, start);
    QFETCH(int, movedTo);
    QFETCH(int, value);
    QFETCH(QStringList, messages);
    SettingsWriter::flush();
    QSettings().setValue(SettingsKeys::kMainVolume, start);

    QStatusBar statusBar;
    StatusMessages status(&statusBar);
    QScrollBar bar(Qt::Horizontal);
    bar.setRange(0, 100);
    bar.setValue(start);  // the stored volume, in place before the control
    MainVolumeControl control(&bar, CueManager::instance(), &status);
    QSignalSpy shown(&statusBar, &QStatusBar::messageChanged);

    if (movedTo >= 0) {
        bar.setValue(movedTo);
    } else {
        QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&bar, &click);
    }
    QCOMPARE(bar.value(), value);
    QStringList got;
    for (const QList<QVariant>& message : shown)
        got << message.first().toString();
    // A reset is named once, not also as a moved bar.
    QCOMPARE(got, messages);
    SettingsWriter::flush();
    QCOMPARE(QSettings().value(SettingsKeys::kMainVolume).toInt(), value);
}

QTEST_MAIN(MainVolumeControlTest)
#include "MainVolumeControlTest.moc"
