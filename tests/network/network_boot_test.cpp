// The loader started over the network: the boot archive fetched from the
// firmware substitute's PXE base code (TFTP) and HTTP protocol, its
// progress on the console, retries, each failure with its message, and the
// image path through the tar file system after a fetch.
#include <boot/BootVolume.h>
#include <boot/partitions.h>
#include <boot/platform.h>
#include <boot/stage2_args.h>
#include <boot/vfs.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <fake_network.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_scratch.h"
#include "network.h"
#include "tar_fixture.h"
#include "test_environment.h"

namespace {

// The figures of the progress lines on the screen: "\rnetwork: kavro.tgz:
// N KiB of M KiB, R KiB/s", or "N KiB, R KiB/s" while the total is unknown.
struct ProgressLine {
	unsigned long	amount = 0;
	unsigned long	total = 0;
	unsigned long	rate = 0;
	bool			hasTotal = false;
};


// Reads a number and then the literal text behind it; false when either is
// not there.
bool
read_number(const std::string& text, size_t& at, unsigned long& number,
	const std::string& behind)
{
	size_t start = at;
	number = 0;
	while (at < text.size() && text[at] >= '0' && text[at] <= '9')
		number = number * 10 + (text[at++] - '0');
	if (at == start || text.compare(at, behind.size(), behind) != 0)
		return false;
	at += behind.size();
	return true;
}


std::vector<ProgressLine>
progress_lines(const std::string& screen)
{
	const std::string prefix = "\rnetwork: kavro.tgz: ";
	std::vector<ProgressLine> lines;
	for (size_t found = screen.find(prefix); found != std::string::npos;
			found = screen.find(prefix, found + 1)) {
		size_t start = found + prefix.size();
		ProgressLine line;
		size_t at = start;
		if (read_number(screen, at, line.amount, " KiB of ")
			&& read_number(screen, at, line.total, " KiB, ")
			&& read_number(screen, at, line.rate, " KiB/s")) {
			line.hasTotal = true;
			lines.push_back(line);
			continue;
		}
		at = start;
		if (read_number(screen, at, line.amount, " KiB, ")
			&& read_number(screen, at, line.rate, " KiB/s"))
			lines.push_back(line);
	}
	return lines;
}


const char* const kBootFile = "boot/BOOTX64.EFI";


// bytes that gzip cannot make much smaller, so the transfer has some length
std::string
noise(size_t size, uint32 seed)
{
	std::string bytes(size, '\0');
	for (size_t i = 0; i < size; i++) {
		seed = seed * 1103515245 + 12345;
		bytes[i] = (char)(seed >> 16);
	}
	return bytes;
}


std::vector<uint8>
as_bytes(const std::string& text)
{
	return std::vector<uint8>(text.begin(), text.end());
}


class NetworkBootTest : public ::testing::Test {
protected:
	NetworkBootTest()
		:
		fScratch("kavro-network")
	{
		serial_init();
		serial_enable();
		TarRecord system;
		system.name = "system/";
		system.type = '5';
		TarRecord kernel;
		kernel.name = "system/kernel_x86_64";
		kernel.content = noise(150 * 1024, 7);
		TarRecord note;
		note.name = "note";
		note.content = "fetched over the network\n";
		fArchive = gzip_bytes(fScratch, make_tar({ system, kernel, note }));
	}

	~NetworkBootTest() override
	{
		serial_disable();
	}

	void Start(FakeNetwork::Start start)
	{
		fNetwork.reset(new FakeNetwork(fEnvironment.Firmware(), start,
			kBootFile));
	}

	FakeNetwork& Network() { return *fNetwork; }

	status_code AddBootDevice()
	{
		return platform_add_boot_device(&fArgs, &gBootDevices);
	}

	// the console's text, its line ends made plain (a lone "\r" stays:
	// the progress line is drawn again over itself)
	std::string Screen()
	{
		std::string text = fEnvironment.Firmware().OutputText();
		std::string plain;
		for (size_t i = 0; i < text.size(); i++) {
			if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
				continue;
			plain += text[i];
		}
		return plain;
	}
	std::string Log()
	{
		std::string log;
		for (char c : fEnvironment.Firmware().SerialOutput()) {
			if (c != '\r')
				log += c;
		}
		return log;
	}
	std::vector<std::string> Requests() const { return fNetwork->Requests(); }

	size_t Count(const std::string& text, const std::string& what) const
	{
		size_t count = 0;
		for (size_t at = text.find(what); at != std::string::npos;
				at = text.find(what, at + 1))
			count++;
		return count;
	}

	TestEnvironment					fEnvironment;
	fixture::Scratch				fScratch;
	std::unique_ptr<FakeNetwork>	fNetwork;
	stage2_args						fArgs = {};
	std::string						fArchive;
};


TEST_F(NetworkBootTest, FetchesTheArchiveBesideTheLoaderOverTftp)
{
	Start(FakeNetwork::kPxeStart);
	Network().AddFile("boot/kavro.tgz", as_bytes(fArchive));
	// a data packet every 10 ms: about 143 KiB/s
	Network().SetPacketTime(10 * 1000 * 1000);

	ASSERT_EQ(AddBootDevice(), V_OK) << Log();
	ASSERT_EQ(gBootDevices.Count(), 1);
	Node* device = gBootDevices.First();
	EXPECT_EQ(device->Size(), (off_t)fArchive.size());
	std::string read(fArchive.size(), '\0');
	EXPECT_EQ(device->ReadAt(nullptr, 0, &read[0], read.size()),
		(ssize_t)read.size());
	EXPECT_EQ(read, fArchive);
	EXPECT_EQ(device->WriteAt(nullptr, 0, "x", 1), V_NOT_SUPPORTED);
	EXPECT_TRUE(gBootVolume.GetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, false));

	// the text file first (missing, which is normal), then the size and
	// the file, with the block size an Ethernet frame holds
	EXPECT_EQ(Requests(), (std::vector<std::string>{
		"tftp size boot/kavro-netboot.txt",
		"tftp size boot/kavro.tgz",
		"tftp read boot/kavro.tgz" }));
	EXPECT_EQ(Network().LastBlockSize(), 1468u);
	EXPECT_NE(Log().find("network: no kavro-netboot.txt, fetching kavro.tgz"),
		std::string::npos) << Log();

	// Progress on one line, drawn again at most four times a second: the
	// transfer takes about 1.1 s of 109 packets (one in ten reported twice).
	std::string screen = Screen();
	unsigned long kib = fArchive.size() / 1024;
	std::vector<unsigned long> amounts;
	std::vector<unsigned long> rates;
	for (const ProgressLine& line : progress_lines(screen)) {
		if (!line.hasTotal || line.total != kib)
			continue;
		amounts.push_back(line.amount);
		rates.push_back(line.rate);
	}
	ASSERT_GE(amounts.size(), 3u) << screen;
	EXPECT_LE(amounts.size(), 7u) << screen;
	EXPECT_TRUE(std::is_sorted(amounts.begin(), amounts.end())) << screen;
	EXPECT_EQ(amounts.back(), kib) << screen;
	// 1468 bytes in 10 ms
	EXPECT_NEAR((double)rates.back(), 143.0, 8.0) << screen;
	EXPECT_NE(screen.find(" KiB/s\nnetwork: fetched kavro.tgz ("
		+ std::to_string(fArchive.size()) + " bytes)\n"), std::string::npos)
		<< screen;
	uint64 blocks = (fArchive.size() + 1467) / 1468;
	EXPECT_EQ(Network().CallbackPackets(), blocks + blocks / 10);
	// the callback protocol is gone again
	EFI_GUID callbackGuid = EFI_PXE_BASE_CODE_CALLBACK_PROTOCOL_GUID;
	EXPECT_EQ(fEnvironment.Firmware().FindProtocol(Network().Handle(),
		callbackGuid), nullptr);
}


// PXE over IPv6: the server and the loader's path come from the DHCPv6
// answer's boot file URL.
TEST_F(NetworkBootTest, FetchesOverTftpAfterAnIpv6Start)
{
	Start(FakeNetwork::kPxe6Start);
	Network().AddFile("boot/kavro.tgz", as_bytes(fArchive));

	ASSERT_EQ(AddBootDevice(), V_OK) << Log();
	EXPECT_EQ(gBootDevices.First()->Size(), (off_t)fArchive.size());
	EXPECT_EQ(Requests().back(), "tftp read boot/kavro.tgz");
	EXPECT_NE(Log().find("network: started over TFTP as \"boot/BOOTX64.EFI\" "
		"(IPv6)"), std::string::npos) << Log();
}


// After the fetch the rest is the image path: the archive is the boot
// device's one partition, mounted by the tar file system, and the kernel
// learns a read-only medium that is no CD-ROM.
TEST_F(NetworkBootTest, TheFetchedArchiveIsTheBootVolume)
{
	Start(FakeNetwork::kPxeStart);
	Network().AddFile("boot/kavro.tgz", as_bytes(fArchive));

	BootVolume bootVolume;
	ASSERT_EQ(get_boot_file_system(&fArgs, bootVolume), V_OK) << Log();
	char name[64];
	ASSERT_EQ(bootVolume.RootDirectory()->GetName(name, sizeof(name)), V_OK);
	EXPECT_STREQ(name, "Boot from CD-ROM");
	Node* note = bootVolume.RootDirectory()->Lookup("note", true);
	ASSERT_NE(note, nullptr);
	char text[64] = {};
	EXPECT_EQ(note->ReadAt(nullptr, 0, text, sizeof(text) - 1), 25);
	EXPECT_STREQ(text, "fetched over the network\n");
	note->Release();

	ASSERT_EQ(register_boot_file_system(bootVolume), V_OK);
	EXPECT_TRUE(gBootVolume.GetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, false));
	int32 method = -1;
	EXPECT_EQ(gBootVolume.FindInt32(BOOT_METHOD, &method), V_OK);
	EXPECT_EQ(method, 0);
	const void* data;
	int32 size;
	ASSERT_EQ(gBootVolume.FindData(BOOT_VOLUME_DISK_IDENTIFIER, V_RAW_TYPE,
		&data, &size), V_OK);
	ASSERT_EQ(size, 79);
	int64 deviceSize;
	memcpy(&deviceSize, (const uint8*)data + 11, 8);
	EXPECT_EQ(deviceSize, (int64)fArchive.size());
}


// Each failure ends in its message on the screen and in the log and in no
// device at all, so the boot goes on to the menu without a volume. A
// transfer that stops is tried three times; a missing, refused or damaged
// file once.
TEST_F(NetworkBootTest, EachFailureHasItsMessageAndOffersNothing)
{
	struct Case {
		const char*				what;
		FakeNetwork::Start		start;
		FakeNetworkFault::Kind	fault;
		uint64					bytes;
		const char*				message;
		// requests naming the archive (TFTP: size and read each time)
		size_t					requests;
	};
	const Case kCases[] = {
		{ "TFTP, missing", FakeNetwork::kPxeStart, FakeNetworkFault::kNotFound,
			0, "network: kavro.tgz: not found on the server", 1 },
		{ "TFTP, refused", FakeNetwork::kPxeStart, FakeNetworkFault::kRefused,
			0, "network: kavro.tgz: refused by the server", 1 },
		{ "TFTP, short", FakeNetwork::kPxeStart, FakeNetworkFault::kShort,
			30000, "network: kavro.tgz: transfer stopped after 30000 bytes", 6 },
		{ "TFTP, stops", FakeNetwork::kPxeStart, FakeNetworkFault::kStopMidway,
			40000, "network: kavro.tgz: transfer stopped after 40000 bytes", 6 },
		{ "TFTP, damaged", FakeNetwork::kPxeStart, FakeNetworkFault::kDamaged,
			5000, "network: kavro.tgz: damaged (gzip check failed)", 2 },
		{ "TFTP, silent", FakeNetwork::kPxeStart, FakeNetworkFault::kNoAnswer,
			0, "network: kavro.tgz: no answer from the server", 3 },
		{ "HTTP, missing", FakeNetwork::kHttpStart, FakeNetworkFault::kNotFound,
			0, "network: kavro.tgz: not found on the server", 1 },
		{ "HTTP, refused", FakeNetwork::kHttpStart, FakeNetworkFault::kRefused,
			0, "network: kavro.tgz: refused by the server", 1 },
		{ "HTTP, closed early", FakeNetwork::kHttpStart,
			FakeNetworkFault::kShort, 30000,
			"network: kavro.tgz: transfer stopped after 30000 bytes", 3 },
		{ "HTTP, reset", FakeNetwork::kHttpStart,
			FakeNetworkFault::kStopMidway, 40000,
			"network: kavro.tgz: transfer stopped after 40000 bytes", 3 },
		{ "HTTP, damaged", FakeNetwork::kHttpStart, FakeNetworkFault::kDamaged,
			5000, "network: kavro.tgz: damaged (gzip check failed)", 1 },
		{ "HTTP, silent", FakeNetwork::kHttpStart, FakeNetworkFault::kNoAnswer,
			0, "network: kavro.tgz: no answer from the server", 3 },
	};
	for (const Case& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		fEnvironment.Restart();
		fNetwork.reset();
		Start(testCase.start);
		Network().AddFile("boot/kavro.tgz", as_bytes(fArchive));
		FakeNetworkFault fault;
		fault.kind = testCase.fault;
		fault.bytes = testCase.bytes;
		Network().SetFault("boot/kavro.tgz", fault);
		fEnvironment.Firmware().ClearOutput();
		fEnvironment.Firmware().ClearSerial();

		EXPECT_EQ(AddBootDevice(), V_ENTRY_NOT_FOUND);
		EXPECT_TRUE(gBootDevices.IsEmpty());
		std::string line = std::string(testCase.message) + "\n";
		EXPECT_NE(Screen().find(line), std::string::npos) << Screen();
		EXPECT_NE(Log().find(line), std::string::npos) << Log();
		// the damaged file came whole, the others did not
		EXPECT_EQ(Screen().find("network: fetched kavro.tgz") != std::string::npos,
			testCase.fault == FakeNetworkFault::kDamaged) << Screen();
		EXPECT_FALSE(gBootVolume.GetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, false));

		size_t requests = 0;
		for (const std::string& request : Requests()) {
			if (request.find("kavro.tgz") != std::string::npos)
				requests++;
		}
		EXPECT_EQ(requests, testCase.requests);
		EXPECT_EQ(Network().OpenHttpChildren(), 0);
	}
}


// Firmware that cuts the error packet's code to 0 (its low byte in network
// order): the server's message says whether the file is missing or refused.
TEST_F(NetworkBootTest, ReadsTheServersMessageWhenTheCodeIsCut)
{
	struct Case {
		FakeNetworkFault::Kind	fault;
		const char*				message;
	};
	const Case kCases[] = {
		{ FakeNetworkFault::kNotFound,
			"network: kavro.tgz: not found on the server\n" },
		{ FakeNetworkFault::kRefused,
			"network: kavro.tgz: refused by the server\n" },
	};
	for (const Case& testCase : kCases) {
		SCOPED_TRACE(testCase.message);
		fEnvironment.Restart();
		fNetwork.reset();
		Start(FakeNetwork::kPxeStart);
		Network().SetTftpErrorCodeCut(true);
		Network().AddFile("boot/kavro.tgz", as_bytes(fArchive));
		FakeNetworkFault fault;
		fault.kind = testCase.fault;
		Network().SetFault("boot/kavro.tgz", fault);
		fEnvironment.Firmware().ClearOutput();
		fEnvironment.Firmware().ClearSerial();

		EXPECT_EQ(AddBootDevice(), V_ENTRY_NOT_FOUND);
		EXPECT_NE(Screen().find(testCase.message), std::string::npos)
			<< Screen();
		// the missing text file is no refusal either
		EXPECT_NE(Log().find("network: no kavro-netboot.txt, fetching "
			"kavro.tgz"), std::string::npos) << Log();
	}
}


// A transfer that breaks off twice is had on the third attempt; one that
// breaks off three times is given up.
TEST_F(NetworkBootTest, RetriesATransferThatStops)
{
	for (FakeNetwork::Start start :
			{ FakeNetwork::kPxeStart, FakeNetwork::kHttpStart }) {
		SCOPED_TRACE(start == FakeNetwork::kPxeStart ? "TFTP" : "HTTP");
		fEnvironment.Restart();
		fNetwork.reset();
		Start(start);
		Network().AddFile("boot/kavro.tgz", as_bytes(fArchive));
		FakeNetworkFault fault;
		fault.kind = FakeNetworkFault::kStopMidway;
		fault.bytes = 20000;
		fault.transfers = 2;
		Network().SetFault("boot/kavro.tgz", fault);
		fEnvironment.Firmware().ClearSerial();

		ASSERT_EQ(AddBootDevice(), V_OK) << Log();
		EXPECT_EQ(gBootDevices.First()->Size(), (off_t)fArchive.size());
		EXPECT_NE(Log().find("network: "), std::string::npos);
		EXPECT_NE(Log().find("kavro.tgz: attempt 3 of 3"), std::string::npos)
			<< Log();
	}
}


// "kavro-netboot.txt" names another archive: a path beside the loader, or
// an HTTP URL fetched with the firmware's HTTP protocol. Bad lines are
// logged with their numbers and skipped; the last good line counts.
TEST_F(NetworkBootTest, TheTextFileNamesTheArchive)
{
	Start(FakeNetwork::kPxeStart);
	Network().AddFile("boot/kavro-netboot.txt",
		"# which system these machines boot\n"
		"\n"
		"archive kavro.tgz\n"
		"kernel kavro\n"
		"archive\n"
		"archive a.tgz b.tgz\n"
		"  archive   systems/lab.tgz  \r\n"
		"archive ftp://server/x.tgz\n"
		"archive http://:80/x.tgz\n"
		"archive http://host:99999/x.tgz\n"
		"archive with\x01control\n");
	Network().AddFile("boot/systems/lab.tgz", as_bytes(fArchive));

	ASSERT_EQ(AddBootDevice(), V_OK) << Log();
	EXPECT_EQ(Requests().back(), "tftp read boot/systems/lab.tgz");
	EXPECT_NE(Screen().find("network: fetched systems/lab.tgz ("),
		std::string::npos) << Screen();
	const char* const kSkipped[] = {
		"line 4: unknown keyword, skipped",
		"line 5: archive without a name, skipped",
		"line 6: more than one value, skipped",
		"line 8: not an http://HOST[:PORT]/PATH URL, skipped",
		"line 9: not an http://HOST[:PORT]/PATH URL, skipped",
		"line 10: not an http://HOST[:PORT]/PATH URL, skipped",
		"line 11: control characters, skipped",
	};
	for (const char* skipped : kSkipped) {
		EXPECT_NE(Log().find(std::string("network: kavro-netboot.txt: ")
			+ skipped), std::string::npos) << skipped << "\n" << Log();
	}
	EXPECT_EQ(Count(Log(), "kavro-netboot.txt: line"), 7u) << Log();

	// the same server, an HTTP URL
	fEnvironment.Restart();
	fNetwork.reset();
	Start(FakeNetwork::kPxeStart);
	Network().AddFile("boot/kavro-netboot.txt",
		"archive http://10.0.2.2:8080/images/kavro.tgz\n");
	Network().AddFile("images/kavro.tgz", as_bytes(fArchive));
	fEnvironment.Firmware().ClearOutput();
	ASSERT_EQ(AddBootDevice(), V_OK) << Log();
	EXPECT_EQ(Requests().back(),
		"http GET http://10.0.2.2:8080/images/kavro.tgz");
	EXPECT_EQ(Network().LastHost(), "10.0.2.2:8080");
	// the address the PXE start had, not a default the interface lacks
	EXPECT_FALSE(Network().LastUsedDefaultAddress());
	EXPECT_EQ(Network().OpenHttpChildren(), 0);
	EXPECT_NE(Screen().find("network: fetched http://10.0.2.2:8080/images/"
		"kavro.tgz (" + std::to_string(fArchive.size()) + " bytes)\n"),
		std::string::npos) << Screen();

	// a firmware without HTTP: said, and nothing is booted
	fEnvironment.Restart();
	fNetwork.reset();
	Start(FakeNetwork::kPxeStart);
	Network().AddFile("boot/kavro-netboot.txt",
		"archive http://10.0.2.2:8080/images/kavro.tgz\n");
	Network().SetHttpPresent(false);
	fEnvironment.Firmware().ClearOutput();
	EXPECT_EQ(AddBootDevice(), V_ENTRY_NOT_FOUND);
	EXPECT_NE(Screen().find("network: http://10.0.2.2:8080/images/kavro.tgz: "
		"cannot be fetched: "), std::string::npos) << Screen();
}


// HTTP boot: the loader's URI names the directory; bodies with a length,
// without one (to the connection's end) and chunked all arrive whole.
TEST_F(NetworkBootTest, FetchesOverHttpWithEveryBodyFraming)
{
	struct Case {
		const char*	what;
		bool		length;
		bool		chunked;
		bool		totalShown;
	};
	const Case kCases[] = {
		{ "Content-Length", true, false, true },
		{ "to the end", false, false, false },
		{ "chunked", true, true, false },
	};
	for (const Case& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		fEnvironment.Restart();
		fNetwork.reset();
		Start(FakeNetwork::kHttpStart);
		Network().AddFile("boot/kavro.tgz", as_bytes(fArchive));
		Network().SetHttpBodyLength(testCase.length);
		Network().SetHttpChunked(testCase.chunked);
		Network().SetPacketTime(50 * 1000 * 1000);
		fEnvironment.Firmware().ClearOutput();

		ASSERT_EQ(AddBootDevice(), V_OK) << Log();
		std::string read(fArchive.size(), '\0');
		ASSERT_EQ(gBootDevices.First()->ReadAt(nullptr, 0, &read[0],
			read.size()), (ssize_t)read.size());
		EXPECT_TRUE(read == fArchive);
		EXPECT_EQ(Requests(), (std::vector<std::string>{
			"http GET http://192.168.0.1/boot/kavro-netboot.txt",
			"http GET http://192.168.0.1/boot/kavro.tgz" }));
		EXPECT_EQ(Network().LastHost(), "192.168.0.1");
		EXPECT_EQ(Network().OpenHttpChildren(), 0);
		std::string kib = std::to_string(fArchive.size() / 1024) + " KiB";
		EXPECT_EQ(Screen().find("\rnetwork: kavro.tgz: " + kib + " of " + kib)
			!= std::string::npos, testCase.totalShown) << Screen();
		EXPECT_EQ(Screen().find("\rnetwork: kavro.tgz: " + kib + ", ")
			!= std::string::npos, !testCase.totalShown) << Screen();
	}
}


// A TFTP server that leaves the size option out, and firmware that takes no
// block size: the file still comes, into memory that grows to hold it.
TEST_F(NetworkBootTest, FetchesOverTftpWithoutSizeOrBlockSize)
{
	Start(FakeNetwork::kPxeStart);
	// more than the first guess of memory
	std::string large = noise(5 * 1024 * 1024 + 3, 11);
	Network().AddFile("boot/kavro.tgz", as_bytes(large));
	Network().SetSizeOption(false);
	Network().SetBlockSizeRefused(true);

	NetworkBuffer buffer;
	NetworkProgress progress("kavro.tgz", true);
	network_transfer transfer = { "boot/kavro.tgz", kNetworkMaxFileSize,
		&buffer, &progress };
	EFI_IP_ADDRESS server = {};
	server.v4.Addr[0] = 192;
	server.v4.Addr[1] = 168;
	server.v4.Addr[3] = 1;
	ASSERT_EQ(tftp_fetch(Network().Handle(), server, transfer), V_OK) << Log();
	ASSERT_EQ(buffer.Size(), large.size());
	EXPECT_EQ(memcmp(buffer.Data(), large.data(), large.size()), 0);
	EXPECT_EQ(Network().LastBlockSize(), 0u);
	// asked twice: the first read told how large the file is
	EXPECT_EQ(Requests(), (std::vector<std::string>{
		"tftp size boot/kavro.tgz",
		"tftp read boot/kavro.tgz",
		"tftp read boot/kavro.tgz" }));
	// the total is shown once it is known
	std::vector<ProgressLine> lines = progress_lines(Screen());
	EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
		[](const ProgressLine& line) { return !line.hasTotal; })) << Screen();
	EXPECT_NE(Screen().find(" KiB of 5120 KiB, "), std::string::npos)
		<< Screen();

	// a file past the limit is refused before its bytes are kept
	buffer.Release();
	transfer.limit = 1024 * 1024;
	EXPECT_EQ(tftp_fetch(Network().Handle(), server, transfer),
		V_FILE_TOO_LARGE);
}


// The gzip check against archives whose trailer or data do not match.
TEST(NetworkGzipCheckTest, RefusesCutAndDamagedMembers)
{
	fixture::Scratch scratch("kavro-gzip");
	TestEnvironment environment;
	std::string archive = gzip_bytes(scratch, make_tar({ { "a", '0',
		noise(40000, 3) } }));
	struct Case {
		const char*	what;
		std::string	bytes;
		status_code	expected;
	};
	auto changed = [&](size_t offset) {
		std::string bytes = archive;
		bytes[offset] ^= 0x01;
		return bytes;
	};
	const Case kCases[] = {
		{ "whole", archive, V_OK },
		{ "one byte short", archive.substr(0, archive.size() - 1), V_BAD_DATA },
		{ "no trailer", archive.substr(0, archive.size() - 8), V_BAD_DATA },
		{ "half", archive.substr(0, archive.size() / 2), V_BAD_DATA },
		{ "a data byte", changed(archive.size() / 2), V_BAD_DATA },
		{ "the CRC", changed(archive.size() - 6), V_BAD_DATA },
		{ "the length", changed(archive.size() - 3), V_BAD_DATA },
		{ "not gzip", std::string("PK\x03\x04 not gzip at all"), V_BAD_DATA },
		{ "empty", std::string(), V_BAD_DATA },
	};
	for (const Case& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		EXPECT_EQ(network_check_gzip((const uint8*)testCase.bytes.data(),
			testCase.bytes.size()), testCase.expected);
	}
}


// Started from a disk, the loader asks no network anything.
TEST_F(NetworkBootTest, ADiskStartIsNoNetworkStart)
{
	EXPECT_EQ(network_add_boot_archive(&gBootDevices), V_ENTRY_NOT_FOUND);
	EXPECT_TRUE(gBootDevices.IsEmpty());
}

}	// namespace
