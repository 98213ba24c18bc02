/*
 * kavro-emu [options] IMAGE...
 *
 * Runs the whole boot on the host: the loader's own efi_main and main over
 * the firmware substitute, with the images as the machine's disks (the
 * first is the boot disk), up to where the loader would jump into the
 * kernel. There it prints what the kernel would receive and checks the page
 * tables the loader generated against the loader's own regions.
 */
#include <boot/kernel_args.h>
#include <boot/loader.h>
#include <boot/partitions.h>
#include <boot/vfs.h>
#include <fake_block_io.h>
#include <fake_cpu.h>
#include <fake_firmware.h>
#include <fake_secure_boot.h>
#include <fake_variables.h>
#include <fake_graphics.h>
#include <fake_network.h>
#include <fake_ports.h>
#include <fake_processors.h>
#include <fake_tcg2.h>
#include <host_io.h>
#include <host_reset.h>
#include <loader_libc.h>
#include <png_file.h>
#include <util/ring_buffer.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "efi_platform.h"
#include "emu_keys.h"
#include "emu_report.h"
#include "emu_terminal.h"

// Hosts one run of the loader: the options are parsed into a struct, a simulated firmware with
// disks, variables, graphics and processors is built as locals of run(), and the loader's efi_main
// is called directly. The loader then drives everything through hooks, which reach those locals
// through the one global sRun. Being entered by the kernel hook, a reset or a wait with no key
// left ends the process inside the hook, so run() continues past efi_main only when the loader
// returns. Before the loader starts, sRun must be filled, because the hooks use its pointers
// without checking most of them.
extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable);


namespace {

// KAVRO_VERSION must be a macro that expands to a string literal, since it is joined to the text
// before it at compile time.
const char* const kVersion = "kavro-emu " KAVRO_VERSION;

// These statuses are spelled out in the last paragraph of kUsage, so a number changed here has to
// change there too.
const int kExitHandOff = 0;
const int kExitMismatch = 1;
const int kExitUsage = 2;
const int kExitNoKeys = 3;
const int kExitReset = 4;
const int kExitReturned = 5;

// The limits quoted here are enforced in parse_options(): 1 to 64 processors, and a memory size
// between 64M and host_arena_size(). The upper size is a literal in this text but a call in the
// check, so the two have to be kept in step.
const char* const kUsage =
	"usage: kavro-emu [options] IMAGE...\n"
	"\n"
	"Runs the Kavro boot loader on the host, over the firmware substitute,\n"
	"with the disk images as the machine's disks (the first is the boot\n"
	"disk), and stops where the loader would enter the kernel: it prints what\n"
	"the kernel would receive and checks every kernel address of the record\n"
	"against the page tables the loader generated.\n"
	"\n"
	"options:\n"
	"  --cpus N          processors in the ACPI tables (default 1, at most 64)\n"
	"  --memory SIZE     memory of the machine: MiB, or with K, M, G\n"
	"                    (default 512M, at most 1000M)\n"
	"  --keys SEQUENCE   keys for the console, handed out one at a time when\n"
	"                    the loader waits for a key (repeatable; the syntax of\n"
	"                    kavro-qemu's --keys: text, <NAME>, <NAME*N>, <LT>,\n"
	"                    <WAIT:S> is accepted and ignored)\n"
	"  --boot-key KEY    a key already pressed when the loader samples the\n"
	"                    boot keys (ESC: text boot, SPACE: the menu)\n"
	"  --window-key KEY  a key pressed while the boot-key window is open: not\n"
	"                    seen at the loader's start, seen when the window ends\n"
	"  --no-menu         continue booting at the first menu (the loader always\n"
	"                    shows its menu; this presses \"Continue booting\")\n"
	"  --splash FILE.png the frame buffer at the hand-off, as a PNG file\n"
	"  --log FILE        the loader's log (its serial output)\n"
	"  --vars FILE       the firmware variables, read from FILE when it exists\n"
	"                    and written back when the run ends (the loader's\n"
	"                    remembered choices and boot counting)\n"
	"  --screen          print the console's text screen when the run ends\n"
	"  --json            the report as JSON\n"
	"  --previous-syslog FILE\n"
	"                    FILE as the syslog the previous session left in\n"
	"                    memory (the debug menu then offers to show and save it)\n"
	"  --overlay         disk writes (the syslog) go to memory, not the images\n"
	"  --write           disk writes go to the image files\n"
	"  --tpm             a TPM 2.0 behind the TCG2 protocol: the report lists\n"
	"                    every measurement the loader made and the values of\n"
	"                    the PCRs it extends (8 and 9, from zero)\n"
	"  --secure-boot CERT\n"
	"                    Secure Boot on, with CERT (DER or PEM) in db\n"
	"                    (repeatable: each adds a certificate)\n"
	"  --dbx-cert CERT   CERT in dbx (repeatable)\n"
	"  --dbx-hash SHA256 a file's SHA-256, 64 hex digits, in dbx (repeatable)\n"
	"  --cdrom           the first IMAGE is a CD-ROM (an ISO of kavro-mkdisk\n"
	"                    --iso): read-only, 2048-byte blocks, the loader\n"
	"                    started from its El Torito boot image\n"
	"  --netboot DIR     the loader started over the network by PXE: DHCP\n"
	"                    names it as --boot-file, the files below DIR are\n"
	"                    served by TFTP and HTTP (any host, the same paths);\n"
	"                    IMAGE is then optional\n"
	"  --netboot-http DIR  the same, started by HTTP boot from\n"
	"                    http://192.168.0.1/ and the --boot-file\n"
	"  --boot-file PATH  the loader's path on the server (default BOOTX64.EFI)\n"
	"  --help, --version\n"
	"\n"
	"With a terminal on standard input and output the console is drawn there\n"
	"and keys are read from it after the --keys (Ctrl-C quits); otherwise\n"
	"only the --keys are pressed.\n"
	"\n"
	"exit status: 0 the kernel would be entered and every address checks,\n"
	"1 a page-table mismatch, 2 a usage error, 3 the loader waits for a key\n"
	"and none is left, 4 the loader reset the machine, 5 the loader returned\n"
	"to the firmware.\n";


// Filled once by parse_options(), then read by run() and, through sRun, by the hooks. An empty
// string means that the file or directory was not asked for, so no separate flags are kept for
// splash, log, vars, previousSyslog and netboot.
struct Options {
	std::vector<std::string>	images;
	uint32_t					cpus = 1;
	uint64_t					memory = 512ULL << 20;
	// The sequence stays whole for the entire run; Run::nextKey marks how far it has been handed
	// out.
	std::vector<EFI_INPUT_KEY>	keys;
	// The flag tells whether a key was given, as the zeroed value beside it is only a placeholder.
	bool						bootKey = false;
	EFI_INPUT_KEY				bootKeyValue = {};
	bool						windowKey = false;
	EFI_INPUT_KEY				windowKeyValue = {};
	bool						noMenu = false;
	std::string					splash;
	std::string					log;
	bool						screen = false;
	bool						json = false;
	std::string					previousSyslog;
	std::string					vars;
	// Disk writes are refused unless --overlay or --write is given; with both, the later one on
	// the command line wins.
	FakeBlockDevice::WriteMode	writeMode = FakeBlockDevice::kRefuseWrites;
	bool						cdrom = false;
	bool						tpm = false;
	std::string					netboot;
	// Has a meaning only when netboot is not empty: it selects between an HTTP and a PXE start.
	bool						netbootHttp = false;
	std::string					bootFile = "BOOTX64.EFI";
	// Secure Boot: on when dbCertificates is not empty
	std::vector<std::string>	dbCertificates;
	std::vector<std::string>	dbxCertificates;
	std::vector<std::vector<uint8_t>> dbxDigests;
};


// what the hooks of the run need
struct Run {
	Options*					options = nullptr;
	FakeFirmware*				firmware = nullptr;
	FakeGraphicsOutput*			graphics = nullptr;
	FakeProcessors*				processors = nullptr;
	FakeVariableStore*			variables = nullptr;
	FakeTcg2*					tpm = nullptr;
	// Index of the next entry of Options::keys to press; once it equals the size of that vector
	// the script is used up.
	size_t						nextKey = 0;
	bool						interactive = false;
	// Makes --no-menu press its key once only; later waits go on to the other sources of keys.
	bool						menuKeyPressed = false;
};

// A global, because reset_system() has the signature the firmware interface prescribes and gets no
// context argument. It also means one run per process at a time.
Run sRun;


// Reads a decimal count with an optional one-letter unit, MiB when there is none: "512" and "512M"
// both give 536870912, "2048K" gives 2097152. _bytes is written only on success.
bool
parse_size(const std::string& text, uint64_t& _bytes)
{
	char* end = nullptr;
	unsigned long long value = strtoull(text.c_str(), &end, 10);
	if (end == text.c_str())
		return false;
	// The whole rest of the text has to be a known unit, so "512MB" and "1.5G" are refused rather
	// than cut short.
	std::string unit = end;
	uint64_t scale = 1ULL << 20;
	if (unit == "K" || unit == "k")
		scale = 1ULL << 10;
	else if (unit == "G" || unit == "g")
		scale = 1ULL << 30;
	else if (!unit.empty() && unit != "M" && unit != "m")
		return false;
	// Limits the result to 2^40 bytes by dividing instead of multiplying, so the product below
	// cannot overflow. With G the scale is 2^30 and the largest accepted count is 1024.
	if (value > (1ULL << 40) / scale)
		return false;
	_bytes = value * scale;
	return true;
}


// a SHA-256 in hex, as sha256sum prints it
bool
parse_digest(const std::string& text, std::vector<uint8_t>& digest)
{
	if (text.size() != 64)
		return false;
	// Cleared only after the length check, and filled byte by byte; a failure further on leaves
	// the bytes read so far in digest, so callers must not use it then.
	digest.clear();
	for (size_t i = 0; i < text.size(); i += 2) {
		char* end = nullptr;
		std::string pair = text.substr(i, 2);
		unsigned long byte = strtoul(pair.c_str(), &end, 16);
		// strtoul() would skip a leading blank and accept a sign, so " a" or "+a" would reach the
		// end of the pair and pass. Requiring a hex digit in front refuses those, and the end
		// check catches a bad second character as in "ag".
		if (*end != '\0' || !isxdigit((unsigned char)pair[0]))
			return false;
		digest.push_back(byte);
	}
	return true;
}


// Secure Boot as a firmware with these databases would have it: on, out of
// setup mode, when a certificate is in db
bool
install_secure_boot(const Options& options, FakeVariableStore& variables)
{
	if (options.dbCertificates.empty()) {
		// The dbx options take effect only together with a db, so giving them alone is an error
		// instead of being silently ignored.
		if (!options.dbxCertificates.empty() || !options.dbxDigests.empty()) {
			std::cerr << "kavro-emu: --dbx-cert and --dbx-hash need "
				"--secure-boot\n";
			return false;
		}
		return true;
	}
	std::vector<fake_secure_boot::Bytes> db;
	std::vector<fake_secure_boot::Bytes> dbxCertificates;
	// Both lists of paths go through the same loop, each paired with the vector that takes its
	// certificates. The first unreadable certificate ends it, before anything has been installed
	// in the variable store.
	for (auto [paths, certificates] : { std::make_pair(&options.dbCertificates,
			&db), std::make_pair(&options.dbxCertificates,
			&dbxCertificates) }) {
		for (const std::string& path : *paths) {
			fake_secure_boot::Bytes der;
			std::string error;
			if (!fake_secure_boot::read_certificate(path, &der, &error)) {
				std::cerr << "kavro-emu: " << error << "\n";
				return false;
			}
			certificates->push_back(der);
		}
	}
	fake_secure_boot::Bytes dbx
		= fake_secure_boot::certificate_lists(dbxCertificates);
	fake_secure_boot::Bytes digests
		= fake_secure_boot::sha256_list(options.dbxDigests);
	// A signature database is a plain sequence of signature lists, so the digests' list can be
	// appended to the bytes of the certificates' lists.
	dbx.insert(dbx.end(), digests.begin(), digests.end());
	fake_secure_boot::install(variables, true, false,
		fake_secure_boot::certificate_lists(db), dbx);
	return true;
}


int
usage_error(const std::string& message)
{
	std::cerr << "kavro-emu: " << message << "\n"
		"Try 'kavro-emu --help'.\n";
	return kExitUsage;
}


// 0 to go on, else the exit status
int
parse_options(int argc, char** argv, Options& options)
{
	// Options and images may be mixed in any order. What is not an option is an image, and the
	// order of the images is the order of the disks.
	for (int i = 1; i < argc; i++) {
		std::string argument = argv[i];
		// Takes the next argument as the option's value and moves i past it, whatever it looks
		// like: in "--log --json" the log file is named "--json".
		auto value = [&](std::string& _value) {
			if (i + 1 >= argc)
				return false;
			_value = argv[++i];
			return true;
		};
		std::string text;
		if (argument == "--help") {
			std::cout << kUsage;
			// Zero already means to go on, so a request that is finished returns a negative value,
			// which main() turns into exit status 0.
			return -1;
		} else if (argument == "--version") {
			std::cout << kVersion << "\n";
			return -1;
		} else if (argument == "--cpus") {
			if (!value(text))
				return usage_error("--cpus needs a count");
			char* end = nullptr;
			unsigned long count = strtoul(text.c_str(), &end, 10);
			// The range check also covers what strtoul() lets through: an empty text gives 0, and
			// "-1" wraps to a huge count. The end check refuses trailing characters, as in "4x".
			if (*end != '\0' || count < 1 || count > 64)
				return usage_error("--cpus takes 1 to 64, not '" + text + "'");
			options.cpus = count;
		} else if (argument == "--memory") {
			if (!value(text) || !parse_size(text, options.memory))
				return usage_error("--memory needs a size such as 512M");
			// The upper limit is the size of the host's arena, since that is what memory_map()
			// presents as the machine's main memory.
			if (options.memory < (64ULL << 20)
				|| options.memory > host_arena_size())
				return usage_error("--memory takes 64M to 1000M");
		} else if (argument == "--keys") {
			std::string error;
			if (!value(text))
				return usage_error("--keys needs a sequence");
			if (!emu_parse_keys(text, options.keys, error))
				return usage_error(error);
		} else if (argument == "--boot-key") {
			std::vector<EFI_INPUT_KEY> keys;
			std::string error;
			if (!value(text))
				return usage_error("--boot-key needs a key");
			if (!emu_parse_keys(text, keys, error))
				return usage_error(error);
			// The key syntax can describe any number of keys, so a text such as "ab" parses well
			// and is refused only here.
			if (keys.size() != 1)
				return usage_error("--boot-key takes one key");
			options.bootKey = true;
			options.bootKeyValue = keys[0];
		} else if (argument == "--window-key") {
			std::vector<EFI_INPUT_KEY> keys;
			std::string error;
			if (!value(text))
				return usage_error("--window-key needs a key");
			if (!emu_parse_keys(text, keys, error))
				return usage_error(error);
			if (keys.size() != 1)
				return usage_error("--window-key takes one key");
			options.windowKey = true;
			options.windowKeyValue = keys[0];
		} else if (argument == "--no-menu") {
			options.noMenu = true;
		} else if (argument == "--splash") {
			if (!value(options.splash))
				return usage_error("--splash needs a file");
		} else if (argument == "--secure-boot") {
			if (!value(text))
				return usage_error("--secure-boot needs a certificate");
			options.dbCertificates.push_back(text);
		} else if (argument == "--dbx-cert") {
			if (!value(text))
				return usage_error("--dbx-cert needs a certificate");
			options.dbxCertificates.push_back(text);
		} else if (argument == "--dbx-hash") {
			std::vector<uint8_t> digest;
			if (!value(text) || !parse_digest(text, digest))
				return usage_error("--dbx-hash needs 64 hex digits");
			options.dbxDigests.push_back(digest);
		} else if (argument == "--vars") {
			if (!value(options.vars))
				return usage_error("--vars needs a file");
		} else if (argument == "--log") {
			if (!value(options.log))
				return usage_error("--log needs a file");
		} else if (argument == "--screen") {
			options.screen = true;
		} else if (argument == "--json") {
			options.json = true;
		} else if (argument == "--previous-syslog") {
			if (!value(options.previousSyslog))
				return usage_error("--previous-syslog needs a file");
		} else if (argument == "--overlay") {
			options.writeMode = FakeBlockDevice::kWriteToOverlay;
		} else if (argument == "--write") {
			options.writeMode = FakeBlockDevice::kWriteThrough;
		} else if (argument == "--cdrom") {
			options.cdrom = true;
		} else if (argument == "--tpm") {
			options.tpm = true;
		} else if (argument == "--netboot" || argument == "--netboot-http") {
			if (!value(options.netboot))
				return usage_error(argument + " needs a directory");
			// Set from the option's name each time, so with several of these options the last one
			// decides both the directory and the kind of start.
			options.netbootHttp = argument == "--netboot-http";
		} else if (argument == "--boot-file") {
			if (!value(options.bootFile) || options.bootFile.empty())
				return usage_error("--boot-file needs a path");
		} else if (argument.size() > 1 && argument[0] == '-') {
			return usage_error("unknown option " + argument);
		} else {
			options.images.push_back(argument);
		}
	}
	// A network start can do without disks; a disk start needs the first image as its boot disk.
	if (options.images.empty() && options.netboot.empty())
		return usage_error("no disk image given");
	if (options.cdrom && !options.netboot.empty())
		return usage_error("--cdrom and --netboot exclude each other");
	return 0;
}


// The previous session's syslog as its ring buffer: the text is laid across
// the end of the data area, as in a ring that has wrapped, so readers see it
// in two pieces.
bool
make_previous_syslog(const std::string& path, std::vector<uint8_t>& _memory)
{
	std::ifstream file(path, std::ios::binary);
	if (!file)
		return false;
	std::string text((std::istreambuf_iterator<char>(file)),
		std::istreambuf_iterator<char>());
	if (file.bad() || text.size() > (64u << 20))
		return false;

	// The 16 spare bytes keep the ring from being completely full. For a text of 100 bytes the
	// capacity is 116 and first is 66: bytes 0 to 49 of the text fill positions 66 to 115, and the
	// other 50 wrap to positions 0 to 49.
	int32 capacity = (int32)text.size() + 16;
	int32 first = capacity - (int32)text.size() / 2;
	_memory.assign(sizeof(ring_buffer) + capacity, 0);
	ring_buffer* ring = (ring_buffer*)_memory.data();
	// A text of 0 or 1 bytes makes first equal to capacity, one past the data area; the remainder
	// brings it back to 0.
	ring->first = first % capacity;
	ring->in = (int32)text.size();
	ring->size = capacity;
	for (size_t i = 0; i < text.size(); i++)
		ring->buffer[(first + i) % capacity] = text[i];
	return true;
}


// the legacy serial port after the exit from boot services
std::string
legacy_serial_text()
{
	std::string text;
	// Picks the bytes sent to port 0x3f8 out of the recorded port writes, in the order recorded;
	// writes to other ports are skipped.
	for (const FakePortWrite& write : fake_port_writes()) {
		if (write.port == 0x3f8)
			text += (char)write.value;
	}
	return text;
}


void
write_log()
{
	if (sRun.options->log.empty())
		return;
	// The firmware's serial output comes first because the port is written directly only after
	// boot services have ended, so joining the two keeps the log in order.
	std::string log = sRun.firmware->SerialOutput() + legacy_serial_text();
	std::string text;
	// Drops every carriage return, so the lines in the file end in a plain newline.
	for (char c : log) {
		if (c != '\r')
			text += c;
	}
	if (host_write_file(sRun.options->log.c_str(), text.data(), text.size())
			!= 0)
		std::cerr << "kavro-emu: cannot write " << sRun.options->log << "\n";
}


EmuValue
screen_value()
{
	EmuValue rows = EmuValue::Array();
	const FakeScreen& screen = sRun.firmware->Screen();
	for (int row = 0; row < screen.Rows(); row++)
		rows.Push(EmuValue::String(screen.TrimmedRow(row)));
	return rows;
}


// The end of a run without a kernel: what the screen shows (asked for, or
// as JSON), the log. Used from the firmware's hooks, which do not return.
// what the firmware keeps in its flash, kept in the --vars file
void
save_variables()
{
	std::string error;
	// Does nothing while no store is set or no --vars file was named. A failed save is reported
	// but does not change the exit status.
	if (sRun.variables != nullptr && !sRun.options->vars.empty()
		&& !sRun.variables->Save(sRun.options->vars, &error))
		std::cerr << "kavro-emu: " << error << "\n";
}


// Text output shows message, JSON output carries end instead, so both have to describe the same
// event. The exit status is left to the caller.
void
finish_without_kernel(const char* end, const std::string& message)
{
	// Has to come before any printing, or the output would land on the drawn screen in raw mode.
	emu_terminal_stop();
	write_log();
	save_variables();
	if (sRun.options->json) {
		EmuValue report = EmuValue::Object();
		report.Set("end", EmuValue::String(end));
		report.Set("screen", screen_value());
		std::cout << report.Json() << "\n";
	} else {
		if (sRun.options->screen)
			std::cout << sRun.firmware->Screen().Dump();
		std::cout << "kavro-emu: " << message << "\n";
	}
	// The hooks leave through _exit(), which does not flush C++ streams, so without this the end
	// of the report could be lost.
	std::cout.flush();
}


// Whether the loader recognised anything on the disks: a partition map's
// entry or a file system (a text file as IMAGE gives neither).
bool
disks_recognised()
{
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition)) {
		if (partition->IsFileSystem() || partition->type != nullptr)
			return true;
	}
	return false;
}


// Whether a mounted volume holds a kernel, as the boot volume menu decides.
bool
any_bootable_volume()
{
	void* cookie;
	// The loader may wait for a key before its root directory exists, so a null gRoot counts as no
	// bootable volume.
	if (gRoot == nullptr || gRoot->Open(&cookie, BOOT_O_RDONLY) != V_OK)
		return false;
	bool found = false;
	Node* node;
	// found is tested first, so the walk stops at the first bootable volume without fetching
	// another node. The cast is unchecked and relies on the entries of gRoot being directories.
	while (!found && gRoot->GetNextNode(cookie, &node) == V_OK)
		found = is_bootable(static_cast<Directory*>(node));
	gRoot->Close(cookie);
	return found;
}


// Called when the loader waits for a key and queues one key per call. The sources are tried in a
// fixed order: the single key of --no-menu, the scripted keys, then the terminal. When none of
// them yields a key, the process ends here.
void
wait_for_key(FakeFirmware* firmware)
{
	Options& options = *sRun.options;
	if (options.noMenu && !sRun.menuKeyPressed) {
		sRun.menuKeyPressed = true;
		firmware->QueueKey(0, 'b');
		return;
	}
	if (sRun.nextKey < options.keys.size()) {
		const EFI_INPUT_KEY& key = options.keys[sRun.nextKey++];
		firmware->QueueKey(key.ScanCode, key.UnicodeChar);
		return;
	}
	if (sRun.interactive) {
		emu_terminal_draw(firmware->Screen(), firmware->CursorVisible());
		EFI_INPUT_KEY key;
		// At the end of the terminal's input this is false, and control falls through to the
		// ending used when no key is left.
		if (emu_terminal_read_key(key)) {
			firmware->QueueKey(key.ScanCode, key.UnicodeChar);
			return;
		}
	}
	// without images (a network start) there is no disk to misread
	if (!options.images.empty() && !disks_recognised()) {
		// This path does not go through finish_without_kernel(), so the terminal has to be
		// restored and the log written here before _exit().
		emu_terminal_stop();
		write_log();
		std::string images;
		for (const std::string& image : options.images)
			images += (images.empty() ? "" : ", ") + image;
		std::cerr << "kavro-emu: no partition table or file system recognised "
			"on " << images << "\n";
		_exit(kExitUsage);
	}
	finish_without_kernel("no keys", any_bootable_volume()
		? "the loader waits for a key and none is left"
		: "no boot volume holds a kernel (system/kernel_x86_64); the loader "
			"waits in its menu for a key and none is left");
	// the loader cannot be left from here: the process ends as a machine
	// that is switched off would
	_exit(kExitNoKeys);
}


// Stands in for the firmware's ResetSystem, which by its contract does not return, so it ends the
// process. The status and data arguments are ignored, and a type other than warm or shutdown is
// reported as cold.
EFI_STATUS EFIAPI
reset_system(EFI_RESET_TYPE type, EFI_STATUS, UINTN, CHAR16*)
{
	finish_without_kernel("reset", std::string("the loader reset the machine ("
		) + (type == EfiResetWarm ? "warm" : type == EfiResetShutdown
			? "shutdown" : "cold") + ")");
	_exit(kExitReset);
}


const char*
tpm_event_type(uint32 type)
{
	switch (type) {
		case 0x4:
			return "EV_SEPARATOR";
		case 0xd:
			return "EV_IPL";
		// A type not listed still gets an entry in the report, with "?" as its name.
		default:
			return "?";
	}
}


// What the loader measured, and the PCRs it extends as they stand at the
// hand-off; the firmware would have measured nothing into them.
EmuValue
tpm_value(const FakeTcg2& tpm)
{
	EmuValue events = EmuValue::Array();
	for (const FakeTcg2::Event& event : tpm.Events()) {
		EmuValue entry = EmuValue::Object();
		entry.Set("pcr", EmuValue::Number(event.pcr));
		entry.Set("type", EmuValue::String(tpm_event_type(event.type)));
		entry.Set("size", EmuValue::Number(event.size));
		entry.Set("sha256", EmuValue::String(FakeTcg2::Hex(
			event.sha256.data(), event.sha256.size())));
		entry.Set("sha1", EmuValue::String(FakeTcg2::Hex(event.sha1.data(),
			event.sha1.size())));
		entry.Set("description", EmuValue::String(
			FakeTcg2::EventText(event)));
		events.Push(entry);
	}
	EmuValue pcrs = EmuValue::Object();
	// Each register is reported in both banks, under its number as text: pcrs holds "8" and "9",
	// each with a sha256 and a sha1 value.
	for (uint32 pcr : { 8u, 9u }) {
		EmuValue banks = EmuValue::Object();
		banks.Set("sha256", EmuValue::String(FakeTcg2::Hex(
			tpm.PcrSha256(pcr).data(), tpm.PcrSha256(pcr).size())));
		banks.Set("sha1", EmuValue::String(FakeTcg2::Hex(
			tpm.PcrSha1(pcr).data(), tpm.PcrSha1(pcr).size())));
		pcrs.Set(std::to_string(pcr), banks);
	}
	EmuValue value = EmuValue::Object();
	value.Set("events", events);
	value.Set("pcrs", pcrs);
	return value;
}


// Declared ahead because kernel_entered() calls it and stands before its definition.
int hand_off(const Options& options, FakeFirmware& firmware,
	FakeGraphicsOutput& graphics, FakeProcessors& processors);


// The report is made here, with the loader's frames still below: what they
// hold at the hand-off is still in use then, as on the real machine, where
// the kernel takes the memory over. The process ends as the machine leaves
// the loader's world.
void
kernel_entered(void*)
{
	int status = hand_off(*sRun.options, *sRun.firmware, *sRun.graphics,
		*sRun.processors);
	save_variables();
	// exit() does not unwind the stack, so the locals of run() that sRun points to are not
	// destroyed while the process shuts down.
	exit(status);
}


// The device path of a disk, and of the boot disk's first partition (the
// EFI system partition the loader was started from, as the firmware names
// it); the partition's blocks come from the disk's GPT when it has one.
FakeDevicePath
disk_path(size_t index)
{
	FakeDevicePath path;
	// The disk's index on the command line becomes its SATA port, which gives each disk a distinct
	// path. loader_partition_path() extends the path of disk 0, so the partition's path begins
	// with that of its disk.
	path.PciRoot().Pci(0x1f, 2).Sata((uint16)index);
	return path;
}


FakeDevicePath
loader_partition_path(const std::string& image)
{
	// These values stay when the image cannot be opened or has no usable GPT entry; the path is
	// built in either case.
	uint64 start = 0;
	uint64 count = 1;
	int fd = host_file_open(image.c_str(), 0);
	if (fd >= 0) {
		uint8 header[512];
		uint8 entry[128];
		// The GPT header is in the second 512-byte block. Its signature is checked before any
		// field is used, and a short read counts as no GPT.
		if (host_file_pread(fd, header, sizeof(header), 512) == 512
			&& memcmp(header, "EFI PART", 8) == 0) {
			uint64 entries;
			memcpy(&entries, header + 72, 8);
			// The block number comes from the image and may be anything; the limit keeps the
			// multiplication by 512 below 2^49, so the offset cannot overflow.
			if (entries < (1ULL << 40) && host_file_pread(fd, entry,
					sizeof(entry), entries * 512) == sizeof(entry)) {
				uint64 first, last;
				memcpy(&first, entry + 32, 8);
				memcpy(&last, entry + 40, 8);
				// The last block is inclusive: an entry from 2048 to 206847 gives a start of 2048
				// and a count of 204800. A reversed range is ignored.
				if (first <= last) {
					start = first;
					count = last - first + 1;
				}
			}
		}
		host_file_close(fd);
	}
	FakeDevicePath path = disk_path(0);
	path.HardDrive(1, start, count);
	return path;
}


// Describes the machine as at most two ranges of free memory: the low range, when the firmware
// substitute could provide it, and the arena, cut to the size asked for.
std::vector<EFI_MEMORY_DESCRIPTOR>
memory_map(uint64_t memory, bool lowMemory)
{
	std::vector<EFI_MEMORY_DESCRIPTOR> map;
	auto add = [&](UINT32 type, uint64 start, uint64 size) {
		EFI_MEMORY_DESCRIPTOR entry = {};
		entry.Type = type;
		entry.PhysicalStart = start;
		// Sizes become whole pages and a remainder is dropped: 512 MiB is 131072 pages of 4096
		// bytes.
		entry.NumberOfPages = size / EFI_PAGE_SIZE;
		entry.Attribute = 0xf;
		map.push_back(entry);
	};
	if (lowMemory)
		add(EfiConventionalMemory, host_low_memory_base(),
			host_low_memory_size());
	add(EfiConventionalMemory, host_arena_base(),
		memory < host_arena_size() ? memory : host_arena_size());
	return map;
}


bool
write_splash(const std::string& path, const FakeGraphicsOutput& graphics,
	const kernel_args_frame_buffer& frame)
{
	// Without a picture there is nothing to write, which is told to the user but counts as
	// success, so the exit status still reflects the page-table check.
	if (graphics.FrameBufferSize() == 0 || frame.width == 0) {
		std::cerr << "kavro-emu: no graphics mode was set, the frame buffer "
			"is empty; " << path << " not written\n";
		return true;
	}
	return write_png(path, frame.width, frame.height,
		graphics.RgbRows(frame.width, frame.height));
}


int
hand_off(const Options& options, FakeFirmware& firmware,
	FakeGraphicsOutput& graphics, FakeProcessors& processors)
{
	// The terminal is put back first, so that the report appears on the ordinary screen.
	emu_terminal_stop();
	EmuHandOff handOff;
	handOff.entry = fake_cpu::LastKernelEntry();
	handOff.arrivals = processors.Arrivals();
	std::vector<std::string> mismatches;
	EmuValue report = emu_hand_off_report(handOff, mismatches);
	if (options.screen || options.json)
		report.Set("screen", screen_value());
	if (sRun.tpm != nullptr)
		report.Set("tpm", tpm_value(*sRun.tpm));

	if (options.json)
		std::cout << report.Json() << "\n";
	else
		std::cout << report.Text();
	// Mismatches go to standard error, which keeps standard output a single JSON document under
	// --json.
	for (const std::string& mismatch : mismatches)
		std::cerr << "kavro-emu: mismatch: " << mismatch << "\n";
	std::cout.flush();

	write_log();
	if (!options.splash.empty()
		&& !write_splash(options.splash, graphics, gKernelArgs.frame_buffer)) {
		std::cerr << "kavro-emu: cannot write " << options.splash << "\n";
		return kExitMismatch;
	}
	return mismatches.empty() ? kExitHandOff : kExitMismatch;
}


// the regular files below directory, by their paths relative to it
bool
serve_directory(FakeNetwork& network, const std::string& directory)
{
	namespace fs = std::filesystem;
	std::error_code error;
	if (!fs::is_directory(directory, error)) {
		std::cerr << "kavro-emu: " << directory << ": not a directory\n";
		return false;
	}
	// Passing an error code makes the iterator report failures through it instead of throwing.
	// Directories behind symbolic links are not entered, which is the iterator's default.
	fs::recursive_directory_iterator entries(directory, error), end;
	for (; !error && entries != end; entries.increment(error)) {
		if (!entries->is_regular_file(error))
			continue;
		std::ifstream file(entries->path(), std::ios::binary);
		std::vector<uint8> data((std::istreambuf_iterator<char>(file)),
			std::istreambuf_iterator<char>());
		if (file.bad()) {
			std::cerr << "kavro-emu: cannot read " << entries->path().string()
				<< "\n";
			return false;
		}
		// The relative path becomes the name on the server: with the directory "srv", the file
		// "srv/efi/loader.efi" is served as "efi/loader.efi".
		network.AddFile(fs::relative(entries->path(), directory).string(),
			data);
	}
	// The loop ends both at the last entry and on a failure; only the error code tells the two
	// apart.
	if (error) {
		std::cerr << "kavro-emu: " << directory << ": " << error.message()
			<< "\n";
		return false;
	}
	return true;
}


int
run(Options& options)
{
	// Images are checked before any part of the machine is built, so a failure here needs no
	// cleanup. The check for an empty file is limited to regular files, because st_size does not
	// give the size of a block device.
	for (const std::string& image : options.images) {
		struct stat status;
		const char* problem = nullptr;
		if (stat(image.c_str(), &status) != 0 || access(image.c_str(), R_OK) != 0)
			problem = "cannot read it";
		else if (S_ISDIR(status.st_mode))
			problem = "a directory, not a disk image";
		else if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode))
			problem = "not a regular file or block device";
		else if (S_ISREG(status.st_mode) && status.st_size == 0)
			problem = "an empty file, not a disk image";
		if (problem != nullptr) {
			std::cerr << "kavro-emu: " << image << ": " << problem << "\n";
			return kExitUsage;
		}
	}

	std::vector<uint8_t> previousSyslog;
	if (!options.previousSyslog.empty()
		&& !make_previous_syslog(options.previousSyslog, previousSyslog)) {
		std::cerr << "kavro-emu: cannot read " << options.previousSyslog
			<< " (at most 64 MiB)\n";
		return kExitUsage;
	}

	FakeFirmware firmware;
	host_reset_loader();
	// gKernelArgs gets a bare pointer into the vector, so previousSyslog must stay alive and must
	// not be resized while the loader runs. Even an empty syslog file gives a non-empty vector,
	// since the ring's header is in it.
	if (!previousSyslog.empty())
		gKernelArgs.previous_syslog = (ring_buffer*)previousSyslog.data();
	bool lowMemory = firmware.EnableLowMemory();
	// The page limit and the memory map both come from options.memory, so what the firmware hands
	// out agrees with what it describes.
	firmware.SetPageLimit(options.memory / EFI_PAGE_SIZE);
	firmware.SetMemoryMap(memory_map(options.memory, lowMemory));
	firmware.SystemTable()->RuntimeServices->ResetSystem = reset_system;
	FakeVariableStore variables(firmware);
	std::unique_ptr<FakeTcg2> tpm;
	if (options.tpm)
		tpm.reset(new FakeTcg2(firmware));
	// Stays null without --tpm, and hand_off() then leaves the tpm part out of the report.
	sRun.tpm = tpm.get();
	std::string variablesError;
	// A file that does not exist yet is not an error: the run starts without it, and
	// save_variables() writes it at the end.
	if (!options.vars.empty() && access(options.vars.c_str(), F_OK) == 0
		&& !variables.Load(options.vars, &variablesError)) {
		std::cerr << "kavro-emu: " << variablesError << "\n";
		host_reset_loader();
		return kExitUsage;
	}
	sRun.variables = &variables;
	// Comes after the load, so the databases from the command line are installed into the store
	// that already holds the file's variables.
	if (!install_secure_boot(options, variables)) {
		host_reset_loader();
		return kExitUsage;
	}
	firmware.SetKeyWaitHook(wait_for_key);
	if (options.bootKey) {
		firmware.QueueKey(options.bootKeyValue.ScanCode,
			options.bootKeyValue.UnicodeChar);
	}
	if (options.windowKey) {
		// the firmware's clock moves only while the loader stalls, and the
		// window is the first stall
		firmware.QueueKeyAt(firmware.StalledMicroseconds() + 1,
			options.windowKeyValue.ScanCode, options.windowKeyValue.UnicodeChar);
	}

	FakeGraphicsOutput graphics({
		{ 640, 480, PixelBlueGreenRedReserved8BitPerColor },
		{ 800, 600, PixelBlueGreenRedReserved8BitPerColor },
		{ 1024, 768, PixelBlueGreenRedReserved8BitPerColor },
		{ 1280, 1024, PixelBlueGreenRedReserved8BitPerColor },
	});
	graphics.Install(firmware);

	std::vector<std::unique_ptr<FakeBlockDevice>> disks;
	for (size_t i = 0; i < options.images.size(); i++) {
		// Only the first image can be the CD-ROM; further images remain disks with 512-byte
		// blocks.
		bool cdrom = options.cdrom && i == 0;
		disks.emplace_back(new FakeBlockDevice(firmware, options.images[i],
			disk_path(i), cdrom ? 2048 : 512));
		if (cdrom)
			disks.back()->Media().ReadOnly = true;
		if (!disks.back()->IsOpen()
			|| !disks.back()->SetWriteMode(options.writeMode)) {
			std::cerr << "kavro-emu: cannot open " << options.images[i]
				<< "\n";
			host_reset_loader();
			return kExitUsage;
		}
	}
	std::unique_ptr<FakeNetwork> network;
	// the firmware keeps pointing at the path
	FakeDevicePath loaderPath;
	if (!options.netboot.empty()) {
		network.reset(new FakeNetwork(firmware, options.netbootHttp
			? FakeNetwork::kHttpStart : FakeNetwork::kPxeStart,
			options.bootFile));
		if (!serve_directory(*network, options.netboot)) {
			host_reset_loader();
			return kExitUsage;
		}
	} else {
		// on a CD-ROM the firmware names the boot image's El Torito entry;
		// the loader reads no more of that node than its kind
		loaderPath = options.cdrom ? disk_path(0).CdRom(1, 0, 1)
			: loader_partition_path(options.images[0]);
		// The handle gets its device path first and is then named as the device the loader was
		// loaded from, all before efi_main starts.
		EFI_HANDLE loaderPartition = firmware.NewHandle();
		EFI_GUID devicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
		firmware.InstallProtocol(loaderPartition, devicePathGuid,
			loaderPath.Path());
		fake_set_loaded_image_device(firmware, loaderPartition);
	}

	FakeProcessors processors(firmware, options.cpus);
	if (!processors.InitCheck()) {
		std::cerr << "kavro-emu: no memory for the local APIC\n";
		host_reset_loader();
		return kExitUsage;
	}

	sRun.options = &options;
	sRun.firmware = &firmware;
	sRun.graphics = &graphics;
	sRun.processors = &processors;
	// The terminal is taken over last, so the setup errors above are printed on a normal screen
	// and their early returns have nothing to restore.
	sRun.interactive = emu_terminal_available() && emu_terminal_start();

	fake_cpu::SetKernelEntryHook(kernel_entered, nullptr);
	efi_main(firmware.ImageHandle(), firmware.SystemTable());
	finish_without_kernel("returned", "the loader returned to the firmware");
	// The hooks and the loader's state refer to objects that are destroyed when this function
	// returns, so the hook is removed and the loader reset before that.
	fake_cpu::SetKernelEntryHook(nullptr, nullptr);
	host_reset_loader();
	return kExitReturned;
}

}	// namespace


int
main(int argc, char** argv)
{
	Options options;
	int status = parse_options(argc, argv, options);
	if (status != 0)
		return status < 0 ? 0 : status;
	return run(options);
}
