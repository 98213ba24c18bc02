/*
 * The text screen behind the firmware substitute's console: a grid of cells
 * (character and text attribute) that OutputString writes at the cursor, as
 * a firmware console does. Tests read back what was drawn where, in which
 * colours, and where the cursor is.
 *
 * Writing follows the console's rules: a carriage return goes to column 0,
 * a line feed one row down, a backspace one column left; a character in the
 * last column moves the cursor to the start of the next row, and moving
 * below the last row scrolls the screen up by one row.
 */
#ifndef KAVRO_FAKEFW_FAKE_SCREEN_H
#define KAVRO_FAKEFW_FAKE_SCREEN_H

#include <string>
#include <vector>

class FakeScreen {
public:
	FakeScreen(int columns = 80, int rows = 25);

	// a new size; the screen is blank afterwards
	void Resize(int columns, int rows);
	void Clear(int attribute);
	// false when the position lies outside the screen
	bool SetCursor(int column, int row);
	void Write(const std::u16string& text, int attribute);

	int Columns() const { return fColumns; }
	int Rows() const { return fRows; }
	int CursorColumn() const { return fCursorColumn; }
	int CursorRow() const { return fCursorRow; }
	int Scrolls() const { return fScrolls; }

	char16_t CharAt(int column, int row) const;
	int AttributeAt(int column, int row) const;
	int ForegroundAt(int column, int row) const
		{ return AttributeAt(column, row) & 0x0f; }
	int BackgroundAt(int column, int row) const
		{ return (AttributeAt(column, row) >> 4) & 0x0f; }

	// the characters of a row (or of part of it), each cut to its low byte
	std::string Row(int row) const;
	std::string Text(int column, int row, int length) const;
	// the row without trailing blanks
	std::string TrimmedRow(int row) const;
	// every row, trimmed, one per line: for failure messages
	std::string Dump() const;

private:
	struct Cell {
		char16_t	character;
		int			attribute;
	};

	void _NewLine();
	const Cell* _CellAt(int column, int row) const;

	int					fColumns;
	int					fRows;
	std::vector<Cell>	fCells;
	int					fCursorColumn = 0;
	int					fCursorRow = 0;
	int					fClearAttribute = 0x07;
	int					fScrolls = 0;
};

#endif
