/*
 * Applies one multi-selection edit to a list of cues. Each setting's pending value is written only
 * when its modified flag is set. Cues with no known length are skipped. Each handled cue is saved
 * unless the caller defers saving.
 */
#include "model/BatchCue.h"

#include "model/Cue.h"

BatchCue::BatchCue(QObject* parent)
    : QObject(parent)
{
}

bool BatchCue::anyModified() const
{
    return loopCountModified || preWaitModified || fadeEnabledModified || fadeInModified || fadeOutModified
        || volumeAModified || volumeBModified || volumeChooseModified || colorModified;
}

int BatchCue::applyTo(const QList<Cue*>& cues, bool save)
{
    int handled = 0;
    for (Cue* cue : cues) {
        // A null cue or one with a length of 0 is neither changed nor counted in the result.
        if (!cue || cue->durationMs() == 0)
            continue;

        if (loopCountModified)
            cue->setLoopCount(infiniteLoop ? 0 : loopCount);
        if (preWaitModified)
            cue->setPreWait(preWaitMs);
        if (fadeEnabledModified)
            cue->setFadeEnabled(fadeEnabled);

        if (fadeEnabled && (fadeInModified || fadeOutModified)) {
            // Fades must fit the part of the file that plays.
            const qint64 room = (cue->loopEndMs() >= 1 && cue->loopEndMs() <= cue->durationMs())
                ? cue->loopEndMs() - cue->loopStartMs()
                : cue->durationMs() - cue->loopStartMs();
            // The side that was not edited takes the cue's own value, so the sum checks the pair
            // the cue would end up with.
            const qint64 fadeIn = fadeInModified ? fadeInMs : cue->fadeInMs();
            const qint64 fadeOut = fadeOutModified ? fadeOutMs : cue->fadeOutMs();
            // Example: length 60000, loop start 5000, loop end 0 gives room 55000, and 30000 +
            // 30000 exceeds it, so the cue keeps both old fades.
            if (fadeIn + fadeOut <= room)
                cue->setFadeDurations(fadeIn, fadeOut);
        }

        if (volumeAModified)
            cue->setVolumeA(volumeA);
        if (volumeBModified)
            cue->setVolumeB(volumeB);
        if (volumeChooseModified)
            cue->setVolumeChoose(volumeChoose);
        if (colorModified)
            cue->setColor(color.isValid() ? color.name() : QString());

        ++handled;
        if (save)
            cue->saveToDatabase(true);
    }
    return handled;
}
