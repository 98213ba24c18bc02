/*
 * Platform entries whose subsystems are not part of the loader yet: there is
 * no graphics mode, so the screen stays in text mode.
 */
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

