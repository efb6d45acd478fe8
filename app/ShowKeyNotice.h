#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;
class StatusMessages;

// Tells the operator why a key of the show did nothing to the show while a
// window over the main window had it: Esc closed that window, or the window
// has a use of its own for the key. Said only while the show has a cue (a
// key pressed over an idle show meant the window): on the window itself for
// a few seconds, and in the main window's status bar, which is what is left
// in view once the window closes.
class ShowKeyNotice : public QObject {
    Q_OBJECT

public:
    static constexpr int kShownMs = 5000;
    static constexpr const char* kLabelName = "showKeyNotice";

    ShowKeyNotice(StatusMessages* status, std::function<bool()> showHasCue, QObject* parent = nullptr);

    // What the operator is told for a key (Qt's portable text) bound to an
    // action of the show and kept by a window.
    static QString text(const QString& actionId, const QString& keyText);

public Q_SLOTS:
    void onKeptByWindow(QWidget* window, const QString& actionId, const QString& keyText);

private:
    static void showOn(QWidget* window, const QString& text);

    StatusMessages* m_status;
    std::function<bool()> m_showHasCue;
};
