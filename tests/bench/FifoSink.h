#pragma once

#include <QString>
#include <QTemporaryDir>

#include <vector>

// The writing end of a pipe sink's FIFO, as a recorder of the sink reads it
// (BenchPulse::MonitorRecorder::startPipe): made in a folder of its own and
// held open before the reader comes, as a loaded pipe sink holds it.
class FifoSink {
public:
    FifoSink() = default;
    ~FifoSink() { close(); }
    FifoSink(const FifoSink&) = delete;
    FifoSink& operator=(const FifoSink&) = delete;

    // False when the FIFO could not be made or opened.
    bool open();
    QString path() const { return m_dir.filePath(QStringLiteral("sink.fifo")); }
    // Writes the samples whole; false when it could not.
    bool write(const std::vector<float>& samples);
    void close();

private:
    QTemporaryDir m_dir;
    int m_fd = -1;
};
