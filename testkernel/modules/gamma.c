/* A boot module of the test kernel's: it only has to be found, with its
   symbols, in the list of loaded images. */
const char kavro_test_gamma_marker[] = "kavro_test_gamma";

int
kavro_test_gamma_init(void)
{
	return kavro_test_gamma_marker[0];
}
