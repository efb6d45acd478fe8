/*
 * Reads the cart grid's column count and tile height from QSettings, each falling back to its
 * default when never stored, and sets both on the given grid.
 */
#include "app/CartLayoutSettings.h"

#include "lists/CartWidget.h"
#include "settings/SettingsKeys.h"

#include <QSettings>

namespace CartLayoutSettings {

void apply(CartWidget* cart)
{
    // A null grid is ignored, so callers may pass a grid that does not exist yet.
    if (!cart)
        return;
    const QSettings settings;
    cart->setColumnCount(settings.value(SettingsKeys::kCartColumns, SettingsKeys::kCartColumnsDefault).toInt());
    cart->setItemHeight(settings.value(SettingsKeys::kCartItemHeight, SettingsKeys::kCartItemHeightDefault).toInt());
}

}  // namespace CartLayoutSettings
