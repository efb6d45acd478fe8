#pragma once

#include <QCoreApplication>
#include <QVariant>

#include <functional>

class QCheckBox;
class QDoubleSpinBox;
class QPushButton;
class QSettings;
class QSpinBox;
class QWidget;
class Ui_SettingsPanel;

// The settings window's template tab: the fades, play count, pre-wait,
// envelopes and volumes a new cue starts with. It builds the tab in code,
// puts it after the project export tab, keeps the endless-count button and
// the count box in step, and loads and stores the "template/" keys.
class SettingsTemplateTab {
    Q_DECLARE_TR_FUNCTIONS(SettingsPanel)

public:
    // Reads the value of a key with the default given.
    using ValueSource = std::function<QVariant(const char* key, const QVariant& defaultValue)>;

    explicit SettingsTemplateTab(Ui_SettingsPanel& ui);

    void load(const ValueSource& value);
    void save(QSettings& settings) const;

private:
    void onLoopCountChanged(int value);
    void onLoopInfiniteClicked();

    QWidget* templateTab = nullptr;
    QCheckBox* fadeEnabledCheck = nullptr;
    QDoubleSpinBox* fadeInSpin = nullptr;
    QDoubleSpinBox* fadeOutSpin = nullptr;
    QSpinBox* loopCountSpin = nullptr;
    QPushButton* loopInfiniteButton = nullptr;
    QDoubleSpinBox* preWaitSpin = nullptr;
    QCheckBox* panEnvelopeCheck = nullptr;
    QCheckBox* volumeEnvelopeCheck = nullptr;
    QSpinBox* volumeASpin = nullptr;
    QSpinBox* volumeBSpin = nullptr;
    QCheckBox* forceVolumeACheck = nullptr;
    int lastFiniteLoopCount = 1;
};
