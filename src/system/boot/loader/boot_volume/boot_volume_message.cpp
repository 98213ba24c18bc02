/* The boot volume description for the kernel (fields: boot/BootVolume.h). */
#include <support/KMessage.h>

VPrivate::KMessage gBootVolume;
