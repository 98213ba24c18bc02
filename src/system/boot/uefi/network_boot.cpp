/*
 * A network start: which server and directory the loader came from, the
 * optional text file beside it, the archive's transfer and check, and the
 * device the boot volume search mounts it from.
 *
 * The text file "kavro-netboot.txt" holds lines "archive NAME" (a file of
 * the same server, relative to the loader's directory, fetched the same
 * way as the loader) or "archive http://HOST[:PORT]/PATH" (fetched with the
 * firmware's HTTP protocol); "#" starts a comment line. The last archive
 * line counts.
 */
#include "network.h"

#include <boot/BootVolume.h>
#include <ctype.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <support/KMessage.h>
#include <zlib.h>
#include <support/zlib_memory.h>

#include "cpu.h"
#include "efi_platform.h"

namespace {

EFI_GUID kLoadedImageGUID = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID kDevicePathGUID = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID kPxeGUID = EFI_PXE_BASE_CODE_PROTOCOL_GUID;

// paths, URLs and names: what a DHCP boot file name or a URI node holds
const size_t kMaxLocation = 1024;
// the inflated archive passes through this much memory at a time
const size_t kCheckChunk = 64 * 1024;
// gzip decoding with its header and trailer (zlib's window bits + 16)
const int kGzipWindowBits = 15 + 16;


enum network_kind {
	NETWORK_TFTP,
	NETWORK_HTTP
};

// where the loader came from
struct network_start {
	EFI_HANDLE			handle;
	EFI_DEVICE_PATH*	path;
	network_kind		kind;
	// TFTP: the server and the loader's directory on it ("" or ".../");
	// HTTP: the loader's URL up to and with its last "/"
	EFI_IP_ADDRESS		server;
	char				directory[kMaxLocation];
};

// what is to be fetched
struct network_source {
	network_kind		kind;
	// as the user wrote it, for the messages
	char				name[kMaxLocation];
	// the TFTP path or the URL
	char				location[kMaxLocation];
};


const uint8 kNetworkSubtypes[] = {
	EFI_DEVICE_PATH_SUBTYPE_MAC, EFI_DEVICE_PATH_SUBTYPE_IPV4,
	EFI_DEVICE_PATH_SUBTYPE_IPV6, EFI_DEVICE_PATH_SUBTYPE_URI
};


// on the screen and in the log
void
say(const char* text)
{
	printf("%s\n", text);
	dprintf("%s\n", text);
}


bool
is_network_node(const EFI_DEVICE_PATH* node)
{
	if (efi_device_path_type(node) != EFI_DEVICE_PATH_TYPE_MESSAGING)
		return false;
	for (uint8 subtype : kNetworkSubtypes) {
		if (node->SubType == subtype)
			return true;
	}
	return false;
}


// the URI node's text (not terminated in the path), or null
const char*
uri_of(const EFI_DEVICE_PATH* path, size_t* _length)
{
	for (const EFI_DEVICE_PATH* node = path; !efi_device_path_is_end(node);
			node = efi_device_path_next(node)) {
		if (efi_device_path_type(node) == EFI_DEVICE_PATH_TYPE_MESSAGING
			&& node->SubType == EFI_DEVICE_PATH_SUBTYPE_URI) {
			*_length = efi_device_path_node_length(node)
				- sizeof(EFI_DEVICE_PATH);
			return (const char*)(node + 1);
		}
	}
	return nullptr;
}


// text up to and with its last "/" into directory ("" without one)
bool
set_directory(char* directory, const char* text, size_t length)
{
	size_t end = 0;
	for (size_t i = 0; i < length; i++) {
		if (text[i] == '\0')
			break;
		if (text[i] == '/')
			end = i + 1;
	}
	if (end >= kMaxLocation)
		return false;
	memcpy(directory, text, end);
	directory[end] = '\0';
	return true;
}


// V_OK: a network start, described in start; V_ENTRY_NOT_FOUND: none
status_code
find_network_start(network_start& start)
{
	EFI_LOADED_IMAGE* loadedImage;
	if (kBootServices->HandleProtocol(kImage, &kLoadedImageGUID,
			(void**)&loadedImage) != EFI_SUCCESS || loadedImage == nullptr)
		return V_ENTRY_NOT_FOUND;

	EFI_DEVICE_PATH* path;
	if (kBootServices->HandleProtocol(loadedImage->DeviceHandle,
			&kDevicePathGUID, (void**)&path) != EFI_SUCCESS
		|| efi_device_path_length(path) == 0)
		return V_ENTRY_NOT_FOUND;

	bool network = false;
	for (const EFI_DEVICE_PATH* node = path; !efi_device_path_is_end(node);
			node = efi_device_path_next(node)) {
		if (is_network_node(node))
			network = true;
	}
	if (!network)
		return V_ENTRY_NOT_FOUND;

	start.handle = loadedImage->DeviceHandle;
	start.path = path;

	// HTTP boot names the loader by a URI node
	size_t uriLength = 0;
	const char* uri = uri_of(path, &uriLength);
	if (uri != nullptr && uriLength > 0 && uri[0] != '\0') {
		start.kind = NETWORK_HTTP;
		if (!set_directory(start.directory, uri, uriLength)) {
			say("network: the loader's URI is too long");
			return V_NAME_TOO_LONG;
		}
		dprintf("network: started over HTTP from %s\n", start.directory);
		return V_OK;
	}

	EFI_PXE_BASE_CODE_PROTOCOL* pxe;
	if (kBootServices->HandleProtocol(start.handle, &kPxeGUID, (void**)&pxe)
			!= EFI_SUCCESS || pxe == nullptr) {
		say("network: started over the network, but neither a PXE base code "
			"nor a URI says from where");
		return V_NOT_SUPPORTED;
	}
	char bootFile[kMaxLocation];
	if (!tftp_boot_file(pxe, bootFile, sizeof(bootFile), &start.server)) {
		say("network: the PXE base code names no boot file and server");
		return V_NOT_SUPPORTED;
	}
	start.kind = NETWORK_TFTP;
	set_directory(start.directory, bootFile, strlen(bootFile));
	if (pxe->Mode->UsingIpv6) {
		dprintf("network: started over TFTP as \"%s\" (IPv6)\n", bootFile);
		return V_OK;
	}
	const uint8* ip = start.server.v4.Addr;
	dprintf("network: started over TFTP as \"%s\" from %u.%u.%u.%u\n",
		bootFile, ip[0], ip[1], ip[2], ip[3]);
	return V_OK;
}


bool
join(char* target, const char* first, const char* second)
{
	size_t length = strlcpy(target, first, kMaxLocation);
	if (length >= kMaxLocation)
		return false;
	return strlcat(target, second, kMaxLocation) < kMaxLocation;
}


// name fetched the way the loader was
bool
beside_loader(const network_start& start, const char* name,
	network_source& source)
{
	source.kind = start.kind;
	if (strlcpy(source.name, name, sizeof(source.name)) >= sizeof(source.name))
		return false;
	// a path from the server's root stays as it is
	if (name[0] == '/' && start.kind == NETWORK_TFTP)
		return strlcpy(source.location, name, kMaxLocation) < kMaxLocation;
	return join(source.location, start.directory, name);
}


// "http://HOST[:PORT]/PATH"
bool
is_http_url(const char* text)
{
	if (strncmp(text, "http://", 7) != 0)
		return false;
	const char* host = text + 7;
	const char* end = host;
	while (*end != '\0' && *end != '/' && *end != ':')
		end++;
	if (end == host)
		return false;
	if (*end == ':') {
		const char* digits = end + 1;
		uint32 port = 0;
		for (end = digits; isdigit((unsigned char)*end); end++) {
			port = port * 10 + (*end - '0');
			if (port > 65535)
				return false;
		}
		if (end == digits || port == 0)
			return false;
	}
	return *end == '/' && end[1] != '\0';
}


bool
is_printable(const char* text, size_t length)
{
	for (size_t i = 0; i < length; i++) {
		unsigned char c = text[i];
		if (c < 0x20 || c == 0x7f)
			return false;
	}
	return true;
}


// The archive the text file names, into source (which keeps the default
// when no line names one). Bad lines are logged and skipped.
void
parse_settings(const network_start& start, const char* text, size_t size,
	network_source& source)
{
	int32 lineNumber = 0;
	size_t offset = 0;
	while (offset < size) {
		lineNumber++;
		const char* line = text + offset;
		const char* newline = (const char*)memchr(line, '\n', size - offset);
		size_t length = newline != nullptr ? newline - line : size - offset;
		offset += length + 1;
		if (length > 0 && line[length - 1] == '\r')
			length--;

		// words: the keyword and its value
		size_t i = 0;
		while (i < length && (line[i] == ' ' || line[i] == '\t'))
			i++;
		if (i == length || line[i] == '#')
			continue;

		const char* problem = nullptr;
		char words[2][kMaxLocation];
		int32 wordCount = 0;
		while (i < length && problem == nullptr) {
			size_t begin = i;
			while (i < length && line[i] != ' ' && line[i] != '\t')
				i++;
			if (wordCount == 2)
				problem = "more than one value";
			else if (i - begin >= kMaxLocation)
				problem = "too long";
			else if (!is_printable(line + begin, i - begin))
				problem = "control characters";
			else {
				memcpy(words[wordCount], line + begin, i - begin);
				words[wordCount][i - begin] = '\0';
				wordCount++;
			}
			while (i < length && (line[i] == ' ' || line[i] == '\t'))
				i++;
		}

		network_source candidate;
		if (problem == nullptr && strcmp(words[0], "archive") != 0)
			problem = "unknown keyword";
		else if (problem == nullptr && wordCount < 2)
			problem = "archive without a name";
		else if (problem == nullptr && strstr(words[1], "://") != nullptr) {
			if (!is_http_url(words[1]))
				problem = "not an http://HOST[:PORT]/PATH URL";
			else {
				candidate.kind = NETWORK_HTTP;
				strlcpy(candidate.name, words[1], sizeof(candidate.name));
				strlcpy(candidate.location, words[1],
					sizeof(candidate.location));
			}
		} else if (problem == nullptr && !beside_loader(start, words[1],
				candidate))
			problem = "too long";

		if (problem != nullptr) {
			dprintf("network: %s: line %d: %s, skipped\n",
				NETWORK_SETTINGS_FILE, (int)lineNumber, problem);
			continue;
		}
		source = candidate;
	}
}


status_code
fetch(const network_start& start, const network_source& source,
	NetworkBuffer& buffer, NetworkProgress& progress, uint64 limit)
{
	network_transfer transfer;
	transfer.path = source.location;
	transfer.limit = limit;
	transfer.buffer = &buffer;
	transfer.progress = &progress;

	if (source.kind == NETWORK_HTTP)
		return http_fetch(start.handle, start.path, transfer);
	if (start.kind != NETWORK_TFTP)
		return V_NOT_SUPPORTED;
	return tftp_fetch(start.handle, start.server, transfer);
}


void
report_failure(const char* name, status_code status, uint64 bytes)
{
	char text[kMaxLocation + 100];
	switch (status) {
		case V_ENTRY_NOT_FOUND:
			snprintf(text, sizeof(text), "network: %s: not found on the server",
				name);
			break;
		case V_PERMISSION_DENIED:
			snprintf(text, sizeof(text), "network: %s: refused by the server",
				name);
			break;
		case V_PARTIAL_READ:
			snprintf(text, sizeof(text),
				"network: %s: transfer stopped after %lu bytes", name,
				(unsigned long)bytes);
			break;
		case V_BAD_DATA:
			snprintf(text, sizeof(text),
				"network: %s: damaged (gzip check failed)", name);
			break;
		case V_TIMED_OUT:
			snprintf(text, sizeof(text),
				"network: %s: no answer from the server", name);
			break;
		case V_FILE_TOO_LARGE:
			snprintf(text, sizeof(text),
				"network: %s: larger than %lu MiB, not fetched", name,
				(unsigned long)(kNetworkMaxFileSize >> 20));
			break;
		case V_NO_MEMORY:
			snprintf(text, sizeof(text),
				"network: %s: not enough memory to hold it", name);
			break;
		default:
			snprintf(text, sizeof(text), "network: %s: cannot be fetched: %s",
				name, strerror(status));
			break;
	}
	say(text);
}

}	// namespace


status_code
network_check_gzip(const uint8* data, uint64 size)
{
	if (size == 0 || size > kNetworkMaxFileSize)
		return V_BAD_DATA;

	uint8* output = (uint8*)malloc(kCheckChunk);
	if (output == nullptr)
		return V_NO_MEMORY;

	z_stream stream;
	memset(&stream, 0, sizeof(stream));
	stream.zalloc = zlib_allocate;
	stream.zfree = zlib_free;
	stream.next_in = (Bytef*)data;
	stream.avail_in = (uInt)size;
	if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
		free(output);
		return V_NO_MEMORY;
	}

	// zlib compares the trailer's CRC-32 and length with what it inflated
	// and answers Z_STREAM_END only when both match; a cut member ends
	// with its input
	int result;
	do {
		stream.next_out = output;
		stream.avail_out = kCheckChunk;
		result = inflate(&stream, Z_NO_FLUSH);
	} while (result == Z_OK);

	if (result != Z_STREAM_END) {
		dprintf("network: gzip check: %s\n", stream.msg != nullptr
			? stream.msg : (result == Z_BUF_ERROR ? "the data ends early"
				: "bad data"));
	}
	inflateEnd(&stream);
	free(output);
	return result == Z_STREAM_END ? V_OK : V_BAD_DATA;
}


status_code
network_add_boot_archive(NodeList* devicesList)
{
	network_start start;
	status_code status = find_network_start(start);
	if (status != V_OK)
		return status;

	// the rate needs the clock
	if (gTimeConversionFactor == 0)
		cpu_init();

	network_source source;
	if (!beside_loader(start, NETWORK_DEFAULT_ARCHIVE, source))
		return V_NAME_TOO_LONG;

	{
		network_source settings;
		if (!beside_loader(start, NETWORK_SETTINGS_FILE, settings))
			return V_NAME_TOO_LONG;
		NetworkBuffer buffer;
		NetworkProgress progress(settings.name, false);
		status = fetch(start, settings, buffer, progress,
			kNetworkMaxSettingsSize);
		if (status == V_OK) {
			dprintf("network: %s: %lu bytes\n", settings.name,
				(unsigned long)buffer.Size());
			parse_settings(start, (const char*)buffer.Data(), buffer.Size(),
				source);
		} else if (status == V_ENTRY_NOT_FOUND) {
			dprintf("network: no %s, fetching %s\n", settings.name,
				source.name);
		} else {
			dprintf("network: %s could not be fetched (%s), fetching %s\n",
				settings.name, strerror(status), source.name);
		}
	}

	NetworkBuffer buffer;
	NetworkProgress progress(source.name, true);
	status = fetch(start, source, buffer, progress, kNetworkMaxFileSize);
	progress.Finish();
	if (status != V_OK) {
		report_failure(source.name, status, progress.Bytes());
		return status;
	}

	char text[kMaxLocation + 100];
	snprintf(text, sizeof(text), "network: fetched %s (%lu bytes)",
		source.name, (unsigned long)buffer.Size());
	printf("%s\n", text);
	dprintf("%s, %lu KiB/s\n", text, (unsigned long)progress.Rate());

	// a network can cut or damage what a disk would not: nothing of a
	// damaged archive is offered
	status = network_check_gzip(buffer.Data(), buffer.Size());
	if (status != V_OK) {
		report_failure(source.name, status, buffer.Size());
		return status;
	}

	EFI_DEVICE_PATH* path = efi_device_path_copy(start.path);
	if (path == nullptr)
		return V_NO_MEMORY;
	uint64 size = buffer.Size();
	uint64 pages;
	uint8* data = buffer.Detach(&pages);
	NetworkArchive* archive = new(std::nothrow) NetworkArchive(data, pages,
		size, path);
	if (archive == nullptr) {
		free(path);
		kBootServices->FreePages((EFI_PHYSICAL_ADDRESS)(addr_t)data, pages);
		return V_NO_MEMORY;
	}

	// the search mounts the archive as an image (the tar file system)
	gBootVolume.SetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, true);
	devicesList->Add(archive);
	return V_OK;
}
