#pragma once

class QPushButton;
class QWidget;

// The bar laid over the top of the playlist tree: its title and the "+"
// button that adds a playlist. The bar is a child of the tree; the tree's
// owner keeps it as wide as the tree and connects the button.
class PlaylistHeaderBar {
public:
    // Makes and shows the bar of the given height on tree; returns its "+".
    static QPushButton* addTo(QWidget* tree, int height);
};
