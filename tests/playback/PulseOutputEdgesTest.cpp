#include "audiofile/PcmBuffer.h"
#include "model/Cue.h"
#include "playback/PlaybackEngine.h"
#include "support/TestAudio.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;
// A cue whose left channel counts its frames ((frame + 1) / 2^21) and whose
// right channel holds a constant: right / kCode is the gain heard, left over
// right the frame heard, whatever the gain.
constexpr double kScale = 2097152.0;
constexpr float kCode = 0.25f;

QVector<float> positionCode(qint64 frames)
{
    QVector<float> samples(frames * 2);
    for (qint64 f = 0; f < frames; ++f) {
        samples[f * 2] = float(double(f + 1) / kScale);
        samples[f * 2 + 1] = kCode;
    }
    return samples;
}

// The null sink's monitor, read sample by sample as 32-bit float.
class Monitor {
public:
    ~Monitor() { stop(); }
    bool start(const char* source)
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = uint32_t(kRate / 100 * 8);  // 10 ms
        int error = 0;
        m_stream = pa_simple_new(nullptr, "edge test", PA_STREAM_RECORD, source, "monitor", &spec, nullptr, &attr, &error);
        if (!m_stream)
            return false;
        m_thread = std::thread([this] {
            std::vector<float> chunk(size_t(kRate / 100) * 2);
            int error = 0;
            while (!m_stop.load()) {
                if (pa_simple_read(m_stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0)
                    break;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
            }
        });
        return true;
    }
    void stop()
    {
        if (!m_stream)
            return;
        m_stop.store(true);
        m_thread.join();
        pa_simple_free(m_stream);
        m_stream = nullptr;
    }
    qint64 frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return qint64(m_samples.size() / 2);
    }
    std::vector<float> samples()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }

private:
    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<float> m_samples;
};

}  // namespace

// A stop, a pause and a cut on the PulseAudio output, heard at a private
// server's null sink monitor sample by sample. The output keeps half a second of
// rendered sound queued; a stop writes over it from the point being played,
// and the sound heard there must fall to silence over a few ms, not in one
// sample, and from what is heard, not from what was rendered ahead.
class PulseOutputEdgesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_codeFile;
    QString m_otherFile;

private Q_SLOTS:
    void initTestCase();
    void endsFallToSilenceFromWhatIsHeard_data();
    void endsFallToSilenceFromWhatIsHeard();

private:
    // Plays the cue, ends it that way and checks what the monitor heard;
    // empty when all holds, else what did not.
    QString tryWay(const QString& way);
};

void PulseOutputEdgesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("SDL_AUDIODRIVER", "pulseaudio");  // the output takes the server, not SDL's dummy driver
    // A float sink: the monitor hears the output's samples as they are.
    QProcess load;
    load.start("pactl", {"load-module", "module-null-sink", "sink_name=edge_float", "format=float32le", "rate=44100",
                         "channels=2", "sink_properties=device.description=EdgeFloat"});
    QVERIFY(load.waitForFinished(10000) && load.exitCode() == 0);
    m_codeFile = m_dir.filePath("code.wav");
    QVERIFY(TestAudio::writeWav(m_codeFile, positionCode(4 * kRate), kRate, 2, TestAudio::SampleFormat::Float32));
    // The cue that replaces it: on the left only, so the right channel still
    // shows the first cue's gain alone.
    QVector<float> other(4 * kRate * 2, 0.0f);
    for (qint64 f = 0; f < 4 * kRate; ++f)
        other[f * 2] = 0.3f;
    m_otherFile = m_dir.filePath("other.wav");
    QVERIFY(TestAudio::writeWav(m_otherFile, other, kRate, 2, TestAudio::SampleFormat::Float32));
}

void PulseOutputEdgesTest::endsFallToSilenceFromWhatIsHeard_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("stop") << "stop";
    QTest::newRow("pause without a fade, then resume") << "pause";
    QTest::newRow("another cue started over it") << "another cue";
}

QString PulseOutputEdgesTest::tryWay(const QString& way)
{
    Monitor monitor;
    if (!monitor.start("edge_float.monitor"))
        return QStringLiteral("the monitor could not be read");
    // A null sink nobody listened to renders seconds ahead at a time, and its
    // monitor gives nothing until that block has passed: what the output
    // plays meanwhile would not be heard here.
    if (!QTest::qWaitFor([&] { return monitor.frames() > kRate / 10; }, 5000))
        return QStringLiteral("the monitor gave nothing");
    qint64 endMadeMs = 0;  // how far the cue was rendered when the end was made
    {
        PlaybackEngine engine;
        engine.setOutputDevice("EdgeFloat");
        if (!QTest::qWaitFor([&] { return !engine.isOpeningDevice(); }, 10000))
            return QStringLiteral("the output did not open");
        // Known once opened: the first open asks whether a server is there.
        if (engine.outputLibrary() != QStringLiteral("libpulse"))
            return engine.outputLibrary();
        Cue cue(-1, "code", m_codeFile);
        cue.setDuration(4000);
        Cue other(-1, "other", m_otherFile);
        other.setDuration(4000);
        if (!engine.loadCue(&cue))
            return QStringLiteral("the cue did not load");
        engine.setVolume(1.0f);
        engine.play();
        if (!QTest::qWaitFor([&] { return engine.getPosition() > 1500; }, 10000))
            return QStringLiteral("the cue did not play");
        endMadeMs = engine.getPosition();
        // What the transport does for each.
        if (way == "stop") {
            engine.stop();
            engine.cutOutput();
        } else if (way == "pause") {
            engine.pause();
            engine.cutOutput();
            QTest::qWait(400);
            engine.play();
            QTest::qWait(600);
            engine.stop();
            engine.cutOutput();
        } else {
            engine.cutOutput();
            if (!engine.loadCue(&other))
                return QStringLiteral("the other cue did not load");
            engine.play();
            QTest::qWait(300);
            engine.stop();
            engine.cutOutput();
        }
        QTest::qWait(600);
    }
    monitor.stop();
    const std::vector<float> samples = monitor.samples();
    const qint64 frames = qint64(samples.size() / 2);
    auto left = [&](qint64 f) { return samples[size_t(f) * 2]; };
    auto right = [&](qint64 f) { return samples[size_t(f) * 2 + 1]; };
    auto frameHeard = [&](qint64 f) { return qint64(std::llround(double(left(f)) / double(right(f)) * kCode * kScale)) - 1; };

    qint64 first = 0;
    while (first < frames && right(first) == 0.0f)
        ++first;
    if (first >= frames)
        return QStringLiteral("the cue was not heard");
    // The end made here: the first silence of the cue (its right channel)
    // after a frame it had rendered shortly before (at most the output's
    // queue before it is heard). A busy machine may drop out elsewhere; that
    // is the output's other concern.
    const qint64 lateFrame = PcmBuffer::msToFrames(endMadeMs - 250);
    qint64 rampEnd = -1;
    for (qint64 f = first + 1; f < frames && rampEnd < 0; ++f)
        if (right(f) == 0.0f && right(f - 1) != 0.0f && frameHeard(f - 1) >= lateFrame)
            rampEnd = f;
    if (rampEnd <= first + kRate)
        return QStringLiteral("the cue did not play, then end");
    qint64 rampStart = rampEnd;
    while (rampStart > first && right(rampStart - 1) < kCode * 0.999f)
        --rampStart;
    qInfo() << way << "from full level to silence in" << rampEnd - rampStart << "frames, entered at gain"
            << right(rampStart) / kCode;

    // The gain heard does not step: it falls over the ramp (the monitor may
    // hear a span twice where the sink took new sound in at once, but the
    // gain runs on across it).
    float largest = 0.0f;
    for (qint64 f = rampStart - kRate / 20; f <= rampEnd; ++f)
        largest = std::max(largest, std::fabs(right(f) - right(f - 1)));
    if (largest > 1.5f * kCode / float(PlaybackRenderer::kEdgeFrames))
        return QString("the gain heard steps by %1 of full level where the cue ends").arg(largest / kCode);
    if (rampEnd - rampStart > kRate / 100)
        return QString("%1 ms from full level to silence").arg(double(rampEnd - rampStart) * 1000.0 / kRate);
    // The ramp carries on the frames that were heard, not the ones rendered
    // ahead of them.
    const qint64 lastFull = frameHeard(rampStart - 1);
    for (qint64 f = rampStart; f < rampEnd - 1; ++f)
        if (frameHeard(f) != lastFull + 1 + (f - rampStart))
            return QString("frame %1 heard %2 frames into the ramp, after frame %3 at full level")
                .arg(frameHeard(f))
                .arg(f - rampStart)
                .arg(lastFull);
    if (way == "pause") {
        // Resumed right after the last frame heard, the ramp's included. (The
        // resume's own ramp in may be heard from a little way into it: its
        // gain says how far, and so where it began.)
        qint64 resumed = rampEnd;
        while (resumed < frames && right(resumed) == 0.0f)
            ++resumed;
        if (resumed + 1 >= frames)
        return QStringLiteral("resumed + 1 < frames failed");
        const qint64 lastHeard = frameHeard(rampEnd - 1);
        const qint64 into = std::llround(double(right(resumed + 1)) / kCode * PlaybackRenderer::kDeclickFrames);
        const qint64 resumedAt = frameHeard(resumed + 1) - into;
        if (std::llabs(resumedAt - (lastHeard + 1)) > 2)
        return QString("resumed at frame %1 after %2").arg(resumedAt).arg(lastHeard);
    }
    return {};
}

void PulseOutputEdgesTest::endsFallToSilenceFromWhatIsHeard()
{
    QFETCH(QString, way);
    // The server takes a cut in when it gets the CPU: on a machine loaded
    // beyond its cores that may come after the ramp's place has played (the
    // output's overload concern, not the ramp's). A ramp heard whole in one
    // of three tries shows it; a cut without one never passes.
    QStringList tries;
    for (int i = 0; i < 3; ++i) {
        const QString failure = tryWay(way);
        if (failure.isEmpty())
            return;
        qInfo() << way << "try" << i + 1 << ":" << failure;
        tries << failure;
    }
    QFAIL(qPrintable(tries.join(QStringLiteral("; "))));
}

QTEST_GUILESS_MAIN(PulseOutputEdgesTest)
#include "PulseOutputEdgesTest.moc"
