/*
 * Builds and runs the settings window's shortcut table: each action has a key cell, with a
 * show-global box on the first rows, and a device cell. The window's event filter passes events to
 * filterEvent, which keeps text out of the cells and turns a click on one into a capture. The
 * input manager reports the result through buttonCaptured to onShortcutCaptured. One capture runs
 * at a time, tracked by captureRow and captureColumn (-1 when idle). Edits stay in the cells until
 * save writes them.
 */
#include "settings/SettingsShortcutTab.h"

#include "input/HidDeviceManager.h"
#include "settings/SettingsKeys.h"
#include "ui_SettingsPanel.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSet>
#include <QSettings>
#include <QTableWidgetItem>
#include <QTimer>

#include <algorithm>

using namespace SettingsKeys;

namespace {

const char kCaptureStyleSheet[] =
    "QLineEdit { background-color: #2c3e50; border: 1px solid #3498db; color: #ecf0f1; }";

// Each binding cell carries its row and column as dynamic properties. filterEvent reads them to
// know which action a click means, and a line edit without the column property is not a binding
// cell.
const char kRowProperty[] = "shortcutRow";
const char kColumnProperty[] = "shortcutCol";
constexpr int kKeyColumn = 1;
constexpr int kDeviceColumn = 2;

// Windows virtual-key codes of the named keys of a "Keyboard:" identifier.
int virtualKeyOfKeyboardName(const QString& name)
{
    static const QList<QPair<QString, int>> kNamed = {
        {QStringLiteral("UpArrow"), 38},  {QStringLiteral("DownArrow"), 40}, {QStringLiteral("LeftArrow"), 37},
        {QStringLiteral("RightArrow"), 39}, {QStringLiteral("PageUp"), 33},  {QStringLiteral("PageDown"), 34},
        {QStringLiteral("Home"), 36},     {QStringLiteral("End"), 35},       {QStringLiteral("Escape"), 27},
        {QStringLiteral("Return"), 13},   {QStringLiteral("Space"), 32},
    };
    for (const auto& [text, code] : kNamed) {
        if (name == text)
            return code;
    }
    // Any other name of the form "Key" plus a number gives that number, so "Key65" returns 65.
    // "KeyA", "Key-1" and unknown names return -1, which the caller skips.
    if (name.startsWith(QLatin1String("Key"))) {
        bool ok = false;
        const int code = name.mid(3).toInt(&ok);
        if (ok && code >= 0)
            return code;
    }
    return -1;
}

}  // namespace

SettingsShortcutTab::SettingsShortcutTab(QWidget& window, Ui_SettingsPanel& ui, HidDeviceManager& input,
                                         int captureTimeoutMs, SettingsQuestion ask)
    : m_window(window)
    , ui(ui)
    , m_input(&input)
    , m_captureTimeoutMs(captureTimeoutMs)
    , m_ask(std::move(ask))
{
    // The timer is parented to the window and fires once per capture; each startShortcutCapture
    // restarts it, and its timeout ends only a capture that is still running.
    m_captureTimer = new QTimer(&window);
    m_captureTimer->setSingleShot(true);
    m_captureTimer->setTimerType(Qt::CoarseTimer);
    QObject::connect(m_captureTimer, &QTimer::timeout, &window, [this] {
        if (captureRow >= 0)
            stopShortcutCapture();
    });

    shortcutEntries = {
        {tr("(播控)播放/暂停"), QStringLiteral("playPause"), QString()},
        {tr("(播控)上一首"), QStringLiteral("prev"), QString()},
        {tr("(播控)下一首"), QStringLiteral("next"), QString()},
        {tr("(播控)停止"), QStringLiteral("stop"), QString()},
        {tr("(播控)AB音量切换"), QStringLiteral("volumeSwitch"), QString()},
        {tr("设置起点"), QStringLiteral("setLoopStart"), QString()},
        {tr("设置终点"), QStringLiteral("setLoopEnd"), QString()},
        {tr("跳转起点"), QStringLiteral("audioStart"), QString()},
        {tr("跳转终点"), QStringLiteral("audioEnd"), QString()},
        {tr("复制"), QStringLiteral("copy"), QString()},
        {tr("粘贴"), QStringLiteral("paste"), QString()},
    };
    // Defaults come from defaultHotkey by id. They fill a key cell that has no stored value, and
    // resetShortcutEditors restores them.
    for (ShortcutEntry& entry : shortcutEntries)
        entry.defaultKey = defaultHotkey(entry.id);

    QTableWidget* table = ui.shortcutTable;
    table->setRowCount(int(shortcutEntries.size()));
    table->setColumnCount(3);
    auto* keyHeader = new QTableWidgetItem(tr("键盘快捷键    （演出全局）"));
    keyHeader->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setHorizontalHeaderItem(kKeyColumn, keyHeader);
    table->setColumnWidth(0, 110);
    table->setColumnWidth(1, 155);
    table->setColumnWidth(2, 170);

    QSettings settings;
    // The box is connected before setChecked, so it drives the global mode at once. setChecked
    // emits toggled only on a change, so setGlobalMode is also called directly to apply a stored
    // value the box already showed.
    QObject::connect(ui.deviceGlobalCheck, &QCheckBox::toggled, m_input, &HidDeviceManager::setGlobalMode);
    const bool deviceGlobal = settings.value(kDeviceGlobalEnabled, kDeviceGlobalEnabledDefault).toBool();
    ui.deviceGlobalCheck->setChecked(deviceGlobal);
    m_input->setGlobalMode(deviceGlobal);

    keyEdits.clear();
    deviceEdits.clear();
    // keyEdits and deviceEdits are filled in row order, so index i of either list is a cell of
    // shortcutEntries[i]; every later method relies on that.
    for (int row = 0; row < shortcutEntries.size(); ++row) {
        const ShortcutEntry& entry = shortcutEntries.at(row);
        auto* labelItem = new QTableWidgetItem(entry.label);
        labelItem->setFlags(labelItem->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, 0, labelItem);

        auto* keyCell = new QWidget;
        auto* keyLayout = new QHBoxLayout(keyCell);
        keyLayout->setContentsMargins(0, 0, 0, 0);
        keyLayout->setSpacing(6);
        auto* keyEdit = new QLineEdit(keyCell);
        keyEdit->setPlaceholderText(tr("未设置"));
        keyEdit->setClearButtonEnabled(true);
        keyEdit->setFixedSize(100, 21);
        keyEdit->setText(settings.value(shortcutKey(entry.id), entry.defaultKey).toString());
        keyEdit->setProperty(kRowProperty, row);
        keyEdit->setProperty(kColumnProperty, kKeyColumn);
        keyLayout->addWidget(keyEdit);
        keyEdits.append(keyEdit);
        // Only rows below kShowGlobalActionCount get a check box, which showGlobalCheck finds
        // again in this cell; the other rows get a stretch instead.
        if (row < kShowGlobalActionCount) {
            auto* global = new QCheckBox(keyCell);
            global->setFocusPolicy(Qt::NoFocus);
            global->setToolTip(tr("勾选后，此快捷键在软件未聚焦时也能生效"));
            global->setChecked(
                settings.value(shortcutShowGlobalKey(entry.id), shortcutShowGlobalDefault(entry.id)).toBool());
            keyLayout->addWidget(global);
        } else {
            keyLayout->addStretch();
        }
        table->setCellWidget(row, kKeyColumn, keyCell);

        auto* deviceEdit = new QLineEdit;
        deviceEdit->setPlaceholderText(tr("未设置"));
        deviceEdit->setClearButtonEnabled(true);
        deviceEdit->setFixedHeight(21);
        deviceEdit->setText(settings.value(shortcutDeviceKey(entry.id), QString()).toString());
        deviceEdit->setProperty(kRowProperty, row);
        deviceEdit->setProperty(kColumnProperty, kDeviceColumn);
        table->setCellWidget(row, kDeviceColumn, deviceEdit);
        deviceEdits.append(deviceEdit);
    }

    // Captured identifiers arrive here even when no capture is running; onShortcutCaptured drops
    // those.
    QObject::connect(m_input, &HidDeviceManager::buttonCaptured, &window,
                     [this](const QString& identifier) { onShortcutCaptured(identifier); });
}

QCheckBox* SettingsShortcutTab::showGlobalCheck(int row) const
{
    if (row >= kShowGlobalActionCount)
        return nullptr;
    QWidget* cell = ui.shortcutTable->cellWidget(row, kKeyColumn);
    return cell ? cell->findChild<QCheckBox*>() : nullptr;
}

bool SettingsShortcutTab::filterEvent(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Only presses and events that could put text into a cell are handled; everything else passes
    // through.
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if (!press && type != QEvent::KeyPress && type != QEvent::ContextMenu && type != QEvent::InputMethod
        && type != QEvent::DragEnter && type != QEvent::Drop)
        return false;
    if (!watched->isWidgetType())
        return false;  // the window of a widget sees its mouse press first

    auto* edit = qobject_cast<QLineEdit*>(watched);
    // A line edit counts only if it has the column property and lies inside this window.
    const bool bindingCell = edit && edit->property(kColumnProperty).isValid() && m_window.isAncestorOf(edit);
    if (!bindingCell) {
        // A click anywhere else ends the capture and does what it does.
        if (press && captureRow >= 0)
            stopShortcutCapture();
        return false;
    }

    if (type == QEvent::KeyPress) {
        // The cells are never typed into (their clear buttons empty them);
        // the cursor and the focus still move.
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
        case Qt::Key_Right:
        case Qt::Key_Down:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return false;
        default:
            return true;
        }
    }
    if (!press)
        return true;  // no paste menu, no dropped or composed text

    const int row = edit->property(kRowProperty).toInt();
    const int column = edit->property(kColumnProperty).toInt();
    // A second click on the cell already capturing is swallowed, and its capture and timer keep
    // running.
    if (row == captureRow && column == captureColumn)
        return true;
    // Stopping first puts back the old cell's placeholder before savedPlaceholder is overwritten;
    // one saved placeholder serves one capture.
    if (captureRow >= 0)
        stopShortcutCapture();
    startShortcutCapture(row, column);
    return true;
}

void SettingsShortcutTab::startShortcutCapture(int row, int column)
{
    captureRow = row;
    captureColumn = column;
    const bool keyColumn = column == kKeyColumn;
    m_input->startCapture(keyColumn ? HidDeviceManager::CaptureKeySequence : HidDeviceManager::CaptureDevicePress);
    const QList<QLineEdit*>& edits = keyColumn ? keyEdits : deviceEdits;
    if (row >= 0 && row < edits.size()) {
        QLineEdit* edit = edits.at(row);
        // For a row out of range the capture still starts, but no cell changes.
        savedPlaceholder = edit->placeholderText();
        edit->setPlaceholderText(tr("等待按键..."));
        edit->setStyleSheet(QString::fromLatin1(kCaptureStyleSheet));
    }
    // Keys go to the window, never into a cell.
    ui.shortcutTable->clearFocus();
    m_window.setFocus();
    // A negative timeout is clamped to zero, which ends the capture on the next pass of the event
    // loop.
    m_captureTimer->start(std::max(m_captureTimeoutMs, 0));
}

void SettingsShortcutTab::stopShortcutCapture()
{
    // The state is cleared before the input manager is told, and the copies pick the cell to
    // restore. When the tab is idle, row is -1 and no cell changes.
    const int row = captureRow;
    const int column = captureColumn;
    captureRow = -1;
    captureColumn = -1;
    m_captureTimer->stop();
    m_input->stopCapture();
    const QList<QLineEdit*>& edits = column == kKeyColumn ? keyEdits : deviceEdits;
    if (row >= 0 && row < edits.size()) {
        QLineEdit* edit = edits.at(row);
        edit->setPlaceholderText(savedPlaceholder);
        edit->setStyleSheet(QString());
    }
}

void SettingsShortcutTab::onShortcutCaptured(const QString& identifier)
{
    if (captureRow < 0 || captureRow >= shortcutEntries.size())
        return;
    const int row = captureRow;
    const QList<QLineEdit*>& edits = captureColumn == kKeyColumn ? keyEdits : deviceEdits;

    bool bind = true;
    // Only cells of the captured column are compared, and empty ones never conflict. The first
    // other row holding the same identifier raises one question. Answering No leaves the cell as
    // it was, but the capture still ends below.
    for (int other = 0; other < edits.size(); ++other) {
        if (other == row || edits.at(other)->text().isEmpty() || edits.at(other)->text() != identifier)
            continue;
        bind = m_ask(QMessageBox::Question, tr("按键冲突警告"),
                     tr("该按键 (%1) 已被功能 \"%2\" 使用。\n\n是否继续绑定？")
                         .arg(identifier, shortcutEntries.at(other).label),
                     QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
        break;
    }

    if (bind) {
        // "Keyboard:" is nine characters long, so "Keyboard:PageUp" passes "PageUp" and registers
        // 33. A name that maps to -1 registers nothing but is still written into the cell.
        if (identifier.startsWith(QLatin1String("Keyboard:"))) {
            const int virtualKey = virtualKeyOfKeyboardName(identifier.mid(9));
            if (virtualKey >= 0)
                m_input->addBoundKeyboardKey(virtualKey);
        }
        if (row < edits.size())
            edits.at(row)->setText(identifier);
    }
    // This runs whether or not the identifier was bound, so the device set follows the cells as
    // they now stand.
    updateBoundDeviceIdentifiers();
    stopShortcutCapture();
}

void SettingsShortcutTab::updateBoundDeviceIdentifiers()
{
    // A cell emptied but not yet stored keeps its stored binding until OK.
    QSettings settings;
    QSet<QString> identifiers;
    for (int row = 0; row < shortcutEntries.size(); ++row) {
        QString identifier = row < deviceEdits.size() ? deviceEdits.at(row)->text() : QString();
        if (identifier.isEmpty())
            identifier = settings.value(shortcutDeviceKey(shortcutEntries.at(row).id), QString()).toString();
        if (!identifier.isEmpty())
            identifiers.insert(identifier);
    }
    m_input->setBoundIdentifiers(identifiers);
}

void SettingsShortcutTab::resetShortcutEditors()
{
    // Only the editors change here; nothing is stored until save.
    for (int row = 0; row < shortcutEntries.size(); ++row) {
        const ShortcutEntry& entry = shortcutEntries.at(row);
        if (row < keyEdits.size())
            keyEdits.at(row)->setText(entry.defaultKey);
        if (row < deviceEdits.size())
            deviceEdits.at(row)->clear();
        if (QCheckBox* check = showGlobalCheck(row))
            check->setChecked(shortcutShowGlobalDefault(entry.id));
    }
    // If this changes the box, the toggled connection applies the default global mode at once.
    ui.deviceGlobalCheck->setChecked(kDeviceGlobalEnabledDefault);
}

void SettingsShortcutTab::save(QSettings& settings) const
{
    // Writes into the caller's settings without syncing them.
    settings.setValue(kDeviceGlobalEnabled, ui.deviceGlobalCheck->isChecked());
    for (int row = 0; row < shortcutEntries.size(); ++row) {
        const QString& id = shortcutEntries.at(row).id;
        // An empty cell is stored empty: the action is unbound.
        if (row < keyEdits.size())
            settings.setValue(shortcutKey(id), keyEdits.at(row)->text());
        if (row < deviceEdits.size())
            settings.setValue(shortcutDeviceKey(id), deviceEdits.at(row)->text());
        if (QCheckBox* check = showGlobalCheck(row))
            settings.setValue(shortcutShowGlobalKey(id), check->isChecked());
    }
}
