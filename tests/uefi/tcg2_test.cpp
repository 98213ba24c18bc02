#include <boot/debug.h>
#include <boot/measured_boot.h>
#include <boot/platform_tpm.h>
#include <fake_tcg2.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "test_environment.h"


namespace {

struct Logged {
	uint32		pcr;
	uint32		type;
	std::string	sha256;
	std::string	data;
};


void
collect(const tpm_logged_event& event, void* cookie)
{
	auto* events = (std::vector<Logged>*)cookie;
	events->push_back({ event.pcr, event.type,
		event.has_sha256 ? FakeTcg2::Hex(event.sha256, 32) : "",
		std::string((const char*)event.data, event.data_size) });
}


FakeTcg2::Sha256
extend(const FakeTcg2::Sha256& pcr, const std::string& bytes)
{
	FakeTcg2::Sha256 digest = FakeTcg2::HashSha256(bytes.data(), bytes.size());
	uint8 both[64];
	memcpy(both, pcr.data(), 32);
	memcpy(both + 32, digest.data(), 32);
	return FakeTcg2::HashSha256(both, sizeof(both));
}


status_code
measure(uint32 pcr, const std::string& bytes, const char* description)
{
	return platform_tpm_measure(pcr, kTpmEventIpl, bytes.data(), bytes.size(),
		description, strlen(description) + 1);
}


int
count_of(const std::string& text, const std::string& what)
{
	int count = 0;
	for (size_t at = text.find(what); at != std::string::npos;
			at = text.find(what, at + 1))
		count++;
	return count;
}

}	// namespace


// No protocol, or a protocol without a TPM behind it: nothing is measured,
// and the log says so once however often measured boot asks.
TEST(Tcg2Test, WithoutATpmNothingIsMeasured)
{
	for (int withProtocol = 0; withProtocol < 2; withProtocol++) {
		SCOPED_TRACE(withProtocol ? "protocol, no TPM" : "no protocol");
		TestEnvironment environment(false);
		std::unique_ptr<FakeTcg2> tcg2;
		if (withProtocol) {
			tcg2.reset(new FakeTcg2(environment.Firmware()));
			tcg2->SetPresent(false);
		}
		measured_boot_init();
		measured_boot_init();
		EXPECT_FALSE(measured_boot_active());
		EXPECT_FALSE(platform_tpm_present());
		EXPECT_EQ(measure(9, "kernel", "kernel"), V_NOT_SUPPORTED);
		uint8 digest[kTpmSha256Size];
		EXPECT_EQ(platform_tpm_read_pcr(9, TPM_BANK_SHA256, digest),
			V_NOT_SUPPORTED);
		size_t size;
		const char* log = platform_debug_get_log_buffer(&size);
		EXPECT_EQ(count_of(std::string(log, size),
			"measured boot: no TPM, nothing measured"), 1);
		if (tcg2) {
			EXPECT_TRUE(tcg2->Events().empty());
		}
	}
}


// Each measurement is one extend of the SHA-256 digest of its bytes, logged
// with its description; reading the PCR and walking the firmware's log back
// give the same.
TEST(Tcg2Test, MeasurementsExtendAndAreLogged)
{
	TestEnvironment environment(false);
	FakeTcg2 tcg2(environment.Firmware());
	ASSERT_TRUE(platform_tpm_present());

	const std::string kernel(100000, 'k');
	const std::string settings = "kavro_test_settings yes\n";
	ASSERT_EQ(measure(9, kernel, "kernel kernel_x86_64"), V_OK);
	ASSERT_EQ(measure(8, settings, "driver settings kernel"), V_OK);
	ASSERT_EQ(measure(9, "", "module empty"), V_OK);

	FakeTcg2::Sha256 pcr9 = extend(extend({}, kernel), "");
	FakeTcg2::Sha256 pcr8 = extend({}, settings);
	EXPECT_EQ(tcg2.PcrSha256(9), pcr9);
	EXPECT_EQ(tcg2.PcrSha256(8), pcr8);

	uint8 digest[kTpmSha256Size];
	ASSERT_EQ(platform_tpm_read_pcr(9, TPM_BANK_SHA256, digest), V_OK);
	EXPECT_EQ(FakeTcg2::Hex(digest, 32), FakeTcg2::Hex(pcr9.data(), 32));
	ASSERT_EQ(platform_tpm_read_pcr(8, TPM_BANK_SHA256, digest), V_OK);
	EXPECT_EQ(FakeTcg2::Hex(digest, 32), FakeTcg2::Hex(pcr8.data(), 32));
	ASSERT_EQ(platform_tpm_read_pcr(8, TPM_BANK_SHA1, digest), V_OK);
	EXPECT_EQ(FakeTcg2::Hex(digest, 20),
		FakeTcg2::Hex(tcg2.PcrSha1(8).data(), 20));
	EXPECT_NE(FakeTcg2::Hex(digest, 20), std::string(40, '0'));
	EXPECT_EQ(platform_tpm_read_pcr(24, TPM_BANK_SHA256, digest), V_BAD_VALUE);

	std::vector<Logged> logged;
	ASSERT_EQ(platform_tpm_read_event_log(collect, &logged), 3);
	ASSERT_EQ(logged.size(), 3u);
	const Logged expected[] = {
		{ 9, kTpmEventIpl, FakeTcg2::Hex(FakeTcg2::HashSha256(kernel.data(),
			kernel.size()).data(), 32), std::string("kernel kernel_x86_64", 21) },
		{ 8, kTpmEventIpl, FakeTcg2::Hex(FakeTcg2::HashSha256(settings.data(),
			settings.size()).data(), 32),
			std::string("driver settings kernel", 23) },
		{ 9, kTpmEventIpl, FakeTcg2::Hex(FakeTcg2::HashSha256("", 0).data(),
			32), std::string("module empty", 13) },
	};
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(logged[i].pcr, expected[i].pcr);
		EXPECT_EQ(logged[i].type, expected[i].type);
		EXPECT_EQ(logged[i].sha256, expected[i].sha256);
		EXPECT_EQ(logged[i].data, expected[i].data);
	}
}


// A TPM with the SHA-256 bank off: the log's entries carry SHA-1 digests
// only, and the walk still steps over them by the sizes the log declares.
TEST(Tcg2Test, TheLogIsWalkedByItsDeclaredDigestSizes)
{
	TestEnvironment environment(false);
	FakeTcg2 tcg2(environment.Firmware());
	tcg2.SetActiveBanks(EFI_TCG2_BOOT_HASH_ALG_SHA1);
	ASSERT_EQ(measure(9, "one", "module one"), V_OK);
	ASSERT_EQ(measure(9, "two", "module two"), V_OK);
	std::vector<Logged> logged;
	ASSERT_EQ(platform_tpm_read_event_log(collect, &logged), 2);
	EXPECT_EQ(logged[1].sha256, "");
	EXPECT_EQ(logged[1].data, std::string("module two", 11));
	// and that bank cannot be read back
	uint8 digest[kTpmSha256Size];
	EXPECT_EQ(platform_tpm_read_pcr(9, TPM_BANK_SHA256, digest),
		V_ENTRY_NOT_FOUND);
	EXPECT_EQ(platform_tpm_read_pcr(9, TPM_BANK_SHA1, digest), V_OK);
}


namespace {

std::vector<uint8> sDamagedLog;
size_t sDamagedLastEntry;


EFI_STATUS EFIAPI
damaged_event_log(EFI_TCG2_PROTOCOL*, UINT32, EFI_PHYSICAL_ADDRESS* location,
	EFI_PHYSICAL_ADDRESS* lastEntry, BOOLEAN* truncated)
{
	*location = (EFI_PHYSICAL_ADDRESS)(uintptr_t)sDamagedLog.data();
	*lastEntry = (EFI_PHYSICAL_ADDRESS)(uintptr_t)(sDamagedLog.data()
		+ sDamagedLastEntry);
	*truncated = FALSE;
	return EFI_SUCCESS;
}


void
put32(std::vector<uint8>& log, size_t at, uint32 value)
{
	memcpy(log.data() + at, &value, 4);
}

}	// namespace


// The firmware's log is read as data that may be damaged: a log whose first
// entry does not declare the digests, or whose entries carry more digests
// than it declares, an unknown algorithm or an oversized event, is refused.
TEST(Tcg2Test, ADamagedLogIsRefused)
{
	TestEnvironment environment(false);
	FakeTcg2 tcg2(environment.Firmware());
	ASSERT_EQ(measure(9, "one", "module one"), V_OK);

	// the fake's own log, as GetEventLog hands it out
	EFI_TCG2_PROTOCOL* protocol = nullptr;
	for (const FakeFirmware::ProtocolEntry& entry
			: environment.Firmware().Protocols()) {
		EFI_GUID guid = EFI_TCG2_PROTOCOL_GUID;
		if (memcmp(&entry.guid, &guid, sizeof(guid)) == 0)
			protocol = (EFI_TCG2_PROTOCOL*)entry.interface;
	}
	ASSERT_NE(protocol, nullptr);
	EFI_PHYSICAL_ADDRESS location, lastEntry;
	BOOLEAN truncated;
	ASSERT_EQ(protocol->GetEventLog(protocol, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
		&location, &lastEntry, &truncated), EFI_SUCCESS);
	const uint8* log = (const uint8*)(uintptr_t)location;
	size_t last = lastEntry - location;
	// the entry: PCR, type, digest count, SHA-1, SHA-256, data size, data
	size_t size = last + 12 + 22 + 34 + 4 + 11;
	const std::vector<uint8> good(log, log + size);
	protocol->GetEventLog = damaged_event_log;

	struct Damage {
		const char*	name;
		size_t		at;
		uint32		value;
		int32		expected;
	};
	const Damage kDamages[] = {
		{ "as it is", 0, 0, 1 },
		{ "signature", 32, 0x20636570, V_BAD_DATA },
		{ "algorithm count", 32 + 24, 17, V_BAD_DATA },
		{ "digest count", last + 8, 3, V_BAD_DATA },
		{ "unknown algorithm", last + 12, 0x0012, V_BAD_DATA },
		{ "event size", last + 12 + 22 + 34, 0x7fffffff, V_BAD_DATA },
	};
	for (const Damage& damage : kDamages) {
		SCOPED_TRACE(damage.name);
		sDamagedLog = good;
		sDamagedLastEntry = last;
		if (damage.expected != 1)
			put32(sDamagedLog, damage.at, damage.value);
		std::vector<Logged> logged;
		EXPECT_EQ(platform_tpm_read_event_log(collect, &logged),
			damage.expected);
	}
}
