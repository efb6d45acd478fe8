#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>

class QStatusBar;

// What the window says in its status bar. A warning (a cue that cannot be
// played, an output that went away) stays readable: for kHoldMs nothing the
// program says on its own replaces it (the next cue's "正在播放", a waveform
// parsed in the background); another warning does, and so does whatever
// follows the operator's next key, click, wheel turn or device button.
class StatusMessages : public QObject {
    Q_OBJECT

public:
    static constexpr int kWarningMs = 5000;
    static constexpr int kHoldMs = 5000;

    // Watches the whole program's input for the operator's acts.
    explicit StatusMessages(QStatusBar* bar, QObject* parent = nullptr, int holdMs = kHoldMs);
    ~StatusMessages() override;

    // Shown unless a warning is held.
    void show(const QString& message, int timeoutMs);
    // Shown at once and held (0: shown until replaced).
    void showWarning(const QString& message, int timeoutMs = kWarningMs);
    bool isHolding() const;
    // Width in pixels a message has before the controls at the bar's right
    // cover it, and the font it is drawn in.
    int messageRoom() const;
    QFont font() const;
    // The message as it fits that room: a quoted name in it shortened where
    // the whole would not fit.
    QString fitted(const QString& message) const;

public Q_SLOTS:
    // A key, click or device button of the operator: what it brings about
    // may replace the warning.
    void onOperatorInput();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QStatusBar> m_bar;
    int m_holdMs;
    QElapsedTimer m_heldSince;  // invalid: nothing held
};
