#include "audiofile/PcmBuffer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Every sample tells where it belongs, so a reader can check what it got.
float valueOf(qint64 frame, int channel)
{
    return float(frame % 100003) + (channel == 0 ? 0.0f : 0.5f);
}

}  // namespace

class PcmBufferTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void copiesAcrossChunkBoundaries();
    void readersSeeOnlyWrittenFramesWhileItGrows();
    void finalStateComesAfterTheLastFrame();
    void reservationsTrustNoAbsurdLength_data();
    void reservationsTrustNoAbsurdLength();
    void bufferLetsGoAtOnce_data();
    void bufferLetsGoAtOnce();
    void sixteenBitStorageTurnsFloatAtTheFirstOtherSample_data();
    void sixteenBitStorageTurnsFloatAtTheFirstOtherSample();
};

namespace {

// Resident memory of the process in kB under the given /proc/self/status key.
qint64 statusKb(const QByteArray& key)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}  // namespace

// The CPU time the calling thread has used, in µs.
qint64 threadCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void PcmBufferTest::bufferLetsGoAtOnce_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("a 30 s cue") << qint64(30);
    QTest::newRow("a 3-minute song") << qint64(180);
    QTest::newRow("a 76-minute recording") << qint64(76 * 60);
}

// Whoever lets go of a file's audio last (the GUI thread, when the operator's
// press replaces the cue, before the next one is started) does not spend
// its time freeing the pages, a few ms for a song and seconds for gigabytes;
// the memory still goes back.
void PcmBufferTest::bufferLetsGoAtOnce()
{
    QFETCH(qint64, seconds);
    PcmBuffer::prepareToLetGo();  // as the engine does when it is made
    const qint64 frames = seconds * PcmBuffer::kSampleRate;
    const qint64 bytes = frames * PcmBuffer::kChannels * qint64(sizeof(float));
    // A busy machine may interrupt the thread now and then (another core's
    // unmapping asks every core to drop the pages): the least of three tries
    // counts. Freeing the pages on this thread costs ms every time.
    qint64 leastUs = std::numeric_limits<qint64>::max();
    for (int attempt = 0; attempt < 3 && leastUs >= 1000; ++attempt) {
        const qint64 shmemBefore = statusKb("RssShmem:");
        auto buffer = std::make_shared<PcmBuffer>(frames);
        std::vector<float> block(size_t(PcmBuffer::kChunkFrames) * PcmBuffer::kChannels, 0.25f);
        for (qint64 written = 0; written < frames; written += PcmBuffer::kChunkFrames)
            buffer->append(block.data(), std::min(PcmBuffer::kChunkFrames, frames - written));
        buffer->finish(PcmBuffer::State::Complete);
        const qint64 held = statusKb("RssShmem:") - shmemBefore;
        QVERIFY2(held > bytes / 1024 / 2, qPrintable(QString::number(held)));  // in memory as the file's pages

        // The thread's own CPU time: a loaded machine that keeps it waiting
        // for a core adds none.
        const qint64 before = threadCpuUs();
        buffer.reset();
        leastUs = std::min(leastUs, threadCpuUs() - before);
        QTRY_VERIFY_WITH_TIMEOUT(statusKb("RssShmem:") - shmemBefore < std::max<qint64>(held / 8, 1024), 10000);
    }
    QVERIFY2(leastUs < 1000, qPrintable(QStringLiteral("let go with %1 us of the thread's own time").arg(leastUs)));
}

void PcmBufferTest::copiesAcrossChunkBoundaries()
{
    const qint64 frames = PcmBuffer::kChunkFrames * 2 + 100;
    std::vector<float> samples(size_t(frames) * 2);
    for (qint64 i = 0; i < frames; ++i) {
        samples[size_t(i) * 2] = valueOf(i, 0);
        samples[size_t(i) * 2 + 1] = valueOf(i, 1);
    }
    auto buffer = PcmBuffer::fromInterleaved(samples.data(), frames);
    QCOMPARE(buffer->frames(), frames);
    QCOMPARE(buffer->state(), PcmBuffer::State::Complete);
    QCOMPARE(buffer->byteSize(), frames * 8);

    std::vector<float> out(1000 * 2);
    const qint64 first = PcmBuffer::kChunkFrames - 500;
    QCOMPARE(buffer->copyFrames(first, 1000, out.data()), qint64(1000));
    for (qint64 i = 0; i < 1000; ++i) {
        QCOMPARE(out[size_t(i) * 2], valueOf(first + i, 0));
        QCOMPARE(out[size_t(i) * 2 + 1], valueOf(first + i, 1));
    }
    // Near the end only what is there.
    QCOMPARE(buffer->copyFrames(frames - 10, 1000, out.data()), qint64(10));
    QCOMPARE(buffer->copyFrames(frames, 10, out.data()), qint64(0));
    QCOMPARE(buffer->sample(frames - 1, 1), valueOf(frames - 1, 1));
}

void PcmBufferTest::readersSeeOnlyWrittenFramesWhileItGrows()
{
    // Starts with room for one chunk, so the chunk table is replaced several
    // times while the reader copies.
    auto buffer = std::make_shared<PcmBuffer>(0);
    const qint64 total = PcmBuffer::kChunkFrames * 40 + 123;
    std::atomic<bool> wrong{false};
    std::atomic<qint64> checked{0};

    std::thread reader([&] {
        std::vector<float> out(4096 * 2);
        qint64 position = 0;
        while (position < total && !wrong) {
            const qint64 n = buffer->copyFrames(position, 4096, out.data());
            for (qint64 i = 0; i < n; ++i) {
                if (out[size_t(i) * 2] != valueOf(position + i, 0) || out[size_t(i) * 2 + 1] != valueOf(position + i, 1))
                    wrong = true;
            }
            position += n;
            checked = position;
        }
    });

    std::vector<float> chunk(3000 * 2);
    qint64 written = 0;
    while (written < total) {
        const qint64 n = std::min<qint64>(3000, total - written);
        for (qint64 i = 0; i < n; ++i) {
            chunk[size_t(i) * 2] = valueOf(written + i, 0);
            chunk[size_t(i) * 2 + 1] = valueOf(written + i, 1);
        }
        buffer->append(chunk.data(), n);
        written += n;
    }
    buffer->finish(PcmBuffer::State::Complete);
    reader.join();
    QVERIFY(!wrong);
    QCOMPARE(checked.load(), total);
}

void PcmBufferTest::finalStateComesAfterTheLastFrame()
{
    // Whoever sees the final state sees every frame.
    for (int round = 0; round < 200; ++round) {
        auto buffer = std::make_shared<PcmBuffer>(0);
        std::vector<float> samples(size_t(5000) * 2, 0.25f);
        std::thread writer([&] {
            for (int i = 0; i < 10; ++i)
                buffer->append(samples.data(), 5000);
            buffer->finish(PcmBuffer::State::Complete);
        });
        while (buffer->isFilling()) {
        }
        QCOMPARE(buffer->frames(), qint64(50000));
        writer.join();
    }
}

void PcmBufferTest::reservationsTrustNoAbsurdLength_data()
{
    QTest::addColumn<qint64>("hintMs");
    QTest::addColumn<qint64>("fileBytes");
    QTest::addColumn<qint64>("expected");
    const qint64 fiveMinutes = qint64(44100) * 300;
    QTest::newRow("a 5-minute MP3") << qint64(300000) << qint64(7200000) << fiveMinutes;
    QTest::newRow("size unknown") << qint64(300000) << qint64(-1) << fiveMinutes;
    QTest::newRow("10^15 ms in a 40 kB file") << qint64(1000000000000000) << qint64(40000)
                                             << 40000 * PcmBuffer::kMaxFramesPerFileByte;
    QTest::newRow("10^15 ms, size unknown") << qint64(1000000000000000) << qint64(-1) << PcmBuffer::kMaxReserveFrames;
    QTest::newRow("largest value") << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max()
                                   << PcmBuffer::kMaxReserveFrames;
    QTest::newRow("negative") << qint64(-5) << qint64(1000) << qint64(0);
}

void PcmBufferTest::reservationsTrustNoAbsurdLength()
{
    QFETCH(qint64, hintMs);
    QFETCH(qint64, fileBytes);
    QFETCH(qint64, expected);
    const qint64 frames = PcmBuffer::plausibleFrames(PcmBuffer::msToFrames(hintMs), fileBytes);
    QCOMPARE(frames, expected);

    // Sized by the raw hint as well, nothing throws and the buffer works.
    const qint64 raw = PcmBuffer::msToFrames(hintMs);
    QVERIFY(raw >= 0);
    PcmBuffer buffer(raw);
    buffer.reserveFrames(raw);
    buffer.reserveFrames(std::numeric_limits<qint64>::max());
    const std::vector<float> samples(200, 0.5f);
    buffer.append(samples.data(), 100);
    QCOMPARE(buffer.frames(), qint64(100));
}

void PcmBufferTest::sixteenBitStorageTurnsFloatAtTheFirstOtherSample_data()
{
    QTest::addColumn<float>("other");
    QTest::addColumn<qint64>("at");
    // Neither a fraction of a 16-bit step, nor -0.0, nor 1.0 (one step past
    // the largest sample), nor NaN is a 16-bit sample.
    const qint64 midChunk = PcmBuffer::kChunkFrames * 2 + 777;
    QTest::newRow("a fraction, mid-chunk") << 0.25f + 1.0f / 65536.0f << midChunk;
    QTest::newRow("-0.0, mid-chunk") << -0.0f << midChunk;
    QTest::newRow("1.0, at a chunk's start") << 1.0f << PcmBuffer::kChunkFrames * 3;
    QTest::newRow("NaN, the first frame") << std::numeric_limits<float>::quiet_NaN() << qint64(0);
    QTest::newRow("none") << 0.5f << qint64(-1);
}

// Once a sample that is not an exact 16-bit value arrives, its chunk and all
// after it are held as float; every sample reads back bit for bit, also for
// a reader copying while the chunk changes under it.
void PcmBufferTest::sixteenBitStorageTurnsFloatAtTheFirstOtherSample()
{
    QFETCH(float, other);
    QFETCH(qint64, at);
    const qint64 total = PcmBuffer::kChunkFrames * 5 + 321;
    std::vector<float> samples(size_t(total) * 2);
    for (qint64 i = 0; i < total * 2; ++i)
        samples[size_t(i)] = float(int(i * 7919 % 65536) - 32768) / 32768.0f;
    if (at >= 0)
        samples[size_t(at) * 2 + 1] = other;

    auto buffer = std::make_shared<PcmBuffer>(0);
    buffer->setStorage(PcmBuffer::Storage::Exact16);
    std::atomic<bool> wrong{false};
    std::thread reader([&] {
        std::vector<float> out(3000 * 2);
        qint64 position = 0;
        while (position < total && !wrong) {
            const qint64 n = buffer->copyFrames(position, 3000, out.data());
            if (std::memcmp(out.data(), &samples[size_t(position) * 2], size_t(n) * 2 * sizeof(float)) != 0)
                wrong = true;
            position += n;
        }
    });
    for (qint64 written = 0; written < total;) {
        const qint64 n = std::min<qint64>(5000, total - written);
        buffer->append(&samples[size_t(written) * 2], n);
        written += n;
    }
    buffer->finish(PcmBuffer::State::Complete);
    reader.join();
    QVERIFY(!wrong);

    std::vector<float> out(samples.size());
    QCOMPARE(buffer->copyFrames(0, total, out.data()), total);
    QVERIFY(std::memcmp(out.data(), samples.data(), samples.size() * sizeof(float)) == 0);
    for (qint64 frame : {qint64(0), std::max<qint64>(at, 0), total - 1}) {
        const float one = buffer->sample(frame, 1);
        QVERIFY(std::memcmp(&one, &samples[size_t(frame) * 2 + 1], sizeof(float)) == 0);
    }
    const qint64 sixteenBitFrames = at < 0 ? total : at / PcmBuffer::kChunkFrames * PcmBuffer::kChunkFrames;
    QCOMPARE(buffer->byteSize(), sixteenBitFrames * 4 + (total - sixteenBitFrames) * 8);
}

QTEST_GUILESS_MAIN(PcmBufferTest)
#include "PcmBufferTest.moc"
