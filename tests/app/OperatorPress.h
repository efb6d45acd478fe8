#pragma once

#include "MainWindowFixture.h"

#include <QAbstractButton>

// The operator's ways of moving the show on while cue A (row 0) plays:
// B is row 1 and the cart tile's play button given.
enum class OperatorPress { Down, Up, DoubleClickRow, CartTile, F5OnOtherRow, Esc };
Q_DECLARE_METATYPE(OperatorPress)

inline void pressAsTheOperator(MainWindowFixture& f, OperatorPress press, QAbstractButton* tilePlay)
{
    switch (press) {
    case OperatorPress::Down:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        break;
    case OperatorPress::Up:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);  // from the first row: the last one
        break;
    case OperatorPress::DoubleClickRow: {
        const QModelIndex row = f.table()->model()->index(1, SongTableModel::DurationColumn);
        // Press, release, double click, release: what a double click sends.
        const QPoint at = f.table()->visualRect(row).center();
        QTest::mouseClick(f.table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(f.table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(f.table()->viewport(), Qt::LeftButton, {}, at);
        break;
    }
    case OperatorPress::CartTile:
        QTest::mouseClick(tilePlay, Qt::LeftButton);
        break;
    case OperatorPress::F5OnOtherRow:
        f.clickRow(1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        break;
    case OperatorPress::Esc:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        break;
    }
}
