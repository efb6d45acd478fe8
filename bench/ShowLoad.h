#pragma once

#include <QProcess>
#include <QString>

#include <memory>
#include <vector>

// ShowUnderLoadBench's loads, each started on top of the ones before and all
// stopped together; each in a process group of its own, so that stopping
// ends what it started.
//   busy    /work/shared/tools/busy-machine (CORVELLE_BUSY_MACHINE names
//           another) on all cores;
//   pinned  stress-ng --cpu 6 on the show's cores;
//   crowd   stress-ng with 18 CPU, 4 memory and 2 disk workers on all cores.
class ShowLoad {
public:
    ~ShowLoad() { stop(); }

    // What was started, for the phase's heading; empty when it failed.
    // sourceDir: where the busy machine's builds run; dir: stress-ng's files.
    QString add(const QString& load, int seconds, const QString& showCores, const QString& sourceDir,
                const QString& dir);
    void stop();

private:
    bool start(const QStringList& command, const QString& workingDir);

    std::vector<std::unique_ptr<QProcess>> m_processes;
};
