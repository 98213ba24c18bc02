// The C streams on console nodes.
#include <boot/vfs.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <string>
#include <vector>

namespace {

// Checks the C output functions by letting them write to a console node that records what it gets.
// The fixture puts such a node in place of boot_stdout before each test and restores the old
// stream afterwards, so functions without a stream argument end up in fConsole too. Tests look at
// the single writes where their number matters and at the joined text elsewhere.
class CaptureConsole : public ConsoleNode {
public:
	virtual ssize_t ReadAt(void*, off_t, void*, size_t) { return 0; }

	virtual ssize_t WriteAt(void*, off_t, const void* buffer, size_t size)
	{
		// Recorded before fail is looked at, so a refused write is listed too.
		writes.push_back(std::string((const char*)buffer, size));
		return fail ? (ssize_t)V_IO_ERROR : (ssize_t)size;
	}

	std::string Text() const
	{
		std::string text;
		for (const std::string& piece : writes)
			text += piece;
		return text;
	}

	std::vector<std::string>	writes;
	bool						fail = false;
};

boot_FILE*
as_stream(ConsoleNode& node)
{
	// The stream is just the node's address. The ConsoleNode reference makes it the address of
	// that base class, whatever the derived class looks like.
	return reinterpret_cast<boot_FILE*>(&node);
}

// Points stdout at a capture console for one test.
class StdioTest : public testing::Test {
protected:
	void SetUp() override
	{
		fSavedStdout = boot_stdout;
		boot_stdout = as_stream(fConsole);
	}

	void TearDown() override
	{
		// Otherwise boot_stdout would point to a destroyed console after the test.
		boot_stdout = fSavedStdout;
	}

	CaptureConsole	fConsole;
	boot_FILE*			fSavedStdout;
};

TEST_F(StdioTest, FormattedOutputIsOneWriteCutTo511Characters)
{
	std::string longText(600, 'x');
	// The result counts the 511 characters written, not the 600 of the full text.
	EXPECT_EQ(511, boot_printf("%s", longText.c_str()));
	ASSERT_EQ(1u, fConsole.writes.size());
	EXPECT_EQ(std::string(511, 'x'), fConsole.writes[0]);

	fConsole.writes.clear();
	std::string exact(511, 'y');
	EXPECT_EQ(511, boot_printf("%s", exact.c_str()));
	EXPECT_EQ(exact, fConsole.Text());

	fConsole.writes.clear();
	EXPECT_EQ(9, boot_printf("%s=%d\n", "count", 42));
	EXPECT_EQ("count=42\n", fConsole.Text());
}

TEST_F(StdioTest, FprintfWritesToTheGivenStream)
{
	CaptureConsole other;
	EXPECT_EQ(5, boot_fprintf(as_stream(other), "%05d", 7));
	EXPECT_EQ("00007", other.Text());
	EXPECT_TRUE(fConsole.writes.empty());
}

TEST_F(StdioTest, PutsAddsALineBreakAndFputsDoesNot)
{
	EXPECT_GE(boot_puts("\tno boot path found"), 0);
	EXPECT_EQ("\tno boot path found\n", fConsole.Text());

	fConsole.writes.clear();
	EXPECT_GE(boot_fputs("as is", boot_stdout), 0);
	EXPECT_EQ("as is", fConsole.Text());

	// puts and fputs are not limited to the format buffer
	fConsole.writes.clear();
	std::string longText(2000, 'z');
	boot_puts(longText.c_str());
	EXPECT_EQ(longText + "\n", fConsole.Text());
}

TEST_F(StdioTest, CharacterOutputWritesOneByte)
{
	EXPECT_EQ('A', boot_putchar('A'));
	// Returned as an unsigned char, 233; as a signed one it would be negative.
	EXPECT_EQ(0xe9, boot_fputc(0xe9, boot_stdout));
	// Only the low byte counts: 354 - 256 = 98, which is 'b'.
	EXPECT_EQ('b', boot_putc('b' + 256, boot_stdout));
	EXPECT_EQ("A\xe9" "b", fConsole.Text());
}

TEST_F(StdioTest, NullStreamWritesNothing)
{
	boot_stdout = nullptr;
	EXPECT_EQ(EOF, boot_printf("dropped %d", 1));
	EXPECT_EQ(EOF, boot_puts("dropped"));
	EXPECT_EQ(EOF, boot_putchar('x'));
	EXPECT_EQ(EOF, boot_fputs("dropped", nullptr));
	EXPECT_EQ(EOF, boot_fprintf(nullptr, "dropped"));
	EXPECT_TRUE(fConsole.writes.empty());
}

TEST_F(StdioTest, FailedWritesAreReported)
{
	fConsole.fail = true;
	EXPECT_EQ(EOF, boot_printf("x"));
	EXPECT_EQ(EOF, boot_puts("x"));
	EXPECT_EQ(EOF, boot_putchar('x'));
}

}	// namespace
