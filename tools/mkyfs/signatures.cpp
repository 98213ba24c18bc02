// Detached signatures beside the files of a volume.
#include "source_tree.h"

#include <algorithm>

#include "pattern.h"
#include "signer.h"

namespace mkyfs {

namespace {

bool ends_with(const std::string& text, const std::string& suffix)
{
	// The length test must come first: with a shorter text the unsigned subtraction would wrap and
	// compare would throw std::out_of_range.
	return text.size() >= suffix.size()
		&& text.compare(text.size() - suffix.size(), suffix.size(), suffix)
			== 0;
}

bool sign_content(kavro_sign::Signer& signer, const Entry& entry,
	std::vector<uint8_t>* blob, std::string* error)
{
	switch (entry.content) {
		case ContentKind::HostFile:
			return signer.SignFile(entry.hostPath.c_str(), blob, error);
		case ContentKind::Text:
			return signer.Sign(entry.text.data(), entry.text.size(), blob,
				error);
		case ContentKind::None:
			return signer.Sign("", 0, blob, error);
		case ContentKind::Pattern:
			break;
	}
	// Pattern bytes are generated by offset and signed piece by piece, so the file is never held
	// whole. A size of 100000 gives pieces of 65536 and 34464 bytes; size 0 skips the loop and
	// goes straight to Finish.
	signer.Begin();
	uint8_t buffer[65536];
	for (uint64_t done = 0; done < entry.size;) {
		size_t piece = (size_t)std::min<uint64_t>(sizeof(buffer),
			entry.size - done);
		mkyfs_pattern_fill(entry.seed, done, buffer, piece);
		signer.Update(buffer, piece);
		done += piece;
	}
	return signer.Finish(blob, error);
}

}	// namespace

bool SourceTree::AddSignatures(kavro_sign::Signer& signer, std::string* error)
{
	const std::string suffix = kavro_sign::kSignatureSuffix;
	// the signatures are added behind the entries signed
	size_t count = fEntries.size();
	for (size_t i = 0; i < count; i++) {
		Entry* entry = fEntries[i].get();
		// Skipping names that already carry the suffix keeps "a.sig" from getting an "a.sig.sig".
		if (entry->type != EntryType::File || ends_with(entry->name, suffix))
			continue;
		std::string name = entry->name + suffix;
		std::string problem = entry_name_problem(name, fMaxNameLength);
		if (!problem.empty()) {
			*error = "cannot sign " + entry->Path() + ": " + name + ": "
				+ problem;
			return false;
		}
		std::vector<uint8_t> blob;
		// A failure here ends the whole run, while signatures added for earlier entries stay in
		// the tree.
		if (!sign_content(signer, *entry, &blob, error)) {
			*error = "cannot sign " + entry->Path() + ": " + *error;
			return false;
		}
		Entry* signature = entry->parent->Child(name);
		if (signature == nullptr)
			signature = AddEntry(entry->parent, name, EntryType::File);
		else if (signature->type != EntryType::File) {
			*error = "cannot sign " + entry->Path() + ": "
				+ signature->Path() + " is not a file";
			return false;
		}
		// A reused entry may have been a host file, so its content kind, text, size and host path
		// change together. The size has to match the text, because the layout allocates blocks
		// from it.
		signature->content = ContentKind::Text;
		signature->text.assign(blob.begin(), blob.end());
		signature->size = blob.size();
		signature->hostPath.clear();
		signature->permissions = 0644;
		signature->modifiedTime = entry->modifiedTime;
	}
	return true;
}

}	// namespace mkyfs
