/*
 * The boot menu as a data model: a tree of menus whose items carry labels,
 * help texts, marks, shortcut keys, submenus and functions. The platform's
 * renderer draws it and runs its keyboard loop (platform_run_menu); the
 * model calls back into the renderer when an item changes on screen.
 *
 * A menu owns its items and an item owns its submenu, so deleting the main
 * menu deletes the whole tree. Labels are copies; titles and help texts are
 * borrowed and must outlive the menu.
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
	MENU_MAIN = 1,		// the top-level boot menu (no title)
	MENU_SAFE_MODE,
	MENU_PLAIN,
	MENU_CHOICE,		// its marked item is the current choice
};

enum menu_item_type {
	MENU_ITEM_PLAIN = 1,
	MENU_ITEM_CHECKBOX,	// toggles its mark when invoked
	// 3 is used by no menu; it behaves like MENU_ITEM_ACTION
	MENU_ITEM_ACTION = 4,	// never the marked choice of a choice menu
	MENU_ITEM_SEPARATOR,
};

class MenuItem : public DoublyLinkedListLinkImpl<MenuItem> {
public:
								MenuItem(const char* label = nullptr,
									Menu* subMenu = nullptr);
	virtual						~MenuItem();

	// in a choice menu marking is exclusive and sets the menu's choice text
	virtual	void				SetMarked(bool marked);
			bool				IsMarked() const { return fIsMarked; }

			// at most one item of a menu is selected
			void				Select(bool selected);
			bool				IsSelected() const { return fIsSelected; }

			void				SetEnabled(bool enabled);
			bool				IsEnabled() const { return fIsEnabled; }

			// keeps the old label when the copy cannot be made
			void				SetLabel(const char* label);
			const char*			Label() const { return fLabel; }

			void				SetSubmenu(Menu* subMenu);
			Menu*				Submenu() const { return fSubMenu; }

			void				SetMenu(Menu* menu) { fMenu = menu; }
			Menu*				GetMenu() const { return fMenu; }

			void				SetTarget(menu_item_hook target)
									{ fTarget = target; }
			menu_item_hook		Target() const { return fTarget; }

			void				SetType(menu_item_type type) { fType = type; }
			menu_item_type		Type() const { return fType; }

			void				SetData(const void* data) { fData = data; }
			const void*			Data() const { return fData; }

			void				SetHelpText(const char* text)
									{ fHelpText = text; }
			const char*			HelpText() const { return fHelpText; }

			void				SetShortcut(char key) { fShortcut = key; }
			char				Shortcut() const { return fShortcut; }

private:
								MenuItem(const MenuItem&);
			MenuItem&			operator=(const MenuItem&);

			char*				fLabel;
			menu_item_hook		fTarget;
			bool				fIsMarked;
			bool				fIsSelected;
			bool				fIsEnabled;
			menu_item_type		fType;
			Menu*				fMenu;
			Menu*				fSubMenu;
			const void*			fData;
			const char*			fHelpText;
			char				fShortcut;
};

typedef DoublyLinkedList<MenuItem> MenuItemList;

class Menu {
public:
								Menu(menu_type type,
									const char* title = nullptr);
	virtual						~Menu();

	// called by the renderer each time the menu is about to be shown and
	// when it is left
	virtual	void				Entered();
	virtual	void				Exited();

			menu_type			Type() const { return fType; }

			void				SetTitle(const char* title)
									{ fTitle = title; }
			const char*			Title() const { return fTitle; }

			void				SetChoiceText(const char* text)
									{ fChoiceText = text; }
			const char*			ChoiceText() const { return fChoiceText; }

			// set by the renderer: a hidden menu is not redrawn
			void				Hide() { fIsHidden = true; }
			void				Show() { fIsHidden = false; }
			bool				IsHidden() const { return fIsHidden; }

			// Seconds the renderer counts down when the menu is first shown;
			// when the count runs out it invokes the selected item as Enter
			// would. Any key stops the count for good. Negative: none.
			void				SetTimeout(int32 seconds)
									{ fTimeout = seconds; }
			int32				Timeout() const { return fTimeout; }

			void				SetSuperItem(MenuItem* item)
									{ fSuperItem = item; }
			MenuItem*			SuperItem() const { return fSuperItem; }

			void				AddItem(MenuItem* item);
			status_code			AddSeparatorItem();
			void				RemoveItem(MenuItem* item);
			MenuItem*			RemoveItemAt(int32 index);

			MenuItem*			ItemAt(int32 index);
			int32				IndexOf(MenuItem* item);
			int32				CountItems() const { return fCount; }
			MenuItemList::Iterator ItemIterator()
									{ return fItems.GetIterator(); }

			MenuItem*			FindItem(const char* label);
			MenuItem*			FindMarked();
			MenuItem*			FindSelected(int32* _index = nullptr);

			// both search this menu, then the enclosing menus up to the
			// main menu; key 0 never matches
			void				AddShortcut(char key, shortcut_hook function);
			shortcut_hook		FindShortcut(char key) const;
			MenuItem*			FindItemByShortcut(char key);

			// ascending by less; equal items keep their order
			void				SortItems(bool (*less)(const MenuItem*,
									const MenuItem*));

			void				Run();
			// redraws the item when the menu is on screen
			void				Draw(MenuItem* item);

private:
	struct Shortcut {
		Shortcut*		next;
		shortcut_hook	function;
		char			key;
	};

								Menu(const Menu&);
			Menu&				operator=(const Menu&);

			const char*			fTitle;
			const char*			fChoiceText;
			int32				fCount;
			bool				fIsHidden;
			MenuItemList		fItems;
			menu_type			fType;
			MenuItem*			fSuperItem;
			Shortcut*			fShortcuts;
			int32				fTimeout;
};

#endif	// KAVRO_BOOT_MENU_H
