#include "lists/DurationProbeQueue.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

// The header reads that give imported cues their lengths: a long playlist is
// handed over a slice at a time between events, every cue still gets its
// length, a cue deleted while it waits is left alone, and a playlist shown
// later goes first.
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

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void longPlaylistIsHandedOverInSlices();
    void cueDeletedWhileWaitingIsLeftAlone();
    void laterPlaylistGoesFirst();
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

QTEST_MAIN(DurationProbeQueueTest)
#include "DurationProbeQueueTest.moc"
