/*
 * Runs boot menus against the simulated firmware with a scripted list of keys and checks the text
 * screen cell by cell. The check passed to Press() runs when the menu waits for that key, before
 * the key acts, so it sees what the key before it caused. Run() then carries on until Escape or an
 * item's function ends the menu, and Remaining() shows whether it ended too early. The expected
 * positions share one layout of 80 columns: title in row 6, items in rows 8 to 20 from column 10,
 * scroll bar in column 70, help in rows 22 and 23.
 */
#include <boot/console.h>
#include <boot/menu.h>
#include <boot/platform.h>
#include <gtest/gtest.h>

#include <string>

#include "key_script.h"
#include "test_environment.h"

namespace {

// text attributes as the firmware gets them
int
attribute(int foreground, int background)
{
	// The shift binds tighter than the or: foreground 15 on background 7 gives 0x7f.
	return foreground | background << 4;
}


// A blank cell has a background too, so these pairs can be checked over a whole row and not just
// under its text.
const int kNormal = attribute(GRAY, BLACK);
const int kSelected = attribute(WHITE, GRAY);
const int kDisabled = attribute(DARK_GRAY, BLACK);
const int kWhite = attribute(WHITE, BLACK);


// Nothing here deletes the new item, and tests go on using the returned pointer after Run(), as
// long as the menu is in scope.
MenuItem*
add(Menu& menu, const char* label, menu_item_type type = MENU_ITEM_PLAIN,
	Menu* subMenu = nullptr)
{
	MenuItem* item = new MenuItem(label, subMenu);
	item->SetType(type);
	menu.AddItem(item);
	return item;
}


// the attribute of every cell of a range, or -1 when they differ
int
uniform_attribute(const FakeScreen& screen, int column, int row, int length)
{
	// The first cell is the reference for the others. No colour pair is negative, so -1 fails any
	// comparison with an expected attribute.
	int value = screen.AttributeAt(column, row);
	for (int i = 1; i < length; i++) {
		if (screen.AttributeAt(column + i, row) != value)
			return -1;
	}
	return value;
}


// Each test gets its own simulated firmware, but a test that loops over cases keeps one screen for
// all of them. What a case expects to be blank must therefore have been cleared since the case
// before.
class TextMenuTest : public testing::Test {
protected:
	TextMenuTest() : fEnvironment(false) {}

	FakeFirmware& Firmware() { return fEnvironment.Firmware(); }
	const FakeScreen& Screen() { return Firmware().Screen(); }

	TestEnvironment	fEnvironment;
};


// Shared by the tests as a plain static, because an item's function receives only the menu and the
// item. A test that compares it sets it to 0 before Run().
int sLeft = 0;

bool
count_leaving(Menu*, MenuItem*)
{
	// For a plain item, true ends the menu that holds it. A check box whose function returns true
	// stays in its menu, as CheckBoxesToggleAndStay shows.
	sLeft++;
	return true;
}


// Counts the two notifications to show that a visit to a submenu enters and exits the submenu
// once, while the parent is merely hidden and gets its single exit when its own Run() ends.
class CountingMenu : public Menu {
public:
	CountingMenu(menu_type type, const char* title) : Menu(type, title) {}
	void Entered() override { entered++; }
	void Exited() override { exited++; }

	int entered = 0;
	int exited = 0;
};

}	// namespace


// Six entries, one of each look, fill rows 8 to 13 in the order they are added; the separator
// takes row 12 and stays blank.
TEST_F(TextMenuTest, DrawsThePage)
{
	Menu* choices = new Menu(MENU_CHOICE, "Pick one");
	add(*choices, "First");
	Menu menu(MENU_PLAIN, "Options");
	MenuItem* plain = add(menu, "Plain item");
	plain->SetHelpText("Help of the plain item.");
	add(menu, "Marked", MENU_ITEM_CHECKBOX)->SetMarked(true);
	add(menu, "Unmarked", MENU_ITEM_CHECKBOX);
	add(menu, "Disabled")->SetEnabled(false);
	menu.AddSeparatorItem();
	add(menu, "Choice", MENU_ITEM_PLAIN, choices);

	KeyScript keys(Firmware());
	keys.Press(kKeyEscape, [](const FakeScreen& screen) {
		// The 14 characters are centered in 80 columns: 33 blanks on either side. The next line
		// has 17, so it starts at column 40 - 8 = 32.
		EXPECT_EQ(screen.Row(1), std::string(33, ' ') + "Welcome to the"
			+ std::string(33, ' '));
		EXPECT_EQ(screen.TrimmedRow(2), std::string(32, ' ')
			+ "Kavro Boot Loader");
		EXPECT_EQ(screen.AttributeAt(33, 1), kWhite);
		EXPECT_EQ(screen.ForegroundAt(40, 4), CYAN);
		EXPECT_NE(screen.TrimmedRow(4), "");

		// the title in yellow up to column 69
		EXPECT_EQ(screen.Text(10, 6, 60), " Options" + std::string(52, ' '));
		EXPECT_EQ(uniform_attribute(screen, 10, 6, 60),
			attribute(YELLOW, BLACK));
		EXPECT_EQ(screen.AttributeAt(70, 6), kWhite);

		// the first item is selected when none was
		EXPECT_EQ(screen.Text(10, 8, 60), " Plain item" + std::string(49, ' '));
		EXPECT_EQ(uniform_attribute(screen, 10, 8, 60), kSelected);
		EXPECT_EQ(screen.Text(0, 8, 10), std::string(10, ' '));
		EXPECT_EQ(screen.AttributeAt(9, 8), kWhite);

		// check boxes: brackets dark gray, the mark in the item's colour
		EXPECT_EQ(screen.TrimmedRow(9), std::string(10, ' ') + " [x] Marked");
		// The row starts with a blank in column 10, so the brackets are in columns 11 and 13, the
		// mark in 12 and the label from 15.
		EXPECT_EQ(screen.AttributeAt(11, 9), kDisabled);
		EXPECT_EQ(screen.AttributeAt(12, 9), kNormal);
		EXPECT_EQ(screen.AttributeAt(13, 9), kDisabled);
		EXPECT_EQ(screen.AttributeAt(15, 9), kNormal);
		EXPECT_EQ(screen.TrimmedRow(10), std::string(10, ' ')
			+ " [ ] Unmarked");

		EXPECT_EQ(screen.TrimmedRow(11), std::string(10, ' ') + " Disabled");
		EXPECT_EQ(uniform_attribute(screen, 10, 11, 60), kDisabled);
		EXPECT_EQ(screen.TrimmedRow(12), "");

		// a choice submenu shows its current choice, in white
		EXPECT_EQ(screen.TrimmedRow(13), std::string(10, ' ')
			+ " Choice (Current: None)");
		// Counted from the blank in column 10, "None" begins in column 28 and the closing
		// parenthesis is in column 32, where the normal colour is back. It reads "None" because no
		// item of the submenu is marked.
		EXPECT_EQ(screen.AttributeAt(28, 13), kWhite);
		EXPECT_EQ(screen.AttributeAt(32, 13), kNormal);

		EXPECT_EQ(screen.TrimmedRow(22), std::string(29, ' ')
			+ "Help of the plain item.");
		EXPECT_EQ(screen.TrimmedRow(23), "");
		EXPECT_EQ(screen.AttributeAt(29, 22), kWhite);
		// no scroll bar for six items
		EXPECT_EQ(screen.CharAt(70, 8), u' ');
	});
	menu.Run();
	EXPECT_EQ(keys.Remaining(), 0u);
	EXPECT_TRUE(menu.IsHidden());
	EXPECT_TRUE(plain->IsSelected());
	EXPECT_FALSE(Firmware().CursorVisible());
	EXPECT_EQ(Screen().Scrolls(), 0);
}


// Item "Two" is selected before Run() and is in row 9. If Escape left the main menu, the Enter
// after it would remain in the script and sLeft would stay 0.
TEST_F(TextMenuTest, MainMenuHasNoTitleAndKeepsItsSelection)
{
	Menu menu(MENU_MAIN);
	add(menu, "One");
	MenuItem* two = add(menu, "Two");
	two->SetTarget(count_leaving);
	two->Select(true);

	sLeft = 0;
	KeyScript keys(Firmware());
	keys.Press(kKeyEscape, [](const FakeScreen& screen) {
		EXPECT_EQ(screen.TrimmedRow(6), "");
		EXPECT_EQ(screen.AttributeAt(10, 9), kSelected);
		EXPECT_EQ(screen.AttributeAt(10, 8), kNormal);
	}).Press('\r', [](const FakeScreen& screen) {
		// Escape does not leave the main menu
		EXPECT_EQ(screen.AttributeAt(10, 9), kSelected);
	});
	menu.Run();
	EXPECT_EQ(sLeft, 1);
	EXPECT_EQ(keys.Remaining(), 0u);
}


// The rows are: separator 8, A 9, disabled B 10, separator 11, C 12, D 13. Only 9, 12 and 13 can
// be reached by keys, and each check below belongs to the key in the line before it.
TEST_F(TextMenuTest, KeysMoveTheSelection)
{
	Menu menu(MENU_PLAIN, "Keys");
	menu.AddSeparatorItem();
	add(menu, "A")->SetHelpText("Help of A");
	add(menu, "B (disabled)")->SetEnabled(false);
	menu.AddSeparatorItem();
	add(menu, "C");
	add(menu, "D")->SetHelpText("Help of D");

	// Demands the selected colour in the given row and its absence in the other item rows,
	// including disabled row 10. The separator rows 8 and 11 are left out.
	auto selected = [](int row) {
		return [row](const FakeScreen& screen) {
			for (int r = 8; r <= 13; r++) {
				if (r == 8 || r == 11)
					continue;
				EXPECT_EQ(screen.AttributeAt(10, r) == kSelected, r == row)
					<< "row " << r << "\n" << screen.Dump();
			}
		};
	};

	KeyScript keys(Firmware());
	// nothing was selected, so item 0 (the separator) is, until a key moves
	keys.Press(kKeyDown, [](const FakeScreen& screen) {
		EXPECT_EQ(screen.AttributeAt(10, 9), kNormal);
	})
		.Press(kKeyDown, selected(9))
		.Press(kKeyDown, [&](const FakeScreen& screen) {
			selected(12)(screen);
			// the help area shows the new item's text only
			EXPECT_EQ(screen.TrimmedRow(22), "");
		})
		.Press(kKeyDown, [&](const FakeScreen& screen) {
			// Down went from A to C over both the disabled item and the separator, and now to D,
			// whose nine characters of help start at column 40 - 4 = 36.
			selected(13)(screen);
			EXPECT_EQ(screen.TrimmedRow(22), std::string(36, ' ')
				+ "Help of D");
		})
		// down on the last item stays
		.Press(kKeyHome, selected(13))
		.Press(kKeyUp, selected(9))
		.Press(kKeyEnd, selected(9))
		.Press(kKeyPageUp, selected(13))
		.Press(kKeyPageDown, selected(9))
		.Press(kKeyEscape, selected(13));
	menu.Run();
	EXPECT_EQ(keys.Remaining(), 0u);
	// Page down from A stops at the last item, index 5, as the menu is shorter than a page; the
	// selection outlasts Run().
	EXPECT_EQ(menu.FindSelected(), menu.ItemAt(5));
}


TEST_F(TextMenuTest, CheckBoxesToggleAndStay)
{
	Menu menu(MENU_PLAIN, "Boxes");
	MenuItem* box = add(menu, "Box", MENU_ITEM_CHECKBOX);
	// Static, so that the lambda can use it without a capture.
	static int sToggled;
	sToggled = 0;
	box->SetTarget([](Menu*, MenuItem*) { sToggled++; return true; });

	KeyScript keys(Firmware());
	keys.Press(' ', [](const FakeScreen& screen) {
		EXPECT_EQ(screen.Text(10, 8, 9), " [ ] Box ");
	}).Press('\r', [](const FakeScreen& screen) {
		EXPECT_EQ(screen.Text(10, 8, 9), " [x] Box ");
		EXPECT_EQ(screen.AttributeAt(12, 8), kSelected);
		// On the selected row only the foreground of the brackets differs; they take over the gray
		// background.
		EXPECT_EQ(screen.AttributeAt(11, 8), attribute(DARK_GRAY, GRAY));
	}).Press(kKeyEscape, [](const FakeScreen& screen) {
		EXPECT_EQ(screen.Text(10, 8, 9), " [ ] Box ");
	});
	menu.Run();
	EXPECT_FALSE(box->IsMarked());
	EXPECT_TRUE(box->IsSelected());
	EXPECT_EQ(sToggled, 2);
}


// A toggle changes one row, and the row is drawn once (the model redraws an
// item whose mark changes; the renderer adds no second draw of its own).
TEST_F(TextMenuTest, AToggleDrawsItsRowOnce)
{
	// The second box is there to catch a redraw of the whole page: its label must not appear in
	// the output of a toggle of the first.
	Menu menu(MENU_PLAIN, "Boxes");
	add(menu, "Box", MENU_ITEM_CHECKBOX);
	add(menu, "Other", MENU_ITEM_CHECKBOX);
	auto count = [](const std::string& text, const std::string& piece) {
		int found = 0;
		for (size_t at = text.find(piece); at != std::string::npos;
				at = text.find(piece, at + 1))
			found++;
		return found;
	};

	FakeFirmware& firmware = Firmware();
	// what the toggle before drew, then a fresh record for the next key
	auto drawnOnce = [&](const char* mark) {
		// The mark is captured by value because the returned check runs after this call has ended,
		// when a reference to the parameter would dangle.
		return [&, mark](const FakeScreen& screen) {
			EXPECT_EQ(screen.Text(10, 8, 9), mark);
			std::string output = firmware.OutputText();
			EXPECT_EQ(count(output, "Box"), 1) << output;
			EXPECT_EQ(count(output, "Other"), 0) << output;
			firmware.ClearOutput();
		};
	};
	KeyScript keys(firmware);
	// The first check throws away the drawing of the full page. Without that, both labels would
	// already be in the record and the counts would be wrong.
	keys.Press(' ', [&](const FakeScreen&) { firmware.ClearOutput(); })
		.Press(' ', drawnOnce(" [x] Box "))
		.Press(kKeyEscape, drawnOnce(" [ ] Box "));
	menu.Run();
	EXPECT_EQ(keys.Remaining(), 0u);
}


// Choosing a plain item moves the mark from 800x600 to it; the two other types run their function
// and leave the mark where it was. In each case the submenu returns and the parent shows the
// current choice.
TEST_F(TextMenuTest, ChoiceMenusMarkWhatIsChosen)
{
	struct Case {
		menu_item_type	type;
		bool			marked;
	};
	const Case cases[] = {
		{ MENU_ITEM_PLAIN, true },
		{ MENU_ITEM_ACTION, false },
		{ (menu_item_type)3, false },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.type);
		Menu* choices = new Menu(MENU_CHOICE, "Modes");
		add(*choices, "800x600")->SetMarked(true);
		MenuItem* chosen = add(*choices, "1024x768", c.type);
		chosen->SetTarget(count_leaving);
		Menu main(MENU_MAIN);
		MenuItem* modes = add(main, "Modes", MENU_ITEM_PLAIN, choices);
		static int sHookCalls;
		sHookCalls = 0;
		modes->SetTarget([](Menu*, MenuItem*) { sHookCalls++; return true; });
		add(main, "Leave")->SetTarget(count_leaving);

		sLeft = 0;
		KeyScript keys(Firmware());
		keys.Press('\r', [](const FakeScreen& screen) {
			EXPECT_EQ(screen.TrimmedRow(8), std::string(10, ' ')
				+ " Modes (Current: 800x600)");
			// selected: the choice in dark gray
			EXPECT_EQ(screen.AttributeAt(27, 8), attribute(DARK_GRAY, GRAY));
			EXPECT_EQ(screen.AttributeAt(26, 8), kSelected);
		})
			.Press(kKeyDown)
			.Press('\r')
			.Press(kKeyDown, [&](const FakeScreen& screen) {
				// the parent is drawn again, with the choice made
				EXPECT_EQ(screen.TrimmedRow(8), std::string(10, ' ')
					+ (c.marked ? " Modes (Current: 1024x768)"
						: " Modes (Current: 800x600)"));
			})
			.Press('\r');
		main.Run();
		EXPECT_EQ(chosen->IsMarked(), c.marked);
		// One count comes from the chosen item and one from "Leave". The function of "Modes" also
		// returns true, yet the main menu goes on and needs "Leave" to end.
		EXPECT_EQ(sLeft, 2);
		EXPECT_EQ(sHookCalls, 1) << "the submenu item's function runs "
			"when the submenu returns";
		EXPECT_EQ(keys.Remaining(), 0u);
	}
}


// Thirteen rows show thirty items, so the offset runs from 0 to 30 - 13 = 17. Items 14 and 25 are
// disabled because the page keys below land exactly on them.
TEST_F(TextMenuTest, LongMenusScroll)
{
	Menu menu(MENU_PLAIN, "Long");
	std::vector<std::string> names;
	for (int i = 0; i < 30; i++)
		names.push_back("Item " + std::to_string(i));
	for (const std::string& name : names)
		add(menu, name.c_str());
	menu.ItemAt(14)->SetEnabled(false);
	menu.ItemAt(25)->SetEnabled(false);

	// Reads seven characters after the leading blank; "Item 0 " with its trailing blank cannot be
	// mistaken for a two-digit item.
	auto row_of = [](const FakeScreen& screen, int row) {
		return screen.Text(11, row, 7);
	};
	// The arrows are in rows 8 and 20, which leaves y 1 to 11 for the bar. A first value of 0 thus
	// means that the thumb starts right below the upper arrow.
	auto scroll_bar = [](const FakeScreen& screen, int first, int last) {
		EXPECT_EQ(screen.CharAt(70, 8), 0x1e);
		EXPECT_EQ(screen.AttributeAt(70, 8), kNormal);
		EXPECT_EQ(screen.CharAt(70, 20), 0x1f);
		for (int y = 1; y < 12; y++) {
			bool thumb = y >= first && y <= last;
			EXPECT_EQ(screen.AttributeAt(70, 8 + y),
				attribute(WHITE, thumb ? CYAN : DARK_GRAY)) << "y " << y;
		}
	};

	KeyScript keys(Firmware());
	keys.Press(kKeyEnd, [&](const FakeScreen& screen) {
		EXPECT_EQ(row_of(screen, 8), "Item 0 ");
		EXPECT_EQ(row_of(screen, 20), "Item 12");
		EXPECT_EQ(screen.TrimmedRow(21), "");
		scroll_bar(screen, 0, 4);
	}).Press(kKeyHome, [&](const FakeScreen& screen) {
		// the last item shows in the last item row: offset 17
		EXPECT_EQ(row_of(screen, 8), "Item 17");
		EXPECT_EQ(row_of(screen, 20), "Item 29");
		EXPECT_EQ(screen.AttributeAt(10, 20), kSelected);
		scroll_bar(screen, 6, 11);
	});
	// down on the last visible row scrolls by one item
	for (int i = 0; i < 12; i++)
		keys.Press(kKeyDown);
	// Home selected item 0 and twelve downs brought the selection to item 12 in row 20 without
	// scrolling. This thirteenth one moves the offset to 1.
	keys.Press(kKeyDown, [&](const FakeScreen& screen) {
		EXPECT_EQ(row_of(screen, 8), "Item 0 ");
		EXPECT_EQ(row_of(screen, 20), "Item 12");
		EXPECT_EQ(screen.AttributeAt(10, 20), kSelected);
	}).Press(kKeyPageDown, [&](const FakeScreen& screen) {
		EXPECT_EQ(row_of(screen, 8), "Item 1 ");
		EXPECT_EQ(row_of(screen, 20), "Item 13");
		EXPECT_EQ(screen.AttributeAt(10, 20), kSelected);
	}).Press(kKeyPageUp, [&](const FakeScreen& screen) {
		// 13 + 12 is the disabled item 25: the next one is chosen
		EXPECT_EQ(row_of(screen, 8), "Item 14");
		EXPECT_EQ(row_of(screen, 20), "Item 26");
		EXPECT_EQ(screen.AttributeAt(10, 20), kSelected);
	}).Press(kKeyEscape, [&](const FakeScreen& screen) {
		// 26 - 12 is the disabled item 14: the one before it
		EXPECT_EQ(row_of(screen, 8), "Item 13");
		EXPECT_EQ(screen.AttributeAt(10, 8), kSelected);
	});
	menu.Run();
	EXPECT_EQ(keys.Remaining(), 0u);
	EXPECT_EQ(Screen().Scrolls(), 0);
}


// Thirteen items fill rows 8 to 20 exactly and would all fit, but the scroll bar already appears;
// with twelve it does not.
TEST_F(TextMenuTest, ScrollBarFromHeightMinusTwelveItems)
{
	for (int count : { 12, 13 }) {
		SCOPED_TRACE(count);
		Menu menu(MENU_PLAIN, "Count");
		for (int i = 0; i < count; i++)
			add(menu, "Item");
		KeyScript keys(Firmware());
		keys.Press(kKeyEscape, [count](const FakeScreen& screen) {
			EXPECT_EQ(screen.CharAt(70, 8), count == 13 ? 0x1e : u' ');
			EXPECT_EQ(screen.CharAt(70, 20), count == 13 ? 0x1f : u' ');
		});
		menu.Run();
	}
}


// In the second case "keeps" ends at character 53 and "running" would end at 61, past the 60
// allowed, so the line breaks between them. The last case has 161 characters and gets lines of 79;
// the "eee" left after two lines is dropped.
TEST_F(TextMenuTest, HelpTextLines)
{
	// 80 columns: lines of 60 characters for texts up to 120, else 79
	std::string sixty(60, 'a');
	struct Case {
		const char*		name;
		std::string		text;
		std::string		first;
		std::string		second;
	};
	const Case cases[] = {
		{ "one line", "Short help.", "Short help.", "" },
		{ "broken at the last blank",
			"The quick brown fox jumps over the lazy dog and keeps running "
			"far away.",
			"The quick brown fox jumps over the lazy dog and keeps",
			"running far away." },
		{ "line feed", "First\nSecond", "First", "Second" },
		{ "leading blanks", "   Indented", "Indented", "" },
		{ "no blank: cut at full width", sixty + "bbb", sixty, "bbb" },
		{ "long text: wide lines, no third line",
			std::string(79, 'c') + std::string(79, 'd') + "eee",
			std::string(79, 'c'), std::string(79, 'd') },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Menu menu(MENU_PLAIN, "Help");
		add(menu, "Item")->SetHelpText(c.text.c_str());
		KeyScript keys(Firmware());
		keys.Press(kKeyEscape, [&c](const FakeScreen& screen) {
			// An empty line is handled apart, since padding it would give 40 blanks while a
			// trimmed blank row is the empty string.
			auto centered = [](const std::string& text) {
				if (text.empty())
					return std::string();
				return std::string(40 - text.size() / 2, ' ') + text;
			};
			EXPECT_EQ(screen.TrimmedRow(22), centered(c.first));
			EXPECT_EQ(screen.TrimmedRow(23), centered(c.second));
			EXPECT_EQ(screen.TrimmedRow(24), "");
		});
		menu.Run();
	}
}


// The main menu has 22 items, so End scrolls it to offset 22 - 13 = 9. "Sub", index 20, is then in
// row 8 + 20 - 9 = 19 and "Leave" in row 20. Both rows must be the same after the submenu, which
// itself starts at offset 0.
TEST_F(TextMenuTest, EscapeReturnsToTheParentAsItWas)
{
	CountingMenu* sub = new CountingMenu(MENU_PLAIN, "Sub");
	add(*sub, "Inner");
	CountingMenu main(MENU_MAIN, nullptr);
	for (int i = 0; i < 20; i++)
		add(main, "Filler");
	add(main, "Sub", MENU_ITEM_PLAIN, sub);
	add(main, "Leave")->SetTarget(count_leaving);

	KeyScript keys(Firmware());
	keys.Press(kKeyEnd)
		.Press(kKeyUp)
		.Press('\r', [](const FakeScreen& screen) {
			EXPECT_EQ(screen.Text(11, 19, 3), "Sub");
		})
		.Press(kKeyEscape, [&](const FakeScreen& screen) {
			EXPECT_EQ(screen.Text(11, 6, 3), "Sub");
			EXPECT_EQ(screen.Text(11, 8, 5), "Inner");
			EXPECT_EQ(main.entered, 1);
			EXPECT_EQ(sub->entered, 1);
			EXPECT_TRUE(main.IsHidden());
		})
		.Press(kKeyDown, [&](const FakeScreen& screen) {
			// the parent's scroll position and selection are back
			EXPECT_EQ(screen.Text(11, 19, 3), "Sub");
			EXPECT_EQ(screen.AttributeAt(10, 19), kSelected);
			EXPECT_EQ(screen.Text(11, 20, 5), "Leave");
			EXPECT_EQ(sub->exited, 1);
			EXPECT_FALSE(main.IsHidden());
		})
		.Press('\r');
	sLeft = 0;
	main.Run();
	EXPECT_EQ(sLeft, 1);
	EXPECT_EQ(main.exited, 1);
	EXPECT_EQ(keys.Remaining(), 0u);
}


TEST_F(TextMenuTest, ShortcutsReachTheEnclosingMenus)
{
	Menu* sub = new Menu(MENU_PLAIN, "Sub");
	add(*sub, "Inner");
	Menu main(MENU_MAIN);
	add(main, "Sub", MENU_ITEM_PLAIN, sub);
	MenuItem* boot = add(main, "Continue booting");
	boot->SetShortcut('b');
	boot->SetTarget(count_leaving);
	// Static for the same reason as the counters above: the lambda has no capture. It is cleared
	// because a static outlives one run of the test.
	static std::string sShortcuts;
	sShortcuts.clear();
	main.AddShortcut('s', [](char key) { sShortcuts += key; });

	sLeft = 0;
	KeyScript keys(Firmware());
	// 's' in the submenu calls the main menu's function and stays; 'b'
	// invokes the main menu's item, which leaves the submenu; 'b' again
	// leaves the main menu. A key code beyond the characters is no 'b'.
	keys.Press('\r').Press('s')
		.Press('b', [](const FakeScreen& screen) {
			EXPECT_EQ(screen.Text(11, 6, 3), "Sub");
			EXPECT_EQ(sShortcuts, "s");
		})
		.Press(0x162, [](const FakeScreen& screen) {
			// The low byte of 0x162 is 0x62, the letter b. If the code were cut down to a
			// character, the main menu would end here and the final 'b' would remain in the
			// script.
			EXPECT_EQ(sLeft, 1);
			EXPECT_EQ(screen.TrimmedRow(6), "");
		})
		.Press('b');
	main.Run();
	EXPECT_EQ(sLeft, 2);
	EXPECT_EQ(keys.Remaining(), 0u);
}


namespace {

// what an item's function got from the text entry
struct Entry {
	// The test sets the size before Run() and reads the buffer and the result after it. It may be
	// smaller than the array, to test a full buffer, but not larger.
	size_t		bufferSize = 256;
	char		buffer[256];
	size_t		result = 0;
} sEntry;


bool
enter_text(Menu* menu, MenuItem* item)
{
	// Filled with a letter so that no terminating null is left from an earlier case: the text
	// entry has to write its own, also when Escape cancels it.
	memset(sEntry.buffer, 'z', sizeof(sEntry.buffer));
	sEntry.result = platform_get_user_input_text(menu, item, sEntry.buffer,
		sEntry.bufferSize);
	return true;
}

}	// namespace


// Down and Enter start the entry on "Option" in row 9. A buffer of 5 takes four characters and the
// null, so "efgh" is ignored. After Escape the typed text is still in the field, but the result is
// 0 and the buffer holds an empty string.
TEST_F(TextMenuTest, TextEntryInTheItemsRow)
{
	struct Case {
		const char*	name;
		std::string	typed;
		int			end;
		size_t		bufferSize;
		size_t		result;
		std::string	text;
	};
	const Case cases[] = {
		{ "backspace", "abc\b", '\r', 256, 2, "ab" },
		{ "escape", "abc", kKeyEscape, 256, 0, "abc" },
		{ "full buffer", "abcdefgh", '\r', 5, 4, "abcd" },
		{ "control characters", "a\tb\x01", '\r', 256, 2, "ab" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Menu menu(MENU_PLAIN, "Entry");
		add(menu, "First");
		add(menu, "Option", MENU_ITEM_ACTION)->SetTarget(enter_text);
		sEntry.bufferSize = c.bufferSize;

		KeyScript keys(Firmware());
		keys.Press(kKeyDown).Press('\r').Type(c.typed)
			.Press(c.end, [&](const FakeScreen& screen) {
				// label from column 11, the field from column 13 + 6
				EXPECT_EQ(screen.Text(0, 9, 19), std::string(11, ' ')
					+ "Option: ");
				EXPECT_EQ(screen.AttributeAt(5, 9), kWhite);
				EXPECT_EQ(screen.Text(19, 9, c.text.size()), c.text);
				EXPECT_EQ(uniform_attribute(screen, 19, 9, 60), kSelected);
				// The field's colour reaches the last column.
				EXPECT_EQ(screen.AttributeAt(79, 9), kSelected);
				EXPECT_EQ(screen.CursorColumn(), 19 + (int)c.text.size());
				EXPECT_EQ(screen.CursorRow(), 9);
				EXPECT_TRUE(FakeFirmware::Current()->CursorVisible());
			});
		menu.Run();
		EXPECT_EQ(sEntry.result, c.result);
		EXPECT_EQ(std::string(sEntry.buffer),
			c.result > 0 ? c.text : std::string());
		EXPECT_EQ(keys.Remaining(), 0u);
		EXPECT_FALSE(Firmware().CursorVisible());
		// the menu was drawn again
		EXPECT_EQ(Screen().Text(0, 9, 17), std::string(10, ' ') + " Option");
	}
}


// The typed ten characters put the cursor behind the "j" with the view starting at "f". Six times
// left brings the view to "e" and a seventh to "d". Backspace removes the "c" before the cursor,
// right moves behind the "d", and "X" goes in there: 10 - 1 + 1 = 10 characters.
TEST_F(TextMenuTest, TextEntryScrollsALongText)
{
	Menu menu(MENU_PLAIN, "Entry");
	// the field: columns 73 to 78, six characters
	std::string label(60, 'L');
	add(menu, label.c_str(), MENU_ITEM_ACTION)->SetTarget(enter_text);
	// Room for 15 characters, so the size limit plays no part here.
	sEntry.bufferSize = 16;

	auto field = [](const char* text, int column) {
		return [=](const FakeScreen& screen) {
			EXPECT_EQ(screen.Text(73, 8, 6), text);
			EXPECT_EQ(screen.CursorColumn(), column);
		};
	};
	KeyScript keys(Firmware());
	keys.Press('\r').Type("abcdefghij")
		.Press(kKeyLeft, field("fghij ", 78));
	for (int i = 0; i < 5; i++)
		keys.Press(kKeyLeft);
	// at the left end the view moves back instead of the cursor
	keys.Press(kKeyLeft, field("efghij", 73))
		.Press('\b', field("defghi", 73))
		.Press(kKeyRight, field("defghi", 73))
		.Press('X', field("defghi", 74))
		.Press('\r', field("dXefgh", 75));
	menu.Run();
	EXPECT_EQ(sEntry.result, 10u);
	EXPECT_STREQ(sEntry.buffer, "abdXefghij");
	EXPECT_EQ(keys.Remaining(), 0u);
}


// The entry is drawn in the item's own row, so an item scrolled out of view cannot be edited. The
// call then returns 0 and still empties the caller's buffer.
TEST_F(TextMenuTest, TextEntryNeedsAVisibleRow)
{
	Menu menu(MENU_PLAIN, "Entry");
	for (int i = 0; i < 20; i++)
		add(menu, "Item");
	KeyScript keys(Firmware());
	keys.Press(kKeyEscape);
	menu.Run();

	// the menu showed its first items, so item 15 had no row
	char buffer[8] = "garbage";
	// Called after Run() has ended and with no key left in the script; rows 8 to 20 last showed
	// items 0 to 12.
	EXPECT_EQ(platform_get_user_input_text(&menu, menu.ItemAt(15), buffer,
		sizeof(buffer)), 0u);
	EXPECT_EQ(buffer[0], '\0');
}
