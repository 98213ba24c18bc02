/*
 * The driver settings parser: turns a text into a tree of parameters, in
 * place. Words are cut out of the text by writing NULs behind them.
 */
#include "driver_settings_private.h"

#include <ctype.h>
#include <stdlib.h>

namespace {

// blocks below the top level that may nest in each other
const int32 kMaxNestingLevel = 8;

// what get_word reports besides an error
enum {
	kWordEndsParameter = 0,	// a word; the parameter ends here
	kWordMoreValues = 1,	// a word; another value follows on its line
	kNoWord = 2				// at '}' or at the end of the text
};

// how '=' is treated
enum {
	kNameMode = 0,			// ends the word
	kFirstValueMode = 1,	// skipped in front of the word, ends it
	kValueMode = 2			// an ordinary character
};


bool
is_blank(char c)
{
	return c == ' ' || c == '\t';
}


void
skip_separators(char*& pos, int32 mode, bool allowNewLine)
{
	while (true) {
		char c = *pos;
		if (mode == kFirstValueMode && c == '=') {
			pos++;
		} else if (!allowNewLine) {
			if (!is_blank(c))
				return;
			pos++;
		} else if (isspace((unsigned char)c) || c == ';') {
			pos++;
		} else if (c == '#') {
			while (*pos != '\0' && *pos != '\n')
				pos++;
			if (*pos == '\n')
				pos++;
		} else
			return;
	}
}


// removes the backslashes of a word, keeping what each one escaped
void
unescape(char* word)
{
	char* out = word;
	for (char* in = word; *in != '\0'; in++) {
		if (*in == '\\' && in[1] != '\0')
			in++;
		*out++ = *in;
	}
	*out = '\0';
}


// Reads one word at pos, terminates it in place and moves pos behind it.
status_code
get_word(char*& pos, char** _word, int32 mode, bool allowNewLine)
{
	skip_separators(pos, mode, allowNewLine);
	if (*pos == '}' || *pos == '\0')
		return kNoWord;

	char quote = 0;
	if (*pos == '"' || *pos == '\'')
		quote = *pos++;

	char* word = pos;
	while (true) {
		char c = *pos;
		if (c == '\0') {
			if (quote != 0)
				return V_BAD_DATA;
			break;
		}
		if (c == '\\') {
			if (pos[1] == '\0')
				return V_BAD_DATA;
			pos += 2;
			continue;
		}
		if (quote != 0 ? c == quote
				: isspace((unsigned char)c) || c == ';'
					|| (c == '=' && mode != kValueMode))
			break;
		pos++;
	}

	char end = *pos;
	*_word = word;
	if (end == '\0') {
		unescape(word);
		return kWordEndsParameter;
	}
	*pos++ = '\0';
	unescape(word);

	// look ahead: does another value follow on this line?
	bool lineEnd = quote == 0 && (end == '\n' || end == ';');
	while (true) {
		char c = *pos;
		if (c == '\n' || c == ';') {
			if (lineEnd)
				return kWordEndsParameter;
			lineEnd = true;
		} else if (!isspace((unsigned char)c))
			break;
		pos++;
	}

	char c = *pos;
	if (c == '\0' || c == '{' || c == '}' || c == '#')
		return kWordEndsParameter;
	return lineEnd ? kWordEndsParameter : kWordMoreValues;
}


template<typename Type>
status_code
append(Type*& array, int32& count, const Type& element)
{
	Type* grown = (Type*)realloc(array, (count + 1) * sizeof(Type));
	if (grown == nullptr)
		return V_NO_MEMORY;
	array = grown;
	array[count++] = element;
	return V_OK;
}


void
free_parameter(driver_parameter& parameter)
{
	free_driver_parameters(parameter.parameters, parameter.parameter_count);
	free(parameter.values);
}


// Reads the values of a parameter whose name said more follows. False in
// *_drop when the line ended without a value where one was announced.
status_code
read_values(char*& pos, driver_parameter& parameter, bool* _drop)
{
	int32 mode = kFirstValueMode;
	status_code result;
	do {
		char* value;
		result = get_word(pos, &value, mode, false);
		if (result < V_OK)
			return result;
		if (result == kNoWord) {
			*_drop = true;
			return V_OK;
		}
		status_code status = append(parameter.values, parameter.value_count,
			value);
		if (status != V_OK)
			return status;
		mode = kValueMode;
	} while (result == kWordMoreValues);

	*_drop = false;
	return V_OK;
}


status_code
parse_parameters(driver_parameter*& parameters, int32& count, char*& pos,
	int32 level)
{
	if (level > kMaxNestingLevel)
		return V_LINK_LIMIT;

	// every pass consumes at least one character or ends the block
	while (true) {
		char* name;
		status_code result = get_word(pos, &name, kNameMode, true);
		if (result < V_OK)
			return result;

		if (result != kNoWord) {
			driver_parameter parameter = { name, 0, nullptr, 0, nullptr };
			bool drop = false;
			status_code status = V_OK;
			if (result == kWordMoreValues)
				status = read_values(pos, parameter, &drop);
			if (status == V_OK && !drop)
				status = append(parameters, count, parameter);
			if (status != V_OK || drop)
				free_parameter(parameter);
			if (status != V_OK)
				return status;

			if (!drop && *pos == '{') {
				pos++;
				driver_parameter& added = parameters[count - 1];
				status = parse_parameters(added.parameters,
					added.parameter_count, pos, level + 1);
				if (status != V_OK)
					return status;
			}
		}

		if (*pos == '}') {
			if (level == 0)
				return V_ERROR;
			pos++;
			return V_OK;
		}
		if (*pos == '\0')
			return level == 0 ? V_OK : V_ERROR;
	}
}

}	// namespace


void
free_driver_parameters(driver_parameter* parameters, int32 count)
{
	for (int32 i = count - 1; i >= 0; i--)
		free_parameter(parameters[i]);
	free(parameters);
}


status_code
parse_driver_settings_text(char* text, driver_settings* settings)
{
	settings->parameters = nullptr;
	settings->parameter_count = 0;

	char* pos = text;
	status_code status = parse_parameters(settings->parameters,
		settings->parameter_count, pos, 0);
	if (status != V_OK) {
		free_driver_parameters(settings->parameters,
			settings->parameter_count);
		settings->parameters = nullptr;
		settings->parameter_count = 0;
	}
	return status;
}
