/*
 * Reads menu labels off the fake screen row by row and strips the padding spaces behind them.
 */
#include "menu_rows.h"


std::string
item_text(const FakeScreen& screen, int index)
{
	std::string text = screen.Text(11, 8 + index, 59);
	size_t end = text.find_last_not_of(' ');
	return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}


std::vector<std::string>
item_texts(const FakeScreen& screen)
{
	std::vector<std::string> texts;
	for (int index = 0; index < 13; index++)
		texts.push_back(item_text(screen, index));
	// Only trailing empty rows go; one between labels stays, keeping positions equal to row
	// indices.
	while (!texts.empty() && texts.back().empty())
		texts.pop_back();
	return texts;
}
