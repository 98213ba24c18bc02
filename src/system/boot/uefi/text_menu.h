/*
 * The boot menu drawn as text on the console: a full-screen page with a
 * header, the menu title, a scrollable list of items and a help text for
 * the selected item, and the keyboard loop that runs it.
 */
#ifndef KAVRO_UEFI_TEXT_MENU_H
#define KAVRO_UEFI_TEXT_MENU_H

#include <support/types.h>

class Menu;
class MenuItem;

void platform_generic_run_text_menu(Menu* menu);
void platform_generic_update_text_menu_item(Menu* menu, MenuItem* item);
size_t platform_generic_get_user_input_text(Menu* menu, MenuItem* item,
	char* buffer, size_t bufferSize);

#endif
