/*
 * Tests ShowModeSwitch on a MainWindowForm built without the main window, with a Rig that wires
 * the form's cue editing, a CartModeView and a PlaylistPanelToggle into the switch. initTestCase
 * opens a database in a temporary directory and stores one cue, shared by every row, whose volume
 * choice each row resets to 1 and saves. Each data row stores the force-volume-A and list
 * settings, optionally selects the cue and shows the cart, then enters show mode, clicks show mode
 * again and leaves through edit mode. At each step it checks the saver's pending state, the stored
 * and in-memory volume choices, and which controls are disabled, hidden or shown.
 */
#include "MainWindowForm.h"

#include "app/CartModeView.h"
#include "app/CueEditSaver.h"
#include "app/PlaylistPanelToggle.h"
#include "app/ShowModeSwitch.h"
#include "app/Startup.h"
#include "app/StatusMessages.h"
#include "lists/CartWidget.h"
#include "lists/TrackListManager.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"
#include "support/TestAudio.h"
#include "waveform/WaveformWidget.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Show mode and edit mode on the window's form without the window: what the
// show locks and hides, the volumes it forces, and what leaving gives back.
class ShowModeSwitchTest : public QObject {
    Q_OBJECT

private:
    // Holds the database and the tone file for the whole run, so it must outlive every row.
    QTemporaryDir m_dir;
    // QPointer reads as null if the cue is deleted, and the QVERIFY after createCue relies on
    // that.
    QPointer<Cue> m_cue;

    // The show's switch with the cue editing and the cart view it reaches,
    // on the form.
    struct Rig {
        MainWindowForm form;
        QStatusBar statusBar;
        StatusMessages status{&statusBar};
        // The saver is declared before the list, the editing and the switch that take its address,
        // and showMode is declared last, so it is destroyed first.
        CueEditSaver saver{DatabaseManager::instance()};
        QPushButton settingsButton;
        QPushButton recordButton;
        PlaylistPanelToggle* panel = nullptr;
        std::unique_ptr<TrackListManager> list;
        CueEditSync* edit = nullptr;
        CartModeView* cart = nullptr;
        std::unique_ptr<ShowModeSwitch> showMode;

        Rig()
        {
            Ui_MainWindow& ui = form.ui;
            list = std::make_unique<TrackListManager>(ui.trackList);
            // This lambda checks showMode for null because showMode is only created at the end of
            // this constructor.
            edit = form.bindCueEditing(&saver, &status, list.get(), [this] { return showMode && showMode->isOn(); });
            CartModeView::Parts cartParts;
            cartParts.table = ui.trackList;
            cartParts.layout = ui.horizontalLayout;
            cartParts.gridParent = &form.window;
            cartParts.list = list.get();
            cartParts.saver = &saver;
            cartParts.edit = edit;
            // cart and panel are parented to form.window, which deletes them.
            cart = new CartModeView(cartParts, [this] { return showMode->isOn(); }, &form.window);
            panel = new PlaylistPanelToggle(ui.playlistGroup, ui.spacingWidget, &form.window);

            ShowModeSwitch::Parts parts;
            parts.settingsBar = ui.setWidget;
            parts.view = ui.waveformWidget;
            parts.infiniteLoopButton = ui.infiniteLoopBtn;
            parts.bar = form.bar;
            parts.volumes = form.volumes;
            parts.saver = &saver;
            parts.panel = panel;
            parts.settingsButton = &settingsButton;
            parts.recordButton = &recordButton;
            parts.edit = edit;
            parts.cart = cart;
            showMode = std::make_unique<ShowModeSwitch>(parts);
            form.window.show();
        }
        // Leaves show mode if a failed check ended the row early, so the shared cue is not left
        // with its forced volume.
        ~Rig()
        {
            if (showMode->isOn())
                showMode->onEditModeClicked();
        }
    };

    // Flushes SettingsWriter before the direct write, so its writes and this one are not
    // interleaved.
    static void store(const QString& key, const QVariant& value)
    {
        SettingsWriter::flush();
        QSettings().setValue(key, value);
    }

private Q_SLOTS:
    void initTestCase();
    void theShowLocksTheEditingAndLeavingGivesItBack_data();
    void theShowLocksTheEditingAndLeavingGivesItBack();
};

void ShowModeSwitchTest::initTestCase()
{
    Startup::setApplicationNames();
    QVERIFY(DatabaseManager::instance()->initialize(m_dir.filePath(QStringLiteral("show.db"))));
    const QString path = m_dir.filePath(QStringLiteral("tone.wav"));
    QVERIFY(TestAudio::writeWav(path, TestAudio::WavSpec{}));
    // The one cue every row edits; its 1000 ms duration is saved with it.
    m_cue = CueManager::instance()->createCue(path);
    QVERIFY(m_cue);
    m_cue->setDuration(1000);
    QVERIFY(m_cue->saveToDatabase(false));
}

void ShowModeSwitchTest::theShowLocksTheEditingAndLeavingGivesItBack_data()
{
    QTest::addColumn<bool>("forceVolumeA");
    QTest::addColumn<bool>("keepList");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("cartShown");
    // The value stored under kShowModeCloseList is the value panel->isShown() must have in show
    // mode.
    QTest::newRow("volume A forced, list hidden") << true << false << true << false;
    QTest::newRow("own volumes, list kept") << false << true << true << false;
    QTest::newRow("nothing selected") << true << false << false << false;
    QTest::newRow("cart shown") << false << false << true << true;
}

void ShowModeSwitchTest::theShowLocksTheEditingAndLeavingGivesItBack()
{
    QFETCH(bool, forceVolumeA);
    QFETCH(bool, keepList);
    QFETCH(bool, selected);
    QFETCH(bool, cartShown);
    store(SettingsKeys::kTemplateForceVolumeA, forceVolumeA);
    store(SettingsKeys::kShowModeCloseList, keepList);
    // Saved as 1, so a forced 0 is visible and no earlier row's choice carries over.
    m_cue->setVolumeChoose(1);
    QVERIFY(m_cue->saveToDatabase(false));
    Rig rig;
    if (selected)
        rig.edit->onCueSelected(m_cue);
    if (cartShown)
        rig.cart->setCartMode(true);
    // Enabled by hand, so the later check that show mode disables it holds even with nothing
    // selected.
    rig.form.ui.setWidget->setEnabled(true);

    // An edit waiting for its save is stored as the show begins.
    const qint64 fadeIn = m_cue->fadeInMs() + 100;
    // Fade-in is raised by 100 ms and marked pending; the loaded copy below shows that entering
    // the show stored it.
    m_cue->setFadeDurations(fadeIn, m_cue->fadeOutMs());
    rig.saver.noteEdited(m_cue);
    rig.showMode->onShowModeClicked();
    QVERIFY(rig.showMode->isOn());
    // Volume A forced on the selected cue is a change of the cue the bar
    // edits; its save keeps the cue's own choice in the database.
    QCOMPARE(rig.saver.hasPending(), forceVolumeA && selected);
    // Stores what is pending; the database keeps choice 1 while the cue in memory holds 0 when
    // volume A is forced.
    rig.saver.storeNow();
    Cue stored;
    QVERIFY(stored.loadFromDatabase(m_cue->id()));
    QCOMPARE(stored.fadeInMs(), fadeIn);
    QCOMPARE(stored.volumeChoose(), 1);
    QCOMPARE(m_cue->volumeChoose(), forceVolumeA ? 0 : 1);
    QVERIFY(!rig.form.ui.setWidget->isEnabled());
    QVERIFY(!rig.form.ui.waveformWidget->isEnabled());
    QVERIFY(!rig.settingsButton.isEnabled());
    QVERIFY(!rig.recordButton.isEnabled());
    QVERIFY(rig.form.ui.infiniteLoopBtn->isHidden());
    QVERIFY(!rig.form.ui.loopStartSpinBox->isEnabled());
    QCOMPARE(rig.panel->isShown(), keepList);

    // A second click keeps the choices held since the show began.
    rig.showMode->onShowModeClicked();
    // Forcing touches only the one cue here, so forcedCount is 1 with volume A forced and 0
    // without.
    QCOMPARE(rig.showMode->forcedVolumes().forcedCount(), forceVolumeA ? 1 : 0);
    QCOMPARE(m_cue->volumeChoose(), forceVolumeA ? 0 : 1);

    // Leaving gives the cue back choice 1. The bar and loop controls come back only with a cue
    // selected, the record button stays off while the cart is shown, and the panel is always shown
    // again.
    rig.showMode->onEditModeClicked();
    QVERIFY(!rig.showMode->isOn());
    QCOMPARE(m_cue->volumeChoose(), 1);
    QCOMPARE(rig.form.ui.setWidget->isEnabled(), selected);
    QVERIFY(rig.form.ui.waveformWidget->isEnabled());
    QVERIFY(rig.settingsButton.isEnabled());
    QCOMPARE(rig.recordButton.isEnabled(), !cartShown);
    QVERIFY(!rig.form.ui.infiniteLoopBtn->isHidden());
    QCOMPARE(rig.form.ui.loopStartSpinBox->isEnabled(), selected);
    QCOMPARE(rig.form.ui.loopEndLockBtn->isEnabled(), selected);
    QVERIFY(rig.panel->isShown());
}

QTEST_MAIN(ShowModeSwitchTest)
#include "ShowModeSwitchTest.moc"
