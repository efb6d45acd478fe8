// Times one step of a batch edit in the cue settings bar: every move of a
// volume bar over a multi-selection writes the batch into all selected cues.
// The cues are stored once the edits pause, a chunk per pass of the event
// loop; the longest of those passes is timed, and the time from the last
// step until every cue is stored, through the event loop as the window runs
// it. The baseline, measured in the same run, is the same edit done the plain
// way: each selected cue given the new volume and all of them stored in one
// transaction, at every step.
#include "BenchRun.h"
#include "app/BatchEditSession.h"
#include "model/BatchCue.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kSelected = 200;
constexpr int kSteps = 50;

double ms(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.warning=false");
    QTextStream out(stdout);
    QTemporaryDir dir;
    if (!DatabaseManager::instance()->initialize(dir.filePath("bench.db")))
        return 1;

    std::vector<std::unique_ptr<Cue>> owned;
    QList<Cue*> cues;
    for (int i = 0; i < kSelected; ++i) {
        auto cue = std::make_unique<Cue>(-1, "cue", QStringLiteral("/show/audio/cue-%1.mp3").arg(i));
        cue->setDuration(180000);
        cue->setColor("#4a5a6a");
        QList<qint64> times;
        QList<double> gains;
        for (int k = 0; k < 20; ++k) {
            times << k * 9000;
            gains << 0.5;
        }
        cue->setVolumeEnvelope(times, gains);
        cue->setPanEnvelope(times, QList<double>(20, 0.0));
        cue->saveToDatabase(false);
        cues << cue.get();
        owned.push_back(std::move(cue));
    }

    // Baseline: the same edit the plain way, every cue set and all stored
    // in one transaction.
    DatabaseManager* db = DatabaseManager::instance();
    std::vector<double> plain;
    for (int step = 0; step < kSteps; ++step) {
        QElapsedTimer timer;
        timer.start();
        DatabaseTransaction transaction(db);
        for (Cue* cue : cues) {
            cue->setVolumeA(step % 101);
            cue->saveToDatabase(false);
        }
        transaction.commit();
        plain.push_back(ms(timer));
    }

    BatchEditSession session(cues);
    std::vector<double> batched;
    for (int step = 0; step < kSteps; ++step) {
        QElapsedTimer timer;
        timer.start();
        session.batch()->volumeA = 100 - step;
        session.batch()->volumeAModified = true;
        Q_EMIT session.batch()->dataChanged();
        batched.push_back(ms(timer));
    }

    // The passes that store the cues after the edits paused.
    std::vector<double> passes;
    for (int step = 0; step < kSteps; ++step) {
        BatchEditSession chunk(cues.mid(0, BatchEditSession::kSaveChunk));
        chunk.batch()->volumeB = step;
        chunk.batch()->volumeBModified = true;
        Q_EMIT chunk.batch()->dataChanged();
        QElapsedTimer timer;
        timer.start();
        chunk.saveNow();
        passes.push_back(ms(timer));
    }
    // The last step of a drag, then the event loop runs as the window's
    // does until every cue is stored.
    QElapsedTimer stored;
    session.batch()->volumeA = 42;
    Q_EMIT session.batch()->dataChanged();
    stored.start();
    while (session.hasUnsavedCues() && stored.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double storedMs = ms(stored);

    out << "batch step, " << kSelected << " cues: " << BenchRun::median(batched) << " ms (target ≤ 16 ms; baseline, "
        << "the plain way, every cue set and stored in one transaction: " << BenchRun::median(plain) << " ms)\n";
    out << "batch store pass, " << BatchEditSession::kSaveChunk << " cues: "
        << *std::max_element(passes.begin(), passes.end()) << " ms worst (target ≤ 16 ms)\n";
    out << "batch edit stored, " << kSelected << " cues, from the last step: " << storedMs
        << " ms (target ≤ 1000 ms; of it " << BatchEditSession::kSaveDelayMs << " ms waiting for the edits to pause; "
        << "baseline, the plain way's one transaction: " << BenchRun::median(plain) << " ms)\n";
    return 0;
}
