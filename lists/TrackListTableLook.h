#pragma once

#include <QObject>
#include <QPointer>

class QPushButton;
class QTableView;

// The cue table as the track list sets it up: its style sheets, row and
// column sizes, selection and edit behaviour, drops taken in editing and not
// in show mode, and the two buttons at the right end of its header ("+"
// imports files; the group button), hidden in show mode.
class TrackListTableLook : public QObject {
    Q_OBJECT

public:
    static constexpr int kHeaderButtonSize = 26;

    explicit TrackListTableLook(QTableView* table, QObject* parent = nullptr);

    // Styles, selection and edit behaviour, row sizing, the header buttons.
    void setUpTable();
    // Column widths and drop acceptance, once the table has its model.
    void setUpView();
    // Show mode: nothing edited, dropped or offered in a menu; no header buttons.
    void setShowMode(bool showMode);
    QPushButton* importButton() const { return m_importButton; }

Q_SIGNALS:
    void importClicked();

private:
    void placeHeaderButtons();
    void placeHeaderButton(QPushButton* button, int xFromRight);

    QPointer<QTableView> m_table;
    bool m_showMode = false;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_addGroupButton = nullptr;
};
