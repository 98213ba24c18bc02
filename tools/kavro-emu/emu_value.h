/*
 * What kavro-emu reports, as a tree of named values that prints either for
 * people (indented "name: value" lines) or as JSON. Addresses are texts
 * ("0x..."), so that 64-bit kernel addresses survive JSON readers.
 */
#ifndef KAVRO_EMU_EMU_VALUE_H
#define KAVRO_EMU_EMU_VALUE_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

class EmuValue {
public:
	enum Kind { kNull, kBool, kNumber, kString, kObject, kArray };

	EmuValue() = default;
	static EmuValue Bool(bool value);
	static EmuValue Number(int64_t value);
	static EmuValue String(const std::string& value);
	static EmuValue Hex(uint64_t value);
	static EmuValue Object();
	static EmuValue Array();

	// objects keep their members in the order they were added
	EmuValue& Set(const std::string& name, EmuValue value);
	EmuValue& Push(EmuValue value);
	// the member of that name, added as null when missing
	EmuValue& operator[](const std::string& name);

	Kind GetKind() const { return fKind; }
	size_t Count() const { return fItems.size(); }

	std::string Json(int indent = 0) const;
	std::string Text(int indent = 0) const;

private:
	explicit EmuValue(Kind kind) : fKind(kind) {}

	bool _IsScalar() const;
	std::string _Scalar() const;

	Kind										fKind = kNull;
	bool										fBool = false;
	int64_t										fNumber = 0;
	std::string									fString;
	std::vector<std::pair<std::string, EmuValue>>	fItems;
};

#endif
