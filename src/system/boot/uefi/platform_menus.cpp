/*
 * The platform's side of the boot menu: the text renderer runs the menus,
 * the main menu gets the video mode entry and the safe-mode menu the
 * processor entries.
 */
#include <boot/menu.h>
#include <boot/platform.h>

#include <new>

#include "acpi.h"
#include "smp.h"
#include "text_menu.h"
#include "video.h"


void
platform_add_menus(Menu* menu)
{
	if (menu->Type() == MENU_SAFE_MODE) {
		// the processors are found for the menu here, and once more by the
		// hand-off
		acpi_init();
		smp_init();
		smp_add_safemode_menus(menu);
		return;
	}
	if (menu->Type() != MENU_MAIN)
		return;

	Menu* modes = video_mode_menu();
	MenuItem* item = new(std::nothrow) MenuItem("Select video mode", modes);
	if (item == nullptr) {
		delete modes;
		return;
	}
	item->SetTarget(video_mode_hook);
	item->SetShortcut('v');
	menu->AddItem(item);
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
