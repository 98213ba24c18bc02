/* The menu model. */
#include <boot/menu.h>

#include <new>
#include <stdlib.h>
#include <string.h>


// Keeps a menu as a linked list of items, where an item may own a submenu that links back to it,
// so menus form a tree. Changes to an item's state go through its setters, which first clear the
// previous holder where only one is allowed and then ask the menu to redraw the item. Drawing and
// running are passed on to platform functions, and nothing is drawn while the menu is hidden.
// Adding an item hands it to the menu, whose destructor deletes the items left in it and, through
// them, their submenus.
MenuItem::MenuItem(const char* label, Menu* subMenu)
	:
	fLabel(label != nullptr ? strdup(label) : nullptr),
	fTarget(nullptr),
	fIsMarked(false),
	fIsSelected(false),
	fIsEnabled(true),
	fType(MENU_ITEM_PLAIN),
	fMenu(nullptr),
	fSubMenu(nullptr),
	fData(nullptr),
	fHelpText(nullptr),
	fShortcut(0)
{
	// Goes through the setter rather than the initializer list so that the submenu also gets its
	// link back to this item.
	SetSubmenu(subMenu);
}


MenuItem::~MenuItem()
{
	delete fSubMenu;
	free(fLabel);
}


void
MenuItem::SetMarked(bool marked)
{
	bool choice = fMenu != nullptr && fMenu->Type() == MENU_CHOICE;
	// Comes before the early return so that marking an already marked item still refreshes the
	// choice text, for instance after its label changed.
	if (marked && choice)
		fMenu->SetChoiceText(Label());

	if (marked == fIsMarked)
		return;

	if (marked && choice) {
		// one choice at a time
		MenuItem* previous = fMenu->FindMarked();
		// This item's own flag is still false here, so the search can only answer another item.
		// The nested call unmarks, so it never enters this branch again.
		if (previous != nullptr)
			previous->SetMarked(false);
	}

	fIsMarked = marked;
	if (fMenu != nullptr)
		fMenu->Draw(this);
}


void
MenuItem::Select(bool selected)
{
	if (selected == fIsSelected)
		return;

	if (selected && fMenu != nullptr) {
		MenuItem* previous = fMenu->FindSelected();
		if (previous != nullptr)
			previous->Select(false);
	}

	fIsSelected = selected;
	if (fMenu != nullptr)
		fMenu->Draw(this);
}


void
MenuItem::SetEnabled(bool enabled)
{
	if (enabled == fIsEnabled)
		return;
	fIsEnabled = enabled;
	if (fMenu != nullptr)
		fMenu->Draw(this);
}


void
MenuItem::SetLabel(const char* label)
{
	char* copy = label != nullptr ? strdup(label) : nullptr;
	// When the copy fails the old label stays; a null label is no failure and clears it.
	if (label != nullptr && copy == nullptr)
		return;
	free(fLabel);
	fLabel = copy;
}


void
MenuItem::SetSubmenu(Menu* subMenu)
{
	fSubMenu = subMenu;
	if (fSubMenu != nullptr)
		fSubMenu->SetSuperItem(this);
}


// #pragma mark -


Menu::Menu(menu_type type, const char* title)
	:
	fTitle(title),
	fChoiceText(nullptr),
	fCount(0),
	fIsHidden(true),
	fType(type),
	fSuperItem(nullptr),
	fShortcuts(nullptr)
{
}


Menu::~Menu()
{
	while (MenuItem* item = fItems.RemoveHead())
		delete item;
	while (shortcut* entry = fShortcuts) {
		fShortcuts = entry->next;
		delete entry;
	}
}


void
Menu::Entered()
{
}


void
Menu::Exited()
{
}


void
Menu::AddItem(MenuItem* item)
{
	item->SetMenu(this);
	fItems.Add(item);
	fCount++;
}


status_code
Menu::AddSeparatorItem()
{
	MenuItem* item = new(std::nothrow) MenuItem();
	if (item == nullptr)
		return V_NO_MEMORY;
	item->SetType(MENU_ITEM_SEPARATOR);
	AddItem(item);
	return V_OK;
}


MenuItem*
Menu::RemoveItemAt(int32 index)
{
	MenuItem* item = ItemAt(index);
	if (item != nullptr)
		RemoveItem(item);
	return item;
}


void
Menu::RemoveItem(MenuItem* item)
{
	// The item is only unlinked and belongs to the caller afterwards. It must be in this menu, as
	// the count drops without a check.
	item->SetMenu(nullptr);
	fItems.Remove(item);
	fCount--;
}


MenuItem*
Menu::ItemAt(int32 index)
{
	if (index < 0 || index >= fCount)
		return nullptr;
	MenuItem* item = fItems.First();
	while (index-- > 0)
		item = fItems.GetNext(item);
	return item;
}


int32
Menu::IndexOf(MenuItem* searched)
{
	int32 index = 0;
	for (MenuItem* item = fItems.First(); item != nullptr;
			item = fItems.GetNext(item), index++) {
		if (item == searched)
			return index;
	}
	return -1;
}


MenuItem*
Menu::FindItem(const char* label)
{
	for (MenuItem* item = fItems.First(); item != nullptr;
			item = fItems.GetNext(item)) {
		if (item->Label() != nullptr && strcmp(item->Label(), label) == 0)
			return item;
	}
	return nullptr;
}


MenuItem*
Menu::FindMarked()
{
	for (MenuItem* item = fItems.First(); item != nullptr;
			item = fItems.GetNext(item)) {
		if (item->IsMarked())
			return item;
	}
	return nullptr;
}


MenuItem*
Menu::FindSelected(int32* _index)
{
	int32 index = 0;
	for (MenuItem* item = fItems.First(); item != nullptr;
			item = fItems.GetNext(item), index++) {
		if (item->IsSelected()) {
			if (_index != nullptr)
				*_index = index;
			return item;
		}
	}
	return nullptr;
}


void
Menu::AddShortcut(char key, shortcut_hook function)
{
	shortcut* entry = new(std::nothrow) shortcut;
	if (entry == nullptr)
		return;
	// New entries go to the front, so a key added twice answers with the later function.
	entry->next = fShortcuts;
	entry->function = function;
	entry->key = key;
	fShortcuts = entry;
}


shortcut_hook
Menu::FindShortcut(char key) const
{
	if (key == 0)
		return nullptr;
	for (const Menu* menu = this; menu != nullptr;
			menu = menu->fSuperItem != nullptr
				? menu->fSuperItem->GetMenu() : nullptr) {
		for (shortcut* entry = menu->fShortcuts; entry != nullptr;
				entry = entry->next) {
			if (entry->key == key)
				return entry->function;
		}
	}
	return nullptr;
}


MenuItem*
Menu::FindItemByShortcut(char key)
{
	// Zero is what an item without a shortcut holds, so searching for it would match the first
	// such item.
	if (key == 0)
		return nullptr;
	for (Menu* menu = this; menu != nullptr;
			menu = menu->fSuperItem != nullptr
				? menu->fSuperItem->GetMenu() : nullptr) {
		for (MenuItem* item = menu->fItems.First(); item != nullptr;
				item = menu->fItems.GetNext(item)) {
			if (item->Shortcut() == key)
				return item;
		}
	}
	return nullptr;
}


void
Menu::SortItems(bool (*less)(const MenuItem*, const MenuItem*))
{
	// selection sort: the first smallest of the rest goes to the front
	MenuItemList sorted;
	while (!fItems.IsEmpty()) {
		MenuItem* smallest = fItems.First();
		for (MenuItem* item = fItems.GetNext(smallest); item != nullptr;
				item = fItems.GetNext(item)) {
			// Only a strictly smaller item replaces the candidate, so equal items keep their
			// order: 2a, 1, 2b becomes 1, 2a, 2b. A less() that is true for equals would break
			// that.
			if (less(item, smallest))
				smallest = item;
		}
		fItems.Remove(smallest);
		sorted.Add(smallest);
	}
	while (MenuItem* item = sorted.RemoveHead())
		fItems.Add(item);
}


void
Menu::Run()
{
	platform_run_menu(this);
}


void
Menu::Draw(MenuItem* item)
{
	if (!fIsHidden)
		platform_update_menu_item(this, item);
}
