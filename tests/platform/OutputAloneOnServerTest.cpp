#include "platform/PulseAudioOutput.h"
#include "support/TestTiming.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

constexpr int kRate = PulseAudioOutput::kSampleRate;

// A constant level that counts the frames it renders and can go back to
// any of them, as the engine's renderer does for a rewrite.
struct Source {
    std::atomic<quint64> position{0};

    static void render(void* self, float* out, int frames)
    {
        std::fill(out, out + qint64(frames) * 2, 0.25f);
        static_cast<Source*>(self)->position += quint64(frames);
    }
    static bool active(void*) { return true; }
    static quint64 where(void* self) { return static_cast<Source*>(self)->position.load(); }
    static bool rewind(void* self, quint64 mark)
    {
        static_cast<Source*>(self)->position = mark;
        return true;
    }
    static bool canRewind(void*, quint64) { return true; }
};

}  // namespace

// The program's output alone on the server's default sink, as on a show
// machine where nothing else plays: a change made while it sounds (a
// crossfade, a cut, a gain) is written from the first frame the server
// still takes, and that must lie close to the frame being heard. On
// PipeWire the graph reads the stream in steps of the latency the stream
// asked for, and a change goes two steps beyond what was read: a stream
// that let its second of queue set that latency had the graph read 2048
// frames at a time, every change heard some 100 ms after it was made.
class OutputAloneOnServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void changeLandsCloseToTheEar_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::newRow("0.5 s after the start") << 500;
        QTest::newRow("3 s after the start") << 3000;
    }

    void changeLandsCloseToTheEar()
    {
        QFETCH(int, afterMs);
        Source source;
        PulseAudioOutput output;
        PulseAudioOutput::Rewinder rewinder;
        rewinder.mark = &Source::where;
        rewinder.rewind = &Source::rewind;
        rewinder.canRewind = &Source::canRewind;
        output.setRewinder(rewinder);
        QString error;
        QVERIFY2(output.open(QString(), &Source::render, &Source::active, nullptr, &source, &error, &Source::where),
                 qPrintable(error));
        QVERIFY2(output.start(&error), qPrintable(error));
        QTest::qWait(afterMs);

        // How far ahead of the frame heard a change made now begins, asked
        // every 10 ms for half a second: the median, so that one reading
        // between the server's timings does not decide.
        std::vector<qint64> leads;
        for (int i = 0; i < 50; ++i) {
            const qint64 heard = output.heardPosition();
            const qint64 rewrite = output.rewritePosition();
            if (heard >= 0 && rewrite >= 0)
                leads.push_back((rewrite - heard) * 1000 / kRate);
            QTest::qWait(10);
        }
        const int grantedMs = output.grantedBufferMs();
        output.close();
        qInfo() << "queue granted" << grantedMs << "ms";
        QVERIFY2(leads.size() >= 25, "the output did not tell where it is heard");
        std::nth_element(leads.begin(), leads.begin() + qsizetype(leads.size() / 2), leads.end());
        const qint64 median = leads[leads.size() / 2];
        qInfo() << "a change made now begins" << median << "ms after the frame heard";
        // A plain player's write is heard about a graph step or two later
        // than where it is read: some 15 ms.
        constexpr qint64 kBoundMs = 40 * TestTiming::kSlowdown;
        QVERIFY2(median <= kBoundMs,
                 qPrintable(QString("a change made now begins %1 ms after the frame heard (bound %2 ms)")
                                .arg(median)
                                .arg(kBoundMs)));
    }
};

QTEST_GUILESS_MAIN(OutputAloneOnServerTest)
#include "OutputAloneOnServerTest.moc"
