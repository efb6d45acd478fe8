/*
 * Runs a pulseaudio daemon of the test's own and drives it through pactl. configure() sets the
 * variables that send this process and its children to the daemon's socket, so it comes before
 * start() and any pactl call. start() launches the daemon with one null sink per configured Sink
 * and waits for pactl to answer. The static helpers run pactl each time and parse what it prints,
 * while answeringProcessId asks the socket itself.
 */
#include "support/PulseTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

QString PulseTestServer::sinkArguments(const Sink& sink)
{
    // Example: group "g" and no properties give sink_properties='device.description=Desc
    // node.group=g'.
    const QString group = sink.group.isEmpty() ? QString() : " node.group=" + sink.group;
    const QString more = sink.properties.isEmpty() ? QString() : " " + sink.properties;
    return QString("sink_name=%1 sink_properties='device.description=%2%3%4' format=float32le rate=44100 channels=2")
        .arg(sink.name, sink.description, group, more);
}

void PulseTestServer::configure(const QString& dir, const QList<Sink>& sinks)
{
    m_dir = dir;
    m_sinks = sinks;
    const QString runtime = dir + "/pulse";
    QDir().mkpath(runtime);
    QDir().mkpath(dir + "/pulse-state");
    qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(runtime));
    qputenv("PULSE_STATE_PATH", QFile::encodeName(dir + "/pulse-state"));
    // Every pactl and libpulse client started after this reaches the daemon through this socket
    // path.
    qputenv("PULSE_SERVER", QFile::encodeName("unix:" + runtime + "/native"));
    qputenv("SDL_AUDIODRIVER", "pulseaudio");
}

bool PulseTestServer::start()
{
    // A second start replaces any daemon this object still runs.
    kill();
    // -n loads no default configuration, so only the modules below exist; an exit-idle-time of -1
    // keeps it running while idle.
    QStringList args{"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                     "--log-level=error", "--log-target=stderr"};
    for (const Sink& sink : std::as_const(m_sinks))
        args << "--load=module-null-sink " + sinkArguments(sink);
    // The default source is a source of its own: were it a sink's monitor,
    // it would follow the default sink, and the server would move the
    // test's monitor readers along when the default changes.
    args << "--load=module-null-source source_name=test_silence" << "--load=module-native-protocol-unix";
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start("pulseaudio", args);
    if (!m_process->waitForStarted(5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    // The daemon takes a while to listen: pactl info is tried every 50 ms for up to 10 s, and the
    // default source is set once it answers.
    while (timer.elapsed() < 10000) {
        if (pactl({"info"}))
            return pactl({"set-default-source", "test_silence"});
        QThread::msleep(50);
    }
    return false;
}

void PulseTestServer::kill()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

bool PulseTestServer::pactl(const QStringList& args, QString* output)
{
    QProcess process;
    process.start("pactl", args);
    // A timeout, a crash or a nonzero exit all count as failure, and output is then left
    // untouched.
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return true;
}

int PulseTestServer::loadSink(const Sink& sink)
{
    QString output;
    if (!pactl({"load-module", "module-null-sink", sinkArguments(sink)}, &output))
        return -1;
    bool ok = false;
    // load-module prints the new module's index alone on its line.
    const int index = output.trimmed().toInt(&ok);
    return ok ? index : -1;
}

int PulseTestServer::loadPipeSink(const Sink& sink, const QString& fifoPath)
{
    QString output;
    if (!pactl({"load-module", "module-pipe-sink",
                sinkArguments(sink) + " file=" + fifoPath + " use_system_clock_for_timing=yes"},
               &output))
        return -1;
    bool ok = false;
    const int index = output.trimmed().toInt(&ok);
    return ok ? index : -1;
}

int PulseTestServer::sinkModule(const QString& name)
{
    QString full;
    if (!pactl({"list", "sinks"}, &full))
        return -1;
    const QStringList blocks = full.split("Sink #");
    for (const QString& block : blocks) {
        // The newline after the name makes the match exact, so "hole" does not match a block for
        // "hole_witness".
        if (!block.contains("Name: " + name + "\n"))
            continue;
        const qsizetype at = block.indexOf("Owner Module: ");
        if (at < 0)
            return -1;
        // 14 is the length of "Owner Module: "; the number runs to the end of that line.
        return block.mid(at + 14).section('\n', 0, 0).trimmed().toInt();
    }
    return -1;
}

qint64 PulseTestServer::answeringProcessId()
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    if (!server.startsWith("unix:"))
        return 0;
    const QByteArray path = server.mid(5);
    sockaddr_un address{};
    // Must leave room for the terminating zero, which the zeroed address already holds.
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return 0;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    qint64 pid = 0;
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the process on the other end of the connected socket; 0 stays when
    // connecting or asking fails.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
        pid = peer.pid;
    ::close(fd);
    return pid;
}
