/*
 * qsort as an introsort: quicksort with a median-of-three pivot, insertion
 * sort for short runs, and heapsort for any run whose partitioning has gone
 * too deep, so that no input takes more than O(n log n) comparisons. It
 * allocates nothing and does not recurse: the larger side of every partition
 * waits on a small fixed stack while the smaller one is sorted, which bounds
 * the stack by log2(n) entries.
 *
 * Every scan is bounded by the run's ends, so an inconsistent comparison
 * function gives some order of the elements, never an access outside them.
 */
#include <stdint.h>
#include <stdlib.h>

namespace {

typedef int (*compare_function)(const void*, const void*);

const size_t kInsertionSortThreshold = 12;

class Elements {
public:
	Elements(void* base, size_t size, compare_function compare)
		:
		fBase((uint8_t*)base),
		fSize(size),
		fCompare(compare),
		fWordSwap(size % sizeof(uintptr_t) == 0
			&& (uintptr_t)base % sizeof(uintptr_t) == 0)
	{
	}

	int Compare(size_t a, size_t b) const
	{
		return fCompare(At(a), At(b));
	}

	void Swap(size_t a, size_t b) const
	{
		if (a == b)
			return;

		if (fWordSwap) {
			typedef uintptr_t __attribute__((may_alias)) word;
			word* left = (word*)At(a);
			word* right = (word*)At(b);
			for (size_t i = 0; i < fSize / sizeof(word); i++) {
				word temporary = left[i];
				left[i] = right[i];
				right[i] = temporary;
			}
			return;
		}

		uint8_t* left = At(a);
		uint8_t* right = At(b);
		for (size_t i = 0; i < fSize; i++) {
			uint8_t temporary = left[i];
			left[i] = right[i];
			right[i] = temporary;
		}
	}

private:
	uint8_t* At(size_t index) const { return fBase + index * fSize; }

	uint8_t*			fBase;
	size_t				fSize;
	compare_function	fCompare;
	bool				fWordSwap;
};

// the inclusive run [first, last]
struct Run {
	size_t	first;
	size_t	last;
	int		depthBudget;
};

void
insertion_sort(const Elements& elements, size_t first, size_t last)
{
	for (size_t i = first + 1; i <= last; i++) {
		for (size_t j = i; j > first && elements.Compare(j - 1, j) > 0; j--)
			elements.Swap(j - 1, j);
	}
}

void
sift_down(const Elements& elements, size_t first, size_t root, size_t count)
{
	for (;;) {
		size_t child = 2 * root + 1;
		if (child >= count)
			return;
		if (child + 1 < count
			&& elements.Compare(first + child, first + child + 1) < 0) {
			child++;
		}
		if (elements.Compare(first + root, first + child) >= 0)
			return;
		elements.Swap(first + root, first + child);
		root = child;
	}
}

void
heap_sort(const Elements& elements, size_t first, size_t last)
{
	size_t count = last - first + 1;
	for (size_t root = count / 2; root-- > 0;)
		sift_down(elements, first, root, count);
	for (size_t end = count - 1; end > 0; end--) {
		elements.Swap(first, first + end);
		sift_down(elements, first, 0, end);
	}
}

// Moves the median of the first, middle and last element to the front,
// where the partitioning expects its pivot.
void
choose_pivot(const Elements& elements, size_t first, size_t last)
{
	size_t middle = first + (last - first) / 2;
	if (elements.Compare(middle, first) < 0)
		elements.Swap(middle, first);
	if (elements.Compare(last, middle) < 0) {
		elements.Swap(last, middle);
		if (elements.Compare(middle, first) < 0)
			elements.Swap(middle, first);
	}
	elements.Swap(first, middle);
}

// Partitions around the pivot at first and returns its final place. Both
// scans stop at elements equal to the pivot, which keeps runs of equal keys
// balanced.
size_t
partition(const Elements& elements, size_t first, size_t last)
{
	size_t i = first;
	size_t j = last + 1;
	for (;;) {
		while (elements.Compare(++i, first) < 0) {
			if (i == last)
				break;
		}
		while (elements.Compare(first, --j) < 0) {
			if (j == first)
				break;
		}
		if (i >= j)
			break;
		elements.Swap(i, j);
	}
	elements.Swap(first, j);
	return j;
}

int
depth_budget(size_t count)
{
	int budget = 0;
	for (; count > 1; count >>= 1)
		budget += 2;
	return budget;
}

}	// namespace


extern "C" void
qsort(void* base, size_t count, size_t size, compare_function compare)
{
	if (count < 2 || size == 0)
		return;

	Elements elements(base, size, compare);

	// one entry per halving of the run length suffices
	Run stack[sizeof(size_t) * 8];
	size_t stackSize = 0;
	Run run = { 0, count - 1, depth_budget(count) };

	for (;;) {
		size_t length = run.last - run.first + 1;
		if (length <= kInsertionSortThreshold) {
			insertion_sort(elements, run.first, run.last);
		} else if (run.depthBudget == 0) {
			heap_sort(elements, run.first, run.last);
		} else {
			choose_pivot(elements, run.first, run.last);
			size_t pivot = partition(elements, run.first, run.last);
			int budget = run.depthBudget - 1;

			// either side may be empty
			Run left = { run.first, pivot - 1, budget };
			Run right = { pivot + 1, run.last, budget };
			bool hasLeft = pivot > run.first;
			bool hasRight = pivot < run.last;

			if (hasLeft && hasRight) {
				size_t leftLength = pivot - run.first;
				size_t rightLength = run.last - pivot;
				if (leftLength < rightLength) {
					stack[stackSize++] = right;
					run = left;
				} else {
					stack[stackSize++] = left;
					run = right;
				}
				continue;
			}
			if (hasLeft) {
				run = left;
				continue;
			}
			if (hasRight) {
				run = right;
				continue;
			}
		}

		if (stackSize == 0)
			return;
		run = stack[--stackSize];
	}
}
