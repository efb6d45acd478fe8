#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <vector>

class AudioEngine;
class Cue;
class CueManager;

// What the output device was given, frame by frame (interleaved stereo).
struct DeviceOutput {
    std::vector<float> samples;
    qint64 frames() const { return qint64(samples.size() / 2); }
    float left(qint64 f) const { return samples[size_t(f) * 2]; }
    float right(qint64 f) const { return samples[size_t(f) * 2 + 1]; }
    bool silent(qint64 f) const { return left(f) == 0.0f && right(f) == 0.0f; }
};

// Shows run through the real transport, play order and engine on SDL's
// "disk" driver, which writes every block the device plays to a file: what
// the audience heard, frame by frame, without a window.
class DiskTransportShow {
public:
    // Opens a database of this name in a folder of the show's own. Before
    // any SDL initialisation in this process.
    bool initialize(const QString& databaseName);
    bool isValid() const { return m_dir.isValid(); }

    // A cue file holding exactly these interleaved stereo samples (stored as
    // float: decoding gives them back unchanged); empty on failure.
    QString writeCue(const QString& name, const QVector<float>& samples);
    // A cue of the file with its length read, at a gain of exactly 1 with
    // the main volume at 100.
    static Cue* makeCue(CueManager& manager, const QString& path);

    // Runs a show on a fresh engine (main volume 100) and returns what the
    // device played once the engine is gone.
    DeviceOutput play(const std::function<void(AudioEngine&, CueManager&)>& show);

private:
    QTemporaryDir m_dir;
    int m_run = 0;
};
