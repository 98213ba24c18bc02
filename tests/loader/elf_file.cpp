/*
 * Reads a 64-bit ELF file into memory and answers questions about its segments, dynamic entries,
 * relocations and symbols. Load() has to succeed first; the other methods decode the headers again
 * from fBytes on each call and keep no parsed state. Results called offsets are positions in the
 * file, not addresses in the loaded image.
 */
#include "elf_file.h"

#include <elf.h>

#include <fstream>
#include <sstream>

namespace {

// Copies the record out, so its offset in the file need not be aligned. A record that reaches past
// the end of the file comes back as all zeros.
template<typename Record>
Record record_at(const std::string& bytes, uint64_t offset)
{
	Record record = {};
	if (offset + sizeof(Record) <= bytes.size())
		bytes.copy((char*)&record, sizeof(Record), offset);
	return record;
}

}	// namespace


// Succeeds only if the file has room for a whole ELF header and starts with the ELF magic. If the
// file cannot be opened, the bytes of an earlier load stay in place.
bool
ElfFile::Load(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	std::ostringstream content;
	content << in.rdbuf();
	fBytes = content.str();
	return fBytes.size() >= sizeof(Elf64_Ehdr)
		&& fBytes.compare(0, SELFMAG, ELFMAG) == 0;
}


uint64_t
ElfFile::Entry() const
{
	return record_at<Elf64_Ehdr>(fBytes, 0).e_entry;
}


uint64_t
ElfFile::ProgramHeaderTable() const
{
	return record_at<Elf64_Ehdr>(fBytes, 0).e_phoff;
}


uint64_t
ElfFile::SectionHeaderTable() const
{
	return record_at<Elf64_Ehdr>(fBytes, 0).e_shoff;
}


uint64_t
ElfFile::ProgramHeaderOffset(int index) const
{
	// Entries are taken to have the size of Elf64_Phdr, 56 bytes, so entry 2 lies 112 bytes into
	// the table.
	return ProgramHeaderTable() + (uint64_t)index * sizeof(Elf64_Phdr);
}


std::vector<ElfFile::Segment>
ElfFile::Segments() const
{
	Elf64_Ehdr header = record_at<Elf64_Ehdr>(fBytes, 0);
	std::vector<Segment> segments;
	for (int i = 0; i < header.e_phnum; i++) {
		Elf64_Phdr phdr = record_at<Elf64_Phdr>(fBytes, ProgramHeaderOffset(i));
		segments.push_back({ phdr.p_type, phdr.p_flags, phdr.p_offset,
			phdr.p_vaddr, phdr.p_filesz, phdr.p_memsz });
	}
	return segments;
}


// Returns the index of the first match or -1. Negative flags accept any segment of the type;
// otherwise the flags must be exactly equal, so asking for read and execute does not find one that
// is also writable.
int
ElfFile::FindSegment(uint32_t type, int flags) const
{
	std::vector<Segment> segments = Segments();
	for (size_t i = 0; i < segments.size(); i++) {
		if (segments[i].type == type
			&& (flags < 0 || segments[i].flags == (uint32_t)flags))
			return i;
	}
	return -1;
}


// Returns where the entry lies in the file. Zero can mean "not found" because the ELF header is at
// offset 0.
uint64_t
ElfFile::DynamicEntryOffset(int64_t tag) const
{
	int index = FindSegment(PT_DYNAMIC);
	if (index < 0)
		return 0;
	Segment dynamic = Segments()[index];
	for (uint64_t offset = dynamic.offset;
			offset + sizeof(Elf64_Dyn) <= dynamic.offset + dynamic.filesz;
			offset += sizeof(Elf64_Dyn)) {
		Elf64_Dyn entry = record_at<Elf64_Dyn>(fBytes, offset);
		// The tag is compared before the end marker is, so DT_NULL itself can be looked up too.
		if (entry.d_tag == tag)
			return offset;
		if (entry.d_tag == DT_NULL)
			break;
	}
	return 0;
}


uint64_t
ElfFile::SectionHeaderOffset(int index) const
{
	return SectionHeaderTable() + (uint64_t)index * sizeof(Elf64_Shdr);
}


// Collects the entries of all sections with explicit addends, in section order. Each result has
// the place of the record in the file as well as the address the relocation applies to.
std::vector<ElfFile::Relocation>
ElfFile::Relocations() const
{
	Elf64_Ehdr header = record_at<Elf64_Ehdr>(fBytes, 0);
	std::vector<Relocation> relocations;
	for (int i = 0; i < header.e_shnum; i++) {
		Elf64_Shdr section = record_at<Elf64_Shdr>(fBytes,
			SectionHeaderOffset(i));
		if (section.sh_type != SHT_RELA)
			continue;
		for (uint64_t offset = section.sh_offset;
				offset + sizeof(Elf64_Rela) <= section.sh_offset
					+ section.sh_size;
				offset += sizeof(Elf64_Rela)) {
			Elf64_Rela rela = record_at<Elf64_Rela>(fBytes, offset);
			relocations.push_back({ offset, rela.r_offset,
				(uint32_t)ELF64_R_TYPE(rela.r_info),
				(uint32_t)ELF64_R_SYM(rela.r_info), rela.r_addend });
		}
	}
	return relocations;
}


// Returns the first section of the type, or -1 if there is none.
int
ElfFile::_FindSection(uint32_t type) const
{
	Elf64_Ehdr header = record_at<Elf64_Ehdr>(fBytes, 0);
	for (int i = 0; i < header.e_shnum; i++) {
		if (record_at<Elf64_Shdr>(fBytes, SectionHeaderOffset(i)).sh_type
				== type)
			return i;
	}
	return -1;
}


int
ElfFile::SymbolTableSection() const
{
	return _FindSection(SHT_SYMTAB);
}


uint64_t
ElfFile::SymbolTableSize() const
{
	int index = SymbolTableSection();
	if (index < 0)
		return 0;
	return record_at<Elf64_Shdr>(fBytes, SectionHeaderOffset(index)).sh_size;
}


std::string
ElfFile::StringTable() const
{
	int index = SymbolTableSection();
	if (index < 0)
		return "";
	Elf64_Shdr symbols = record_at<Elf64_Shdr>(fBytes,
		SectionHeaderOffset(index));
	// The link field of a symbol table is the section index of its string table.
	Elf64_Shdr strings = record_at<Elf64_Shdr>(fBytes,
		SectionHeaderOffset(symbols.sh_link));
	return fBytes.substr(strings.sh_offset, strings.sh_size);
}


// Works for the full and the dynamic symbol table; a negative index, meaning no such section,
// gives an empty list. No entry is skipped, not even the unnamed first one, so positions in the
// result equal the symbol numbers used by relocations.
std::vector<ElfFile::Symbol>
ElfFile::_SymbolsOf(int index) const
{
	std::vector<Symbol> result;
	if (index < 0)
		return result;
	Elf64_Shdr section = record_at<Elf64_Shdr>(fBytes,
		SectionHeaderOffset(index));
	Elf64_Shdr stringSection = record_at<Elf64_Shdr>(fBytes,
		SectionHeaderOffset(section.sh_link));
	std::string strings = fBytes.substr(stringSection.sh_offset,
		stringSection.sh_size);
	for (uint64_t offset = section.sh_offset;
			offset + sizeof(Elf64_Sym) <= section.sh_offset + section.sh_size;
			offset += sizeof(Elf64_Sym)) {
		Elf64_Sym symbol = record_at<Elf64_Sym>(fBytes, offset);
		// A name starts at st_name and runs to the next NUL: with the strings "\0main\0", 1 gives
		// "main". An offset outside the table gives an empty name.
		std::string name = symbol.st_name < strings.size()
			? std::string(strings.c_str() + symbol.st_name) : "";
		result.push_back({ name, symbol.st_value, symbol.st_shndx });
	}
	return result;
}


std::vector<ElfFile::Symbol>
ElfFile::Symbols() const
{
	return _SymbolsOf(SymbolTableSection());
}


std::vector<ElfFile::Symbol>
ElfFile::DynamicSymbols() const
{
	return _SymbolsOf(_FindSection(SHT_DYNSYM));
}


// The first symbol of that name wins. If there is none, *symbol is left untouched. Every call
// decodes the whole table again.
bool
ElfFile::FindSymbol(const std::string& name, Symbol* symbol) const
{
	for (const Symbol& candidate : Symbols()) {
		if (candidate.name == name) {
			*symbol = candidate;
			return true;
		}
	}
	return false;
}
