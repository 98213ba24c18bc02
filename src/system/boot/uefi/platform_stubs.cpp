/*
 * Platform entries whose subsystems are not part of the loader yet: there is
 * no graphics mode, so the screen stays in text mode, and no menu renderer.
 */
#include <boot/menu.h>
#include <boot/platform.h>


extern "C" status_code
platform_init_video(void)
{
	return V_NOT_SUPPORTED;
}


extern "C" void
platform_switch_to_logo(void)
{
}



// There is no text menu renderer yet: a menu is neither shown nor redrawn.
void
platform_run_menu(Menu* menu)
{
}


void
platform_update_menu_item(Menu* menu, MenuItem* item)
{
}
