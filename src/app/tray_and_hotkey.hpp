#pragma once

#include <chrono>
#include <string_view>

#include "framework/framework.hpp"

namespace parlandrix::app {

inline constexpr std::string_view HOTKEY_TEXT = "Ctrl+Alt+O";
inline constexpr framework::Shortcut HOTKEY{framework::Control | framework::Alt, 'o'};
// How long a program that ends with its control window waits at most for the page's stop.
inline constexpr std::chrono::milliseconds CLOSING_GRACE{5000};

// The set-up hook: the hotkey first, then the tray icon with its menu.
Status setup_app(framework::App& app);

void handle_hotkey(framework::App& app, const framework::Shortcut& shortcut,
                   framework::ShortcutState state);
void handle_tray_click(framework::App& app, const framework::TrayIconEvent& event);
void handle_tray_menu(framework::App& app, std::string_view item_id);
void show_main_window(framework::App& app);
// Closing the control window: it was hidden; without a tray host the program ends.
void control_window_closed(framework::App& app);

}  // namespace parlandrix::app
