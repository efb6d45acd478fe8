#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A PulseAudio server of the test's own, in a folder of its own, with the
// null sinks the test names (float samples, 44100 Hz, so that what a sink's
// monitor gives is what was played, sample for sample). The test program and
// every program it starts (pactl, parec) talk to it only.
class PulseTestServer {
public:
    struct Sink {
        QString name;         // the server's name of the sink
        QString description;  // what the operator sees
        // PipeWire: sinks of one group run on one clock, in the same cycles
        // (see ServerHoleWitness); empty: a clock of its own.
        QString group = {};
        // More of the sink's properties ("key=value", space-separated).
        QString properties = {};
    };

    ~PulseTestServer() { kill(); }

    // Points this process at the server in dir; call once, before start().
    void configure(const QString& dir, const QList<Sink>& sinks);
    bool start();
    void kill();
    qint64 pid() const { return m_process ? m_process->processId() : 0; }

    // Runs pactl; true when it succeeds. output, when given, gets its stdout.
    static bool pactl(const QStringList& args, QString* output = nullptr);
    static bool setDefaultSink(const QString& name) { return pactl({"set-default-sink", name}); }
    // Loads a null sink like the configured ones; its module's index, or -1.
    static int loadSink(const Sink& sink);
    // Loads a pipe sink: everything it renders, at the pace of a sound card
    // (the system clock), goes into the FIFO at fifoPath (made by the
    // server), for MonitorTap::startPipe. Works on any server the test talks
    // to. Its module's index, or -1.
    static int loadPipeSink(const Sink& sink, const QString& fifoPath);
    static bool unloadModule(int index) { return pactl({"unload-module", QString::number(index)}); }
    // The index of the module that made the sink, or -1.
    static int sinkModule(const QString& name);
    // The process that answers on the socket this process talks to
    // (PULSE_SERVER: PulseAudio, or PipeWire's pulse server), or 0.
    static qint64 answeringProcessId();

private:
    static QString sinkArguments(const Sink& sink);

    QString m_dir;
    QList<Sink> m_sinks;
    std::unique_ptr<QProcess> m_process;
};
