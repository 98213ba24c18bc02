"""kavro-qemu: boots the Kavro boot loader under QEMU and OVMF.

The modules: keys (the key syntax and the byte sequences the firmware's
serial terminal understands), console (cleaning the serial stream and
watching it for texts), disk (GPT disk images with an EFI system partition),
machine (firmware files, accelerator and the QEMU command line), session
(the run itself: serial I/O, keys, verdict) and cli (the command line).
"""
