/*
 * Tests M3U8 lists at two levels: the M3U8Text writer and reader are fed entries and bytes
 * directly, and M3U8PlaylistIO's export and import run against the fixture's database and cue
 * manager. initTestCase opens the database once, and init resets the fixture before every test
 * function and every data row, so playlists and files from one row never reach the next. Export
 * tests build a playlist through the fixture, pick audio inclusion, export type and format through
 * QSettings keys, and pass a FakeExportUi. That FakeExportUi supplies the chosen folder and a
 * cancel point and records the progress, results and messages. Import tests write raw bytes to a
 * list file and check the messages, the stored playlist group and its cues.
 */
#include "ExchangeFixture.h"
#include "FakeExportUi.h"
#include "exchange/M3U8PlaylistIO.h"
#include "exchange/M3U8Text.h"
#include "support/LogCapture.h"
#include "support/TestAudio.h"

#include <QtTest>

// M3U8 lists: the lines written, the paths read (BOM, CR LF, comments,
// backslashes, URLs), the export with and without audio, names unique within
// one export, and the import into a new playlist.
class M3U8Test : public QObject {
    Q_OBJECT

private:
    ExchangeFixture f;
    void write(const QString& name, const QByteArray& bytes);

private Q_SLOTS:
    void initTestCase();
    void init();
    void writer_data();
    void writer();
    void reader_data();
    void reader();
    void exportWithoutAudio();
    void exportWithAudioKeepsNamesApart();
    void exportNameStaysInsideTheFolder();
    void exportCancelledWritesWhatWasDone();
    void listThatCannotBeWrittenTakesItsAudioAlong();
    void exportedLengthIsListed_data();
    void exportedLengthIsListed();
    void exportsReadTheSameByEveryReader_data();
    void exportsReadTheSameByEveryReader();
    void import_data();
    void import();
};

// Writes the bytes unchanged into the fixture folder, so a BOM, CR LF or a bare "#" line reaches
// the importer exactly as the row gives it.
void M3U8Test::write(const QString& name, const QByteArray& bytes)
{
    QFile file(f.path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void M3U8Test::initTestCase()
{
    // Runs once for the whole class; each test then relies on the database it opened.
    QVERIFY(f.initDatabase());
}

void M3U8Test::init()
{
    // Called before each data row too, so every row of reader, import and the export tables starts
    // from an empty playlist set.
    f.reset();
}

void M3U8Test::writer_data()
{
    // Duration is in milliseconds and is written as seconds with two decimals: 83456 becomes
    // "83.46" and 1000 becomes "1.00".
    QTest::addColumn<qint64>("duration");
    // An empty alias makes the title the file's base name without its suffix, as "/m/My Song.flac"
    // gives "My Song".
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("lines");
    // The title is everything after the first comma: its commas stay.
    QTest::newRow("alias with comma") << qint64(83456) << "Intro, Part 2" << "/m/a.mp3" << "MUSIC/a.wav"
                                      << "#EXTINF:83.46,Intro, Part 2\nMUSIC/a.wav\n";
    QTest::newRow("base name") << qint64(1000) << "" << "/m/My Song.flac" << "songs/My Song.flac"
                               << "#EXTINF:1.00,My Song\nsongs/My Song.flac\n";
    // The CR LF inside the alias is dropped from the title ("a\r\nb" to "ab"), and the backslash
    // in the location is written as "/".
    QTest::newRow("line breaks and backslashes") << qint64(0) << "a\r\nb" << "/m/x.mp3" << "sub\\x.mp3"
                                                 << "#EXTINF:0.00,ab\nsub/x.mp3\n";
    // Read bare, such a line would be a comment, or lose its spaces, or
    // (read as a URL reference) end at its "#" or "?", or decode its "%41".
    QTest::newRow("name beginning with #") << qint64(1000) << "" << "/m/#1 开场音乐.mp3" << "#1 开场音乐.mp3"
                                           << "#EXTINF:1.00,#1 开场音乐\n"
                                              "file:///list/%231%20%E5%BC%80%E5%9C%BA%E9%9F%B3%E4%B9%90.mp3\n";
    // A leading space would be trimmed by a reader, so the location is written as a file URL under
    // "/list" with the space escaped as "%20".
    QTest::newRow("name beginning with a space") << qint64(1000) << "" << "/m/ a.mp3" << " a.mp3"
                                                 << "#EXTINF:1.00, a\nfile:///list/%20a.mp3\n";
    QTest::newRow("# inside") << qint64(1000) << "" << "/m/x.mp3" << "MUSIC/#开场.wav"
                              << "#EXTINF:1.00,x\nfile:///list/MUSIC/%23%E5%BC%80%E5%9C%BA.wav\n";
    // The location "../a?b 50%41.wav" resolves from "/list" to "/a?b 50%41.wav", and "?", the
    // space and "%" are escaped, so "50%41" becomes "50%2541" and no reader decodes it to a
    // letter.
    QTest::newRow("? and %") << qint64(1000) << "" << "/m/x.mp3" << "../a?b 50%41.wav"
                             << "#EXTINF:1.00,x\nfile:///a%3Fb%2050%2541.wav\n";
    QTest::newRow("absolute with #") << qint64(1000) << "" << "/m/x.mp3" << "/srv/#1.wav"
                                     << "#EXTINF:1.00,x\nfile:///srv/%231.wav\n";
    // A location that reads like a scheme prefix is turned into a file URL under the list folder,
    // so "http:" stays part of the file name.
    QTest::newRow("scheme look-alike") << qint64(1000) << "" << "/m/x.mp3" << "http:x.wav"
                                       << "#EXTINF:1.00,x\nfile:///list/http:x.wav\n";
    QTest::newRow("colon folder with #") << qint64(1000) << "" << "/m/x.mp3" << ":/#1.wav"
                                         << "#EXTINF:1.00,x\nfile:///list/:/%231.wav\n";
    // Quotes, apostrophes and non-ASCII characters alone never force the URL form; only characters
    // a reader would misread do.
    QTest::newRow("quotes stay bare") << qint64(1000) << "" << "/m/x.mp3" << "Don't “引号”.wav"
                                      << "#EXTINF:1.00,x\nDon't “引号”.wav\n";
}

void M3U8Test::writer()
{
    QFETCH(qint64, duration);
    QFETCH(QString, alias);
    QFETCH(QString, path);
    QFETCH(QString, location);
    QFETCH(QString, lines);
    // One entry with the row's title and location, written against the list folder "/list"; the
    // output always starts with the "#EXTM3U" header line.
    const QByteArray bytes = M3U8Text::write({{duration, M3U8Text::title(alias, path), location}}, "/list");
    QCOMPARE(QString::fromUtf8(bytes), "#EXTM3U\n" + lines);
}

void M3U8Test::reader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // header tells whether "#EXTM3U" was seen, paths are the local files resolved against "/list",
    // and urls counts the network references that are kept apart from the paths.
    QTest::addColumn<bool>("header");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<int>("urls");
    // A BOM before the header still counts as a header, and "#EXT-X-VERSION" and "#EXTINF" lines
    // are skipped as comments.
    QTest::newRow("written before") << QByteArray("\xEF\xBB\xBF#EXTM3U\n#EXT-X-VERSION:3\n#EXTINF:1.00,a\nMUSIC/a.wav\n")
                          << true << QStringList{"/list/MUSIC/a.wav"} << 0;
    // Blank lines are skipped and the spaces around "  a.mp3  " are trimmed before the path is
    // resolved.
    QTest::newRow("CR LF and blanks") << QByteArray("#EXTM3U\r\n\r\n  a.mp3  \r\n#comment\r\nb.mp3\r\n") << true
                                      << QStringList{"/list/a.mp3", "/list/b.mp3"} << 0;
    QTest::newRow("no header") << QByteArray("a.mp3\n") << false << QStringList{"/list/a.mp3"} << 0;
    QTest::newRow("windows separators") << QByteArray("#EXTM3U\nMUSIC\\sub\\a.mp3\n") << true
                                        << QStringList{"/list/MUSIC/sub/a.mp3"} << 0;
    // "../b.mp3" from "/list" is cleaned to "/b.mp3"; an absolute path stays as it is.
    QTest::newRow("absolute and up") << QByteArray("#EXTM3U\n/srv/a.mp3\n../b.mp3\n") << true
                                     << QStringList{"/srv/a.mp3", "/b.mp3"} << 0;
    // Network URLs never appear in paths; here both go to urls, leaving paths empty.
    QTest::newRow("urls only") << QByteArray("#EXTM3U\nhttp://radio/stream\nhttps://x/y.mp3\n") << true
                               << QStringList{} << 2;
    // A file URL is decoded, so "%20" becomes a space and the host-less path is taken as absolute.
    QTest::newRow("file url") << QByteArray("#EXTM3U\nfile:///srv/my%20song.mp3\n") << true
                              << QStringList{"/srv/my song.mp3"} << 0;
    // A drive-letter path counts as absolute, and only its separators change.
    QTest::newRow("drive letter") << QByteArray("#EXTM3U\nC:\\Music\\a.mp3\n") << true
                                  << QStringList{"C:/Music/a.mp3"} << 0;
    QTest::newRow("comments only") << QByteArray("#EXTM3U\n#EXTINF:1,a\n") << true << QStringList{} << 0;
    // A folder named ":" is a folder like any other, not Qt's resources.
    QTest::newRow("colon folder") << QByteArray(":/../x.mp3\n:/a.mp3\n") << false
                                  << QStringList{"/list/x.mp3", "/list/:/a.mp3"} << 0;
}

void M3U8Test::reader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, header);
    QFETCH(QStringList, paths);
    QFETCH(int, urls);
    const M3U8Text::Reading reading = M3U8Text::read(bytes, "/list");
    QVERIFY(!reading.empty);
    QCOMPARE(reading.hasHeader, header);
    QCOMPARE(reading.paths, paths);
    QCOMPARE(int(reading.urls.size()), urls);
    // A buffer holding only a BOM, spaces and line breaks reads as empty; this is checked again on
    // every row.
    QVERIFY(M3U8Text::read("\xEF\xBB\xBF \r\n\n", "/list").empty);
}

void M3U8Test::exportWithoutAudio()
{
    const int playlist = f.newPlaylist("Show");
    const QString folder = f.makeFolder("out");
    QDir().mkpath(folder + "/songs");
    QVERIFY(TestAudio::writeWav(folder + "/songs/track.wav", TestAudio::WavSpec{}));
    // With includeAudio off, the list names the cue's own file relative to the chosen folder, here
    // "songs/track.wav".
    Cue* cue = f.addCue(playlist, folder + "/songs/track.wav", 83456);
    cue->setAlias("Intro, Part 2");
    // This file is never written, so its cue is the one failure that the log line and the warning
    // both report.
    f.addCue(playlist, f.path("missing.wav"), 1000);
    QSettings().setValue("export/m3u8/includeAudio", false);

    FakeExportUi ui;
    ui.folder = folder;
    LogCapture log;
    const auto summary = M3U8PlaylistIO::exportM3U8({playlist, "Show", "/last"}, ui, f.cues.get());
    QVERIFY(summary.written);
    // Without audio the list lands directly in the chosen folder; with audio it goes into a
    // subfolder named after the playlist.
    QCOMPARE(summary.m3u8Path, folder + "/Show.m3u8");
    QVERIFY(log.contains("[Export M3U8] File not found:"));
    QFile file(summary.m3u8Path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // 83456 ms is listed as 83.46, the alias keeps its comma, and the missing file gets no entry
    // at all.
    QCOMPARE(file.readAll(), QByteArray("#EXTM3U\n#EXTINF:83.46,Intro, Part 2\nsongs/track.wav\n"));
    QCOMPARE(ui.progressLabel, QString("正在生成M3U8文件..."));
    // The missing file is a failure: a warning with its reason.
    QCOMPARE(ui.results.value(0).text,
             QString("部分Cue导出失败！\n\nM3U8文件: %1\n\n失败原因：音频文件不存在（1 个）").arg(summary.m3u8Path));
    QCOMPARE(ui.results.value(0).icon, ExportUi::Icon::Warning);
    // After the export the last-used folder setting holds the folder the UI returned.
    QCOMPARE(QSettings().value("export/lastDir").toString(), folder);
}

void M3U8Test::exportWithAudioKeepsNamesApart()
{
    // Two cues whose files share a base name: each entry plays its own clip.
    QDir().mkpath(f.path("a"));
    QDir().mkpath(f.path("b"));
    TestAudio::WavSpec spec;
    spec.seconds = 4;
    QVERIFY(TestAudio::writeWav(f.path("a/song.wav"), spec));
    // The second file differs only in frequency, so both files keep the same length and size but
    // hold different audio.
    spec.frequency = 880;
    QVERIFY(TestAudio::writeWav(f.path("b/song.wav"), spec));
    const int playlist = f.newPlaylist("Two songs");
    Cue* first = f.addCue(playlist, f.path("a/song.wav"), 4000);
    // Loop ranges of 0 to 2500 and 1000 to 4000 ms give clip lengths of 2.50 and 3.00 seconds, as
    // the list lines show.
    first->setLoopRange(0, 2500, true);
    Cue* second = f.addCue(playlist, f.path("b/song.wav"), 4000);
    second->setLoopRange(1000, 4000, true);
    const QString folder = f.makeFolder("out");
    // A file left by a former export is replaced, not kept beside.
    QDir().mkpath(folder + "/Two songs/MUSIC");
    QFile old(folder + "/Two songs/MUSIC/song.wav");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    FakeExportUi ui;
    ui.folder = folder;
    const auto summary = M3U8PlaylistIO::exportM3U8({playlist, "Two songs", ""}, ui, f.cues.get());
    QVERIFY(summary.written);
    QCOMPARE(summary.succeeded, 2);
    QCOMPARE(summary.m3u8Path, folder + "/Two songs/Two songs.m3u8");
    QFile file(summary.m3u8Path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Each entry lists the length of its clip, not of the whole file.
    QCOMPARE(file.readAll(), QByteArray("#EXTM3U\n#EXTINF:2.50,song\nMUSIC/song.wav\n"
                                        "#EXTINF:3.00,song\nMUSIC/song_1.wav\n"));
    // The sizes are a 44-byte header plus 8 bytes per frame: 2.5 s at 44100 frames a second is
    // 110250 frames and 3.0 s is 132300. A match also shows the three-byte "old" file was
    // replaced.
    QCOMPARE(QFileInfo(folder + "/Two songs/MUSIC/song.wav").size(), 44 + 110250 * 8);
    // The second clip takes "song_1" because "song.wav" is already used in this export.
    QCOMPARE(QFileInfo(folder + "/Two songs/MUSIC/song_1.wav").size(), 44 + 132300 * 8);
    QCOMPARE(ui.progressLabel, QString("正在导出 2 个音频..."));
    QCOMPARE(ui.results.value(0).text,
             QString("导出完成！\n音频文件: 成功 2 / 失败 0\n\nM3U8文件: %1").arg(summary.m3u8Path));
}

void M3U8Test::exportNameStaysInsideTheFolder()
{
    QVERIFY(TestAudio::writeWav(f.path("x.wav"), TestAudio::WavSpec{}));
    const int playlist = f.newPlaylist("../../x");
    f.addCue(playlist, f.path("x.wav"), 1000);
    const QString folder = f.makeFolder("deep/out");
    FakeExportUi ui;
    ui.folder = folder;
    const auto summary = M3U8PlaylistIO::exportM3U8({playlist, "../../x", ""}, ui, f.cues.get());
    QVERIFY(summary.written);
    // The slashes in "../../x" are removed, giving "....x" for both the subfolder and the list, so
    // nothing is written above the chosen folder.
    QCOMPARE(summary.m3u8Path, folder + "/....x/....x.m3u8");
    QVERIFY(QFile::exists(folder + "/....x/MUSIC/x.wav"));
}

// The audio went into MUSIC, then the list itself cannot be written: no
// audio without its list stays, and the operator is told so.
void M3U8Test::listThatCannotBeWrittenTakesItsAudioAlong()
{
    QVERIFY(TestAudio::writeWav(f.path("x.wav"), TestAudio::WavSpec{}));
    const int playlist = f.newPlaylist("Show");
    f.addCue(playlist, f.path("x.wav"), 1000);
    f.addCue(playlist, f.path("x.wav"), 1000);
    const QString folder = f.makeFolder("out");
    // A folder in the list's place lets both audio copies succeed and the list creation fail. The
    // single critical message then replaces the usual result, and only the blocking folder is left
    // behind.
    QVERIFY(QDir().mkpath(folder + "/Show/Show.m3u8"));  // a folder where the list goes
    QSettings().setValue("export/m3u8/includeAudio", true);
    QSettings().setValue("export/m3u8/type", "full");
    FakeExportUi ui;
    ui.folder = folder;
    const auto summary = M3U8PlaylistIO::exportM3U8({playlist, "Show", ""}, ui, f.cues.get());
    QVERIFY(!summary.written);
    QCOMPARE(summary.succeeded, 2);
    QVERIFY(ui.results.isEmpty());
    QCOMPARE(ui.messages.size(), 1);
    QCOMPARE(ui.messages[0].icon, ExportUi::Icon::Critical);
    QVERIFY2(ui.messages[0].text.startsWith("无法创建M3U8文件\n原因：") && ui.messages[0].text.contains("未留下任何文件"),
             qPrintable(ui.messages[0].text));
    QCOMPARE(QDir(folder + "/Show").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Show.m3u8"});
    QVERIFY(QFileInfo(folder + "/Show/Show.m3u8").isDir());
}

void M3U8Test::exportCancelledWritesWhatWasDone()
{
    QVERIFY(TestAudio::writeWav(f.path("x.wav"), TestAudio::WavSpec{}));
    const int playlist = f.newPlaylist("p");
    for (int i = 0; i < 5; ++i)
        f.addCue(playlist, f.path("x.wav"), 1000);
    QSettings().setValue("export/m3u8/includeAudio", false);
    FakeExportUi ui;
    ui.folder = f.makeFolder("out");
    // The FakeExportUi cancels when progress reaches 100, so only the entries already done are
    // written and the list still exists.
    ui.cancelAtValue = 100;  // seen before the third cue
    const auto summary = M3U8PlaylistIO::exportM3U8({playlist, "p", ""}, ui, f.cues.get());
    QVERIFY(summary.written);
    QFile file(summary.m3u8Path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count("#EXTINF"), 2);
}

// The length after #EXTINF is that of the file the entry names.
void M3U8Test::exportedLengthIsListed_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("extinf");
    // The source is 6 seconds long and the loop runs from 1000 to 5500 ms. A clip export lists
    // 4.50 whatever the format, and a full export lists 6.00.
    QTest::newRow("clip as WAV") << "clip" << "WAV" << "#EXTINF:4.50,long";
    QTest::newRow("clip as MP3") << "clip" << "MP3" << "#EXTINF:4.50,long";
    QTest::newRow("whole file copied") << "full" << "WAV" << "#EXTINF:6.00,long";
    QTest::newRow("whole file as MP3") << "full" << "MP3" << "#EXTINF:6.00,long";
}

void M3U8Test::exportedLengthIsListed()
{
    QFETCH(QString, type);
    QFETCH(QString, format);
    QFETCH(QString, extinf);
    TestAudio::WavSpec spec;
    spec.seconds = 6;
    QVERIFY(TestAudio::writeWav(f.path("long.wav"), spec));
    const int playlist = f.newPlaylist("Clips");
    Cue* cue = f.addCue(playlist, f.path("long.wav"), 6000);
    cue->setLoopRange(1000, 5500, true);
    QSettings().setValue("export/m3u8/type", type);
    QSettings().setValue("export/format", format);
    FakeExportUi ui;
    ui.folder = f.makeFolder("out");
    const auto summary = M3U8PlaylistIO::exportM3U8({playlist, "Clips", ""}, ui, f.cues.get());
    QVERIFY(summary.written);
    QFile file(summary.m3u8Path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.value(1), extinf.toUtf8());
}

namespace {

// A list as VLC reads it: every line that is not a comment is a URL
// reference resolved against the list's own URL. The files it names, in
// order; a reference that keeps a fragment or a query, or names no local
// file, is listed as a problem.
QStringList readAsUrlReference(const QString& listPath, const QByteArray& bytes, QStringList* problems)
{
    QStringList files;
    // Relative lines are resolved against the list's own file URL, so "%20" in a line means a
    // space, and a bare "#" or "?" starts a fragment or a query.
    const QUrl base = QUrl::fromLocalFile(listPath);
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QUrl url = base.resolved(QUrl(line));
        if (url.hasFragment() || url.hasQuery() || !url.isLocalFile())
            problems->append(line);
        // A line reported as a problem is still added, so a changed name or order also shows up in
        // the compared file list.
        files.append(url.toLocalFile());
    }
    return files;
}

}  // namespace

// Both exports as VLC, mpv and our own import read them: no line that makes
// VLC open the list as an HTTP live stream, no byte order mark, every entry
// the file it names for a URL reader and for a path reader alike, in order.
void M3U8Test::exportsReadTheSameByEveryReader_data()
{
    QTest::addColumn<bool>("includeAudio");
    QTest::addColumn<QStringList>("listed");  // the files the list names, in order
    // Each name holds a character a URL reader would misread ("#", "?", "%") or one that must stay
    // unchanged (quotes, non-ASCII).
    const QStringList sources{"#1 开场音乐.wav", "02 a?b #2.wav", "50%41.wav", "Don't “引号”.wav", "plain.wav"};
    QTest::newRow("the cues' own files") << false << sources;
    QTest::newRow("with a MUSIC folder")
        << true
        << QStringList{"MUSIC/＃1 开场音乐.wav", "MUSIC/02 ab ＃2.wav", "MUSIC/50％41.wav", "MUSIC/Don't “引号”.wav",
                       "MUSIC/plain.wav"};
}

void M3U8Test::exportsReadTheSameByEveryReader()
{
    QFETCH(bool, includeAudio);
    QFETCH(QStringList, listed);
    const QString folder = f.makeFolder("show");
    const QStringList sources{"#1 开场音乐.wav", "02 a?b #2.wav", "50%41.wav", "Don't “引号”.wav", "plain.wav"};
    const int playlist = f.newPlaylist("Show");
    for (const QString& name : sources) {
        QVERIFY(TestAudio::writeWav(folder + "/" + name, TestAudio::WavSpec{}));
        f.addCue(playlist, folder + "/" + name, 1000);
    }
    QSettings().setValue("export/m3u8/includeAudio", includeAudio);
    QSettings().setValue("export/m3u8/type", "full");
    FakeExportUi ui;
    ui.folder = folder;
    const auto summary = M3U8PlaylistIO::exportM3U8({playlist, "Show", ""}, ui, f.cues.get());
    QVERIFY(summary.written);
    QFile file(summary.m3u8Path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Expected paths are absolute under the list's own folder, which is the chosen folder in one
    // row and its "Show" subfolder in the other.
    const QString listFolder = QFileInfo(summary.m3u8Path).absolutePath();
    QStringList expected;
    for (const QString& name : listed)
        expected.append(listFolder + "/" + name);

    // Checking the start also proves there is no byte order mark before the header.
    QVERIFY2(text.startsWith("#EXTM3U\n"), text.constData());
    QVERIFY2(!text.contains("#EXT-X-"), text.constData());
    QStringList problems;
    QCOMPARE(readAsUrlReference(summary.m3u8Path, text, &problems), expected);
    QCOMPARE(problems, QStringList{});
    // A list carried with its MUSIC folder still finds its audio.
    if (includeAudio)
        QCOMPARE(QString::fromUtf8(text).count("\nMUSIC/"), int(listed.size()));

    FakeExportUi importUi;
    // Reads the exported list back with the program's own importer; the cues must name the same
    // files, in the same order, with no messages.
    const PlaylistImportResult result = M3U8PlaylistIO::importM3U8(summary.m3u8Path, importUi, f.cues.get());
    QVERIFY(result.succeeded());
    QCOMPARE(importUi.messageTexts(), QStringList{});
    QList<int> ids;
    QVERIFY(f.db()->getPlaylistSongIds(result.playlistId, ids));
    QStringList imported;
    for (int id : ids)
        imported.append(f.cues->getCue(id)->filePath());
    QCOMPARE(imported, expected);
}

void M3U8Test::import_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("messages");
    // cues is the number of cues stored; -1 means the import fails and no playlist group is stored
    // at all.
    QTest::addColumn<int>("cues");
    QTest::newRow("ours") << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1.00,x\r\nx.wav\r\n")
                          << QStringList{} << 1;
    // One notice lists every line that was skipped.
    QTest::newRow("missing files and a URL")
        << QByteArray("#EXTM3U\nx.wav\nmissing.wav\nhttp://a/b.mp3\ngone.mp3\n")
        << QStringList{"导入提示/导入的文件中有些内容超出了允许的范围或无法使用，已做如下处理：\n"
                       "• 文件不存在，已跳过（2 处）\n• 不是本地文件（网址），已跳过（1 处）"}
        << 1;
    // Without a header the list still imports both lines after a single warning.
    QTest::newRow("no header") << QByteArray("x.wav\nx.wav\n")
                               << QStringList{"警告/文件格式不是标准的 M3U8 播放列表，可能无法正常导入"} << 2;
    // Blank lines only, URLs only and missing files only all end without a playlist, each with its
    // own message.
    QTest::newRow("empty") << QByteArray("\n\n") << QStringList{"错误/M3U8 文件为空"} << -1;
    QTest::newRow("urls only") << QByteArray("#EXTM3U\nhttp://a/b.mp3\n")
                               << QStringList{"提示/M3U8 文件中没有找到有效的音频文件"} << -1;
    QTest::newRow("missing files only") << QByteArray("#EXTM3U\nnone.mp3\n")
                                        << QStringList{"提示/M3U8 文件中没有找到有效的音频文件"} << -1;
    // A list written elsewhere with the file bare: the format makes it a
    // comment, and the notice names the file that was left out. A comment
    // that names no file is no loss.
    QTest::newRow("file name read as a comment")
        << QByteArray("#EXTM3U\n#EXTINF:1.00,#1 开场音乐\n#1 开场音乐.wav\n# made by hand\nx.wav\n")
        << QStringList{"导入提示/导入的文件中有些内容超出了允许的范围或无法使用，已做如下处理：\n"
                       "• 以“#”开头的行按注释跳过：#1 开场音乐.wav（1 处）"}
        << 1;
}

void M3U8Test::import()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, messages);
    QFETCH(int, cues);
    QVERIFY(TestAudio::writeWav(f.path("x.wav"), TestAudio::WavSpec{}));
    QVERIFY(TestAudio::writeWav(f.path("#1 开场音乐.wav"), TestAudio::WavSpec{}));
    // Set before the import, this template value must show up on every new cue (checked on the
    // first).
    QSettings().setValue("template/volumeA", 77);
    write("My List.m3u8", bytes);
    FakeExportUi ui;
    const PlaylistImportResult result = M3U8PlaylistIO::importM3U8(f.path("My List.m3u8"), ui, f.cues.get());
    QCOMPARE(ui.messageTexts(), messages);
    QCOMPARE(result.succeeded(), cues >= 0);
    QList<PlaylistGroup> groups;
    f.db()->loadAllPlaylistGroups(groups);
    QCOMPARE(groups.size(), cues >= 0 ? 1 : 0);
    if (cues < 0)
        return;
    // The playlist is named after the list file without its suffix, and its play mode is 0.
    QCOMPARE(groups[0].name, QString("My List"));
    QCOMPARE(groups[0].playMode, 0);
    QCOMPARE(result.statusText, QString("成功导入 M3U8 播放列表: My List (%1个音频文件)").arg(cues));
    QList<int> ids;
    QVERIFY(f.db()->getPlaylistSongIds(result.playlistId, ids));
    QCOMPARE(int(ids.size()), cues);
    Cue* cue = f.cues->getCue(ids[0]);
    QVERIFY(cue);
    // A cue's name is its file's base name, "x" from "x.wav".
    QCOMPARE(cue->name(), QString("x"));
    QCOMPARE(cue->volumeA(), 77);  // the new-cue template
}

QTEST_MAIN(M3U8Test)
#include "M3U8Test.moc"
