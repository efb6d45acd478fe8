#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class AudioFileDecoder;
class PlainPulsePlayer;

// The plain way to start a file nothing has decoded yet, as the cold
// baselines do it: open the decoder, decode the first frames, hand them to
// a PlainPulsePlayer, then go on decoding on a thread of its own into
// storage that never moves while the player reads it, handing the player
// each part as it comes, until the storage is full. The sound goes on long
// enough to be heard at its level, as the program's does.
class PlainColdStart {
public:
    // capacityFrames: how much of the file one start plays at most.
    PlainColdStart(PlainPulsePlayer& player, qint64 capacityFrames);
    ~PlainColdStart();
    PlainColdStart(const PlainColdStart&) = delete;
    PlainColdStart& operator=(const PlainColdStart&) = delete;

    // Stops what plays, then starts path with its first firstFrames frames.
    // False when the file cannot be opened or gives no sound.
    bool start(const QString& path, qint64 firstFrames);
    // Stops the player and the decoding behind it.
    void stop();

private:
    void feed(qint64 decoded);

    PlainPulsePlayer& m_player;
    std::vector<float> m_samples;  // sized once: the player reads from it
    std::unique_ptr<AudioFileDecoder> m_decoder;
    std::thread m_feeder;
    std::atomic<bool> m_stopping{false};
};
