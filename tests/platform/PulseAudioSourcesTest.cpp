/*
 * Checks what PulseAudioSources::query reports from the sound server the environment points at: no
 * capture devices for a sink's monitor, a null source listed by its description, one entry per
 * playing process with its own id in the server's order, this process's own stream left out, and a
 * quick answer when no server listens. Players are started as paplay processes, and the tests poll
 * pactl or the query until the server lists them.
 */
#include "platform/PulseAudioSources.h"
#include "support/TestAudio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <pulse/simple.h>

#include <memory>

// What the sound server offers to record from, read from a private server
// whose only output is a null sink.
class PulseAudioSourcesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_tone;

    static quint32 self() { return quint32(QCoreApplication::applicationPid()); }

    // Returns pactl's trimmed standard output without looking at its exit status, so a failed
    // command yields an empty string.
    static QString pactl(const QStringList& arguments)
    {
        QProcess process;
        process.start("pactl", arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    std::unique_ptr<QProcess> play()
    {
        auto process = std::make_unique<QProcess>();
        process->start("paplay", {m_tone});
        return process;
    }

    // Until the server lists what was started (or 5 s).
    static int sinkInputCount()
    {
        // One line per playing stream in the short listing, so the count is the number of streams
        // the server holds.
        return int(pactl({"list", "short", "sink-inputs"}).split('\n', Qt::SkipEmptyParts).size());
    }

    // Polls every 50 ms for up to 5 s and returns the last list even if done never held.
    static RecordingSourceList queryUntil(const std::function<bool(const RecordingSourceList&)>& done)
    {
        RecordingSourceList list;
        QElapsedTimer clock;
        clock.start();
        do {
            list = PulseAudioSources::query(self());
            if (done(list))
                break;
            QTest::qWait(50);
        } while (clock.elapsed() < 5000);
        return list;
    }

    static int countNamed(const RecordingSourceList& list, const QString& name)
    {
        return int(std::count_if(list.applications.cbegin(), list.applications.cend(),
                                 [&](const AudioSessionProcess& app) { return app.name == name; }));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_tone = m_dir.filePath("tone.wav");
        TestAudio::WavSpec spec;
        // Three seconds keeps both players sounding while the listing is polled.
        spec.seconds = 3.0;
        spec.amplitude = 0.2;
        QVERIFY(TestAudio::writeWav(m_tone, spec));
    }

    void monitorsAreNoCaptureDevices()
    {
        const RecordingSourceList list = PulseAudioSources::query(self());
        QVERIFY(list.serverReachable);
        QCOMPARE(list.captureDevices, QStringList());  // the null sink has only its monitor
        QCOMPARE(list.applications.size(), 0);
    }

    void captureDevicesByDescription()
    {
        // load-module prints the new module's index, so an empty answer means the source was not
        // made.
        const QString module = pactl({"load-module", "module-null-source", "source_name=corvelle_mic",
                                      "description=Stage_Mic"});
        QVERIFY(!module.isEmpty());
        const RecordingSourceList list = PulseAudioSources::query(self());
        // Unloaded before the comparison, so a failed check does not leave the source in later
        // tests' lists.
        pactl({"unload-module", module});
        QCOMPARE(list.captureDevices, QStringList{"Stage_Mic"});
    }

    void programsPlayingSound()
    {
        // The second program starts only once the server holds the first's
        // stream, so "first" is first in the server's order too.
        auto first = play();
        QVERIFY(first->waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(sinkInputCount(), 1, 5000);
        auto second = play();
        QVERIFY(second->waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(sinkInputCount(), 2, 5000);
        // paplay is pacat under another name; the server knows the executable.
        const RecordingSourceList list = queryUntil([](const RecordingSourceList& l) {
            // Waits for both entries and for the first to carry the executable's name.
            return l.applications.size() == 2 && l.applications.first().name == "pacat";
        });
        // Two programs of one name: two entries, each with its own process id.
        QCOMPARE(countNamed(list, "pacat"), 2);
        QCOMPARE(list.applications.first().pid, quint32(first->processId()));
        QCOMPARE(list.applications.last().pid, quint32(second->processId()));
        first->kill();
        second->kill();
        first->waitForFinished();
        second->waitForFinished();
    }

    // This program's own playback (the preview) is no source.
    void ownStreamsAreLeftOut()
    {
        pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "sources test", PA_STREAM_PLAYBACK, nullptr, "own", &spec,
                                          nullptr, nullptr, &error);
        QVERIFY(stream);
        // 17640 bytes of 16-bit stereo are 4410 frames, 0.1 s; writing them makes the server hold
        // this process's stream while both queries run.
        const QByteArray silence(44100 * 4 / 10, '\0');
        pa_simple_write(stream, silence.constData(), size_t(silence.size()), &error);
        // A pid of 0 excludes nothing, so the own stream appears there and not in the query that
        // excludes self().
        const RecordingSourceList mine = PulseAudioSources::query(0);  // nothing excluded
        const RecordingSourceList others = PulseAudioSources::query(self());
        pa_simple_free(stream);
        QCOMPARE(mine.applications.size(), 1);
        QCOMPARE(mine.applications.first().pid, self());
        QCOMPARE(others.applications.size(), 0);
    }

    void noServerAnswersAtOnce()
    {
        const QByteArray server = qgetenv("PULSE_SERVER");
        // A socket path inside the temporary folder where no server listens.
        qputenv("PULSE_SERVER", "unix:" + m_dir.filePath("no-server").toLocal8Bit());
        QElapsedTimer clock;
        clock.start();
        const RecordingSourceList list = PulseAudioSources::query(self(), 2000);
        const qint64 took = clock.elapsed();
        // Restored before the checks, so a failing check does not leave later tests pointing
        // nowhere.
        qputenv("PULSE_SERVER", server);
        QVERIFY(!list.serverReachable);
        QVERIFY(list.captureDevices.isEmpty() && list.applications.isEmpty());
        QVERIFY2(took < 1500, qPrintable(QString::number(took)));  // refused, not timed out
    }
};

QTEST_GUILESS_MAIN(PulseAudioSourcesTest)
#include "PulseAudioSourcesTest.moc"
