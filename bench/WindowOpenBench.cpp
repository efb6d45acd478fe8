// The first opening of the program's windows, as the operator meets it: in a
// fresh process with the main window shown and idle, the record or settings
// button is clicked and the time runs until the new window has been painted
// (the event after its first paint, when its frame has gone to the screen).
// Each first opening is a process of its own (the program runs itself with
// --child); the second opening of the same window in that process is printed
// beside it. The baseline, in the same run and measured the same way, is a
// plain dialog of the same size with one label, opened by a button of the
// same window: what any window costs to come up. Besides the program's own
// windows: the message box that the import button shows without a playlist,
// and the import file chooser (which the track list asks for 100 ms after
// the click, once its "opening" notice is painted in the main window).
//
//   WindowOpenBench [--runs N]      (run on an X server: tests/support/run-in-xvfb.sh)
#include "BenchRun.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "model/DatabaseManager.h"
#include "platform/HeapPolicy.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr double kTargetMs = 100.0;

// Times from a click to the end of the first paint of the window it opens
// (and, when a frame stands in for it first, of that frame), then closes the
// window.
class OpeningTimer : public QObject {
public:
    QElapsedTimer clock;
    bool armed = false;
    double frameMs = -1.0;  // the first new window painted: a frame or the window itself
    double paintedMs = -1.0;  // the window with its content
    QWidget* mainWindow = nullptr;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!armed || event->type() != QEvent::Paint || !widget || !widget->isWindow() || widget == mainWindow)
            return false;
        // What stands in at once: a window's frame, or the notice window
        // the track list shows while the chooser comes up.
        const bool frame = widget->inherits("OpeningFrame") || widget->inherits("BusyOverlay");
        QPointer<QWidget> window = widget;
        // Runs once this paint and its flush are done.
        QTimer::singleShot(0, this, [this, window, frame] {
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            if (frameMs < 0)
                frameMs = ms;
            if (!frame && paintedMs < 0) {
                paintedMs = ms;
                if (window)
                    window->close();
            }
        });
        if (!frame)
            armed = false;
        return false;
    }

    std::pair<double, double> open(QPushButton* button)
    {
        frameMs = paintedMs = -1.0;
        BenchRun::idleFor(300);
        // exec() of a modal dialog returns only when it closes: the click is
        // delivered from the event loop, like the operator's.
        QTimer::singleShot(0, this, [this, button] {
            armed = true;
            clock.start();
            QTest::mouseClick(button, Qt::LeftButton);
        });
        BenchRun::waitFor([this] { return paintedMs >= 0; }, 10000);
        BenchRun::idleFor(200);
        return {frameMs, paintedMs};
    }
};

QPushButton* buttonWithToolTip(QWidget* window, const QString& toolTip)
{
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->toolTip() == toolTip)
            return button;
    }
    return nullptr;
}

int child(int argc, char** argv, const QString& which)
{
    QApplication app(argc, argv);
    Startup::installUiTranslator(app);
    Startup::setApplicationNames();
    QTemporaryDir dir;
    if (!DatabaseManager::instance()->initialize(dir.filePath("bench.db")))
        return 1;
    if (which == QLatin1String("chooser")) {
        // The import chooser needs a playlist to import into; without one
        // the click gets the message box ("message").
        PlaylistGroup group;
        group.name = QStringLiteral("bench");
        int sortOrder = 0;
        DatabaseManager::instance()->getNextGroupSortOrder(sortOrder);
        if (!DatabaseManager::instance()->insertPlaylistGroup(group, sortOrder))
            return 1;
    }
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    OpeningTimer timer;
    timer.mainWindow = &window;
    app.installEventFilter(&timer);

    QPushButton* button = nullptr;
    if (which == QLatin1String("recording")) {
        button = buttonWithToolTip(&window, QStringLiteral("录音"));
    } else if (which == QLatin1String("settings")) {
        button = buttonWithToolTip(&window, QStringLiteral("打开设置"));
    } else if (which == QLatin1String("message") || which == QLatin1String("chooser")) {
        button = buttonWithToolTip(&window, QStringLiteral("导入音频文件"));
    } else {
        button = new QPushButton(QStringLiteral("打开"), window.statusBar());
        QObject::connect(button, &QPushButton::clicked, &window, [&window] {
            QDialog dialog(&window);
            dialog.setFixedSize(900, 600);
            auto* layout = new QVBoxLayout(&dialog);
            layout->addWidget(new QLabel(QStringLiteral("录音"), &dialog));
            dialog.exec();
        });
        window.statusBar()->addWidget(button);
        button->show();
    }
    if (!button)
        return 1;
    const auto first = timer.open(button);
    const auto second = timer.open(button);
    std::printf("%.2f %.2f %.2f %.2f\n", first.first, first.second, second.first, second.second);
    return first.second < 0 || second.second < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The heap as the program sets it in main().
    HeapPolicy::shareArenas();
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--child")
            return child(argc, argv, QString::fromLatin1(argv[i + 1]));
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--runs")));
    const int runs = at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : 5;

    std::printf("Opening a window: click to its first frame on the screen, and to its content (%d processes each)\n",
                runs);
    for (const char* which : {"plain", "recording", "settings", "message", "chooser"}) {
        std::vector<double> firstShown, firstFilled, secondShown, secondFilled;
        for (int run = 0; run < runs; ++run) {
            QProcess process;
            process.setProcessChannelMode(QProcess::SeparateChannels);
            process.start(app.applicationFilePath(), {QStringLiteral("--child"), QString::fromLatin1(which)});
            const QStringList values = process.waitForFinished(60000) && process.exitCode() == 0
                ? QString::fromLatin1(process.readAllStandardOutput()).trimmed().split(' ')
                : QStringList();
            if (values.size() != 4) {
                std::printf("%s: run %d failed\n", which, run);
                continue;
            }
            firstShown.push_back(values[0].toDouble());
            firstFilled.push_back(values[1].toDouble());
            secondShown.push_back(values[2].toDouble());
            secondFilled.push_back(values[3].toDouble());
        }
        if (firstShown.empty())
            continue;
        const QByteArray name = QByteArray(which) == "message" ? QByteArray("message box")
            : QByteArray(which) == "chooser"                   ? QByteArray("import chooser")
                                                               : QByteArray(which) + " window";
        BenchRun::printRuns(name + ", first opening, shown", firstShown);
        BenchRun::printRuns(name + ", first opening, filled", firstFilled);
        BenchRun::printRuns(name + ", second opening, shown", secondShown);
        BenchRun::printRuns(name + ", second opening, filled", secondFilled);
        std::printf("%s first opening shown: %.1f ms (target ≤ %.0f; median of %zu)\n", name.constData(),
                    BenchRun::median(firstShown), kTargetMs, firstShown.size());
        std::printf("%s first opening filled: %.1f ms (median of %zu)\n", name.constData(),
                    BenchRun::median(firstFilled), firstFilled.size());
    }
    return 0;
}
