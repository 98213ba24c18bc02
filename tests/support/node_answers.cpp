/*
 * Finds a node's kind in a table of expected errors and tries only the operations which that kind
 * has to refuse.
 */
#include "node_answers.h"

#include <gtest/gtest.h>
#include <loader_libc.h>

#include <boot/vfs.h>

void expect_node_answers(Node* node, bool writableFiles)
{
	ASSERT_NE(node, nullptr);
	struct Answers {
		uint32		type;
		ssize_t		read;
		ssize_t		write;
		status_code	readLink;	// V_OK: the link's own answer
	};
	static const Answers kAnswers[] = {
		{ BOOT_S_IFDIR, V_IS_A_DIRECTORY, V_IS_A_DIRECTORY, V_BAD_VALUE },
		{ BOOT_S_IFLNK, V_NOT_ALLOWED, V_NOT_ALLOWED, V_OK },
		{ BOOT_S_IFREG, V_OK, V_READ_ONLY_DEVICE, V_BAD_VALUE },
	};
	uint32 type = node->Type() & BOOT_S_IFMT;
	const Answers* answers = nullptr;
	for (const Answers& candidate : kAnswers) {
		if (candidate.type == type)
			answers = &candidate;
	}
	// A failed ASSERT returns from this function, so the null pointer is not used below.
	ASSERT_NE(answers, nullptr) << "type " << std::hex << type;

	char buffer[16];
	// V_OK marks an operation the kind supports, so it is not tried here.
	if (answers->read != V_OK) {
		EXPECT_EQ(node->ReadAt(nullptr, 0, buffer, sizeof(buffer)),
			answers->read);
	}
	if (!(type == BOOT_S_IFREG && writableFiles)) {
		EXPECT_EQ(node->WriteAt(nullptr, 0, "x", 1), answers->write);
	}
	if (answers->readLink != V_OK) {
		EXPECT_EQ(node->ReadLink(buffer, sizeof(buffer)),
			answers->readLink);
	}
}
