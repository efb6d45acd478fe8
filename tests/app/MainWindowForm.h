#pragma once

#include "app/CueEditSync.h"
#include "app/CueVolumeControls.h"
#include "app/LoopRangeBoxes.h"
#include "app/SettingsWidget.h"
#include "lists/TrackListManager.h"
#include "ui_MainWindow.h"

#include <QLabel>
#include <QMainWindow>

#include <functional>
#include <memory>

// The main window's generated form built into a bare window, with the ranges
// the window gives its settings bar, and a settings bar controller bound to
// it: the bar can be tested without the playback singletons.
struct MainWindowForm {
    QMainWindow window;
    Ui_MainWindow ui;
    SettingsWidget* bar = nullptr;
    // Made by bindCueEditing.
    std::unique_ptr<LoopRangeBoxes> loopBoxes;
    CueVolumeControls* volumes = nullptr;
    CueEditSync* edit = nullptr;

    MainWindowForm()
    {
        ui.setupUi(&window);
        ui.volumeHorizontalScrollBar->setRange(0, 100);
        ui.volumeHorizontalScrollBar_2->setRange(0, 100);
        ui.volumeHorizontalScrollBar_2->setValue(50);
        ui.loopCountSpinBox->setRange(0, 99);
        ui.loopCountSpinBox->setSpecialValueText(QStringLiteral("∞"));
        ui.loopCountSpinBox->setValue(1);
        ui.preDurationSpinBox->setRange(0, 60);
        ui.preDurationSpinBox->setSingleStep(1);
        ui.preDurationSpinBox->setValue(0);
        ui.volumeHorizontalScrollBar->setValue(50);

        bar = new SettingsWidget(&window);
        bar->setWidgets(ui.infiniteLoopBtn, ui.loopLabel, ui.loopCountSuffix, ui.loopCountSpinBox,
                        ui.fadeCheckBox, ui.preDurationSpinBox, ui.volumeHorizontalScrollBar,
                        ui.volumeEnvelopeCheckBox, ui.panCheckBox, ui.colorButton, ui.fadeInSpinBox,
                        ui.fadeOutSpinBox, ui.fadeInLabel, ui.fadeOutLabel, ui.loopDurationLabel,
                        ui.label_3, ui.label_5, ui.label_4, ui.panEnvelopeLabel, ui.volumeEnvelopeLabel,
                        ui.volumeHorizontalScrollBar_2);
    }

    // Volumes A and B of the bar as the window hands them over.
    CueVolumeControls::Parts volumeParts()
    {
        CueVolumeControls::Parts parts;
        parts.barA = ui.volumeHorizontalScrollBar;
        parts.barB = ui.volumeHorizontalScrollBar_2;
        parts.groupLabelA = ui.label_A;
        parts.groupLabelB = ui.label_B;
        return parts;
    }

    // The cue editing bound to the form as the window binds it, with the
    // loop boxes and volumes A and B, over list (may be null); showMode tells
    // whether the show is on.
    CueEditSync* bindCueEditing(CueEditSaver* saver, StatusMessages* status, TrackListManager* list,
                                std::function<bool()> showMode)
    {
        CueEditSync::Parts parts;
        parts.settingsBar = ui.setWidget;
        parts.view = ui.waveformWidget;
        parts.fadeIn = ui.fadeInSpinBox;
        parts.fadeOut = ui.fadeOutSpinBox;
        parts.loopStart = ui.loopStartSpinBox;
        parts.loopLength = ui.loopDurationSpinBox;
        parts.loopEnd = ui.loopEndSpinBox;
        parts.loopStartLock = ui.loopStartLockBtn;
        parts.loopLengthLock = ui.loopDurationLockBtn;
        parts.loopEndLock = ui.loopEndLockBtn;
        parts.saver = saver;
        parts.status = status;
        edit = new CueEditSync(parts, {showMode, [] { return nullptr; }}, &window);
        loopBoxes = std::make_unique<LoopRangeBoxes>(ui.loopStartSpinBox, ui.loopDurationSpinBox, ui.loopEndSpinBox,
                                                     ui.loopStartLockBtn, ui.loopDurationLockBtn, ui.loopEndLockBtn);
        CueVolumeControls::Parts volumeParts = this->volumeParts();
        volumeParts.status = status;
        CueEditSync* sync = edit;
        CueVolumeControls::Sources volumeSources;
        volumeSources.selectedCue = [sync] { return sync->selectedCue(); };
        volumeSources.showMode = showMode;
        volumeSources.batchMode = [sync] { return sync->batchMode(); };
        volumeSources.batchSession = [sync] { return sync->batchSession(); };
        volumeSources.batchHasCues = [list] { return list && !list->batchCues().isEmpty(); };
        volumeSources.holdForShow = [](Cue*) {};
        volumeSources.refreshCueRow = [](Cue*) {};
        volumes = new CueVolumeControls(volumeParts, volumeSources, &window);
        edit->setControls(bar, loopBoxes.get(), volumes);
        edit->setList(list);
        edit->releaseSelectedCue();  // nothing to edit until a cue is selected
        return edit;
    }
};
