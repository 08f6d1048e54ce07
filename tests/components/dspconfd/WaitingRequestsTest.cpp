// The requests of a client that wait while its replies drain, with a model
// of the server's doing: "w:<setting>=<value>" writes (a value "x" is
// refused), "r:<setting>" reads, anything else does not parse. Whatever
// comes, every request is answered once, in order, and the writes are done
// in the order they came; past the bound what waits stays small.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WaitingRequests.h"

namespace {

using dspconfd::WaitingRequests;

// The model's settings, changed by the requests done at once and by those
// walked at their turn, as the server's would be.
struct Model {
	std::map<std::string, std::string> settings;
	// Each call of the DoNow, its texts.
	std::vector<std::vector<std::string>> calls;
	// The replies sent, oldest first.
	std::vector<std::string> replies;

	// A walk: what the request does, and its reply.
	std::string walk(const std::string& text)
	{
		if (text.rfind("w:", 0) == 0) {
			const size_t eq = text.find('=');
			const std::string key = text.substr(2, eq - 2), value = text.substr(eq + 1);
			if (value == "x")
				return key + "=null";
			settings[key] = value;
			return key + "=" + value;
		}
		if (text.rfind("r:", 0) == 0)
			return text.substr(2) + "=" + settings[text.substr(2)];
		return "fail";
	}

	WaitingRequests::DoNow doNow()
	{
		return [this](const std::vector<std::string_view>& texts) {
			calls.emplace_back();
			std::vector<WaitingRequests::Done> out;
			for (std::string_view t : texts) {
				const std::string text(t);
				calls.back().push_back(text);
				walk(text);
				if (text.rfind("w:", 0) == 0)
					out.push_back({"r:" + text.substr(2, text.find('=') - 2), false});
				else if (text.rfind("r:", 0) == 0)
					out.push_back({text, false});
				else
					out.push_back({"fail", true});
			}
			return out;
		};
	}

	// Takes every turn, as the session does while the client reads.
	void drain(WaitingRequests& w)
	{
		while (auto t = w.next()) {
			const std::string reply = t->answered ? t->text : walk(t->text);
			for (size_t i = 0; i < t->replies; i++)
				replies.push_back(reply);
		}
	}
};

std::vector<WaitingRequests::Request> requests(const std::vector<std::string>& texts)
{
	std::vector<WaitingRequests::Request> out;
	for (const auto& t : texts)
		out.push_back({t, false});
	return out;
}

std::vector<std::string> repeat(const std::string& text, size_t n)
{
	return std::vector<std::string>(n, text);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

struct Case {
	const char* name;
	// Batches of requests as read, then every turn taken.
	std::vector<std::vector<std::string>> batches;
	// The settings at the end, the replies in order, and how many texts
	// the DoNow calls did.
	std::map<std::string, std::string> settings;
	std::vector<std::string> replies;
	size_t done;
};

// Room for five short requests kept as they came: the sixth passes it.
size_t roomForFive()
{
	WaitingRequests one(1024, 1024);
	one.add(requests({"w:a=1"}), {});
	return 5 * one.bytes();
}
const size_t kKept = roomForFive();

TEST(WaitingRequests, EveryRequestIsAnsweredInOrderAndTheSettingsEndAsIfWalkedLive)
{
	const std::vector<Case> cases = {
		{"kept as they came: each walked at its turn",
		 {{"w:a=1", "r:a", "w:a=2"}},
		 {{"a", "2"}},
		 {"a=1", "a=1", "a=2"},
		 0},
		{"past the bound: done as they came, each answered with what stands",
		 {{"w:a=1", "w:a=2", "w:a=3", "w:a=4", "w:a=5", "r:b", "w:a=6", "w:b=7"}},
		 {{"a", "6"}, {"b", "7"}},
		 {"a=6", "a=6", "a=6", "a=6", "a=6", "b=7", "a=6", "b=7"},
		 8},
		{"a refused last value leaves the drag's last one",
		 {{"w:a=1", "w:a=2", "w:a=3", "w:a=4"}, {"w:a=5", "w:a=6", "w:a=x"}},
		 {{"a", "6"}},
		 repeat("a=6", 7),
		 7},
		{"a text that does not parse answers so, in its place",
		 {{"w:a=1", "w:a=2", "w:a=3", "w:a=4", "w:a=5", "{", "w:a=7"}},
		 {{"a", "7"}},
		 {"a=7", "a=7", "a=7", "a=7", "a=7", "fail", "a=7"},
		 7},
		{"the same request again is done once",
		 {repeat("r:a", 3) + repeat("w:a=9", 4), repeat("w:a=9", 3)},
		 {{"a", "9"}},
		 repeat("a=9", 10),
		 2},
		{"after all was answered, kept as they came again",
		 {{"w:a=1", "w:a=2", "w:a=3", "w:a=4", "w:a=5", "w:a=6"}, {}, {"w:a=7", "w:a=x", "r:a"}},
		 {{"a", "7"}},
		 repeat("a=6", 6) + std::vector<std::string>{"a=7", "a=null", "a=7"},
		 6},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Model m;
		WaitingRequests w(kKept, 1024 * 1024);
		for (const auto& batch : c.batches) {
			if (batch.empty()) {
				m.drain(w);
				continue;
			}
			EXPECT_TRUE(w.add(requests(batch), m.doNow()));
		}
		m.drain(w);
		EXPECT_EQ(m.settings, c.settings);
		EXPECT_EQ(m.replies, c.replies);
		size_t done = 0;
		for (const auto& call : m.calls)
			done += call.size();
		EXPECT_EQ(done, c.done);
	}
}

// Whatever was read of a batch is done in one call, those kept before it
// first: each settings file is rewritten once.
TEST(WaitingRequests, PassingTheBoundDoesWhatWaitsAndTheBatchAsOne)
{
	Model m;
	WaitingRequests w(kKept, 1024 * 1024);
	EXPECT_TRUE(w.add(requests({"w:a=1", "w:b=2"}), m.doNow()));
	EXPECT_TRUE(m.calls.empty());
	EXPECT_TRUE(w.add(requests({"w:a=3", "w:b=4", "w:c=5", "w:a=6"}), m.doNow()));
	ASSERT_EQ(m.calls.size(), 1u);
	EXPECT_EQ(m.calls[0], (std::vector<std::string>{"w:a=1", "w:b=2", "w:a=3", "w:b=4", "w:c=5", "w:a=6"}));
	EXPECT_TRUE(w.doneAtOnce());
}

// A client that goes: the requests not yet done are handed over for their
// writes, and every request left counts as unanswered.
TEST(WaitingRequests, WhatAClientLeavesIsWhatWasNotDone)
{
	struct Leave {
		const char* name;
		std::vector<std::string> sent;
		std::vector<std::string> texts;
		size_t unanswered;
	};
	const std::vector<Leave> cases = {
		{"kept as they came", {"w:a=1", "r:a"}, {"w:a=1", "r:a"}, 2},
		{"past the bound: all done already", repeat("w:a=1", 3) + repeat("w:a=2", 5), {}, 8},
	};
	for (const Leave& c : cases) {
		SCOPED_TRACE(c.name);
		Model m;
		WaitingRequests w(kKept, 1024 * 1024);
		w.add(requests(c.sent), m.doNow());
		const auto left = w.leave();
		EXPECT_EQ(left.texts, c.texts);
		EXPECT_EQ(left.unanswered, c.unanswered);
		EXPECT_TRUE(w.empty());
		EXPECT_EQ(w.bytes(), 0u);
	}
}

// What waits is counted as the memory it takes: a flood answered alike
// stays small past the bound, requests each answered in their own way
// pass it.
TEST(WaitingRequests, WhatWaitsIsBoundedInMemory)
{
	struct Flood {
		const char* name;
		std::vector<std::string> one;  // repeated
		bool withinBound;
		size_t atMost;	// bytes, past the first batch
	};
	const std::vector<Flood> cases = {
		{"one small read", {"r:a"}, true, kKept + 1024},
		{"a drag", {"w:a=1", "w:a=2", "w:a=3"}, true, kKept + 1024},
		{"reads of ever new settings", {}, false, 0},
	};
	for (const Flood& c : cases) {
		SCOPED_TRACE(c.name);
		Model m;
		WaitingRequests w(kKept, 64 * 1024);
		bool within = true;
		size_t most = 0;
		for (int batch = 0; batch < 100 && within; batch++) {
			std::vector<std::string> texts;
			for (int i = 0; i < 1000; i++)
				texts.push_back(c.one.empty() ? "r:s" + std::to_string(batch * 1000 + i)
							      : c.one[static_cast<size_t>(i) % c.one.size()]);
			within = w.add(requests(texts), m.doNow());
			most = std::max(most, w.bytes());
		}
		EXPECT_EQ(within, c.withinBound);
		if (c.withinBound) {
			EXPECT_LE(most, c.atMost);
		}
		// A text counted as the memory it takes, not its length.
		if (!c.withinBound) {
			EXPECT_GT(w.bytes(), 64u * 1024);
		}
	}
}

}  // namespace
