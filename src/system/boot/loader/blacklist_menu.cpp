/* The blacklist menus over the package tree of a packaged boot volume. */
#include "blacklist_menu.h"

#include <boot/BootVolume.h>
#include <boot/PathBlacklist.h>
#include <boot/vfs.h>
#include <new>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const char* const kTitle = "Mark the entries to blacklist";

}	// namespace


BlacklistMenu::BlacklistMenu(Directory* directory)
	:
	Menu(MENU_PLAIN, kTitle),
	fDirectory(nullptr),
	fIsRoot(false)
{
	_SetDirectory(directory);
}


// The root menu starts without a directory; BlacklistRootMenu sets one each time it is entered.
// fIsRoot marks where GetPath() stops climbing.
BlacklistMenu::BlacklistMenu()
	:
	Menu(MENU_PLAIN, kTitle),
	fDirectory(nullptr),
	fIsRoot(true)
{
}


BlacklistMenu::~BlacklistMenu()
{
	_SetDirectory(nullptr);
}


// Rebuilds the items from the directory on each entry, so the marks follow the current blacklist.
// Without a directory, or if it cannot be opened, only the return item is offered.
void
BlacklistMenu::Entered()
{
	_RemoveItems();

	void* cookie;
	if (fDirectory != nullptr && fDirectory->Open(&cookie, O_RDONLY) == V_OK) {
		Node* node;
		while (fDirectory->GetNextNode(cookie, &node) == V_OK) {
			MenuItem* item = _CreateItem(node);
			// The item acquired its own reference in its constructor, so the one from the
			// iteration can go, also when no item was made.
			node->Release();
			if (item == nullptr)
				break;
			// The item must be in the menu before GetPath() is called, since the path is found
			// through GetMenu().
			AddItem(item);

			BlacklistMenuItem* entry = static_cast<BlacklistMenuItem*>(item);
			BlacklistedPath path;
			PathBlacklist* blacklist = user_menu_current_blacklist();
			entry->UpdateFromBlacklist(entry->GetPath(path)
				&& blacklist != nullptr && blacklist->Contains(path.Path()));
		}
		fDirectory->Close(cookie);
	}

	// Sort before the separator and the return item are added: Less() casts whatever it compares
	// to BlacklistMenuItem, and these two must stay at the end.
	SortItems(&BlacklistMenuItem::Less);

	if (CountItems() > 0)
		AddSeparatorItem();
	if (MenuItem* item = new(std::nothrow) MenuItem(
			"Return to parent directory"))
		AddItem(item);
}


void
BlacklistMenu::Exited()
{
	_RemoveItems();
}


void
BlacklistMenu::_SetDirectory(Directory* directory)
{
	// Acquiring before releasing keeps the directory alive when the same one is set again.
	if (directory != nullptr)
		directory->Acquire();
	if (fDirectory != nullptr)
		fDirectory->Release();
	fDirectory = directory;
}


void
BlacklistMenu::_RemoveItems()
{
	while (MenuItem* item = RemoveItemAt(0))
		delete item;
}


MenuItem*
BlacklistMenu::_CreateItem(Node* node)
{
	char name[256];
	if (node->GetName(name, sizeof(name)) != V_OK)
		return nullptr;

	BlacklistMenu* directoryMenu = nullptr;
	if (node->Type() == S_IFDIR) {
		// The slash becomes part of the label, which GetPath() also uses as the path component.
		strlcat(name, "/", sizeof(name));
		// without its menu a directory is offered like a file
		directoryMenu = new(std::nothrow) BlacklistMenu(
			static_cast<Directory*>(node));
	}

	BlacklistMenuItem* item = new(std::nothrow) BlacklistMenuItem(name, node,
		directoryMenu);
	// No item has taken over the submenu yet, so it must be deleted here. Once the item exists,
	// its destructor takes care of the submenu.
	if (item == nullptr) {
		delete directoryMenu;
		return nullptr;
	}
	if (item->Label() == nullptr) {
		// an entry without a name has no path
		delete item;
		return nullptr;
	}
	return item;
}


BlacklistRootMenu::BlacklistRootMenu()
	:
	BlacklistMenu()
{
}


// Picks the directory and title anew, since the selected boot volume may have changed. Both must
// be set before the base method lists the entries.
void
BlacklistRootMenu::Entered()
{
	BootVolume* bootVolume = user_menu_current_boot_volume();
	if (bootVolume != nullptr && bootVolume->RootDirectory() != nullptr
		&& bootVolume->IsPackaged()) {
		_SetDirectory(bootVolume->SystemDirectory());
		SetTitle(kTitle);
	} else {
		// only a package tree can hide entries
		_SetDirectory(nullptr);
		if (bootVolume == nullptr || bootVolume->RootDirectory() == nullptr)
			SetTitle("No boot volume selected!");
		else
			SetTitle("The selected boot volume doesn't support blacklisting!");
	}

	BlacklistMenu::Entered();

	if (CountItems() > 0)
		ItemAt(CountItems() - 1)->SetLabel("Return to safe mode menu");
}


// The items go first, then the directory reference, so a closed menu does not hold on to the
// volume's directory.
void
BlacklistRootMenu::Exited()
{
	BlacklistMenu::Exited();
	_SetDirectory(nullptr);
}


BlacklistMenuItem::BlacklistMenuItem(const char* label, Node* node,
	BlacklistMenu* directoryMenu)
	:
	MenuItem(label),
	fNode(node),
	fDirectoryMenu(directoryMenu)
{
	fNode->Acquire();
	SetType(MENU_ITEM_CHECKBOX);
	// the directory menu is the visible submenu while the entry is not
	// blacklisted; it stays owned (and its super item is this one) while
	// it is hidden
	SetSubmenu(fDirectoryMenu);
}


BlacklistMenuItem::~BlacklistMenuItem()
{
	fNode->Release();
	// the base destructor deletes the directory menu
	SetSubmenu(fDirectoryMenu);
}


bool
BlacklistMenuItem::IsDirectory() const
{
	return fNode->Type() == S_IFDIR;
}


// Updates the blacklist first and the display after it. Marking a directory also hides its
// submenu, as its contents are covered by the directory's own entry. Without a path or a blacklist
// only the display changes.
void
BlacklistMenuItem::SetMarked(bool marked)
{
	if (marked == IsMarked())
		return;

	BlacklistedPath path;
	PathBlacklist* blacklist = user_menu_current_blacklist();
	if (GetPath(path) && blacklist != nullptr) {
		// an entry that could not be added shows unmarked, as it is
		if (marked && !blacklist->Add(path.Path()))
			return;
		if (!marked)
			blacklist->Remove(path.Path());
	}

	if (fDirectoryMenu != nullptr)
		SetSubmenu(marked ? nullptr : fDirectoryMenu);
	MenuItem::SetMarked(marked);
}


// Climbs through the super items to the top menu, then appends labels on the way back. For "ls"
// inside "bin/", the parent sets the path from "bin/" and this entry appends "ls".
bool
BlacklistMenuItem::GetPath(BlacklistedPath& path) const
{
	BlacklistMenu* menu = static_cast<BlacklistMenu*>(GetMenu());
	if (menu == nullptr || menu->IsRoot() || menu->SuperItem() == nullptr)
		return path.SetTo(Label());

	// a directory menu's super item is the directory's entry
	const BlacklistMenuItem* parent
		= static_cast<const BlacklistMenuItem*>(menu->SuperItem());
	return parent->GetPath(path) && path.Append(Label());
}


// Only brings the display in line with the blacklist. It calls the base SetMarked(), because the
// override would write the state back to the blacklist.
void
BlacklistMenuItem::UpdateFromBlacklist(bool blacklisted)
{
	if (fDirectoryMenu != nullptr)
		SetSubmenu(blacklisted ? nullptr : fDirectoryMenu);
	if (blacklisted != IsMarked())
		MenuItem::SetMarked(blacklisted);
}


// Directories come before files, and names compare without regard to case: a directory "Lib/"
// precedes a file "apps", and "apps" precedes "Boot" among files.
bool
BlacklistMenuItem::Less(const MenuItem* a, const MenuItem* b)
{
	const BlacklistMenuItem* first = static_cast<const BlacklistMenuItem*>(a);
	const BlacklistMenuItem* second = static_cast<const BlacklistMenuItem*>(b);
	bool firstIsDirectory = first->IsDirectory();
	if (firstIsDirectory != second->IsDirectory())
		return firstIsDirectory;
	return strcasecmp(first->Label(), second->Label()) < 0;
}
