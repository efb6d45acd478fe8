#include "lists/PlayOrderPreload.h"
#include "model/Cue.h"
#include "playback/CueManager.h"
#include "playback/TransportFixture.h"

#include <QtTest>

#include <memory>
#include <vector>

// What is decoded ahead and how the cache ranks the rest, for each play mode
// and state of the show: the cue Play would start and the ones after it.
class PlayOrderPreloadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plansTheNextCuesOfThePlayOrder_data();
    void plansTheNextCuesOfThePlayOrder();
    void aLongPlaylistIsPlannedOnlyAhead();
    void aShownCueDeletedMeanwhileIsLeftOut();
    void onlyTheCueJustLeftIsKeptForPrevious();
    void aHoldEndsWithTheTable();
};

void PlayOrderPreloadTest::plansTheNextCuesOfThePlayOrder_data()
{
    // Five cues 0..4 shown in the table and, when one plays, the play order.
    // current: the playing cue's index (-1 none); previous: the cue Previous
    // would start (-1 none); selected: -1 none.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("decodeAhead");
    const int listLoop = CueManager::ListLoop;
    const int random = CueManager::Random;
    QTest::newRow("shown, nothing selected") << listLoop << -1 << -1 << -1 << "01234" << 2;
    QTest::newRow("shown, third selected") << listLoop << -1 << -1 << 2 << "23401" << 2;
    QTest::newRow("shown, random, third selected") << random << -1 << -1 << 2 << "23401" << 1;
    QTest::newRow("second plays") << listLoop << 1 << 0 << 1 << "2304" << 3;
    QTest::newRow("second plays, no previous") << listLoop << 1 << -1 << 1 << "2340" << 2;
    QTest::newRow("second plays, fourth selected") << listLoop << 1 << 0 << 3 << "3204" << 3;
    QTest::newRow("last plays, custom") << int(CueManager::Custom) << 4 << 3 << 4 << "0132" << 3;
    QTest::newRow("previous among the next ones") << listLoop << 1 << 2 << 1 << "2340" << 2;
    QTest::newRow("random plays, next unknown") << random << 1 << 4 << 1 << "4230" << 1;
    QTest::newRow("random plays, fourth selected") << random << 1 << 4 << 3 << "3420" << 2;
    QTest::newRow("random plays, Previous selected") << random << 1 << 3 << 3 << "3240" << 1;
}

void PlayOrderPreloadTest::plansTheNextCuesOfThePlayOrder()
{
    QFETCH(int, mode);
    QFETCH(int, current);
    QFETCH(int, previous);
    QFETCH(int, selected);
    QFETCH(QString, order);
    QFETCH(int, decodeAhead);
    std::vector<std::unique_ptr<Cue>> owned;
    QList<Cue*> cues;
    for (int i = 0; i < 5; ++i) {
        owned.push_back(std::make_unique<Cue>(i + 1, QString::number(i), QStringLiteral("/%1.mp3").arg(i)));
        owned.back()->clearDirty();
        cues.append(owned.back().get());
    }
    const PlayOrderPreload::Plan plan =
        PlayOrderPreload::plan(CueManager::PlayMode(mode), current >= 0 ? cues.at(current) : nullptr,
                               current >= 0 ? cues : QList<Cue*>{}, current,
                               previous >= 0 ? cues.at(previous) : nullptr, cues,
                               selected >= 0 ? cues.at(selected) : nullptr);
    QString got;
    for (Cue* cue : plan.order)
        got.append(QString::number(cues.indexOf(cue)));
    QCOMPARE(got, order);
    QCOMPARE(plan.decodeAhead, decodeAhead);
}

void PlayOrderPreloadTest::aLongPlaylistIsPlannedOnlyAhead()
{
    // A playlist far longer than what is planned, playing near its end: the
    // plan holds the planned count of cues, from the one after the current,
    // wrapping round, the one before it among them, and ranks nothing beyond.
    const int count = PlayOrderPreload::kPlannedCues * 3;
    std::vector<std::unique_ptr<Cue>> owned;
    QList<Cue*> cues;
    for (int i = 0; i < count; ++i) {
        owned.push_back(std::make_unique<Cue>(i + 1, QString::number(i), QStringLiteral("/%1.mp3").arg(i)));
        owned.back()->clearDirty();
        cues.append(owned.back().get());
    }
    const int current = count - 10;
    for (Cue* selected : {cues.at(current), cues.at(5)}) {
        const PlayOrderPreload::Plan plan =
            PlayOrderPreload::plan(CueManager::ListLoop, cues.at(current), cues, current, cues.at(current - 1), cues,
                                   selected);
        QCOMPARE(plan.order.size(), PlayOrderPreload::kPlannedCues);
        const bool selectedFirst = selected != cues.at(current);
        if (selectedFirst)
            QCOMPARE(plan.order.first(), selected);
        QCOMPARE(plan.order.at(selectedFirst ? 1 : 0), cues.at(current + 1));
        QCOMPARE(plan.order.at(2), cues.at(current - 1));  // Previous, after what is decoded ahead
        QCOMPARE(plan.order.at(selectedFirst ? 11 : 10), cues.at(0));
        QVERIFY(!plan.order.contains(cues.at(current)));
    }
}

void PlayOrderPreloadTest::aShownCueDeletedMeanwhileIsLeftOut()
{
    // The table's cues are kept as its list, not guarded one by one: a cue
    // the registry deletes afterwards is in no later plan handed to the
    // engine.
    TransportFixture transport;
    QVERIFY(TransportFixture::initDatabase(transport.dir));
    transport.reset();
    CueManager registry(transport.transport.get());
    QList<Cue*> shown;
    for (int i = 0; i < 4; ++i) {
        auto* cue = new Cue(-1, QString::number(i), transport.placeholder(QStringLiteral("%1.wav").arg(i)));
        cue->setDuration(2000);
        QVERIFY(cue->saveToDatabase(false));
        registry.registerCue(cue);
        shown.append(cue);
    }
    PlayOrderPreload preload(&registry);
    preload.setShownCues(shown);
    QVERIFY(!transport.fake->preloaded.isEmpty());
    QCOMPARE(transport.fake->preloaded.last(), shown);
    QVERIFY(registry.deleteCue(shown.at(1)->id()));
    preload.setSelectedCue(shown.at(2));
    QCOMPARE(transport.fake->preloaded.last(), (QList<Cue*>{shown.at(2), shown.at(3), shown.at(0)}));
    // A playlist shown anew is planned whole again.
    const QList<Cue*> living{shown.at(0), shown.at(2), shown.at(3)};
    preload.setShownCues(living);
    QCOMPARE(transport.fake->preloaded.last(), (QList<Cue*>{shown.at(2), shown.at(3), shown.at(0)}));
}

void PlayOrderPreloadTest::onlyTheCueJustLeftIsKeptForPrevious()
{
    // Five cues in list loop. Previous after Next goes back to the cue just
    // left: it is ranked right after the two decoded ahead. A previous cue
    // not just played is ranked as far as the order puts it, not decoded.
    TransportFixture transport;
    QVERIFY(TransportFixture::initDatabase(transport.dir));
    transport.reset();
    CueManager registry(transport.transport.get());
    QList<Cue*> shown;
    for (int i = 0; i < 5; ++i) {
        auto* cue = new Cue(-1, QString::number(i), transport.placeholder(QStringLiteral("%1.wav").arg(i)));
        cue->setDuration(2000);
        QVERIFY(cue->saveToDatabase(false));
        registry.registerCue(cue);
        shown.append(cue);
    }
    registry.setPlayMode(CueManager::ListLoop);
    PlayOrderPreload preload(&registry);
    preload.setShownCues(shown);
    registry.setPlaylist(shown);
    auto planned = [&] {
        QString got;
        for (Cue* cue : transport.fake->preloaded.last())
            got.append(QString::number(shown.indexOf(cue)));
        return got;
    };
    registry.playCue(shown.at(0), 0);
    QCOMPARE(planned(), QStringLiteral("1234"));  // 4, Previous, never played
    registry.playNext();
    QCOMPARE(planned(), QStringLiteral("2304"));  // 0 just left
    registry.playCue(shown.at(3), 0);
    QCOMPARE(planned(), QStringLiteral("4012"));  // 1 just left, 2 is Previous
}

void PlayOrderPreloadTest::aHoldEndsWithTheTable()
{
    // The table can go away during an import (its window closed): the
    // transport outlives it and must not keep its decoding ahead held.
    TransportFixture transport;
    QVERIFY(TransportFixture::initDatabase(transport.dir));
    transport.reset();
    CueManager registry(transport.transport.get());
    {
        PlayOrderPreload preload(&registry);
        preload.setHeld(true);
        QCOMPARE(transport.fake->preloadHold(), PcmPreloader::Hold::Held);
    }
    QCOMPARE(transport.fake->preloadHold(), PcmPreloader::Hold::Free);
}

QTEST_GUILESS_MAIN(PlayOrderPreloadTest)
#include "PlayOrderPreloadTest.moc"
