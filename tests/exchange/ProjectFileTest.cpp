/*
 * Tests project files (.crv JSON), M3U8 lists and dropped files against the fixture's database and
 * cue registry. It checks a full export and import round trip, the keys the writer leaves out, and
 * what the reader refuses, rounds, clamps and resolves. It also covers waveform blobs, names and
 * paths kept inside their folder, export failures and the names given to copied audio. Finally it
 * tests the import pipeline: its work off the GUI thread, cancellation, atomicity if the process
 * is killed, how much it writes, and its status counts. Several tests replace GuiThreadSlices'
 * clock and ImportRowWriter's row pause, and restore both before they assert anything.
 */
#include "ExchangeFixture.h"
#include "FakeExportUi.h"
#include "exchange/DroppedFilesImport.h"
#include "exchange/GuiThreadSlices.h"
#include "exchange/ImportInParts.h"
#include "model/ImportRowWriter.h"
#include "exchange/M3U8PlaylistIO.h"
#include "exchange/ProjectFileIO.h"
#include "exchange/ProjectFileReader.h"
#include "model/UnfinishedImport.h"
#include "model/WaveformStorage.h"
#include "support/LogCapture.h"
#include "support/TestAudio.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QJsonObject>
#include <QtEndian>
#include <QSqlDriver>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

// Project files: a playlist written and read back into a new playlist with
// every cue field, envelope and waveform equal; what the writer leaves out;
// what the reader refuses, rounds and resolves; hostile waveform blobs;
// names and paths that try to leave their folder; file drops.
class ProjectFileTest : public QObject {
    Q_OBJECT

private:
    // Fresh database, cue registry f.cues and temporary folder for each test, reset by init.
    ExchangeFixture f;
    // The cues makeRichPlaylist added, in playlist order; init clears the list so no test sees
    // another test's pointers.
    QList<Cue*> m_cues;
    // Id of the playlist made by makeRichPlaylist or roundTripChangesNothing, or -1 until one is
    // made.
    int m_playlist = -1;

    void makeRichPlaylist();
    QByteArray writeFile(const QString& name, const QByteArray& bytes);
    std::vector<std::unique_ptr<Cue>> loadPlaylist(int playlistId);
    QJsonObject baseCue() const;

private Q_SLOTS:
    void initTestCase();
    void init();
    void roundTrip_data();
    void roundTrip();
    void writerLeavesOutDefaults_data();
    void writerLeavesOutDefaults();
    void readerRefuses_data();
    void readerRefuses();
    void cueTable_data();
    void cueTable();
    void hostileWaveform_data();
    void hostileWaveform();
    void namesStayInsideTheFolder();
    void exportFailures();
    void audioCopyNames();
    void dropsImportProjectsThenLists();
    void hostileValuesAreBroughtIntoRange();
    void cancelledImportLeavesNothing_data();
    void cancelledImportLeavesNothing();
    void importsLeaveTheDatabaseWorkOffTheGuiThread_data();
    void importsLeaveTheDatabaseWorkOffTheGuiThread();
    void aSaveDuringAnImportWaitsForARowNotAPart();
    void killedImportLeavesNothing_data();
    void killedImportLeavesNothing();
    void importWritesAboutWhatItStores_data();
    void importWritesAboutWhatItStores();
    void roundTripChangesNothing_data();
    void roundTripChangesNothing();
    void statusCountsTheStoredCues();
    void panEnvelopeLeftOutStaysOff();
};

void ProjectFileTest::initTestCase()
{
    QVERIFY(f.initDatabase());
}

void ProjectFileTest::init()
{
    f.reset();
    m_cues.clear();
    m_playlist = -1;
}

// Writes the bytes into the fixture folder and returns them unchanged. Whether the file opened is
// not checked, so a failed write shows up only as a failing import.
QByteArray ProjectFileTest::writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(f.path(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return bytes;
}

// Builds new Cue objects from the stored rows, in the order getPlaylistSongIds gives. Comparisons
// therefore see what the database holds, not the registry's objects in memory.
std::vector<std::unique_ptr<Cue>> ProjectFileTest::loadPlaylist(int playlistId)
{
    QList<int> ids;
    f.db()->getPlaylistSongIds(playlistId, ids);
    std::vector<std::unique_ptr<Cue>> loaded;
    for (int id : ids) {
        auto cue = std::make_unique<Cue>();
        cue->loadFromDatabase(id);
        loaded.push_back(std::move(cue));
    }
    return loaded;
}

// Makes three cues on real WAV files, with durations of 10000, 10001 and 10002 ms. The first has
// every setting away from its default, plus both envelopes and a waveform; the second has its
// fades off and a loop to its end; the third keeps its defaults. Each cue is saved after its
// setters run, so the stored rows carry the values that roundTrip loads back as the originals.
void ProjectFileTest::makeRichPlaylist()
{
    // The second argument is the play mode; roundTrip expects 4 back on the imported playlist.
    m_playlist = f.newPlaylist("Gala 2026", 4);
    for (int i = 0; i < 3; ++i) {
        const QString path = f.path(QString("audio/track%1.wav").arg(i));
        QDir().mkpath(f.path("audio"));
        QVERIFY(TestAudio::writeWav(path, TestAudio::WavSpec{}));
        m_cues.append(f.addCue(m_playlist, path, 10000 + i));
    }
    Cue* a = m_cues[0];
    a->setAlias("Opening, part 1");
    a->setRemark("cue the lights");
    a->setColor("#5a3a3a");
    a->setPreWait(1500);
    a->setLoopCount(0);
    a->setVolumeA(29);
    a->setVolumeB(71);
    a->setVolumeChoose(1);
    a->setFadeDurations(1001, 2999);
    a->setFadeEnabled(true);
    a->setLoopRange(1001, 7003, true);
    a->setEnvelopeEnabled(true);
    // Point times such as 2501 ms check that milliseconds survive the seconds the file carries.
    a->setVolumeEnvelope({0, 2501, 10000}, {1.0, 0.33, 0.0});
    a->setPanEnvelopeEnabled(true);
    a->setPanEnvelope({0, 4999, 10000}, {-1.0, 0.25, 1.0});
    a->saveToDatabase(true);
    QList<float> peaks;
    // 2000 peaks cycle from 0.00 to 0.99 and are stored with a target of 2000 points; only this
    // cue has a waveform.
    for (int k = 0; k < 2000; ++k)
        peaks.append(float(k % 100) / 100.0f);
    QVERIFY(f.db()->saveWaveformDataCompressed(a->id(), 2000, peaks));

    Cue* b = m_cues[1];  // fades switched off, times kept
    b->setFadeDurations(1500, 500);
    b->setFadeEnabled(false);
    b->setLoopRange(3000, 10001, true);  // runs to the end of its file
    b->setVolumeA(100);
    b->setVolumeB(100);
    b->saveToDatabase(true);

    Cue* c = m_cues[2];  // everything at its default
    c->setVolumeA(100);
    c->setVolumeB(100);
    c->setFadeDurations(0, 0);
    c->saveToDatabase(true);
}

// The project is written with and without copies of its audio files.
void ProjectFileTest::roundTrip_data()
{
    QTest::addColumn<bool>("includeAudio");
    QTest::newRow("without audio") << false;
    QTest::newRow("with audio") << true;
}

// Writes the playlist out and imports it as a new playlist. The test then compares every cue
// field, the envelopes when they are switched on, and the waveform blob and target, one cue at a
// time in playlist order.
void ProjectFileTest::roundTrip()
{
    QFETCH(bool, includeAudio);
    makeRichPlaylist();
    const QString folder = f.makeFolder("export");
    FakeExportUi ui;
    QList<PlaylistGroup> records;
    f.db()->loadAllPlaylistGroups(records);
    QVERIFY(ProjectFileIO::exportProject(folder, "Gala 2026", m_playlist, includeAudio, records, ui, f.cues.get()));
    QVERIFY(ui.messages.isEmpty());
    // With audio, the project gets its own folder named after the playlist, with the copies in
    // CUESOUND; without audio, the .crv lies directly in the chosen folder.
    const QString project = includeAudio ? folder + "/Gala 2026/Gala 2026.crv" : folder + "/Gala 2026.crv";
    QVERIFY(QFile::exists(project));
    if (includeAudio) {
        QCOMPARE(QDir(folder + "/Gala 2026/CUESOUND").entryList(QDir::Files),
                 QStringList({"track0.wav", "track1.wav", "track2.wav"}));
        // The folder travels: move it and read it from there.
        QVERIFY(QDir().rename(folder + "/Gala 2026", f.path("moved")));
    }
    // After the move, the CUESOUND paths can only resolve against the folder the .crv is read
    // from.
    const QString readFrom = includeAudio ? f.path("moved/Gala 2026.crv") : project;

    // This is the two-argument import, without the registry.
    const PlaylistImportResult result = ProjectFileIO::importProject(readFrom, ui);
    QVERIFY(result.succeeded());
    QVERIFY(result.playlistId != m_playlist);
    // The status counts the three cues stored.
    QCOMPARE(result.statusText, QString("成功导入播放列表: Gala 2026 (3个Cue)"));
    QVERIFY(ui.messages.isEmpty());
    QList<PlaylistGroup> after;
    f.db()->loadAllPlaylistGroups(after);
    const auto imported = std::find_if(after.begin(), after.end(), [&](auto& g) { return g.id == result.playlistId; });
    QVERIFY(imported != after.end());
    QCOMPARE(imported->name, QString("Gala 2026"));
    QCOMPARE(imported->playMode, 4);

    const auto copies = loadPlaylist(result.playlistId);
    QCOMPARE(qsizetype(copies.size()), m_cues.size());
    for (int i = 0; i < m_cues.size(); ++i) {
        Cue original;
        QVERIFY(original.loadFromDatabase(m_cues[i]->id()));
        const Cue& copy = *copies[i];
        QVERIFY(copy.id() != original.id());
        // With audio, each path points into the moved folder's CUESOUND under the file's own name;
        // without audio, the absolute original path is kept.
        const QString expectedPath = includeAudio ? QDir(f.path("moved")).absolutePath() + "/CUESOUND/"
                + QFileInfo(original.filePath()).fileName()
                                                  : original.filePath();
        QCOMPARE(copy.filePath(), expectedPath);
        QCOMPARE(copy.name(), original.name());
        QCOMPARE(copy.alias(), original.alias());
        QCOMPARE(copy.remark(), original.remark());
        QCOMPARE(copy.color(), original.color());
        QCOMPARE(copy.durationMs(), original.durationMs());
        QCOMPARE(copy.preWaitMs(), original.preWaitMs());
        QCOMPARE(copy.loopCount(), original.loopCount());
        QCOMPARE(copy.volumeA(), original.volumeA());
        QCOMPARE(copy.volumeB(), original.volumeB());
        QCOMPARE(copy.volumeChoose(), original.volumeChoose());
        QCOMPARE(copy.fadeEnabled(), original.fadeEnabled());
        QCOMPARE(copy.fadeInMs(), original.fadeInMs());
        QCOMPARE(copy.fadeOutMs(), original.fadeOutMs());
        QCOMPARE(copy.loopStartMs(), original.loopStartMs());
        QCOMPARE(copy.loopEndMs(), original.loopEndMs());
        QCOMPARE(copy.envelopeEnabled(), original.envelopeEnabled());
        QCOMPARE(copy.panEnvelopeEnabled(), original.panEnvelopeEnabled());
        if (original.envelopeEnabled()) {
            QCOMPARE(copy.envelopeTimes(), original.envelopeTimes());
            QCOMPARE(copy.envelopeGains(), original.envelopeGains());
        }
        if (original.panEnvelopeEnabled()) {
            QCOMPARE(copy.panEnvelopeTimes(), original.panEnvelopeTimes());
            QCOMPARE(copy.panEnvelopePositions(), original.panEnvelopePositions());
        }
        // Only the first cue has a waveform. For the others both loads must fail, leaving empty
        // blobs and zero targets that still compare equal.
        QByteArray originalBlob, copiedBlob;
        int originalTarget = 0, copiedTarget = 0;
        const bool hadWaveform = f.db()->loadWaveformData(original.id(), originalBlob, &originalTarget);
        QCOMPARE(f.db()->loadWaveformData(copy.id(), copiedBlob, &copiedTarget), hadWaveform);
        QCOMPARE(copiedBlob, originalBlob);
        QCOMPARE(copiedTarget, originalTarget);
    }
}

// Each row changes one setting of a cue that is otherwise at its defaults, and lists the keys it
// adds to the five that are always written.
void ProjectFileTest::writerLeavesOutDefaults_data()
{
    using Setup = std::function<void(Cue&)>;
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("extraKeys");
    QTest::newRow("defaults") << Setup([](Cue&) {}) << QStringList{};
    // Volume A writes both "volume" and "volumeA".
    QTest::newRow("volume A") << Setup([](Cue& c) { c.setVolumeA(80); }) << QStringList{"volume", "volumeA"};
    QTest::newRow("volume B") << Setup([](Cue& c) { c.setVolumeB(10); }) << QStringList{"volumeB"};
    QTest::newRow("choice B") << Setup([](Cue& c) { c.setVolumeChoose(1); }) << QStringList{"volumeChoose"};
    QTest::newRow("endless") << Setup([](Cue& c) { c.setLoopCount(0); }) << QStringList{"playCount"};
    QTest::newRow("pre-wait") << Setup([](Cue& c) { c.setPreWait(500); }) << QStringList{"preWait"};
    QTest::newRow("fade switch") << Setup([](Cue& c) { c.setFadeEnabled(true); }) << QStringList{"fadeEnabled"};
    QTest::newRow("fade times") << Setup([](Cue& c) { c.setFadeDurations(1, 2); }) << QStringList{"fadeIn", "fadeOut"};
    // Only the loop bound that differs from 0 or from the length is written.
    QTest::newRow("loop start") << Setup([](Cue& c) { c.setLoopRange(2500, 10000, true); }) << QStringList{"start"};
    QTest::newRow("loop end") << Setup([](Cue& c) { c.setLoopRange(0, 7000, true); }) << QStringList{"end"};
    QTest::newRow("texts") << Setup([](Cue& c) {
        c.setAlias("a");
        c.setRemark("r");
        c.setColor("#4a5a6a");
    }) << QStringList{"alias", "color", "remark"};
    // An envelope that is switched on writes its key even without points.
    QTest::newRow("envelope switched on") << Setup([](Cue& c) { c.setEnvelopeEnabled(true); })
                                          << QStringList{"volumeEnvelope"};
    // Pan points on a pan envelope that is switched off add no key.
    QTest::newRow("pan points but switched off") << Setup([](Cue& c) { c.setPanEnvelope({0, 1}, {0.0, 1.0}); })
                                                 << QStringList{};
}

void ProjectFileTest::writerLeavesOutDefaults()
{
    using Setup = std::function<void(Cue&)>;
    QFETCH(Setup, setup);
    QFETCH(QStringList, extraKeys);
    // The cue is made with id 7 and then set to the values the writer treats as defaults: both
    // volumes 100, no fades, and a loop over the whole 10000 ms.
    Cue cue(7, "n", "/m/n.wav");
    cue.setDuration(10000);
    cue.setVolumeA(100);
    cue.setVolumeB(100);
    cue.setFadeDurations(0, 0);
    cue.setLoopRange(0, 10000, true);
    setup(cue);
    cue.clearDirty();
    // The expected keys are sorted, since QJsonObject::keys() returns its keys in sorted order.
    QStringList expected = QStringList{"cueId", "duration", "filePath", "name", "rowIndex"} + extraKeys;
    expected.sort();
    // Row index 3, an empty map of copied files, and no audio.
    const QJsonObject o = ProjectFileIO::cueToJson(&cue, 3, {}, false);
    QCOMPARE(o.keys(), expected);
    QCOMPARE(o.value("rowIndex").toInt(), 3);
    QCOMPARE(o.value("cueId").toInt(), 7);
    // The length is written in seconds: 10000 ms becomes 10.0.
    QCOMPARE(o.value("duration").toDouble(), 10.0);
}

// Each row gives the file's bytes, the messages expected as title/text, and whether a playlist is
// created.
void ProjectFileTest::readerRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("imported");
    const QByteArray cue = R"({"filePath": "/m/a.wav"})";
    QTest::newRow("bad JSON") << QByteArray("{\"version\": ") << QStringList{"错误/无效的CRV文件格式"} << false;
    QTest::newRow("empty file") << QByteArray() << QStringList{"错误/无效的CRV文件格式"} << false;
    QTest::newRow("array") << QByteArray("[" + cue + "]") << QStringList{"错误/无效的CRV文件格式"} << false;
    // An empty playlist name is refused even though the file holds a cue.
    QTest::newRow("empty name") << QByteArray(R"({"version": "1.0", "playlistName": "", "cues": [)" + cue + "]}")
                                << QStringList{"错误/播放列表名称为空"} << false;
    QTest::newRow("no cues") << QByteArray(R"({"version": "1.0", "playlistName": "p", "cues": []})")
                             << QStringList{"提示/该工程文件没有包含任何Cue"} << false;
    // An unknown or missing version only warns; the import still goes on.
    QTest::newRow("version 2.0") << QByteArray(R"({"version": "2.0", "playlistName": "p", "cues": [)" + cue + "]}")
                                 << QStringList{"警告/不支持的版本: 2.0\n可能无法正常导入"} << true;
    QTest::newRow("no version") << QByteArray(R"({"playlistName": "p", "cues": [)" + cue + "]}")
                                << QStringList{"警告/不支持的版本: （未注明）\n可能无法正常导入"} << true;
}

// Because the database is reset for each row, the group count is 1 or 0 exactly as the row's flag
// says.
void ProjectFileTest::readerRefuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, messages);
    QFETCH(bool, imported);
    writeFile("project.crv", bytes);
    FakeExportUi ui;
    const PlaylistImportResult result = ProjectFileIO::importProject(f.path("project.crv"), ui);
    QCOMPARE(ui.messageTexts(), messages);
    QCOMPARE(result.succeeded(), imported);
    QList<PlaylistGroup> groups;
    f.db()->loadAllPlaylistGroups(groups);
    QCOMPARE(groups.size(), imported ? 1 : 0);

    // A path that does not exist is named in the error.
    FakeExportUi missing;
    ProjectFileIO::importProject(f.path("nowhere.crv"), missing);
    QCOMPARE(missing.messageTexts(), QStringList{"错误/无法打开文件: " + f.path("nowhere.crv")});
}

QJsonObject ProjectFileTest::baseCue() const
{
    // A length of 10.0 s, that is 10000 ms, is what "start only runs to the end" expects back as
    // the loop end.
    return QJsonObject{{"filePath", "/m/a.wav"}, {"duration", 10.0}};
}

// Each row merges its JSON over the base cue, reads it with cueFromJson, and checks one field
// rendered as text.
void ProjectFileTest::cueTable_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("no volumes") << QByteArray("{}") << "volumeA" << QVariant(100);
    QTest::newRow("no volume B") << QByteArray("{}") << "volumeB" << QVariant(100);
    // Without "volumeA", the "volume" fraction is used: 0.4 becomes 40.
    QTest::newRow("volume fallback") << QByteArray(R"({"volume": 0.4})") << "volumeA" << QVariant(40);
    // 0.29 * 100 is 28.999999999999996 as a double, so 29 shows that the value is rounded, not
    // cut; the same holds for 0.57 and for 1.001 s, which is 1000.9999999999999 ms.
    QTest::newRow("volume rounds") << QByteArray(R"({"volumeA": 0.29})") << "volumeA" << QVariant(29);
    QTest::newRow("volume B rounds") << QByteArray(R"({"volumeB": 0.57})") << "volumeB" << QVariant(57);
    QTest::newRow("volume not a number") << QByteArray(R"({"volumeA": "x"})") << "volumeA" << QVariant(100);
    QTest::newRow("fade times round") << QByteArray(R"({"fadeIn": 1.001})") << "fadeIn" << QVariant(1001);
    // Fade times without a switch leave the fades off.
    QTest::newRow("no fade switch is off") << QByteArray(R"({"fadeIn": 2, "fadeOut": 1})") << "fadeEnabled"
                                           << QVariant(false);
    QTest::newRow("fade switch") << QByteArray(R"({"fadeEnabled": true})") << "fadeEnabled" << QVariant(true);
    // Only a JSON true turns the fades on; the number 1 does not.
    QTest::newRow("fade switch not a boolean") << QByteArray(R"({"fadeEnabled": 1})") << "fadeEnabled"
                                               << QVariant(false);
    // Pre-wait is carried in milliseconds, unlike the times in seconds.
    QTest::newRow("pre-wait") << QByteArray(R"({"preWait": 1500})") << "preWait" << QVariant(1500);
    QTest::newRow("pre-wait not a number") << QByteArray(R"({"preWait": "x"})") << "preWait" << QVariant(0);
    QTest::newRow("endless") << QByteArray(R"({"playCount": 0})") << "loopCount" << QVariant(0);
    // A null play count falls back to 1; 0 means endless.
    QTest::newRow("play count not a number") << QByteArray(R"({"playCount": null})") << "loopCount" << QVariant(1);
    QTest::newRow("choice B") << QByteArray(R"({"volumeChoose": 1})") << "volumeChoose" << QVariant(1);
    QTest::newRow("choice out of range") << QByteArray(R"({"volumeChoose": 5})") << "volumeChoose" << QVariant(0);
    QTest::newRow("start rounds") << QByteArray(R"({"start": 1.001, "end": 5.0})") << "loopStart" << QVariant(1001);
    // A start without an end runs to the length, 10000 ms.
    QTest::newRow("start only runs to the end") << QByteArray(R"({"start": 2.5})") << "loopEnd" << QVariant(10000);
    // A start after its end, or one far beyond the file, leaves the loop start at 0.
    QTest::newRow("start after end leaves the loop unset") << QByteArray(R"({"start": 6, "end": 5})") << "loopStart"
                                                           << QVariant(0);
    QTest::newRow("huge start") << QByteArray(R"({"start": 1e300})") << "loopStart" << QVariant(0);
    // The name falls back to the file's base name.
    QTest::newRow("name follows the file") << QByteArray("{}") << "name" << QVariant("a");
    QTest::newRow("name") << QByteArray(R"({"name": "Walk-in"})") << "name" << QVariant("Walk-in");
    // A single point is not kept: the envelope is switched on with flat gain 1 at 0 and at the
    // length.
    QTest::newRow("one envelope point") << QByteArray(R"({"volumeEnvelope": [{"time": 1, "value": 0.5}]})")
                                        << "envelope" << QVariant("1:0-1,10000-1");
    // A point without a value gets gain 1, and 2.0005 s becomes 2001 ms.
    QTest::newRow("envelope") << QByteArray(R"({"volumeEnvelope": [{"time": 0}, {"time": 2.0005, "value": 0.5}]})")
                              << "envelope" << QVariant("1:0-1,2001-0.5");
    // The notice says it was not imported: it is not there, switched on with flat points.
    QTest::newRow("pan out of range is left out")
        << QByteArray(R"({"panEnvelope": [{"time": 0, "value": -3}, {"time": 1}]})") << "pan" << QVariant("0:");
    // A pan point without a value sits at 0.
    QTest::newRow("pan") << QByteArray(R"({"panEnvelope": [{"time": 0, "value": -1}, {"time": 1}]})") << "pan"
                         << QVariant("1:0--1,1000-0");
    // A path under CUESOUND, in any case and with either slash, resolves to CUESOUND inside the
    // project's folder.
    QTest::newRow("CUESOUND path") << QByteArray(R"({"filePath": "CUESOUND/a.mp3"})") << "path"
                                   << QVariant("<base>/CUESOUND/a.mp3");
    QTest::newRow("cuesound any case, backslash") << QByteArray(R"({"filePath": "cuesound\\a.mp3"})") << "path"
                                                  << QVariant("<base>/CUESOUND/a.mp3");
    // Steps up from CUESOUND are dropped, and only the file name stays inside it.
    QTest::newRow("CUESOUND escape") << QByteArray(R"({"filePath": "CUESOUND/../../x.mp3"})") << "path"
                                     << QVariant("<base>/CUESOUND/x.mp3");
    // When nothing is left of the path, no cue is made.
    QTest::newRow("CUESOUND dot dot") << QByteArray(R"({"filePath": "CUESOUND/.."})") << "path" << QVariant("<none>");
    // A relative path is joined to the project's folder, with backslashes turned into slashes.
    QTest::newRow("relative path") << QByteArray(R"({"filePath": "songs\\b.wav"})") << "path"
                                   << QVariant("<base>/songs/b.wav");
    QTest::newRow("no path") << QByteArray(R"({"filePath": ""})") << "path" << QVariant("<none>");
    // A folder named ":" is a folder like any other, not Qt's resources.
    QTest::newRow("colon folder") << QByteArray(R"({"filePath": ":/../x.wav"})") << "path"
                                  << QVariant("<base>/x.wav");
}

void ProjectFileTest::cueTable()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);
    QJsonObject object = baseCue();
    const QJsonObject extra = QJsonDocument::fromJson(json).object();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    const QString base = f.makeFolder("project");
    std::unique_ptr<Cue> cue(ProjectFileIO::cueFromJson(object, base));
    // Renders an envelope as "on:time-value,..." with on as 1 or 0, so a switch and its points
    // compare as one string.
    auto envelope = [](bool on, const QList<qint64>& t, const QList<double>& v) {
        QStringList points;
        for (int i = 0; i < t.size(); ++i)
            points.append(QString("%1-%2").arg(t[i]).arg(v[i]));
        return QString("%1:%2").arg(on ? 1 : 0).arg(points.join(','));
    };
    QVariant actual;
    // The project folder's absolute path is replaced by "<base>" to match the data.
    if (field == "path")
        actual = cue ? QVariant(cue->filePath().replace(QDir(base).absolutePath(), "<base>")) : QVariant("<none>");
    else if (!cue)
        QFAIL("no cue");
    else if (field == "volumeA")
        actual = cue->volumeA();
    else if (field == "volumeB")
        actual = cue->volumeB();
    else if (field == "fadeIn")
        actual = int(cue->fadeInMs());
    else if (field == "fadeEnabled")
        actual = cue->fadeEnabled();
    else if (field == "preWait")
        actual = cue->preWaitMs();
    else if (field == "loopCount")
        actual = cue->loopCount();
    else if (field == "volumeChoose")
        actual = cue->volumeChoose();
    else if (field == "loopStart")
        actual = int(cue->loopStartMs());
    else if (field == "loopEnd")
        actual = int(cue->loopEndMs());
    else if (field == "name")
        actual = cue->name();
    else if (field == "envelope")
        actual = envelope(cue->envelopeEnabled(), cue->envelopeTimes(), cue->envelopeGains());
    else if (field == "pan")
        actual = envelope(cue->panEnvelopeEnabled(), cue->panEnvelopeTimes(), cue->panEnvelopePositions());
    // The values are compared as strings, so an int, a bool and a text compare the same way as the
    // data's QVariant.
    QCOMPARE(actual.toString(), expected.toString());
    if (cue) {
        cue->clearDirty();
        cue->clearWaveformDirty();
    }
}

// Each row is a waveformData string and whether the import should store it.
void ProjectFileTest::hostileWaveform_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("stored");
    QList<float> peaks(2000, 0.5f);
    const QByteArray good = WaveformStorage::encodeCompressed(peaks, 2000);
    QTest::newRow("valid") << QString::fromLatin1(good.toBase64()) << true;
    QTest::newRow("not base64") << QString("!!!not base64***") << false;
    QTest::newRow("base64 of garbage") << QString::fromLatin1(QByteArray(64, 'z').toBase64()) << false;
    QByteArray forged = good;
    // qCompress puts the uncompressed size in the first four bytes, big-endian, so this forges
    // only the claimed size.
    qToBigEndian<quint32>(0x7fffffff, forged.data());  // claims 2 GiB once uncompressed
    QTest::newRow("forged length") << QString::fromLatin1(forged.toBase64()) << false;
    QTest::newRow("truncated") << QString::fromLatin1(good.left(good.size() / 2).toBase64()) << false;
    // The uncompressed bytes have their first byte changed and are compressed again, so
    // decompression works and only the header check can refuse them.
    QByteArray raw = WaveformStorage::encode(peaks, 2000);
    raw[0] = 'X';
    QTest::newRow("wrong magic") << QString::fromLatin1(qCompress(raw).toBase64()) << false;
    QByteArray longCount = WaveformStorage::encode(peaks, 2000);
    // The 32-bit little-endian value at byte 12 is treated here as the point count.
    qToLittleEndian<qint32>(4000000, longCount.data() + 12);
    QTest::newRow("count beyond the data") << QString::fromLatin1(qCompress(longCount).toBase64()) << false;
}

// Whatever the blob holds, the cue is imported. The waveform is stored only when it is valid, and
// otherwise the import logs a line about it.
void ProjectFileTest::hostileWaveform()
{
    QFETCH(QString, data);
    QFETCH(bool, stored);
    QJsonObject cue = baseCue();
    cue.insert("waveformData", data);
    cue.insert("waveformTargetPoints", 2000);
    const QJsonObject root{{"version", "1.0"}, {"playlistName", "p"}, {"cues", QJsonArray{cue}}};
    writeFile("wave.crv", QJsonDocument(root).toJson());
    FakeExportUi ui;
    LogCapture log;
    const PlaylistImportResult result = ProjectFileIO::importProject(f.path("wave.crv"), ui);
    QVERIFY(result.succeeded());
    const auto cues = loadPlaylist(result.playlistId);
    QCOMPARE(cues.size(), size_t(1));  // the cue comes in either way
    QCOMPARE(f.db()->hasWaveformData(cues[0]->id()), stored);
    QCOMPARE(log.contains("[Import] Invalid waveform data"), !stored);
}

// The playlist's name tries to climb two folders up from the export folder.
void ProjectFileTest::namesStayInsideTheFolder()
{
    const int playlist = f.newPlaylist("../../escape");
    QVERIFY(TestAudio::writeWav(f.path("a.wav"), TestAudio::WavSpec{}));
    f.addCue(playlist, f.path("a.wav"), 1000);
    const QString folder = f.makeFolder("deep/inside");
    FakeExportUi ui;
    QVERIFY(ProjectFileIO::exportProject(folder, "../../escape", playlist, true, {}, ui, f.cues.get()));
    // The slashes are removed and the dots kept, so both the folder and the file are named
    // "....escape" inside the chosen folder.
    QVERIFY(QFile::exists(folder + "/....escape/....escape.crv"));
    QVERIFY(QFile::exists(folder + "/....escape/CUESOUND/a.wav"));
    // Nothing was written where the name pointed.
    QVERIFY(!QFile::exists(f.path("escape.crv")));
    QFile file(folder + "/....escape/....escape.crv");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The playlist keeps its name inside the file.
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value("playlistName").toString(), QString("../../escape"));
}

// Checks an empty playlist, a playlist whose cues are not in the registry, a target that is a
// file, and then a success with the folder opened.
void ProjectFileTest::exportFailures()
{
    const int empty = f.newPlaylist("empty");
    FakeExportUi ui;
    const QString folder = f.makeFolder("out");
    QVERIFY(!ProjectFileIO::exportProject(folder, "empty", empty, false, {}, ui, f.cues.get()));
    QCOMPARE(ui.messageTexts(), QStringList{"提示/当前播放列表没有Cue"});

    // Cues stored but not in the registry.
    const int orphan = f.newPlaylist("orphan");
    // This cue is saved directly, not through f.addCue, so the registry has no cue under its id.
    Cue loose(-1, "x", "/m/x.wav");
    loose.saveToDatabase(true);
    f.db()->insertPlaylistSong(orphan, loose.id(), 0);
    FakeExportUi ui2;
    QVERIFY(!ProjectFileIO::exportProject(folder, "orphan", orphan, false, {}, ui2, f.cues.get()));
    QCOMPARE(ui2.messageTexts(), QStringList{"提示/当前播放列表没有有效Cue"});

    // An unwritable folder ends in the failure box and leaves nothing.
    const int playlist = f.newPlaylist("p");
    f.addCue(playlist, "/m/y.wav", 1000);
    QFile blocker(f.path("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FakeExportUi ui3;
    // The chosen folder is a regular file.
    ui3.folder = f.path("blocker");
    ProjectFileIO::ExportRequest request;
    request.playlistId = playlist;
    request.playlistName = "p";
    // runExport asks the UI for the folder itself, then exports.
    QVERIFY(!ProjectFileIO::runExport(request, ui3, f.cues.get()));
    QCOMPARE(ui3.messageTexts(), QStringList{"导出失败/导出工程文件时发生错误\n原因：目标不是文件夹\n未留下任何文件。"});
    // The choice is remembered even though the export failed.
    QCOMPARE(QSettings().value("export/lastDir").toString(), ui3.folder);

    // Success box, with the folder opened on request.
    FakeExportUi ui4;
    ui4.folder = folder;
    ui4.pressOpen = true;
    // The same request succeeds once the folder can be written.
    QVERIFY(ProjectFileIO::runExport(request, ui4, f.cues.get()));
    QCOMPARE(ui4.results.value(0).title, QString("导出成功"));
    QCOMPARE(ui4.results.value(0).text, QString("工程文件已导出到:\n%1\n\n播放列表: p\n不包含音频文件").arg(folder));
    QCOMPARE(ui4.openedFolders, QStringList{folder});
    QCOMPARE(ui4.chooserTitles, QStringList{"选择工程文件导出目录"});
}

// Names given to copied audio: one copy per source file, a numbered name when two sources share a
// name, and nothing for a missing file.
void ProjectFileTest::audioCopyNames()
{
    QDir().mkpath(f.path("one"));
    QDir().mkpath(f.path("two"));
    // Each file holds its own name, so the copies differ in content.
    for (const char* name : {"one/a.mp3", "two/a.mp3", "one/song.remix.mp3", "one/noext"}) {
        QFile file(f.path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    Cue c1(1, "", f.path("one/a.mp3"));
    Cue c2(2, "", f.path("two/a.mp3"));
    Cue c3(3, "", f.path("one/a.mp3"));  // the same file again: one copy
    Cue c4(4, "", f.path("one/song.remix.mp3"));
    Cue c5(5, "", f.path("one/noext"));
    Cue c6(6, "", f.path("missing.mp3"));
    const QString sound = f.makeFolder("sound");
    QHash<QString, QString> copied;
    // The copy still succeeds with one file missing.
    QVERIFY(ProjectFileIO::copyAudioFiles({&c1, &c2, &c3, &c4, &c5, &c6}, sound, copied));
    QCOMPARE(copied.value(c1.filePath()), QString("a.mp3"));
    // The second a.mp3 comes from another folder, so it becomes a_1.mp3.
    QCOMPARE(copied.value(c2.filePath()), QString("a_1.mp3"));
    // Only the part before the first dot and the last suffix are kept, so song.remix.mp3 becomes
    // song.mp3.
    QCOMPARE(copied.value(c4.filePath()), QString("song.mp3"));
    QCOMPARE(copied.value(c5.filePath()), QString("noext"));
    QVERIFY(!copied.contains(c6.filePath()));
    // Four files are copied: a.mp3, a_1.mp3, song.mp3 and noext.
    QCOMPARE(QDir(sound).entryList(QDir::Files | QDir::Hidden).size(), 4);
    // A cue whose file was not copied keeps its absolute path even when audio is included.
    const QJsonObject o = ProjectFileIO::cueToJson(&c6, 5, copied, true);
    QCOMPARE(o.value("filePath").toString(), c6.filePath());  // keeps its own path
    for (Cue* c : {&c1, &c2, &c3, &c4, &c5, &c6})
        c->clearDirty();
}

// Drops a list, a WAV and two project files, the second with an upper-case extension.
void ProjectFileTest::dropsImportProjectsThenLists()
{
    QVERIFY(TestAudio::writeWav(f.path("x.wav"), TestAudio::WavSpec{}));
    const QByteArray cue = R"({"filePath": "x.wav"})";
    writeFile("first.crv", R"({"version": "1.0", "playlistName": "first", "cues": [)" + cue + "]}");
    writeFile("second.CRV", R"({"version": "1.0", "playlistName": "second", "cues": [)" + cue + "]}");
    writeFile("list.m3u8", "#EXTM3U\nx.wav\n");
    const QList<QUrl> urls = {QUrl::fromLocalFile(f.path("list.m3u8")), QUrl::fromLocalFile(f.path("x.wav")),
                              QUrl::fromLocalFile(f.path("first.crv")), QUrl::fromLocalFile(f.path("second.CRV"))};
    FakeExportUi ui;
    QStringList imported;
    // The project files come first, in drop order, then the M3U8 list, which is named after its
    // file; the WAV is ignored.
    QVERIFY(DroppedFilesImport::importFiles(urls, ui,
                                            [&](const PlaylistImportResult& r) { imported.append(r.statusText); },
                                            f.cues.get()));
    QCOMPARE(imported, QStringList({"成功导入播放列表: first (1个Cue)", "成功导入播放列表: second (1个Cue)",
                                    "成功导入 M3U8 播放列表: list (1个音频文件)"}));
    LogCapture log;
    // A drop with neither kind of file returns false and logs it; no callback is given.
    QVERIFY(!DroppedFilesImport::importFiles({QUrl::fromLocalFile(f.path("x.wav"))}, ui, {}, f.cues.get()));
    QVERIFY(log.contains("[Import] No CRV or M3U8 files found in drop"));
}

void ProjectFileTest::hostileValuesAreBroughtIntoRange()
{
    // Values the settings bar could never set, as a damaged or hand-made
    // project file carries them.
    QJsonArray bigEnvelope;
    // One point more than the reader's limit, each at 0.5 gain and 1 ms apart.
    for (int i = 0; i < ProjectFileReader::kMaxEnvelopePoints + 1; ++i)
        bigEnvelope.append(QJsonObject{{"time", i * 0.001}, {"value", 0.5}});
    QJsonArray cues;
    // These values would become a pre-wait of 1e300 ms, a play count of -7, a fade-in of 1e30 s,
    // and a volume of 5.0, which is 500 as a fraction.
    cues.append(QJsonObject{{"filePath", "/m/a.wav"}, {"duration", 6.0}, {"preWait", 1e300}, {"playCount", -7},
                            {"fadeIn", 1e30}, {"fadeEnabled", true}, {"volumeA", 5.0}});
    // A play count of 1000, a negative pre-wait, and the envelope that is too long.
    cues.append(QJsonObject{{"filePath", "/m/b.wav"}, {"duration", 6.0}, {"playCount", 1000}, {"preWait", -5},
                            {"volumeEnvelope", bigEnvelope}});
    // Every value here is in range, so nothing is changed.
    cues.append(QJsonObject{{"filePath", "/m/c.wav"}, {"duration", 60.0}, {"preWait", 3000}, {"playCount", 3},
                            {"fadeIn", 2.0}, {"fadeOut", 1.5}});
    const QJsonObject root{{"version", "1.0"}, {"playlistName", "Hostile"}, {"playMode", 99}, {"cues", cues}};
    writeFile("hostile.crv", QJsonDocument(root).toJson());

    FakeExportUi ui;
    const PlaylistImportResult result = ProjectFileIO::importProject(f.path("hostile.crv"), ui);
    QVERIFY(result.succeeded());
    QList<PlaylistGroup> groups;
    QVERIFY(f.db()->loadAllPlaylistGroups(groups));
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups[0].playMode, 1);  // out of range: the list loop, the default

    const auto loaded = loadPlaylist(result.playlistId);
    QCOMPARE(int(loaded.size()), 3);
    const Cue* a = loaded[0].get();
    // Pre-wait is clamped to 60000 ms.
    QCOMPARE(a->preWaitMs(), 60000);
    QCOMPARE(a->loopCount(), 1);  // not endless
    QCOMPARE(a->fadeInMs(), qint64(20000));  // the bar's limit; playback fits it into the file
    // 5.0 would be 500, which is clamped to 100.
    QCOMPARE(a->volumeA(), 100);
    const Cue* b = loaded[1].get();
    QCOMPARE(b->loopCount(), 99);
    QCOMPARE(b->preWaitMs(), 0);
    QVERIFY(!b->envelopeEnabled());
    const Cue* c = loaded[2].get();  // in range: as written
    QCOMPARE(c->preWaitMs(), 3000);
    QCOMPARE(c->loopCount(), 3);
    QCOMPARE(c->fadeInMs(), qint64(2000));
    QCOMPARE(c->fadeOutMs(), qint64(1500));

    // One notice lists it all.
    QCOMPARE(ui.messages.size(), 1);
    QCOMPARE(ui.messages[0].icon, ExportUi::Icon::Warning);
    const QString notice = ui.messages[0].text;
    // There is one line for each kind of repair, each with its count.
    for (const char* line : {"播放模式无效，已改为列表循环（1 处）", "预等待超过 60 秒，已改为 60 秒（1 处）",
                             "预等待为负数，已改为 0 秒（1 处）", "播放次数为负数，已改为 1 次（1 处）",
                             "播放次数超过 99 次，已改为 99 次（1 处）", "淡入淡出时间超出 0 到 20 秒，已限制到范围内（1 处）",
                             "音量超出 0 到 100，已限制到范围内（1 处）",
                             "音量包络的点超过 4096 个，该包络未导入（1 处）"})
        QVERIFY2(notice.contains(QString::fromUtf8(line)), qPrintable(notice));
    // Read behind the progress dialog, which is closed again.
    QCOMPARE(ui.progressStarts, 1);
    QVERIFY(!ui.progressOpen);
}

// The same rows as the threading test: project file and M3U8 list.
void ProjectFileTest::cancelledImportLeavesNothing_data()
{
    importsLeaveTheDatabaseWorkOffTheGuiThread_data();
}

// Cancelled while the cues are being stored, some parts of the playlist
// committed already: they go again.
void ProjectFileTest::cancelledImportLeavesNothing()
{
    QFETCH(bool, list);
    QVERIFY(TestAudio::writeWav(f.path("x.wav"), TestAudio::WavSpec{}));
    QByteArray m3u8 = "#EXTM3U\n";
    QJsonArray cues;
    // 1000 entries. The list's entries all name x.wav, which exists; the project's entries name
    // paths that do not exist.
    for (int i = 0; i < 1000; ++i) {
        m3u8 += "x.wav\n";
        cues.append(QJsonObject{{"filePath", QString("/m/%1.wav").arg(i)}, {"duration", 6.0}});
    }
    writeFile("many.m3u8", m3u8);
    writeFile("many.crv", QJsonDocument(QJsonObject{{"version", "1.0"}, {"playlistName", "Many"}, {"cues", cues}})
                              .toJson());
    qint64 clockMs = 0;
    // The clock is in nanoseconds, 1,000,000 per read.
    GuiThreadSlices::setClock([&clockMs] { return ++clockMs * 1000000; });
    // Long enough for the window to look at the progress while they are.
    ImportRowWriter::setRowPauseForTests(200);
    FakeExportUi ui;
    // The fake dialog is set to cancel at progress value 700, and the test checks that the import
    // noticed at or after that value.
    ui.cancelAtValue = 700;  // while the cues are being stored
    const PlaylistImportResult result = list ? M3U8PlaylistIO::importM3U8(f.path("many.m3u8"), ui, f.cues.get())
                                             : ProjectFileIO::importProject(f.path("many.crv"), ui);
    // The clock and the pause are restored before any check, because a failing QVERIFY returns
    // early and would leave them set for later tests.
    GuiThreadSlices::setClock({});
    ImportRowWriter::setRowPauseForTests(0);
    QVERIFY(!result.succeeded());
    QVERIFY(ui.cancelSeenAt >= 700);
    QList<PlaylistGroup> groups;
    QVERIFY(f.db()->loadAllPlaylistGroups(groups));
    QCOMPARE(groups.size(), 0);
    // Songs, playlists, playlist rows and unfinished-import marks must all be zero after the
    // cancel.
    QSqlQuery count = f.db()->execute(
        "SELECT (SELECT COUNT(*) FROM songs), (SELECT COUNT(*) FROM playlist_groups), "
        "(SELECT COUNT(*) FROM playlist_songs), (SELECT COUNT(*) FROM app_metadata WHERE key GLOB 'unfinished*')");
    QVERIFY(count.next());
    for (int column = 0; column < 4; ++column)
        QCOMPARE(count.value(column).toInt(), 0);
    QVERIFY(!ui.progressOpen);
    QVERIFY(ui.messages.isEmpty());
}

void ProjectFileTest::importsLeaveTheDatabaseWorkOffTheGuiThread_data()
{
    QTest::addColumn<bool>("list");
    QTest::newRow("project file") << false;
    QTest::newRow("M3U8 list") << true;
}

namespace {

// The statements run on the program's own connection, which belongs to the
// GUI thread: those that store an imported cue's rows, and the threads they
// ran on.
struct GuiStatements {
    // Statements on the GUI connection that write or delete cue rows.
    int cueRows = 0;
    // Statements on the GUI connection that ran on some other thread.
    int offGuiThread = 0;
    // Up to three such statements, cut to 60 characters, for the failure message.
    QStringList first;

    // The callback for SQLITE_TRACE_STMT: the third argument is the prepared statement. SQLite
    // expects 0 as the return value.
    static int onStatement(unsigned, void* context, void* statement, void*)
    {
        auto* seen = static_cast<GuiStatements*>(context);
        // sqlite3_sql gives the statement's text as prepared.
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (QThread::currentThread() != qApp->thread())
            ++seen->offGuiThread;
        // Each statement is counted at most once, on the first table it matches.
        for (const char* table : {"INTO songs", "INTO playlist_songs", "INTO waveform_data", "INTO envelope_points",
                                  "INTO pan_envelope_points", "DELETE FROM songs"}) {
            if (sql && std::strstr(sql, table)) {
                if (seen->first.size() < 3)
                    seen->first.append(QString::fromUtf8(sql).left(60));
                ++seen->cueRows;
                break;
            }
        }
        return 0;
    }
};

// For the QSQLITE driver, the handle is a QVariant holding a sqlite3 pointer. Calling database
// with open set to false reuses the connection without opening it, and the function returns null
// when there is no handle.
sqlite3* guiConnection()
{
    const QVariant handle = QSqlDatabase::database(DatabaseManager::kConnectionName, false).driver()->handle();
    return handle.isValid() ? *static_cast<sqlite3* const*>(handle.constData()) : nullptr;
}

}  // namespace

// The GUI thread only makes the cues, in slices of some 8 ms with the
// window's events delivered between them; their rows are stored on a thread
// and a connection of its own. Stored on the GUI thread, each commit of a
// part of some megabytes held the window for 30 to 60 ms. The program's own
// connection is watched by SQLite's statement trace; the clock moves 1 ms
// each time it is read, so a slice makes a fixed handful of cues on any
// machine, and a zero timer stands for the window's events.
void ProjectFileTest::importsLeaveTheDatabaseWorkOffTheGuiThread()
{
    QFETCH(bool, list);
    constexpr int kCues = 1000;
    QVERIFY(TestAudio::writeWav(f.path("x.wav"), TestAudio::WavSpec{}));
    QByteArray m3u8 = "#EXTM3U\n";
    QJsonArray cues;
    const QByteArray blob = WaveformStorage::encodeCompressed(QList<float>(2000, 0.5f), 2000);
    // Every tenth cue also carries a waveform and a two-point envelope, so those tables are
    // written as well.
    for (int i = 0; i < kCues; ++i) {
        m3u8 += "x.wav\n";
        QJsonObject cue{{"filePath", "x.wav"}, {"duration", 4.0}};
        if (i % 10 == 0) {
            cue.insert("waveformData", QString::fromLatin1(blob.toBase64()));
            cue.insert("waveformTargetPoints", 2000);
            cue.insert("volumeEnvelope", QJsonArray{QJsonObject{{"time", 0.0}, {"value", 1.0}},
                                                    QJsonObject{{"time", 3.0}, {"value", 0.5}}});
        }
        cues.append(cue);
    }
    writeFile("many.m3u8", m3u8);
    writeFile("many.crv", QJsonDocument(QJsonObject{{"version", "1.0"}, {"playlistName", "Many"}, {"cues", cues}})
                              .toJson());
    qint64 clockMs = 0;
    GuiThreadSlices::setClock([&clockMs] { return ++clockMs * 1000000; });
    int turns = 0;
    // A zero-interval timer fires on each turn of the event loop, so turns counts how often the
    // window's events ran during the import.
    QTimer window;
    window.setInterval(0);
    connect(&window, &QTimer::timeout, [&turns] { ++turns; });
    sqlite3* connection = guiConnection();
    QVERIFY(connection);
    GuiStatements seen;
    // Traces every statement the GUI connection runs, on whichever thread runs it.
    sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, &GuiStatements::onStatement, &seen);
    window.start();
    FakeExportUi ui;
    PlaylistImportResult result;
    const bool handled = DroppedFilesImport::importFiles({QUrl::fromLocalFile(f.path(list ? "many.m3u8" : "many.crv"))},
                                                         ui, [&result](const PlaylistImportResult& r) { result = r; },
                                                         f.cues.get());
    // The trace is removed before any check, since it points to seen, which lives only in this
    // function.
    window.stop();
    sqlite3_trace_v2(connection, 0, nullptr, nullptr);
    GuiThreadSlices::setClock({});
    QVERIFY(handled);
    QVERIFY(result.succeeded());
    // No statement on the GUI connection may touch the cue tables during the import.
    QVERIFY2(seen.cueRows == 0, qPrintable(QStringLiteral("%1 statements storing cue rows on the GUI thread: %2")
                                               .arg(seen.cueRows)
                                               .arg(seen.first.join(" | "))));
    QCOMPARE(seen.offGuiThread, 0);
    // Made in slices of a handful of cues, the window's events between them.
    QVERIFY2(turns >= kCues / 10, qPrintable(QStringLiteral("%1 turns of the event loop").arg(turns)));
    QList<int> ids;
    QVERIFY(f.db()->getPlaylistSongIds(result.playlistId, ids));
    QCOMPARE(ids.size(), kCues);
    // The new cues joined the registry under the ids of their rows, with
    // what the file gave them.
    for (int at : {0, 1, kCues - 1}) {
        // The first, second and last cues must be in the registry under their row ids and not
        // marked changed. x.wav resolves against the project's folder.
        Cue* cue = f.cues->getCue(ids.at(at));
        QVERIFY(cue);
        QCOMPARE(cue->id(), ids.at(at));
        QVERIFY(!cue->isDirty());
        QCOMPARE(cue->filePath(), f.path("x.wav"));
        if (!list) {
            QCOMPARE(cue->durationMs(), qint64(4000));
            QCOMPARE(f.db()->hasWaveformData(cue->id()), at % 10 == 0);
            QList<qint64> times;
            QList<double> gains;
            QVERIFY(f.db()->loadEnvelopePoints(cue->id(), times, gains));
            // Cue 0 carries the envelope, with 0 and 3.0 s stored as 0 and 3000 ms.
            QCOMPARE(times, at % 10 == 0 ? QList<qint64>({0, 3000}) : QList<qint64>());
        }
    }
}

// While an import is being stored, a save of the window's (an edited cue)
// waits for a row of the import, not for the part being stored: the writer
// lets go of the database when the window asks for it.
void ProjectFileTest::aSaveDuringAnImportWaitsForARowNotAPart()
{
    // 20000 entries, so that storing the whole list takes far longer than one row.
    constexpr int kCues = 20000;
    QVERIFY(TestAudio::writeWav(f.path("x.wav"), TestAudio::WavSpec{}));
    QByteArray m3u8 = "#EXTM3U\n";
    for (int i = 0; i < kCues; ++i)
        m3u8 += "x.wav\n";
    writeFile("many.m3u8", m3u8);
    // Times a metadata write made through the program's own connection at each progress step of
    // the storing half.
    struct SavingUi : FakeExportUi {
        QList<qint64> waitsMs;
        int stored = 0;
        void progressSet(int value) override
        {
            FakeExportUi::progressSet(value);
            // Only values strictly between half and the maximum, that is, while the rows are being
            // stored.
            if (value <= progressMaximum / 2 || value >= progressMaximum)
                return;
            QElapsedTimer save;
            save.start();
            DatabaseManager::instance()->setMetadata(QStringLiteral("probe"), QString::number(value));
            waitsMs.append(save.elapsed());
        }
    } ui;
    const PlaylistImportResult result = M3U8PlaylistIO::importM3U8(f.path("many.m3u8"), ui, f.cues.get());
    QVERIFY(result.succeeded());
    QVERIFY2(ui.waitsMs.size() >= 2, qPrintable(QStringLiteral("%1 saves during the import").arg(ui.waitsMs.size())));
    // Only the longest wait is checked.
    const qint64 longest = *std::max_element(ui.waitsMs.cbegin(), ui.waitsMs.cend());
    // A part of this import is all of it (a second or more on a loaded
    // machine); a row takes microseconds.
    QVERIFY2(longest < 150, qPrintable(QStringLiteral("a save waited %1 ms").arg(longest)));
    QList<int> ids;
    QVERIFY(f.db()->getPlaylistSongIds(result.playlistId, ids));
    QCOMPARE(ids.size(), kCues);
}

namespace {

// The bytes this process has handed to write calls so far, its threads' included.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // "wchar:" is 6 characters, so mid(6) skips it.
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

}  // namespace

// The same rows as the threading test.
void ProjectFileTest::importWritesAboutWhatItStores_data()
{
    importsLeaveTheDatabaseWorkOffTheGuiThread_data();
}

// An import in slices writes about what the same cues stored in one
// transaction write, though the database already holds many cues of the
// same files: the new entries of the file-path index then land on pages
// spread over the whole index, and each commit writes every page it touched
// to the log again (and each copy of the log into the file again). Both ways
// are counted with the log copied into the file afterwards.
void ProjectFileTest::importWritesAboutWhatItStores()
{
    // 6000 cues spread over 200 paths, so the file-path index grows across many pages.
    QFETCH(bool, list);
    constexpr int kFiles = 200;
    constexpr int kCues = 6000;
    QDir().mkpath(f.path("audio"));
    QVERIFY(TestAudio::writeWav(f.path("audio/0.wav"), TestAudio::WavSpec{}));
    QStringList paths{f.path("audio/0.wav")};
    // The other 199 paths are symbolic links to the one real WAV. A link already there from an
    // earlier data row is kept.
    for (int i = 1; i < kFiles; ++i) {
        paths.append(f.path(QStringLiteral("audio/%1.wav").arg(i)));
        QVERIFY(QFile::exists(paths.last()) || QFile::link(paths.first(), paths.last()));
    }
    QByteArray m3u8 = "#EXTM3U\n";
    QJsonArray cues;
    for (int i = 0; i < kCues; ++i) {
        m3u8 += "audio/" + QByteArray::number(i % kFiles) + ".wav\n";
        cues.append(QJsonObject{{"filePath", paths[i % kFiles]}, {"duration", 1.0}, {"name", QString::number(i)}});
    }
    writeFile("many.m3u8", m3u8);
    writeFile("many.crv", QJsonDocument(QJsonObject{{"version", "1.0"}, {"playlistName", "Many"}, {"cues", cues}})
                              .toJson());
    // A TRUNCATE checkpoint copies the log into the file and empties it. Its first result column
    // is 0 only when the checkpoint was not blocked, and QTRY_VERIFY retries until then.
    auto copyLog = [this] {
        QSqlQuery copy = f.db()->execute("PRAGMA wal_checkpoint(TRUNCATE)");
        return copy.next() && copy.value(0).toInt() == 0;
    };
    // The same cues twice over stored the plain way: the index the import
    // meets, and what a plain transaction writes.
    const int before = f.newPlaylist("Before");
    // Each round overwrites this, so the second round counts: 6000 cues stored on top of 6000
    // already there.
    qint64 plainBytes = 0;
    for (int round = 0; round < 2; ++round) {
        QTRY_VERIFY(copyLog());
        const qint64 start = bytesWritten();
        QVERIFY(start >= 0);
        QVERIFY(f.db()->beginTransaction());
        for (int i = 0; i < kCues; ++i) {
            Cue cue(-1, QString::number(i), paths[i % kFiles]);
            cue.setDuration(1000);
            QVERIFY(cue.saveToDatabase(true));
            // Positions continue across both rounds.
            QVERIFY(f.db()->insertPlaylistSong(before, cue.id(), round * kCues + i));
        }
        QVERIFY(f.db()->commitTransaction());
        QTRY_VERIFY(copyLog());
        // The checkpoint runs before the count is read, so what the log copies into the file is
        // included on both sides.
        plainBytes = bytesWritten() - start;
    }
    // Slices of a fixed handful of cues, as on a slow machine.
    qint64 clockMs = 0;
    // The clock is frozen to 1 ms per read, so each slice holds the same few cues wherever the
    // test runs.
    GuiThreadSlices::setClock([&clockMs] { return ++clockMs * 1000000; });
    const qint64 start = bytesWritten();
    FakeExportUi ui;
    PlaylistImportResult result;
    QVERIFY(DroppedFilesImport::importFiles({QUrl::fromLocalFile(f.path(list ? "many.m3u8" : "many.crv"))}, ui,
                                            [&result](const PlaylistImportResult& r) { result = r; }, f.cues.get()));
    GuiThreadSlices::setClock({});
    QVERIFY(result.succeeded());
    QTRY_VERIFY(copyLog());
    const qint64 importBytes = bytesWritten() - start;
    QList<int> ids;
    QVERIFY(f.db()->getPlaylistSongIds(result.playlistId, ids));
    QCOMPARE(ids.size(), kCues);
    // The import may write at most twice what the plain transaction wrote.
    QVERIFY2(importBytes <= 2 * plainBytes,
             qPrintable(QStringLiteral("the import of %1 cues wrote %2 kB, the plain way %3 kB")
                            .arg(kCues)
                            .arg(importBytes / 1000)
                            .arg(plainBytes / 1000)));
}

// The same rows as the threading test.
void ProjectFileTest::killedImportLeavesNothing_data()
{
    importsLeaveTheDatabaseWorkOffTheGuiThread_data();
}

// A process killed in the middle of an import leaves what it had committed:
// the files as they are at any moment of the storing. A start on a copy of them must
// find the database as it was; and while the cues are being stored, the
// playlist is not listed.
void ProjectFileTest::killedImportLeavesNothing()
{
    QFETCH(bool, list);
    constexpr int kCues = 1000;
    QVERIFY(TestAudio::writeWav(f.path("x.wav"), TestAudio::WavSpec{}));
    QByteArray m3u8 = "#EXTM3U\n";
    QJsonArray cues;
    for (int i = 0; i < kCues; ++i) {
        m3u8 += "x.wav\n";
        cues.append(QJsonObject{{"filePath", "x.wav"}, {"duration", 1.0}});
    }
    writeFile("many.m3u8", m3u8);
    writeFile("many.crv", QJsonDocument(QJsonObject{{"version", "1.0"}, {"playlistName", "Many"}, {"cues", cues}})
                              .toJson());
    // At each step of the storing, this UI takes a snapshot of the database files as a killed
    // process would leave them, opens the snapshot as the next start would, and records what it
    // finds.
    struct LookingUi : FakeExportUi {
        QString folder;
        QStringList seen;  // what a start on the files found, once per progress step
        void progressSet(int value) override
        {
            FakeExportUi::progressSet(value);
            // The second half of the progress is the storing.
            if (value <= progressMaximum / 2 || value >= progressMaximum)
                return;
            // The program's own listing at that moment.
            QList<PlaylistGroup> listed;
            DatabaseManager::instance()->loadAllPlaylistGroups(listed);
            // Each snapshot gets a distinct name from the number taken so far.
            const QString copy = QDir(folder).filePath(QStringLiteral("killed%1.db").arg(seen.size()));
            // Only the database and its log are copied; without the -shm file, opening the copy
            // rebuilds the log index from the log.
            for (const char* suffix : {"", "-wal"}) {
                if (!QFile::copy(QDir(folder).filePath("exchange.db") + suffix, copy + suffix)) {
                    seen.append(QStringLiteral("cannot copy the database"));
                    return;
                }
            }
            QString found;
            {
                // A scope of its own ensures the connection and its query are gone before
                // removeDatabase.
                QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "killed");
                other.setDatabaseName(copy);
                QSqlQuery count(other);
                // removeLeftovers stands for the cleanup a start runs. A negative result, a failed
                // open or a failed query is recorded as a failure.
                if (!other.open() || UnfinishedImport::removeLeftovers(other) < 0
                    || !count.exec("SELECT (SELECT COUNT(*) FROM playlist_groups), (SELECT COUNT(*) FROM songs), "
                                   "(SELECT COUNT(*) FROM playlist_songs), (SELECT COUNT(*) FROM app_metadata "
                                   "WHERE key GLOB 'unfinished_import:*')")
                    || !count.next()) {
                    found = "query failed: " + count.lastError().text();
                } else {
                    found = QStringLiteral("%1 listed; after a start %2 playlists, %3 cues, %4 rows, %5 marks")
                                .arg(listed.size())
                                .arg(count.value(0).toInt())
                                .arg(count.value(1).toInt())
                                .arg(count.value(2).toInt())
                                .arg(count.value(3).toInt());
                }
            }
            QSqlDatabase::removeDatabase("killed");
            // The -shm file left by opening the copy is removed as well.
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(copy + suffix);
            seen.append(found);
        }
    };
    qint64 clockMs = 0;
    GuiThreadSlices::setClock([&clockMs] { return ++clockMs * 1000000; });
    LookingUi ui;
    // The fixture folder, where exchange.db lives.
    ui.folder = f.dir.path();
    PlaylistImportResult result;
    // The copies are quick with the log of the tests before copied into the
    // file; the rows take long enough for the window to look many times
    // while they are stored.
    QTRY_VERIFY([this] {
        QSqlQuery copy = f.db()->execute("PRAGMA wal_checkpoint(TRUNCATE)");
        return copy.next() && copy.value(0).toInt() == 0;
    }());
    // Each row is held back so the storing spans many progress steps.
    ImportRowWriter::setRowPauseForTests(500);
    DroppedFilesImport::importFiles({QUrl::fromLocalFile(f.path(list ? "many.m3u8" : "many.crv"))}, ui,
                                    [&result](const PlaylistImportResult& r) { result = r; }, f.cues.get());
    ImportRowWriter::setRowPauseForTests(0);
    GuiThreadSlices::setClock({});
    QVERIFY(result.succeeded());
    // Every snapshot must read the same: nothing listed and nothing left after a start.
    QStringList different = ui.seen;
    different.removeDuplicates();
    QVERIFY2(different == QStringList{"0 listed; after a start 0 playlists, 0 cues, 0 rows, 0 marks"},
             qPrintable(different.join(" | ")));
    QVERIFY2(ui.seen.size() > 10, qPrintable(QString::number(ui.seen.size())));  // looked at all through the storing
    QList<PlaylistGroup> listed;
    QVERIFY(f.db()->loadAllPlaylistGroups(listed));
    QCOMPARE(listed.size(), 1);  // and listed once whole
}


namespace {

// What the database holds of a cue that a project file carries, id and
// timestamps aside.
QVariantMap storedCue(DatabaseManager* db, int id)
{
    QVariantMap row;
    QSqlQuery query = db->execute(
        "SELECT name, alias, file_path, duration, remark, pre_wait, loop_count, volume_a, volume_b, volume_choose, "
        "fade_switch, fade_in_duration, fade_out_duration, loop_start_ms, loop_end_ms, envelope_enabled, "
        "pan_envelope_enabled, color FROM songs WHERE id = ?",
        {id});
    if (!query.next())
        return row;
    for (int i = 0; i < query.record().count(); ++i)
        row.insert(query.record().fieldName(i), query.value(i));
    // Both envelope tables, so that a point count or a value that differs shows in the map.
    for (const char* table : {"envelope_points", "pan_envelope_points"}) {
        QStringList points;
        QSqlQuery p = db->execute(QStringLiteral("SELECT * FROM %1 WHERE song_id = ? ORDER BY point_index")
                                      .arg(QLatin1String(table)),
                                  {id});
        while (p.next())
            points << QStringLiteral("%1:%2").arg(p.value(2).toLongLong()).arg(p.value(3).toDouble());
        row.insert(QLatin1String(table), points.join(' '));
    }
    return row;
}

// The same of a cue object, as the window shows it.
QVariantMap shownCue(const Cue* cue)
{
    return {{"name", cue->name()},
            {"alias", cue->alias()},
            {"duration", cue->durationMs()},
            {"preWait", cue->preWaitMs()},
            {"loopCount", cue->loopCount()},
            {"volumes", QStringLiteral("%1/%2/%3").arg(cue->volumeA()).arg(cue->volumeB()).arg(cue->volumeChoose())},
            {"fades", QStringLiteral("%1 %2 %3").arg(cue->fadeEnabled()).arg(cue->fadeInMs()).arg(cue->fadeOutMs())},
            {"loop", QStringLiteral("%1-%2").arg(cue->loopStartMs()).arg(cue->loopEndMs())},
            {"envelope", QStringLiteral("%1 %2").arg(cue->envelopeEnabled()).arg(cue->envelopeTimes().size())},
            {"pan", QStringLiteral("%1 %2").arg(cue->panEnvelopeEnabled()).arg(cue->panEnvelopeTimes().size())},
            {"color", cue->color()}};
}

}  // namespace

// What the program exports, it reads back as it was, without a notice:
// values it stores itself (a new cue's 1 s fades on a cue shorter than them,
// fades switched off, a loop over the whole file) are no damage to repair.
void ProjectFileTest::roundTripChangesNothing_data()
{
    using Setup = std::function<void(Cue&)>;
    // Each row gives a cue's length and the setup applied after f.addCue.
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<Setup>("setup");
    // 1.48 s is shorter than two 1 s fades, yet this must not count as damage.
    QTest::newRow("1.48 s, fades off at 1 s each") << qint64(1480) << Setup([](Cue& c) {
        c.setFadeEnabled(false);
        c.setLoopRange(0, 1480, true);
    });
    QTest::newRow("1.43 s, fades on at 1 s each") << qint64(1430) << Setup([](Cue& c) {
        c.setFadeEnabled(true);
        c.setLoopRange(0, 1430, true);
    });
    QTest::newRow("loop end at the length") << qint64(10000) << Setup([](Cue& c) { c.setLoopRange(0, 10000, true); });
    QTest::newRow("loop from 3 s to the end") << qint64(10000)
                                              << Setup([](Cue& c) { c.setLoopRange(3000, 10000, true); });
    // Fades of 20000 ms and 2500 ms are longer than the 3000 ms loop.
    QTest::newRow("fades longer than the loop") << qint64(10000) << Setup([](Cue& c) {
        c.setLoopRange(2000, 5000, true);
        c.setFadeDurations(20000, 2500);
        c.setFadeEnabled(true);
    });
    QTest::newRow("envelopes at their limits") << qint64(6000) << Setup([](Cue& c) {
        c.setLoopRange(0, 6000, true);
        c.setEnvelopeEnabled(true);
        c.setVolumeEnvelope({0, 3000, 6000}, {0.0, 1.0, 0.25});
        c.setPanEnvelopeEnabled(true);
        c.setPanEnvelope({0, 6000}, {-1.0, 1.0});
    });
    // These are exactly the clamp limits of the hostile test: 60000 ms, 99 plays, 20000 ms, and
    // volumes 0 and 100.
    QTest::newRow("settings at the bar's limits") << qint64(70000) << Setup([](Cue& c) {
        c.setLoopRange(0, 70000, true);
        c.setPreWait(60000);
        c.setLoopCount(99);
        c.setFadeDurations(20000, 0);
        c.setVolumeA(0);
        c.setVolumeB(100);
        c.setVolumeChoose(1);
    });
}

// Exports the one cue and imports it with the registry. The test compares the stored rows field by
// field, then the registry's new cue with the original object.
void ProjectFileTest::roundTripChangesNothing()
{
    using Setup = std::function<void(Cue&)>;
    QFETCH(qint64, durationMs);
    QFETCH(Setup, setup);
    m_playlist = f.newPlaylist("Short");
    const QString audio = f.path("short.wav");
    QVERIFY(TestAudio::writeWav(audio, TestAudio::WavSpec{}));
    // The stored row is saved only after the setup runs.
    Cue* original = f.addCue(m_playlist, audio, durationMs);
    setup(*original);
    QVERIFY(original->saveToDatabase(true));

    FakeExportUi ui;
    QList<PlaylistGroup> records;
    f.db()->loadAllPlaylistGroups(records);
    const QString folder = f.makeFolder("export");
    QVERIFY(ProjectFileIO::exportProject(folder, "Short", m_playlist, false, records, ui, f.cues.get()));
    // The three-argument import, with the registry.
    const PlaylistImportResult result = ProjectFileIO::importProject(folder + "/Short.crv", ui, f.cues.get());
    QVERIFY(result.succeeded());
    QVERIFY2(ui.messages.isEmpty(), qPrintable(ui.messageTexts().join('\n')));
    QCOMPARE(result.statusText, QString("成功导入播放列表: Short (1个Cue)"));

    QList<int> ids;
    QVERIFY(f.db()->getPlaylistSongIds(result.playlistId, ids));
    QCOMPARE(ids.size(), 1);
    // The stored rows must match in every field except id and timestamps.
    QCOMPARE(storedCue(f.db(), ids[0]), storedCue(f.db(), original->id()));
    // The imported cue as the window gets it from the registry.
    const Cue* copy = f.cues->getCue(ids[0]);
    QVERIFY(copy);
    QCOMPARE(shownCue(copy), shownCue(original));
}

// The status names the cues the new playlist holds, not the entries read.
void ProjectFileTest::statusCountsTheStoredCues()
{
    // Five entries: one stored, three with no usable path, and one that the trigger below refuses.
    QJsonArray cues;
    cues.append(QJsonObject{{"filePath", "/m/a.wav"}, {"duration", 6.0}});
    cues.append(QJsonObject{{"duration", 6.0}});                              // no file
    cues.append(QJsonObject{{"filePath", ""}, {"duration", 6.0}});            // no file
    cues.append(QJsonObject{{"filePath", "CUESOUND/.."}, {"duration", 6.0}});  // leaves its folder
    cues.append(QJsonObject{{"filePath", "/m/refused.wav"}, {"duration", 6.0}});
    writeFile("types.crv",
              QJsonDocument(QJsonObject{{"version", "1.0"}, {"playlistName", "types"}, {"cues", cues}}).toJson());
    // The database refuses one cue (a trigger in the file: every connection
    // sees it).
    f.db()->execute("CREATE TRIGGER refuse BEFORE INSERT ON songs WHEN NEW.file_path LIKE '%refused%' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    FakeExportUi ui;
    const PlaylistImportResult result = ProjectFileIO::importProject(f.path("types.crv"), ui, f.cues.get());
    // The trigger is dropped straight after the import, before any check could return early and
    // leave it in place.
    f.db()->execute("DROP TRIGGER refuse");
    QVERIFY(result.succeeded());
    QCOMPARE(result.statusText, QString("成功导入播放列表: types (1个Cue)"));
    QList<int> ids;
    QVERIFY(f.db()->getPlaylistSongIds(result.playlistId, ids));
    QCOMPARE(ids.size(), 1);
    QCOMPARE(ui.messages.size(), 1);
    // The three unusable paths are counted in one line, and the refused cue in another.
    QVERIFY2(ui.messages[0].text.contains("Cue 没有可用的音频文件路径，未导入（3 处）"), qPrintable(ui.messages[0].text));
    QVERIFY2(ui.messages[0].text.contains("Cue 无法存入数据库，未导入（1 处）"), qPrintable(ui.messages[0].text));

    // The same for an M3U8 list: two files found, one refused.
    QVERIFY(TestAudio::writeWav(f.path("kept.wav"), TestAudio::WavSpec{}));
    QVERIFY(TestAudio::writeWav(f.path("refused.wav"), TestAudio::WavSpec{}));
    writeFile("list.m3u8", "#EXTM3U\nkept.wav\nrefused.wav\n");
    // The same trigger is set for the M3U8 list, where two files are found and one is refused.
    f.db()->execute("CREATE TRIGGER refuse BEFORE INSERT ON songs WHEN NEW.file_path LIKE '%refused%' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    FakeExportUi listUi;
    const PlaylistImportResult list = M3U8PlaylistIO::importM3U8(f.path("list.m3u8"), listUi, f.cues.get());
    f.db()->execute("DROP TRIGGER refuse");
    QVERIFY(list.succeeded());
    // The list's status counts only the one file stored.
    QCOMPARE(list.statusText, QString("成功导入 M3U8 播放列表: list (1个音频文件)"));
    QCOMPARE(listUi.messages.size(), 1);
    QVERIFY2(listUi.messages[0].text.contains("Cue 无法存入数据库，未导入（1 处）"),
             qPrintable(listUi.messages[0].text));
}

// A pan envelope the notice says was not imported is not there, switched on
// with flat points.
void ProjectFileTest::panEnvelopeLeftOutStaysOff()
{
    // The second point, at 1.5, is outside -1 to 1, so the whole envelope is dropped.
    const QJsonArray pan{QJsonObject{{"time", 0.0}, {"value", -1.0}}, QJsonObject{{"time", 2.0}, {"value", 1.5}}};
    QJsonArray cues;
    cues.append(QJsonObject{{"filePath", "/m/a.wav"}, {"duration", 6.0}, {"panEnvelope", pan}});
    writeFile("pan.crv", QJsonDocument(QJsonObject{{"version", "1.0"}, {"playlistName", "pan"}, {"cues", cues}}).toJson());
    FakeExportUi ui;
    const PlaylistImportResult result = ProjectFileIO::importProject(f.path("pan.crv"), ui, f.cues.get());
    QVERIFY(result.succeeded());
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY2(ui.messages[0].text.contains("声像包络的值超出 -1 到 1，该包络未导入（1 处）"), qPrintable(ui.messages[0].text));
    QList<int> ids;
    QVERIFY(f.db()->getPlaylistSongIds(result.playlistId, ids));
    QCOMPARE(ids.size(), 1);
    // The stored row has the switch off and no points.
    QCOMPARE(storedCue(f.db(), ids[0]).value("pan_envelope_enabled").toInt(), 0);
    QCOMPARE(storedCue(f.db(), ids[0]).value("pan_envelope_points").toString(), QString());
    const Cue* cue = f.cues->getCue(ids[0]);
    QVERIFY(cue);
    QVERIFY(!cue->panEnvelopeEnabled());
    QVERIFY(cue->panEnvelopeTimes().isEmpty());
}

QTEST_MAIN(ProjectFileTest)
#include "ProjectFileTest.moc"
