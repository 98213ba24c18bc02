// kavro-inspect --cdrom: a medium whose boot archive GNU tar and gzip made is
// mounted as the loader mounts it when it was booted from that image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host_scratch.h"

using fixture::quote;
using fixture::shell;

namespace {

// The tool as the build left it, found below the build directory that the build passes in as a
// macro.
const std::string kTool = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/kavro-inspect/kavro-inspect";


// Makes a medium in a scratch directory and runs the built kavro-inspect on it. MakeMedium has to
// come before Inspect, which names Medium() in its command; it also sets fKernel, the bytes that
// the extracted kernel is compared with.
class TarInspectTest : public ::testing::Test {
protected:
	TarInspectTest() : fScratch("kavro-tar-inspect") {}

	// the archive of a small system tree at offset in the medium
	void MakeMedium(uint64_t offset)
	{
		std::string root = Path("tree");
		std::filesystem::create_directories(root + "/system/lib");
		fKernel = fixture::pattern(1, 70000);
		ASSERT_TRUE(fixture::put_file(root + "/system/kernel_x86_64",
			fKernel));
		ASSERT_TRUE(fixture::put_file(root + "/system/lib/libroot.so",
			"root"));
		// create_symlink throws when the name exists, and the test calls MakeMedium once per
		// offset in the same scratch directory, so the link of the earlier round has to go first.
		std::filesystem::remove(root + "/system/link");
		std::filesystem::create_symlink("lib/libroot.so",
			root + "/system/link");
		std::string output;
		ASSERT_EQ(shell("tar --format=gnu --sort=name -cf - -C " + quote(root)
			+ " system | gzip -9 > " + quote(Path("boot.tgz")), &output), 0)
			<< output;
		// the archive and an odd tail: the medium's size is no multiple
		// of its block size
		ASSERT_EQ(shell("rm -f " + quote(Medium()) + " && truncate -s "
			+ std::to_string(offset) + " " + quote(Medium()) + " && cat "
			+ quote(Path("boot.tgz")) + " >> " + quote(Medium()), &output), 0)
			<< output;
	}

	std::string Path(const std::string& name) const
		{ return fScratch.Join(name); }
	std::string Medium() const { return Path("medium.iso"); }

	// Leaves the tool's stdout in output and drops stderr. The arguments reach the shell as they
	// are, so they bring their own quotes and may redirect stdout, as the kernel copy does.
	int Inspect(const std::string& arguments, std::string* output)
	{
		return shell("'" + kTool + "' " + quote(Medium()) + " " + arguments
			+ " 2>/dev/null", output);
	}

	fixture::Scratch	fScratch;
	std::string			fKernel;
};

}	// namespace


TEST_F(TarInspectTest, TheBootArchiveOfACDROM)
{
	for (uint64_t offset : { 0u, 327680u }) {
		SCOPED_TRACE("archive at " + std::to_string(offset));
		MakeMedium(offset);
		std::string output;
		ASSERT_EQ(Inspect("--cdrom partitions", &output), 0);
		// The expected size is the file's, rounded up to whole 2048-byte blocks: 5000 bytes give
		// (5000 + 2047) / 2048 = 3 blocks, so 6144.
		EXPECT_EQ(output.substr(0, output.find('\n') + 1),
			"offset=0 size=" + std::to_string((std::filesystem::file_size(
				Medium()) + 2047) / 2048 * 2048) + " content=TAR Filesystem\n");

		// The size of a link counts its ending NUL: lib/libroot.so has 14 bytes and stat reports
		// 15.
		const struct {
			const char*	arguments;
			const char*	output;
		} kCases[] = {
			{ "--cdrom ls '/Boot from CD-ROM'", "system\n" },
			{ "--cdrom ls /boot/system", "kernel_x86_64\nlib\nlink\n" },
			{ "--cdrom cat /boot/system/lib/libroot.so", "root" },
			{ "--cdrom cat /boot/system/link", "root" },
			{ "--cdrom readlink /boot/system/link", "lib/libroot.so\n" },
			{ "--cdrom stat /boot/system/link", "type=link size=15 " },
			{ "--cdrom stat /boot/system/kernel_x86_64", "type=file size=70000 " },
		};
		for (const auto& testCase : kCases) {
			SCOPED_TRACE(testCase.arguments);
			ASSERT_EQ(Inspect(testCase.arguments, &output), 0);
			std::string expected = testCase.output;
			// stat prints more fields after the size, so the output is cut to the length of the
			// expected text.
			if (std::string(testCase.arguments).find("stat") != std::string::npos)
				output = output.substr(0, expected.size());
			EXPECT_EQ(output, expected);
		}

		ASSERT_EQ(Inspect("--cdrom cat /boot/system/kernel_x86_64 > "
			+ quote(Path("kernel")), &output), 0);
		std::string kernel;
		ASSERT_TRUE(fixture::get_file(Path("kernel"), &kernel));
		EXPECT_TRUE(kernel == fKernel);

		// booted from the image, the boot device is the archive at once
		std::string log;
		shell("'" + kTool + "' " + quote(Medium()) + " --cdrom --log partitions"
			" 2>&1 >/dev/null", &log);
		// The searched text is 41 characters long, so the file system's name starts at mount + 41.
		// find returns the first such message, which makes this a check that TAR is tried before
		// anything else.
		size_t mount = log.find("Partition::_Mount check for file_system: ");
		ASSERT_NE(mount, std::string::npos);
		EXPECT_EQ(log.compare(mount + 41, 14, "TAR Filesystem"), 0);

		std::string error;
		shell("'" + kTool + "' " + quote(Medium()) + " --cdrom put "
			"/boot/system/new " + quote(Path("kernel")) + " 2>&1 >/dev/null",
			&error);
		EXPECT_EQ(error, "kavro-inspect: /boot/system/new: Read-only file "
			"system\n");
	}
}
