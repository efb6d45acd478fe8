/*
 * Starts the benchmark's load processes by name and ends them together: add picks a command for
 * "busy", "pinned" or "crowd", start launches it in a process group of its own and keeps it, and
 * stop signals each whole group, so what the command forked ends too. Any other name starts
 * nothing and returns an empty string.
 */
#include "ShowLoad.h"

#include <QFileInfo>

#include <signal.h>
#include <unistd.h>

namespace {

QString allCores()
{
    // With 8 cores online this gives "0-7", the range taskset reads as every core.
    return QString("0-%1").arg(sysconf(_SC_NPROCESSORS_ONLN) - 1);
}

}  // namespace

QString ShowLoad::add(const QString& load, int seconds, const QString& showCores, const QString& sourceDir,
                      const QString& dir)
{
    if (load == "busy") {
        const QString tool = qEnvironmentVariable("CORVELLE_BUSY_MACHINE", "/work/shared/tools/busy-machine");
        if (!start({"taskset", "-c", allCores(), tool, QString::number(seconds)}, sourceDir))
            return {};
        return QFileInfo(tool).fileName() + " (3 builds of this checkout, stress-ng)";
    }
    if (load == "pinned") {
        if (!start({"taskset", "-c", showCores, "stress-ng", "--cpu", "6", "--timeout", QString::number(seconds),
                    "--quiet"},
                   dir))
            return {};
        return "stress-ng --cpu 6 on cores " + showCores;
    }
    if (load == "crowd") {
        if (!start({"taskset", "-c", allCores(), "stress-ng", "--cpu", "18", "--vm", "4", "--vm-bytes", "256M", "--hdd",
                    "2", "--hdd-bytes", "256M", "--temp-path", dir, "--timeout", QString::number(seconds), "--quiet"},
                   dir))
            return {};
        return QStringLiteral("24 busy processes (stress-ng: 18 cpu, 4 vm of 256 MiB, 2 hdd)");
    }
    return {};
}

void ShowLoad::stop()
{
    for (auto& process : m_processes) {
        const qint64 group = process->processId();
        // A negative id signals the whole group; a process id of 0 (not running) skips the
        // signals.
        if (group > 0)
            ::kill(-pid_t(group), SIGTERM);
        if (!process->waitForFinished(10000) && group > 0) {
            ::kill(-pid_t(group), SIGKILL);
            process->waitForFinished(5000);
        }
    }
    m_processes.clear();
}

bool ShowLoad::start(const QStringList& command, const QString& workingDir)
{
    auto process = std::make_unique<QProcess>();
    // Run in the child before its program: its own pid becomes the group id that stop signals.
    process->setChildProcessModifier([] { setpgid(0, 0); });
    process->setWorkingDirectory(workingDir);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(command.front(), command.mid(1));
    // A process that did not start is not kept.
    if (!process->waitForStarted(5000))
        return false;
    m_processes.push_back(std::move(process));
    return true;
}
