/*
 * The item rows of a text menu as the firmware screen shows them: the label
 * column of each row, without the padding after the label.
 */
#ifndef KAVRO_TESTS_MENU_ROWS_H
#define KAVRO_TESTS_MENU_ROWS_H

#include <fake_screen.h>

#include <string>
#include <vector>

// the label part of an item row
std::string item_text(const FakeScreen& screen, int index);

// the labels of all rows, up to the last one not empty
std::vector<std::string> item_texts(const FakeScreen& screen);

#endif
