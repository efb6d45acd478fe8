/*
 * Tests CueVolumeControls on two bare scroll bars and two labels, with each source a lambda over
 * Rig fields, so a test sets the selected cue, show mode and batch session directly. Cues are
 * saved to a database in a temporary directory and reread to check what was stored. The
 * holdForShow and refreshCueRow sources only record the cues they receive, which lets tests count
 * row refreshes and show holds. Settings for the template volumes are written before a Rig is
 * built when a test needs them.
 */
#include "app/BatchEditSession.h"
#include "app/CueVolumeControls.h"
#include "app/Startup.h"
#include "app/StatusMessages.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "settings/SettingsKeys.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>

// Volumes A and B of the settings bar on bare bars and labels, without the
// window: the choice of a group, show mode's hold, the batch's mixed values.
class CueVolumeControlsTest : public QObject {
    Q_OBJECT

private:
    // Keeps the database file for the whole test case.
    QTemporaryDir m_dir;

    // Makes a cue with id -1 and a path to no file, sets its volumes and group, and saves it; the
    // tests reread it by id afterwards. The caller owns it through the unique_ptr.
    static std::unique_ptr<Cue> storedCue(int volumeA, int volumeB, int choice)
    {
        auto cue = std::make_unique<Cue>(-1, QStringLiteral("volumes"), QStringLiteral("/nowhere/volumes.wav"));
        cue->setDuration(4000);
        cue->setVolumeA(volumeA);
        cue->setVolumeB(volumeB);
        cue->setVolumeChoose(choice);
        cue->saveToDatabase(false);
        return cue;
    }

    // The bars and labels are children of form, so Qt deletes them with it; volumes is declared
    // last and so is destroyed first, while the widgets it works on still exist.
    struct Rig {
        QWidget form;
        QScrollBar* barA = new QScrollBar(Qt::Horizontal, &form);
        QScrollBar* barB = new QScrollBar(Qt::Horizontal, &form);
        QLabel* labelA = new QLabel(QStringLiteral("A"), &form);
        QLabel* labelB = new QLabel(QStringLiteral("B"), &form);
        QStatusBar bar;
        StatusMessages status{&bar};
        Cue* selected = nullptr;
        bool showMode = false;
        BatchEditSession* batch = nullptr;
        QList<Cue*> held;
        QList<Cue*> refreshed;
        std::unique_ptr<CueVolumeControls> volumes;

        Rig()
        {
            for (QScrollBar* scroll : {barA, barB}) {
                // A 0–100 range and a 200 px width make the handle's place predictable; the resize
                // test later widens bar A to 320 px.
                scroll->setRange(0, 100);
                scroll->setFixedSize(200, 16);
            }
            CueVolumeControls::Parts parts;
            parts.barA = barA;
            parts.barB = barB;
            parts.groupLabelA = labelA;
            parts.groupLabelB = labelB;
            parts.status = &status;
            CueVolumeControls::Sources sources;
            // Each source reads the Rig field when called, so a test can change selected, showMode
            // or batch after construction.
            sources.selectedCue = [this] { return selected; };
            sources.showMode = [this] { return showMode; };
            // Batch mode is on exactly when a session pointer is set.
            sources.batchMode = [this] { return batch != nullptr; };
            sources.batchSession = [this] { return batch; };
            // False both for no session and for a session without cues.
            sources.batchHasCues = [this] { return batch && !batch->cues().isEmpty(); };
            sources.holdForShow = [this](Cue* cue) { held << cue; };
            sources.refreshCueRow = [this](Cue* cue) { refreshed << cue; };
            volumes = std::make_unique<CueVolumeControls>(parts, sources);
            form.show();
        }
        // The value label is the first QLabel child of the bar; valueText uses it unchecked, so it
        // must exist.
        QLabel* valueLabel(int group) const { return (group == 0 ? barA : barB)->findChild<QLabel*>(); }
        QString valueText(int group) const { return valueLabel(group)->text(); }
        QWidget* target(const QString& name) const
        {
            // Any name other than barA, barB and labelA maps to labelB.
            return name == "barA" ? static_cast<QWidget*>(barA)
                : name == "barB"  ? static_cast<QWidget*>(barB)
                : name == "labelA" ? static_cast<QWidget*>(labelA)
                                   : static_cast<QWidget*>(labelB);
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        Startup::setApplicationNames();
        QVERIFY(DatabaseManager::instance()->initialize(m_dir.filePath(QStringLiteral("volumes.db"))));
    }
    void aReleasedBarBecomesTheCuesVolumeOutsideShowMode_data();
    void aReleasedBarBecomesTheCuesVolumeOutsideShowMode();
    void aBatchShowsMixedVolumesAsEmpty();
    void theSwitchNeedsAPlayingCue();
    void clicksOnTheBarsAndLabels_data();
    void clicksOnTheBarsAndLabels();
    void theValueFollowsAResizedBar();
};

// Every row starts from A 60, B 30 with B chosen. Releasing A at 70 stores A 70 and makes A the
// choice (0); releasing B at 45 stores B 45 and keeps choice 1. In show mode the release stores
// nothing and the cue stays at A 60, B 30 on B.
void CueVolumeControlsTest::aReleasedBarBecomesTheCuesVolumeOutsideShowMode_data()
{
    QTest::addColumn<bool>("showMode");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("volumeA");
    QTest::addColumn<int>("volumeB");
    QTest::addColumn<int>("choice");
    QTest::newRow("A") << false << 0 << 70 << 70 << 30 << 0;
    QTest::newRow("B") << false << 1 << 45 << 60 << 45 << 1;
    QTest::newRow("A in show mode") << true << 0 << 70 << 60 << 30 << 1;
    QTest::newRow("B in show mode") << true << 1 << 45 << 60 << 30 << 1;
}

void CueVolumeControlsTest::aReleasedBarBecomesTheCuesVolumeOutsideShowMode()
{
    QFETCH(bool, showMode);
    QFETCH(int, group);
    QFETCH(int, value);
    QFETCH(int, volumeA);
    QFETCH(int, volumeB);
    QFETCH(int, choice);
    std::unique_ptr<Cue> cue = storedCue(60, 30, 1);
    Rig rig;
    rig.selected = cue.get();
    rig.showMode = showMode;
    // Loading the cue shows its group and volumes: group 1 active, bar A at 60, B's label at 30.
    rig.volumes->loadCue(cue.get());
    QCOMPARE(rig.volumes->activeGroup(), 1);
    QCOMPARE(rig.barA->value(), 60);
    QCOMPARE(rig.valueText(1), QStringLiteral("30"));

    (group == 0 ? rig.barA : rig.barB)->setValue(value);
    QCOMPARE(rig.valueText(group), QString::number(value));
    rig.volumes->onBarReleased(group);
    QCOMPARE(cue->volumeA(), volumeA);
    QCOMPARE(cue->volumeB(), volumeB);
    QCOMPARE(cue->volumeChoose(), choice);
    // Outside show mode the cue's row is refreshed once per release; in show mode not at all.
    QCOMPARE(rig.refreshed.size(), showMode ? 0 : 1);
    // Rereading shows whether the release was stored, not only set on the cue.
    Cue stored;
    QVERIFY(stored.loadFromDatabase(cue->id()));
    QCOMPARE(stored.volumeA(), volumeA);
    QCOMPARE(stored.volumeB(), volumeB);
    QCOMPARE(stored.volumeChoose(), choice);

    // A click on a group's label changes nothing in a show either.
    rig.volumes->onGroupLabelClicked(1 - group);
    QCOMPARE(cue->volumeChoose(), showMode ? choice : 1 - group);
}

// Both cues share A 50 but differ on B (20 and 80), so A's label shows 50 and B's shows the empty
// mark. The session is declared before the rig, so it outlives the controls that reach it through
// the lambdas.
void CueVolumeControlsTest::aBatchShowsMixedVolumesAsEmpty()
{
    std::unique_ptr<Cue> first = storedCue(50, 20, 0);
    std::unique_ptr<Cue> second = storedCue(50, 80, 0);
    BatchEditSession session({first.get(), second.get()});
    Rig rig;
    rig.batch = &session;
    rig.volumes->loadCue(first.get());
    // Called after loadCue so the labels reflect the batch's values.
    rig.volumes->updateValueLabels();
    QCOMPARE(rig.valueText(0), QStringLiteral("50"));
    QCOMPARE(rig.valueText(1), QStringLiteral("∅"));

    // Choosing B reaches both cues of the batch, not a single cue.
    rig.volumes->selectGroup(1);
    QCOMPARE(first->volumeChoose(), 1);
    QCOMPARE(second->volumeChoose(), 1);
}

void CueVolumeControlsTest::theSwitchNeedsAPlayingCue()
{
    // No cue is selected or playing, so the switch only reports it and holds nothing for the show.
    Rig rig;
    rig.volumes->switchPlayingCue();
    QCOMPARE(rig.bar.currentMessage(), QStringLiteral("没有正在播放或暂停的Cue"));
    QVERIFY(rig.held.isEmpty());
}

// From A 60, B 30 on B with template A 75, B 40: a double click on bar A restores A to 75 and
// makes A the choice, on bar B restores B to 40 and keeps B, and each reports it. In show mode the
// double click changes nothing. A single click on label A chooses A quietly; a double click on
// label A changes nothing. An empty status means no message.
void CueVolumeControlsTest::clicksOnTheBarsAndLabels_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<bool>("showMode");
    QTest::addColumn<int>("volumeA");
    QTest::addColumn<int>("volumeB");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("status");
    // The cue starts at A 60, B 30 on B; the template is A 75, B 40.
    QTest::newRow("double click on A") << "barA" << true << false << 75 << 30 << 0
                                       << QStringLiteral("A音量已恢复模板默认值: 75");
    QTest::newRow("double click on B") << "barB" << true << false << 60 << 40 << 1
                                       << QStringLiteral("B音量已恢复模板默认值: 40");
    QTest::newRow("double click on A in show mode") << "barA" << true << true << 60 << 30 << 1 << QString();
    QTest::newRow("click on label A") << "labelA" << false << false << 60 << 30 << 0 << QString();
    QTest::newRow("click on label A in show mode") << "labelA" << false << true << 60 << 30 << 1 << QString();
    QTest::newRow("double click on label A") << "labelA" << true << false << 60 << 30 << 1 << QString();
}

void CueVolumeControlsTest::clicksOnTheBarsAndLabels()
{
    QFETCH(QString, target);
    QFETCH(bool, doubleClick);
    QFETCH(bool, showMode);
    QFETCH(int, volumeA);
    QFETCH(int, volumeB);
    QFETCH(int, choice);
    QFETCH(QString, status);
    {
        // In its own block so this QSettings object is gone before the rig reads the template
        // values.
        QSettings settings;
        settings.setValue(SettingsKeys::kTemplateVolumeA, 75);
        settings.setValue(SettingsKeys::kTemplateVolumeB, 40);
    }
    std::unique_ptr<Cue> cue = storedCue(60, 30, 1);
    Rig rig;
    rig.selected = cue.get();
    rig.showMode = showMode;
    rig.volumes->loadCue(cue.get());

    // The events as the bars and labels get them, without the presses of a
    // real double click that would page the bar first.
    QMouseEvent event(doubleClick ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, QPointF(4, 4),
                      QPointF(4, 4), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The point (4, 4) lies near the left end of a bar, or inside a label.
    QApplication::sendEvent(rig.target(target), &event);
    QCOMPARE(cue->volumeA(), volumeA);
    QCOMPARE(cue->volumeB(), volumeB);
    QCOMPARE(cue->volumeChoose(), choice);
    // The active group follows the cue's chosen group in every row.
    QCOMPARE(rig.volumes->activeGroup(), choice);
    // Rows without a report expect an empty current message.
    QCOMPARE(rig.bar.currentMessage(), status);
    Cue stored;
    QVERIFY(stored.loadFromDatabase(cue->id()));
    QCOMPARE(stored.volumeChoose(), choice);
}

// With the value at 100 the handle sits at the bar's right end, so its label's position shows
// whether it follows the bar's width.
void CueVolumeControlsTest::theValueFollowsAResizedBar()
{
    Rig rig;
    rig.barA->setValue(100);
    // The label has a valid geometry only once the form is shown on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&rig.form));
    const QRect before = rig.valueLabel(0)->geometry();
    QVERIFY(before.isValid());
    // The handle at the right end moves with the bar's width.
    rig.barA->setFixedSize(320, 16);
    // The bar grows by 120 px and the label must move right by more than 60 px; QTRY_VERIFY polls
    // while the resize is handled.
    QTRY_VERIFY(rig.valueLabel(0)->geometry().right() > before.right() + 60);
    QCOMPARE(rig.valueText(0), QStringLiteral("100"));
}

// Builds the QApplication the widgets need and runs every private slot; the moc include supplies
// the meta-object code for the class declared here.
QTEST_MAIN(CueVolumeControlsTest)
#include "CueVolumeControlsTest.moc"
