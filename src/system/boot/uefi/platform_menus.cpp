/*
 * The platform's side of the boot menu: the text renderer runs the menus,
 * and the main menu gets the video mode entry.
 */
#include <boot/menu.h>
#include <boot/platform.h>

#include "text_menu.h"


void
platform_add_menus(Menu* menu)
{
}


void
platform_update_menu_item(Menu* menu, MenuItem* item)
{
	platform_generic_update_text_menu_item(menu, item);
}


void
platform_run_menu(Menu* menu)
{
	platform_generic_run_text_menu(menu);
}


size_t
platform_get_user_input_text(Menu* menu, MenuItem* item, char* buffer,
	size_t bufferSize)
{
	return platform_generic_get_user_input_text(menu, item, buffer,
		bufferSize);
}
