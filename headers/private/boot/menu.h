/*
 * The boot menu as a model: menus of items with labels, help texts, marks,
 * shortcuts, submenus and actions. Drawing and keys are the platform's
 * (platform_run_menu, platform_update_menu_item). A menu owns its items, an
 * item its submenu; labels are copies, titles and help texts are borrowed.
 */
#ifndef KAVRO_BOOT_MENU_H
#define KAVRO_BOOT_MENU_H

#include <support/status.h>
#include <util/DoublyLinkedList.h>

class Menu;
class MenuItem;

typedef bool (*menu_item_hook)(Menu* menu, MenuItem* item);
typedef void (*shortcut_hook)(char key);

enum menu_type {
	MENU_MAIN = 1,
	MENU_SAFE_MODE,
	MENU_PLAIN,
	MENU_CHOICE,
};

enum menu_item_type {
	MENU_ITEM_PLAIN = 1,
	MENU_ITEM_CHECKBOX,
	// 3 is not used by any menu; it is treated like MENU_ITEM_ACTION
	MENU_ITEM_ACTION = 4,
	MENU_ITEM_SEPARATOR,
};

class MenuItem : public DoublyLinkedListLinkImpl<MenuItem> {
public:
								MenuItem(const char* label = nullptr,
									Menu* subMenu = nullptr);
	virtual						~MenuItem();

	void						SetMenu(Menu* menu) { fMenu = menu; }
	Menu*						GetMenu() const { return fMenu; }

	virtual void				SetMarked(bool marked);
	bool						IsMarked() const { return fIsMarked; }

	void						Select(bool selected);
	bool						IsSelected() const { return fIsSelected; }

	void						SetEnabled(bool enabled);
	bool						IsEnabled() const { return fIsEnabled; }

	void						SetType(menu_item_type type) { fType = type; }
	menu_item_type				Type() const { return fType; }

	void						SetLabel(const char* label);
	const char*					Label() const { return fLabel; }

	void						SetTarget(menu_item_hook target)
									{ fTarget = target; }
	menu_item_hook				Target() const { return fTarget; }

	void						SetSubmenu(Menu* subMenu);
	Menu*						Submenu() const { return fSubMenu; }

	void						SetData(const void* data) { fData = data; }
	const void*					Data() const { return fData; }

	void						SetHelpText(const char* text)
									{ fHelpText = text; }
	const char*					HelpText() const { return fHelpText; }

	void						SetShortcut(char key) { fShortcut = key; }
	char						Shortcut() const { return fShortcut; }

private:
	char*						fLabel;
	menu_item_hook				fTarget;
	bool						fIsMarked;
	bool						fIsSelected;
	bool						fIsEnabled;
	menu_item_type				fType;
	Menu*						fMenu;
	Menu*						fSubMenu;
	const void*					fData;
	const char*					fHelpText;
	char						fShortcut;
};

typedef DoublyLinkedList<MenuItem> MenuItemList;

class Menu {
public:
								Menu(menu_type type,
									const char* title = nullptr);
	virtual						~Menu();

	virtual void				Entered();
	virtual void				Exited();

	menu_type					Type() const { return fType; }
	const char*					Title() const { return fTitle; }
	const char*					ChoiceText() const { return fChoiceText; }
	void						SetChoiceText(const char* text)
									{ fChoiceText = text; }

	void						Hide() { fIsHidden = true; }
	void						Show() { fIsHidden = false; }
	bool						IsHidden() const { return fIsHidden; }

	MenuItem*					SuperItem() const { return fSuperItem; }
	void						SetSuperItem(MenuItem* item)
									{ fSuperItem = item; }

	void						AddItem(MenuItem* item);
	status_code					AddSeparatorItem();
	MenuItem*					RemoveItemAt(int32 index);
	void						RemoveItem(MenuItem* item);

	MenuItem*					ItemAt(int32 index);
	int32						IndexOf(MenuItem* item);
	int32						CountItems() const { return fCount; }

	MenuItem*					FindItem(const char* label);
	MenuItem*					FindMarked();
	MenuItem*					FindSelected(int32* _index = nullptr);

	void						AddShortcut(char key, shortcut_hook function);
	shortcut_hook				FindShortcut(char key) const;
	MenuItem*					FindItemByShortcut(char key);

	void						SortItems(bool (*less)(const MenuItem*,
									const MenuItem*));

	void						Run();
	void						Draw(MenuItem* item);

private:
	struct shortcut {
		shortcut*		next;
		shortcut_hook	function;
		char			key;
	};

	const char*					fTitle;
	const char*					fChoiceText;
	int32						fCount;
	bool						fIsHidden;
	MenuItemList				fItems;
	menu_type					fType;
	MenuItem*					fSuperItem;
	shortcut*					fShortcuts;
};

// the platform's part (the text menu renderer)
void platform_run_menu(Menu* menu);
void platform_update_menu_item(Menu* menu, MenuItem* item);
// entries of the platform's own in the given menu
void platform_add_menus(Menu* menu);

#endif
