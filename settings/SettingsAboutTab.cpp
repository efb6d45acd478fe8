/*
 * Fills and rebuilds the about tab of the settings form in its constructor, and later shows its
 * two message boxes through the stored ask callback. The constructor sets the texts, loads the
 * first logo it finds and replaces the contact group's contents with a read-only notice. It then
 * moves the tab's widgets into a scrolling page, with a new support group placed just before the
 * contact group. Pointers in the form to layouts and labels that it removes are set to null, so
 * nothing reaches them afterwards.
 */
#include "settings/SettingsAboutTab.h"

#include "settings/AboutText.h"
#include "settings/AppVersion.h"
#include "settings/ScrollingPages.h"
#include "ui_SettingsPanel.h"

#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

SettingsAboutTab::SettingsAboutTab(Ui_SettingsPanel& ui, SettingsQuestion ask)
    : m_ask(std::move(ask))
{
    ui.appVersionLabel->setText(tr("版本 %1").arg(appVersionString()));

    if (ui.appIconLabel) {
        const QString appDir = QCoreApplication::applicationDirPath();
        // Tried in order, and the first that loads wins: the built-in resource, then folders
        // relative to the executable, then the working folder.
        const QStringList candidates = {
            QStringLiteral(":/images/LOGO.png"),
            QDir(appDir).filePath(QStringLiteral("../../../icons/LOGO.png")),
            QDir(appDir).filePath(QStringLiteral("../icons/LOGO.png")),
            appDir + QStringLiteral("/../Resources/icons/LOGO.png"),
            QDir::currentPath() + QStringLiteral("/icons/LOGO.png"),
        };
        for (const QString& path : candidates) {
            QPixmap logo(path);
            if (logo.isNull())
                continue;
            const QScreen* screen = QGuiApplication::primaryScreen();
            const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
            // Scaled in device pixels and tagged with the ratio, so it shows as 100 x 76 logical
            // pixels; at ratio 2 the pixmap is 200 x 152.
            QPixmap scaled = logo.scaled(QSize(100, 76) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            scaled.setDevicePixelRatio(ratio);
            ui.appIconLabel->setPixmap(scaled);
            ui.appIconLabel->setFixedHeight(76);
            break;
        }
    }
    if (ui.appDescLabel)
        ui.appDescLabel->setText(tr("一款面向婚礼、剧场、晚会、话剧的音频实时处理播放软件."));
    ui.copyrightLabel->setText(AboutText::rightsLine());

    if (ui.contactGroup) {
        if (QLayout* old = ui.contactGroup->layout()) {
            while (QLayoutItem* item = old->takeAt(0)) {
                if (QWidget* widget = item->widget())
                    widget->deleteLater();
                delete item;
            }
            // A widget holds only one layout, so the old one is deleted before the new QVBoxLayout
            // is set on the group.
            delete old;
        }
        ui.contactLayout = nullptr;
        ui.supportLabel = nullptr;
        ui.supportEmailLabel = nullptr;
        ui.contactGroup->setTitle(tr("软件版权与致谢"));
        auto* layout = new QVBoxLayout(ui.contactGroup);
        layout->setContentsMargins(4, 4, 4, 4);
        auto* notice = new QTextEdit(ui.contactGroup);
        notice->setObjectName(QStringLiteral("noticeText"));
        notice->setReadOnly(true);
        // Read-only with no text interaction, so the notice can be neither edited nor selected.
        notice->setTextInteractionFlags(Qt::NoTextInteraction);
        notice->setMinimumHeight(200);
        notice->setStyleSheet(QStringLiteral(
            "QTextEdit { background-color: #2a2a2a; color: #cccccc; border: 1px solid #555555; border-radius: 2px;"
            " font-size: 12px; }QTextEdit:disabled { color: #666666; }"));
        notice->setPlainText(AboutText::noticePlainText());
        layout->addWidget(notice);
    }

    // Only a tab that has a layout is reworked; without one, the tab stays as the form built it.
    if (QLayout* old = ui.aboutTab->layout()) {
        auto* support = new QGroupBox(tr("技术支持"));
        support->setObjectName(QStringLiteral("supportGroup"));
        auto* grid = new QGridLayout(support);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(8);
        grid->addWidget(new QLabel(tr("技术支持:"), support), 0, 0);
        auto* contact = new QLabel(AboutText::supportContact(), support);
        contact->setStyleSheet(QStringLiteral("color: #4A90D9;"));
        grid->addWidget(contact, 0, 1);
        grid->addWidget(new QLabel(tr("作者:"), support), 1, 0);
        grid->addWidget(new QLabel(AboutText::authorLine(), support), 1, 1);
        grid->setColumnStretch(1, 1);

        auto* content = new QWidget;
        auto* contentLayout = new QVBoxLayout(content);
        contentLayout->setSpacing(15);
        contentLayout->setContentsMargins(20, 20, 20, 20);
        // The buttons sit in a layout of their own; keep it with its widgets.
        QLayout* buttons = ui.aboutButtonLayout;
        while (QLayoutItem* item = old->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                // The support group is added just before the contact group, so it shows above it.
                if (widget == ui.contactGroup)
                    contentLayout->addWidget(support);
                contentLayout->addWidget(widget);
                // Only the layout item is deleted; the widget itself now sits in the new layout.
                delete item;
            } else if (item->layout() == buttons) {
                // Detached from the old layout first, so that deleting the old layout below leaves
                // the buttons' layout alone.
                buttons->setParent(nullptr);
                contentLayout->addLayout(buttons);
            } else {
                // Anything else, such as a spacer, is dropped.
                delete item;
            }
        }
        delete old;
        // Nulled because the layout was deleted above; makeScrollable then gives the tab its new
        // layout.
        ui.aboutTabLayout = nullptr;
        ScrollingPages::makeScrollable(ui.aboutTab, content);
    }
}

void SettingsAboutTab::showUpdateNotice()
{
    // One box with an OK button that shows the version and the support contact.
    m_ask(QMessageBox::Information, tr("检查更新"),
          tr("当前版本：%1\n\n本软件不联网检查更新。如有更新需求，请联系技术支持：\n%2")
              .arg(appVersionString(), AboutText::supportContact()),
          QMessageBox::Ok);
}

void SettingsAboutTab::showCredits()
{
    m_ask(QMessageBox::NoIcon, tr("版权与致谢"), AboutText::creditsRichText(), QMessageBox::Ok);
}
