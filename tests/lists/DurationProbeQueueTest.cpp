#include "lists/DurationProbeQueue.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <sched.h>
#include <vector>

// The header reads that give imported cues their lengths: a long playlist is
// handed over a slice at a time between events, every cue still gets its
// length, a cue deleted while it waits is left alone, and a playlist shown
// later goes first, and the playlists not shown wait while the shown one's
// files are read, one file at a time.
class DurationProbeQueueTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::vector<std::unique_ptr<Cue>> owned;
    QHash<int, Cue*> living;  // what the registry would find
    QList<int> looked;        // ids asked for, in order
    std::unique_ptr<DurationProbeQueue> queue;
    std::mutex probedMutex;
    QStringList probed;

    QList<Cue*> makeCues(const QString& name, int count);
    int withLength(const QList<Cue*>& cues) const;
    static QList<int> idsOf(const QList<Cue*>& cues);

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void longPlaylistIsHandedOverInSlices();
    void cueDeletedWhileWaitingIsLeftAlone();
    void laterPlaylistGoesFirst();
    void playlistIdsAreLookedUpOnlyInTheirSlices();
    void lengthsFoundAtOnceAreAppliedOverSeveralTurns();
    void otherPlaylistsWaitForTheShownOne_data();
    void otherPlaylistsWaitForTheShownOne();
    void otherPlaylistsAreReadOneAtATime_data();
    void otherPlaylistsWaitForTheSelectedCuesStrip_data();
    void otherPlaylistsWaitForTheSelectedCuesStrip();
    void otherPlaylistsAreReadOneAtATime();
};

QList<Cue*> DurationProbeQueueTest::makeCues(const QString& name, int count)
{
    QList<Cue*> made;
    DatabaseTransaction transaction(DatabaseManager::instance());
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("%1-%2.wav").arg(name).arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        auto cue = std::make_unique<Cue>(-1, QStringLiteral("%1 %2").arg(name).arg(i), path);
        cue->saveToDatabase(false);
        living.insert(cue->id(), cue.get());
        made.append(cue.get());
        owned.push_back(std::move(cue));
    }
    transaction.commit();
    return made;
}

int DurationProbeQueueTest::withLength(const QList<Cue*>& cues) const
{
    return int(std::count_if(cues.begin(), cues.end(), [](const Cue* cue) { return cue->durationMs() > 0; }));
}

QList<int> DurationProbeQueueTest::idsOf(const QList<Cue*>& cues)
{
    QList<int> ids;
    for (const Cue* cue : cues)
        ids.append(cue->id());
    return ids;
}

void DurationProbeQueueTest::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(DatabaseManager::instance()->initialize(dir.filePath("probe.db")));
}

void DurationProbeQueueTest::init()
{
    queue = std::make_unique<DurationProbeQueue>();
    queue->setProbeFunction([this](const QString& path) {
        std::lock_guard lock(probedMutex);
        probed.append(path);
        return qint64(4321);
    });
    queue->setCueLookup([this](int id) {
        looked.append(id);
        return living.value(id, nullptr);
    });
}

void DurationProbeQueueTest::cleanup()
{
    QTRY_VERIFY(!queue->isProbing());
    queue.reset();
    owned.clear();
    living.clear();
    looked.clear();
    probed.clear();
}

void DurationProbeQueueTest::longPlaylistIsHandedOverInSlices()
{
    const int count = 2 * DurationProbeQueue::kCuesPerSlice + 10;
    const QList<Cue*> cues = makeCues("long", count);
    QCOMPARE(cues.size(), count);
    queue->probeMissing(cues);
    // The call itself took one slice; the others wait for the event loop.
    QCOMPARE(looked.size(), DurationProbeQueue::kCuesPerSlice);
    QVERIFY(queue->hasWaiting());
    QTRY_VERIFY(!queue->hasWaiting());
    QCOMPARE(looked.size(), count);
    QTRY_COMPARE_WITH_TIMEOUT(withLength(cues), count, 30000);
    QCOMPARE(cues.first()->loopEndMs(), qint64(4321));
}

void DurationProbeQueueTest::cueDeletedWhileWaitingIsLeftAlone()
{
    const int count = DurationProbeQueue::kCuesPerSlice + 5;
    const QList<Cue*> cues = makeCues("gone", count);
    queue->probeMissing(cues);
    // A cue of the second slice goes before its slice comes.
    Cue* doomed = cues.last();
    const int doomedId = doomed->id();
    living.remove(doomedId);
    owned.erase(std::find_if(owned.begin(), owned.end(), [doomed](const auto& cue) { return cue.get() == doomed; }));
    QTRY_VERIFY(!queue->hasWaiting());
    QCOMPARE(looked.count(doomedId), 1);
    QTRY_VERIFY(!queue->isProbing());
    QVERIFY(!probed.contains(dir.filePath(QStringLiteral("gone-%1.wav").arg(count - 1))));
    QCOMPARE(withLength(cues.mid(0, count - 1)), count - 1);
}

void DurationProbeQueueTest::laterPlaylistGoesFirst()
{
    const QList<Cue*> first = makeCues("first", DurationProbeQueue::kCuesPerSlice + 100);
    const QList<Cue*> shown = makeCues("shown", 3);
    queue->probeMissing(first);
    queue->probeMissing(shown);
    // The playlist shown now is looked up at once, before the rest of the
    // earlier one.
    QCOMPARE(looked.mid(DurationProbeQueue::kCuesPerSlice, 3),
             (QList<int>{shown[0]->id(), shown[1]->id(), shown[2]->id()}));
    QTRY_VERIFY(!queue->hasWaiting());
    QCOMPARE(looked.size(), first.size() + shown.size());
}

void DurationProbeQueueTest::playlistIdsAreLookedUpOnlyInTheirSlices()
{
    // A playlist as read from the database: cues with a length, cues
    // without, and an id no cue has. Only the first slice is looked up at
    // once; only the cues without a length are read.
    QList<Cue*> cues = makeCues("ids", DurationProbeQueue::kCuesPerSlice + 20);
    for (int i = 0; i < cues.size(); i += 2)
        cues[i]->setDuration(1000);
    QList<int> ids = idsOf(cues);
    ids.insert(5, 999999);
    queue->probeMissingIds(ids);
    QCOMPARE(looked, ids.mid(0, DurationProbeQueue::kCuesPerSlice));
    QTRY_VERIFY(!queue->isProbing());
    QCOMPARE(looked, ids);
    QCOMPARE(probed.size(), cues.size() / 2);
    QCOMPARE(withLength(cues), cues.size());
    QCOMPARE(cues.at(0)->durationMs(), qint64(1000));
    QCOMPARE(cues.at(1)->durationMs(), qint64(4321));
}

void DurationProbeQueueTest::lengthsFoundAtOnceAreAppliedOverSeveralTurns()
{
    // Header reads outrun the window: what arrived while it was busy is
    // applied a few milliseconds' worth per turn, each turn's saves written
    // together, not all in one go.
    const QList<Cue*> cues = makeCues("burst", DurationProbeQueue::kCuesPerSlice);
    int applied = 0;
    QList<int> perTurn;
    connect(queue.get(), &DurationProbeQueue::durationFound, this, [&] { ++applied; });
    QTimer turns;
    turns.setInterval(0);
    connect(&turns, &QTimer::timeout, this, [&] {
        perTurn.append(applied);
        applied = 0;
    });
    // Every length is read while the window is busy (here: asleep), so that
    // all of them wait for it at once.
    auto reads = std::make_shared<std::atomic<int>>(0);
    queue->setProbeFunction([reads](const QString&) {
        ++*reads;
        return qint64(4321);
    });
    queue->probeMissing(cues);
    for (int waited = 0; *reads < cues.size() && waited < 30000; waited += 5)
        QThread::msleep(5);
    QThread::msleep(50);  // the last result posted
    QCOMPARE(reads->load(), int(cues.size()));
    turns.start();
    QTRY_VERIFY_WITH_TIMEOUT(!queue->isProbing(), 30000);
    turns.stop();
    perTurn.append(applied);
    QCOMPARE(withLength(cues), cues.size());
    const int most = *std::max_element(perTurn.begin(), perTurn.end());
    QVERIFY2(most < cues.size(), qPrintable(QStringLiteral("%1 lengths applied in one turn").arg(most)));
}

QTEST_MAIN(DurationProbeQueueTest)
#include "DurationProbeQueueTest.moc"

void DurationProbeQueueTest::otherPlaylistsWaitForTheShownOne_data()
{
    QTest::addColumn<bool>("shownFirst");
    QTest::newRow("shown playlist handed over first") << true;
    QTest::newRow("other playlists handed over first") << false;
}

// At a start over cues stored without lengths, the shown playlist's lengths
// are what the operator waits for: the other playlists' reads (thousands of
// files) start once those are done, rather than take half of a two-core
// machine from them on the file pool's second thread.
void DurationProbeQueueTest::otherPlaylistsWaitForTheShownOne()
{
    QFETCH(bool, shownFirst);
    const QList<Cue*> others = makeCues("other", 40);
    const QList<Cue*> shown = makeCues("shown", 6);
    auto shownRead = std::make_shared<std::atomic<int>>(0);
    auto othersReadEarly = std::make_shared<std::atomic<int>>(0);
    queue->setProbeFunction([shownRead, othersReadEarly, total = int(shown.size())](const QString& path) {
        if (path.contains(QLatin1String("/shown-"))) {
            QThread::msleep(20);  // a slow disk
            ++*shownRead;
        } else if (shownRead->load() < total) {
            ++*othersReadEarly;
        }
        return qint64(4321);
    });
    const QList<int> otherIds = idsOf(others);
    const QList<int> shownIds = idsOf(shown);
    if (shownFirst) {
        queue->probeMissingIds(shownIds);
        queue->probeMissingIdsLater(otherIds);
    } else {
        queue->probeMissingIdsLater(otherIds);
        queue->probeMissingIds(shownIds);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!queue->isProbing(), 30000);
    QCOMPARE(withLength(shown), shown.size());
    QCOMPARE(withLength(others), others.size());
    QCOMPARE(othersReadEarly->load(), 0);
}

void DurationProbeQueueTest::otherPlaylistsWaitForTheSelectedCuesStrip_data()
{
    QTest::addColumn<bool>("hasStrip");
    QTest::newRow("strip still to make") << false;
    QTest::newRow("strip there") << true;
}

// At a start the selected cue's strip is a whole decode of its file when no
// peaks are stored: the other playlists' lengths wait for it, not for longer.
void DurationProbeQueueTest::otherPlaylistsWaitForTheSelectedCuesStrip()
{
    QFETCH(bool, hasStrip);
    const QList<Cue*> others = makeCues("other", 10);
    Cue* selected = makeCues("selected", 1).constFirst();
    if (hasStrip)
        selected->setWaveform(QList<float>(100, 0.5f));
    const QList<int> otherIds = idsOf(others);
    queue->holdLaterFor(selected);
    queue->probeMissingIdsLater(otherIds);
    if (!hasStrip) {
        QTest::qWait(300);
        {
            std::lock_guard lock(probedMutex);
            QVERIFY2(probed.isEmpty(), qPrintable(QStringLiteral("%1 files read before the strip").arg(probed.size())));
        }
        selected->setWaveform(QList<float>(100, 0.5f));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!queue->isProbing(), 3000);
    QCOMPARE(withLength(others), others.size());
}

void DurationProbeQueueTest::otherPlaylistsAreReadOneAtATime_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("atOnce");  // most files read side by side
    // The shown playlist's lengths are waited for: both file-work threads.
    QTest::newRow("shown") << true << 2;
    // Those of playlists not shown (some 10 000 at a start) must not take
    // both cores from the selected cue's decode and its waveform, nor a
    // share that could leave a lock they hold waiting.
    QTest::newRow("not shown") << false << 1;
}

void DurationProbeQueueTest::otherPlaylistsAreReadOneAtATime()
{
    QFETCH(bool, shown);
    QFETCH(int, atOnce);
    // Slices of their own, as a start's playlists come.
    const QList<Cue*> cues = makeCues(shown ? "shown" : "other", 2 * DurationProbeQueue::kCuesPerSlice + 5);
    struct Seen {
        std::mutex mutex;
        QSet<int> policies;
        int running = 0;
        int mostAtOnce = 0;
    };
    auto seen = std::make_shared<Seen>();
    queue->setProbeFunction([seen](const QString&) {
        {
            std::lock_guard lock(seen->mutex);
            seen->policies.insert(sched_getscheduler(0));
            seen->mostAtOnce = std::max(seen->mostAtOnce, ++seen->running);
        }
        QThread::usleep(200);
        std::lock_guard lock(seen->mutex);
        --seen->running;
        return qint64(4321);
    });
    const QList<int> ids = idsOf(cues);
    if (shown)
        queue->probeMissingIds(ids);
    else
        queue->probeMissingIdsLater(ids);
    QTRY_VERIFY_WITH_TIMEOUT(!queue->isProbing(), 60000);
    QCOMPARE(withLength(cues), cues.size());
    std::lock_guard lock(seen->mutex);
    QCOMPARE(seen->policies, QSet<int>{int(SCHED_OTHER)});
    QVERIFY2(seen->mostAtOnce <= atOnce, qPrintable(QStringLiteral("%1 files read side by side").arg(seen->mostAtOnce)));
}
