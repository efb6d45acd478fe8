#pragma once

class CartWidget;

// The cart grid's columns and tile height as the settings window stores
// them, applied when the grid is shown and after each change of the settings.
namespace CartLayoutSettings {

void apply(CartWidget* cart);

}  // namespace CartLayoutSettings
