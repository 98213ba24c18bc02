/*
 * Keeps a grid of cells in one row-by-row vector, with a cursor that Write advances and the
 * readers ignore. Writing past the last column or row goes through _NewLine, which moves the
 * cursor down or scrolls. All positioned reads go through _CellAt, so a place outside the grid
 * yields a default instead of a bad index.
 */
#include "fake_screen.h"

#include <cstdio>


FakeScreen::FakeScreen(int columns, int rows)
{
	Resize(columns, rows);
}


void
FakeScreen::Resize(int columns, int rows)
{
	fColumns = columns > 0 ? columns : 0;
	fRows = rows > 0 ? rows : 0;
	Clear(fClearAttribute);
}


void
FakeScreen::Clear(int attribute)
{
	fClearAttribute = attribute;
	fCells.assign((size_t)fColumns * fRows, Cell{ u' ', attribute });
	fCursorColumn = 0;
	fCursorRow = 0;
}


bool
FakeScreen::SetCursor(int column, int row)
{
	if (column < 0 || row < 0 || column >= fColumns || row >= fRows)
		return false;
	fCursorColumn = column;
	fCursorRow = row;
	return true;
}


void
FakeScreen::_NewLine()
{
	if (fCursorRow + 1 < fRows) {
		fCursorRow++;
		return;
	}
	// the screen moves up; the new last row takes the current attribute's
	// background, as a console clears it
	fCells.erase(fCells.begin(), fCells.begin() + fColumns);
	// One row goes and one comes, so the vector keeps its size and the cursor stays on the last
	// row.
	fCells.insert(fCells.end(), fColumns, Cell{ u' ', fClearAttribute });
	fScrolls++;
}


void
FakeScreen::Write(const std::u16string& text, int attribute)
{
	if (fColumns == 0 || fRows == 0)
		return;
	for (char16_t c : text) {
		switch (c) {
			case u'\r':
				fCursorColumn = 0;
				continue;
			case u'\n':
				// Set before _NewLine, which fills a scrolled-in row with it.
				fClearAttribute = attribute;
				_NewLine();
				continue;
			case u'\b':
				if (fCursorColumn > 0)
					fCursorColumn--;
				continue;
		}
		fCells[(size_t)fCursorRow * fColumns + fCursorColumn]
			= Cell{ c, attribute };
		// The wrap is immediate: 80 characters on an 80-column row followed by a line feed move
		// the cursor down two rows.
		if (++fCursorColumn == fColumns) {
			fCursorColumn = 0;
			fClearAttribute = attribute;
			_NewLine();
		}
	}
}


const FakeScreen::Cell*
FakeScreen::_CellAt(int column, int row) const
{
	if (column < 0 || row < 0 || column >= fColumns || row >= fRows)
		return nullptr;
	return &fCells[(size_t)row * fColumns + column];
}


char16_t
FakeScreen::CharAt(int column, int row) const
{
	const Cell* cell = _CellAt(column, row);
	return cell != nullptr ? cell->character : 0;
}


int
FakeScreen::AttributeAt(int column, int row) const
{
	const Cell* cell = _CellAt(column, row);
	// Outside the screen the -1 makes ForegroundAt and BackgroundAt return 15.
	return cell != nullptr ? cell->attribute : -1;
}


std::string
FakeScreen::Text(int column, int row, int length) const
{
	std::string text;
	for (int i = 0; i < length; i++) {
		const Cell* cell = _CellAt(column + i, row);
		// The text ends at the screen's edge, so it can be shorter than length.
		if (cell == nullptr)
			break;
		text += (char)(cell->character & 0xff);
	}
	return text;
}


std::string
FakeScreen::Row(int row) const
{
	return Text(0, row, fColumns);
}


std::string
FakeScreen::TrimmedRow(int row) const
{
	std::string text = Row(row);
	size_t end = text.find_last_not_of(' ');
	return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}


std::string
FakeScreen::Dump() const
{
	std::string text;
	for (int row = 0; row < fRows; row++) {
		char number[16];
		snprintf(number, sizeof(number), "%2d|", row);
		text += number + TrimmedRow(row) + "\n";
	}
	return text;
}
