/*
 * Gives a test its own temporary folder with a database in it and SDL's disk driver, then runs
 * each show on a freshly built engine and cue manager and reads back the raw float file the driver
 * wrote. initialize must come first, because it selects the driver before any engine opens the
 * device. writeCue and makeCue prepare cues, and play gives every run a file of its own.
 */
#include "support/DiskTransportShow.h"

#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "playback/PlaybackEngine.h"
#include "support/TestAudio.h"

#include <QFile>

#include <cstring>

namespace {
// Sample rate of every cue file writeCue writes.
constexpr int kRate = 44100;
}

bool DiskTransportShow::initialize(const QString& databaseName)
{
    if (!m_dir.isValid())
        return false;
    // Must be set before SDL initialises its audio, which is why initialize runs ahead of any
    // engine.
    qputenv("SDL_AUDIODRIVER", "disk");
    return DatabaseManager::instance()->initialize(m_dir.filePath(databaseName));
}

QString DiskTransportShow::writeCue(const QString& name, const QVector<float>& samples)
{
    const QString path = m_dir.filePath(name + QStringLiteral(".wav"));
    return TestAudio::writeWav(path, samples, kRate, 2, TestAudio::SampleFormat::Float32) ? path : QString();
}

Cue* DiskTransportShow::makeCue(CueManager& manager, const QString& path)
{
    Cue* cue = manager.createCue(path);
    if (!cue)
        return nullptr;
    manager.resolveCueDuration(cue);
    cue->setVolumeA(100);
    cue->saveToDatabase(false);
    return cue;
}

DeviceOutput DiskTransportShow::play(const std::function<void(AudioEngine&, CueManager&)>& show)
{
    // The pre-increment names each run's file anew, e.g. the second call writes
    // device-output-2.raw, so one run never reads another's output.
    const QString file = m_dir.filePath(QStringLiteral("device-output-%1.raw").arg(++m_run));
    // The disk driver opens the file named here whenever the device opens.
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(file));
    {
        // The inner scope destroys manager, then transport, before the file is opened, because
        // closing the device is what flushes the file.
        AudioEngine transport(new PlaybackEngine());
        CueManager manager(&transport);
        manager.setMainVolume(100);
        show(transport, manager);
        manager.stopPlaylist();
    }  // closing the device flushes the file
    DeviceOutput out;
    QFile output(file);
    // No file gives an empty DeviceOutput with zero frames.
    if (!output.open(QIODevice::ReadOnly))
        return out;
    const QByteArray bytes = output.readAll();
    // Only whole floats are kept, so a trailing partial float is dropped; frames() then halves
    // this count.
    out.samples.resize(size_t(bytes.size()) / sizeof(float));
    std::memcpy(out.samples.data(), bytes.constData(), out.samples.size() * sizeof(float));
    return out;
}
