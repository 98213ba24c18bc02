/* Walking, comparing and copying firmware device paths. */
#include "devices.h"

#include <stdlib.h>
#include <string.h>


uint8
efi_device_path_type(const EFI_DEVICE_PATH* node)
{
	return node->Type & EFI_DP_TYPE_MASK;
}


uint16
efi_device_path_node_length(const EFI_DEVICE_PATH* node)
{
	return node->Length[0] | (node->Length[1] << 8);
}


bool
efi_device_path_is_end(const EFI_DEVICE_PATH* node)
{
	return efi_device_path_type(node) == EFI_DEVICE_PATH_TYPE_END
		&& node->SubType == EFI_DEVICE_PATH_SUBTYPE_END;
}


// Follows the stored length unchecked: 0 would return the same node again, so the length must have
// been validated, usually by efi_device_path_length.
const EFI_DEVICE_PATH*
efi_device_path_next(const EFI_DEVICE_PATH* node)
{
	return (const EFI_DEVICE_PATH*)((const uint8*)node
		+ efi_device_path_node_length(node));
}


size_t
efi_device_path_length(const EFI_DEVICE_PATH* path)
{
	if (path == nullptr)
		return 0;

	size_t length = 0;
	const EFI_DEVICE_PATH* node = path;
	while (true) {
		uint16 nodeLength = efi_device_path_node_length(node);
		// A length below the 4-byte header could stall the walk. The sum is tested before stepping
		// on, so the end node must fit in the limit too.
		if (nodeLength < sizeof(EFI_DEVICE_PATH)
			|| length + nodeLength > EFI_MAX_DEVICE_PATH_LENGTH)
			return 0;
		length += nodeLength;
		if (efi_device_path_is_end(node))
			return length;
		node = efi_device_path_next(node);
	}
}


bool
efi_device_path_compare(const EFI_DEVICE_PATH* a, const EFI_DEVICE_PATH* b,
	bool allowPrefix)
{
	// Also rejects null, and guarantees that both walks below reach an end node.
	if (efi_device_path_length(a) == 0 || efi_device_path_length(b) == 0)
		return false;

	while (true) {
		bool aEnds = efi_device_path_is_end(a);
		bool bEnds = efi_device_path_is_end(b);
		// If only a has ended, b is longer and cannot match; if only b has ended, it is a proper
		// prefix and allowPrefix decides.
		if (aEnds || bEnds)
			return bEnds && (aEnds || allowPrefix);

		uint16 length = efi_device_path_node_length(a);
		// Lengths are compared first so that memcmp cannot read past the shorter node.
		if (length != efi_device_path_node_length(b) || memcmp(a, b, length) != 0)
			return false;
		a = efi_device_path_next(a);
		b = efi_device_path_next(b);
	}
}


const EFI_DEVICE_PATH*
efi_device_path_last_node(const EFI_DEVICE_PATH* path)
{
	if (efi_device_path_length(path) == 0)
		return nullptr;

	// Stays null for a path that holds nothing but the end node.
	const EFI_DEVICE_PATH* last = nullptr;
	for (const EFI_DEVICE_PATH* node = path; !efi_device_path_is_end(node);
			node = efi_device_path_next(node))
		last = node;
	return last;
}


EFI_DEVICE_PATH*
efi_device_path_copy(const EFI_DEVICE_PATH* path,
	const EFI_DEVICE_PATH* lastNode)
{
	size_t pathLength = efi_device_path_length(path);
	if (pathLength == 0)
		return nullptr;

	// the bytes up to the end node, or up to the end of lastNode
	size_t length = pathLength - sizeof(EFI_DEVICE_PATH);
	if (lastNode != nullptr) {
		size_t end = (const uint8*)efi_device_path_next(lastNode)
			- (const uint8*)path;
		// Passing the end node itself fails: in a 30-byte path, length is 26 but end is 30.
		if (lastNode < path || end > length)
			return nullptr;
		length = end;
	}

	EFI_DEVICE_PATH* copy
		= (EFI_DEVICE_PATH*)malloc(length + sizeof(EFI_DEVICE_PATH));
	if (copy == nullptr)
		return nullptr;
	memcpy(copy, path, length);

	// Written anew because a copy cut after lastNode has no end node of its own.
	EFI_DEVICE_PATH* end = (EFI_DEVICE_PATH*)((uint8*)copy + length);
	end->Type = EFI_DEVICE_PATH_TYPE_END;
	end->SubType = EFI_DEVICE_PATH_SUBTYPE_END;
	end->Length[0] = sizeof(EFI_DEVICE_PATH);
	end->Length[1] = 0;
	return copy;
}
