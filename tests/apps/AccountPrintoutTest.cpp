/*
 * Checks the text printed for an account read from a configuration file in a temporary root.
 * printed() writes the file, loads it and returns what PrintAccountParameters() sends to standard
 * output, which the tests then search.
 */
#include "AccountPrintout.h"

#include <gtest/gtest.h>

#include "KorvaneConfiguration.h"
#include "support/TempRoot.h"

namespace {

std::string printed(const std::string& keys)
{
	testsupport::TempRoot root;
	root.write("/etc/korvane/SIP.config", keys);
	KorvaneConfiguration configuration("/etc/korvane/SIP.config");
	// The first capture takes and drops what the reading itself prints, so the returned text holds
	// the printout alone.
	testing::internal::CaptureStdout();
	configuration.ReadAccountConfigurationItems();
	testing::internal::GetCapturedStdout();
	testing::internal::CaptureStdout();
	PrintAccountParameters(configuration, 1);
	return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(AccountPrintout, ShowsTheAccountWithItsPasswordMasked)
{
	const std::string out = printed("ACCOUNT_ID = sip:401@10.0.0.5\nACCOUNT_USERNAME = u401\n"
					"ACCOUNT_PASSWORD = pw401secret\nINTERCOM_VOLUME = -6\nPORT_TYPE = Speaker\n");
	EXPECT_EQ(out.find("pw401secret"), std::string::npos) << out;
	for (const char* line : {"Account Parameters (Port 1):\n", "  Account ID:        sip:401@10.0.0.5   Internal ID:",
				 "  Account Username:  u401\n", "  Account Password:  ********\n",
				 "  Intercom Volume:   -6\n", "  Port Type:         Speaker\n"})
		EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST(AccountPrintout, NoPasswordShowsNoMask)
{
	const std::string out = printed("ACCOUNT_ID = sip:401@10.0.0.5\n");
	// The line must end right after the two spaces behind the label.
	EXPECT_NE(out.find("  Account Password:  \n"), std::string::npos) << out;
}
