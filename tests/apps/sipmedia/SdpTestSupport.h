#pragma once
// Helpers shared by the SDP tests.
#include "SdpNegotiator.h"

#include <gtest/gtest.h>

#include <string>

namespace sdptest {

// `text` parsed; a failure to parse fails the test and says why.
inline SdpAudio parse(const std::string& text)
{
	SdpAudio a;
	std::string why;
	EXPECT_TRUE(sdpParse(text, &a, &why)) << why;
	return a;
}

}  // namespace sdptest
