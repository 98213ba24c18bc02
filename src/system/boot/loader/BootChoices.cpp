/* The boot menu's choices, and the safe-mode settings text made of them. */
#include <boot/BootChoices.h>

#include <new>
#include <stdlib.h>
#include <string.h>


BootChoices::BootChoices()
	:
	fKeepSyslogBuffer(true),
	fSavePreviousSyslog(true)
{
}


BootChoices::~BootChoices()
{
	while (SafeModeOption* option = fOptions.RemoveHead()) {
		free(option->text);
		delete option;
	}
}


// Copies exactly length bytes and adds its own terminator, so text need not be terminated. A
// failed allocation leaves fOptions unchanged.
bool
BootChoices::AddOption(const char* text, size_t length)
{
	SafeModeOption* option = new(std::nothrow) SafeModeOption;
	if (option == nullptr)
		return false;
	option->text = (char*)malloc(length + 1);
	if (option->text == nullptr) {
		delete option;
		return false;
	}
	memcpy(option->text, text, length);
	option->text[length] = '\0';
	option->length = length;
	fOptions.Add(option);
	return true;
}


// Adds the opening line, one option per path and the closing brace. A failed path does not stop
// the loop, so the brace is still attempted, but the result is then false. An empty blacklist adds
// nothing and succeeds.
bool
BootChoices::AddBlacklistBlock()
{
	if (fBlacklist.IsEmpty())
		return true;

	const char* const start = "EntryBlacklist {";
	bool added = AddOption(start, strlen(start));
	PathBlacklist::Iterator iterator = fBlacklist.GetIterator();
	while (BlacklistedPath* path = iterator.Next())
		added = AddOption(path->Path(), path->Length()) && added;
	return AddOption("}", 1) && added;
}


// Measures first, then copies: options "a" and "bc" need 2 + 3 bytes plus the terminator and give
// "a\nbc\n". The caller must free the result; null means no options or no memory.
char*
BootChoices::RenderSafeModeSettings() const
{
	size_t size = 0;
	for (SafeModeOption* option = fOptions.First(); option != nullptr;
			option = fOptions.GetNext(option))
		size += option->length + 1;
	if (size == 0)
		return nullptr;

	char* text = (char*)malloc(size + 1);
	if (text == nullptr)
		return nullptr;
	char* end = text;
	for (SafeModeOption* option = fOptions.First(); option != nullptr;
			option = fOptions.GetNext(option)) {
		memcpy(end, option->text, option->length);
		end += option->length;
		*end++ = '\n';
	}
	*end = '\0';
	return text;
}
