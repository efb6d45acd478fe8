#pragma once

#include "settings/SettingsQuestion.h"

#include <QCoreApplication>


class Ui_SettingsPanel;

// The settings window's about tab: the version, the logo, the rights and
// acknowledgements notice and the support contact, put into a scrolling
// page; and the boxes of its two buttons (update check, credits).
class SettingsAboutTab {
    Q_DECLARE_TR_FUNCTIONS(SettingsPanel)

public:
    // Reworks the form's about tab.
    SettingsAboutTab(Ui_SettingsPanel& ui, SettingsQuestion ask);

    // The program never goes online: it says so rather than claim it is current.
    void showUpdateNotice();
    void showCredits();

private:
    SettingsQuestion m_ask;
};
