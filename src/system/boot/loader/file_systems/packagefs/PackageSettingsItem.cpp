/*
 * Reads the package settings file and turns the block for one package into a lookup tree of
 * blacklisted paths. Load finds the block, Init walks its lists, and AddEntry splits each path
 * into components, creating those that FindEntry does not know yet. The tree has no child lists:
 * each entry points to its parent, and going down a level means a hash lookup with the parent and
 * the next name. The table doubles as it fills, while the entries stay at their addresses.
 */
#include "PackageFS.h"

#include <boot/driver_settings.h>
#include <fcntl.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace PackageFS {

namespace {

// Must be a power of two; doubling keeps it one.
const size_t kInitialTableSize = 8;

size_t
hash_name(const char* name, size_t length)
{
	// FNV-1a
	uint64 hash = 14695981039346656037ull;
	for (size_t i = 0; i < length; i++) {
		hash ^= (uint8)name[i];
		hash *= 1099511628211ull;
	}
	return (size_t)hash;
}

}	// namespace


PackageSettingsItem::PackageSettingsItem()
	:
	fTable(nullptr),
	fTableSize(0),
	fEntryCount(0)
{
}


PackageSettingsItem::~PackageSettingsItem()
{
	// Before a successful Init the size is 0, so the null table is not read.
	for (size_t i = 0; i < fTableSize; i++) {
		Entry* entry = fTable[i];
		while (entry != nullptr) {
			Entry* next = entry->hashNext;
			free(entry->name);
			delete entry;
			entry = next;
		}
	}
	free(fTable);
}


PackageSettingsItem*
PackageSettingsItem::Load(::Directory* systemDirectory, const char* name)
{
	int fd = open_from(systemDirectory, "settings/packages", O_RDONLY);
	if (fd < 0)
		return nullptr;

	void* handle = load_driver_settings_file(fd);
	close(fd);
	if (handle == nullptr)
		return nullptr;

	PackageSettingsItem* item = nullptr;
	const driver_settings* settings = get_driver_settings(handle);
	for (int32 i = 0; settings != nullptr && i < settings->parameter_count;
			i++) {
		const driver_parameter& parameter = settings->parameters[i];
		// The value count is tested before values[0] is read.
		if (strcmp(parameter.name, "Package") != 0
			|| parameter.value_count < 1
			|| strcmp(parameter.values[0], name) != 0)
			continue;

		item = new(std::nothrow) PackageSettingsItem;
		if (item != nullptr && item->Init(parameter) != V_OK) {
			delete item;
			item = nullptr;
		}
		// Only the first block for this package counts; later ones are not merged in.
		break;
	}

	// The item outlives the settings because its entries hold their own copies of the names.
	unload_driver_settings(handle);
	return item;
}


status_code
PackageSettingsItem::Init(const driver_parameter& parameter)
{
	fTable = (Entry**)calloc(kInitialTableSize, sizeof(Entry*));
	if (fTable == nullptr)
		return V_NO_MEMORY;
	fTableSize = kInitialTableSize;

	for (int32 i = 0; i < parameter.parameter_count; i++) {
		const driver_parameter& blacklist = parameter.parameters[i];
		if (strcmp(blacklist.name, "EntryBlacklist") != 0)
			continue;

		for (int32 k = 0; k < blacklist.parameter_count; k++) {
			Entry* entry;
			status_code status = AddEntry(blacklist.parameters[k].name, entry);
			// Only lack of memory ends the loading. A path without components, such as "/", yields
			// V_BAD_VALUE and is skipped.
			if (status == V_NO_MEMORY)
				return status;
			if (status == V_OK)
				entry->blacklisted = true;
		}
	}
	return V_OK;
}


status_code
PackageSettingsItem::AddEntry(const char* path, Entry*& _entry)
{
	Entry* parent = nullptr;
	Entry* entry = nullptr;
	const char* position = path;
	while (*position != '\0') {
		while (*position == '/')
			position++;
		// trailing slashes name the same entry as the path without them
		if (*position == '\0')
			break;
		const char* end = strchr(position, '/');
		size_t length = end != nullptr ? (size_t)(end - position)
			: strlen(position);

		// Paths share their common start: after "a/b", adding "a/c" finds "a" and creates only
		// "c".
		entry = FindEntry(parent, position, length);
		if (entry == nullptr) {
			entry = new(std::nothrow) Entry;
			if (entry == nullptr)
				return V_NO_MEMORY;
			entry->parent = parent;
			entry->name = strndup(position, length);
			entry->blacklisted = false;
			entry->hashNext = nullptr;
			if (entry->name == nullptr) {
				delete entry;
				return V_NO_MEMORY;
			}
			AddEntry(entry);
		}

		parent = entry;
		position += length;
	}
	if (entry == nullptr)
		return V_BAD_VALUE;

	_entry = entry;
	return V_OK;
}


void
PackageSettingsItem::AddEntry(Entry* entry)
{
	// Grows at about 78 percent. With 8 buckets the limit is 1600: the sixth entry gives 1536 and
	// fits, the seventh gives 1792 and doubles the table. This has to precede _Bucket, whose
	// result depends on the table size.
	if ((fEntryCount + 1) * 256 >= fTableSize * 200)
		_Resize();

	size_t bucket = _Bucket(entry->parent, entry->name, strlen(entry->name));
	entry->hashNext = fTable[bucket];
	fTable[bucket] = entry;
	fEntryCount++;
}


PackageSettingsItem::Entry*
PackageSettingsItem::FindEntry(Entry* parent, const char* name) const
{
	return FindEntry(parent, name, strlen(name));
}


PackageSettingsItem::Entry*
PackageSettingsItem::FindEntry(Entry* parent, const char* name,
	size_t nameLength) const
{
	if (fTableSize == 0)
		return nullptr;

	for (Entry* entry = fTable[_Bucket(parent, name, nameLength)];
			entry != nullptr; entry = entry->hashNext) {
		// The final test keeps "lib" from matching "library". It stays inside the entry's name,
		// since strncmp has just matched nameLength characters.
		if (entry->parent == parent
			&& strncmp(entry->name, name, nameLength) == 0
			&& entry->name[nameLength] == '\0')
			return entry;
	}
	return nullptr;
}


size_t
PackageSettingsItem::_Bucket(Entry* parent, const char* name,
	size_t nameLength) const
{
	// The parent takes part so that equal names in different directories spread out. Dividing by 8
	// drops low address bits that alignment tends to leave equal.
	return (hash_name(name, nameLength) ^ ((addr_t)parent / 8))
		& (fTableSize - 1);
}


void
PackageSettingsItem::_Resize()
{
	size_t newSize = fTableSize * 2;
	Entry** newTable = (Entry**)calloc(newSize, sizeof(Entry*));
	// without the larger table the chains just grow longer
	if (newTable == nullptr)
		return;

	Entry** oldTable = fTable;
	size_t oldSize = fTableSize;
	// Both members change before the loop, because _Bucket masks with the new size.
	fTable = newTable;
	fTableSize = newSize;
	for (size_t i = 0; i < oldSize; i++) {
		Entry* entry = oldTable[i];
		while (entry != nullptr) {
			// Saved first, as relinking the entry overwrites hashNext.
			Entry* next = entry->hashNext;
			size_t bucket = _Bucket(entry->parent, entry->name,
				strlen(entry->name));
			entry->hashNext = fTable[bucket];
			fTable[bucket] = entry;
			entry = next;
		}
	}
	free(oldTable);
}

}	// namespace PackageFS
