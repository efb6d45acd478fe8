#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class CartWidget;
class Cue;
class CueEditSaver;
class CueEditSync;
class QBoxLayout;
class QPushButton;
class QTableView;
class QWidget;
class TrackListManager;
class TransportCoordinator;

// Cart mode: the shown playlist as a grid of tiles in place of the table,
// made when first shown and fed the table's cues and selection, its
// selection handed back to the table when the table returns. A tile clicked
// selects its cue (plays it in show mode); two or more selected tiles are
// the batch, as rows would be. The switch button shows the other view's
// name. GUI thread only.
class CartModeView : public QObject {
    Q_OBJECT

public:
    // The parts of the window it drives; they outlive it.
    struct Parts {
        QPushButton* button = nullptr;
        QTableView* table = nullptr;
        // The grid takes the table's place, first in this layout.
        QBoxLayout* layout = nullptr;
        QWidget* gridParent = nullptr;
        QPushButton* recordButton = nullptr;
        QIcon recordIcon;
        QIcon recordIconDimmed;
        TrackListManager* list = nullptr;
        // Follows the grid too (null: nothing follows it).
        TransportCoordinator* transport = nullptr;
        CueEditSaver* saver = nullptr;
        // A tile selected becomes the cue it edits, tiles selected its batch
        // (not null).
        CueEditSync* edit = nullptr;
    };

    // showMode tells whether the show is on.
    CartModeView(const Parts& parts, std::function<bool()> showMode, QObject* parent = nullptr);

    // The switch button, made with the top row after this.
    void setButton(QPushButton* button) { m_parts.button = button; }
    bool isOn() const { return m_on; }
    // The grid, null until first shown.
    CartWidget* grid() const { return m_grid; }

    void setCartMode(bool on);
    void updateCartButton();

private:
    void createCartWidget();
    void onCartCueSelected(Cue* cue);
    void onCartSelectionChanged(const QList<Cue*>& selected);

    Parts m_parts;
    std::function<bool()> m_showMode;
    QPointer<TrackListManager> m_list;
    QPointer<CartWidget> m_grid;
    bool m_on = false;
};
