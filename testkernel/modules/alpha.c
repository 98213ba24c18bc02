/* A boot module of the test kernel's: it only has to be found, with its
   symbols, in the list of loaded images. */
const char kavro_test_alpha_marker[] = "kavro_test_alpha";

int
kavro_test_alpha_init(void)
{
	return kavro_test_alpha_marker[0];
}
