/*
 * Keys for the loader's console_wait_for_key, handed out one at a time: a
 * test lists the keys it presses and, for each, what it expects to see on
 * the screen at the moment the loader asks for that key. Waiting for a key
 * after the last one fails the test (the firmware substitute stops the
 * process, since the loader would wait for ever).
 */
#ifndef KAVRO_TESTS_KEY_SCRIPT_H
#define KAVRO_TESTS_KEY_SCRIPT_H

#include <fake_firmware.h>

#include <functional>
#include <string>
#include <vector>

class MenuItem;

class KeyScript {
public:
	typedef std::function<void(const FakeScreen& screen)> Check;

	explicit KeyScript(FakeFirmware& firmware);
	~KeyScript();

	// key is a loader key code (kKeyUp ..., kKeyEscape, or a character)
	KeyScript& Press(int key, Check before = Check());
	// a string of characters
	KeyScript& Type(const std::string& text);

	size_t Pressed() const { return fNext; }
	size_t Remaining() const { return fKeys.size() - fNext; }

	// the firmware key for a loader key code
	static EFI_INPUT_KEY FirmwareKey(int key);

private:
	struct Entry {
		int		key;
		Check	before;
	};

	static void _Wait(FakeFirmware* firmware);

	FakeFirmware&		fFirmware;
	std::vector<Entry>	fKeys;
	size_t				fNext = 0;
	KeyScript*			fPrevious;
};

// Runs the action of item (of a menu on the screen), pressing 'x' at the
// one key it waits for; the screen at that moment.
std::string run_item_screen(FakeFirmware& firmware, MenuItem* item);

#endif
