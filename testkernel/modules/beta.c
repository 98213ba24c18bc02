/* A boot module of the test kernel's: it only has to be found, with its
   symbols, in the list of loaded images. */
const char kavro_test_beta_marker[] = "kavro_test_beta";

int
kavro_test_beta_init(void)
{
	return kavro_test_beta_marker[0];
}
