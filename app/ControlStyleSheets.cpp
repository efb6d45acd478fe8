/*
 * Each function returns a Qt style sheet string built from literals, with no state and no side
 * effects; callers pass the result to setStyleSheet on the matching widget or append it to the
 * window's sheet.
 */
#include "app/ControlStyleSheets.h"

namespace ControlStyleSheets {

// Covers the normal, hover, pressed and disabled states; hover adds a blue border, and disabled
// darkens both the border and the text.
QString transportButtons()
{
    return QStringLiteral(
        "QPushButton { background-color: #1e1e1e; color: #bbbbbb; border: 1px solid #444444;"
        " border-radius: 4px; font-size: 16px; }\n"
        "QPushButton:hover { background-color: #2a2a2a; border-color: #0078d7; color: #ffffff; }\n"
        "QPushButton:pressed { background-color: #151515; border-color: #005fa3; }\n"
        "QPushButton:disabled { background-color: #1a1a1a; border-color: #333333; color: #555555; }\n");
}

QString playModeSelector()
{
    // The drop-down subcontrol is given zero width and the arrow has no image, so the box shows
    // only its current text.
    return QStringLiteral(
        "QComboBox { background-color: #2a2a2a; color: #cccccc; border: 1px solid #444444;"
        " border-radius: 3px; padding: 0px 3px; font-size: 12px; }\n"
        "QComboBox:hover { border: 1px solid #666666; }\n"
        "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right;"
        " width: 0px; border: none; }\n"
        "QComboBox::down-arrow { image: none; border: none; }\n");
}

QString loudnessTargetList()
{
    // The popup list is a separate view, so it is styled through the QComboBox QAbstractItemView
    // selector to match the closed box.
    return QStringLiteral(
        "QComboBox { background-color: #2a2a2a; color: #cccccc; border: 1px solid #555555;"
        " border-radius: 2px; padding: 0px 4px; font-family: monospace; }\n"
        "QComboBox:disabled { color: #666666; border-color: #333333; }\n"
        "QComboBox::drop-down { width: 0px; height: 0px; border: none; }\n"
        "QComboBox QAbstractItemView { background-color: #2a2a2a; color: #cccccc;"
        " selection-background-color: #1a5276; selection-color: #90c0e8; border: 1px solid #555555; }\n");
}

QString crossfadeButton()
{
    // Transparent with no border, so a background appears only under the mouse.
    return QStringLiteral(
        "QPushButton { background-color: transparent; border: none; padding: 2px; }\n"
        "QPushButton:hover { background-color: #3a3a3a; border-radius: 2px; }\n");
}

QString recordButton()
{
    // Only border, padding and hover are set; the background outside hover is left to the default.
    return QStringLiteral(
        "QPushButton { border: none; padding: 2px; }\n"
        "QPushButton:hover { background-color: #3a3a3a; border-radius: 4px; }\n");
}

QString commonSpinBox()
{
    // Sets a minimum height of 18 px and 14-px-wide arrow buttons for every spin box that uses it.
    return QStringLiteral(
        "QSpinBox { background-color: #2b2b2b; color: #cccccc; border: 1px solid #444;"
        " border-radius: 3px; padding: 2px; min-height: 18px; }\n"
        "QSpinBox:disabled { color: #666666; border-color: #333333; }\n"
        "QSpinBox::up-button, QSpinBox::down-button { width: 14px; }\n");
}

QString settingsBarSpinBox()
{
    // The appended rule comes later for the same selector, so its padding and min-height replace
    // those of commonSpinBox while the colours and button widths stay.
    return commonSpinBox() + QStringLiteral("QSpinBox { padding: 0px 2px; min-height: 0px; }\n");
}

QString volumeValueLabel()
{
    // The value text dims when the label is disabled.
    return QStringLiteral(
        "QLabel { background: transparent; color: #aaccff; }QLabel:disabled { color: #444444; }");
}

QString modeButtonActive()
{
    // Differs from modeButtonInactive only in background, text and border colours; padding,
    // alignment and hover match, so switching between the two does not shift the text.
    return QStringLiteral(
        "QPushButton { background-color: #333; color: #e0e0e0; border: 1px solid #005a9e;"
        " border-radius: 4px; padding: 3px 6px 3px 4px; text-align: left; font-size: 12px; }\n"
        "QPushButton:hover { background-color: #3a3a3a; }\n");
}

QString modeButtonInactive()
{
    return QStringLiteral(
        "QPushButton { background-color: #2b2b2b; color: #999; border: 1px solid #444;"
        " border-radius: 4px; padding: 3px 6px 3px 4px; text-align: left; font-size: 12px; }\n"
        "QPushButton:hover { background-color: #3a3a3a; }\n");
}

QString activeVolumeGroupLabel()
{
    // Bold blue, greyed when the label is disabled.
    return QStringLiteral("QLabel { color: #2196F3; font-weight: bold; }QLabel:disabled { color: #666666; }");
}

QString volumeGroupInUseLabel()
{
    // Also while the settings bar is locked for a show.
    return QStringLiteral("QLabel { color: #2196F3; font-weight: bold; }");
}

QString inactiveVolumeGroupLabel()
{
    // Plain grey text, greyed further when disabled.
    return QStringLiteral("QLabel { color: #bbbbbb; }QLabel:disabled { color: #666666; }");
}

QString cueVolumeBar(bool gray)
{
    // %1 is the handle colour: gray true gives #666666 and false gives #2196F3.
    return QStringLiteral(
               "QScrollBar:horizontal { border: none; background: #444444; height: 8px;"
               " border-radius: 4px; margin: 0px; }\n"
               "QScrollBar::handle:horizontal { background: %1; border: none;"
               " border-radius: 4px; min-width: 16px; }\n"
               "QScrollBar::sub-line:horizontal, QScrollBar::add-line:horizontal { border: none;"
               " background: none; width: 0px; }\n")
        .arg(gray ? QStringLiteral("#666666") : QStringLiteral("#2196F3"));
}

QString windowAdditions()
{
    // The check marks come from Qt resource paths, with a separate image for a checked box that is
    // disabled.
    return QStringLiteral(
        "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid #777777;"
        " border-radius: 2px; background-color: #2a2a2a; }\n"
        "QCheckBox::indicator:hover { border-color: #0078d7; }\n"
        "QCheckBox::indicator:checked { background-color: #0078d7; border-color: #0078d7;"
        " image: url(:/images/icons/check.png); }\n"
        "QCheckBox::indicator:disabled { border-color: #444444; background-color: #262626; }\n"
        "QCheckBox::indicator:checked:disabled { background-color: #3a4a5a; border-color: #3a4a5a;"
        " image: url(:/images/icons/check-disabled.png); }\n"
        "QToolTip { color: #dddddd; background-color: #2b2b2b; border: 1px solid #555555;"
        " padding: 2px; }\n");
}

}  // namespace ControlStyleSheets
