/*
 * Builds the header as a styled child widget at the tree's top-left. It centres a title label
 * between two stretches, puts the "+" button at its right, and returns that button for the caller
 * to connect.
 */
#include "lists/PlaylistHeaderBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

QPushButton* PlaylistHeaderBar::addTo(QWidget* tree, int height)
{
    auto* bar = new QWidget(tree);
    bar->setFixedHeight(height);
    // The width is taken once from the tree's current width; the bar does not follow later resizes
    // by itself.
    bar->setGeometry(0, 0, tree->width(), height);
    bar->setObjectName(QStringLiteral("playlistHeaderBar"));
    // Without WA_StyledBackground a plain QWidget would not paint the stylesheet's background
    // colour.
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral(
        "#playlistHeaderBar { background-color: #2b2b2b; border: none; border-bottom: 1px solid #3a3a3a; }"));

    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(6);
    layout->addStretch();
    auto* title = new QLabel(QStringLiteral("播放列表"), bar);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("QLabel { color: #aaaaaa; font-size: 16px; font-weight: bold; }"));
    layout->addWidget(title, 0, Qt::AlignVCenter);
    layout->addStretch();

    auto* add = new QPushButton(QStringLiteral("+"), bar);
    add->setFixedSize(36, 36);
    add->setToolTip(QStringLiteral("添加播放列表"));
    add->setCursor(Qt::PointingHandCursor);
    add->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #0078d7; border: none; font-size: 22px; font-weight: bold; }"
        "QPushButton:hover { color: #4aa3ff; background: rgba(0, 120, 215, 0.15); border-radius: 4px; }"
        "QPushButton:pressed { color: #005fa3; background: rgba(0, 120, 215, 0.25); border-radius: 4px; }"));
    layout->addWidget(add, 0, Qt::AlignRight | Qt::AlignVCenter);
    // Shown explicitly, since a child added to a widget that is already visible stays hidden
    // otherwise.
    bar->show();
    return add;
}
