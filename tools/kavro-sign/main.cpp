/*
 * kavro-sign: signs kernel and module files for a Secure Boot machine
 * (FILE.sig beside each FILE), or the loader itself with sbsign.
 *
 *   kavro-sign --key KEY --cert CERT FILE...
 *   kavro-sign --efi --key KEY --cert CERT [--output SIGNED] LOADER.efi
 */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "signer.h"

using kavro_sign::Signer;

static void usage(FILE* out)
{
	fputs(
"usage: kavro-sign --key KEY --cert CERT FILE...\n"
"       kavro-sign --efi --key KEY --cert CERT [--output SIGNED] LOADER.efi\n"
"Signs files for a machine with Secure Boot on.\n"
"\n"
"The first form writes a detached signature FILE.sig beside each FILE (a\n"
"kernel, a boot module): a \"KSG1\" record with the RSA (PKCS#1 v1.5) or\n"
"ECDSA signature of the SHA-256 digest of FILE's bytes and the signer's\n"
"certificate. The loader accepts FILE when that certificate, or the one that\n"
"issued it, is in the firmware's db and neither it nor FILE's digest is in\n"
"dbx. An existing FILE.sig is replaced; each one is written whole or not at\n"
"all.\n"
"\n"
"The second form signs the loader, a UEFI application, with sbsign\n"
"(sbsigntool) for the firmware's own check, in place unless --output names\n"
"the signed copy.\n"
"\n"
"Options:\n"
"  -k, --key KEY         the private key, PEM or DER, RSA or EC, not\n"
"                        encrypted (openssl pkey -in KEY -out PLAIN_KEY\n"
"                        writes a plain copy of an encrypted one)\n"
"  -c, --cert CERT       its X.509 certificate (PEM or DER; PEM for --efi)\n"
"      --efi             sign a UEFI image with sbsign\n"
"  -o, --output SIGNED   with --efi: write the signed image there\n"
"  -q, --quiet           no line per file signed\n"
"  -h, --help            this text\n"
"  -V, --version         the version of kavro-sign\n"
"\n"
"Exit status: 0 all signed, 1 a file or the key could not be used (the\n"
"other files are still signed), 2 a bad command line.\n",
		out);
}

// Runs sbsign as a child process that writes to a temporary file, gives that file the loader's
// mode and renames it over the target. Each failure leaves the target as it was and removes the
// temporary if there is one. Returns the exit status for main, 0 or 1.
static int sign_loader(const char* key, const char* cert, const char* loader,
	const char* output, bool quiet)
{
	struct stat info;
	if (stat(loader, &info) != 0 || !S_ISREG(info.st_mode)) {
		fprintf(stderr, "kavro-sign: %s: %s\n", loader,
			errno != 0 ? strerror(errno) : "not a regular file");
		return 1;
	}
	std::string target = output != nullptr ? output : loader;
	// sbsign writes its output in place; a temporary beside the target is
	// renamed over it once complete
	std::string temporary = target + ".kavro-sign-XXXXXX";
	// mkstemp writes the name it chose over the X characters, so it needs a writable buffer with
	// its own terminating null. The file lies beside the target because rename works only within
	// one file system.
	std::vector<char> name(temporary.begin(), temporary.end());
	name.push_back('\0');
	int fd = mkstemp(name.data());
	if (fd < 0) {
		fprintf(stderr, "kavro-sign: %s: %s\n", target.c_str(),
			strerror(errno));
		return 1;
	}
	// Only the name is needed from here on: sbsign opens the file by itself.
	close(fd);
	pid_t child = fork();
	if (child == 0) {
		// --quiet silences only the standard output of sbsign; its errors still reach the user.
		int null = open("/dev/null", O_WRONLY);
		if (quiet && null >= 0)
			dup2(null, STDOUT_FILENO);
		// No shell is involved, so a file name with spaces reaches sbsign as one argument. execlp
		// returns only if the program could not be started.
		execlp("sbsign", "sbsign", "--key", key, "--cert", cert, "--output",
			name.data(), loader, (char*)nullptr);
		fprintf(stderr, "kavro-sign: sbsign not found (package sbsigntool; "
			"run tools/setup/install-deps)\n");
		// _exit and not exit, so the child does not flush output buffers it copied from the
		// parent. 127 tells the parent that the message is already printed.
		_exit(127);
	}
	int status = 0;
	// A child ended by a signal counts as failed, just like one with a nonzero status.
	if (child < 0 || waitpid(child, &status, 0) != child
		|| !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		unlink(name.data());
		// status starts at 0, so a failed fork gets the message as well; only 127 is passed over.
		if (!(WIFEXITED(status) && WEXITSTATUS(status) == 127))
			fprintf(stderr, "kavro-sign: sbsign failed on %s\n", loader);
		return 1;
	}
	// mkstemp creates files that only their owner can access, so the mode is set before the rename
	// and the target never appears with the narrow one.
	chmod(name.data(), info.st_mode & 07777);
	if (rename(name.data(), target.c_str()) != 0) {
		fprintf(stderr, "kavro-sign: %s: %s\n", target.c_str(),
			strerror(errno));
		unlink(name.data());
		return 1;
	}
	if (!quiet)
		printf("kavro-sign: signed %s\n", target.c_str());
	return 0;
}

int main(int argc, char** argv)
{
	// Lies above every character code, so the long-only option cannot clash with a letter in the
	// switch.
	enum { kEfi = 256 };
	static const struct option kOptions[] = {
		{ "key", required_argument, nullptr, 'k' },
		{ "cert", required_argument, nullptr, 'c' },
		{ "efi", no_argument, nullptr, kEfi },
		{ "output", required_argument, nullptr, 'o' },
		{ "quiet", no_argument, nullptr, 'q' },
		{ "help", no_argument, nullptr, 'h' },
		{ "version", no_argument, nullptr, 'V' },
		{ nullptr, 0, nullptr, 0 }
	};
	const char* key = nullptr;
	const char* cert = nullptr;
	const char* output = nullptr;
	bool efi = false;
	bool quiet = false;
	int option;
	while ((option = getopt_long(argc, argv, "k:c:o:qhV", kOptions, nullptr))
			!= -1) {
		switch (option) {
			case 'k': key = optarg; break;
			case 'c': cert = optarg; break;
			case 'o': output = optarg; break;
			case 'q': quiet = true; break;
			case kEfi: efi = true; break;
			case 'h': usage(stdout); return 0;
			case 'V': printf("kavro-sign %s\n", KAVRO_SIGN_VERSION); return 0;
			// getopt_long has already named the bad option on standard error; this line adds only
			// the hint.
			default:
				fprintf(stderr, "kavro-sign: see kavro-sign --help\n");
				return 2;
		}
	}
	// optind is the first word that is no option: "kavro-sign -k K -c C a b" has argc 7 and optind
	// 5, so 2 files.
	int files = argc - optind;
	if (key == nullptr || cert == nullptr || files == 0) {
		fprintf(stderr, "kavro-sign: %s (see kavro-sign --help)\n",
			files == 0 ? "no file to sign" : "--key and --cert are needed");
		return 2;
	}
	if (efi && files != 1) {
		fprintf(stderr, "kavro-sign: --efi signs one loader image\n");
		return 2;
	}
	if (!efi && output != nullptr) {
		fprintf(stderr, "kavro-sign: --output goes with --efi\n");
		return 2;
	}
	// Key and certificate go to sbsign as path names; Signer takes no part in this form.
	if (efi)
		return sign_loader(key, cert, argv[optind], output, quiet);

	Signer signer;
	std::string error;
	// Loaded once for all files, so a bad key ends the run before any signature is written.
	if (!signer.Load(key, cert, &error)) {
		fprintf(stderr, "kavro-sign: %s\n", error.c_str());
		return 1;
	}
	int status = 0;
	// A failure sets status and goes on with the next file: if the second of three cannot be read,
	// the first and third still get their signatures and the exit status is 1.
	for (int i = optind; i < argc; i++) {
		std::vector<uint8_t> blob;
		if (!signer.SignFile(argv[i], &blob, &error)) {
			fprintf(stderr, "kavro-sign: %s\n", error.c_str());
			status = 1;
			continue;
		}
		std::string target = std::string(argv[i]) + kavro_sign::kSignatureSuffix;
		if (!kavro_sign::write_file_atomically(target, blob)) {
			fprintf(stderr, "kavro-sign: %s: %s\n", target.c_str(),
				strerror(errno));
			status = 1;
			continue;
		}
		if (!quiet)
			printf("kavro-sign: %s\n", target.c_str());
	}
	return status;
}
