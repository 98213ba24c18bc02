/*
 * Serves a graphics output protocol from a list of modes and a byte vector. The loader holds just
 * the protocol pointer, from which the static callbacks find their object again. Construction and
 * SetMode share one path that fills in the mode information, sizes the buffer by it and publishes
 * the buffer's address. The pixel readers use that same information, so they follow the current
 * mode. QueryMode needs a current FakeFirmware, whose pool it allocates from.
 */
#include "fake_graphics.h"

#include "fake_firmware.h"

#include <cstring>

namespace {

EFI_STATUS EFIAPI
unsupported_blt(EFI_GRAPHICS_OUTPUT_PROTOCOL*, EFI_GRAPHICS_OUTPUT_BLT_PIXEL*,
	EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN,
	UINTN, UINTN)
{
	return EFI_UNSUPPORTED;
}

}	// namespace


FakeGraphicsOutput::FakeGraphicsOutput(const std::vector<Mode>& modes)
	:
	fModes(modes)
{
	fProtocol = {};
	fProtocol.protocol.QueryMode = _QueryMode;
	fProtocol.protocol.SetMode = _SetMode;
	fProtocol.protocol.Blt = unsupported_blt;
	// Mode, and Info below, point into this object, so a copy of it would still refer to the
	// original's fields.
	fProtocol.protocol.Mode = &fMode;
	fProtocol.owner = this;

	// the firmware has set its first mode up and drawn on it (its console,
	// a logo): kFirmwareFill in every byte
	fMode = {};
	fMode.MaxMode = fModes.size();
	fMode.Mode = 0;
	fMode.Info = &fInformation;
	fMode.SizeOfInfo = sizeof(fInformation);
	fInformation = {};
	// With no modes the buffer stays empty: PixelAt returns its marker value and SetMode refuses
	// every number.
	if (!fModes.empty())
		_SetUp(0, kFirmwareFill);
}


FakeGraphicsOutput::~FakeGraphicsOutput()
{
}


void
FakeGraphicsOutput::Install(FakeFirmware& firmware)
{
	EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
	firmware.InstallProtocol(firmware.NewHandle(), guid, &fProtocol.protocol);
}


FakeGraphicsOutput*
FakeGraphicsOutput::_From(EFI_GRAPHICS_OUTPUT_PROTOCOL* self)
{
	// The cast works because protocol is the first member of OwnedProtocol and so shares its
	// address; keep it first.
	return reinterpret_cast<OwnedProtocol*>(self)->owner;
}


void
FakeGraphicsOutput::_FillInformation(uint32 mode,
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) const
{
	// The index is not checked here; callers must pass a mode below fModes.size().
	const Mode& m = fModes[mode];
	info = {};
	info.Version = 0;
	info.HorizontalResolution = m.width;
	info.VerticalResolution = m.height;
	info.PixelFormat = m.format;
	info.PixelInformation = m.masks;
	info.PixelsPerScanLine = m.pixelsPerScanLine != 0
		? m.pixelsPerScanLine : m.width;
}


uint32
FakeGraphicsOutput::BytesPerPixel() const
{
	return fInformation.PixelFormat == PixelBitMask ? 3 : 4;
}


uint32
FakeGraphicsOutput::BytesPerRow() const
{
	return fInformation.PixelsPerScanLine * BytesPerPixel();
}


uint32
FakeGraphicsOutput::PixelAt(uint32 x, uint32 y) const
{
	size_t offset = (size_t)y * BytesPerRow() + (size_t)x * BytesPerPixel();
	if (offset + BytesPerPixel() > fFrameBuffer.size())
		return 0xdeadbeef;
	// Starting from zero keeps the top byte clear on a little-endian host when just 3 bytes are
	// copied.
	uint32 value = 0;
	memcpy(&value, &fFrameBuffer[offset], BytesPerPixel());
	return value;
}


std::string
FakeGraphicsOutput::RgbRows(uint32 width, uint32 height) const
{
	std::string rgb;
	rgb.reserve((size_t)width * height * 3);
	for (uint32 y = 0; y < height; y++) {
		for (uint32 x = 0; x < width; x++) {
			uint32 pixel = PixelAt(x, y);
			// A pixel of 0x00112233 is appended as 0x11, 0x22, 0x33.
			rgb += (char)(pixel >> 16);
			rgb += (char)(pixel >> 8);
			rgb += (char)pixel;
		}
	}
	return rgb;
}


EFI_STATUS EFIAPI
FakeGraphicsOutput::_QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self,
	UINT32 mode, UINTN* size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info)
{
	FakeGraphicsOutput* output = _From(self);
	// Counted before the checks, so refused calls count too.
	output->fQueryModeCalls++;
	if (mode >= output->fModes.size() || size == nullptr || info == nullptr)
		return EFI_INVALID_PARAMETER;

	// the caller frees the information with FreePool
	EFI_BOOT_SERVICES* services = FakeFirmware::Current()->BootServices();
	void* buffer;
	if (services->AllocatePool(EfiBootServicesData,
			sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &buffer)
			!= EFI_SUCCESS)
		return EFI_OUT_OF_RESOURCES;
	output->_FillInformation(mode,
		*(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*)buffer);
	*info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*)buffer;
	*size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeGraphicsOutput::_SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode)
{
	FakeGraphicsOutput* output = _From(self);
	output->fSetModeCalls++;
	if (mode >= output->fModes.size())
		return EFI_UNSUPPORTED;

	// a mode set clears the screen to black
	output->_SetUp(mode, 0);
	return EFI_SUCCESS;
}


void
FakeGraphicsOutput::_SetUp(uint32 mode, uint8 fill)
{
	fMode.Mode = mode;
	_FillInformation(mode, fInformation);
	// BytesPerRow reads fInformation, so that must be filled in first. A mode of 800 x 600 with
	// 4-byte pixels and no padding takes 3200 * 600 = 1920000 bytes.
	fFrameBuffer.assign((size_t)BytesPerRow()
		* fInformation.VerticalResolution, fill);
	// Taken after assign, which may move the storage; a base address read before a mode set may no
	// longer be valid.
	fMode.FrameBufferBase = (EFI_PHYSICAL_ADDRESS)(uintptr_t)fFrameBuffer.data();
	fMode.FrameBufferSize = fFrameBuffer.size();
}
