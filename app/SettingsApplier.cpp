/*
 * Opens the settings window and applies stored settings to the main window. openSettingsWindow
 * lets an OpeningFrame show at once and builds the SettingsPanel afterwards; the panel's
 * settingsChanged runs applyChangedSettings. That runs the injected input and audio step, then the
 * table and header font sizes, the level meter and the cart layout, each read fresh from
 * QSettings. Font sizes are appended as style-sheet rules after earlier px font-size declarations
 * are removed, so the latest size wins.
 */
#include "app/SettingsApplier.h"

#include "app/CartLayoutSettings.h"
#include "app/OpeningFrame.h"
#include "playback/AudioEngine.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsPanel.h"
#include "waveform/LevelMeterScrollBar.h"

#include <QHeaderView>
#include <QRegularExpression>
#include <QSettings>
#include <QTableView>

namespace {

// Removes every font-size rule from a sheet and appends the given rules.
QString withFontSize(QString sheet, const QString& rules)
{
    // Only declarations in px ending in ';' match; sizes in pt or em stay. The selector around a
    // removed declaration stays too, e.g. "a { font-size: 14px; }" becomes "a {  }".
    static const QRegularExpression fontSize(QStringLiteral("font-size:\\s*\\d+px;"));
    sheet.remove(fontSize);
    return sheet + rules;
}

}  // namespace

SettingsApplier::SettingsApplier(const Parts& parts, Sources sources, QObject* parent)
    : QObject(parent)
    , m_window(parts.window)
    , m_table(parts.table)
    , m_meter(parts.meter)
    , m_sources(std::move(sources))
{
}

void SettingsApplier::openSettingsWindow()
{
    // Its form takes a good part of a second to build the first time: the
    // window's frame shows at once and the form follows.
    QWidget* window = m_window;
    OpeningFrame* frame = OpeningFrame::open(window, QSize(600, 500), QStringLiteral("设置"), Qt::WindowModal,
                                             [this, window]() -> QWidget* {
        // Parented to the main window and deleted on close, so each opening builds a new panel and
        // new connections.
        auto* panel = new SettingsPanel(*AudioEngine::instance(), window);
        passShowKeys(panel);
        panel->setWindowFlag(Qt::Dialog);
        panel->setWindowModality(Qt::WindowModal);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setWindowTitle(QStringLiteral("设置"));
        connect(panel, &SettingsPanel::settingsChanged, this, &SettingsApplier::applyChangedSettings);
        connect(panel, &SettingsPanel::cacheCleared, this, [this] { m_sources.clearWaveformCache(); });
        return panel;
    });
    // The frame gets the show keys as well, since it is in view before the panel exists.
    passShowKeys(frame);
}

void SettingsApplier::passShowKeys(QWidget* window)
{
    // This is the only source checked for emptiness; the others are called directly.
    if (m_sources.passShowKeys)
        m_sources.passShowKeys(window);
}

void SettingsApplier::applyChangedSettings()
{
    m_sources.applyInputAndAudio();
    applyTrackListFontSize();
    applyHeaderFontSize();
    applyLevelMeterSetting();
    CartLayoutSettings::apply(m_sources.cart());
}

void SettingsApplier::applyTrackListFontSize()
{
    const int size = QSettings().value(SettingsKeys::kFontSize, SettingsKeys::kFontSizeDefault).toInt();
    // The table must still exist; the QPointer is dereferenced without a check.
    QTableView* table = m_table;
    table->setStyleSheet(withFontSize(table->styleSheet(),
                                      QStringLiteral("\n#trackList { font-size: %1px; }\n"
                                                     "\n#trackList::item { font-size: %1px; }\n")
                                          .arg(size)));
}

void SettingsApplier::applyHeaderFontSize()
{
    const int size = QSettings().value(SettingsKeys::kHeaderFontSize, SettingsKeys::kHeaderFontSizeDefault).toInt();
    const QString rule = QStringLiteral("\nQHeaderView::section { font-size: %1px; }\n").arg(size);
    // Both headers get the same size, replacing their own earlier px font-size rules.
    for (QHeaderView* header : {m_table->horizontalHeader(), m_table->verticalHeader()})
        header->setStyleSheet(withFontSize(header->styleSheet(), rule));
}

void SettingsApplier::applyLevelMeterSetting()
{
    // The meter is optional; without one, the level-meter setting is not applied.
    if (m_meter)
        m_meter->setActive(
            QSettings().value(SettingsKeys::kShowLevelMeter, SettingsKeys::kShowLevelMeterDefault).toBool());
}
