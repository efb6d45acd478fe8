#include "ExchangeFixture.h"
#include "FakeExportUi.h"
#include "exchange/M3U8PlaylistIO.h"
#include "exchange/ProgramSheet.h"
#include "exchange/ProjectFileIO.h"
#include "exchange/SelectedCuesExport.h"
#include "support/LimitedFolder.h"
#include "support/TestAudio.h"

#include <QDir>
#include <QDirIterator>
#include <QtTest>

#include <memory>

// Exports into a folder that cannot take them: a full disk (a small tmpfs,
// where the program runs as root) or a read-only folder. The operator is told
// why, with a warning, and nothing half-written is left behind.
class FullDiskExportTest : public QObject {
    Q_OBJECT

private:
    ExchangeFixture f;
    QString m_audio;  // 15 s (2.6 MB): larger than the whole small disk
    QString m_short;  // 0.05 s (9 KB): a write small enough to wait in a buffer
    int m_playlist = -1;
    Cue* m_cue = nullptr;

    // The folder of the row, or nullptr (test skipped) where it cannot be made.
    std::unique_ptr<LimitedFolder> folder(const QString& kind)
    {
        const auto which = kind == QLatin1String("full") ? LimitedFolder::Kind::Full : LimitedFolder::Kind::ReadOnly;
        auto limited = std::make_unique<LimitedFolder>(which, 2 * 1024 * 1024, [](const QString&) {});
        return limited->usable() ? std::move(limited) : nullptr;
    }
    QStringList entries(const QString& path) const
    {
        QStringList all;
        QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            all.append(it.next());
        return all;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(f.initDatabase());
        m_audio = f.path("long.wav");
        TestAudio::WavSpec spec;
        spec.seconds = 15.0;
        QVERIFY(TestAudio::writeWav(m_audio, spec));
        m_short = f.path("short.wav");
        spec.seconds = 0.05;
        QVERIFY(TestAudio::writeWav(m_short, spec));
    }
    void init()
    {
        f.reset();
        m_playlist = f.newPlaylist("Show");
        m_cue = f.addCue(m_playlist, m_audio, 10000);
    }

    void exports_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full disk") << "full" << "磁盘已满";
        QTest::newRow("read-only folder") << "read-only" << "没有写入权限";
    }

    void exports()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);

        // The selected cues, rendered (processed WAV) and copied (raw WAV).
        for (bool processed : {true, false}) {
            auto limited = folder(kind);
            if (!limited)
                QSKIP("this folder cannot be made here (a full disk needs root for its tmpfs)");
            FakeExportUi ui;
            ui.folder = limited->path();
            SelectedCuesExport::Settings settings;
            settings.format = "WAV";
            settings.processed = processed;
            settings.clip = processed;
            const auto summary = SelectedCuesExport::run({{m_cue, 0}}, settings, ui);
            QCOMPARE(summary.failed, 1);
            QCOMPARE(ui.results.value(0).icon, ExportUi::Icon::Warning);
            QCOMPARE(ui.results.value(0).title, QString("导出失败"));
            QVERIFY2(ui.results.value(0).text.contains(reason), qPrintable(ui.results.value(0).text));
            QVERIFY2(entries(limited->path()).isEmpty(), qPrintable(entries(limited->path()).join(", ")));
        }

        // A project with its audio: the failure says why, and no empty folders stay.
        {
            auto limited = folder(kind);
            FakeExportUi ui;
            ui.folder = limited->path();
            ProjectFileIO::ExportRequest request;
            request.playlistId = m_playlist;
            request.playlistName = "Show";
            request.includeAudio = true;
            QVERIFY(!ProjectFileIO::runExport(request, ui, f.cues.get()));
            QCOMPARE(ui.messages.size(), 1);
            QCOMPARE(ui.messages[0].icon, ExportUi::Icon::Critical);
            QVERIFY2(ui.messages[0].text.contains(reason), qPrintable(ui.messages[0].text));
            QVERIFY2(entries(limited->path()).isEmpty(), qPrintable(entries(limited->path()).join(", ")));
        }

        // An M3U8 list with its audio: four of five fail for want of room.
        {
            auto limited = folder(kind);
            for (int i = 0; i < 4; ++i)
                f.addCue(m_playlist, m_audio, 10000);
            QSettings().setValue("export/m3u8/includeAudio", true);
            QSettings().setValue("export/m3u8/type", "clip");
            QSettings().setValue("export/format", "WAV");
            FakeExportUi ui;
            ui.folder = limited->path();
            const auto summary = M3U8PlaylistIO::exportM3U8({m_playlist, "Show", "/last"}, ui, f.cues.get());
            QCOMPARE(summary.succeeded, 0);
            // Not one cue made it: no list of nothing, and no empty folders.
            QVERIFY(!summary.written);
            QVERIFY(ui.results.isEmpty());
            QCOMPARE(ui.messages.size(), 1);
            QCOMPARE(ui.messages[0].icon, ExportUi::Icon::Critical);
            QVERIFY2(ui.messages[0].text.contains(reason), qPrintable(ui.messages[0].text));
            QVERIFY2(!ui.messages[0].text.contains("导出完成"), qPrintable(ui.messages[0].text));
            QVERIFY2(entries(limited->path()).isEmpty(), qPrintable(entries(limited->path()).join(", ")));
        }
    }

    // Room for one exported clip of two: the list names that one, and the
    // result says that not everything was exported.
    void aDiskThatFillsUpHalfway()
    {
        LimitedFolder limited(LimitedFolder::Kind::Full, 5 * 1024 * 1024, [](const QString&) {});
        if (!limited.usable())
            QSKIP("a full disk needs root for its tmpfs");
        // Two clips of 8 s, 2.8 MB each.
        Cue* second = f.addCue(m_playlist, m_audio, 10000);
        for (Cue* cue : {m_cue, second})
            cue->setLoopRange(0, 8000, true);
        QSettings().setValue("export/m3u8/includeAudio", true);
        QSettings().setValue("export/m3u8/type", "clip");
        QSettings().setValue("export/format", "WAV");
        FakeExportUi ui;
        ui.folder = limited.path();
        const auto summary = M3U8PlaylistIO::exportM3U8({m_playlist, "Show", "/last"}, ui, f.cues.get());
        QCOMPARE(summary.succeeded, 1);
        QCOMPARE(summary.failed, 1);
        QVERIFY(summary.written);
        QCOMPARE(ui.results.size(), 1);
        QCOMPARE(ui.results[0].icon, ExportUi::Icon::Warning);
        QVERIFY2(ui.results[0].text.startsWith("部分Cue导出失败！") && ui.results[0].text.contains("磁盘已满"),
                 qPrintable(ui.results[0].text));
        QVERIFY2(!ui.results[0].text.contains("导出完成"), qPrintable(ui.results[0].text));
        QCOMPARE(entries(limited.filePath("Show/MUSIC")).size(), 1);  // no partial second clip
    }

    // Small files onto a disk with no room left at all: a write small enough
    // to wait in a buffer fails only when it is flushed, and that failure
    // must not be committed as an empty file and reported as a success.
    void smallFilesOntoAFullDisk_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("project file") << "project";
        QTest::newRow("project with its audio") << "project audio";
        QTest::newRow("M3U8 list") << "m3u8";
        QTest::newRow("M3U8 list with clips") << "m3u8 clip";
        QTest::newRow("M3U8 list with whole files") << "m3u8 full";
        QTest::newRow("programme sheet") << "sheet";
    }

    void smallFilesOntoAFullDisk()
    {
        QFETCH(QString, what);
        LimitedFolder limited(LimitedFolder::Kind::Full, 1024 * 1024, LimitedFolder::fillUp);
        if (!limited.usable())
            QSKIP("a full disk needs root for its tmpfs");
        const QStringList before = entries(limited.path());
        QCOMPARE(before, QStringList{limited.filePath("filler")});
        f.reset();
        m_playlist = f.newPlaylist("Show");
        m_cue = f.addCue(m_playlist, m_short, 50);
        FakeExportUi ui;
        ui.folder = limited.path();
        if (what.startsWith("project")) {
            ProjectFileIO::ExportRequest request;
            request.playlistId = m_playlist;
            request.playlistName = "Show";
            request.includeAudio = what.endsWith("audio");
            QVERIFY(!ProjectFileIO::runExport(request, ui, f.cues.get()));
        } else if (what.startsWith("m3u8")) {
            QSettings().setValue("export/m3u8/includeAudio", what != "m3u8");
            QSettings().setValue("export/m3u8/type", what.endsWith("clip") ? "clip" : "full");
            QSettings().setValue("export/format", "WAV");
            QVERIFY(!M3U8PlaylistIO::exportM3U8({m_playlist, "Show", "/last"}, ui, f.cues.get()).written);
        } else {
            QVERIFY(ProgramSheet::exportExcelProgram({m_playlist, "Show", "Show", "/last"}, ui, f.cues.get())
                        .isEmpty());
        }
        QVERIFY2(ui.results.isEmpty(), qPrintable(ui.results.value(0).text));
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(ui.messages[0].icon, ExportUi::Icon::Critical);
        QVERIFY2(ui.messages[0].text.contains("磁盘已满"), qPrintable(ui.messages[0].text));
        QCOMPARE(entries(limited.path()), before);
    }
};

QTEST_MAIN(FullDiskExportTest)
#include "FullDiskExportTest.moc"
