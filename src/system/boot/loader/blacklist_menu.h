/*
 * "Blacklist entries": a browser over the system directory of a packaged
 * boot volume whose marked entries the kernel does not get to see. The
 * menus are rebuilt each time they are shown; the path blacklist is the
 * only state that outlives them.
 */
#ifndef KAVRO_BLACKLIST_MENU_H
#define KAVRO_BLACKLIST_MENU_H

#include <boot/menu.h>

class BlacklistRootMenu : public Menu {
public:
								BlacklistRootMenu();

	virtual	void				Entered();
	virtual	void				Exited();

private:
			void				_RemoveItems();
};

#endif
