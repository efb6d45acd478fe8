#include "TransportFixture.h"
#include "playback/OutputRecovery.h"

#include <QSignalSpy>
#include <QtTest>

// Every event the operator or the output can bring, in every state the
// transport can be in: what sounds afterwards and what the transport tells
// the window. One row a cell of the table; the states are reached the way a
// show reaches them, on a scripted engine.
class TransportTransitionsTest : public QObject {
    Q_OBJECT

public:
    enum class From {
        Stopped,
        PreWait,
        Playing,
        FadingToPause,
        Paused,
        FadingIn,
        Crossfading,
        EndedSoundingOn,  // ended with crossfades on: the next cue can fade from its sound
        HandoverLinedUp,  // with crossfades off, the next cue waits for the end of the one heard
        OutputHeld,
        FadeLinedUp,        // with crossfades on, the next cue's fade is lined up for the region end, not heard yet
        QueuedBehindMix,    // a cue asked for while a crossfade mixes waits for its end
        IntoLoopStart,      // a pass ends in a crossfade of the cue into its own loop start
        FadingToSilence,    // the last pass fades out, nothing follows
        CrossfadeDecoding,  // the cue switched to is decoded before it can be mixed in
    };
    Q_ENUM(From)
    enum class Event { Play, Pause, Resume, Next, Previous, Stop, EndOfPass, EndOfCue, OutputLost, OutputBack };
    Q_ENUM(Event)

private:
    TransportFixture f;
    Cue* a = nullptr;  // two passes of 20 s
    Cue* b = nullptr;  // the next cue, 20 s
    Cue* s = nullptr;  // a cue too short for a crossfade
    Cue* w = nullptr;  // a cue with a pre-wait
    AudioEngine* transport() { return f.transport.get(); }

    void reach(From from);
    void apply(Event event);
    QString observe() const;

private Q_SLOTS:
    void initTestCase();
    void init();
    void everyEventInEveryState_data();
    void everyEventInEveryState();
};

void TransportTransitionsTest::initTestCase()
{
    QVERIFY(TransportFixture::initDatabase(f.dir));
}

void TransportTransitionsTest::init()
{
    f.reset();
    a = f.makeCue("A", 20000, 0, 0, 2);
    b = f.makeCue("B", 20000);
    s = f.makeCue("S", 2000);
    w = f.makeCue("W", 20000);
    w->setPreWait(3000);
    transport()->setMainVolume(100);
    transport()->setPauseFadeDuration(40);
    transport()->setCrossfadeDuration(3);
    // Each cue plays its passes, then hands over to the next.
    transport()->autoAdvance = true;
}

void TransportTransitionsTest::reach(From from)
{
    auto playA = [this] {
        QVERIFY(transport()->play(a, false));
        f.run(50);
        f.fake->position = 5000;
    };
    switch (from) {
    case From::Stopped:
        return;
    case From::PreWait:
        QVERIFY(transport()->play(w, false));
        QVERIFY(transport()->isPreWaitActive());
        return;
    case From::Playing:
        playA();
        return;
    case From::FadingToPause:
        playA();
        transport()->pause();
        f.fadeStep();
        return;
    case From::Paused:
        playA();
        transport()->setPauseFadeEnabled(false);
        transport()->pause();
        transport()->setPauseFadeEnabled(true);
        return;
    case From::FadingIn:
        reach(From::Paused);
        transport()->resume();
        return;
    case From::Crossfading:
        transport()->setCrossfadeEnabled(true);
        playA();
        QVERIFY(transport()->play(b, false));
        f.run(50);
        QVERIFY(f.fake->crossfading);
        return;
    case From::EndedSoundingOn:
        transport()->setCrossfadeEnabled(true);
        QVERIFY(transport()->play(a, true));
        f.fake->position = 17100;  // inside the last 3 s
        f.tick();
        QCOMPARE(transport()->getState(), AudioEngine::Stopped);
        QVERIFY(f.fake->playing);
        return;
    case From::HandoverLinedUp:
        QVERIFY(transport()->play(a, true));
        f.fake->position = 19500;  // inside the last second
        f.tick();
        QVERIFY(transport()->play(b, true));
        QCOMPARE(transport()->unheardCue(), b);
        return;
    case From::OutputHeld:
        playA();
        apply(Event::OutputLost);
        QVERIFY(transport()->hasOutputFailed());
        return;
    case From::FadeLinedUp:
        reach(From::EndedSoundingOn);
        f.fake->nextCueAhead = true;  // the fade begins at the region end
        QVERIFY(transport()->play(b, true));
        QCOMPARE(transport()->unheardCue(), b);
        return;
    case From::QueuedBehindMix:
        reach(From::Crossfading);
        QVERIFY(!transport()->play(s, false));
        return;
    case From::IntoLoopStart:
        transport()->setCrossfadeEnabled(true);
        playA();
        f.fake->position = 17000;  // the crossfade window of A's first pass opens
        f.tick();
        QVERIFY(f.fake->crossfading);
        return;
    case From::FadingToSilence:
        transport()->setCrossfadeEnabled(true);
        transport()->autoAdvance = false;
        playA();
        transport()->setLoopCounter(1);  // the last of A's passes
        f.fake->position = 17000;
        f.tick();
        QVERIFY(f.fake->mixToSilence);
        return;
    case From::CrossfadeDecoding:
        transport()->setCrossfadeEnabled(true);
        playA();
        QVERIFY(transport()->play(b, false));
        f.fake->crossfading = false;  // B's data is not there yet
        f.fake->crossfadeDecoding = true;
        f.fake->pendingCue = b;
        return;
    }
}

void TransportTransitionsTest::apply(Event event)
{
    switch (event) {
    case Event::Play:
        transport()->play(a, false);
        break;
    case Event::Pause:
        transport()->pause();
        break;
    case Event::Resume:
        transport()->resume();
        break;
    case Event::Next:
        transport()->play(b, false);
        break;
    case Event::Previous:
        transport()->play(s, false);
        break;
    case Event::Stop:
        transport()->stop();
        break;
    case Event::EndOfCue:
        // A's last pass (unless its end was counted already).
        transport()->setLoopCounter(std::max(transport()->loopCounter(), 1));
        [[fallthrough]];
    case Event::EndOfPass:
        // What plays runs to the end of its data.
        f.fake->advance(std::max<qint64>(f.fake->duration - f.fake->position, 0));
        f.tick();
        break;
    case Event::OutputLost:
        f.fake->playSucceeds = false;
        f.fake->reinitSucceeds = false;
        f.fake->playing = false;
        Q_EMIT f.fake->outputLost();
        break;
    case Event::OutputBack:
        f.fake->playSucceeds = true;
        f.fake->reinitSucceeds = true;
        QMetaObject::invokeMethod(transport()->findChild<OutputRecovery*>(), "onRetryTimer", Qt::DirectConnection);
        break;
    }
}

QString TransportTransitionsTest::observe() const
{
    auto name = [](const Cue* cue) { return cue ? cue->name() : QStringLiteral("-"); };
    const AudioEngine* t = f.transport.get();
    QString shown = QString::fromLatin1(QMetaEnum::fromType<AudioEngine::State>().valueToKey(t->getState()));
    shown += QLatin1Char(' ') + name(t->getCurrentCue());
    if (t->unheardCue())
        shown += QStringLiteral(" unheard=") + name(t->unheardCue());
    switch (t->handoverStage()) {
    case CueHandover::Stage::None:
        break;
    case CueHandover::Stage::EndAnnounced:
        shown += QStringLiteral(" [end announced]");
        break;
    case CueHandover::Stage::LinedUp:
        shown += QStringLiteral(" [lined up]");
        break;
    case CueHandover::Stage::AfterEnd:
        shown += QStringLiteral(" [after the end]");
        break;
    }
    if (t->isPreWaitActive())
        shown += QStringLiteral(" prewait");
    if (t->hasOutputFailed())
        shown += QStringLiteral(" held");
    QString heard = QStringLiteral("-");
    if (f.fake->playing) {
        heard = name(f.fake->loaded);
        if (f.fake->crossfading)
            heard += QLatin1Char('>') + (f.fake->mixToSilence ? QStringLiteral("silence") : name(f.fake->mixTarget));
    }
    return shown + QStringLiteral(" | heard ") + heard;
}

void TransportTransitionsTest::everyEventInEveryState_data()
{
    QTest::addColumn<From>("from");
    QTest::addColumn<Event>("event");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("finishes");  // CueManager is told the cue is over

    const QMetaEnum states = QMetaEnum::fromType<From>();
    const QMetaEnum events = QMetaEnum::fromType<Event>();
    // clang-format off
    const QStringList table = {
        // What is reported (state, current cue, marks, [the hand-over's stage]) | what sounds;
        // '*': the cue is over for the registry.
        // Stopped
        "Playing A | heard A",                       // Play
        "Stopped - | heard -",                       // Pause
        "Stopped - | heard -",                       // Resume
        "Playing B | heard B",                       // Next
        "Playing S | heard S",                       // Previous
        "*Stopped - | heard -",                      // Stop
        "Stopped - | heard -",                       // EndOfPass
        "Stopped - | heard -",                       // EndOfCue
        "Stopped - | heard -",                       // OutputLost
        "Stopped - | heard -",                       // OutputBack
        // PreWait
        "Playing A | heard A",                       // Play
        "Playing W prewait | heard -",               // Pause
        "Playing W prewait | heard -",               // Resume
        "Playing B | heard B",                       // Next
        "Playing S | heard S",                       // Previous
        "*Stopped - | heard -",                      // Stop
        "Playing W prewait | heard -",               // EndOfPass
        "Playing W prewait | heard -",               // EndOfCue
        "Playing W prewait held | heard -",          // OutputLost
        "Playing W prewait | heard -",               // OutputBack
        // Playing
        "Playing A | heard A",                       // Play
        "Playing A | heard A",                       // Pause
        "Playing A | heard A",                       // Resume
        "Playing B | heard B",                       // Next
        "Playing S | heard S",                       // Previous
        "*Stopped - | heard -",                      // Stop
        "Playing A | heard A",                       // EndOfPass
        "*Stopped A | heard -",                      // EndOfCue
        "Playing A held | heard -",                  // OutputLost
        "Playing A | heard A",                       // OutputBack
        // FadingToPause
        "Playing A | heard A",                       // Play
        "Paused A | heard -",                        // Pause
        "Playing A | heard A",                       // Resume
        "Playing B | heard B",                       // Next
        "Playing S | heard S",                       // Previous
        "*Stopped - | heard -",                      // Stop
        "Playing A | heard A",                       // EndOfPass
        "*Stopped A | heard -",                      // EndOfCue
        "Playing A held | heard -",                  // OutputLost
        "Playing A | heard A",                       // OutputBack
        // Paused
        "Playing A | heard A",                       // Play
        "Paused A | heard -",                        // Pause
        "Playing A | heard A",                       // Resume
        "Playing B | heard B",                       // Next
        "Playing S | heard S",                       // Previous
        "*Stopped - | heard -",                      // Stop
        "Paused A | heard -",                        // EndOfPass
        "Paused A | heard -",                        // EndOfCue
        "Paused A | heard -",                        // OutputLost
        "Paused A | heard -",                        // OutputBack
        // FadingIn
        "Playing A | heard A",                       // Play
        "Paused A | heard -",                        // Pause
        "Playing A | heard A",                       // Resume
        "Playing B | heard B",                       // Next
        "Playing S | heard S",                       // Previous
        "*Stopped - | heard -",                      // Stop
        "Playing A | heard A",                       // EndOfPass
        "*Stopped A | heard -",                      // EndOfCue
        "Playing A held | heard -",                  // OutputLost
        "Playing A | heard A",                       // OutputBack
        // Crossfading
        "Playing B | heard A>B",                     // Play
        "Playing B | heard A>B",                     // Pause
        "Playing B | heard A>B",                     // Resume
        "Playing B | heard A>B",                     // Next
        "Playing B | heard A>B",                     // Previous
        "*Stopped - | heard -",                      // Stop
        "Playing B | heard B",                       // EndOfPass
        "Playing B | heard B",                       // EndOfCue
        "Playing B held | heard -",                  // OutputLost
        "Playing B | heard A>B",                     // OutputBack
        // EndedSoundingOn
        "Playing A | heard A>A",                     // Play
        "Stopped A [end announced] | heard A",       // Pause
        "Stopped A [end announced] | heard A",       // Resume
        "Playing B | heard A>B",                     // Next
        "Playing S | heard A>S",                     // Previous
        "*Stopped - | heard -",                      // Stop
        "Stopped A [end announced] | heard A",       // EndOfPass
        "Stopped A [end announced] | heard A",       // EndOfCue
        "Stopped A [end announced] | heard -",       // OutputLost
        "Stopped A [end announced] | heard A",       // OutputBack
        // HandoverLinedUp
        "Playing A | heard A",                       // Play
        "Playing A unheard=B [after the end] | heard A", // Pause
        "Playing A unheard=B [after the end] | heard A", // Resume
        "Playing B | heard B",                       // Next
        "Playing S | heard S",                       // Previous
        "*Stopped - | heard -",                      // Stop
        "Playing B | heard B",                       // EndOfPass
        "Playing B | heard B",                       // EndOfCue
        "Playing A unheard=B [after the end] held | heard -", // OutputLost
        "Playing A unheard=B [after the end] | heard A", // OutputBack
        // OutputHeld
        "Playing A held | heard -",                  // Play
        "Paused A held | heard -",                   // Pause
        "Playing A held | heard -",                  // Resume
        "Playing B held | heard -",                  // Next
        "Playing S held | heard -",                  // Previous
        "*Stopped - | heard -",                      // Stop
        "Playing A held | heard -",                  // EndOfPass
        "Playing A held | heard -",                  // EndOfCue
        "Playing A held | heard -",                  // OutputLost
        "Playing A | heard A",                       // OutputBack
        // FadeLinedUp
        "Playing A | heard A",                       // Play
        "Playing A unheard=B [lined up] | heard A>B", // Pause
        "Playing A unheard=B [lined up] | heard A>B", // Resume
        "Playing B | heard A>B",                     // Next
        "Playing S | heard A>S",                     // Previous
        "*Stopped - | heard -",                      // Stop
        "Playing A unheard=B [lined up] | heard A>B", // EndOfPass
        "Playing A unheard=B [lined up] | heard A>B", // EndOfCue
        "Playing A unheard=B [lined up] held | heard -", // OutputLost
        "Playing A unheard=B [lined up] | heard A>B", // OutputBack
        // QueuedBehindMix
        "Playing B | heard A>B",                     // Play
        "Playing B | heard A>B",                     // Pause
        "Playing B | heard A>B",                     // Resume
        "Playing B | heard A>B",                     // Next
        "Playing B | heard A>B",                     // Previous
        "*Stopped - | heard -",                      // Stop
        "Playing S | heard B>S",                     // EndOfPass
        "Playing S | heard B>S",                     // EndOfCue
        "Playing B held | heard -",                  // OutputLost
        "Playing B | heard A>B",                     // OutputBack
        // IntoLoopStart
        "Playing A [end announced] | heard A>A",     // Play
        "Playing A [end announced] | heard A>A",     // Pause
        "Playing A [end announced] | heard A>A",     // Resume
        "Playing A [end announced] | heard A>A",     // Next
        "Playing A [end announced] | heard A>A",     // Previous
        "*Stopped - | heard -",                      // Stop
        "Playing A [end announced] | heard A",       // EndOfPass
        "Playing A [end announced] | heard A",       // EndOfCue
        "Playing A [end announced] held | heard -",  // OutputLost
        "Playing A [end announced] | heard A>A",     // OutputBack
        // FadingToSilence
        "Playing A [end announced] | heard A>silence", // Play
        "Playing A [end announced] | heard A>silence", // Pause
        "Playing A [end announced] | heard A>silence", // Resume
        "Playing A [end announced] | heard A>silence", // Next
        "Playing A [end announced] | heard A>silence", // Previous
        "*Stopped - | heard -",                      // Stop
        "*Stopped A | heard -",                      // EndOfPass
        "*Stopped A | heard -",                      // EndOfCue
        "Playing A [end announced] held | heard -",  // OutputLost
        "Playing A [end announced] | heard A>silence", // OutputBack
        // CrossfadeDecoding
        "Playing A | heard A>A",                     // Play
        "Playing B | heard A",                       // Pause
        "Playing B | heard A",                       // Resume
        "Playing B | heard B",                       // Next
        "Playing S | heard A>S",                     // Previous
        "*Stopped - | heard -",                      // Stop
        "Playing B | heard A",                       // EndOfPass
        "Playing B | heard A",                       // EndOfCue
        "Playing B held | heard -",                  // OutputLost
        "Playing B | heard A",                       // OutputBack
    };
    // clang-format on
    for (int i = 0; i < states.keyCount(); ++i) {
        for (int j = 0; j < events.keyCount(); ++j) {
            const QString cell = table.value(i * events.keyCount() + j);
            const bool finishes = cell.startsWith(QLatin1Char('*'));
            QTest::addRow("%s, %s", states.key(i), events.key(j))
                << From(states.value(i)) << Event(events.value(j)) << (finishes ? cell.mid(1) : cell) << finishes;
        }
    }
}

void TransportTransitionsTest::everyEventInEveryState()
{
    QFETCH(From, from);
    QFETCH(Event, event);
    QFETCH(QString, expected);
    QFETCH(bool, finishes);

    reach(from);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy finished(transport(), &AudioEngine::playbackFinished);
    apply(event);
    f.run(50);
    QCOMPARE(observe(), expected);
    QCOMPARE(!finished.isEmpty(), finishes);
}

QTEST_MAIN(TransportTransitionsTest)
#include "TransportTransitionsTest.moc"
