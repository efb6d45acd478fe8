/*
 * Runs the program as a child process with its own data and config homes, finds its main window
 * through xdotool, and drags an M3U8 list onto it from a widget of the test's own. When the
 * database shows the import's unfinished mark, the test ends the program and checks its exit and
 * the stored rows. initTestCase builds the list once, from hard links of one generated WAV; each
 * data row starts the program again in a new temporary home.
 */
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <QtTest>

#include <csignal>
#include <sqlite3.h>
#include <unistd.h>
#include <xcb/xcb.h>

// The real program on a real X server, an M3U8 list of many files dragged
// from another program onto its playlist panel, and the program told to end
// while the list is being stored: by SIGTERM (a logout) or by its window's
// close button. It ends with status 0, and the database holds the whole
// playlist or none of it.
class CloseDuringImportTest : public QObject {
    Q_OBJECT

private:
    // How many entries the list has; the final check expects exactly this many cues.
    static constexpr int kEntries = 20000;

    // Holds the WAV, its links and the list for every data row.
    QTemporaryDir m_dir;
    QString m_list;

    QString xdotool(const QStringList& arguments) const;
    bool findMainWindow(quint32* window, QRect* geometry) const;

private Q_SLOTS:
    void initTestCase();
    void endsWholeDuringAnImport_data();
    void endsWholeDuringAnImport();
};

namespace {

// The program that the files are dragged from: a press on it starts the drag.
class DragSource : public QWidget {
public:
    // Set before the widget is shown; dropped is true only when the drag ended with an action
    // other than IgnoreAction.
    QList<QUrl> urls;
    bool dropped = false;

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        // QDrag::exec runs its own event loop until the button is released, so dropped is set only
        // after the drop has happened.
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        drag->setMimeData(mime);
        dropped = drag->exec(Qt::CopyAction) != Qt::IgnoreAction;
    }
};

// Each count stays -1 when the database cannot be opened or its query fails.
struct Stored {
    int playlists = -1;
    int cues = -1;
    int members = -1;
    int marks = -1;
};

// Returns -1 when preparing the statement or stepping it to a row fails; sqlite3_finalize also
// accepts the null statement of a failed prepare.
int countOf(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

// What the program's database holds, read as another program would.
Stored readStored(const QString& path)
{
    Stored stored;
    sqlite3* db = nullptr;
    // Opened read-only so the test never writes; the two-second busy timeout waits out the
    // program's own write locks.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        stored.playlists = countOf(db, "SELECT COUNT(*) FROM playlist_groups");
        stored.cues = countOf(db, "SELECT COUNT(*) FROM songs");
        stored.members = countOf(db, "SELECT COUNT(*) FROM playlist_songs");
        // GLOB with a trailing star counts the keys that start with the unfinished-import prefix.
        stored.marks = countOf(db, "SELECT COUNT(*) FROM app_metadata WHERE key GLOB 'unfinished_import:*'");
    }
    // sqlite3_close also takes the handle of a failed open, and a null one.
    sqlite3_close(db);
    return stored;
}

// What the window manager sends when the title bar's close button is pressed.
bool sendCloseRequest(quint32 window)
{
    // Off the xcb platform there is no X11 interface, and the request is reported as not sent.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    // Interns an atom by name, creating it when it does not exist yet, and frees the reply; a
    // failed request gives XCB_ATOM_NONE.
    auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, quint16(qstrlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return value;
    };
    // A 32-bit WM_PROTOCOLS client message carrying WM_DELETE_WINDOW and the current time, which
    // is the shape of a window manager's close request.
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // An empty event mask delivers the event to the client that owns the window; the flush sends
    // it at once.
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    return true;
}

}  // namespace

QString CloseDuringImportTest::xdotool(const QStringList& arguments) const
{
    // Waits up to ten seconds and returns the trimmed standard output, which is empty when xdotool
    // fails or times out.
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

bool CloseDuringImportTest::findMainWindow(quint32* window, QRect* geometry) const
{
    // Searches windows by the exact title; more than one window can match.
    const QStringList ids = xdotool({"search", "--name", "^Corvelle$"}).split('\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        QHash<QString, int> shell;
        // Each "KEY=value" line of the shell output becomes a map entry with an integer value.
        for (const QString& line : xdotool({"getwindowgeometry", "--shell", id}).split('\n'))
            shell.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        // Only a window wider than 500 pixels is taken as the main window.
        if (shell.value("WIDTH") > 500) {
            *window = id.toUInt();
            *geometry = QRect(shell.value("X"), shell.value("Y"), shell.value("WIDTH"), shell.value("HEIGHT"));
            return true;
        }
    }
    return false;
}

void CloseDuringImportTest::initTestCase()
{
    // X11 client messages and xdotool need an X server.
    if (qgetenv("QT_QPA_PLATFORM") != "xcb")
        QSKIP("needs an X server (run through run-in-xvfb.sh)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is missing");
    QVERIFY(m_dir.isValid());
    // A list of many entries, each a file of its own (hard links of one WAV):
    // storing it takes seconds.
    const QString audio = m_dir.filePath(QStringLiteral("song.wav"));
    // Makes a one-second stereo 44.1 kHz sine WAV with ffmpeg.
    QVERIFY(QProcess::execute(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-f", "lavfi", "-i",
                                                         "sine=frequency=440:duration=1", "-ac", "2", "-ar", "44100",
                                                         audio})
            == 0);
    QDir().mkpath(m_dir.filePath(QStringLiteral("audio")));
    QByteArray text = "#EXTM3U\n";
    for (int i = 0; i < kEntries; ++i) {
        // Five-digit zero-padded names: entry 42 becomes "track 00042.wav".
        const QString path = m_dir.filePath(QStringLiteral("audio/track %1.wav").arg(i, 5, 10, QLatin1Char('0')));
        // Each hard link is a separate path to the same data, so no file is copied.
        QCOMPARE(::link(QFile::encodeName(audio).constData(), QFile::encodeName(path).constData()), 0);
        text += path.toUtf8() + '\n';
    }
    m_list = m_dir.filePath(QStringLiteral("show.m3u8"));
    QFile list(m_list);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(text);
}

void CloseDuringImportTest::endsWholeDuringAnImport_data()
{
    QTest::addColumn<bool>("byCloseButton");
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("the window's close button") << true;
}

void CloseDuringImportTest::endsWholeDuringAnImport()
{
    QFETCH(bool, byCloseButton);
    // A fresh home per data row, so each run starts with an empty database and default settings.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifdef CORVELLE_TSAN_SUPPRESSIONS
    // The program has no defaults of its own: it gets the test programs' ones.
    if (!environment.contains(QStringLiteral("TSAN_OPTIONS")))
        environment.insert(QStringLiteral("TSAN_OPTIONS"),
                           QStringLiteral("history_size=7 die_after_fork=0 suppressions=" CORVELLE_TSAN_SUPPRESSIONS));
#endif
    // The XDG homes point the program's data and config into the temporary home, which is where
    // the database path below comes from.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(CORVELLE_PROGRAM), {});
    QVERIFY(program.waitForStarted(5000));
    const QString database = home.filePath(QStringLiteral("data/Vostrand/Corvelle/playlist_data.db"));

    quint32 window = 0;
    QRect geometry;
    // Waits up to 20 s for the window to appear, then moves it to x 300 so it does not overlap the
    // 100-pixel source at the top-left corner.
    QTRY_VERIFY_WITH_TIMEOUT(findMainWindow(&window, &geometry), 20000);
    xdotool({"windowmove", QString::number(window), "300", "0"});
    QTRY_VERIFY_WITH_TIMEOUT(findMainWindow(&window, &geometry) && geometry.x() == 300, 5000);

    DragSource source;
    source.urls = {QUrl::fromLocalFile(m_list)};
    source.setGeometry(0, 0, 100, 100);
    source.show();
    QVERIFY(QTest::qWaitForWindowExposed(&source));

    // Pressed on the source, moved over the playlist panel (the window's
    // right-hand part), released there.
    const QPoint target(geometry.right() - 120, geometry.top() + 200);
    // Presses at 50,50, the source's centre, then moves in eight steps: step 4 lands halfway to
    // the target. The pauses give the drag time to start and the target time to see the pointer
    // enter.
    QStringList moves{"mousemove", "50", "50", "mousedown", "1", "sleep", "0.3"};
    for (int step = 1; step <= 8; ++step)
        moves << "mousemove" << QString::number(50 + (target.x() - 50) * step / 8)
              << QString::number(50 + (target.y() - 50) * step / 8) << "sleep" << "0.1";
    moves << "sleep" << "0.3" << "mouseup" << "1";
    QProcess pointer;
    // Started without waiting for it; the drag's event loop runs in this process while xdotool
    // moves the pointer.
    pointer.start(QStringLiteral("xdotool"), moves);
    QTRY_VERIFY_WITH_TIMEOUT(source.dropped, 15000);

    // The playlist is being stored: it carries its unfinished mark.
    QTRY_VERIFY_WITH_TIMEOUT(readStored(database).marks == 1, 30000);
    if (byCloseButton)
        QVERIFY(sendCloseRequest(window));
    else
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);

    // The program has a minute to end; its merged output is read either way for the failure
    // messages, and a program that does not end is killed so none is left running.
    const bool finished = program.waitForFinished(60000);
    const QString output = QString::fromLocal8Bit(program.readAll());
    if (!finished) {
        program.kill();
        program.waitForFinished(5000);
    }
    QVERIFY2(finished, qPrintable(QStringLiteral("the program did not end:\n") + output));
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(output));
    QCOMPARE(program.exitCode(), 0);

    // Nothing half: the whole playlist, or none of it.
    const Stored stored = readStored(database);
    // No mark may remain after the program ends, whether its import finished or was rolled back.
    QCOMPARE(stored.marks, 0);
    QVERIFY2((stored.playlists == 0 && stored.cues == 0) || (stored.playlists == 1 && stored.cues == kEntries),
             qPrintable(QStringLiteral("%1 playlists, %2 cues").arg(stored.playlists).arg(stored.cues)));
    // Every stored cue is a member of the playlist.
    QCOMPARE(stored.members, stored.cues);
}

QTEST_MAIN(CloseDuringImportTest)
#include "CloseDuringImportTest.moc"
