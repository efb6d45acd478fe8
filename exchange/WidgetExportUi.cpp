/*
 * Implements ExportUi with Qt dialogs parented to one widget. The busy overlay and the progress
 * dialog it creates are kept in guarded pointers, so each can be closed more than once. Boxes
 * opened while a progress dialog exists are parented to it, and the destructor closes whatever is
 * still open.
 */
#include "exchange/WidgetExportUi.h"

#include "exchange/BusyOverlay.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

WidgetExportUi::WidgetExportUi(QWidget* parent, StatusSink status)
    : m_parent(parent)
    , m_status(std::move(status))
{
}

// Closes anything still open so that neither the overlay nor the progress dialog outlives this
// object.
WidgetExportUi::~WidgetExportUi()
{
    closeBusyOverlay();
    progressEnd();
}

void WidgetExportUi::showBusyOverlay()
{
    if (m_overlay)
        return;
    // Calling again while an overlay exists does nothing.
    m_overlay = new BusyOverlay(m_parent);
    m_overlay->show();
    // Lets the overlay paint before the caller moves on to a blocking step.
    QApplication::processEvents();
}

void WidgetExportUi::closeBusyOverlay()
{
    if (!m_overlay)
        return;
    m_overlay->close();
    // The QPointer becomes null after the delete, so a second call returns early.
    delete m_overlay;
}

QString WidgetExportUi::chooseFolder(const QString& title, const QString& startFolder)
{
    const QString folder = QFileDialog::getExistingDirectory(
        m_parent, title, startFolder, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // The overlay is closed whether a folder was chosen or the dialog was cancelled.
    closeBusyOverlay();
    return folder;
}

QWidget* WidgetExportUi::boxParent()
{
    if (!m_progress)
        return m_parent;
    // Shown now if its delay has not passed yet: shown later, it would
    // cover the box.
    if (!m_progress->isVisible())
        m_progress->show();
    return m_progress;
}

void WidgetExportUi::message(Icon icon, const QString& title, const QString& text)
{
    QWidget* parent = boxParent();
    switch (icon) {
    case Icon::Information:
        QMessageBox::information(parent, title, text);
        break;
    case Icon::Warning:
        QMessageBox::warning(parent, title, text);
        break;
    case Icon::Critical:
        QMessageBox::critical(parent, title, text);
        break;
    }
}

bool WidgetExportUi::askToGoOn(const QString& title, const QString& text)
{
    // Only the stop button, which Esc also triggers, returns false.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, boxParent());
    QPushButton* goOn = box.addButton(QStringLiteral("继续导入"), QMessageBox::AcceptRole);
    QPushButton* stop = box.addButton(QStringLiteral("取消导入"), QMessageBox::RejectRole);
    box.setDefaultButton(goOn);
    box.setEscapeButton(stop);
    box.exec();
    return box.clickedButton() != stop;
}

bool WidgetExportUi::resultBox(Icon icon, const QString& title, const QString& text, ResultButtons buttons)
{
    QMessageBox box(boxParent());
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(icon == Icon::Information ? QMessageBox::Information
                                          : (icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Critical));
    QPushButton* open = nullptr;
    // OpenFolderAndOk pairs the open button with OK; any other value pairs it with a close button,
    // which is the default.
    if (buttons == ResultButtons::OpenFolderAndOk) {
        open = box.addButton(QStringLiteral("打开文件夹"), QMessageBox::ActionRole);
        box.setDefaultButton(box.addButton(QMessageBox::Ok));
    } else {
        open = box.addButton(QStringLiteral("打开导出文件夹"), QMessageBox::AcceptRole);
        box.setDefaultButton(box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole));
    }
    box.exec();
    return box.clickedButton() == open;
}

void WidgetExportUi::openFolder(const QString& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void WidgetExportUi::statusMessage(const QString& text, int timeoutMs)
{
    // Without a sink, the message is dropped.
    if (m_status)
        m_status(text, timeoutMs);
}

void WidgetExportUi::progressStart(const QString& title, const QString& label, int maximum)
{
    // Any earlier dialog is closed first, so only one is open at a time.
    progressEnd();
    m_progress = new QProgressDialog(label, QStringLiteral("取消"), 0, maximum, m_parent);
    m_progress->setWindowTitle(title);
    m_progress->setWindowModality(Qt::WindowModal);
    // The dialog appears only once the work has lasted 300 ms. With autoClose and autoReset off,
    // reaching the maximum neither hides it nor resets its value.
    m_progress->setMinimumDuration(300);
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setValue(0);
}

void WidgetExportUi::progressSet(int value)
{
    if (m_progress)
        m_progress->setValue(value);
}

bool WidgetExportUi::progressCancelled()
{
    // False when no dialog is open.
    return m_progress && m_progress->wasCanceled();
}

void WidgetExportUi::progressEnd()
{
    if (!m_progress)
        return;
    m_progress->close();
    delete m_progress;
}
