/*
 * The text renderer of the boot menu.
 *
 * Screen layout (W columns, H rows, both from the console):
 *   row 1, 2     "Welcome to the" / "Kavro Boot Loader", centered
 *   row 4        a notice, centered, cyan
 *   row 6        the menu title from column 10, yellow
 *   rows 8..H-5  the items, columns 10..W-11; the scroll bar in column W-10
 *   row H-4      the countdown of a menu with a timeout, centered
 *   rows H-3,H-2 the help text of the selected item, centered
 */
#include "text_menu.h"

#include <boot/console.h>
#include <boot/menu.h>
#include <stdio.h>
#include <string.h>

namespace {

const int kFirstLine = 8;
const int kOffsetX = 10;
const int kHelpLines = 2;

const char* const kNotice
	= "Choose with the arrow keys and Enter; Escape goes back a menu";

// index of the first item row on screen, shared by all menus; a submenu's
// loop puts its parent's value back when it returns
int sMenuOffset = 0;


// Rows 8 to H-5: a console of 25 rows shows 13 items, in rows 8 to 20.
int
visible_rows()
{
	return console_height() - 12;
}


int
help_row()
{
	return console_height() - 3;
}


// the column up to which item lines and the title are filled
int
right_edge()
{
	return console_width() - kOffsetX;
}


// Takes an explicit length so that part of a longer string can be printed, as print_help() does
// with its lines.
void
print_text(const char* text, size_t length)
{
	if (length > 0)
		printf("%.*s", (int)length, text);
}


// A count of zero or less prints nothing, so callers can pass a plain difference of columns.
void
print_blanks(int count)
{
	while (count > 0) {
		int chunk = count < 64 ? count : 64;
		printf("%*s", chunk, "");
		count -= chunk;
	}
}


void
print_centered(int row, const char* text, size_t length)
{
	// In 80 columns a text of 14 characters starts at column 40 - 7 = 33.
	console_set_cursor(console_width() / 2 - (int)length / 2, row);
	print_text(text, length);
	console_set_cursor(0, 0);
}


void
print_centered(int row, const char* text)
{
	print_centered(row, text, strlen(text));
}


// Null counts as not selectable, so the result of ItemAt() can be passed in directly.
bool
is_selectable(MenuItem* item)
{
	return item != nullptr && item->IsEnabled()
		&& item->Type() != MENU_ITEM_SEPARATOR;
}


// items that are never the marked choice of a choice menu
bool
is_action(MenuItem* item)
{
	return item->Type() == MENU_ITEM_ACTION || item->Type() == 3;
}


// Prints the help text in at most two lines; what does not fit is dropped. clearHelp is needed
// when the previous item's text may still be on screen, not after draw_menu() has cleared it.
void
print_help(MenuItem* item, bool clearHelp)
{
	int width = console_width();
	console_set_color(WHITE, BLACK);
	if (clearHelp) {
		for (int line = 0; line < kHelpLines; line++) {
			console_set_cursor(0, help_row() + line);
			print_blanks(width - 1);
		}
	}

	const char* text = item->HelpText();
	if (text == nullptr)
		return;

	// short texts get margins, longer ones the whole width
	size_t lineWidth = width - 2 * kOffsetX;
	// In 80 columns the lines are 60 characters wide; a text of more than 120 gets lines of 79.
	if (strlen(text) > 2 * lineWidth)
		lineWidth = width - 1;

	for (int line = 0; line < kHelpLines; line++) {
		while (*text == ' ')
			text++;
		if (*text == '\0')
			break;

		size_t length = strnlen(text, lineWidth);
		size_t skip = 0;
		// A line ends at a line feed if there is one within the width, otherwise, when more text
		// follows, at the last space. The skipped character is the one broken at; a word longer
		// than the line is cut with nothing skipped.
		if (const char* lineFeed = (const char*)memchr(text, '\n', length)) {
			length = lineFeed - text;
			skip = 1;
		} else if (text[length] != '\0') {
			for (size_t i = length; i-- > 0;) {
				if (text[i] == ' ') {
					length = i;
					skip = 1;
					break;
				}
			}
		}

		print_centered(help_row() + line, text, length);
		text += length + skip;
	}
}


// Draws one item's full line if it is inside the scrolled window, so callers can pass any index.
// The line is filled up to the right edge, which extends the selection's background and wipes what
// stood there before.
void
print_item_at(int index, MenuItem* item, bool clearHelp)
{
	// a separator's row stays empty
	int row = index - sMenuOffset;
	if (row < 0 || row >= visible_rows() || item->Type() == MENU_ITEM_SEPARATOR)
		return;

	bool selected = item->IsSelected();
	int background = selected ? GRAY : BLACK;
	// Being disabled wins over being selected.
	int foreground = !item->IsEnabled() ? DARK_GRAY
		: selected ? WHITE : GRAY;

	console_set_cursor(kOffsetX, row + kFirstLine);
	console_set_color(foreground, background);

	// Counts the columns printed so far to know how many blanks to add. In 80 columns a label of
	// 10 characters with the choice "None" reaches 10 + 1 + 10 + 16 = 37, leaving 33 blanks.
	int column = kOffsetX;
	if (item->Type() == MENU_ITEM_CHECKBOX) {
		console_set_color(DARK_GRAY, background);
		printf(" [");
		console_set_color(foreground, background);
		printf("%c", item->IsMarked() ? 'x' : ' ');
		console_set_color(DARK_GRAY, background);
		printf("] ");
		console_set_color(foreground, background);
		column += 5;
	} else {
		printf(" ");
		column++;
	}

	if (const char* label = item->Label()) {
		print_text(label, strlen(label));
		column += strlen(label);
	}

	Menu* subMenu = item->Submenu();
	if (subMenu != nullptr && subMenu->Type() == MENU_CHOICE) {
		const char* choice = subMenu->ChoiceText();
		if (choice == nullptr)
			choice = "None";
		printf(" (Current: ");
		console_set_color(selected ? DARK_GRAY : WHITE, background);
		print_text(choice, strlen(choice));
		console_set_color(foreground, background);
		printf(")");
		column += strlen(" (Current: ") + strlen(choice) + 1;
	}

	if (column < right_edge())
		print_blanks(right_edge() - column);

	// The selected item brings its help text along, so redrawing it is enough to update both.
	if (selected)
		print_help(item, clearHelp);
}


// Draws the end characters and between them a track whose thumb is proportional to the window.
// With 25 rows, 30 items and an offset of 6 the height is 12, so the thumb covers track rows 6 *
// 12 / 30 = 2 to 18 * 12 / 30 = 7.
void
draw_scroll_bar(Menu* menu)
{
	int height = console_height() - 13;
	int count = menu->CountItems();
	// An empty menu would divide by zero below.
	if (count == 0 || height < 0)
		return;
	int first = sMenuOffset * height / count;
	int last = (sMenuOffset + height) * height / count;
	int column = right_edge();

	console_set_cursor(column, kFirstLine);
	console_set_color(GRAY, BLACK);
	printf("%c", 0x1e);

	if (height > 1) {
		for (int y = 1; y < height; y++) {
			console_set_cursor(column, kFirstLine + y);
			bool thumb = y >= first && y <= last;
			console_set_color(WHITE, thumb ? CYAN : DARK_GRAY);
			printf(" ");
		}
	}

	// On a very low console the two ends sit directly below each other, without a track.
	console_set_cursor(column, kFirstLine + (height > 1 ? height : 1));
	console_set_color(GRAY, BLACK);
	printf("%c", 0x1f);
}


// Repaints the whole screen from the menu's state and sMenuOffset. Rows that other output has
// overwritten come back this way.
void
draw_menu(Menu* menu)
{
	console_set_color(WHITE, BLACK);
	console_clear_screen();

	print_centered(1, "Welcome to the");
	print_centered(2, "Kavro Boot Loader");

	console_set_color(CYAN, BLACK);
	print_centered(4, kNotice);

	if (const char* title = menu->Title()) {
		console_set_cursor(kOffsetX, 6);
		console_set_color(YELLOW, BLACK);
		printf(" ");
		print_text(title, strlen(title));
		int column = kOffsetX + 1 + strlen(title);
		if (column < right_edge())
			print_blanks(right_edge() - column);
	}

	int index = 0;
	MenuItemList::Iterator iterator = menu->ItemIterator();
	while (MenuItem* item = iterator.Next())
		print_item_at(index++, item, false);

	if (menu->CountItems() >= visible_rows())
		draw_scroll_bar(menu);
}


// Scrolls just far enough to show the item and repaints only if the offset changed. With 13 rows
// and offset 0, index 15 gives offset 15 - 12 = 3, which puts the item in the last row.
void
make_item_visible(Menu* menu, int index)
{
	int offset = sMenuOffset;
	if (index < sMenuOffset)
		sMenuOffset = index;
	else if (index >= sMenuOffset + visible_rows())
		sMenuOffset = index - (visible_rows() - 1);

	if (offset != sMenuOffset)
		draw_menu(menu);
}


// #pragma mark - selection searches


int
first_selectable_item(Menu* menu)
{
	int count = menu->CountItems();
	for (int index = 0; index < count; index++) {
		if (is_selectable(menu->ItemAt(index)))
			return index;
	}
	// No selectable item: an index past the end, for which the caller finds no item.
	return count;
}


int
last_selectable_item(Menu* menu)
{
	for (int index = menu->CountItems() - 1; index >= 0; index--) {
		if (is_selectable(menu->ItemAt(index)))
			return index;
	}
	return -1;
}


// Searches forward from index, inclusive, and falls back to the last selectable item. Steps beyond
// the end therefore stop there instead of wrapping around.
int
next_selectable_item(Menu* menu, int index)
{
	for (index = index < 0 ? 0 : index; index < menu->CountItems(); index++) {
		if (is_selectable(menu->ItemAt(index)))
			return index;
	}
	return last_selectable_item(menu);
}


// The mirror image: an index beyond the end is pulled back first, and a search that runs off the
// top ends at the first selectable item.
int
previous_selectable_item(Menu* menu, int index)
{
	if (index >= menu->CountItems())
		index = menu->CountItems() - 1;
	for (; index >= 0; index--) {
		if (is_selectable(menu->ItemAt(index)))
			return index;
	}
	return first_selectable_item(menu);
}


// the new index for a navigation key, or -2 for any other key
int
navigate(Menu* menu, int index, int key)
{
	// One less than the visible rows, so a page step keeps one item of the old page in view.
	int page = console_height() - 13;
	switch (key) {
		case kKeyUp:
			return previous_selectable_item(menu, index - 1);
		case kKeyDown:
			return next_selectable_item(menu, index + 1);
		case kKeyLeft:
		case kKeyPageUp:
			return previous_selectable_item(menu, index - page);
		case kKeyRight:
		case kKeyPageDown:
			return next_selectable_item(menu, index + page);
		case kKeyHome:
			return first_selectable_item(menu);
		case kKeyEnd:
			return last_selectable_item(menu);
		default:
			return -2;
	}
}


// Whether the menu is to be left. index is the menu's current index; it
// follows the selection when a submenu returns.
bool
invoke_item(Menu* menu, MenuItem* item, int& index, int key)
{
	Menu* subMenu = item->Submenu();
	if (subMenu != nullptr && key == '\r') {
		menu->Hide();
		int offset = sMenuOffset;

		subMenu->Run();
		if (item->Target() != nullptr)
			item->Target()(menu, item);

		sMenuOffset = offset;
		int32 selected;
		if (menu->FindSelected(&selected) != nullptr)
			index = selected;
		menu->Show();
		draw_menu(menu);
		return false;
	}

	if (item->Type() == MENU_ITEM_CHECKBOX) {
		// the model redraws the row (help area cleared) when the mark
		// changes
		item->SetMarked(!item->IsMarked());
		if (item->Target() != nullptr)
			item->Target()(menu, item);
		return false;
	}

	if (key == '\r') {
		if (menu->Type() == MENU_CHOICE && !is_action(item))
			item->SetMarked(true);
		if (item->Target() != nullptr)
			item->Target()(menu, item);
		return true;
	}

	return false;
}


// #pragma mark - countdown


// the row between the items and the help text
int
countdown_row()
{
	return console_height() - 4;
}


// Wipes the whole row, so no characters remain when the next text is shorter, as from 10 to 9
// seconds.
void
clear_countdown()
{
	console_set_color(WHITE, BLACK);
	console_set_cursor(0, countdown_row());
	print_blanks(console_width() - 1);
	console_set_cursor(0, 0);
}


// Counts the menu's timeout down on screen, one second at a time. True with
// the key when one stopped the count, false when the count ran out.
bool
count_down(Menu* menu, int& key)
{
	// A timeout of 5 shows 5 down to 1, each for one second. When the count runs out the last text
	// stays on screen; the caller removes it if the menu remains open.
	for (int32 left = menu->Timeout(); left > 0; left--) {
		char line[80];
		snprintf(line, sizeof(line),
			"Booting in %d seconds, press any key to stop", (int)left);
		clear_countdown();
		print_centered(countdown_row(), line);

		if (console_wait_for_key_timeout(1000000, &key)) {
			clear_countdown();
			return true;
		}
	}
	return false;
}


// #pragma mark - text entry


struct InputField {
	// Belongs to the caller and holds capacity + 1 bytes. Between calls scroll <= cursor <= length
	// <= capacity holds, and the byte at length is the terminator.
	char*	buffer;
	size_t	capacity;		// characters, without the terminator
	size_t	length;
	size_t	cursor;
	// The index of the first character shown; it moves when the text is wider than the field.
	size_t	scroll;
	int		row;
	int		column;
	int		width;

	// Repaints all width columns, text first and blanks for the rest, so deleted characters
	// disappear, and then places the cursor.
	void Draw() const
	{
		console_set_cursor(column, row);
		console_set_color(WHITE, GRAY);
		size_t shown = length > scroll ? length - scroll : 0;
		if (shown > (size_t)width)
			shown = width;
		print_text(buffer + scroll, shown);
		print_blanks(width - (int)shown);
		console_set_cursor(column + (int)(cursor - scroll), row);
	}

	// the cursor stays inside the field; the text moves instead
	void FollowCursor()
	{
		// Keeps cursor - scroll between 0 and width - 1. With a width of 10 and scroll 0, a cursor
		// at 12 moves scroll to 3 and so stands in the last column.
		if (cursor < scroll)
			scroll = cursor;
		else if (cursor - scroll > (size_t)width - 1)
			scroll = cursor - (width - 1);
	}

	void Insert(char c)
	{
		// A full field ignores further characters, which keeps the terminator written below inside
		// the buffer.
		if (length >= capacity)
			return;
		memmove(buffer + cursor + 1, buffer + cursor, length - cursor);
		buffer[cursor++] = c;
		buffer[++length] = '\0';
		FollowCursor();
	}

	void Backspace()
	{
		if (cursor == 0)
			return;
		// At the left edge the text scrolls back first. Otherwise the cursor would drop below
		// scroll and their unsigned difference would wrap.
		if (cursor == scroll && scroll > 0)
			scroll--;
		memmove(buffer + cursor - 1, buffer + cursor, length - cursor);
		cursor--;
		buffer[--length] = '\0';
	}
};

}	// namespace


// Redraws a single item after a change. A hidden menu is not touched, since another screen may be
// showing; it is painted in full when it is shown again.
void
platform_generic_update_text_menu_item(Menu* menu, MenuItem* item)
{
	if (menu == nullptr || menu->IsHidden())
		return;

	int index = menu->IndexOf(item);
	if (index >= 0)
		print_item_at(index, item, true);
}


// Runs a menu until it is left. Each round takes one key, tries it as navigation, then as
// activation, Escape and finally a shortcut. Submenus come back into this function through
// invoke_item().
void
platform_generic_run_text_menu(Menu* menu)
{
	sMenuOffset = 0;
	// Called before the first drawing, so changes the menu makes on being entered are already on
	// screen.
	menu->Entered();
	menu->Show();
	draw_menu(menu);

	int32 selected;
	if (menu->FindSelected(&selected) == nullptr) {
		selected = 0;
		if (MenuItem* item = menu->ItemAt(0))
			item->Select(true);
	}
	int index = selected;
	make_item_visible(menu, index);

	// a key that stops the countdown is handled like any other
	int key = 0;
	bool havePressedKey = false;
	bool leave = false;
	if (menu->Timeout() > 0) {
		havePressedKey = count_down(menu, key);
		// The countdown runs once: with the timeout cleared, entering the menu again waits for a
		// key.
		menu->SetTimeout(-1);
		// Running out acts like Enter on the current item. If that does not leave the menu, the
		// normal key loop goes on.
		if (!havePressedKey) {
			MenuItem* item = menu->ItemAt(index);
			leave = item != nullptr && is_selectable(item)
				&& invoke_item(menu, item, index, '\r');
			if (!leave)
				clear_countdown();
		}
	}

	while (!leave) {
		if (!havePressedKey)
			key = console_wait_for_key();
		havePressedKey = false;
		MenuItem* item = menu->ItemAt(index);

		int next = navigate(menu, index, key);
		if (next != -2) {
			MenuItem* nextItem = menu->ItemAt(next);
			// With nothing selectable, navigate() gives -1 or the item count, and the missing item
			// turns that into no move.
			if (item == nullptr || nextItem == nullptr || next == index)
				continue;
			nextItem->Select(true);
			index = next;
			make_item_visible(menu, index);
			continue;
		}

		if (key == '\r' || key == ' ') {
			if (item != nullptr && invoke_item(menu, item, index, key))
				break;
			continue;
		}

		// The main menu has no parent to go back to, so Escape is ignored there.
		if (key == kKeyEscape && menu->Type() != MENU_MAIN)
			break;

		// shortcuts are characters; other key codes would alias them
		if (key <= 0 || key > 0xff)
			continue;

		// The menu's own shortcuts win over those of its items. An item's shortcut acts like Enter
		// on it.
		if (shortcut_hook function = menu->FindShortcut((char)key)) {
			function((char)key);
			continue;
		}

		if (MenuItem* shortcutItem = menu->FindItemByShortcut((char)key)) {
			if (invoke_item(menu, shortcutItem, index, '\r'))
				break;
		}
	}

	menu->Hide();
	menu->Exited();
}


// Edits a line of text in the item's own row. Returns the length on Enter; 0 also stands for a
// cancelled entry, an unusable buffer, an item outside the window or no room for the field, and
// the buffer, if there is one, is then empty.
size_t
platform_generic_get_user_input_text(Menu* menu, MenuItem* item, char* buffer,
	size_t bufferSize)
{
	if (buffer == nullptr || bufferSize == 0)
		return 0;
	memset(buffer, 0, bufferSize);

	int index = menu->IndexOf(item);
	int row = index - sMenuOffset;
	if (index < 0 || row < 0 || row >= visible_rows())
		return 0;
	row += kFirstLine;

	const char* label = item->Label() != nullptr ? item->Label() : "";
	InputField field = {};
	field.buffer = buffer;
	field.capacity = bufferSize - 1;
	field.row = row;
	// 11 blanks, the label and the two characters of ": ". In 80 columns a label of 4 characters
	// puts the field at column 17 with a width of 62, ending in column 78.
	field.column = 13 + strlen(label);
	// the field ends in column W - 2
	field.width = console_width() - 1 - field.column;
	if (field.width < 1)
		return 0;

	console_set_cursor(0, row);
	console_set_color(WHITE, GRAY);
	print_blanks(console_width());
	console_set_cursor(0, row);
	console_set_color(WHITE, BLACK);
	print_blanks(11);
	printf("%s: ", label);

	console_show_cursor();
	field.Draw();

	size_t result = 0;
	while (true) {
		int key = console_wait_for_key();
		if (key == '\r') {
			result = field.length;
			break;
		}
		if (key == kKeyEscape) {
			// Escape discards what was typed, so the caller cannot take it for a result.
			memset(buffer, 0, bufferSize);
			break;
		}

		if (key == '\b') {
			field.Backspace();
		} else if (key == kKeyLeft) {
			if (field.cursor > 0) {
				field.cursor--;
				field.FollowCursor();
			}
		} else if (key == kKeyRight) {
			if (field.cursor < field.length) {
				field.cursor++;
				field.FollowCursor();
			}
		} else if (key >= 0x20 && key <= 0xff && key != 0x7f) {
			field.Insert((char)key);
		} else
			continue;

		field.Draw();
	}

	console_hide_cursor();
	// The field has overwritten the item's row, so the menu is painted again.
	draw_menu(menu);
	return result;
}
