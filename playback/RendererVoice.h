#pragma once

#include <QPointer>
#include <QString>

#include <memory>

class Cue;
class CueSnapshot;
class PcmBuffer;

// One cue as the renderer plays it, and what keeps its data alive.
struct RendererVoice {
    QPointer<Cue> cue;
    QString path;
    std::shared_ptr<PcmBuffer> pcm;
    std::shared_ptr<const CueSnapshot> snapshot;
    void swap(RendererVoice& other) noexcept;
};

// What the renderer let go of while the device was locked: it is swapped in
// here (no allocation, nothing freed) and released after the lock.
struct RetiredVoices {
    static constexpr int kSlots = 8;
    RendererVoice voices[kSlots];
    int used = 0;
    void take(RendererVoice& voice);
};
