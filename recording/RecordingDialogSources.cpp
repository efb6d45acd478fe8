// The source list of RecordingDialog (devices, the whole output, the
// programs playing sound) and the smart end (media session or silence).
#include "recording/RecordingDialog.h"

#include "platform/PoolTask.h"
#include "platform/PoolTaskWatcher.h"
#include "recording/ApplicationSourceOrder.h"
#include "recording/MediaSessionWatcher.h"
#include "settings/SettingsKeys.h"

#include <QFutureWatcher>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QThreadPool>

#include <algorithm>

namespace {

// The kind of each selectable source is stored in Qt::UserRole; headers and placeholder lines
// carry no kind.
const QString kDevice = QStringLiteral("device");
const QString kAll = QStringLiteral("all");
const QString kApplication = QStringLiteral("application");

// The smart end does not act before 20 s of recorded time; a check counts as loud at or above
// kLoudLevel of recentRms.
constexpr qint64 kAutoStopMinimumMs = 20000;
constexpr double kLoudLevel = 0.03;
// Each quiet check adds kCheckMs of silence, so checks are expected this far apart; 10 quiet
// checks in a row reach kSilenceStopMs.
constexpr qint64 kCheckMs = 500;
constexpr qint64 kSilenceStopMs = 5000;

QFont listFont(int points, bool bold, bool italic = false)
{
    QFont font(QStringLiteral("Arial"), points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

}  // namespace

// --- the list ----------------------------------------------------------------

QListWidgetItem* RecordingDialog::addSourceHeader(const QString& text)
{
    // A header is enabled but neither selectable nor checkable, so onSourceItemClicked ignores it.
    auto* header = new QListWidgetItem(text, sourceList);
    header->setFlags(Qt::ItemIsEnabled);
    header->setForeground(QColor("#888"));
    header->setFont(listFont(11, true));
    return header;
}

QListWidgetItem* RecordingDialog::addAllSourceItem()
{
    auto* all = new QListWidgetItem(tr("ALL (录制所有声音)"), sourceList);
    all->setCheckState(Qt::Unchecked);
    all->setData(Qt::UserRole, kAll);
    all->setForeground(QColor("#e0c060"));
    all->setFont(listFont(10, true));
    return all;
}

void RecordingDialog::addApplicationItems(const QList<AudioSessionProcess>& found, const QStringList& earlierOrder)
{
    // With no program found, one placeholder line stands in the list and cannot be chosen.
    if (found.isEmpty()) {
        auto* none = new QListWidgetItem(tr("(未检测到正在播放音频的应用)"), sourceList);
        none->setFlags(Qt::ItemIsEnabled);
        none->setForeground(QColor("#666"));
        none->setFont(listFont(10, false, true));
        return;
    }
    // Programs are labelled first, then arranged after the earlier order.
    const QList<AudioSessionProcess> shown = ApplicationSourceOrder::labelled(found);
    for (const AudioSessionProcess& app : ApplicationSourceOrder::arrange(shown, earlierOrder)) {
        auto* item = new QListWidgetItem(app.name, sourceList);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, kApplication);
        // The process id is kept in Qt::UserRole + 1 so that a refresh can find the same process
        // again.
        item->setData(Qt::UserRole + 1, app.pid);
    }
}

void RecordingDialog::requestSourceList()
{
    // One look at a time, on a worker: the server may be slow to answer.
    if (sourceQuery || !listSources || closeRequested)
        return;
    // sourceQuery is non-null while a look is running; the finish handler clears it before using
    // the result, so the next request may start.
    sourceQuery = new PoolTaskWatcher<RecordingSourceList>(this);
    connect(sourceQuery, &QFutureWatcherBase::finished, this, [this] {
        const RecordingSourceList sources = sourceQuery->result();
        // deleteLater, because the watcher is still emitting the signal being handled.
        sourceQuery->deleteLater();
        sourceQuery = nullptr;
        onSourceListReady(sources);
    });
    sourceQuery->setFuture(PoolTask::run(QThreadPool::globalInstance(), listSources));
}

void RecordingDialog::onSourceListReady(const RecordingSourceList& sources)
{
    // The list stays as it was from the start of a recording to its end.
    if (state == Recording || state == RecordingPaused || closeRequested)
        return;
    // The first result builds the whole list; later results only rebuild the programs below the
    // software-source header.
    if (!sourcesPopulated) {
        sourcesPopulated = true;
        populateSources(sources);
    } else {
        refreshApplicationSources(sources);
    }
}

void RecordingDialog::populateSources(const RecordingSourceList& sources)
{
    sourceList->clear();
    addSourceHeader(tr("== 音频设备 =="));
    // When the server cannot be reached, a single system default device stands in for the device
    // list.
    if (sources.serverReachable) {
        for (const QString& name : sources.captureDevices) {
            auto* item = new QListWidgetItem(name, sourceList);
            item->setCheckState(Qt::Unchecked);
            item->setData(Qt::UserRole, kDevice);
        }
    } else {
        auto* fallback = new QListWidgetItem(tr("系统默认录音设备"), sourceList);
        fallback->setCheckState(Qt::Unchecked);
        fallback->setData(Qt::UserRole, kDevice);
    }
    addSourceHeader(tr("== 软音源 =="));
    addAllSourceItem();
    if (processLoopbackSupported) {
        const QStringList order = QSettings().value(SettingsKeys::kRecordingAppOrder).toStringList();
        addApplicationItems(sources.applications, order);
    }

    // With no last source, the first device, at row 1 just under the header, is chosen; otherwise
    // the saved source is checked if it is still in the list.
    if (lastSource.isEmpty() && sourceList->count() > 1
        && sourceList->item(1)->data(Qt::UserRole).toString() == kDevice) {
        QListWidgetItem* first = sourceList->item(1);
        first->setCheckState(Qt::Checked);
        sourceList->setCurrentItem(first);
        setLastSource(first->text());
    } else if (!lastSource.isEmpty()) {
        restoreLastSource();
    }
    updateAllSourceItemIcons();
    updateAutoStopModeIcon();
}

void RecordingDialog::refreshApplicationSources(const RecordingSourceList& sources)
{
    if (!processLoopbackSupported)
        return;
    // The checked entry's text, kind and process id are noted before the programs are rebuilt, so
    // the choice can be put back.
    const QString checkedText = checkedSourceText();
    QString checkedRole;
    QVariant checkedPid;
    for (int i = 0; i < sourceList->count(); ++i) {
        if (sourceList->item(i)->checkState() == Qt::Checked) {
            checkedRole = sourceList->item(i)->data(Qt::UserRole).toString();
            checkedPid = sourceList->item(i)->data(Qt::UserRole + 1);
            break;
        }
    }
    // The software-source header is found by its text; without it the list is left unchanged.
    int header = -1;
    for (int i = 0; i < sourceList->count() && header < 0; ++i) {
        if (sourceList->item(i)->text().contains(QStringLiteral("软音源")))
            header = i;
    }
    if (header < 0)
        return;

    const int scroll = sourceList->verticalScrollBar()->value();
    // The current order of the programs is passed as the earlier order, so programs keep their
    // places across refreshes.
    QStringList noted;
    for (int i = header + 1; i < sourceList->count(); ++i) {
        if (sourceList->item(i)->data(Qt::UserRole).toString() == kApplication)
            noted.append(sourceList->item(i)->text());
    }
    // Everything under the header, the ALL item included, is deleted and rebuilt.
    while (sourceList->count() > header + 1)
        delete sourceList->takeItem(header + 1);
    addAllSourceItem();
    addApplicationItems(sources.applications, noted);
    // The scroll position is restored so the refresh does not move the view.
    sourceList->verticalScrollBar()->setValue(scroll);

    if (checkedRole == kAll) {
        // The ALL item is always rebuilt directly under the header.
        QListWidgetItem* all = sourceList->item(header + 1);
        if (all && all->data(Qt::UserRole).toString() == kAll) {
            all->setCheckState(Qt::Checked);
            sourceList->setCurrentItem(all);
        }
    } else if (checkedRole == kApplication && !checkedText.isEmpty()) {
        // The same process, whose name may have gained or lost its process
        // id as others of its name came and went; else the same name.
        QListWidgetItem* chosen = nullptr;
        for (int i = header + 1; i < sourceList->count() && !chosen; ++i) {
            QListWidgetItem* item = sourceList->item(i);
            if (item->data(Qt::UserRole).toString() == kApplication && item->data(Qt::UserRole + 1) == checkedPid)
                chosen = item;
        }
        for (int i = header + 1; i < sourceList->count() && !chosen; ++i) {
            if (sourceList->item(i)->text() == checkedText)
                chosen = sourceList->item(i);
        }
        if (chosen) {
            chosen->setCheckState(Qt::Checked);
            sourceList->setCurrentItem(chosen);
        }
    }
    updateAllSourceItemIcons();
    updateAutoStopModeIcon();
}

void RecordingDialog::restoreLastSource()
{
    if (lastSource.isEmpty())
        return;
    QListWidgetItem* match = nullptr;
    // Only an enabled item whose text equals the saved source matches; with no match, the current
    // checks stay as they are.
    for (int i = 0; i < sourceList->count() && !match; ++i) {
        QListWidgetItem* item = sourceList->item(i);
        if (item->text() == lastSource && item->flags().testFlag(Qt::ItemIsEnabled))
            match = item;
    }
    if (!match)
        return;
    // All checkable items are unchecked first, so only the match ends up checked.
    for (int i = 0; i < sourceList->count(); ++i) {
        if (sourceList->item(i)->flags().testFlag(Qt::ItemIsUserCheckable))
            sourceList->item(i)->setCheckState(Qt::Unchecked);
    }
    match->setCheckState(Qt::Checked);
    sourceList->setCurrentItem(match);
}

void RecordingDialog::setLastSource(const QString& text)
{
    lastSource = text;
    // Saved at once, so the choice survives even if the dialog is not closed normally.
    QSettings().setValue(SettingsKeys::kRecordingLastSource, text);
}

QString RecordingDialog::checkedSourceText() const
{
    // Returns the first checked item, or an empty string when none is checked.
    for (int i = 0; i < sourceList->count(); ++i) {
        if (sourceList->item(i)->checkState() == Qt::Checked)
            return sourceList->item(i)->text();
    }
    return QString();
}

void RecordingDialog::onSourceItemClicked(QListWidgetItem* item)
{
    // Headers and placeholder lines are not selectable, so clicking them changes nothing.
    if (!item || !item->flags().testFlag(Qt::ItemIsSelectable))
        return;
    // The check is the choice: exactly one, also when the click unchecked it.
    for (int i = 0; i < sourceList->count(); ++i) {
        QListWidgetItem* other = sourceList->item(i);
        if (other != item && other->checkState() == Qt::Checked)
            other->setCheckState(Qt::Unchecked);
    }
    item->setCheckState(Qt::Checked);
    setLastSource(item->text());
    updateAutoStopModeIcon();
    updateAutoStopWarning();
}

// --- smart end: modes and their decorations ------------------------------------

AutoStopMode RecordingDialog::defaultAutoStopMode(const QString& name)
{
    return AutoStopModes::defaultMode(name);
}

AutoStopMode RecordingDialog::autoStopModeFor(const QString& name) const
{
    // A saved override wins; otherwise the mode comes from the name.
    return smtcOverrides.value(name, defaultAutoStopMode(name));
}

void RecordingDialog::loadSmtcOverrides()
{
    smtcOverrides =
        AutoStopModes::parseOverrides(QSettings().value(SettingsKeys::kRecordingSmtcOverrides).toStringList());
}

void RecordingDialog::saveSmtcOverrides()
{
    QSettings().setValue(SettingsKeys::kRecordingSmtcOverrides, AutoStopModes::serializeOverrides(smtcOverrides));
}

QIcon RecordingDialog::makeModeIcon(QChar letter, const QColor& color)
{
    // A 16 by 16 circle in the given colour with the letter centred in it.
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    QFont font(QStringLiteral("Arial"), 7);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(letter));
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

namespace {

// How a program's smart-end mode is shown: its letter, its colour, whether the mode differs from
// the default, and the mode itself.
struct ModeLook {
    QChar letter;
    QColor color;
    bool overridden;
    AutoStopMode mode;
};

ModeLook modeLook(const QHash<QString, AutoStopMode>& overrides, const QString& name)
{
    const AutoStopMode fallback = AutoStopModes::defaultMode(name);
    const AutoStopMode mode = overrides.value(name, fallback);
    // An override equal to the default does not count as overridden.
    const bool overridden = overrides.contains(name) && mode != fallback;
    // Silence is drawn as an orange R; a changed media-session mode as a red G; a program in
    // mediaSessionApps, matched in lower case, as a blue G; any other as a grey G.
    if (mode == Silence)
        return {QLatin1Char('R'), QColor(255, 140, 0), overridden, mode};
    if (overridden)
        return {QLatin1Char('G'), QColor(176, 64, 64), overridden, mode};
    if (AutoStopModes::mediaSessionApps().contains(name.toLower()))
        return {QLatin1Char('G'), QColor(31, 78, 121), overridden, mode};
    return {QLatin1Char('G'), QColor(128, 128, 128), overridden, mode};
}

// Marked for translation only; tr() translates them where they are used, in the RecordingDialog
// context.
const char* const kTip = QT_TRANSLATE_NOOP("RecordingDialog", "⚠ 提示：切换模式可能误判");
const char* const kWarning = QT_TRANSLATE_NOOP("RecordingDialog", "⚠ 警告：当前智能结束模式将大概率失效！");

}  // namespace

void RecordingDialog::updateSourceItemIcon(QListWidgetItem* item)
{
    // Only program items get an icon and tooltip.
    if (!item || item->data(Qt::UserRole).toString() != kApplication)
        return;
    const ModeLook look = modeLook(smtcOverrides, item->text());
    item->setIcon(makeModeIcon(look.letter, look.color));
    // The tooltip is set only when the mode differs from the default, and cleared otherwise.
    if (look.overridden)
        item->setToolTip(look.mode == Silence ? tr(kTip) : tr(kWarning));
    else
        item->setToolTip(QString());
}

void RecordingDialog::updateAllSourceItemIcons()
{
    for (int i = 0; i < sourceList->count(); ++i)
        updateSourceItemIcon(sourceList->item(i));
}

QListWidgetItem* RecordingDialog::checkedApplicationItem() const
{
    for (int i = 0; i < sourceList->count(); ++i) {
        QListWidgetItem* item = sourceList->item(i);
        if (item->checkState() == Qt::Checked && item->data(Qt::UserRole).toString() == kApplication)
            return item;
    }
    return nullptr;
}

void RecordingDialog::updateAutoStopModeIcon()
{
    QListWidgetItem* item = checkedApplicationItem();
    // With a device or ALL checked, the icon is cleared and hidden.
    if (!item) {
        autoStopModeIcon->setPixmap(QPixmap());
        autoStopModeIcon->hide();
        return;
    }
    const ModeLook look = modeLook(smtcOverrides, item->text());
    autoStopModeIcon->setPixmap(makeModeIcon(look.letter, look.color).pixmap(16, 16));
    autoStopModeIcon->show();
}

void RecordingDialog::updateAutoStopWarning()
{
    // The warning label may not exist, and then nothing is shown.
    if (!autoStopWarningLabel)
        return;
    QListWidgetItem* item = checkedApplicationItem();
    const ModeLook look = item ? modeLook(smtcOverrides, item->text()) : ModeLook{};
    // The label shows only for a checked program whose mode differs from its default.
    if (!item || !look.overridden) {
        autoStopWarningLabel->hide();
        return;
    }
    if (look.mode == Silence) {
        autoStopWarningLabel->setStyleSheet(
            QStringLiteral("color: #FF8C00; font-size: 13px; font-weight: bold; background: transparent;"));
        autoStopWarningLabel->setText(tr(kTip));
    } else {
        autoStopWarningLabel->setStyleSheet(
            QStringLiteral("color: #B04040; font-size: 13px; font-weight: bold; background: transparent;"));
        autoStopWarningLabel->setText(tr(kWarning));
    }
    autoStopWarningLabel->show();
}

void RecordingDialog::toggleAutoStopMode()
{
    QListWidgetItem* item = checkedApplicationItem();
    if (!item)
        return;
    // A running recording keeps the mode it started with.
    const AutoStopMode now = autoStopModeFor(item->text());
    // Switches between MediaSession and Silence and always stores an override, even one equal to
    // the default, which modeLook then treats as not overridden.
    smtcOverrides.insert(item->text(), now == MediaSession ? Silence : MediaSession);
    saveSmtcOverrides();
    updateSourceItemIcon(item);
    updateAutoStopModeIcon();
    updateAutoStopWarning();
}

// --- smart end: the watcher and the check ---------------------------------------

void RecordingDialog::startMediaSessionWatcher(unsigned int pid)
{
    // Any earlier watcher is removed, and the stop flags are cleared for the new recording.
    stopMediaSessionWatcher();
    smtcWatcherRunning = true;
    smtcStopRequested = false;
    mediaSessionWatcher = new MediaSessionWatcher(pid, QDBusConnection::sessionBus(), this);
    // A track change stays noted until checkAutoStop clears it.
    connect(mediaSessionWatcher, &MediaSessionWatcher::stopRequested, this, [this](bool trackChanged) {
        smtcStopRequested = true;
        if (trackChanged)
            smtcTrackChanged = true;
        // Decided from the event loop, like every other check.
        QMetaObject::invokeMethod(this, &RecordingDialog::checkAutoStop, Qt::QueuedConnection);
    });
    // When start fails, the watcher is deleted and smtcWatcherRunning ends up false.
    if (!mediaSessionWatcher->start()) {
        // No session bus: the recording stops by hand only.
        stopMediaSessionWatcher();
    }
}

void RecordingDialog::stopMediaSessionWatcher()
{
    // Cleared even when no watcher exists.
    smtcWatcherRunning = false;
    if (!mediaSessionWatcher)
        return;
    // It lives on this thread and waits for nothing: deleting it is safe at
    // any moment, and its answers still on the way are dropped with it.
    mediaSessionWatcher->stop();
    delete mediaSessionWatcher;
    mediaSessionWatcher = nullptr;
}

void RecordingDialog::checkAutoStop()
{
    // Only a running recording with the smart end on is checked; a paused one is not.
    if (state != Recording || !autoStopActive)
        return;
    // Recorded time is the total of earlier segments plus the running clock, if it is valid.
    const qint64 recordedMs = accumulatedMs + (recordClock.isValid() ? recordClock.elapsed() : 0);
    const bool loud = recentRms() >= kLoudLevel;
    // Sound counts whenever it is heard: a track that ends within the first
    // 20 s still stops the recording once they are over.
    if (smtcActive && loud && !heardSound) {
        // What the media session said before the first sound is forgotten.
        smtcStopRequested = false;
        smtcTrackChanged = false;
    }
    // The first 20 s only note whether sound was heard; no silence is counted.
    if (recordedMs < kAutoStopMinimumMs) {
        heardSound = heardSound || loud;
        return;
    }

    if (smtcActive) {
        heardSound = heardSound || loud;
        if (!heardSound)
            return;
        // exchange reads and clears the request in one step, so one request stops the recording at
        // most once.
        if (smtcStopRequested.exchange(false))
            stopRecording();
        return;
    }

    // A loud check takes kCheckMs off the silence without resetting it: 8 quiet checks give 4000
    // ms, 2 loud ones bring it to 3000, and 4 more quiet ones reach 5000 and stop the recording.
    if (loud) {
        silenceMs = std::max<qint64>(0, silenceMs - kCheckMs);
        heardSound = true;
        return;
    }
    // Silence before any sound is not counted.
    if (!heardSound)
        return;
    silenceMs += kCheckMs;
    if (silenceMs >= kSilenceStopMs)
        stopRecording();
}
