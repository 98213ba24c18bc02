// The menu model: marks, selection, shortcuts through enclosing menus,
// removal and sorting.
#include <boot/menu.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_environment.h"

namespace {

std::vector<std::string>
labels(Menu& menu)
{
	std::vector<std::string> result;
	for (int32 i = 0; i < menu.CountItems(); i++)
		result.push_back(menu.ItemAt(i)->Label());
	return result;
}


// The menu owns the item from here on and deletes it along with itself, so callers keep the
// pointer only for checks. A shortcut of 0 means none.
MenuItem*
add(Menu& menu, const char* label, char shortcut = 0)
{
	MenuItem* item = new MenuItem(label);
	item->SetShortcut(shortcut);
	menu.AddItem(item);
	return item;
}

}	// namespace


TEST(MenuTest, ChoiceMenusKeepOneMarkAndItsLabel)
{
	TestEnvironment environment(false);
	Menu choice(MENU_CHOICE, "Volume");
	MenuItem* a = add(choice, "A");
	MenuItem* b = add(choice, "B");
	a->SetMarked(true);
	b->SetMarked(true);
	EXPECT_FALSE(a->IsMarked());
	EXPECT_TRUE(b->IsMarked());
	EXPECT_STREQ(choice.ChoiceText(), "B");
	a->SetMarked(true);
	EXPECT_STREQ(choice.ChoiceText(), "A");
	EXPECT_EQ(choice.FindMarked(), a);

	Menu plain(MENU_PLAIN);
	MenuItem* c = add(plain, "C");
	MenuItem* d = add(plain, "D");
	c->SetMarked(true);
	d->SetMarked(true);
	EXPECT_TRUE(c->IsMarked() && d->IsMarked());
	EXPECT_EQ(plain.ChoiceText(), nullptr);

	// Selection is exclusive even in a plain menu, unlike the marks above: selecting D takes it
	// away from C.
	c->Select(true);
	d->Select(true);
	int32 index = -1;
	EXPECT_EQ(plain.FindSelected(&index), d);
	EXPECT_EQ(index, 1);
	EXPECT_FALSE(c->IsSelected());
}


TEST(MenuTest, ShortcutsFallBackThroughTheEnclosingMenus)
{
	TestEnvironment environment(false);
	Menu* main = new Menu(MENU_MAIN);
	MenuItem* reboot = add(*main, "Reboot", 'r');
	Menu* sub = new Menu(MENU_PLAIN, "Sub");
	MenuItem* opener = new MenuItem("Open", sub);
	main->AddItem(opener);
	MenuItem* local = add(*sub, "Local", 'l');

	EXPECT_EQ(sub->SuperItem(), opener);
	EXPECT_EQ(sub->FindItemByShortcut('l'), local);
	EXPECT_EQ(sub->FindItemByShortcut('r'), reboot);
	// 0 stands for "no shortcut", so it must not find the items that have none, such as "Open".
	EXPECT_EQ(sub->FindItemByShortcut(0), nullptr);
	EXPECT_EQ(main->FindItemByShortcut('l'), nullptr);

	// Static because the hook is a plain function pointer: a lambda with captures would not
	// convert to one, so the key has to go where the lambda can reach it without any.
	static char pressed = 0;
	main->AddShortcut('x', [](char key) { pressed = key; });
	shortcut_hook hook = sub->FindShortcut('x');
	ASSERT_NE(hook, nullptr);
	hook('x');
	EXPECT_EQ(pressed, 'x');
	EXPECT_EQ(sub->FindShortcut(0), nullptr);
	// the submenu goes with its item, the items with their menu
	delete main;
}


TEST(MenuTest, RemovalAndStableSorting)
{
	TestEnvironment environment(false);
	Menu menu(MENU_PLAIN);
	MenuItem* c = add(menu, "C");
	MenuItem* firstA = add(menu, "A");
	add(menu, "B");
	MenuItem* secondA = add(menu, "A");
	ASSERT_EQ(menu.AddSeparatorItem(), V_OK);
	EXPECT_EQ(menu.ItemAt(4)->Type(), MENU_ITEM_SEPARATOR);
	// Taking an item out hands it back to the caller, who has to delete it. The separator goes now
	// so that the sort below sees labelled items only.
	delete menu.RemoveItemAt(4);

	EXPECT_EQ(menu.RemoveItemAt(menu.CountItems()), nullptr);
	EXPECT_EQ(menu.RemoveItemAt(-1), nullptr);
	EXPECT_EQ(menu.CountItems(), 4);

	// The items go in as C, A, B, A. The comparison calls the two A equal, so only a stable sort
	// keeps firstA ahead of secondA; C moves from index 0 to 3.
	menu.SortItems([](const MenuItem* a, const MenuItem* b) {
		return strcmp(a->Label(), b->Label()) < 0; });
	EXPECT_EQ(labels(menu), (std::vector<std::string>{ "A", "A", "B", "C" }));
	EXPECT_EQ(menu.ItemAt(0), firstA);
	EXPECT_EQ(menu.ItemAt(1), secondA);
	EXPECT_EQ(menu.IndexOf(c), 3);
	EXPECT_EQ(menu.FindItem("B"), menu.ItemAt(2));

	// Removal by pointer only detaches: the item lives on without a menu and needs its own delete.
	menu.RemoveItem(c);
	EXPECT_EQ(c->GetMenu(), nullptr);
	EXPECT_EQ(menu.IndexOf(c), -1);
	delete c;
}
