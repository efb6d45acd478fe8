#pragma once

#include <QObject>
#include <QPointer>

class CueManager;
class QScrollBar;
class StatusMessages;

// The main volume of the status bar: a moved bar sets the registry's main
// volume, is stored and named in the status bar; a double click puts the
// default back. The stored value is in the bar before this is made, so it
// is not stored again. GUI thread only.
class MainVolumeControl : public QObject {
    Q_OBJECT

public:
    MainVolumeControl(QScrollBar* bar, CueManager* registry, StatusMessages* status, QObject* parent = nullptr);

    void onMainVolumeChanged(int value);
    // The default volume, set, stored and reported once.
    void resetMainVolume();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QScrollBar> m_bar;
    CueManager* m_registry;
    StatusMessages* m_status;
    bool m_resetting = false;
};
