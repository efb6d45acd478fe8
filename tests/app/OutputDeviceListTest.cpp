#include "MainWindowFixture.h"
#include "support/PulseTestServer.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QtTest>

namespace {

const PulseTestServer::Sink kHall{"hall", "Hall"};
const PulseTestServer::Sink kProjector{"projector", "Projector"};

}  // namespace

// The status bar's device list on a private sound server: a device plugged
// in while the window is up can be chosen when the list is opened, one
// unplugged leaves it; opening the list switches nothing and stores nothing.
class OutputDeviceListTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;
    PulseTestServer m_server;

    QComboBox* deviceList() const
    {
        for (QComboBox* combo : f.window->findChildren<QComboBox*>()) {
            if (combo->toolTip() == QStringLiteral("选择音频输出设备"))
                return combo;
        }
        return nullptr;
    }

    // Opens the list as a click does and waits for it to hold the wanted
    // device or not.
    static bool openAndWaitFor(QComboBox* list, const QString& device, bool present)
    {
        list->hidePopup();
        list->showPopup();
        return QTest::qWaitFor([&] { return (list->findText(device) >= 0) == present; }, 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server.configure(f.dir.filePath("server"), {kHall});
        QVERIFY(m_server.start());
        QVERIFY(PulseTestServer::setDefaultSink(kHall.name));
        QVERIFY(f.initEmpty());
        f.resetSettings();
    }

    void cleanupTestCase()
    {
        f.close();
        m_server.kill();
    }

    void aSinkPluggedInIsOfferedWhenTheListOpens()
    {
        f.open();
        QComboBox* list = deviceList();
        QVERIFY(list);
        QCOMPARE(list->itemText(0), QStringLiteral("Default"));
        // Filled when the server has answered.
        QTRY_VERIFY_WITH_TIMEOUT(list->findText(kHall.description) >= 0, 5000);
        QCOMPARE(list->findText(kProjector.description), -1);

        const int projector = PulseTestServer::loadSink(kProjector);
        QVERIFY(projector >= 0);
        QSignalSpy picked(list, &QComboBox::currentIndexChanged);
        QVERIFY2(openAndWaitFor(list, kProjector.description, true), "the new sink is not in the list");
        QCOMPARE(list->currentText(), QStringLiteral("Default"));
        QCOMPARE(picked.count(), 0);

        // Chosen, then unplugged: the list no longer offers it and shows
        // "Default", as at a start without it; the choice stays stored.
        list->setCurrentIndex(list->findText(kProjector.description));
        QCOMPARE(f.transport()->getOutputDeviceName(), kProjector.description);
        QVERIFY(PulseTestServer::unloadModule(projector));
        picked.clear();
        QVERIFY2(openAndWaitFor(list, kProjector.description, false), "the unplugged sink is still in the list");
        list->hidePopup();
        QCOMPARE(list->currentText(), QStringLiteral("Default"));
        QCOMPARE(picked.count(), 0);
        QCOMPARE(f.transport()->getOutputDeviceName(), kProjector.description);
        SettingsWriter::flush();
        QCOMPARE(QSettings().value(SettingsKeys::kAudioOutputDevice).toString(), kProjector.description);
    }
};

QTEST_MAIN(OutputDeviceListTest)
#include "OutputDeviceListTest.moc"
