#pragma once

#include <QComboBox>
#include <QStringList>

#include <functional>
#include <memory>

// The status bar's list of output devices, made current each time it is
// opened or the pointer comes over it: a device plugged in while the
// program runs (a projector, a USB interface) can be chosen at once. The
// server is asked on a thread of the list's own, never on the GUI thread;
// the list shows what it knew until the answer arrives, then the devices
// there, with "Default" first. A server that does not answer (one that
// hangs gets 2 s) leaves the list as it was. Refilling it switches nothing:
// the device shown stays shown while it is there; one that is gone leaves
// the list, which then shows "Default", as at start.
class OutputDeviceCombo : public QComboBox {
    Q_OBJECT

public:
    // lister: the names on offer, "Default" first, or none when the server
    // could not be asked; called off the GUI thread.
    explicit OutputDeviceCombo(std::function<QStringList()> lister, QWidget* parent = nullptr);
    ~OutputDeviceCombo() override;

    // Replaces the items by names, keeping the current device when it is
    // among them, without a change signal.
    void setDevices(const QStringList& names);
    // Asks for the devices there in the background; nothing when a question
    // is already out.
    void refresh();

    void showPopup() override;

Q_SIGNALS:
    // The server answered a question (listed) or not; the list was made
    // current from the answer, or kept.
    void devicesRefreshed(bool listed);

protected:
    void enterEvent(QEnterEvent* event) override;

private Q_SLOTS:
    // Posted by the asking thread once its answer waits in the shared state.
    void takeAnswer();

private:
    struct Shared;

    std::function<QStringList()> m_lister;
    std::shared_ptr<Shared> m_shared;
    bool m_asking = false;
};
