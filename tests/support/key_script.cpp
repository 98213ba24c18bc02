/*
 * Feeds a scripted list of keys to the loader through the key wait hook of the fake firmware. The
 * hook is a static function, so it finds the active script through sCurrent. Scripts can nest,
 * each remembering the one before it, and must therefore be destroyed in reverse order of
 * creation.
 */
#include "key_script.h"

#include <boot/console.h>
#include <boot/menu.h>
#include <gtest/gtest.h>

#include <iostream>

namespace {

KeyScript* sCurrent = nullptr;

}	// namespace


KeyScript::KeyScript(FakeFirmware& firmware)
	:
	fFirmware(firmware),
	fPrevious(sCurrent)
{
	sCurrent = this;
	fFirmware.SetKeyWaitHook(&KeyScript::_Wait);
}


KeyScript::~KeyScript()
{
	// The outer script takes over again; without one the hook is removed.
	sCurrent = fPrevious;
	fFirmware.SetKeyWaitHook(fPrevious != nullptr ? &KeyScript::_Wait
		: nullptr);
}


KeyScript&
KeyScript::Press(int key, Check before)
{
	fKeys.push_back({ key, before });
	return *this;
}


KeyScript&
KeyScript::Type(const std::string& text)
{
	// The cast keeps characters above 127 from becoming negative key codes.
	for (char c : text)
		Press((unsigned char)c);
	return *this;
}


EFI_INPUT_KEY
KeyScript::FirmwareKey(int key)
{
	EFI_INPUT_KEY firmwareKey = {};
	switch (key) {
		case kKeyUp:		firmwareKey.ScanCode = SCAN_UP; break;
		case kKeyDown:		firmwareKey.ScanCode = SCAN_DOWN; break;
		case kKeyLeft:		firmwareKey.ScanCode = SCAN_LEFT; break;
		case kKeyRight:		firmwareKey.ScanCode = SCAN_RIGHT; break;
		case kKeyPageUp:	firmwareKey.ScanCode = SCAN_PAGE_UP; break;
		case kKeyPageDown:	firmwareKey.ScanCode = SCAN_PAGE_DOWN; break;
		case kKeyHome:		firmwareKey.ScanCode = SCAN_HOME; break;
		case kKeyEnd:		firmwareKey.ScanCode = SCAN_END; break;
		case kKeyEscape:	firmwareKey.ScanCode = SCAN_ESC; break;
		default:			firmwareKey.UnicodeChar = (CHAR16)key; break;
	}
	return firmwareKey;
}


void
KeyScript::_Wait(FakeFirmware* firmware)
{
	KeyScript* script = sCurrent;
	if (script == nullptr || script->fNext >= script->fKeys.size()) {
		// the firmware substitute ends the process next: say why first
		std::cerr << "KeyScript: the loader waits for a key after the last "
			"one; the screen:\n" << firmware->Screen().Dump();
		return;
	}

	// fNext moves on before the check runs, so the trace counts keys from 1 and Remaining() no
	// longer includes this one.
	const Entry& entry = script->fKeys[script->fNext++];
	if (entry.before) {
		SCOPED_TRACE("before key " + std::to_string(script->fNext));
		entry.before(firmware->Screen());
	}
	EFI_INPUT_KEY key = FirmwareKey(entry.key);
	firmware->QueueKey(key.ScanCode, key.UnicodeChar);
}


std::string
run_item_screen(FakeFirmware& firmware, MenuItem* item)
{
	KeyScript keys(firmware);
	std::string screen;
	// The screen is copied while the action waits, before the action can go on and change it.
	keys.Press('x', [&](const FakeScreen& s) { screen = s.Dump(); });
	EXPECT_TRUE(item->Target()(item->GetMenu(), item));
	// Catches an action that returned without waiting for the key.
	EXPECT_EQ(keys.Remaining(), 0u);
	return screen;
}
