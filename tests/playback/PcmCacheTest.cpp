#include "audiofile/PcmBuffer.h"
#include "playback/PcmCache.h"
#include "playback/PcmPreloader.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// An entry that counts as `bytes` without holding that much memory.
PcmCacheEntry entryOfSize(qint64 bytes)
{
    PcmCacheEntry entry;
    entry.pcm = std::make_shared<PcmBuffer>(0);
    entry.frames = bytes / 8;
    entry.durationMs = 1000;
    entry.sizeBytes = bytes;
    return entry;
}

// Stands in for the file decoder: records what it was asked to decode and
// can hold the first call until the test lets it go; a held call that
// honours cancels ends as the real decoder does when its buffer is given up.
class FakeDecoder {
public:
    enum class Cancel { Ignored, Honoured };

    explicit FakeDecoder(bool holdFirst = false, Cancel cancel = Cancel::Ignored)
        : m_holdFirst(holdFirst)
        , m_cancel(cancel)
    {
    }

    DecodeFunction function()
    {
        return [this](const QString& path, PcmBuffer& out) {
            bool hold = false;
            {
                QMutexLocker lock(&m_mutex);
                m_decoded.append(path);
                hold = m_holdFirst && m_decoded.size() == 1;
            }
            if (hold) {
                m_started.release();
                while (!m_released.load()) {
                    if (m_cancel == Cancel::Honoured && out.cancelRequested()) {
                        out.finish(PcmBuffer::State::Cancelled);
                        return;
                    }
                    QThread::msleep(1);
                }
            }
            std::vector<float> samples(size_t(4410) * 2, 0.1f);
            out.append(samples.data(), 4410);
            out.finish(PcmBuffer::State::Complete);
        };
    }

    bool waitUntilHeld() { return m_started.tryAcquire(1, 5000); }
    void release() { m_released.store(true); }
    QStringList decoded() const
    {
        QMutexLocker lock(&m_mutex);
        return m_decoded;
    }

private:
    bool m_holdFirst;
    Cancel m_cancel;
    mutable QMutex m_mutex;
    QStringList m_decoded;
    QSemaphore m_started;
    std::atomic<bool> m_released{false};
};

}  // namespace

class PcmCacheTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void evictsWhatIsFurthestFromBeingPlayed_data();
    void evictsWhatIsFurthestFromBeingPlayed();
    void roomIsMadeOnlyFromWhatPlaysLater();
    void theFileLeftIsHeldForPrevious();
    void budgetFollowsAvailableMemory_data();
    void budgetFollowsAvailableMemory();
    void takeRemovesAndFindShares();
    void preloaderFillsTheCacheInQueueOrder();
    void clearingTheQueueLetsTheCurrentFileFinish();
    void shutdownLeavesAStuckDecodeToFinishAlone();
    void aHoldDefersTheDecodingAhead();
    void aFileBeingDecodedIsLetGoOnlyWhenNobodyReadsIt_data();
    void aFileBeingDecodedIsLetGoOnlyWhenNobodyReadsIt();
};

void PcmCacheTest::evictsWhatIsFurthestFromBeingPlayed_data()
{
    // Cached, stored in this order: /b 100 MiB, /a 100 MiB, /c 50 MiB, in a
    // budget of 300 MiB (250 used). order: the play order, the playing file
    // first (it is not cached: the playback holds it).
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<qint64>("needed");
    QTest::addColumn<QStringList>("remaining");
    QTest::newRow("no order: the oldest first") << QStringList{} << 100 * kMiB << QStringList{"/a.wav", "/c.wav"};
    QTest::newRow("the far end of the order first")
        << QStringList{"/p.wav", "/a.wav", "/b.wav", "/c.wav"} << 100 * kMiB << QStringList{"/a.wav", "/b.wav"};
    QTest::newRow("outside the order before in it")
        << QStringList{"/p.wav", "/c.wav", "/b.wav"} << 100 * kMiB << QStringList{"/b.wav", "/c.wav"};
    QTest::newRow("as far as needed, no further")
        << QStringList{"/p.wav", "/b.wav", "/a.wav", "/c.wav"} << 50 * kMiB << QStringList{"/a.wav", "/b.wav", "/c.wav"};
    QTest::newRow("never the playing and the next file")
        << QStringList{"/a.wav", "/b.wav", "/c.wav"} << 400 * kMiB << QStringList{"/a.wav", "/b.wav"};
}

void PcmCacheTest::evictsWhatIsFurthestFromBeingPlayed()
{
    QFETCH(QStringList, order);
    QFETCH(qint64, needed);
    QFETCH(QStringList, remaining);
    PcmCache cache([] { return qint64(-1); });
    cache.store("/b.wav", entryOfSize(100 * kMiB));
    cache.store("/a.wav", entryOfSize(100 * kMiB));
    cache.store("/c.wav", entryOfSize(50 * kMiB));
    cache.setPlayOrder(order);
    cache.setBudgetBytes(300 * kMiB);
    cache.evictCacheFor(needed);
    QCOMPARE(cache.paths(), remaining);
}

void PcmCacheTest::roomIsMadeOnlyFromWhatPlaysLater()
{
    PcmCache cache([] { return qint64(-1); });
    cache.setBudgetBytes(300 * kMiB);
    cache.setPlayOrder({"/p.wav", "/n.wav", "/x.wav", "/y.wav", "/z.wav"});
    cache.store("/n.wav", entryOfSize(100 * kMiB));
    cache.store("/x.wav", entryOfSize(100 * kMiB));
    cache.store("/z.wav", entryOfSize(100 * kMiB));

    // /y plays before /z: /z makes room for it.
    QVERIFY(cache.makeRoomFor("/y.wav", 100 * kMiB));
    QCOMPARE(cache.paths(), (QStringList{"/n.wav", "/x.wav"}));
    QVERIFY(cache.store("/y.wav", entryOfSize(100 * kMiB)));
    // /z plays after all of them: nothing leaves for it and it is not kept.
    QVERIFY(!cache.makeRoomFor("/z.wav", 100 * kMiB));
    QVERIFY(!cache.store("/z.wav", entryOfSize(100 * kMiB)));
    QCOMPARE(cache.paths(), (QStringList{"/n.wav", "/x.wav", "/y.wav"}));

    // /n starts playing, /p has just been played: with no bound on the
    // files held, /p ranks last and leaves first.
    cache.setPlaying("/n.wav", "/p.wav");
    QCOMPARE(cache.playOrder(), (QStringList{"/n.wav", "/x.wav", "/y.wav", "/z.wav", "/p.wav"}));
    cache.store("/p.wav", entryOfSize(50 * kMiB));
    QVERIFY(!cache.contains("/p.wav"));  // only what plays after it could make room: none
    QVERIFY(cache.take("/n.wav").has_value());
    QVERIFY(cache.store("/p.wav", entryOfSize(50 * kMiB)));
    QVERIFY(cache.makeRoomFor("/z.wav", 100 * kMiB));
    QCOMPARE(cache.paths(), (QStringList{"/x.wav", "/y.wav"}));
}

void PcmCacheTest::theFileLeftIsHeldForPrevious()
{
    // /p plays, /n1 and /n2 come next, /b is Previous: four files held.
    PcmCache cache([] { return qint64(-1); });
    cache.setBudgetBytes(1000 * kMiB);
    cache.setPlayOrder({"/p.wav", "/n1.wav", "/n2.wav", "/b.wav"}, 4);
    for (const char* path : {"/n1.wav", "/n2.wav", "/b.wav"})
        QVERIFY(cache.store(path, entryOfSize(100 * kMiB)));

    // Next: /n1 plays; /p, just left, takes the place kept for Previous and
    // its data comes back to the cache, displacing none of the next files.
    QVERIFY(cache.take("/n1.wav").has_value());
    cache.setPlaying("/n1.wav", "/p.wav");
    QCOMPARE(cache.playOrder().mid(0, 4), (QStringList{"/n1.wav", "/n2.wav", "/b.wav", "/p.wav"}));
    QVERIFY(cache.store("/p.wav", entryOfSize(100 * kMiB)));

    // The plan for /n1 (Previous now /p) lets the one before go; memory
    // stays four files however long the show.
    cache.setPlayOrder({"/n1.wav", "/n2.wav", "/n3.wav", "/p.wav"}, 4);
    QCOMPARE(cache.paths(), (QStringList{"/n2.wav", "/p.wav"}));
}

void PcmCacheTest::budgetFollowsAvailableMemory_data()
{
    QTest::addColumn<qint64>("available");
    QTest::addColumn<qint64>("budget");
    QTest::newRow("60 % of 1 GiB") << 1024 * kMiB << qint64(1024 * kMiB * 0.6);
    QTest::newRow("at least 256 MiB") << 100 * kMiB << 256 * kMiB;
    QTest::newRow("at most 2 GiB") << 8192 * kMiB << 2048 * kMiB;
    QTest::newRow("unknown: 2 GiB") << qint64(-1) << 2048 * kMiB;
}

void PcmCacheTest::budgetFollowsAvailableMemory()
{
    QFETCH(qint64, available);
    QFETCH(qint64, budget);
    PcmCache cache([available] { return available; });
    QCOMPARE(cache.budgetBytes(), qint64(0));
    cache.updateCacheBudget();
    QCOMPARE(cache.budgetBytes(), budget);
}

void PcmCacheTest::takeRemovesAndFindShares()
{
    PcmCache cache;
    const PcmCacheEntry entry = entryOfSize(8000);
    cache.store("/x.flac", entry);
    QCOMPARE(cache.memoryUsage(), qint64(8000));
    QCOMPARE(cache.find("/x.flac")->pcm, entry.pcm);
    QVERIFY(cache.contains("/x.flac"));
    QCOMPARE(cache.take("/x.flac")->pcm, entry.pcm);
    QVERIFY(!cache.contains("/x.flac"));
    QVERIFY(!cache.take("/x.flac").has_value());
}

void PcmCacheTest::preloaderFillsTheCacheInQueueOrder()
{
    auto cache = std::make_shared<PcmCache>();
    FakeDecoder decoder(true);
    PcmPreloader preloader(cache, decoder.function());
    preloader.replaceQueue({{"/a.wav", 1000}, {"/b.wav", 1000}, {"/c.wav", 1000}});
    QVERIFY(decoder.waitUntilHeld());  // busy with a

    preloader.prioritize({"/c.wav", 1000});
    QCOMPARE(preloader.queuedPaths(), (QStringList{"/c.wav", "/b.wav"}));
    decoder.release();
    QTRY_COMPARE(cache->paths(), (QStringList{"/a.wav", "/b.wav", "/c.wav"}));
    QCOMPARE(decoder.decoded(), (QStringList{"/a.wav", "/c.wav", "/b.wav"}));
    QTRY_VERIFY(!preloader.isRunning());

    // A later request starts a new worker; cached files are not decoded again.
    preloader.replaceQueue({{"/a.wav", 1000}, {"/d.wav", 1000}});
    QTRY_VERIFY(cache->contains("/d.wav"));
    QTRY_VERIFY(!preloader.isRunning());
    QCOMPARE(decoder.decoded().count("/a.wav"), 1);
}

void PcmCacheTest::clearingTheQueueLetsTheCurrentFileFinish()
{
    auto cache = std::make_shared<PcmCache>();
    FakeDecoder decoder(true);
    PcmPreloader preloader(cache, decoder.function());
    preloader.replaceQueue({{"/a.wav", 1000}, {"/b.wav", 1000}});
    QVERIFY(decoder.waitUntilHeld());
    preloader.clearQueue();
    QVERIFY(!preloader.isRunning());
    decoder.release();
    QTRY_VERIFY(cache->contains("/a.wav"));
    QTest::qWait(50);
    QCOMPARE(decoder.decoded(), QStringList{"/a.wav"});
}

void PcmCacheTest::shutdownLeavesAStuckDecodeToFinishAlone()
{
    auto cache = std::make_shared<PcmCache>();
    FakeDecoder decoder(true);
    {
        PcmPreloader preloader(cache, decoder.function());
        preloader.replaceQueue({{"/a.wav", 1000}});
        QVERIFY(decoder.waitUntilHeld());
        QVERIFY(!preloader.shutdown(50));
    }
    // The worker outlives its preloader and ends on its own.
    decoder.release();
    QTest::qWait(100);
    QCOMPARE(decoder.decoded(), QStringList{"/a.wav"});
}

void PcmCacheTest::aHoldDefersTheDecodingAhead()
{
    // While an import is stored the decoding ahead stops at once, the file
    // under way included, and resumes with that file once free.
    auto cache = std::make_shared<PcmCache>();
    FakeDecoder decoder(true, FakeDecoder::Cancel::Honoured);
    PcmPreloader preloader(cache, decoder.function());
    preloader.replaceQueue({{"/a.wav", 1000}, {"/b.wav", 1000}});
    QVERIFY(decoder.waitUntilHeld());

    preloader.setHold(PcmPreloader::Hold::Held);
    QCOMPARE(preloader.queuedPaths(), (QStringList{"/a.wav", "/b.wav"}));
    preloader.replaceQueue({{"/a.wav", 1000}, {"/b.wav", 1000}, {"/c.wav", 1000}});
    QTRY_VERIFY(!preloader.isRunning());
    QTest::qWait(50);
    QCOMPARE(decoder.decoded(), QStringList{"/a.wav"});
    QVERIFY(cache->paths().isEmpty());

    preloader.setHold(PcmPreloader::Hold::Free);
    QTRY_COMPARE(cache->paths(), (QStringList{"/a.wav", "/b.wav", "/c.wav"}));
    QCOMPARE(decoder.decoded(), (QStringList{"/a.wav", "/a.wav", "/b.wav", "/c.wav"}));
}

void PcmCacheTest::aFileBeingDecodedIsLetGoOnlyWhenNobodyReadsIt_data()
{
    // What comes while /a.wav is being decoded ahead, whether the playback
    // or a crossfade claimed its buffer before, and whether its decode is
    // given up.
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("claim");  // -1 none, else PcmCache::Use
    QTest::addColumn<bool>("givenUp");
    QTest::newRow("hold") << "hold" << -1 << true;
    QTest::newRow("hold, the playback took it") << "hold" << int(PcmCache::Use::Take) << false;
    QTest::newRow("hold, a crossfade shares it") << "hold" << int(PcmCache::Use::Share) << false;
    QTest::newRow("a plan without it") << "plan without" << -1 << true;
    QTest::newRow("a plan without it, the playback took it") << "plan without" << int(PcmCache::Use::Take) << false;
    QTest::newRow("a plan still with it") << "plan with" << -1 << false;
}

void PcmCacheTest::aFileBeingDecodedIsLetGoOnlyWhenNobodyReadsIt()
{
    QFETCH(QString, event);
    QFETCH(int, claim);
    QFETCH(bool, givenUp);
    auto cache = std::make_shared<PcmCache>();
    FakeDecoder decoder(true, FakeDecoder::Cancel::Honoured);
    PcmPreloader preloader(cache, decoder.function());
    preloader.replaceQueue({{"/a.wav", 1000}});
    QVERIFY(decoder.waitUntilHeld());
    std::shared_ptr<PcmBuffer> reader;
    if (claim >= 0) {
        const PcmCache::Claim claimed = cache->claim("/a.wav", 44100, PcmCache::Use(claim));
        QVERIFY(!claimed.mustDecode);
        reader = claimed.pcm;
    }

    if (event == "hold")
        preloader.setHold(PcmPreloader::Hold::Held);
    else if (event == "plan without")
        preloader.replaceQueue({{"/b.wav", 1000}});
    else
        preloader.replaceQueue({{"/a.wav", 1000}, {"/b.wav", 1000}});
    QTest::qWait(30);
    decoder.release();
    QTRY_VERIFY(!preloader.isRunning());

    const std::shared_ptr<const PcmBuffer> a = reader ? reader : cache->shared("/a.wav");
    if (givenUp) {
        QVERIFY(!cache->contains("/a.wav"));
        QVERIFY(!a || a->state() == PcmBuffer::State::Cancelled);
    } else {
        QVERIFY(a);
        QTRY_COMPARE(a->state(), PcmBuffer::State::Complete);
        QCOMPARE(a->frames(), qint64(4410));
    }
}

QTEST_GUILESS_MAIN(PcmCacheTest)
#include "PcmCacheTest.moc"
