// mkkpar --sign-key: every regular file entry carries one "KAVRO:signature"
// attribute of raw type whose record openssl (an independent checker)
// verifies over the entry's bytes with the certificate the record holds;
// directories and links carry none; bad keys leave no package behind.
#include <fixture_commands.h>
#include <host_scratch.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kpar_check.h"

namespace {

using kpar_check::Attr;

// Signs packages with the command itself and has the openssl tool judge the result. SetUp() makes
// an RSA and an ECDSA key pair, an encrypted key and a tree description in the scratch directory.
// Mkkpar() then builds a package there, kpar_check parses it, walk() flattens its entries, and
// Verifies() unpacks a signature record and runs openssl over the entry's contents. The second
// test instead gives key and certificate pairs that cannot work and looks for the message, the
// exit status and the absence of a package.
const std::string kMkkpar = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/mkkpar/mkkpar";

// ids and codes as the format numbers them, spelled out on purpose
enum {
	kDirEntry = 0, kFileType = 1, kFileAttribute = 11, kFileAttributeType = 12,
	kData = 13
};
// The forged attribute in tree.desc is given this same type, so only the count and the
// verification can tell it from a real signature.
const uint64_t kRawType = 0x52415754;

// Little-endian: the loop starts at the highest byte and shifts it up, so the bytes 00 01 00 00
// give 256. Four bytes must exist from offset on; the test asserts a blob of at least 16 bytes
// before Verifies() reads at 8 and 12.
uint32_t le32(const std::string& bytes, size_t offset)
{
	uint32_t value = 0;
	for (int i = 3; i >= 0; i--)
		value = value << 8 | (uint8_t)bytes[offset + i];
	return value;
}

// attr points into the parsed package's entry list, so the package has to outlive these.
struct FileEntry {
	std::string	path;
	const Attr*	attr;
};

// Parents come before their children, and paths start with a slash because the first prefix is
// empty: "/system", then "/system/lib".
void walk(const std::vector<Attr>& list, const std::string& prefix,
	std::vector<FileEntry>& found)
{
	for (const Attr& attr : list) {
		if (attr.id != kDirEntry)
			continue;
		std::string path = prefix + "/" + attr.text;
		found.push_back({ path, &attr });
		walk(attr.children, path, found);
	}
}

class MkkparSigningTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(host_have_tool("openssl"));
		// a key of each kind the loader takes: RSA and ECDSA (P-256)
		ASSERT_EQ(fixture::shell("cd " + fixture::quote(fScratch.Path())
			+ " && openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30"
			" -subj /CN=rsa-signer/ -keyout rsa.key -out rsa.pem 2>/dev/null"
			" && openssl req -x509 -newkey ec -pkeyopt"
			" ec_paramgen_curve:prime256v1 -nodes -sha256 -days 30"
			" -subj /CN=ec-signer/ -keyout ec.key -out ec.pem 2>/dev/null"
			" && openssl pkey -in rsa.key -aes256 -passout pass:secret"
			" -out locked.key"), 0);
		ASSERT_TRUE(fixture::put_file(Path("tree.desc"),
			"dir system/add-ons/kernel/boot\n"
			"file system/kernel_x86_64 200000 7\n"
			"file system/add-ons/kernel/boot/alpha 65536 1\n"
			"file system/add-ons/kernel/boot/tiny 8 2\n"
			"file system/empty 0\n"
			"text system/settings a text entry\n"
			"link system/lib kernel_x86_64\n"
			"attr system/settings KAVRO:signature 0x52415754 a forged one\n"));
	}

	std::string Path(const std::string& name) const
		{ return fScratch.Join(name); }

	int Mkkpar(const std::string& options, const std::string& package,
		std::string* output = nullptr)
	{
		// The options go in unquoted so that the shell splits them into words; standard error
		// joins the output, which is where the tests look for messages.
		return fixture::shell(fixture::quote(kMkkpar) + " -q " + options + " "
			+ fixture::quote(Path(package)) + " " + fixture::quote(Path("tree.desc"))
			+ " 2>&1", output);
	}

	// openssl's verdict on a record over these bytes
	bool Verifies(const std::string& content, const std::string& blob,
		const std::string& certificatePem)
	{
		// The record holds the signature's size at 8, the certificate's size at 12, the signature
		// from 16 and the certificate right after it. The sizes must account for the whole blob;
		// size_t keeps their sum from wrapping at 32 bits.
		uint32_t signatureSize = le32(blob, 8);
		uint32_t certificateSize = le32(blob, 12);
		if (blob.size() != 16 + (size_t)signatureSize + certificateSize)
			return false;
		std::string certificate = blob.substr(16 + signatureSize);
		std::string fromPem;
		EXPECT_EQ(fixture::shell("openssl x509 -in " + fixture::quote(certificatePem)
			+ " -outform der -out " + fixture::quote(Path("expected.der"))), 0);
		EXPECT_TRUE(fixture::get_file(Path("expected.der"), &fromPem));
		// The key used below comes from the record's own certificate, so this comparison is what
		// ties the verdict to the signer asked for.
		EXPECT_TRUE(certificate == fromPem) << "the signer's certificate, DER";
		EXPECT_TRUE(fixture::put_file(Path("content"), content));
		EXPECT_TRUE(fixture::put_file(Path("signature"),
			blob.substr(16, signatureSize)));
		EXPECT_TRUE(fixture::put_file(Path("cert.der"), certificate));
		// openssl dgst exits with 0 only when the signature matches, so the exit status is the
		// verdict.
		return fixture::shell("cd " + fixture::quote(fScratch.Path())
			+ " && openssl x509 -inform der -in cert.der -pubkey -noout > pub.pem"
			" && openssl dgst -sha256 -verify pub.pem -signature signature content"
			" >/dev/null 2>&1") == 0;
	}

	fixture::Scratch fScratch{"kavro-mkkpar-signing"};
};

TEST_F(MkkparSigningTest, EveryFileEntryCarriesOneVerifiableSignature)
{
	for (const char* kind : { "rsa", "ec" }) {
		for (const char* heap : { "", "-u" }) {
			SCOPED_TRACE(std::string(kind) + " " + heap);
			std::string package = std::string(kind) + heap + ".kpar";
			std::string output;
			ASSERT_EQ(Mkkpar(std::string(heap) + " --sign-key " + Path(kind)
				+ ".key --sign-cert " + Path(kind) + ".pem", package, &output), 0)
				<< output;
			std::string file, problem;
			ASSERT_TRUE(fixture::get_file(Path(package), &file));
			kpar_check::Package parsed;
			ASSERT_TRUE(kpar_check::check(file, &parsed, &problem)) << problem;
			std::vector<FileEntry> entries;
			walk(parsed.toc, "", entries);
			int files = 0;
			for (const FileEntry& entry : entries) {
				SCOPED_TRACE(entry.path);
				std::vector<const Attr*> signatures;
				for (const Attr& child : entry.attr->children) {
					if (child.id == kFileAttribute
						&& child.text == "KAVRO:signature") {
						signatures.push_back(&child);
					}
				}
				// File type 0 is a regular file; directories and links have other numbers.
				bool isFile = entry.attr->Child(kFileType)->number == 0;
				// For system/settings, whose description brings a forged attribute of this name, a
				// count of one together with the verification below means that the forged one was
				// replaced.
				ASSERT_EQ(signatures.size(), isFile ? 1u : 0u);
				if (!isFile)
					continue;
				files++;
				EXPECT_EQ(signatures[0]->Child(kFileAttributeType)->number,
					kRawType);
				std::string blob = parsed.Data(*signatures[0]->Child(kData));
				ASSERT_GE(blob.size(), 16u);
				// The length is given because the literal contains zero bytes; without it the
				// string would end after five characters.
				EXPECT_EQ(blob.substr(0, 8),
					std::string("KSG1\x10\x00\x01\x00", 8));
				std::string content = parsed.Data(*entry.attr->Child(kData));
				EXPECT_TRUE(Verifies(content, blob, Path(kind) + ".pem"));
				// and the checker is not one that takes anything
				content.push_back('\0');
				EXPECT_FALSE(Verifies(content, blob, Path(kind) + ".pem"));
			}
			// kernel_x86_64, alpha, tiny, empty and settings; this catches a walk that finds too
			// few files and so checks too little.
			EXPECT_EQ(files, 5);
		}
	}
}

TEST_F(MkkparSigningTest, KeysThatCannotSignLeaveNoPackage)
{
	struct Case {
		const char*	options;
		int			status;
		const char*	message;
	} cases[] = {
		{ "--sign-key rsa.key", 2, "--sign-key and --sign-cert go together" },
		{ "--sign-key locked.key --sign-cert rsa.pem", 1, "the key is encrypted" },
		{ "--sign-key ec.key --sign-cert rsa.pem", 1,
			"is not the key of the certificate" },
		{ "--sign-key rsa.pem --sign-cert rsa.pem", 1, "not a private key" },
		{ "--sign-key rsa.key --sign-cert tree.desc", 1,
			"not an X.509 certificate" },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.options);
		std::string options = test.options;
		for (const char* name : { "rsa.key", "rsa.pem", "ec.key", "locked.key",
				"tree.desc" }) {
			// Puts the scratch path before file names that start a word. The search goes on behind
			// the inserted path, so "--sign-key rsa.pem --sign-cert rsa.pem" has both names
			// replaced and no inserted text is scanned again.
			size_t at = options.find(name);
			while (at != std::string::npos
				&& (at == 0 || options[at - 1] == ' ')) {
				options.replace(at, strlen(name), Path(name));
				at = options.find(name, at + Path(name).size());
			}
		}
		std::string output;
		EXPECT_EQ(Mkkpar(options, "bad.kpar", &output), test.status);
		EXPECT_NE(output.find(test.message), std::string::npos) << output;
		struct stat status;
		// lstat() also finds a dangling link, so nothing at all may stand under the package's
		// name.
		EXPECT_NE(lstat(Path("bad.kpar").c_str(), &status), 0);
	}
}

}	// namespace
