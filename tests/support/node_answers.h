/*
 * The one answer every file system gives to what a node of some kind cannot
 * do, checked on a node of any of them.
 */
#ifndef KAVRO_TEST_NODE_ANSWERS_H
#define KAVRO_TEST_NODE_ANSWERS_H

class Node;

// Reading or writing a directory: V_IS_A_DIRECTORY; reading or writing a
// link's data: V_NOT_ALLOWED; writing a file of a read-only file system
// (unless writableFiles): V_READ_ONLY_DEVICE; ReadLink of anything but a
// link: V_BAD_VALUE. Failures are reported through gtest.
void expect_node_answers(Node* node, bool writableFiles = false);

#endif
