/*
 * Secure Boot's checks over keys, certificates and signatures that openssl
 * made (make_keys.sh): the signature blob, the firmware's signature lists,
 * the verdicts over tables of signatures and database contents, and the
 * loader's side that finds a file's signature beside it or in its package
 * entry and reads db and dbx from the firmware.
 */
#include <gtest/gtest.h>

#include <boot/debug.h>
#include <boot/load_check.h>
#include <boot/packagefs.h>
#include <boot/secure_boot.h>
#include <fake_secure_boot.h>
#include <fake_variables.h>
#include <loader_libc.h>

#include <fstream>
#include <iterator>

#include "kpar_builder.h"
#include "memory_fs.h"
#include "signature_blob.h"
#include "signature_list.h"
#include "test_environment.h"
#include "verify.h"

using namespace SecureBoot;
using fake_secure_boot::certificate_lists;
using fake_secure_boot::sha256_list;
using fake_secure_boot::tbs_sha256_list;

namespace {

// Checks signature verification from the byte formats up to the decision on a loaded file. The
// helpers build blobs and patch signature lists byte by byte, and keys() supplies the payload,
// certificates and signatures that the tests share. The first tests feed the blob parser, the list
// walker and verify_file() with tables of good and broken input. SecureBootCheckTest then puts
// files into a memory directory or a package, sets the firmware variables and calls
// secure_boot_check_file() on them. The loader keeps what it read from the firmware until
// secure_boot_reset(), so variables must be in place before the first check.
typedef std::vector<uint8_t> Bytes;

Bytes
key_file(const std::string& name)
{
	std::string path = std::string(KAVRO_SECURE_BOOT_KEYS) + "/" + name;
	std::ifstream in(path, std::ios::binary);
	// A missing file fails the running test but does not end it: an empty vector is returned, and
	// later checks that use it are likely to fail as well.
	EXPECT_TRUE(in.good()) << path << " missing";
	return Bytes((std::istreambuf_iterator<char>(in)),
		std::istreambuf_iterator<char>());
}


// Takes the left side by value and appends to that copy, so neither operand changes and sums can
// be chained, as in header + signature + certificate.
Bytes
operator+(Bytes a, const Bytes& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}


// Low byte first: 40 becomes 28 00 in hex. The vector does not grow, so both bytes must already
// exist.
void
put16(Bytes& bytes, size_t offset, uint16_t value)
{
	bytes[offset] = value;
	bytes[offset + 1] = value >> 8;
}


// Little-endian like put16(), and also only for bytes that exist. Used on finished blobs and lists
// to make a size field disagree with the data behind it.
void
put32(Bytes& bytes, size_t offset, uint32_t value)
{
	for (int i = 0; i < 4; i++)
		bytes[offset + i] = value >> (8 * i);
}


// a blob as the format gives it; headerSize beyond 16 pads the header
Bytes
make_blob(const Bytes& signature, const Bytes& certificate,
	uint16_t headerSize = 16, uint16_t digest = 1)
{
	// The magic is at 0, the header size at 4, the digest number at 6, the signature size at 8 and
	// the certificate size at 12. The fields end at byte 16, so a headerSize below 16 would write
	// past the vector. With 256 and 500 bytes behind a plain header the blob has 772 bytes.
	Bytes blob(headerSize, 0);
	memcpy(blob.data(), "KSG1", 4);
	put16(blob, 4, headerSize);
	put16(blob, 6, digest);
	put32(blob, 8, signature.size());
	put32(blob, 12, certificate.size());
	return blob + signature + certificate;
}


// The by... members are signatures over the same payload, each made with the key of the
// certificate it is named after. The certificate in issued was issued by ca, so it can be accepted
// through ca in db; other stands for a signer that the databases do not list. The ...Tbs members
// are SHA-256 digests of the signed inner part of a certificate, the form in which dbx can name
// one without holding it.
struct Keys {
	Bytes payload = key_file("payload");
	Bytes payloadDigest = key_file("payload.sha256");
	Bytes ca = key_file("ca.der");
	Bytes issued = key_file("issued.der");
	Bytes rsa = key_file("rsa.der");
	Bytes other = key_file("other.der");
	Bytes byCa = key_file("payload.ca.sig");
	Bytes byIssued = key_file("payload.issued.sig");
	Bytes byRsa = key_file("payload.rsa.sig");
	Bytes byOther = key_file("payload.other.sig");
	Bytes caTbs = key_file("ca.tbs.sha256");
	Bytes issuedTbs = key_file("issued.tbs.sha256");
	Bytes otherTbs = key_file("other.tbs.sha256");
};


const Keys&
keys()
{
	// Loaded on the first call and then shared by the tests that need it, hence const: a test that
	// wants changed bytes works on a copy.
	static Keys sKeys;
	return sKeys;
}

}	// namespace


TEST(SecureBootBlobTest, OnlyWellFormedBlobsOfExactSize)
{
	const Bytes signature(256, 0x5a);
	const Bytes certificate(500, 0x30);
	Bytes good = make_blob(signature, certificate);

	struct Case {
		const char*	name;
		Bytes		blob;
		status_code	expected;
	};
	Bytes badMagic = good;
	badMagic[3] = '2';
	Bytes shortHeader = good;
	// Patched into a finished blob, since make_blob() cannot build a header this short.
	put16(shortHeader, 4, 15);
	// The size fields stay as they were, so the total no longer equals 16 + 256 + 500 = 772: one
	// blob has 773 bytes, the other 771. Both directions must be refused, not just the short one.
	Bytes longer = good + Bytes(1, 0);
	Bytes shorter(good.begin(), good.end() - 1);
	// Limits are tested on both sides: 1024 bytes of signature and 8192 of certificate pass, one
	// more of either fails, and so does an empty one. A header longer than 16 bytes is accepted
	// and its extra bytes are skipped.
	std::vector<Case> cases = {
		{ "good", good, V_OK },
		{ "longer header skipped", make_blob(signature, certificate, 40), V_OK },
		{ "largest sizes", make_blob(Bytes(1024, 1), Bytes(8192, 2)), V_OK },
		{ "header only", Bytes(good.begin(), good.begin() + 16), V_BAD_DATA },
		{ "shorter than a header", Bytes(good.begin(), good.begin() + 15),
			V_BAD_DATA },
		{ "bad magic", badMagic, V_BAD_DATA },
		{ "header size below 16", shortHeader, V_BAD_DATA },
		{ "digest other than SHA-256",
			make_blob(signature, certificate, 16, 2), V_BAD_DATA },
		{ "empty signature", make_blob(Bytes(), certificate), V_BAD_DATA },
		{ "signature too large", make_blob(Bytes(1025, 1), certificate),
			V_BAD_DATA },
		{ "empty certificate", make_blob(signature, Bytes()), V_BAD_DATA },
		{ "certificate too large", make_blob(signature, Bytes(8193, 1)),
			V_BAD_DATA },
		{ "a byte after the certificate", longer, V_BAD_DATA },
		{ "a byte short", shorter, V_BAD_DATA },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		signature_blob blob;
		ASSERT_EQ(test.expected,
			signature_blob_parse(test.blob.data(), test.blob.size(), &blob));
		if (test.expected == V_OK) {
			// The parser returns pointers into the buffer it was given, so that buffer has to
			// outlive the parsed blob. The two checks show that signature and certificate adjoin
			// and end exactly with the input.
			EXPECT_EQ(test.blob.data() + test.blob.size(),
				blob.certificate + blob.certificate_size);
			EXPECT_EQ(blob.signature + blob.signature_size, blob.certificate);
		}
	}
}


namespace {

// Records the size of each entry's data, without the 16-byte owner GUID: a 48-byte SHA-256 entry
// counts as 32. Returning false lets the walk go on to the next entry.
bool
count_entry(const guid_bytes&, const uint8*, size_t size, void* cookie)
{
	static_cast<std::vector<size_t>*>(cookie)->push_back(size);
	return false;
}

}	// namespace


TEST(SecureBootSignatureListTest, WalksValidListsAndRefusesInconsistentOnes)
{
	Bytes certificates = certificate_lists({ Bytes(100, 1), Bytes(50, 2) });
	Bytes digests = sha256_list({ Bytes(32, 3), Bytes(32, 4), Bytes(32, 5) });
	EFI_GUID unknownType = { 1, 2, 3, { 4, 5, 6, 7, 8, 9, 10, 11 } };
	Bytes unknown = fake_secure_boot::signature_list(unknownType,
		{ Bytes(7, 6) });
	// a list header of 4 bytes before the entries
	Bytes withHeader = sha256_list({ Bytes(32, 7) });
	// A list starts with 28 bytes: the type GUID, then at 16 the size of the whole list, at 20 the
	// size of an extra header and at 24 the size of one entry. Four header bytes make the list 28
	// + 4 + 48 = 80 bytes, and the entries must be looked for at 32 instead of 28.
	put32(withHeader, 16, 28 + 4 + 48);
	put32(withHeader, 20, 4);
	withHeader.insert(withHeader.begin() + 28, 4, 0xee);

	struct Case {
		const char*			name;
		Bytes				lists;
		status_code			expected;
		std::vector<size_t>	entrySizes;
	};
	Bytes beyond = digests;
	// Three digests make a list of 28 + 3 * 48 = 172 bytes; claiming 173 reaches one byte past the
	// data.
	put32(beyond, 16, digests.size() + 1);
	Bytes belowHeader = digests;
	put32(belowHeader, 16, 27);
	Bytes headerBeyond = digests;
	put32(headerBeyond, 20, 1000);
	// An entry of 16 bytes is an owner GUID with no data. The unknown type is used so that the
	// fixed size of SHA-256 entries cannot be the reason for the refusal; the list size is
	// adjusted to 44 for the same purpose.
	Bytes ownerOnly = unknown;
	put32(ownerOnly, 24, 16);
	put32(ownerOnly, 16, 28 + 16);
	ownerOnly.resize(28 + 16);
	Bytes notMultiple = digests;
	// The 144 bytes of entries are no multiple of 47: three such entries leave 3 bytes over.
	put32(notMultiple, 24, 47);
	Bytes wrongHashSize = digests;
	// Here three entries of 40 bytes fill the 120 bytes exactly, so the list is consistent in
	// itself and only the size demanded by its SHA-256 type is wrong.
	put32(wrongHashSize, 24, 40);
	put32(wrongHashSize, 16, 28 + 120);
	wrongHashSize.resize(28 + 120);
	std::vector<Case> cases = {
		{ "none", Bytes(), V_OK, {} },
		{ "certificates, digests, an unknown type",
			certificates + digests + unknown, V_OK,
			{ 100, 50, 32, 32, 32, 7 } },
		{ "list header skipped", withHeader, V_OK, { 32 } },
		{ "list beyond the data", beyond, V_BAD_DATA, {} },
		{ "list smaller than its header", belowHeader, V_BAD_DATA, {} },
		{ "list header beyond the list", headerBeyond, V_BAD_DATA, {} },
		{ "entries of an owner only", ownerOnly, V_BAD_DATA, {} },
		{ "entries do not fill the list", notMultiple, V_BAD_DATA, {} },
		{ "SHA-256 entries of another size", wrongHashSize, V_BAD_DATA, {} },
		{ "a partial list header after a list", digests + Bytes(27, 0),
			V_BAD_DATA, { 32, 32, 32 } },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		std::vector<size_t> sizes;
		EXPECT_EQ(test.expected, signature_lists_walk(test.lists.data(),
			test.lists.size(), count_entry, &sizes));
		// Entries ahead of the damage may already have been handed to the callback, as the last
		// case shows with its three digests. Whoever collects entries must look at the status
		// before using them. For other refused lists the sizes are not compared.
		if (test.expected == V_OK || !test.entrySizes.empty()) {
			EXPECT_EQ(test.entrySizes, sizes);
		}
	}
}


TEST(SecureBootVerifyTest, VerdictsOverSignaturesAndDatabases)
{
	// the certificates live on the loader heap
	TestEnvironment environment(false);
	const Keys& k = keys();
	Bytes changed = k.payload;
	// One flipped bit is enough to give the file another digest while its length stays the same.
	changed[changed.size() / 2] ^= 1;
	// make_blob() counts the extra byte in the certificate size, so the blob itself is well formed
	// and the refusal has to come from reading the certificate.
	Bytes trailing = k.rsa + Bytes(1, 0);

	struct Case {
		const char*	name;
		Bytes		data;
		Bytes		blob;	// empty: no signature
		Bytes		db;
		Bytes		dbx;
		verdict		expected;
	};
	// Several cases fix which finding wins. A certificate in both db and dbx is refused, and so is
	// a good signature over a file whose digest is in dbx. A file digest in db does not replace an
	// accepted signer. A db certificate that cannot be read, like the 60 bytes of 0x30, is passed
	// over and the search goes on to the next. A damaged dbx is reported even where the file has
	// no signature at all.
	std::vector<Case> cases = {
		{ "RSA signer in db", k.payload, make_blob(k.byRsa, k.rsa),
			certificate_lists({ k.rsa }), {}, VERDICT_ACCEPTED },
		{ "EC signer issued by a certificate in db", k.payload,
			make_blob(k.byIssued, k.issued), certificate_lists({ k.ca }), {},
			VERDICT_ACCEPTED },
		{ "issuer after other db entries", k.payload,
			make_blob(k.byIssued, k.issued),
			sha256_list({ Bytes(32, 9) })
				+ certificate_lists({ k.other, Bytes(60, 0x30), k.ca }),
			{}, VERDICT_ACCEPTED },
		{ "longer blob header", k.payload, make_blob(k.byRsa, k.rsa, 32),
			certificate_lists({ k.rsa }), {}, VERDICT_ACCEPTED },
		{ "dbx entries of others", k.payload, make_blob(k.byIssued, k.issued),
			certificate_lists({ k.ca }),
			sha256_list({ Bytes(32, 1) }) + certificate_lists({ k.other })
				+ tbs_sha256_list({ k.otherTbs }),
			VERDICT_ACCEPTED },

		{ "no signature", k.payload, {}, certificate_lists({ k.rsa }), {},
			VERDICT_NO_SIGNATURE },
		{ "self-signed, not in db", k.payload, make_blob(k.byOther, k.other),
			certificate_lists({ k.rsa, k.ca }), {}, VERDICT_NOT_IN_DB },
		{ "issuer not in db", k.payload, make_blob(k.byIssued, k.issued),
			certificate_lists({ k.rsa }), {}, VERDICT_NOT_IN_DB },
		{ "no db", k.payload, make_blob(k.byRsa, k.rsa), {}, {},
			VERDICT_NOT_IN_DB },
		{ "digest only in db", k.payload, make_blob(k.byOther, k.other),
			sha256_list({ k.payloadDigest }), {}, VERDICT_NOT_IN_DB },

		{ "one byte changed after signing", changed, make_blob(k.byRsa, k.rsa),
			certificate_lists({ k.rsa }), {}, VERDICT_BAD_SIGNATURE },
		{ "another key's signature", k.payload, make_blob(k.byOther, k.rsa),
			certificate_lists({ k.rsa }), {}, VERDICT_BAD_SIGNATURE },
		{ "ECDSA signature, RSA certificate", k.payload,
			make_blob(k.byIssued, k.rsa), certificate_lists({ k.rsa }), {},
			VERDICT_BAD_SIGNATURE },
		{ "the issuer's signature, the issued certificate", k.payload,
			make_blob(k.byCa, k.issued), certificate_lists({ k.ca }), {},
			VERDICT_BAD_SIGNATURE },

		{ "digest in dbx", k.payload, make_blob(k.byRsa, k.rsa),
			certificate_lists({ k.rsa }), sha256_list({ k.payloadDigest }),
			VERDICT_DIGEST_IN_DBX },
		{ "signer in dbx", k.payload, make_blob(k.byRsa, k.rsa),
			certificate_lists({ k.rsa }), certificate_lists({ k.rsa }),
			VERDICT_CERTIFICATE_IN_DBX },
		{ "issuer in dbx", k.payload, make_blob(k.byIssued, k.issued),
			certificate_lists({ k.ca }), certificate_lists({ k.ca }),
			VERDICT_CERTIFICATE_IN_DBX },
		{ "signer's TBSCertificate digest in dbx", k.payload,
			make_blob(k.byIssued, k.issued), certificate_lists({ k.ca }),
			tbs_sha256_list({ k.issuedTbs }), VERDICT_CERTIFICATE_IN_DBX },
		{ "issuer's TBSCertificate digest in dbx", k.payload,
			make_blob(k.byIssued, k.issued), certificate_lists({ k.ca }),
			tbs_sha256_list({ k.caTbs }), VERDICT_CERTIFICATE_IN_DBX },

		{ "certificate not DER", k.payload, make_blob(k.byRsa, Bytes(300, 7)),
			certificate_lists({ k.rsa }), {}, VERDICT_DAMAGED_SIGNATURE },
		{ "a byte after the certificate", k.payload,
			make_blob(k.byRsa, trailing), certificate_lists({ k.rsa }), {},
			VERDICT_DAMAGED_SIGNATURE },
		{ "truncated certificate", k.payload,
			make_blob(k.byRsa, Bytes(k.rsa.begin(), k.rsa.end() - 1)),
			certificate_lists({ k.rsa }), {}, VERDICT_DAMAGED_SIGNATURE },
		{ "blob of another digest", k.payload,
			make_blob(k.byRsa, k.rsa, 16, 2), certificate_lists({ k.rsa }), {},
			VERDICT_DAMAGED_SIGNATURE },
		{ "damaged db", k.payload, make_blob(k.byRsa, k.rsa),
			certificate_lists({ k.rsa }) + Bytes(3, 0), {},
			VERDICT_DAMAGED_DATABASE },
		{ "damaged dbx, even without a signature", k.payload, {},
			certificate_lists({ k.rsa }), Bytes(30, 0xff),
			VERDICT_DAMAGED_DATABASE },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		// An empty database is passed as null with size 0, because data() of an empty vector need
		// not be null. The blob below is treated alike, where null stands for a file without a
		// signature.
		signature_database db = { test.db.empty() ? nullptr : test.db.data(),
			test.db.size() };
		signature_database dbx = { test.dbx.empty() ? nullptr
			: test.dbx.data(), test.dbx.size() };
		EXPECT_EQ(test.expected, verify_file(test.data.data(),
			test.data.size(), test.blob.empty() ? nullptr : test.blob.data(),
			test.blob.size(), db, dbx))
			<< verdict_reason(test.expected);
	}
}


// #pragma mark - the loader's side


namespace {

// Each test gets its own loader environment, variable store and directory. The usual order is
// Install(), AddFile() for the files and their signatures, then Check(); the status tells only
// accepted from refused, so the reason is read from Log().
class SecureBootCheckTest : public testing::Test {
protected:
	void SetUp() override
	{
		// Drops what an earlier test left in the loader's Secure Boot state; otherwise this test
		// would be judged by that test's variables.
		secure_boot_reset();
		fDirectory = new MemoryDirectory("kernel", 1);
	}

	void TearDown() override
	{
		// Set only by the test that mounts a package. It is released before fDirectory, which
		// holds the package file.
		if (fPackageRoot != nullptr)
			fPackageRoot->Release();
		fDirectory->Release();
		secure_boot_reset();
	}

	void Install(bool secureBoot, bool setupMode, const Bytes& db,
		const Bytes& dbx = Bytes())
	{
		// Writes both mode variables and both databases. A test that wants the variables to be
		// absent must not call this.
		fake_secure_boot::install(fVariables, secureBoot, setupMode, db, dbx);
	}

	void AddFile(const std::string& name, const Bytes& content)
	{
		fDirectory->AddFile(name, std::string(content.begin(), content.end()),
			fNextInode++);
	}

	// the check of a file of fDirectory (or of dir) as the ELF loader
	// calls it
	status_code Check(const char* path, Directory* directory = nullptr)
	{
		if (directory == nullptr)
			directory = fDirectory;
		// The lookup returns a reference, given back after the check because the loaded_file
		// points to the node. A name that does not exist gives its own status, so a mistyped name
		// cannot pass for a refusal.
		Node* node = directory->Lookup(path, true);
		if (node == nullptr)
			return V_ENTRY_NOT_FOUND;
		std::string content;
		Bytes data(node->Size());
		void* cookie = nullptr;
		node->Open(&cookie, BOOT_O_RDONLY);
		// The whole content is read first: the check judges the bytes in memory, and uses
		// directory, path and node to find the signature that belongs to them.
		ssize_t read = node->ReadAt(cookie, 0, data.data(), data.size());
		node->Close(cookie);
		EXPECT_EQ((ssize_t)data.size(), read);
		loaded_file file = { LOADED_MODULE, directory, path, node,
			data.data(), data.size() };
		status_code status = secure_boot_check_file(file);
		node->Release();
		return status;
	}

	std::string Log()
	{
		size_t size;
		const char* log = platform_debug_get_log_buffer(&size);
		// Copied by the returned size, so the buffer need not end in a zero byte.
		return std::string(log, size);
	}

	TestEnvironment		fEnvironment;
	// Must stay after fEnvironment: members are set up in declaration order, and the store needs
	// the environment's firmware. Destruction in reverse order removes the store first.
	FakeVariableStore	fVariables{ fEnvironment.Firmware() };
	MemoryDirectory*	fDirectory = nullptr;
	Directory*			fPackageRoot = nullptr;
	// Starts above the small inode numbers that are given out by hand, 1 for the root directory
	// and 2 and 3 for the package directory and its file.
	ino_t				fNextInode = 10;
};

}	// namespace


TEST_F(SecureBootCheckTest, DetachedSignaturesBesideTheFiles)
{
	const Keys& k = keys();
	// The kernel's signer is accepted through its issuer in db, while dbx lists the certificate
	// that signed "revoked".
	Install(true, false, certificate_lists({ k.ca }),
		certificate_lists({ k.rsa }));
	AddFile("kernel_x86_64", k.payload);
	AddFile("kernel_x86_64.sig", make_blob(k.byIssued, k.issued));
	AddFile("unsigned", k.payload);
	AddFile("revoked", k.payload);
	AddFile("revoked.sig", make_blob(k.byRsa, k.rsa));
	AddFile("damaged", k.payload);
	AddFile("damaged.sig", Bytes(40, 'x'));
	fDirectory->AddDirectory("directory", fNextInode++);
	fDirectory->AddDirectory("directory.sig", fNextInode++);
	// a blob larger than any valid one is not read
	AddFile("huge", k.payload);
	// One byte over the limit. It must be refused as damaged; if it counted as missing, the log
	// would say "no signature" instead.
	AddFile("huge.sig", Bytes(kMaxBlobSize + 1, 0));

	ASSERT_TRUE(secure_boot_enabled());
	EXPECT_EQ(V_OK, Check("kernel_x86_64"));
	EXPECT_EQ(V_NOT_ALLOWED, Check("unsigned"));
	EXPECT_EQ(V_NOT_ALLOWED, Check("revoked"));
	EXPECT_EQ(V_NOT_ALLOWED, Check("damaged"));
	EXPECT_EQ(V_NOT_ALLOWED, Check("huge"));

	std::string log = Log();
	EXPECT_NE(std::string::npos, log.find("secure boot: on"));
	EXPECT_NE(std::string::npos, log.find("secure boot: verified kernel_x86_64"));
	EXPECT_NE(std::string::npos,
		log.find("secure boot: refused unsigned: no signature\n"));
	EXPECT_NE(std::string::npos,
		log.find("secure boot: refused revoked: certificate listed in dbx\n"));
	EXPECT_NE(std::string::npos,
		log.find("secure boot: refused damaged: damaged signature\n"));
	EXPECT_NE(std::string::npos,
		log.find("secure boot: refused huge: damaged signature\n"));
	// the firmware is asked once a boot
	int calls = fVariables.GetCalls();
	// The earlier checks have already read the variables, so one more check has to give its answer
	// without a single further call.
	EXPECT_EQ(V_NOT_ALLOWED, Check("unsigned"));
	EXPECT_EQ(calls, fVariables.GetCalls());
}


TEST_F(SecureBootCheckTest, OffUnlessOnAndOutOfSetupMode)
{
	const Keys& k = keys();
	AddFile("unsigned", k.payload);
	struct Case {
		const char*	name;
		bool		install;
		bool		secureBoot;
		bool		setupMode;
		bool		enabled;
	};
	// The case without variables has to stay first: nothing removes what Install() wrote, so after
	// another case the variables would still be there.
	const Case cases[] = {
		{ "no Secure Boot variables", false, false, false, false },
		{ "Secure Boot off", true, false, false, false },
		{ "setup mode", true, true, true, false },
		{ "on", true, true, false, true },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		// Without this the answer found for the first case would be kept for the rest.
		secure_boot_reset();
		if (test.install) {
			Install(test.secureBoot, test.setupMode,
				certificate_lists({ k.rsa }));
		}
		EXPECT_EQ(test.enabled, secure_boot_enabled());
		// The file has no signature, so it gets through exactly when checking is off.
		EXPECT_EQ(test.enabled ? V_NOT_ALLOWED : V_OK, Check("unsigned"));
	}
	EXPECT_NE(std::string::npos,
		Log().find("secure boot: off, signatures not checked\n"));
}


TEST_F(SecureBootCheckTest, UnreadableDatabaseRefusesEverything)
{
	const Keys& k = keys();
	Install(true, false, certificate_lists({ k.rsa }));
	// a dbx larger than any the loader reads
	Bytes dbx = sha256_list(std::vector<Bytes>(40000, Bytes(32, 1)));
	// Replaces the empty dbx written by Install(). It is a valid list of 28 + 40000 * 48 = 1920028
	// bytes, so its size alone makes it unreadable. The file is properly signed by a certificate
	// in db, which leaves the dbx as the only reason to refuse it: a list that cannot be read must
	// not count as empty.
	fVariables.SetVariable(fake_secure_boot::kImageSecurityDatabaseGuid,
		"dbx", dbx.data(), dbx.size(), EFI_VARIABLE_NON_VOLATILE
			| EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
	AddFile("signed", k.payload);
	AddFile("signed.sig", make_blob(k.byRsa, k.rsa));
	EXPECT_EQ(V_NOT_ALLOWED, Check("signed"));
	EXPECT_NE(std::string::npos, Log().find(
		"secure boot: refused signed: signature database damaged\n"));
}


TEST_F(SecureBootCheckTest, PackageEntryAttributeWinsOverADetachedFile)
{
	using kpar_test::Entry;
	const Keys& k = keys();
	Install(true, false, certificate_lists({ k.rsa }));
	const uint32_t kRawType = 0x52415754;
	const uint32_t kStringType = 0x43535452;
	std::string payload(k.payload.begin(), k.payload.end());
	Bytes good = make_blob(k.byRsa, k.rsa);
	std::string goodBlob(good.begin(), good.end());

	// Each entry isolates one rule. "both" has a good attribute and a useless .sig, and must pass.
	// "bad" is the reverse and must fail: a damaged attribute does not fall back to the file
	// beside it. An attribute of another type or with a slightly different name is no signature at
	// all. "detached" shows that a .sig inside the package works when there is no attribute.
	Entry attributeOnly = Entry::File("signed", payload);
	attributeOnly.attributes.push_back({ "KAVRO:signature", kRawType,
		goodBlob });
	Entry both = Entry::File("both", payload);
	both.attributes.push_back({ "KAVRO:signature", kRawType, goodBlob });
	Entry badAttribute = Entry::File("bad", payload);
	badAttribute.attributes.push_back({ "KAVRO:signature", kRawType,
		std::string(200, 'x') });
	Entry wrongType = Entry::File("typed", payload);
	wrongType.attributes.push_back({ "KAVRO:signature", kStringType,
		goodBlob });
	Entry otherName = Entry::File("named", payload);
	otherName.attributes.push_back({ "KAVRO:signatures", kRawType, goodBlob });
	std::vector<Entry> entries = {
		attributeOnly,
		both, Entry::File("both.sig", "damaged"),
		badAttribute, Entry::File("bad.sig", goodBlob),
		wrongType, otherName,
		Entry::File("detached", payload), Entry::File("detached.sig", goodBlob),
	};

	MemoryDirectory* packages = fDirectory->AddDirectory("packages", 2);
	packages->AddFile("system.kpar",
		kpar_test::assemble(kpar_test::make_package(entries)), 3);
	int fd = open_from(fDirectory, "packages/system.kpar", BOOT_O_RDONLY);
	ASSERT_GE(fd, 0);
	// Stores the package's root directory in fPackageRoot, which TearDown() releases. The checks
	// below look up both the files and their .sig files there.
	ASSERT_EQ(V_OK, packagefs_mount_file(fd, fDirectory, fPackageRoot));
	boot_close(fd);

	EXPECT_EQ(V_OK, Check("signed", fPackageRoot));
	EXPECT_EQ(V_OK, Check("both", fPackageRoot));
	EXPECT_EQ(V_OK, Check("detached", fPackageRoot));
	EXPECT_EQ(V_NOT_ALLOWED, Check("bad", fPackageRoot));
	EXPECT_EQ(V_NOT_ALLOWED, Check("typed", fPackageRoot));
	EXPECT_EQ(V_NOT_ALLOWED, Check("named", fPackageRoot));
	std::string log = Log();
	// Both files get the same status, so only the log shows that the unreadable attribute was
	// found and rejected, while the one of the wrong type was ignored.
	EXPECT_NE(std::string::npos,
		log.find("secure boot: refused bad: damaged signature\n"));
	EXPECT_NE(std::string::npos,
		log.find("secure boot: refused typed: no signature\n"));
}
