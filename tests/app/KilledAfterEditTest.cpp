/*
 * Checks that pre-wait and fade edits made in the real main window reach the database on their
 * own, by running the same executable twice. The parent builds a database with one playlist
 * holding one cue on a four-second WAV, closes it, and starts itself with --child, the database
 * path and the playlist id. The child opens the window, selects the cue, makes the edits, prints
 * "edited" and keeps running. The parent waits the allowed time, kills the child and reloads the
 * cue from the file.
 */
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "lists/SongTableModel.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/PlaylistGroup.h"
#include "support/TestAudio.h"
#include "support/TestTiming.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <cstdio>
#include <cstring>

// The operator types a pre-wait and a fade-in into the settings bar of the
// real main window and the program is killed (SIGKILL) a second later, with
// the cue still selected: the edits are in the database. The window runs in
// a child process (this program started with --child), which reports when it
// has made the edits.
namespace {

// Scaled by TestTiming::kSlowdown below, so a slower run gets proportionally longer before the
// kill.
constexpr int kStoredWithinMs = 1000;

void clickPlaylist(QTreeView* tree, int playlistId)
{
    // Only top-level rows are searched, matching the id stored under Qt::UserRole; if none matches
    // nothing is clicked and the row count check in runChild fails.
    QAbstractItemModel* model = tree->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(Qt::UserRole).toInt() == playlistId) {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
            return;
        }
    }
}

// Select-all makes the typed text replace the current value and Return commits it; false when the
// box is missing or disabled.
bool typeInto(QWidget* window, const char* boxName, const QString& text)
{
    auto* box = window->findChild<QAbstractSpinBox*>(QString::fromLatin1(boxName));
    if (!box || !box->isEnabled())
        return false;
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
    return true;
}

// Each early return has its own exit code from 2 to 7 naming the step that failed, which the
// parent reports when no "edited" line arrives.
int runChild(const QString& dbPath, int playlistId)
{
    Startup::setApplicationNames();
    if (!DatabaseManager::instance()->initialize(dbPath))
        return 2;
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 3;
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("playlistGroup"));
    auto* table = window.findChild<QTableView*>(QStringLiteral("trackList"));
    if (!tree || !table)
        return 4;
    clickPlaylist(tree, playlistId);
    if (table->model()->rowCount() != 1)
        return 5;
    const QModelIndex row = table->model()->index(0, SongTableModel::DurationColumn);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(row).center());
    auto* fade = window.findChild<QCheckBox*>(QStringLiteral("fadeCheckBox"));
    if (!fade)
        return 6;
    QTest::mouseClick(fade, Qt::LeftButton);
    if (!typeInto(&window, "preDurationSpinBox", QStringLiteral("7"))
        || !typeInto(&window, "fadeInSpinBox", QStringLiteral("2.5")))
        return 7;
    // Flushed at once because stdout into a pipe is buffered and the parent reads it line by line.
    std::printf("edited\n");
    std::fflush(stdout);
    // The event loop keeps the window and the database open, so nothing gets stored by closing.
    return QApplication::exec();  // until killed
}

}  // namespace

class KilledAfterEditTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void editsSurviveAKill();
};

void KilledAfterEditTest::editsSurviveAKill()
{
    QTemporaryDir dir;
    const QString dbPath = dir.filePath("main.db");
    const QString audio = dir.filePath("a.wav");
    TestAudio::WavSpec spec;
    spec.seconds = 4.0;
    QVERIFY(TestAudio::writeWav(audio, spec));
    DatabaseManager* db = DatabaseManager::instance();
    QVERIFY(db->initialize(dbPath));
    PlaylistGroup playlist;
    playlist.name = QStringLiteral("show");
    QVERIFY(db->insertPlaylistGroup(playlist, 0));
    int cueId = -1;
    {
        Cue cue(-1, QStringLiteral("a"), audio);
        cue.setDuration(4000);
        cue.setLoopRange(0, 4000, true);
        cue.setWaveform(QList<float>(Cue::kWaveformTargetPoints, 0.5f));
        QVERIFY(cue.saveToDatabase(true));
        QVERIFY(cue.addToPlaylist(playlist.id, 0));
        cueId = cue.id();
    }
    // Closed so the child alone has the file; the parent opens it again only after the kill.
    db->close();

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--child", dbPath, QString::number(playlist.id)});
    QVERIFY(child.waitForStarted());
    QElapsedTimer sinceEdit;
    bool edited = false;
    // A guard against a child that hangs, not a speed requirement.
    while (!edited && (child.canReadLine() || child.waitForReadyRead(60000))) {
        while (child.canReadLine()) {
            if (child.readLine().trimmed() == "edited") {
                sinceEdit.start();
                edited = true;
            }
        }
    }
    QVERIFY2(edited, qPrintable(QStringLiteral("the child ended with exit code %1").arg(child.exitCode())));
    // Counted from when "edited" was read, e.g. 1000 ms when kSlowdown is 1.
    while (sinceEdit.elapsed() < kStoredWithinMs * TestTiming::kSlowdown)
        QThread::msleep(10);
    // A child that had already exited would have gone through its normal shutdown, which would
    // prove nothing about a kill.
    QCOMPARE(child.state(), QProcess::Running);
    child.kill();  // SIGKILL: no close, no destructor
    QVERIFY(child.waitForFinished());

    QVERIFY(db->initialize(dbPath));
    Cue stored;
    QVERIFY(stored.loadFromDatabase(cueId));
    // The typed "7" and "2.5" are seconds, read back as 7000 and 2500 ms.
    QCOMPARE(stored.preWaitMs(), 7000);
    QVERIFY(stored.fadeEnabled());
    QCOMPARE(stored.fadeInMs(), qint64(2500));
    db->close();
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // With exactly three extra arguments, the first being --child, the process is the child;
    // otherwise it runs the test.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]).toInt());
    KilledAfterEditTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "KilledAfterEditTest.moc"
