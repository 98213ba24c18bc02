/*
 * "Blacklist entries": a browser over the system directory of a packaged
 * boot volume whose marked entries the kernel does not get to see. The
 * menus are rebuilt each time they are shown; the path blacklist is the
 * only state that outlives them.
 */
#ifndef KAVRO_BLACKLIST_MENU_H
#define KAVRO_BLACKLIST_MENU_H

#include <boot/menu.h>

class BlacklistedPath;
class BootVolume;
class Directory;
class Node;
class PathBlacklist;

// the boot volume and path blacklist of the running boot menu
// (user_menu.cpp), null outside a run
BootVolume* user_menu_current_boot_volume();
PathBlacklist* user_menu_current_blacklist();

// the entries of one directory, each a check box; subdirectories open as
// menus of their own
class BlacklistMenu : public Menu {
public:
	// takes a reference to the directory (which may be null)
	explicit					BlacklistMenu(Directory* directory);
	virtual						~BlacklistMenu();

	virtual	void				Entered();
	virtual	void				Exited();

			Directory*			GetDirectory() const { return fDirectory; }
			// the system directory's own menu: its entries' paths start
			// with their names
			bool				IsRoot() const { return fIsRoot; }

protected:
								BlacklistMenu();

			void				_SetDirectory(Directory* directory);
			void				_RemoveItems();

private:
			MenuItem*			_CreateItem(Node* node);

			Directory*			fDirectory;
			bool				fIsRoot;
};

// the submenu of "Blacklist entries": the boot volume's system directory
// while the boot volume is packaged, else nothing but the reason why not
class BlacklistRootMenu : public BlacklistMenu {
public:
								BlacklistRootMenu();

	virtual	void				Entered();
	virtual	void				Exited();
};

class BlacklistMenuItem : public MenuItem {
public:
	// takes a reference to the node and owns the directory menu
								BlacklistMenuItem(const char* label,
									Node* node, BlacklistMenu* directoryMenu);
	virtual						~BlacklistMenuItem();

	// adds the entry's path to the path blacklist or removes it
	virtual	void				SetMarked(bool marked);

			// relative to the system directory; false when the text cannot
			// be built
			bool				GetPath(BlacklistedPath& path) const;

			Node*				GetNode() const { return fNode; }
			bool				IsDirectory() const;

			// the mark and the visible submenu as the blacklist has them,
			// without changing the blacklist
			void				UpdateFromBlacklist(bool blacklisted);

	// directories first, then by label ignoring case
	static	bool				Less(const MenuItem* a, const MenuItem* b);

private:
			Node*				fNode;
			BlacklistMenu*		fDirectoryMenu;
};

#endif
