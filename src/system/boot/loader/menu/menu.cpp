/* The menu model; drawing and the keyboard loop are the platform's. */
#include <boot/menu.h>

#include <boot/platform.h>
#include <new>
#include <stdlib.h>
#include <string.h>


// Implements the items and menus that the loader's screens are built from. A caller fills a menu
// with AddItem(), then Run() hands it to the platform. The state setters of an item skip the
// redraw when nothing changes; otherwise they update the flag and pass the item to Menu::Draw(),
// which reaches the platform only while the menu is not hidden. Lookups walk the item list from
// its head, and shortcut lookups go on through the super item to the enclosing menus.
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
	bool inChoiceMenu = fMenu != nullptr && fMenu->Type() == MENU_CHOICE;
	if (marked && inChoiceMenu)
		fMenu->SetChoiceText(Label());

	if (fIsMarked == marked)
		return;

	if (marked && inChoiceMenu) {
		if (MenuItem* markedItem = fMenu->FindMarked())
			markedItem->SetMarked(false);
	}

	fIsMarked = marked;
	if (fMenu != nullptr)
		fMenu->Draw(this);
}


void
MenuItem::Select(bool selected)
{
	if (fIsSelected == selected)
		return;

	if (selected && fMenu != nullptr) {
		// Runs before this item's flag is set; afterwards the search could answer this item itself
		// and leave the old one selected. Selection is exclusive in every menu type, marks only in
		// a choice menu.
		if (MenuItem* selectedItem = fMenu->FindSelected())
			selectedItem->Select(false);
	}

	fIsSelected = selected;
	if (fMenu != nullptr)
		fMenu->Draw(this);
}


void
MenuItem::SetEnabled(bool enabled)
{
	if (fIsEnabled == enabled)
		return;

	fIsEnabled = enabled;
	if (fMenu != nullptr)
		fMenu->Draw(this);
}


void
MenuItem::SetLabel(const char* label)
{
	char* copy = nullptr;
	// The copy is made before the old label is freed, so a label that points into the current one
	// is still readable and a failed copy changes nothing.
	if (label != nullptr && (copy = strdup(label)) == nullptr)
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
	fShortcuts(nullptr),
	fTimeout(-1)
{
}


Menu::~Menu()
{
	// The list is emptied without RemoveItem(), so each item keeps its menu pointer and its
	// destructor can still reach the menu.
	while (MenuItem* item = fItems.RemoveHead())
		delete item;

	while (Shortcut* shortcut = fShortcuts) {
		fShortcuts = shortcut->next;
		delete shortcut;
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


void
Menu::RemoveItem(MenuItem* item)
{
	item->SetMenu(nullptr);
	fItems.Remove(item);
	fCount--;
}


MenuItem*
Menu::RemoveItemAt(int32 index)
{
	MenuItem* item = ItemAt(index);
	if (item != nullptr)
		RemoveItem(item);
	return item;
}


MenuItem*
Menu::ItemAt(int32 index)
{
	// With the index inside 0 to fCount - 1 the walk below cannot run past the last item: index 2
	// takes two steps from the first.
	if (index < 0 || index >= fCount)
		return nullptr;

	MenuItem* item = fItems.First();
	while (index-- > 0)
		item = fItems.GetNext(item);
	return item;
}


int32
Menu::IndexOf(MenuItem* searchedItem)
{
	int32 index = 0;
	for (MenuItem* item = fItems.First(); item != nullptr;
			item = fItems.GetNext(item), index++) {
		if (item == searchedItem)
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
			// Written only when an item is found; otherwise the caller's variable stays as it was.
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
	Shortcut* shortcut = new(std::nothrow) Shortcut;
	if (shortcut == nullptr)
		return;

	shortcut->key = key;
	shortcut->function = function;
	shortcut->next = fShortcuts;
	fShortcuts = shortcut;
}


shortcut_hook
Menu::FindShortcut(char key) const
{
	if (key == 0)
		return nullptr;

	// The search climbs from this menu to the ones around it, so an entry of the inner menu hides
	// one with the same key further out.
	for (const Menu* menu = this; menu != nullptr;) {
		for (Shortcut* shortcut = menu->fShortcuts; shortcut != nullptr;
				shortcut = shortcut->next) {
			if (shortcut->key == key)
				return shortcut->function;
		}
		menu = menu->fSuperItem != nullptr
			? menu->fSuperItem->GetMenu() : nullptr;
	}
	return nullptr;
}


MenuItem*
Menu::FindItemByShortcut(char key)
{
	if (key == 0)
		return nullptr;

	for (Menu* menu = this; menu != nullptr;) {
		for (MenuItem* item = menu->fItems.First(); item != nullptr;
				item = menu->fItems.GetNext(item)) {
			if (item->Shortcut() == key)
				return item;
		}
		menu = menu->fSuperItem != nullptr
			? menu->fSuperItem->GetMenu() : nullptr;
	}
	return nullptr;
}


void
Menu::SortItems(bool (*less)(const MenuItem*, const MenuItem*))
{
	// the first smallest item goes next: a stable selection sort
	MenuItemList sorted;
	while (MenuItem* smallest = fItems.First()) {
		for (MenuItem* item = fItems.GetNext(smallest); item != nullptr;
				item = fItems.GetNext(item)) {
			if (less(item, smallest))
				smallest = item;
		}
		// Items move between the lists directly rather than through RemoveItem() and AddItem(), so
		// their menu pointers and the count stay as they are.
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
	// The flag starts out true, so marking or selecting items while a menu is being built causes
	// no platform calls.
	if (!fIsHidden)
		platform_update_menu_item(this, item);
}
