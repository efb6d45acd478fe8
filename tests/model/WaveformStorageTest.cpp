/*
 * Tests the waveform blob codec and the database rows that hold it. A raw record is four
 * little-endian 32-bit header fields (magic, version, target, count) followed by count 16-bit
 * peaks scaled by 32767. The compressed form puts the raw length, as a big-endian 32-bit value,
 * before a zlib stream. Bad input must come back as an empty list with a logged warning. The
 * database slots all use one file opened in initTestCase before any other slot runs.
 */
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/WaveformStorage.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// The stored waveform blob: its exact bytes, the inputs it refuses, and the
// waveform rows of the database.
class WaveformStorageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void encodesTheExactBytes();
    void decodesWhatItEncoded();
    void emptyListIsAHeaderOnly();
    void badInputGivesEmptyList_data();
    void badInputGivesEmptyList();
    void forgedLengthPrefixAllocatesNothingHuge();
    void leadingZeroCountIsCapped_data();
    void leadingZeroCountIsCapped();
    void waveformRows();
    void quietStartIsStoredWithoutWarnings();

private:
    // Holds the database file for the whole run, since the DatabaseManager instance is initialized
    // on it only once.
    QTemporaryDir m_dir;
};

namespace {

// Builds a raw record by hand so the header can disagree with the data: count is written as given
// while exactly `values` peaks of 1000, 1001, ... follow.
QByteArray rawRecord(qint32 magic, qint32 version, qint32 target, qint32 count, int values)
{
    QByteArray out;
    for (qint32 v : {magic, version, target, count}) {
        char bytes[4];
        qToLittleEndian(v, bytes);
        out.append(bytes, 4);
    }
    for (int i = 0; i < values; ++i) {
        char bytes[2];
        qToLittleEndian<qint16>(qint16(1000 + i), bytes);
        out.append(bytes, 2);
    }
    return out;
}

}  // namespace

void WaveformStorageTest::initTestCase()
{
    QVERIFY(DatabaseManager::instance()->initialize(m_dir.filePath("waveforms.db")));
}

void WaveformStorageTest::encodesTheExactBytes()
{
    LogCapture log;
    const QByteArray record = WaveformStorage::encode({0.0f, 0.5f, 1.0f, 1.5f, -0.2f}, 2000);
    // Target 2000 is d0 07 00 00 and count is 5; 0.5 becomes 16383 (ff 3f), 1.0 becomes 32767, 1.5
    // is clamped to 32767 and -0.2 to 0.
    QCOMPARE(record.toHex(' '), QByteArray("45 56 41 57 01 00 00 00 d0 07 00 00 05 00 00 00 "
                                           "00 00 ff 3f ff 7f ff 7f 00 00"));
    // A quiet first value is the file's silence, no fault to report.
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));

    // Compressed form: big-endian raw length, then a zlib stream.
    const QByteArray blob = WaveformStorage::encodeCompressed({0.25f, 0.75f}, 2000);
    // 20 is the raw size: 16 header bytes plus two 2-byte peaks.
    QCOMPARE(qFromBigEndian<quint32>(blob.constData()), quint32(20));
    // The zlib stream must begin right after the 4-byte prefix, and 0x78 is the usual first byte
    // of a zlib header.
    QCOMPARE(quint8(blob[4]), quint8(0x78));
}

void WaveformStorageTest::decodesWhatItEncoded()
{
    int target = 0;
    const QList<float> values =
        WaveformStorage::decode(WaveformStorage::encode({0.0f, 0.5f, 1.0f, 1.5f, -0.2f}, 2000), &target);
    QCOMPARE(target, 2000);
    // Decoding divides each stored int16 by 32767, so clamped values come back as 1.0 and 0.0, and
    // 0.5 comes back slightly below 0.5.
    QCOMPARE(values, (QList<float>{0.0f, 16383.0f / 32767.0f, 1.0f, 1.0f, 0.0f}));

    QList<float> peaks;
    for (int i = 0; i < 2000; ++i)
        peaks << float(i % 97) / 96.0f;
    const QList<float> restored =
        WaveformStorage::decodeCompressed(WaveformStorage::encodeCompressed(peaks, 2000), &target);
    QCOMPARE(restored.size(), peaks.size());
    for (int i = 0; i < peaks.size(); ++i)
        QCOMPARE(restored[i], float(qint16(peaks[i] * 32767.0f)) / 32767.0f);
}

void WaveformStorageTest::emptyListIsAHeaderOnly()
{
    const QByteArray record = WaveformStorage::encode({}, 2000);
    QCOMPARE(record.size(), 16);
    LogCapture log;
    int target = 0;
    QVERIFY(WaveformStorage::decode(record, &target).isEmpty());
    // A zero count with zero peaks is a complete record, so no incomplete warning is logged, and
    // the target is still read from the header.
    QVERIFY(!log.contains("incomplete"));
    QCOMPARE(target, 2000);
}

void WaveformStorageTest::badInputGivesEmptyList_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("targetUntouched");

    QList<float> peaks;
    // Multiplying by 7919 scatters the peaks, so the stream does not compress into a handful of
    // bytes before the cut at 100.
    for (int i = 0; i < 2000; ++i)
        peaks << float((i * 7919) % 1000) / 1000.0f;
    const QByteArray good = WaveformStorage::encodeCompressed(peaks, 2000);
    QTest::newRow("empty raw") << QByteArray() << false << "WaveformStorage::decode: empty data" << true;
    QTest::newRow("empty blob") << QByteArray() << true << "WaveformStorage::decodeCompressed: empty data" << true;
    QTest::newRow("wrong magic") << rawRecord(0x12345678, 1, 2000, 0, 0) << false
                                 << "WaveformStorage::decode: invalid magic number, got 305419896" << true;
    QTest::newRow("version 2") << rawRecord(WaveformStorage::kMagic, 2, 2000, 0, 0) << false
                               << "WaveformStorage::decode: unsupported version 2" << true;
    // Once the header passes, the target is already set before the peaks are checked, so
    // targetUntouched is false: 2000 peaks are announced but only 1000 follow.
    QTest::newRow("short values") << rawRecord(WaveformStorage::kMagic, 1, 2000, 2000, 1000) << false
                                  << "Waveform decode incomplete: expected 2000 got 1000" << false;
    // A negative count reads no peaks, hence "got 0".
    QTest::newRow("negative count") << rawRecord(WaveformStorage::kMagic, 1, 2000, -5, 3) << false
                                    << "Waveform decode incomplete: expected -5 got 0" << false;
    QTest::newRow("huge count") << rawRecord(WaveformStorage::kMagic, 1, 2000, 0x7fffffff, 2) << false
                                << "Waveform decode incomplete" << false;
    // Only the magic survives, and the missing version field is reported as version 0.
    QTest::newRow("header cut") << rawRecord(WaveformStorage::kMagic, 1, 2000, 5, 0).left(4) << false
                                << "unsupported version 0" << true;
    QTest::newRow("truncated blob") << good.left(100) << true
                                    << "WaveformStorage::decodeCompressed: decompression failed, data size: 100" << true;
    // The prefix claims 4096 raw bytes, but what follows is not a zlib stream.
    QTest::newRow("not zlib") << QByteArray("\x00\x00\x10\x00garbage-garbage", 19) << true << "decompression failed"
                              << true;
}

void WaveformStorageTest::badInputGivesEmptyList()
{
    QFETCH(QByteArray, blob);
    QFETCH(bool, compressed);
    QFETCH(QString, warning);
    QFETCH(bool, targetUntouched);
    LogCapture log;
    // -7 is a sentinel that no header here carries, so it shows whether decode wrote the target.
    int target = -7;
    const QList<float> values = compressed ? WaveformStorage::decodeCompressed(blob, &target)
                                           : WaveformStorage::decode(blob, &target);
    QVERIFY(values.isEmpty());
    QVERIFY2(log.contains(warning), qPrintable(log.lines().join('\n')));
    if (targetUntouched)
        QCOMPARE(target, -7);
}

void WaveformStorageTest::forgedLengthPrefixAllocatesNothingHuge()
{
    // A blob from a project file claiming 4 GB of raw data.
    QByteArray forged = WaveformStorage::encodeCompressed({0.5f}, 2000);
    // Overwrites the length prefix with nearly 4 GB; only the failure and its warning are checked.
    qToBigEndian<quint32>(0xfffffff0u, forged.data());
    LogCapture log;
    int target = 0;
    QVERIFY(WaveformStorage::decodeCompressed(forged, &target).isEmpty());
    QVERIFY(log.contains("decompression failed"));
}

void WaveformStorageTest::leadingZeroCountIsCapped_data()
{
    QTest::addColumn<int>("zeros");
    QTest::addColumn<int>("peaks");
    QTest::addColumn<int>("logged");
    // 150 leading zeros report the cap of 100, an all-zero list of 3 reports 3, and no leading
    // zero reports 0.
    QTest::newRow("150 zeros") << 150 << 10 << 100;
    QTest::newRow("only 3 zeros") << 3 << 0 << 3;
    QTest::newRow("none") << 0 << 10 << 0;
}

void WaveformStorageTest::leadingZeroCountIsCapped()
{
    QFETCH(int, zeros);
    QFETCH(int, peaks);
    QFETCH(int, logged);
    QList<float> list(zeros, 0.0f);
    list.append(QList<float>(peaks, 0.5f));
    QCOMPARE(WaveformStorage::countLeadingZeros(list), logged);
}

void WaveformStorageTest::quietStartIsStoredWithoutWarnings()
{
    // A file that starts with a few ms of silence: stored and read back as
    // it is, and no line claims that anything is wrong.
    Cue cue(-1, "quiet start", "/nowhere/quiet.wav");
    QVERIFY(cue.saveToDatabase(false));
    // 0.0005 is stored as 16 out of 32767, yet four leading zeros are expected below, so
    // countLeadingZeros counts values this small as silence.
    QList<float> peaks{0.0f, 0.0f, 0.0005f, 0.0f};
    peaks.append(QList<float>(1996, 0.5f));
    LogCapture log;
    DatabaseManager* db = DatabaseManager::instance();
    QVERIFY(db->saveWaveformDataCompressed(cue.id(), 2000, peaks));
    QList<float> loaded;
    QVERIFY(db->loadWaveformDataCompressed(cue.id(), loaded, nullptr));
    QCOMPARE(loaded.size(), peaks.size());
    QCOMPARE(WaveformStorage::countLeadingZeros(loaded), 4);
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
}

void WaveformStorageTest::waveformRows()
{
    DatabaseManager* db = DatabaseManager::instance();
    Cue cue(-1, "wave", "/nowhere/wave.wav");
    QVERIFY(cue.saveToDatabase(false));
    const int id = cue.id();

    QList<float> kept{0.5f};
    int target = 1;
    // With no row, load returns false and leaves the caller's list as it was.
    QVERIFY(!db->loadWaveformDataCompressed(id, kept, &target));  // no row
    QCOMPARE(kept, QList<float>{0.5f});

    QVERIFY(db->saveWaveformDataCompressed(id, 2000, {0.1f, 0.2f}));
    // The second save replaces the row, so three peaks load, not two or five.
    QVERIFY(db->saveWaveformDataCompressed(id, 2000, {0.3f, 0.4f, 0.5f}));  // replaces
    QList<float> loaded;
    QVERIFY(db->loadWaveformDataCompressed(id, loaded, &target));
    QCOMPARE(loaded.size(), 3);
    QCOMPARE(target, 2000);

    // Stores bytes that are not a compressed blob; loading them fails and clears the output list.
    QVERIFY(db->insertWaveformData(id, 2000, QByteArray("corrupt")));
    QVERIFY(!db->loadWaveformDataCompressed(id, loaded, &target));
    QVERIFY(loaded.isEmpty());

    QVERIFY(!db->insertWaveformData(999999, 2000, QByteArray("x")));  // no such cue

    QVERIFY(db->hasWaveformData(id));
    // Deleting the cue also removes its waveform row.
    QVERIFY(cue.deleteFromDatabase());
    QVERIFY(!db->hasWaveformData(id));
}

QTEST_GUILESS_MAIN(WaveformStorageTest)
#include "WaveformStorageTest.moc"
