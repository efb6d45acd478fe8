/*
 * Tests the recording dialog's source list, covering what is offered, in which order, and which
 * choice survives a refresh. The pure ApplicationSourceOrder::arrange reorders the programs the
 * server reports against a stored name order. RecordingDialog turns a RecordingSourceList into
 * list items, and each test disconnects it from live sources, then calls onSourceListReady and
 * onSourceItemClicked directly. Checks read the rendered items, the checked source and the values
 * left in QSettings. init clears QSettings before every test function, so a last source or program
 * order written by one test never reaches the next.
 */
#include "recording/ApplicationSourceOrder.h"
#include "recording/RecordingDialog.h"
#include "settings/SettingsKeys.h"

#include <QListWidget>
#include <QScrollBar>
#include <QSettings>
#include <QtTest>

// Lets QList<AudioSessionProcess> be held in a QVariant through QMetaType.
Q_DECLARE_METATYPE(QList<AudioSessionProcess>)

namespace {

// Parses a spec such as "vlc:1 firefox:2" into two processes. An entry without a colon gets pid 0,
// because parts.value(1) is then empty and toUInt yields 0. An empty spec gives an empty list
// thanks to SkipEmptyParts.
QList<AudioSessionProcess> apps(const QString& spec)
{
    // "name:pid name:pid ..."
    QList<AudioSessionProcess> list;
    for (const QString& entry : spec.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(':');
        list.append({parts.at(0), parts.value(1).toUInt()});
    }
    return list;
}

// Inverse of apps, so a result compares against one string: {vlc,1},{firefox,2} becomes "vlc:1
// firefox:2", and an empty list becomes "".
QString names(const QList<AudioSessionProcess>& list)
{
    QStringList out;
    for (const AudioSessionProcess& app : list)
        out << app.name + ':' + QString::number(app.pid);
    return out.join(' ');
}

// Builds the answer the dialog receives from the sound server. Passing reachable as false mimics a
// missing server.
RecordingSourceList sources(const QStringList& devices, const QString& applications, bool reachable = true)
{
    RecordingSourceList list;
    list.serverReachable = reachable;
    list.captureDevices = devices;
    list.applications = apps(applications);
    return list;
}

}  // namespace

// The source list: what is offered, in which order, and which choice
// survives the refresh every 2 s.
class RecordingSourcesTest : public QObject {
    Q_OBJECT

private:
    // The list as "text[role]", a "*" marking the checked item.
    static QStringList shown(const RecordingDialog& d)
    {
        QStringList out;
        for (int i = 0; i < d.sourceList->count(); ++i) {
            const QListWidgetItem* item = d.sourceList->item(i);
            QString text = item->text();
            // The role sits in Qt::UserRole and is empty for headers and the placeholder, so those
            // show bare. A checked device reads "USB Mic[device]*".
            const QString role = item->data(Qt::UserRole).toString();
            if (!role.isEmpty())
                text += '[' + role + ']';
            if (item->checkState() == Qt::Checked)
                text += '*';
            out << text;
        }
        return out;
    }

    static QListWidgetItem* itemNamed(const RecordingDialog& d, const QString& text)
    {
        // Exact text match, first hit only. It returns nullptr when the text is absent, which
        // noRefreshWhileRecording relies on.
        const auto found = d.sourceList->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }

    // A dialog whose sources come only from the test.
    static void quiet(RecordingDialog& d)
    {
        // Without these two steps the dialog would fetch sources itself every 2 s and could
        // replace the test's input between a call and its check.
        d.listSources = nullptr;
        d.sourceRefreshTimer->stop();
    }

private slots:
    void init()
    {
        // init runs before each test function, so both recording keys start absent.
        QSettings().clear();
    }

    void arrange_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<QStringList>("earlier");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first time: server order") << "vlc:1 firefox:2" << QStringList() << "vlc:1 firefox:2";
        QTest::newRow("earlier order kept") << "vlc:1 firefox:2" << QStringList{"firefox", "vlc"}
                                            << "firefox:2 vlc:1";
        // A name missing from the earlier order goes above all remembered ones: spotify lands
        // before firefox and vlc.
        QTest::newRow("a new program goes on top") << "vlc:1 spotify:7 firefox:2" << QStringList{"firefox", "vlc"}
                                                   << "spotify:7 firefox:2 vlc:1";
        QTest::newRow("a program that ended drops out") << "vlc:1" << QStringList{"firefox", "vlc"} << "vlc:1";
        // Only the name is matched against the stored order, so vlc keeps first place with pid 9.
        QTest::newRow("new process id, same place") << "vlc:9 firefox:2" << QStringList{"vlc", "firefox"}
                                                    << "vlc:9 firefox:2";
        // "VLC" does not match the stored "vlc", so it counts as new and goes on top, while vlc
        // keeps its remembered place.
        QTest::newRow("names compare exactly") << "VLC:1 vlc:2" << QStringList{"vlc"} << "VLC:1 vlc:2";
        // A name stored twice still yields its process once.
        QTest::newRow("a name stored twice") << "vlc:1" << QStringList{"vlc", "vlc"} << "vlc:1";
        QTest::newRow("nothing plays") << "" << QStringList{"vlc"} << "";
    }
    void arrange()
    {
        QFETCH(QString, found);
        QFETCH(QStringList, earlier);
        QTEST(names(ApplicationSourceOrder::arrange(apps(found), earlier)), "expected");
    }

    void populate_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QString>("applications");
        QTest::addColumn<QString>("lastSource");
        QTest::addColumn<QStringList>("appOrder");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("rememberedAfter");
        // These are the dialog's literal labels. Only the "all" item carries a role, and the
        // placeholder stands in the program section when no program plays.
        const QString dev = QStringLiteral("== 音频设备 ==");
        const QString soft = QStringLiteral("== 软音源 ==");
        const QString all = QStringLiteral("ALL (录制所有声音)[all]");
        const QString none = QStringLiteral("(未检测到正在播放音频的应用)");
        // With no stored last source, the first device is checked and written back as the last
        // source.
        QTest::newRow("first use: the first device is chosen")
            << true << QStringList{"USB Mic", "Line In"} << "firefox:5" << "" << QStringList()
            << QStringList{dev, "USB Mic[device]*", "Line In[device]", soft, all, "firefox[application]"}
            << "USB Mic";
        QTest::newRow("first use, no device: nothing chosen")
            << true << QStringList() << "" << "" << QStringList() << QStringList{dev, soft, all, none} << "";
        QTest::newRow("the last source comes back")
            << true << QStringList{"USB Mic"} << "vlc:3 firefox:5" << "firefox" << QStringList()
            << QStringList{dev, "USB Mic[device]", soft, all, "vlc[application]", "firefox[application]*"}
            << "firefox";
        // A stored source that is not offered leaves nothing checked, and the stored value stays
        // as it was.
        QTest::newRow("a last source that is gone: nothing chosen")
            << true << QStringList{"USB Mic"} << "vlc:3" << "spotify" << QStringList()
            << QStringList{dev, "USB Mic[device]", soft, all, "vlc[application]"} << "spotify";
        // firefox is not in the stored order, so it goes first, then spotify and vlc as stored.
        // The last source is matched by its text.
        QTest::newRow("the stored application order")
            << true << QStringList() << "vlc:3 firefox:5 spotify:8" << "ALL (录制所有声音)"
            << QStringList{"spotify", "vlc"}
            << QStringList{dev, soft, "ALL (录制所有声音)[all]*", "firefox[application]", "spotify[application]",
                           "vlc[application]"}
            << "ALL (录制所有声音)";
        // An unreachable server still offers one default device, which is checked and stored.
        QTest::newRow("no sound server") << false << QStringList() << "" << "" << QStringList()
                                         << QStringList{dev, "系统默认录音设备[device]*", soft, all, none}
                                         << "系统默认录音设备";
    }
    void populate()
    {
        QFETCH(bool, reachable);
        QFETCH(QStringList, devices);
        QFETCH(QString, applications);
        QFETCH(QString, lastSource);
        QFETCH(QStringList, appOrder);
        QSettings settings;
        // Keys are written only when the row gives them, so an empty cell means an absent key
        // rather than an empty value.
        if (!lastSource.isEmpty())
            settings.setValue(SettingsKeys::kRecordingLastSource, lastSource);
        if (!appOrder.isEmpty())
            settings.setValue(SettingsKeys::kRecordingAppOrder, appOrder);
        RecordingDialog d;
        quiet(d);
        d.onSourceListReady(sources(devices, applications, reachable));
        QTEST(shown(d), "expected");
        QTEST(QSettings().value(SettingsKeys::kRecordingLastSource).toString(), "rememberedAfter");
        // Headers and the placeholder are no sources.
        for (int i = 0; i < d.sourceList->count(); ++i) {
            const QListWidgetItem* item = d.sourceList->item(i);
            // An item counts as a source exactly when it has a role, and only sources may be
            // selectable.
            const bool source = !item->data(Qt::UserRole).toString().isEmpty();
            QCOMPARE(item->flags().testFlag(Qt::ItemIsSelectable), source);
        }
    }

    // The list before the server answered holds what is always there; the
    // operator's choice made meanwhile survives the answer.
    void choiceBeforeTheFirstAnswer()
    {
        RecordingDialog d;
        quiet(d);
        // Before any answer, only the two headers and "all" are shown, with no placeholder.
        QCOMPARE(shown(d), (QStringList{"== 音频设备 ==", "== 软音源 ==", "ALL (录制所有声音)[all]"}));
        d.onSourceItemClicked(itemNamed(d, "ALL (录制所有声音)"));
        d.onSourceListReady(sources({"USB Mic"}, "vlc:3"));
        QCOMPARE(d.checkedSourceText(), QString("ALL (录制所有声音)"));
        // The five items are the device header, USB Mic, the program header, "all" and vlc.
        QCOMPARE(shown(d).size(), 5);
    }

    void refreshKeepsOrderAndChoice()
    {
        RecordingDialog d;
        quiet(d);
        d.onSourceListReady(sources({"USB Mic"}, "vlc:3 firefox:5"));
        d.onSourceItemClicked(itemNamed(d, "firefox"));
        QCOMPARE(d.checkedSourceText(), QString("firefox"));

        // spotify starts, firefox restarts with another process id.
        d.onSourceListReady(sources({"ignored"}, "spotify:8 firefox:6 vlc:3"));
        QCOMPARE(shown(d), (QStringList{"== 音频设备 ==", "USB Mic[device]", "== 软音源 ==",
                                        "ALL (录制所有声音)[all]", "spotify[application]", "vlc[application]",
                                        "firefox[application]*"}));
        // Qt::UserRole + 1 holds the pid, updated to 6 while the item keeps its place and check.
        QCOMPARE(itemNamed(d, "firefox")->data(Qt::UserRole + 1).toUInt(), 6u);

        // The checked program ends: nothing is checked afterwards.
        d.onSourceListReady(sources({}, "spotify:8 vlc:3"));
        QCOMPARE(d.checkedSourceText(), QString());
        // mid(4) skips both headers, the device and "all".
        QCOMPARE(shown(d).mid(4), (QStringList{"spotify[application]", "vlc[application]"}));

        // "all" stays checked; then nothing plays at all.
        d.onSourceItemClicked(itemNamed(d, "ALL (录制所有声音)"));
        d.onSourceListReady(sources({}, ""));
        QCOMPARE(shown(d).mid(3), (QStringList{"ALL (录制所有声音)[all]*", "(未检测到正在播放音频的应用)"}));

        // A device choice is not touched by a refresh.
        d.onSourceItemClicked(itemNamed(d, "USB Mic"));
        // vlc returns, but the checked device stays checked.
        d.onSourceListReady(sources({}, "vlc:3"));
        QCOMPARE(d.checkedSourceText(), QString("USB Mic"));
    }

    // Two programs of one name (two paplay, each pacat) are two sources, told
    // apart by their process ids; the choice follows the process when the
    // other one ends.
    void programsOfOneNameStandApart()
    {
        RecordingDialog d;
        quiet(d);
        // Equal names are labelled "name (pid)"; a unique name stays bare.
        d.onSourceListReady(sources({}, "pacat:3 pacat:5 vlc:7"));
        QCOMPARE(shown(d).mid(3), (QStringList{"pacat (3)[application]", "pacat (5)[application]",
                                               "vlc[application]"}));
        d.onSourceItemClicked(itemNamed(d, "pacat (5)"));

        d.onSourceListReady(sources({}, "pacat:5 vlc:7"));
        // Once only one pacat remains, its label goes back to bare and the check follows pid 5.
        QCOMPARE(shown(d).mid(3), (QStringList{"pacat[application]*", "vlc[application]"}));
        QCOMPARE(itemNamed(d, "pacat")->data(Qt::UserRole + 1).toUInt(), 5u);

        d.onSourceListReady(sources({}, "pacat:9 pacat:5 vlc:7"));
        // With two pacat again, labels carry pids once more, and pid 5 is still the checked one.
        QCOMPARE(d.checkedSourceText(), QString("pacat (5)"));
        QCOMPARE(itemNamed(d, "pacat (5)")->data(Qt::UserRole + 1).toUInt(), 5u);
    }

    void refreshKeepsTheScrollPosition()
    {
        RecordingDialog d;
        quiet(d);
        QString many;
        // 60 programs, app0:100 to app59:159, are enough rows to need scrolling at 900×600. The
        // check on maximum confirms this before the position is set.
        for (int i = 0; i < 60; ++i)
            many += QStringLiteral("app%1:%2 ").arg(i).arg(i + 100);
        d.onSourceListReady(sources({}, many));
        d.resize(900, 600);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QScrollBar* bar = d.sourceList->verticalScrollBar();
        QVERIFY(bar->maximum() > 10);
        bar->setValue(bar->maximum() / 2);
        const int value = bar->value();
        // An identical answer must leave the scroll position exactly where it was.
        d.onSourceListReady(sources({}, many));
        QCOMPARE(bar->value(), value);
    }

    void clicksChooseExactlyOne()
    {
        RecordingDialog d;
        quiet(d);
        d.onSourceListReady(sources({"USB Mic"}, "vlc:3"));
        QCOMPARE(d.checkedSourceText(), QString("USB Mic"));
        // Clicks on a header or the placeholder are ignored and leave USB Mic checked.
        d.onSourceItemClicked(itemNamed(d, "== 软音源 =="));
        d.onSourceItemClicked(itemNamed(d, "(未检测到正在播放音频的应用)"));
        QCOMPARE(d.checkedSourceText(), QString("USB Mic"));
        QListWidgetItem* vlc = itemNamed(d, "vlc");
        vlc->setCheckState(Qt::Unchecked);  // a click into its box unchecks it first
        d.onSourceItemClicked(vlc);
        // Exactly one item is starred after the click, so checking vlc unchecked USB Mic.
        QCOMPARE(shown(d).filter("*").size(), 1);
        QCOMPARE(d.checkedSourceText(), QString("vlc"));
        // A click also stores the choice as the last source.
        QCOMPARE(QSettings().value(SettingsKeys::kRecordingLastSource).toString(), QString("vlc"));
    }

    // From the start of a recording to its end the list does not change.
    void noRefreshWhileRecording()
    {
        RecordingDialog d;
        quiet(d);
        d.onSourceListReady(sources({"USB Mic"}, "vlc:3"));
        // The state is set directly, with no real recording, so the answer arriving while
        // Recording must be dropped.
        d.state = RecordingDialog::Recording;
        d.onSourceListReady(sources({"USB Mic"}, "spotify:8"));
        QVERIFY(itemNamed(d, "vlc"));
        QVERIFY(!itemNamed(d, "spotify"));
        d.state = RecordingDialog::Idle;
    }

    // The order of the programs survives the dialog.
    void orderKeptAcrossOpenings()
    {
        {
            RecordingDialog d;
            quiet(d);
            d.onSourceListReady(sources({}, "vlc:3 firefox:5"));
            // The second answer puts spotify on top. reject closes the dialog, and the order must
            // be stored by the time it is destroyed.
            d.onSourceListReady(sources({}, "spotify:8 vlc:3 firefox:5"));
            d.reject();
        }
        QCOMPARE(QSettings().value(SettingsKeys::kRecordingAppOrder).toStringList(),
                 (QStringList{"spotify", "vlc", "firefox"}));
        RecordingDialog d;
        quiet(d);
        // mpv is new and goes first. The rest follow the stored order, not the server's order.
        d.onSourceListReady(sources({}, "firefox:5 vlc:3 spotify:8 mpv:9"));
        QCOMPARE(shown(d).mid(3), (QStringList{"mpv[application]", "spotify[application]", "vlc[application]",
                                               "firefox[application]"}));
    }
};

// QTEST_MAIN creates the application object the dialog's widgets need. The .moc include compiles
// the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(RecordingSourcesTest)
#include "RecordingSourcesTest.moc"
