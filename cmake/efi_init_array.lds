/* Static initialisers, for efi_main to run in link order. Added to gnu-efi's
   script, which has no place for them. */
SECTIONS
{
  .init_array :
  {
    __init_array_start = .;
    KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (*(.init_array))
    __init_array_end = .;
  }
}
INSERT AFTER .data;
