// qsort against std::sort, on random and hostile inputs.
#include <algorithm>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

size_t sComparisons;

int
compare_ints(const void* a, const void* b)
{
	sComparisons++;
	int left = *(const int*)a;
	int right = *(const int*)b;
	return (left > right) - (left < right);
}

std::vector<int>
sorted_copy(std::vector<int> values)
{
	std::sort(values.begin(), values.end());
	return values;
}

// Inputs that break naive quicksorts: presorted, reversed, constant, few
// distinct keys, organ pipes, saw teeth, and random ones.
std::vector<std::vector<int>>
hard_inputs(size_t size)
{
	std::mt19937 random(size);
	std::vector<std::vector<int>> inputs;
	std::vector<int> values(size);

	for (size_t i = 0; i < size; i++)
		values[i] = i;
	inputs.push_back(values);
	std::reverse(values.begin(), values.end());
	inputs.push_back(values);
	inputs.push_back(std::vector<int>(size, 7));
	for (size_t i = 0; i < size; i++)
		values[i] = random() % 3;
	inputs.push_back(values);
	for (size_t i = 0; i < size; i++)
		values[i] = i < size / 2 ? i : size - i;
	inputs.push_back(values);
	for (size_t i = 0; i < size; i++)
		values[i] = i % 17;
	inputs.push_back(values);
	for (size_t i = 0; i < size; i++)
		values[i] = (int)random();
	inputs.push_back(values);
	return inputs;
}

TEST(QsortTest, SortsLikeStdSort)
{
	for (size_t size : { 0, 1, 2, 3, 5, 12, 13, 16, 31, 100, 1000, 10007 }) {
		for (const std::vector<int>& input : hard_inputs(size)) {
			std::vector<int> values = input;
			boot_qsort(values.data(), values.size(), sizeof(int), compare_ints);
			ASSERT_EQ(sorted_copy(input), values) << "size " << size;
		}
	}
}

// Odd element sizes go through the byte-wise swap; the payload must travel
// with its key.
struct Record {
	uint8_t	key[3];
	char	payload[4];
};

int
compare_records(const void* a, const void* b)
{
	const Record* left = (const Record*)a;
	const Record* right = (const Record*)b;
	return boot_memcmp(left->key, right->key, sizeof(left->key));
}

TEST(QsortTest, MovesWholeElementsOfAnySize)
{
	std::mt19937 random(42);
	std::vector<Record> records(500);
	for (Record& record : records) {
		for (uint8_t& byte : record.key)
			byte = random() % 4;
		boot_snprintf(record.payload, sizeof(record.payload), "%c%c%c",
			'a' + record.key[0], 'a' + record.key[1], 'a' + record.key[2]);
	}

	boot_qsort(records.data(), records.size(), sizeof(Record), compare_records);

	for (size_t i = 0; i < records.size(); i++) {
		const Record& record = records[i];
		char expected[4];
		boot_snprintf(expected, sizeof(expected), "%c%c%c", 'a' + record.key[0],
			'a' + record.key[1], 'a' + record.key[2]);
		ASSERT_STREQ(expected, record.payload) << i;
		if (i > 0) {
			ASSERT_LE(compare_records(&records[i - 1], &record), 0) << i;
		}
	}

	// one byte per element, at an odd address
	std::vector<char> bytes = { 'x', 'd', 'a', 'c', 'b', 'e' };
	boot_qsort(bytes.data() + 1, bytes.size() - 1, 1,
		[](const void* a, const void* b) {
			return *(const char*)a - *(const char*)b;
		});
	EXPECT_EQ((std::vector<char>{ 'x', 'a', 'b', 'c', 'd', 'e' }), bytes);
}

// McIlroy's adversary: it decides the order of the values only as the sort
// asks about them, always so that the pivot turns out as bad as possible.
// Any plain quicksort is driven to quadratic work by it.
struct Adversary {
	std::vector<int>	values;
	int					gas;
	int					solid;
	int					candidate;

	explicit Adversary(size_t size)
		:
		values(size),
		gas(size),
		solid(0),
		candidate(0)
	{
		std::fill(values.begin(), values.end(), gas);
	}
};

Adversary* sAdversary;

int
compare_adversarial(const void* a, const void* b)
{
	sComparisons++;
	Adversary& adversary = *sAdversary;
	int x = *(const int*)a;
	int y = *(const int*)b;
	if (adversary.values[x] == adversary.gas
		&& adversary.values[y] == adversary.gas) {
		if (x == adversary.candidate)
			adversary.values[x] = adversary.solid++;
		else
			adversary.values[y] = adversary.solid++;
	}
	if (adversary.values[x] == adversary.gas)
		adversary.candidate = x;
	else if (adversary.values[y] == adversary.gas)
		adversary.candidate = y;
	return adversary.values[x] - adversary.values[y];
}

TEST(QsortTest, AdversarialComparisonsStayNLogN)
{
	const size_t kSize = 5000;
	Adversary adversary(kSize);
	sAdversary = &adversary;

	std::vector<int> indices(kSize);
	for (size_t i = 0; i < kSize; i++)
		indices[i] = i;

	sComparisons = 0;
	boot_qsort(indices.data(), kSize, sizeof(int), compare_adversarial);
	sAdversary = nullptr;

	// a quadratic sort needs some 12 million comparisons here
	EXPECT_LT(sComparisons, 20 * kSize * (size_t)std::log2(kSize));
	for (size_t i = 1; i < kSize; i++) {
		ASSERT_LE(adversary.values[indices[i - 1]],
			adversary.values[indices[i]]) << i;
	}
}

volatile int sTouched;

// Reads both elements, so that a stray pointer shows at once; answers 0.
int
touch(const void* a, const void* b)
{
	sTouched = *(const int*)a + *(const int*)b;
	return 0;
}

TEST(QsortTest, InconsistentComparisonKeepsTheElements)
{
	// a comparison that answers at random, or always "less", or always
	// "greater", must never send the sort outside the array (the sanitizer
	// watches) nor lose or duplicate elements
	static std::mt19937 random(7);
	for (size_t size : { 2, 13, 100, 3000 }) {
		std::vector<int> values(size);
		for (size_t i = 0; i < size; i++)
			values[i] = i;
		int (*const comparisons[])(const void*, const void*) = {
			[](const void* a, const void* b) {
				return touch(a, b) + (int)(random() % 3) - 1;
			},
			[](const void* a, const void* b) { return touch(a, b) - 1; },
			[](const void* a, const void* b) { return touch(a, b) + 1; },
		};
		for (auto comparison : comparisons) {
			boot_qsort(values.data(), size, sizeof(int), comparison);
			std::vector<int> sorted = values;
			std::sort(sorted.begin(), sorted.end());
			for (size_t i = 0; i < size; i++)
				ASSERT_EQ((int)i, sorted[i]);
		}
	}
}

}	// namespace
