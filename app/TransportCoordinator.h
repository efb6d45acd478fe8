#pragma once

#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPointer>

#include <functional>

class CartWidget;
class Cue;
class CueEditSync;
class GroupedPlaylistManager;
class LoudnessNormalizer;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;
class StatusMessages;
class TrackListManager;
class WaveformWidget;

// The transport as the window shows it: starts, pauses, skips and stops the
// play order of the shown playlist, follows the registry's reports in the
// table, the cart grid, the waveform view, the play button and the playback
// indicator, and runs the loop-position commands. It holds the shown
// playlist and whether the cart grid is shown. GUI thread only.
class TransportCoordinator : public QObject {
    Q_OBJECT

public:
    // The parts of the window it drives from the start; they outlive it.
    struct Parts {
        WaveformWidget* view = nullptr;
        QPushButton* playButton = nullptr;
        LoudnessNormalizer* loudness = nullptr;
        StatusMessages* status = nullptr;
        // The selected cue: the one a play without a playlist starts, the
        // one the playing cue becomes, the loop commands' (not null).
        CueEditSync* edit = nullptr;
    };

    // showMode tells whether the show is on.
    TransportCoordinator(const Parts& parts, std::function<bool()> showMode, QObject* parent = nullptr);

    // Follows the registry's reports from now on.
    void connectReports();
    // The playback indicator, a child of parent: it shows the transport's
    // state and a click on it jumps to the playing cue.
    QLabel* makeIndicator(QWidget* parent);
    // The lists the window makes later; until then they are not followed.
    void setLists(TrackListManager* list, GroupedPlaylistManager* tree);

    int playlistId() const { return m_playlistId; }
    // The grid that follows the transport too; shown when cart mode is on.
    void setCart(CartWidget* cart);
    void setCartShown(bool shown);
    // The cues of the table in its order.
    QList<Cue*> tableCues() const;

    // Starts a playlist at a row of the table, or at the row that shows cue.
    void playPlaylistFrom(int playlistId, int row, qint64 startPosMs);
    void playCueInPlaylist(int playlistId, Cue* cue, qint64 startPosMs);

    void onPlayPauseClicked();
    void onNextClicked();
    void onPrevClicked();
    void onStopClicked();
    void onTrackDoubleClicked(QModelIndex index);
    void onPlayModeChanged(int index);
    void onPlaylistSwitched(int playlistId);
    void onCartPlayRequested(Cue* cue);
    void onWaveformPositionClicked(qlonglong positionMs);

    void onPlaybackStateChanged(bool isPlaying);
    void onCurrentCueChanged(Cue* cue);
    void onPlaylistFinished();
    void updatePlayButtonIcon(bool isPlaying);
    void updatePlaybackIndicator();
    void onPlaybackIndicatorClicked();

    void seekToLoopStart();
    void seekToLoopEnd();
    void setLoopStartAtCurrentPosition();
    void setLoopEndAtCurrentPosition();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStatus(const QString& message, int timeoutMs);
    void followPlaybackPosition(qlonglong positionMs);
    void onRegistryPlayModeChanged(int mode);
    // Marks and selects the cue the play order is at after next/previous.
    void selectPlayingCue(bool touchCart);
    void showCueInWaveformIfNeeded(Cue* cue);
    // Where a start from a stopped transport begins the cue: the playhead.
    qint64 startFromPlayhead(const Cue* cue) const;
    Cue* loopCommandCue() const;
    // The grid when it is shown, else null.
    CartWidget* shownCart() const;

    Parts m_parts;
    std::function<bool()> m_showMode;
    QPointer<WaveformWidget> m_view;
    QPointer<QPushButton> m_playButton;
    QPointer<QLabel> m_indicator;
    TrackListManager* m_list = nullptr;
    GroupedPlaylistManager* m_tree = nullptr;
    QPointer<CartWidget> m_cart;
    bool m_cartShown = false;
    int m_playlistId = -1;
    bool m_suppressPlayModeSave = false;
    qint64 m_lastPositionRepaintMs = 0;
    QTimer* m_indicatorTimer = nullptr;
    double m_indicatorPhase = 0.0;
};
