// From a tree and a package description to a kpar file.
#include "package.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pattern.h"
#include "signer.h"

namespace kpar {

namespace {

// the signature attribute holds raw bytes ('RAWT', the loader's V_RAW_TYPE)
const uint32_t kSignatureAttributeType = 0x52415754;

// the reader's limits for the two sections
const uint64_t kMaxAttributesLength = 1 << 20;
const uint64_t kMaxTocLength = 64 << 20;

// Builds the attribute tree and fills the heap in one walk. A heap value records the heap's size
// just before its bytes are added, so nothing else may be added between taking that offset and
// adding the bytes. The heap, summary and signer are borrowed and must outlive the builder; a null
// signer means that files are not signed.
class PackageBuilder {
public:
	PackageBuilder(HeapWriter& heap, WriteSummary& summary,
			kavro_sign::Signer* signer)
		: fHeap(heap), fSummary(summary), fSigner(signer) {}

	bool AddEntries(const Entry& directory, std::vector<Attribute>& list);
	const std::string& Error() const { return fError; }

private:
	bool _AddEntry(const Entry& entry, Attribute& attribute);
	bool _Data(const Entry& entry, Value* value);
	bool _Bytes(const std::string& bytes, Value* value);
	// the file's bytes on their way into the package
	bool _Content(const void* data, size_t size);
	bool _Signature(const Entry& entry, Attribute& attribute);

	HeapWriter&		fHeap;
	WriteSummary&	fSummary;
	kavro_sign::Signer*	fSigner;
	std::string		fError;
};

// An unset time adds nothing, and a time of whole seconds adds only the seconds attribute.
void add_time(Attribute& attribute, uint8_t secondsId, uint8_t nanosId,
	const Time& time)
{
	if (!time.set)
		return;
	attribute.Add(secondsId, Value::Uint(time.seconds));
	if (time.nanos != 0)
		attribute.Add(nanosId, Value::Uint(time.nanos));
}

// Depth first, with a stack of the directories being added in place of
// recursion: packages may be as deep as their trees.
bool PackageBuilder::AddEntries(const Entry& directory,
	std::vector<Attribute>& list)
{
	// One directory in progress: list receives its entries, and next is the index of the child to
	// add next.
	struct Level {
		const Entry*			directory;
		std::vector<Attribute>*	list;
		size_t					next;
	};
	std::vector<Level> levels = { { &directory, &list, 0 } };
	while (!levels.empty()) {
		// The push_back at the end of the loop may move the levels, so this reference is fetched
		// anew each round and not used after it.
		Level& level = levels.back();
		if (level.next == level.directory->children.size()) {
			levels.pop_back();
			continue;
		}
		// next moves on before a subdirectory is pushed, so this level goes on with the following
		// sibling once that subtree is done.
		const Entry* child = level.directory->children[level.next++];
		// the list does not grow again before the child's subtree is done,
		// so the attribute stays where it is until then
		Attribute& attribute = level.list->emplace_back(kDirEntry,
			Value::String(child->name));
		if (!_AddEntry(*child, attribute))
			return false;
		if (child->type == EntryType::Directory)
			levels.push_back({ child, &attribute.children, 0 });
	}
	return true;
}

// The entry's own attributes come before its file attributes and child
// entries: a reader reports an entry when it meets the first of those.
bool PackageBuilder::_AddEntry(const Entry& entry, Attribute& attribute)
{
	std::string problem = entry_name_problem(entry.name);
	if (!problem.empty()) {
		fError = "bad name " + entry.Path() + ": " + problem;
		return false;
	}
	uint8_t type = kFileTypeFile;
	uint32_t defaultPermissions = 0644;
	if (entry.type == EntryType::Directory) {
		type = kFileTypeDirectory;
		defaultPermissions = 0755;
		fSummary.directories++;
	} else if (entry.type == EntryType::Link) {
		type = kFileTypeSymlink;
		defaultPermissions = 0777;
		fSummary.links++;
	} else {
		fSummary.files++;
	}
	// always present, so that no entry goes without children (an entry
	// without them is skipped by readers)
	attribute.Add(kFileType, Value::Uint(type));
	// Only permissions that differ from the type's default are stored: a file with 0644 gets no
	// attribute, one with 0600 or 04755 does. The mask keeps the set-id and sticky bits and drops
	// the file type bits.
	if ((entry.permissions & 07777) != defaultPermissions) {
		attribute.Add(kFilePermissions,
			Value::Uint(entry.permissions & 07777));
	}
	if (!entry.user.empty())
		attribute.Add(kFileUser, Value::String(entry.user));
	if (!entry.group.empty())
		attribute.Add(kFileGroup, Value::String(entry.group));
	add_time(attribute, kFileAtime, kFileAtimeNanos, entry.accessTime);
	add_time(attribute, kFileMtime, kFileMtimeNanos, entry.modifiedTime);
	add_time(attribute, kFileCrtime, kFileCrtimeNanos, entry.creationTime);

	if (entry.type == EntryType::File) {
		Value data;
		// Each file is signed by itself: Begin here, Update for its content within _Data, Finish
		// in _Signature. Attribute data goes through _Bytes, which does not feed the signer, so
		// the signature covers the content alone.
		if (fSigner != nullptr)
			fSigner->Begin();
		if (!_Data(entry, &data))
			return false;
		attribute.Add(kData, data);
	} else if (entry.type == EntryType::Link) {
		attribute.Add(kSymlinkPath, Value::String(entry.target));
	}

	for (const EntryAttribute& fileAttribute : entry.attributes) {
		// _Signature adds a new signature below; keeping the old one would give the file two
		// attributes of the same name. Without a signer, the old one is copied like the others.
		if (fSigner != nullptr && entry.type == EntryType::File
			&& fileAttribute.name == kavro_sign::kSignatureAttribute) {
			continue;
		}
		Attribute& child = attribute.Add(kFileAttribute,
			Value::String(fileAttribute.name));
		child.Add(kFileAttributeType, Value::Uint(fileAttribute.type));
		Value data;
		if (!_Bytes(fileAttribute.data, &data))
			return false;
		child.Add(kData, data);
	}
	if (fSigner != nullptr && entry.type == EntryType::File)
		return _Signature(entry, attribute);
	return true;
}

bool PackageBuilder::_Signature(const Entry& entry, Attribute& attribute)
{
	std::vector<uint8_t> blob;
	if (!fSigner->Finish(&blob, &fError)) {
		// Finish has left its reason in fError; the right side is put together before fError is
		// overwritten.
		fError = "cannot sign " + entry.Path() + ": " + fError;
		return false;
	}
	Attribute& child = attribute.Add(kFileAttribute,
		Value::String(kavro_sign::kSignatureAttribute));
	child.Add(kFileAttributeType, Value::Uint(kSignatureAttributeType));
	Value data;
	if (!_Bytes(std::string(blob.begin(), blob.end()), &data))
		return false;
	child.Add(kData, data);
	return true;
}

bool PackageBuilder::_Content(const void* data, size_t size)
{
	if (fSigner != nullptr)
		fSigner->Update(data, size);
	return fHeap.Add(data, size, &fError);
}

// Up to 8 bytes go inline, the rest into the heap.
bool PackageBuilder::_Bytes(const std::string& bytes, Value* value)
{
	// 8 bytes are still inline, 9 go to the heap. With 100 bytes in the heap, a text of 20 bytes
	// becomes a heap value of size 20 at offset 100.
	if (bytes.size() <= 8) {
		*value = Value::Inline(bytes);
		return true;
	}
	*value = Value::Heap(bytes.size(), fHeap.Size());
	return fHeap.Add(bytes.data(), bytes.size(), &fError);
}

bool PackageBuilder::_Data(const Entry& entry, Value* value)
{
	fSummary.dataBytes += entry.size;
	switch (entry.content) {
		case ContentKind::None:
			// The signer gets no Update here, so a signature covers empty content.
			return _Bytes(std::string(), value);
		case ContentKind::Text:
			// _Bytes does not feed the signer, so content that goes through it is handed over here
			// first.
			if (fSigner != nullptr)
				fSigner->Update(entry.text.data(), entry.text.size());
			return _Bytes(entry.text, value);
		case ContentKind::Pattern:
		{
			std::string bytes;
			if (entry.size <= 8) {
				bytes.resize(entry.size);
				mkyfs_pattern_fill(entry.seed, 0, (uint8_t*)&bytes[0],
					bytes.size());
				if (fSigner != nullptr)
					fSigner->Update(bytes.data(), bytes.size());
				return _Bytes(bytes, value);
			}
			*value = Value::Heap(entry.size, fHeap.Size());
			uint8_t buffer[65536];
			// Large patterns are made piece by piece, with done as the position in the pattern:
			// 150000 bytes take pieces of 65536, 65536 and 18928.
			for (uint64_t done = 0; done < entry.size;) {
				size_t piece = (size_t)std::min<uint64_t>(sizeof(buffer),
					entry.size - done);
				mkyfs_pattern_fill(entry.seed, done, buffer, piece);
				if (!_Content(buffer, piece))
					return false;
				done += piece;
			}
			return true;
		}
		case ContentKind::HostFile:
			break;
	}

	int file = open(entry.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
	if (file < 0) {
		fError = "cannot read " + entry.hostPath + ": " + strerror(errno);
		return false;
	}
	std::string small;
	// Taken before the first piece goes in, as the heap grows with each one.
	uint64_t offset = fHeap.Size();
	uint64_t done = 0;
	bool ok = true;
	// Static to keep 1 MiB off the stack. All calls share it, so two threads must not build
	// packages at the same time.
	static char buffer[1 << 20];
	while (ok) {
		ssize_t bytes = read(file, buffer, sizeof(buffer));
		if (bytes < 0 && errno == EINTR)
			continue;
		if (bytes < 0) {
			fError = "cannot read " + entry.hostPath + ": " + strerror(errno);
			ok = false;
			break;
		}
		if (bytes == 0)
			break;
		// entry.size was recorded before this read and decides both the value's length and whether
		// it is inline. The check comes before the bytes are passed on, so no more than entry.size
		// bytes are ever stored.
		if (done + (uint64_t)bytes > entry.size) {
			fError = entry.hostPath + " grew while it was read";
			ok = false;
			break;
		}
		// small files stay inline, so nothing of them goes into the heap
		if (entry.size <= 8) {
			small.append(buffer, (size_t)bytes);
			if (fSigner != nullptr)
				fSigner->Update(buffer, (size_t)bytes);
		} else {
			ok = _Content(buffer, (size_t)bytes);
		}
		done += (uint64_t)bytes;
	}
	close(file);
	// With fewer bytes than recorded, the heap value would reach into whatever is added next.
	if (ok && done != entry.size) {
		fError = entry.hostPath + " shrank while it was read";
		ok = false;
	}
	if (!ok)
		return false;
	*value = entry.size <= 8 ? Value::Inline(small)
		: Value::Heap(entry.size, offset);
	return true;
}

// pwrite may take only part of the data, so the loop goes on from done. A result of 0 counts as a
// failure, since retrying might never end.
bool write_all_at(int fd, const std::string& data, off_t offset,
	std::string* error)
{
	size_t done = 0;
	while (done < data.size()) {
		ssize_t written = pwrite(fd, data.data() + done, data.size() - done,
			offset + (off_t)done);
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0) {
			*error = std::string("cannot write the package: ")
				+ (written < 0 ? strerror(errno) : "nothing written");
			return false;
		}
		done += (size_t)written;
	}
	return true;
}

// the temporary file of write_package_file, removed when mkkpar is stopped
char sTemporaryPath[PATH_MAX];

// Calls only functions that POSIX allows in a signal handler, which is also why the path is a
// plain array. Raising the signal again with its default action lets the parent process see that
// mkkpar was ended by it.
void remove_temporary_and_die(int signalNumber)
{
	if (sTemporaryPath[0] != '\0')
		unlink(sTemporaryPath);
	signal(signalNumber, SIG_DFL);
	raise(signalNumber);
}

}	// namespace

// File contents go into the heap first, then the table of contents, then the package attributes;
// the header comes last, because its sizes are known only after the heap is finished. The heap
// starts at kHeaderSize, leaving room for the header at offset 0. fd must allow writing at any
// offset.
bool write_package(int fd, const SourceTree& tree, const PackageInfo& info,
	const HeapOptions& options, WriteSummary* summary, std::string* error,
	kavro_sign::Signer* signer)
{
	*summary = WriteSummary();
	HeapWriter heap(fd, kHeaderSize, options);
	PackageBuilder builder(heap, *summary, signer);

	std::vector<Attribute> toc;
	// Declared after toc, so it is destroyed first and releases the list on every way out while
	// toc still exists.
	struct Releaser {
		std::vector<Attribute>& list;
		~Releaser() { release_attributes(list); }
	} releaser = { toc };
	if (!builder.AddEntries(*tree.Root(), toc)) {
		*error = builder.Error();
		return false;
	}

	EncodedSection tocSection, attributesSection;
	if (!encode_section(toc, &tocSection, error)
		|| !encode_section(info.Attributes(), &attributesSection, error)) {
		return false;
	}
	if (tocSection.data.size() > kMaxTocLength) {
		*error = "the table of contents would have "
			+ std::to_string(tocSection.data.size()) + " bytes; readers take "
			"at most 64 MiB (too many entries)";
		return false;
	}
	if (attributesSection.data.size() > kMaxAttributesLength) {
		*error = "the package attributes would have "
			+ std::to_string(attributesSection.data.size()) + " bytes; readers "
			"take at most 1 MiB";
		return false;
	}
	// The header fields give the lengths of these two sections but no offsets, so their order at
	// the end of the heap must not change.
	if (!heap.Add(tocSection.data.data(), tocSection.data.size(), error)
		|| !heap.Add(attributesSection.data.data(),
			attributesSection.data.size(), error)
		|| !heap.Finish(error)) {
		return false;
	}

	HeaderFields fields;
	fields.compression = options.compress ? kCompressionZlib
		: kCompressionNone;
	fields.heapCompressedSize = heap.CompressedSize();
	fields.heapUncompressedSize = heap.Size();
	fields.totalSize = kHeaderSize + heap.CompressedSize();
	// The 1 MiB check above keeps this length well within 32 bits.
	fields.attributesLength = (uint32_t)attributesSection.data.size();
	fields.attributesStringsLength = (uint32_t)attributesSection.stringsLength;
	fields.attributesStringsCount = (uint32_t)attributesSection.stringsCount;
	fields.tocLength = tocSection.data.size();
	fields.tocStringsLength = tocSection.stringsLength;
	fields.tocStringsCount = tocSection.stringsCount;
	if (!write_all_at(fd, encode_header(fields), 0, error))
		return false;
	summary->fileSize = fields.totalSize;
	summary->heapSize = fields.heapUncompressedSize;
	return true;
}

// Writes to a temporary file beside the target and renames it when complete, so a failure leaves
// an existing package untouched. Using the same directory keeps the rename within one file system.
bool write_package_file(const std::string& path, bool force,
	const SourceTree& tree, const PackageInfo& info,
	const HeapOptions& options, WriteSummary* summary, std::string* error,
	kavro_sign::Signer* signer)
{
	struct stat status;
	// lstat does not follow links, so a dangling link counts as existing too. With force, the
	// rename replaces the link and not the file it points to.
	if (lstat(path.c_str(), &status) == 0) {
		if (S_ISDIR(status.st_mode)) {
			*error = path + " is a directory";
			return false;
		}
		if (!force) {
			*error = path + " exists (--force replaces it)";
			return false;
		}
	}

	size_t slash = path.rfind('/');
	std::string directory = slash == std::string::npos ? "."
		: slash == 0 ? "/" : path.substr(0, slash);
	// Without a slash, npos + 1 wraps to 0 and the whole path is the name. "out/a.kpar" gives the
	// template "out/.a.kpar.XXXXXX".
	std::string name = path.substr(slash + 1);
	std::string temporary = directory + "/." + name + ".XXXXXX";
	// >= leaves room for the terminating zero that strcpy writes.
	if (temporary.size() >= sizeof(sTemporaryPath)) {
		*error = path + ": path too long";
		return false;
	}
	// The path and the handlers are in place before mkstemp, so a signal just after the file is
	// created already finds its name. The handlers stay installed after the return; with an empty
	// path they only end the process.
	strcpy(sTemporaryPath, temporary.c_str());
	struct sigaction action = {};
	action.sa_handler = remove_temporary_and_die;
	for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
		sigaction(signalNumber, &action, nullptr);
	int fd = mkstemp(sTemporaryPath);
	if (fd < 0) {
		*error = "cannot create a file in " + directory + ": "
			+ strerror(errno);
		sTemporaryPath[0] = '\0';
		return false;
	}
	// mkstemp has replaced the X's in place; this copy keeps the real name for the rename and the
	// unlink.
	temporary = sTemporaryPath;

	// what a plainly created file would get
	mode_t mask = umask(0);
	// The mask can only be read by setting it, so it is put back at once.
	umask(mask);
	// mkstemp creates the file with mode 0600; with a mask of 022 this makes it 0644.
	bool ok = fchmod(fd, 0666 & ~mask) == 0;
	if (!ok)
		*error = "cannot write " + path + ": " + strerror(errno);
	ok = ok && write_package(fd, tree, info, options, summary, error, signer);
	// Flushed before the rename, so that the final name does not stand for data that has yet to
	// reach the disk.
	if (ok && fsync(fd) != 0) {
		*error = "cannot write " + path + ": " + strerror(errno);
		ok = false;
	}
	// The file is closed in any case, but a close error is reported only when nothing failed
	// earlier, which keeps the first message.
	if (close(fd) != 0 && ok) {
		*error = "cannot write " + path + ": " + strerror(errno);
		ok = false;
	}
	if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
		*error = "cannot rename " + temporary + " to " + path + ": "
			+ strerror(errno);
		ok = false;
	}
	if (!ok)
		unlink(temporary.c_str());
	// The temporary name is gone by now, renamed or unlinked, so a later signal must not try to
	// remove it.
	sTemporaryPath[0] = '\0';
	return ok;
}

}	// namespace kpar
