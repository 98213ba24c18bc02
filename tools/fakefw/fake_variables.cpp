/*
 * Takes the place of the firmware's GetVariable and SetVariable for as long as a FakeVariableStore
 * exists, and keeps the variables in a vector. The loader reaches them through the two replaced
 * services; tests use the public methods, which work on the same vector but bypass the call
 * counters and the simulated write failure. Load and Save move the contents from and to a text
 * file, and Reboot drops what a restart would lose. Stores may be nested, provided they are
 * destroyed in the reverse order of their creation.
 */
#include "fake_variables.h"

#include "fake_firmware.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>

namespace {

// The runtime services pass no object pointer, so the replacements find their store here.
FakeVariableStore* sCurrentStore = nullptr;


// Each byte becomes one character without any decoding, so names should be ASCII.
std::u16string
widen(const std::string& name)
{
	return std::u16string(name.begin(), name.end());
}


std::u16string
from_ucs2(const CHAR16* name)
{
	std::u16string result;
	while (*name != 0)
		result.push_back(*name++);
	return result;
}


bool
same_guid(const EFI_GUID& a, const EFI_GUID& b)
{
	// Comparing bytes works because an EFI_GUID has no padding.
	return memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}


std::string
guid_text(const EFI_GUID& guid)
{
	char text[40];
	snprintf(text, sizeof(text),
		"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.Data1,
		guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
		guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
		guid.Data4[7]);
	return text;
}


bool
parse_guid(const std::string& text, EFI_GUID* guid)
{
	unsigned data1, data2, data3, bytes[8];
	int consumed = 0;
	// The %n does not count towards the 11 fields; it gives the length read, so that text after a
	// complete GUID is refused. On failure *guid is untouched.
	if (sscanf(text.c_str(),
			"%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &data1, &data2,
			&data3, &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
			&bytes[5], &bytes[6], &bytes[7], &consumed) != 11
		|| (size_t)consumed != text.size())
		return false;
	guid->Data1 = data1;
	guid->Data2 = data2;
	guid->Data3 = data3;
	for (int i = 0; i < 8; i++)
		guid->Data4[i] = bytes[i];
	return true;
}

}	// namespace


const EFI_GUID FakeVariableStore::kLoaderGuid = { 0xc6479e16, 0x431b, 0x4deb,
	{ 0xb0, 0xc1, 0xa4, 0x07, 0xd4, 0x3e, 0x91, 0x1a } };


FakeVariableStore::FakeVariableStore(FakeFirmware& firmware)
	:
	fServices(firmware.SystemTable()->RuntimeServices),
	fSavedGet(fServices->GetVariable),
	fSavedSet(fServices->SetVariable),
	fPrevious(sCurrentStore)
{
	fServices->GetVariable = _GetVariable;
	fServices->SetVariable = _SetVariable;
	sCurrentStore = this;
}


FakeVariableStore::~FakeVariableStore()
{
	// Puts back what the constructor found, which may be the functions of an outer store.
	fServices->GetVariable = fSavedGet;
	fServices->SetVariable = fSavedSet;
	sCurrentStore = fPrevious;
}


void
FakeVariableStore::Set(const std::string& name, const void* data, size_t size,
	bool nonVolatile)
{
	std::u16string wide = widen(name);
	Variable* variable = _Find(kLoaderGuid, wide);
	if (variable == nullptr) {
		fVariables.push_back(Variable{ kLoaderGuid, wide, 0, {} });
		// Fetched after push_back, which may move the vector; a pointer into it is good only until
		// the next insertion or removal.
		variable = &fVariables.back();
	}
	variable->attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS
		| EFI_VARIABLE_RUNTIME_ACCESS
		| (nonVolatile ? EFI_VARIABLE_NON_VOLATILE : 0);
	const uint8* bytes = static_cast<const uint8*>(data);
	// A size of zero stores an empty variable here, whereas the service call takes it as a
	// deletion.
	variable->data.assign(bytes, bytes + size);
}


void
FakeVariableStore::SetVariable(const EFI_GUID& guid, const std::string& name,
	const void* data, size_t size, UINT32 attributes)
{
	std::u16string wide = widen(name);
	Variable* variable = _Find(guid, wide);
	if (variable == nullptr) {
		fVariables.push_back(Variable{ guid, wide, 0, {} });
		variable = &fVariables.back();
	}
	variable->attributes = attributes;
	const uint8* bytes = static_cast<const uint8*>(data);
	variable->data.assign(bytes, bytes + size);
}


bool
FakeVariableStore::Get(const std::string& name, std::string* data) const
{
	const Variable* variable = _Find(kLoaderGuid, widen(name));
	if (variable == nullptr)
		return false;
	// With a null data the call just tells whether the variable exists.
	if (data != nullptr)
		data->assign(variable->data.begin(), variable->data.end());
	return true;
}


void
FakeVariableStore::Delete(const std::string& name)
{
	Variable* variable = _Find(kLoaderGuid, widen(name));
	// The distance from the first element turns the pointer into an index for erase.
	if (variable != nullptr)
		fVariables.erase(fVariables.begin() + (variable - fVariables.data()));
}


void
FakeVariableStore::Reboot()
{
	std::vector<Variable> kept;
	for (const Variable& variable : fVariables) {
		if ((variable.attributes & EFI_VARIABLE_NON_VOLATILE) != 0)
			kept.push_back(variable);
	}
	fVariables.swap(kept);
}


bool
FakeVariableStore::Load(const std::string& path, std::string* error)
{
	std::ifstream in(path);
	if (!in) {
		*error = path + ": cannot be read";
		return false;
	}
	// Collected apart and stored at the very end, so an error in any line leaves the store as it
	// was. On success the old contents are replaced, volatile variables included.
	std::vector<Variable> variables;
	std::string line;
	int lineNumber = 0;
	while (std::getline(in, line)) {
		lineNumber++;
		if (line.empty() || line[0] == '#')
			continue;
		std::istringstream fields(line);
		std::string guid, name, hex;
		unsigned long attributes;
		Variable variable;
		// Blanks separate the fields, so a name can't contain any. The attributes are hexadecimal
		// without a prefix, as Save writes them.
		if (!(fields >> guid >> name >> std::hex >> attributes)
			|| !parse_guid(guid, &variable.guid)) {
			*error = path + ":" + std::to_string(lineNumber)
				+ ": not a variable line";
			return false;
		}
		// May find nothing: a variable without data ends after its attributes, and hex stays
		// empty.
		fields >> hex;
		if (hex.size() % 2 != 0) {
			*error = path + ":" + std::to_string(lineNumber)
				+ ": odd number of hex digits";
			return false;
		}
		for (size_t i = 0; i < hex.size(); i += 2) {
			char* end;
			std::string pair = hex.substr(i, 2);
			unsigned long byte = strtoul(pair.c_str(), &end, 16);
			// strtoul stops at the first character it can't use, so "7f" gives 127 while "7g" is
			// refused.
			if (*end != '\0') {
				*error = path + ":" + std::to_string(lineNumber)
					+ ": bad hex digits";
				return false;
			}
			variable.data.push_back(byte);
		}
		variable.name = widen(name);
		variable.attributes = attributes;
		variables.push_back(variable);
	}
	fVariables = variables;
	return true;
}


bool
FakeVariableStore::Save(const std::string& path, std::string* error) const
{
	// Written beside the target and renamed at the end, so a failed write leaves the old file
	// intact. The inner block closes the stream before the rename.
	std::string temporary = path + ".tmp";
	{
		std::ofstream out(temporary, std::ios::trunc);
		if (!out) {
			*error = path + ": cannot be written";
			return false;
		}
		out << "# firmware variables: GUID NAME ATTRIBUTES DATA (hex)\n";
		for (const Variable& variable : fVariables) {
			// The same choice as in Reboot: loading the file gives the variables that a restart
			// would keep.
			if ((variable.attributes & EFI_VARIABLE_NON_VOLATILE) == 0)
				continue;
			std::string name(variable.name.begin(), variable.name.end());
			char attributes[16];
			snprintf(attributes, sizeof(attributes), "%x",
				(unsigned)variable.attributes);
			out << guid_text(variable.guid) << ' ' << name << ' '
				<< attributes << ' ';
			for (uint8 byte : variable.data) {
				char pair[3];
				snprintf(pair, sizeof(pair), "%02x", byte);
				out << pair;
			}
			out << '\n';
		}
		// Output is buffered, so a full disk may show up only at this point.
		if (!out.flush()) {
			*error = path + ": cannot be written";
			return false;
		}
	}
	if (rename(temporary.c_str(), path.c_str()) != 0) {
		remove(temporary.c_str());
		*error = path + ": cannot be replaced";
		return false;
	}
	return true;
}


FakeVariableStore::Variable*
FakeVariableStore::_Find(const EFI_GUID& guid, const std::u16string& name)
{
	for (Variable& variable : fVariables) {
		if (same_guid(variable.guid, guid) && variable.name == name)
			return &variable;
	}
	return nullptr;
}


const FakeVariableStore::Variable*
FakeVariableStore::_Find(const EFI_GUID& guid,
	const std::u16string& name) const
{
	// The other _Find changes nothing, so casting const away here does no harm.
	return const_cast<FakeVariableStore*>(this)->_Find(guid, name);
}


EFI_STATUS EFIAPI
FakeVariableStore::_GetVariable(CHAR16* name, EFI_GUID* guid,
	UINT32* attributes, UINTN* dataSize, VOID* data)
{
	FakeVariableStore* self = sCurrentStore;
	if (self == nullptr || name == nullptr || guid == nullptr
		|| dataSize == nullptr)
		return EFI_INVALID_PARAMETER;
	// Counted before the lookup, so calls that find nothing or bring too small a buffer count as
	// well.
	self->fGetCalls++;
	const Variable* variable = self->_Find(*guid, from_ucs2(name));
	if (variable == nullptr)
		return EFI_NOT_FOUND;
	if (attributes != nullptr)
		*attributes = variable->attributes;
	// A caller can ask with size 0 first: it gets the needed size and the attributes, then calls
	// again with a large enough buffer.
	if (*dataSize < variable->data.size()) {
		*dataSize = variable->data.size();
		return EFI_BUFFER_TOO_SMALL;
	}
	*dataSize = variable->data.size();
	// An empty variable succeeds without touching data, which may then be null.
	if (!variable->data.empty())
		memcpy(data, variable->data.data(), variable->data.size());
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeVariableStore::_SetVariable(CHAR16* name, EFI_GUID* guid,
	UINT32 attributes, UINTN dataSize, VOID* data)
{
	FakeVariableStore* self = sCurrentStore;
	if (self == nullptr || name == nullptr || guid == nullptr
		|| (dataSize > 0 && data == nullptr))
		return EFI_INVALID_PARAMETER;
	// The simulated failure comes after the parameter checks and before any change, so the store
	// and its counters stay as they were.
	if (self->fWriteFailure != EFI_SUCCESS)
		return self->fWriteFailure;

	std::u16string wide = from_ucs2(name);
	Variable* variable = self->_Find(*guid, wide);
	// Worked out before the variable is erased or its attributes are replaced. Deleting a
	// non-volatile variable counts as a non-volatile write even when the call passes attributes of
	// 0.
	bool nonVolatile = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0
		|| (variable != nullptr
			&& (variable->attributes & EFI_VARIABLE_NON_VOLATILE) != 0);
	if (dataSize == 0 || attributes == 0) {
		if (variable == nullptr)
			return EFI_NOT_FOUND;
		self->fVariables.erase(self->fVariables.begin()
			+ (variable - self->fVariables.data()));
	} else {
		if (variable == nullptr) {
			self->fVariables.push_back(Variable{ *guid, wide, 0, {} });
			variable = &self->fVariables.back();
		}
		variable->attributes = attributes;
		const uint8* bytes = static_cast<const uint8*>(data);
		variable->data.assign(bytes, bytes + dataSize);
	}
	// Reached by successful calls alone; deleting a variable that does not exist is not counted.
	self->fWrites++;
	if (nonVolatile)
		self->fNonVolatileWrites++;
	return EFI_SUCCESS;
}
