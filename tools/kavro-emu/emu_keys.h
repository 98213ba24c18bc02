/*
 * Keys for the loader's console: key sequences in the syntax of the QEMU
 * runner's --keys, and the bytes a terminal sends for its keys, both turned
 * into the key strokes a firmware console hands out.
 */
#ifndef KAVRO_EMU_EMU_KEYS_H
#define KAVRO_EMU_EMU_KEYS_H

#include <efi.h>

#include <string>
#include <vector>

// text is typed as it stands; <NAME> is a named key, <NAME*N> N of them,
// <WAIT:SECONDS> a pause (which the simulated clock has no need of), <LT>
// a '<'; a sequence of key names only ("DOWN DOWN ENTER") is those keys.
// False with a message in _error for a bad sequence.
bool emu_parse_keys(const std::string& sequence,
	std::vector<EFI_INPUT_KEY>& keys, std::string& _error);

// the key names, for the help text
std::string emu_key_names();

// Terminal input: the key that the bytes at the start of input stand for
// (an escape sequence, a control character, a character) and how many
// bytes it took; 0 when the bytes are an unfinished escape sequence.
// moreMayFollow: input may still grow (a lone ESC is then unfinished).
size_t emu_terminal_key(const std::string& input, bool moreMayFollow,
	EFI_INPUT_KEY& _key);

#endif
