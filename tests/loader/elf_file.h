/*
 * Host view of an ELF64 file for the loader's tests, read with the host's
 * own <elf.h> (an independent reading of the format): where its headers,
 * dynamic entries, relocations and symbols lie in the file, and byte
 * patches of a copy.
 */
#ifndef KAVRO_TESTS_ELF_FILE_H
#define KAVRO_TESTS_ELF_FILE_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

class ElfFile {
public:
	struct Segment {
		uint32_t	type;
		uint32_t	flags;
		uint64_t	offset;
		uint64_t	vaddr;
		uint64_t	filesz;
		uint64_t	memsz;
	};

	struct Relocation {
		uint64_t	fileOffset;		// where the entry lies in the file
		uint64_t	offset;			// r_offset
		uint32_t	type;
		uint32_t	symbol;
		int64_t		addend;
	};

	struct Symbol {
		std::string	name;
		uint64_t	value;
		uint16_t	section;
	};

	bool Load(const std::string& path);

	const std::string& Bytes() const { return fBytes; }
	std::string& Bytes() { return fBytes; }

	uint64_t Entry() const;
	uint64_t ProgramHeaderTable() const;
	uint64_t SectionHeaderTable() const;
	std::vector<Segment> Segments() const;
	// file offset of the program header with this index
	uint64_t ProgramHeaderOffset(int index) const;
	// the index of the first program header of type (and, when given, with
	// exactly these flags), or -1
	int FindSegment(uint32_t type, int flags = -1) const;

	// file offset of the first dynamic entry with this tag, or 0
	uint64_t DynamicEntryOffset(int64_t tag) const;
	// the dynamic relocations (.rela.dyn, then .rela.plt)
	std::vector<Relocation> Relocations() const;

	// the dynamic symbols (.dynsym), which relocations refer to
	std::vector<Symbol> DynamicSymbols() const;

	// the static symbol table (.symtab)
	int SymbolTableSection() const;
	uint64_t SectionHeaderOffset(int index) const;
	uint64_t SymbolTableSize() const;
	std::string StringTable() const;
	std::vector<Symbol> Symbols() const;
	bool FindSymbol(const std::string& name, Symbol* symbol) const;

	template<typename Value>
	void Poke(uint64_t offset, Value value)
	{
		if (offset + sizeof(Value) > fBytes.size())
			fBytes.resize(offset + sizeof(Value));
		memcpy(&fBytes[offset], &value, sizeof(Value));
	}

	template<typename Value>
	Value Peek(uint64_t offset) const
	{
		Value value = {};
		if (offset + sizeof(Value) <= fBytes.size())
			fBytes.copy((char*)&value, sizeof(Value), offset);
		return value;
	}

private:
	int _FindSection(uint32_t type) const;
	std::vector<Symbol> _SymbolsOf(int section) const;

	std::string	fBytes;
};

#endif	// KAVRO_TESTS_ELF_FILE_H
