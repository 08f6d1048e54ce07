#pragma once
// Waits whose failure reads on its own in a test's log: it names what was
// waited for and for how long, and the output that follows it is headed.
//
//   ASSERT_TRUE(testsupport::waitFor("READY=1 and the registration", [&] { ... }, 30s))
//       << testsupport::headed("the unit's output", unit.out());
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/PrivateNetwork.h"

namespace testsupport {

// Polls `pred` until it holds or eventBound(timeout) passes; on failure
// the result says "waited <s> s for <what>".
template <class Pred>
testing::AssertionResult waitFor(const std::string& what, Pred pred, std::chrono::milliseconds timeout)
{
	const std::chrono::milliseconds bound = eventBound(timeout);
	if (pollUntil(pred, bound))
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "waited " << bound.count() / 1000.0 << " s for " << what;
}

// `text` between a heading and an end mark, so that a long output in a
// failure message shows where it begins and ends and whose it is.
inline std::string headed(const std::string& title, const std::string& text)
{
	std::string out = "\n--- " + title + " ---\n" + text;
	if (!text.empty() && text.back() != '\n')
		out += '\n';
	return out + "--- end of " + title + " ---\n";
}

}  // namespace testsupport
