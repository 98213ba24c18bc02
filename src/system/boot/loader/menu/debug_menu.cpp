/*
 * What the debug menu shows and saves: the loader's own log and the syslog
 * that the previous session left in memory (kernel_args::previous_syslog),
 * paged on screen or written to a FAT volume as SYSLOG<nn>.TXT.
 */
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/menu.h>
#include <boot/pager.h>
#include <boot/partitions.h>
#include <boot/user_menu.h>
#include <boot/console.h>
#include <boot/vfs.h>
#include <fcntl.h>
#include <new>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>
#include <util/ring_buffer.h>

namespace {

// the content type the FAT module gives every FAT volume
const char* const kFatContentType = "FAT32 Filesystem";

const char* const kSaveHelp = "Currently only FAT32 volumes are supported. "
	"Newly plugged in removable devices are only recognized after "
	"rebooting.";

// Numbers run from 0 to 98, so the names go from SYSLOG00.TXT to SYSLOG98.TXT.
const int kMaxSyslogFiles = 99;


// Serves log text straight from the caller's memory, which must outlive the source. The length is
// fixed at construction, so text logged during paging does not show up.
class CurrentLogSource : public PagerTextSource {
public:
	CurrentLogSource(const char* text, size_t length)
		:
		fText(text),
		fLength(length)
	{
	}

	virtual size_t BytesAvailable() const
	{
		return fLength;
	}

	virtual size_t Read(size_t offset, void* buffer, size_t size) const
	{
		// Must come before the subtraction below, which is unsigned and would wrap for an offset
		// past the end. With length 100, offset 90 and size 255 the read is cut to 10 bytes.
		if (offset >= fLength)
			return 0;
		if (size > fLength - offset)
			size = fLength - offset;
		memcpy(buffer, fText + offset, size);
		return size;
	}

private:
	const char*	fText;
	size_t		fLength;
};


// Hands the pager's offsets to ring_buffer_peek(), which counts them from the ring's first
// readable byte and hides the wrap, so the pager sees one continuous text.
class PreviousSyslogSource : public PagerTextSource {
public:
	PreviousSyslogSource(const ring_buffer* ring)
		:
		fRing(ring)
	{
	}

	virtual size_t BytesAvailable() const
	{
		return ring_buffer_readable(fRing);
	}

	virtual size_t Read(size_t offset, void* buffer, size_t size) const
	{
		return ring_buffer_peek(fRing, offset, buffer, size);
	}

private:
	const ring_buffer*	fRing;
};


bool
is_fat_volume(Directory* volume, boot::Partition** _partition)
{
	boot::Partition* partition;
	// Each pointer is tested before the next condition uses it, and *_partition is set only when
	// the answer is true.
	if (gRoot->GetPartitionFor(volume, &partition) != V_OK
		|| partition == nullptr || partition->content_type == nullptr
		|| strcmp(partition->content_type, kFatContentType) != 0)
		return false;
	*_partition = partition;
	return true;
}


void
add_volume_item(Menu* menu, Directory* volume, boot::Partition* partition)
{
	char label[256];
	if (volume->GetName(label, sizeof(label)) != V_OK)
		strlcpy(label, "unnamed", sizeof(label));

	char offset[32];
	char size[32];
	size_t length = strlen(label);
	// Appends behind the name; a long name cuts this part short instead of overrunning the label.
	// The offset and the size need separate buffers because the same call reads both strings.
	snprintf(label + length, sizeof(label) - length,
		" (%s, offset %s, size %s)", partition->content_type,
		size_to_string(partition->offset, offset, sizeof(offset)),
		size_to_string(partition->size, size, sizeof(size)));

	MenuItem* item = new(std::nothrow) MenuItem(label);
	if (item == nullptr)
		return;
	item->SetData(volume);
	item->SetTarget(debug_menu_save_previous_syslog);
	item->SetType(MENU_ITEM_ACTION);
	item->SetHelpText(kSaveHelp);
	menu->AddItem(item);
}


// writes the previous syslog into a new file of the directory; prints what
// happened
void
save_previous_syslog(Directory* directory)
{
	char name[16];
	int number = 0;
	for (; number < kMaxSyslogFiles; number++) {
		snprintf(name, sizeof(name), "SYSLOG%02d.TXT", number);
		Node* node = directory->Lookup(name, false);
		if (node == nullptr)
			break;
		node->Release();
	}
	// The counter reaches the limit only when every name was taken; after a break the free name is
	// still in the buffer.
	if (number == kMaxSyslogFiles) {
		printf("Failed to find an unused name for the syslog file!\n");
		return;
	}

	printf("Writing syslog to file \"%s\" ...\n", name);

	// O_EXCL makes the creation fail if the name exists after all, so an existing file is not
	// overwritten.
	int fd = open_from(directory, name, O_RDWR | O_CREAT | O_EXCL, 0644);
	if (fd < 0) {
		printf("Failed to create syslog file!\n");
		return;
	}

	const ring_buffer* ring = gKernelArgs.previous_syslog;
	iovec vecs[2];
	int32 vecCount = ring_buffer_get_vecs(ring, vecs);
	if (vecCount > 0) {
		ssize_t written = writev(fd, vecs, vecCount);
		// A short write counts as a failure too. The negative case is tested first because the
		// cast would turn it into a huge size.
		if (written < 0 || (size_t)written != ring_buffer_readable(ring)) {
			printf("Failed to write to the syslog file \"%s\"!\n", name);
			close(fd);
			return;
		}
	}

	close(fd);
	printf("Successfully wrote syslog file.\n");
}

}	// namespace


bool
debug_menu_display_current_log(Menu* menu, MenuItem* item)
{
	size_t capacity;
	const char* buffer = platform_debug_get_log_buffer(&capacity);
	if (buffer == nullptr || capacity == 0)
		return true;

	// The capacity is the size of the buffer, not of the text, so the text ends at the first null
	// byte, or at the capacity if there is none. The temporary source lives until pager() returns.
	pager(CurrentLogSource(buffer, strnlen(buffer, capacity)));
	return true;
}


bool
debug_menu_display_previous_syslog(Menu* menu, MenuItem* item)
{
	const ring_buffer* ring = gKernelArgs.previous_syslog;
	if (ring == nullptr)
		return true;

	pager(PreviousSyslogSource(ring));
	return true;
}


bool
debug_menu_save_previous_syslog(Menu* menu, MenuItem* item)
{
	console_clear_screen();

	Directory* directory = (Directory*)item->Data();
	if (directory != nullptr)
		save_previous_syslog(directory);

	// Waiting for a key keeps the printed outcome on screen until the user has read it.
	printf("\nPress any key to continue\n");
	console_wait_for_key();
	return true;
}


Menu*
add_save_debug_syslog_menu()
{
	Menu* menu = new(std::nothrow) Menu(MENU_PLAIN,
		"Save syslog to volume ...");
	if (menu == nullptr)
		return nullptr;

	int32 count = 0;
	void* cookie;
	if (gRoot != nullptr && gRoot->Open(&cookie, O_RDONLY) == V_OK) {
		Node* node;
		while (gRoot->GetNextNode(cookie, &node) == V_OK) {
			Directory* volume = static_cast<Directory*>(node);
			boot::Partition* partition;
			if (!is_fat_volume(volume, &partition))
				continue;
			add_volume_item(menu, volume, partition);
			count++;
		}
		gRoot->Close(cookie);
	}

	if (count == 0) {
		MenuItem* item = new(std::nothrow) MenuItem(
			"No supported volumes found");
		if (item != nullptr) {
			item->SetType(MENU_ITEM_ACTION);
			item->SetHelpText(kSaveHelp);
			item->SetEnabled(false);
			menu->AddItem(item);
		}
	}

	menu->AddSeparatorItem();
	MenuItem* item = new(std::nothrow) MenuItem("Return to debug menu");
	if (item != nullptr) {
		item->SetHelpText(kSaveHelp);
		menu->AddItem(item);
	}
	return menu;
}


char*
size_to_string(int64 size, char* buffer, size_t bufferSize)
{
	static const char* const kPrefixes[] = { "K", "M", "G", "T", "P" };

	if (size < 1024) {
		snprintf(buffer, bufferSize, "%lld %sB", (long long)size, "");
		return buffer;
	}

	int64 quotient = size / 1024;
	int64 remainder = size % 1024;
	size_t prefix = 0;
	// beyond the table the count stays in its largest unit
	while (quotient > 1023 && prefix + 1 < sizeof(kPrefixes)
			/ sizeof(kPrefixes[0])) {
		// Rounds to the nearest whole unit before dividing again. For 5 GiB the quotient goes
		// 5242880, 5120, 5 and the prefix index ends at 2, which prints "5 GB".
		int64 value = remainder >= 512 ? quotient + 1 : quotient;
		quotient = value / 1024;
		remainder = value % 1024;
		prefix++;
	}

	int64 fraction = 0;
	int digits = 0;
	// Smaller quotients get more decimals. 1536 gives quotient 1 and remainder 512, then (512000 +
	// 5) / 1024 / 10 = 50 and "1.50 KB"; 10752 gives "10.5 KB"; from 100 up the fraction is
	// dropped.
	if (quotient < 10) {
		fraction = ((remainder * 1000 + 5) / 1024) / 10;
		digits = 2;
	} else if (quotient < 100) {
		fraction = ((remainder * 1000 + 50) / 1024) / 100;
		digits = 1;
	}

	if (fraction == 0) {
		snprintf(buffer, bufferSize, "%lld %sB", (long long)quotient,
			kPrefixes[prefix]);
	} else {
		// The zero padding matters: a two-digit fraction of 5 must print as .05, not .5.
		snprintf(buffer, bufferSize, "%lld.%0*lld %sB", (long long)quotient,
			digits, (long long)fraction, kPrefixes[prefix]);
	}
	return buffer;
}
