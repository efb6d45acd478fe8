/*
 * Tests PlaylistPanelToggle on a bare window that holds a fixed-width panel, a spacing widget and
 * a stretching filler. Every test builds its own Rig after init has stored the panel as visible.
 * The data-driven cases store a visibility first, then check what restoreVisibility, hideForShow
 * and showAfterShow make of it. Each read or write of the stored value first calls
 * SettingsWriter::flush before QSettings is touched.
 */
#include "app/PlaylistPanelToggle.h"
#include "app/Startup.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"

#include <QHBoxLayout>
#include <QSettings>
#include <QWidget>
#include <QtTest>

// The playlist panel slid out and in, its stored visibility, and show
// mode's hiding, on two bare widgets.
class PlaylistPanelToggleTest : public QObject {
    Q_OBJECT

private:
    // Members are built in declaration order, so panel and spacing exist before toggle gets them;
    // moving toggle above them would hand it null pointers. The window parents both widgets and
    // deletes them.
    struct Rig {
        QWidget window;
        QWidget* panel = new QWidget(&window);
        QWidget* spacing = new QWidget(&window);
        PlaylistPanelToggle toggle{panel, spacing};

        Rig()
        {
            auto* layout = new QHBoxLayout(&window);
            layout->addWidget(panel);
            layout->addWidget(spacing);
            // The filler with stretch 1 takes the rest of the 800 px, so the panel's width is set
            // only by its fixed width.
            layout->addWidget(new QWidget(&window), 1);
            panel->setFixedWidth(PlaylistPanelToggle::kPanelWidth);
            window.resize(800, 400);
            window.show();
        }
    };

    // Falls back to kLeftPanelVisibleDefault when nothing is stored.
    static bool storedVisible()
    {
        SettingsWriter::flush();
        return QSettings().value(SettingsKeys::kLeftPanelVisible, SettingsKeys::kLeftPanelVisibleDefault).toBool();
    }
    static void storeVisible(bool visible)
    {
        SettingsWriter::flush();
        QSettings().setValue(SettingsKeys::kLeftPanelVisible, visible);
    }

private Q_SLOTS:
    void initTestCase() { Startup::setApplicationNames(); }
    // Resets the stored value so a row that stored false does not carry over into the next test.
    void init() { storeVisible(true); }
    void theButtonSlidesThePanelOutAndInAndItIsStored();
    void theStoredVisibilityComesBack_data();
    void theStoredVisibilityComesBack();
    void leavingTheShowShowsOnlyWhatTheShowHid_data();
    void leavingTheShowShowsOnlyWhatTheShowHid();
};

void PlaylistPanelToggleTest::theButtonSlidesThePanelOutAndInAndItIsStored()
{
    Rig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.toggle.toggle();
    // A second click while it moves is not taken.
    rig.toggle.toggle();
    QTRY_VERIFY(rig.panel->isHidden());
    QVERIFY(rig.spacing->isHidden());
    QVERIFY(!rig.toggle.isShown());
    QVERIFY(!storedVisible());
    // Waiting two animation lengths shows that the second toggle started no slide back in.
    QTest::qWait(2 * PlaylistPanelToggle::kAnimationMs);
    QVERIFY(rig.panel->isHidden());

    rig.toggle.toggle();
    // The panel is unhidden at once when sliding in, while isShown turns true only once the slide
    // has ended.
    QVERIFY(!rig.panel->isHidden());
    QTRY_VERIFY(rig.toggle.isShown());
    // The slide ends at the full fixed width, with the maximum width restored to it too.
    QCOMPARE(rig.panel->width(), PlaylistPanelToggle::kPanelWidth);
    QCOMPARE(rig.panel->maximumWidth(), PlaylistPanelToggle::kPanelWidth);
    QVERIFY(!rig.spacing->isHidden());
    QVERIFY(storedVisible());
}

void PlaylistPanelToggleTest::theStoredVisibilityComesBack_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("shown") << true;
    QTest::newRow("hidden") << false;
}

void PlaylistPanelToggleTest::theStoredVisibilityComesBack()
{
    QFETCH(bool, stored);
    storeVisible(stored);
    Rig rig;
    rig.toggle.restoreVisibility();
    QCOMPARE(rig.toggle.isShown(), stored);
    QCOMPARE(rig.panel->isHidden(), !stored);
    QCOMPARE(rig.spacing->isHidden(), !stored);
}

void PlaylistPanelToggleTest::leavingTheShowShowsOnlyWhatTheShowHid_data()
{
    QTest::addColumn<bool>("shownBefore");
    QTest::newRow("shown before the show") << true;
    QTest::newRow("hidden before the show") << false;
}

void PlaylistPanelToggleTest::leavingTheShowShowsOnlyWhatTheShowHid()
{
    QFETCH(bool, shownBefore);
    storeVisible(shownBefore);
    Rig rig;
    rig.toggle.restoreVisibility();
    rig.toggle.hideForShow();
    QVERIFY(rig.panel->isHidden());
    QVERIFY(!rig.toggle.isShown());
    rig.toggle.showAfterShow();
    QCOMPARE(rig.toggle.isShown(), shownBefore);
    QCOMPARE(rig.panel->isHidden(), !shownBefore);
    // What the show did is not stored: the next start shows the panel as the
    // operator left it.
    QCOMPARE(storedVisible(), shownBefore);
}

QTEST_MAIN(PlaylistPanelToggleTest)
#include "PlaylistPanelToggleTest.moc"
