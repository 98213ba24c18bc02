/*
 * Firmware variables for the firmware substitute: GetVariable and
 * SetVariable over an in-memory store, installed into a FakeFirmware's
 * runtime services for the store's lifetime. A reboot keeps the
 * non-volatile variables and drops the others; Save and Load keep the
 * non-volatile ones in a text file, one variable a line:
 *   GUID NAME ATTRIBUTES HEXBYTES
 */
#ifndef KAVRO_FAKEFW_FAKE_VARIABLES_H
#define KAVRO_FAKEFW_FAKE_VARIABLES_H

#include <efi.h>
#include <support/types.h>

#include <string>
#include <vector>

class FakeFirmware;

class FakeVariableStore {
public:
	struct Variable {
		EFI_GUID			guid;
		std::u16string		name;
		UINT32				attributes;
		std::vector<uint8>	data;
	};

	// the loader's vendor GUID, for the convenience calls below
	static const EFI_GUID kLoaderGuid;

	explicit FakeVariableStore(FakeFirmware& firmware);
	~FakeVariableStore();

	// the loader's variables by ASCII name
	void Set(const std::string& name, const void* data, size_t size,
		bool nonVolatile = true);
	void Set(const std::string& name, const std::string& bytes,
		bool nonVolatile = true)
		{ Set(name, bytes.data(), bytes.size(), nonVolatile); }
	bool Get(const std::string& name, std::string* data) const;
	bool Has(const std::string& name) const { return Get(name, nullptr); }
	void Delete(const std::string& name);

	// any vendor's variable (the firmware's own: Secure Boot)
	void SetVariable(const EFI_GUID& guid, const std::string& name,
		const void* data, size_t size, UINT32 attributes);

	const std::vector<Variable>& Variables() const { return fVariables; }
	// SetVariable calls that wrote or deleted a non-volatile variable
	int NonVolatileWrites() const { return fNonVolatileWrites; }
	// every SetVariable call that wrote or deleted a variable
	int Writes() const { return fWrites; }
	int GetCalls() const { return fGetCalls; }
	// every later SetVariable answers this (EFI_SUCCESS: none)
	void FailWrites(EFI_STATUS status) { fWriteFailure = status; }
	// a reboot: the volatile variables go
	void Reboot();

	// false with a reason in *error when the file cannot be read or written
	bool Load(const std::string& path, std::string* error);
	bool Save(const std::string& path, std::string* error) const;

private:
	static EFI_STATUS EFIAPI _GetVariable(CHAR16* name, EFI_GUID* guid,
		UINT32* attributes, UINTN* dataSize, VOID* data);
	static EFI_STATUS EFIAPI _SetVariable(CHAR16* name, EFI_GUID* guid,
		UINT32 attributes, UINTN dataSize, VOID* data);

	Variable* _Find(const EFI_GUID& guid, const std::u16string& name);
	const Variable* _Find(const EFI_GUID& guid,
		const std::u16string& name) const;

	EFI_RUNTIME_SERVICES*	fServices;
	EFI_GET_VARIABLE		fSavedGet;
	EFI_SET_VARIABLE		fSavedSet;
	FakeVariableStore*		fPrevious;
	std::vector<Variable>	fVariables;
	int						fNonVolatileWrites = 0;
	int						fWrites = 0;
	mutable int				fGetCalls = 0;
	EFI_STATUS				fWriteFailure = EFI_SUCCESS;
};

#endif
