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
	MenuItemList::Iterator iterator = menu.ItemIterator();
	while (MenuItem* item = iterator.Next())
		result.push_back(item->Label() != nullptr ? item->Label() : "-");
	return result;
}


MenuItem*
add(Menu& menu, const char* label, Menu* subMenu = nullptr)
{
	MenuItem* item = new MenuItem(label, subMenu);
	menu.AddItem(item);
	return item;
}


class MenuTest : public testing::Test {
protected:
	MenuTest() : fEnvironment(false) {}

	// how many strings the console got since the last call: a menu on screen
	// draws every item change
	size_t Redraws()
	{
		size_t count = fEnvironment.Firmware().OutputPieces().size();
		fEnvironment.Firmware().ClearOutput();
		return count;
	}

	TestEnvironment	fEnvironment;
};


int sDestroyed = 0;

class CountedItem : public MenuItem {
public:
	CountedItem(const char* label, Menu* subMenu = nullptr)
		: MenuItem(label, subMenu) {}
	~CountedItem() { sDestroyed++; }
};

}	// namespace


TEST_F(MenuTest, MarkingInAChoiceMenuIsExclusive)
{
	Menu menu(MENU_CHOICE, "Choose");
	MenuItem* a = add(menu, "A");
	MenuItem* b = add(menu, "B");
	EXPECT_EQ(menu.ChoiceText(), nullptr);

	a->SetMarked(true);
	b->SetMarked(true);
	EXPECT_FALSE(a->IsMarked());
	EXPECT_TRUE(b->IsMarked());
	EXPECT_STREQ(menu.ChoiceText(), "B");
	EXPECT_EQ(menu.FindMarked(), b);

	a->SetMarked(true);
	EXPECT_TRUE(a->IsMarked());
	EXPECT_FALSE(b->IsMarked());
	EXPECT_STREQ(menu.ChoiceText(), "A");

	// the choice text points at the item's own label
	EXPECT_EQ(menu.ChoiceText(), a->Label());
}


TEST_F(MenuTest, MarkingInAPlainMenuKeepsOtherMarks)
{
	Menu menu(MENU_PLAIN, "Options");
	MenuItem* a = add(menu, "A");
	MenuItem* b = add(menu, "B");
	a->SetMarked(true);
	b->SetMarked(true);
	EXPECT_TRUE(a->IsMarked());
	EXPECT_TRUE(b->IsMarked());
	EXPECT_EQ(menu.ChoiceText(), nullptr);
	EXPECT_EQ(menu.FindMarked(), a);
}


TEST_F(MenuTest, OnlyChangesAreRedrawn)
{
	Menu menu(MENU_CHOICE, "Choose");
	MenuItem* a = add(menu, "A");
	MenuItem* b = add(menu, "B");
	a->SetMarked(true);
	EXPECT_EQ(Redraws(), 0u) << "a hidden menu draws nothing";

	menu.Show();
	b->SetMarked(true);
	EXPECT_GT(Redraws(), 0u);

	// marked again: no redraw, but the choice text is set all the same
	menu.SetChoiceText("something else");
	b->SetMarked(true);
	EXPECT_EQ(Redraws(), 0u);
	EXPECT_STREQ(menu.ChoiceText(), "B");

	b->SetEnabled(true);
	EXPECT_EQ(Redraws(), 0u);
	b->SetEnabled(false);
	EXPECT_GT(Redraws(), 0u);

	// setters without a visible effect of their own draw nothing
	b->SetHelpText("help");
	b->SetShortcut('x');
	b->SetLabel("Bee");
	EXPECT_EQ(Redraws(), 0u);
	EXPECT_STREQ(b->Label(), "Bee");
	menu.Hide();
}


TEST_F(MenuTest, SelectingDeselectsThePreviousItem)
{
	Menu menu(MENU_PLAIN);
	MenuItem* a = add(menu, "A");
	MenuItem* b = add(menu, "B");
	add(menu, "C");

	int32 index = -1;
	EXPECT_EQ(menu.FindSelected(&index), nullptr);
	EXPECT_EQ(index, -1);

	a->Select(true);
	b->Select(true);
	EXPECT_FALSE(a->IsSelected());
	EXPECT_TRUE(b->IsSelected());
	EXPECT_EQ(menu.FindSelected(&index), b);
	EXPECT_EQ(index, 1);

	b->Select(false);
	EXPECT_EQ(menu.FindSelected(), nullptr);
}


TEST_F(MenuTest, ItemsByIndexAndLabel)
{
	Menu menu(MENU_PLAIN);
	MenuItem* a = add(menu, "A");
	ASSERT_EQ(menu.AddSeparatorItem(), V_OK);
	MenuItem* b = add(menu, "B");
	EXPECT_EQ(menu.CountItems(), 3);
	EXPECT_EQ(menu.ItemAt(1)->Type(), MENU_ITEM_SEPARATOR);
	EXPECT_EQ(menu.ItemAt(1)->Label(), nullptr);

	EXPECT_EQ(menu.FindItem("B"), b);
	EXPECT_EQ(menu.FindItem("C"), nullptr);
	EXPECT_EQ(menu.IndexOf(b), 2);
	EXPECT_EQ(menu.ItemAt(-1), nullptr);
	EXPECT_EQ(menu.ItemAt(3), nullptr);

	EXPECT_EQ(menu.RemoveItemAt(menu.CountItems()), nullptr);
	EXPECT_EQ(menu.RemoveItemAt(-1), nullptr);
	EXPECT_EQ(menu.CountItems(), 3);

	EXPECT_EQ(menu.RemoveItemAt(0), a);
	EXPECT_EQ(a->GetMenu(), nullptr);
	EXPECT_EQ(menu.CountItems(), 2);
	EXPECT_EQ(menu.IndexOf(a), -1);
	EXPECT_EQ(b->GetMenu(), &menu);
	delete a;

	menu.RemoveItem(b);
	EXPECT_EQ(labels(menu), std::vector<std::string>({ "-" }));
	delete b;
}


TEST_F(MenuTest, ShortcutsFallBackToTheEnclosingMenus)
{
	Menu* main = new Menu(MENU_MAIN);
	Menu* options = new Menu(MENU_PLAIN, "Options");
	Menu* deeper = new Menu(MENU_PLAIN, "Deeper");
	MenuItem* reboot = add(*main, "Reboot");
	reboot->SetShortcut('r');
	add(*main, "Options", options);
	MenuItem* ownR = add(*options, "Own r");
	add(*options, "Deeper", deeper);
	MenuItem* x = add(*deeper, "X");
	x->SetShortcut('x');

	EXPECT_EQ(options->SuperItem(), main->ItemAt(1));
	EXPECT_EQ(deeper->FindItemByShortcut('x'), x);
	EXPECT_EQ(deeper->FindItemByShortcut('r'), reboot);
	EXPECT_EQ(main->FindItemByShortcut('x'), nullptr);
	EXPECT_EQ(deeper->FindItemByShortcut('q'), nullptr);

	// the nearest menu wins
	ownR->SetShortcut('r');
	EXPECT_EQ(deeper->FindItemByShortcut('r'), ownR);
	EXPECT_EQ(main->FindItemByShortcut('r'), reboot);

	// key 0 never matches, not even items without a shortcut
	EXPECT_EQ(deeper->FindItemByShortcut(0), nullptr);

	static char sCalled;
	main->AddShortcut('d', [](char key) { sCalled = key; });
	options->AddShortcut('d', [](char key) { sCalled = 'D'; });
	EXPECT_EQ(main->FindShortcut(0), nullptr);
	EXPECT_EQ(main->FindShortcut('e'), nullptr);
	deeper->FindShortcut('d')('d');
	EXPECT_EQ(sCalled, 'D');
	main->FindShortcut('d')('d');
	EXPECT_EQ(sCalled, 'd');

	delete main;
}


TEST_F(MenuTest, SortingKeepsTheOrderOfEqualItems)
{
	Menu menu(MENU_PLAIN);
	MenuItem* firstA = add(menu, "A1");
	add(menu, "C");
	add(menu, "B");
	MenuItem* secondA = add(menu, "A2");
	menu.SortItems([](const MenuItem* a, const MenuItem* b) {
		return a->Label()[0] < b->Label()[0];
	});
	EXPECT_EQ(labels(menu),
		std::vector<std::string>({ "A1", "A2", "B", "C" }));
	EXPECT_EQ(menu.ItemAt(0), firstA);
	EXPECT_EQ(menu.ItemAt(1), secondA);
	EXPECT_EQ(menu.CountItems(), 4);
	EXPECT_EQ(menu.IndexOf(secondA), 1);
}


TEST_F(MenuTest, DeletingTheMainMenuDeletesTheTree)
{
	sDestroyed = 0;
	Menu* main = new Menu(MENU_MAIN);
	Menu* sub = new Menu(MENU_PLAIN, "Sub");
	Menu* subSub = new Menu(MENU_CHOICE, "SubSub");
	main->AddItem(new CountedItem("a", sub));
	sub->AddItem(new CountedItem("b", subSub));
	subSub->AddItem(new CountedItem("c"));
	subSub->AddItem(new CountedItem(nullptr));
	subSub->AddShortcut('k', [](char) {});
	delete main;
	EXPECT_EQ(sDestroyed, 4);
}


TEST_F(MenuTest, ItemDefaults)
{
	MenuItem item("Label");
	EXPECT_FALSE(item.IsMarked());
	EXPECT_FALSE(item.IsSelected());
	EXPECT_TRUE(item.IsEnabled());
	EXPECT_EQ(item.Type(), MENU_ITEM_PLAIN);
	EXPECT_EQ(item.Shortcut(), 0);
	EXPECT_EQ(item.Submenu(), nullptr);
	EXPECT_EQ(item.GetMenu(), nullptr);

	// the label is a copy
	char label[] = "changing";
	MenuItem copy(label);
	label[0] = 'X';
	EXPECT_STREQ(copy.Label(), "changing");
	copy.SetLabel(nullptr);
	EXPECT_EQ(copy.Label(), nullptr);

	Menu menu(MENU_PLAIN, "T");
	EXPECT_TRUE(menu.IsHidden());
	EXPECT_STREQ(menu.Title(), "T");
	EXPECT_EQ(menu.SuperItem(), nullptr);
}
