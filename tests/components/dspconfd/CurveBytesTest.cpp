// The bytes of curve replies and of their point trace, in process on the
// mixer tree: the web front end parses the replies as they are, and the
// trace lines are the program's own output. Each row's reply and trace are
// compared by size and digest with what the server gave before its reply
// path was made cheaper. Rows run in order on one model.
//
// KORVANE_PRINT_CURVE_DIGESTS=1 prints each row as the table holds it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TreeBoard.h"
#include "MixerConfig.h"
#include "zeltadsp/CLog.h"

namespace {

using Board = TreeBoard<MixerConfig>;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Board);

uint64_t fnv1a(const std::string& text)
{
	uint64_t h = 0xcbf29ce484222325ull;
	for (unsigned char c : text) {
		h ^= c;
		h *= 0x100000001b3ull;
	}
	return h;
}

std::string g_trace;

void takeTrace(int, const char* text, size_t size)
{
	g_trace.append(text, size);
}

struct Row {
	size_t replyBytes;
	uint64_t replyDigest;
	size_t traceBytes;
	uint64_t traceDigest;
};

std::string curves(const std::string& strip, int n, int count)
{
	std::string s = R"({"Mixer":{")" + strip + R"(":{"EQP":{)";
	for (int i = 0; i < count; i++)
		s += (i ? "," : "") + std::string(R"("PlotSamples":)") + std::to_string(n);
	return s + "}}}}";
}

TEST(CurveBytes, RepliesAndTraceKeepTheirBytes)
{
	const std::string six = curves("In1", 4096, 6);
	const std::vector<std::string> requests = {
		curves("In1", 4096, 1),
		curves("In2", 1, 1),
		curves("In2", 2, 1),
		curves("In2", 3, 1),
		curves("In3", 100, 1),
		// Every stage shaped, one off; shelves of the strip are not part of it.
		R"({"Mixer":{"In1":{"EQP":{"S1":{"Enable":true,"Boost":6,"Frequency":40,"Q":0.7},)"
		R"("S2":{"Enable":true,"Boost":-9,"Frequency":1200,"Q":4},"S3":{"Enable":true,"Boost":15,"Frequency":19000,"Q":10},)"
		R"("S4":{"Enable":true,"Boost":-15,"Frequency":20,"Q":0.3},"S5":{"Enable":false,"Boost":12},)"
		R"("S6":{"Enable":true,"Boost":0.25,"Frequency":7000,"Q":2.5},"S7":{"Enable":true,"Boost":-0.5,"Frequency":250,"Q":1.41}}}}})",
		curves("In1", 4096, 1),
		curves("In1", 1023, 1),
		curves("In1", 4095, 1),
		six,
		// A write and its curve, as a slider drag sends them.
		R"({"Mixer":{"In1":{"EQP":{"S2":{"Boost":-8.5},"PlotSamples":4096}}}})",
		R"({"Mixer":{"In4":{"EQP":{"S1":{"Enable":true,"Boost":3},"PlotSamples":4096},"Volume":-4},)"
		R"("In5":{"EQP":{"PlotSamples":777}}}})",
	};
	const std::vector<Row> table = {
		{96054, 0x522c261273e29247ull, 83152, 0xfa113ee7958be867ull},
		{85, 0xe46abcc53853ee4aull, 19, 0xeaec0746076317c9ull},
		{105, 0x67fc8c2402c1ac7full, 41, 0xca72ef7537f6ed01ull},
		{129, 0xc95486a17bab81b3ull, 61, 0x79af11e9ac6af8d0ull},
		{2409, 0x145e861c3f8f3628ull, 2029, 0x65947055260f2dd8ull},
		{430, 0x30de5df8b67192b4ull, 0, 0xcbf29ce484222325ull},
		{161169, 0xc0ac294e19e23056ull, 86575, 0x2f712180cb39bcc0ull},
		{40295, 0x46a1f8db4e23eb0bull, 21623, 0x8f50b58d8c3c7609ull},
		{161210, 0x7afcf82d24d987ccull, 86554, 0x0bd8a85dc3ec9420ull},
		{966794, 0x481cea9cd35c1da0ull, 519450, 0x643fc89d654c9befull},
		{161206, 0x6c1ff6a0be74e5abull, 86569, 0x375343174ca856cfull},
		{184427, 0x7dbef31e5890b0e3ull, 98926, 0xc75ade22f1b0c053ull},
	};
	const bool print = std::getenv("KORVANE_PRINT_CURVE_DIGESTS") != nullptr;
	CLog::SetWriter(takeTrace);
	for (size_t i = 0; i < requests.size(); i++) {
		g_trace.clear();
		const std::string reply = Board::ask(requests[i]);
		if (print) {
			std::printf("\t\t{%zu, 0x%016llxull, %zu, 0x%016llxull},\n", reply.size(),
				    static_cast<unsigned long long>(fnv1a(reply)), g_trace.size(),
				    static_cast<unsigned long long>(fnv1a(g_trace)));
			continue;
		}
		ASSERT_LT(i, table.size());
		const Row& row = table[i];
		SCOPED_TRACE(requests[i].substr(0, 120));
		EXPECT_EQ(reply.size(), row.replyBytes);
		EXPECT_EQ(fnv1a(reply), row.replyDigest);
		EXPECT_EQ(g_trace.size(), row.traceBytes);
		EXPECT_EQ(fnv1a(g_trace), row.traceDigest);
	}
	CLog::SetWriter(nullptr);
}

}  // namespace
