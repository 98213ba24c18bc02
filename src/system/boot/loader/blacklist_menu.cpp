/* The blacklist menus. */
#include "blacklist_menu.h"

#include <boot/BootVolume.h>
#include <new>

#include "user_menu_state.h"

namespace {

const char* const kTitle = "Mark the entries to blacklist";

}	// namespace


BlacklistRootMenu::BlacklistRootMenu()
	:
	Menu(MENU_PLAIN, kTitle)
{
}


void
BlacklistRootMenu::Entered()
{
	_RemoveItems();

	// Only the package tree of a packaged volume can hide entries, and the
	// loader does not mount package trees yet.
	BootVolume* bootVolume = user_menu_state::sBootVolume;
	if (bootVolume == nullptr || bootVolume->RootDirectory() == nullptr)
		SetTitle("No boot volume selected!");
	else
		SetTitle("The selected boot volume doesn't support blacklisting!");

	MenuItem* item = new(std::nothrow) MenuItem("Return to safe mode menu");
	if (item != nullptr)
		AddItem(item);
}


void
BlacklistRootMenu::Exited()
{
	_RemoveItems();
}


void
BlacklistRootMenu::_RemoveItems()
{
	while (MenuItem* item = RemoveItemAt(0))
		delete item;
}
