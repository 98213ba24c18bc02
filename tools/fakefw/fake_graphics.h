/*
 * A graphics output protocol for the firmware substitute: a list of modes
 * and a frame buffer in host memory that SetMode clears, as a display
 * adapter's firmware does. Tests install it with Install() and read back
 * what the loader drew.
 */
#ifndef KAVRO_FAKEFW_FAKE_GRAPHICS_H
#define KAVRO_FAKEFW_FAKE_GRAPHICS_H

#include <efi.h>
#include <support/types.h>

#include <string>
#include <vector>

class FakeFirmware;

class FakeGraphicsOutput {
public:
	struct Mode {
		uint32						width;
		uint32						height;
		EFI_GRAPHICS_PIXEL_FORMAT	format;
		// pixels per scan line; 0: the width
		uint32						pixelsPerScanLine = 0;
		EFI_PIXEL_BITMASK			masks = {};
	};

	// what the firmware left in the first mode's frame buffer
	static const uint8 kFirmwareFill = 0x55;

	explicit FakeGraphicsOutput(const std::vector<Mode>& modes);
	~FakeGraphicsOutput();

	// on a handle of its own; LocateProtocol finds it from then on
	void Install(FakeFirmware& firmware);

	EFI_GRAPHICS_OUTPUT_PROTOCOL* Protocol() { return &fProtocol.protocol; }
	int CurrentMode() const { return fMode.Mode; }
	int SetModeCalls() const { return fSetModeCalls; }
	int QueryModeCalls() const { return fQueryModeCalls; }

	// the current mode's frame buffer
	const uint8* FrameBuffer() const { return fFrameBuffer.data(); }
	size_t FrameBufferSize() const { return fFrameBuffer.size(); }
	uint32 BytesPerPixel() const;
	uint32 BytesPerRow() const;
	// the pixel at (x, y) as the 32 or 24 bits stored there
	uint32 PixelAt(uint32 x, uint32 y) const;
	// the top left width x height pixels, read as blue, green, red and a
	// spare byte, as the rows of red, green and blue bytes that write_png
	// takes
	std::string RgbRows(uint32 width, uint32 height) const;

private:
	static EFI_STATUS EFIAPI _QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self,
		UINT32 mode, UINTN* size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
	static EFI_STATUS EFIAPI _SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self,
		UINT32 mode);

	static FakeGraphicsOutput* _From(EFI_GRAPHICS_OUTPUT_PROTOCOL* self);
	// mode's frame buffer, every byte fill
	void _SetUp(uint32 mode, uint8 fill);
	void _FillInformation(uint32 mode,
		EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) const;

	// the protocol the loader is given, and the way back from it
	struct OwnedProtocol {
		EFI_GRAPHICS_OUTPUT_PROTOCOL	protocol;
		FakeGraphicsOutput*				owner;
	};

	OwnedProtocol							fProtocol;
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE		fMode;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION	fInformation;
	std::vector<Mode>						fModes;
	std::vector<uint8>						fFrameBuffer;
	int										fSetModeCalls = 0;
	int										fQueryModeCalls = 0;
};

#endif
