/*
 * The pager. It keeps no index of the line offsets: the text is measured in
 * display lines from its start, and a jump walks there again.
 */
#include <boot/pager.h>

#include <boot/console.h>
#include <stdio.h>

namespace {

const size_t kLineBufferSize = 256;


// Reads the display line at offset into buffer, at most maxLength
// characters; answers how far the next line starts (the line feed that
// ends a line is passed over), 0 at the end of the text.
size_t
next_line(const PagerTextSource& source, size_t maxLength, size_t offset,
	char* buffer)
{
	size_t bytesRead = source.Read(offset, buffer, kLineBufferSize - 1);
	if (bytesRead == 0)
		return 0;
	if (bytesRead > kLineBufferSize - 1)
		bytesRead = kLineBufferSize - 1;

	buffer[bytesRead] = '\0';
	for (size_t i = 0; i < bytesRead; i++) {
		if (buffer[i] == '\0')
			buffer[i] = ' ';
	}

	size_t length = 0;
	while (length < bytesRead && buffer[length] != '\n')
		length++;
	if (length > maxLength)
		length = maxLength;

	for (size_t i = 0; i < length; i++) {
		unsigned char c = buffer[i];
		if (c < 0x20 || c > 0x7e)
			buffer[i] = '.';
	}

	bool lineFeed = buffer[length] == '\n';
	buffer[length] = '\0';
	return lineFeed ? length + 1 : length;
}


size_t
count_lines(const PagerTextSource& source, size_t width)
{
	char buffer[kLineBufferSize];
	size_t count = 0;
	size_t offset = 0;
	while (size_t advance = next_line(source, width, offset, buffer)) {
		offset += advance;
		count++;
	}
	return count;
}


size_t
offset_of_line(const PagerTextSource& source, size_t width, size_t line)
{
	char buffer[kLineBufferSize];
	size_t offset = 0;
	for (size_t i = 0; i < line; i++) {
		size_t advance = next_line(source, width, offset, buffer);
		if (advance == 0)
			break;
		offset += advance;
	}
	return offset;
}


void
draw_page(const PagerTextSource& source, size_t width, int height,
	size_t topLine, size_t offset, size_t lineCount)
{
	console_clear_screen();

	char buffer[kLineBufferSize];
	for (int row = 0; row < height - 1; row++) {
		size_t advance = next_line(source, width, offset, buffer);
		if (advance == 0)
			break;
		// no line break after the line: a line as wide as the screen
		// already moves the cursor on, and a further line feed in the next
		// to last row would scroll the page
		console_set_cursor(0, row);
		printf("%s", buffer);
		offset += advance;
	}

	size_t lastLine = topLine + height - 2;
	if (lineCount == 0)
		lastLine = 0;
	else if (lastLine > lineCount - 1)
		lastLine = lineCount - 1;
	// a text without lines is all shown
	size_t percent = lineCount > 0 ? (lastLine + 1) * 100 / lineCount : 100;

	console_set_cursor(0, height - 1);
	console_set_color(BLACK, GRAY);
	printf("%lu - %lu  %lu%%", (unsigned long)topLine,
		(unsigned long)lastLine, (unsigned long)percent);
	console_set_color(WHITE, BLACK);
}

}	// namespace


PagerTextSource::~PagerTextSource()
{
}


void
pager(const PagerTextSource& source)
{
	console_set_cursor(0, 0);
	int width = console_width();
	int height = console_height();
	if (width <= 0 || height <= 1)
		return;

	size_t lineCount = count_lines(source, width);
	int64 page = height - 1;
	int64 topLine = 0;
	size_t offset = 0;

	while (true) {
		draw_page(source, width, height, topLine, offset, lineCount);

		int64 newTopLine;
		while (true) {
			int key = console_wait_for_key();
			switch (key) {
				case kKeyEscape:
				case 'q':
				case 'Q':
					return;
				case kKeyUp:
					newTopLine = topLine - 1;
					break;
				case kKeyDown:
				case '\r':
					newTopLine = topLine + 1;
					break;
				case kKeyPageUp:
					newTopLine = topLine - page;
					break;
				case kKeyPageDown:
					newTopLine = topLine + page;
					break;
				case kKeyHome:
					newTopLine = 0;
					break;
				case kKeyEnd:
					newTopLine = lineCount;
					break;
				default:
					newTopLine = topLine;
					break;
			}

			if (newTopLine > (int64)lineCount - page)
				newTopLine = (int64)lineCount - page;
			if (newTopLine < 0)
				newTopLine = 0;
			if (newTopLine != topLine)
				break;
		}

		topLine = newTopLine;
		offset = offset_of_line(source, width, topLine);
	}
}
