kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART}
	BPlusTree.cpp
	CachedBlock.cpp
	CachedNode.cpp
	Directory.cpp
	File.cpp
	Inode.cpp
	Link.cpp
	Stream.cpp
	StreamMap.cpp
	StreamRead.cpp
	TreeIterator.cpp
	Volume.cpp
	bplustree_node.cpp
	compare_keys.cpp
	yfs_module.cpp)
kavro_file_system_module(YFS)
