// Writes flat messages made by the loader's own KMessage, one file each,
// as seeds for the kmessage fuzz target.
#include <support/KMessage.h>

#include <stdio.h>

#include <string>

#include "fuzz_loader.h"

using VPrivate::KMessage;
using VPrivate::KMessageField;

namespace {

// Returns true only when all ContentSize() bytes were written and the file also closed without
// error; an existing file of that name is overwritten.
bool
write_message(const std::string& directory, const char* name,
	const KMessage& message)
{
	std::string path = directory + "/" + name;
	FILE* file = fopen(path.c_str(), "wb");
	if (file == nullptr)
		return false;
	size_t size = message.ContentSize();
	bool written = fwrite(message.Buffer(), 1, size, file) == size;
	// fclose() comes first so that the file is closed even after a short write; it can also report
	// buffered data that could not be flushed.
	return fclose(file) == 0 && written;
}

}	// namespace


int
main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: kmessage_seeds DIRECTORY\n");
		return 2;
	}
	std::string directory = argv[1];
	bool ok = true;

	// The messages live in the inner block so that they are destroyed before Finish() resets the
	// loader.
	FuzzRun run(false, false);
	{
		KMessage empty(0);
		// The &= keeps an earlier failure without skipping the later files, so one bad write still
		// leaves the other seeds and makes the exit status 1.
		ok &= write_message(directory, "empty", empty);

		// what a boot volume message holds
		KMessage boot(0x626f6f74);
		boot.AddInt32("boot method", 0);
		boot.AddBool("booted from image", false);
		boot.AddInt64("partition offset", 1048576);
		boot.AddBool("packaged", true);
		boot.AddString("packages state", "state_2024");
		const char identifier[] = "disk identifier bytes....";
		// sizeof counts the terminating null, so 26 bytes are stored for the 25 visible
		// characters.
		boot.AddData("disk identifier", 0x52415754, identifier, sizeof(identifier),
			false);
		ok &= write_message(directory, "boot-volume", boot);

		// every type, repeated fields, fixed and variable elements
		KMessage all(42);
		all.AddInt8("byte", -1);
		all.AddInt16("short", 300);
		all.AddInt32("long", -2);
		all.AddInt64("llong", 1LL << 40);
		all.AddInt64("llong", 2);
		all.AddString("name", "first");
		all.AddString("name", "second, longer");
		all.AddData("var", 0x54455354, "abc", 3, false);
		all.AddData("var", 0x54455354, "de", 2, false);
		// Three elements of 3, 2 and 0 bytes under one name, so the seed covers both differing
		// lengths and an empty element.
		all.AddData("var", 0x54455354, "", 0, false);
		KMessageField field;
		// The field is created without elements; the loop then appends the values 0 to 4 as 4 raw
		// bytes each.
		if (all.AddField("fixed", 0x46495844, 4, &field) == V_OK) {
			for (int32 i = 0; i < 5; i++)
				field.AddElement(&i, 4);
		}
		ok &= write_message(directory, "all-types", all);

		KMessage many(7);
		char name[32];
		for (int i = 0; i < 40; i++) {
			snprintf(name, sizeof(name), "field %d", i);
			many.AddInt32(name, i);
		}
		ok &= write_message(directory, "many-fields", many);
	}
	run.Finish();
	return ok ? 0 : 1;
}
