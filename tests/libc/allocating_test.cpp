// The C routines that take memory from the loader heap.
#include <test_environment.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <cstdint>

namespace {

class AllocatingTest : public testing::Test {
protected:
	TestEnvironment	fEnvironment { false };
};

TEST_F(AllocatingTest, StrdupAndStrndupCopyIntoFreshMemory)
{
	const char* text = "kernel_x86_64";
	char* copy = boot_strdup(text);
	ASSERT_NE(nullptr, copy);
	EXPECT_NE(text, copy);
	EXPECT_STREQ(text, copy);
	boot_free(copy);

	char* cut = boot_strndup(text, 6);
	ASSERT_NE(nullptr, cut);
	EXPECT_STREQ("kernel", cut);
	boot_free(cut);

	// the limit may lie beyond the end, and the source need not be terminated
	// within it
	char* whole = boot_strndup("ab", 100);
	EXPECT_STREQ("ab", whole);
	boot_free(whole);
	char* bytes = new char[3] { 'x', 'y', 'z' };
	char* fromBytes = boot_strndup(bytes, 3);
	EXPECT_STREQ("xyz", fromBytes);
	boot_free(fromBytes);
	delete[] bytes;

	char* empty = boot_strdup("");
	ASSERT_NE(nullptr, empty);
	EXPECT_STREQ("", empty);
	boot_free(empty);

	EXPECT_EQ(nullptr, boot_strdup(nullptr));
	EXPECT_EQ(nullptr, boot_strndup(nullptr, 4));
}

TEST_F(AllocatingTest, CallocClearsAndRefusesWrappingSizes)
{
	// dirty a block first, so that calloc has to clear reused memory
	uint8_t* dirty = (uint8_t*)boot_malloc(256);
	ASSERT_NE(nullptr, dirty);
	boot_memset(dirty, 0xab, 256);
	boot_free(dirty);

	uint8_t* block = (uint8_t*)boot_calloc(64, 4);
	ASSERT_NE(nullptr, block);
	for (size_t i = 0; i < 256; i++)
		ASSERT_EQ(0, block[i]) << i;
	boot_free(block);

	EXPECT_EQ(nullptr, boot_calloc(SIZE_MAX / 2 + 2, 2));
	EXPECT_EQ(nullptr, boot_calloc(2, SIZE_MAX / 2 + 2));
	EXPECT_EQ(nullptr, boot_calloc((size_t)1 << 33, (size_t)1 << 33));
}

}	// namespace
