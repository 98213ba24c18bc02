/*
 * The boot menu's own menus and item functions: the main menu and its
 * submenus (user_menu, in boot/stages.h, runs them) and the debug menu's
 * log viewers. What they choose goes to the running menu's BootChoices.
 */
#ifndef KAVRO_BOOT_USER_MENU_H
#define KAVRO_BOOT_USER_MENU_H

#include <support/types.h>

class Menu;
class MenuItem;

// item functions; all answer true
bool user_menu_reboot(Menu* menu, MenuItem* item);
bool user_menu_boot_volume(Menu* menu, MenuItem* item);
bool user_menu_boot_volume_state(Menu* menu, MenuItem* item);
bool debug_menu_add_advanced_option(Menu* menu, MenuItem* item);
bool debug_menu_toggle_debug_syslog(Menu* menu, MenuItem* item);
bool debug_menu_toggle_previous_debug_syslog(Menu* menu, MenuItem* item);
bool debug_menu_display_current_log(Menu* menu, MenuItem* item);
bool debug_menu_display_previous_syslog(Menu* menu, MenuItem* item);
// the item's data is the root directory of the volume to write to
bool debug_menu_save_previous_syslog(Menu* menu, MenuItem* item);

// the "Select Boot Volume" menu for the boot volume of the running menu
Menu* add_boot_volume_menu();
// "Continue booting" of the running menu, or null
MenuItem* get_continue_booting_menu_item();
// adds the marked options of the menu to the running menu's choices (does
// nothing outside a run)
void apply_safe_mode_options(Menu* menu);
// "Save syslog to volume ...": one item per FAT volume
Menu* add_save_debug_syslog_menu();

// a byte count for people: "512 B", "1.50 KB", "10.5 MB", "3.11 GB"
char* size_to_string(int64 size, char* buffer, size_t bufferSize);

#endif
