// The channel table as built from sample SIP.config and standalone.config
// files: rows, order, priorities, Opus twins and volumes.
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

namespace {

// One table row cut down to what the config decides, without its stream. Tests compare whole
// vectors of these, so a row in the wrong place fails just as a wrong field does.
struct Row {
	std::string addr;
	std::string port;
	int volume;
	std::string codec;
	std::vector<unsigned> ports;
	e_stream_type st;
	bool operator==(const Row&) const = default;
};

// Lets googletest print a failed comparison as readable rows. It has to stay in Row's own
// namespace, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& o, const Row& r)
{
	o << r.addr << ":" << r.port << " vol " << r.volume << " " << r.codec << " st " << int(r.st) << " ports";
	for (unsigned p : r.ports)
		o << " " << p;
	return o;
}

// Copies the global table in its present order. The braces fill Row by position, so this list and
// Row's fields must change together.
std::vector<Row> rows()
{
	std::vector<Row> out;
	for (const auto& r : g_krv_mc_cfg)
		out.push_back({r.ip_addr, r.port, r.volume, r.codec, r.port_list, r.st});
	return out;
}

const std::string G722 = "g722/16000";
const std::string OPUS = "opus/48000";

class MulticastTable : public ::testing::Test {
protected:
	// The table, the port list, the device type and g_max_index are process-wide. Each test starts
	// with them emptied, and TearDown hands the device type back for whatever test runs next.
	void SetUp() override
	{
		saved_ = g_device_type;
		g_krv_mc_cfg.clear();
		g_krv_sip_cfg.audio_dist_port_list.clear();
		g_max_index = 0;
	}
	void TearDown() override
	{
		g_device_type = saved_;
		g_krv_mc_cfg.clear();
		g_krv_sip_cfg.audio_dist_port_list.clear();
		g_max_index = 0;
	}

	// Builds the table in server mode and sorts it, as the base does.
	std::vector<Row> server(const std::string& device, const std::string& config, std::string* err = nullptr)
	{
		// Must be set before the build, which depends on it: an audio distribution map of {1}
		// leaves audio_dist_port_list empty on kr-voip, while {3,4} fills it on kr-hbx.
		g_device_type = device;
		root_.write("/etc/korvane/SIP.config", config);
		// googletest allows one capture per stream at a time, so a caller must not be capturing
		// when it calls server().
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		// True means failure, and a missing key is not one. The table is not emptied first, so a
		// test that builds twice and reads the rows clears it in between.
		EXPECT_FALSE(GetMulticastConfiguration(g_krv_mc_cfg));
		SortMulticastPriorities(false);
		out_ = testing::internal::GetCapturedStdout();
		std::string e = testing::internal::GetCapturedStderr();
		if (err)
			*err = e;
		return rows();
	}

	testsupport::TempRoot root_;
	std::string saved_;
	std::string out_;
};

TEST_F(MulticastTable, ServerTableOfASingleOutputDevice)
{
	auto t = server("kr-voip",
			"MULTICAST_E_ALL_CALL = 239.0.0.1:5000[-1]\n"
			"MULTICAST_ALL_CALL = 239.0.0.2:5002;[-2]\n"
			"MULTICAST_LIST = 239.1.0.1:6000[-10]{1,2},;,239.1.0.2:6010[-11],239.1.0.3:[-12]\n"
			"MULTICAST_AUDIO_DIST = 239.2.0.1:7000[-20]{1}\n"
			"OPUS_VOLUME = -6;-3\n");
	// Emergency all-call, G.722 zones, all-call, Opus twins, then audio
	// distribution; the "," inside the port map split an entry of its own.
	const std::vector<Row> want = {
		{"239.0.0.1", "5000", -1, G722, {0}, E_ALL_CALL_G722},
		{"239.1.0.1", "6000", -10, G722, {0}, ZONE_PAGE_G722},
		{"239.1.0.2", "6010", -11, G722, {0}, ZONE_PAGE_G722},
		{"239.0.0.2", "5002", -2, G722, {0}, ALL_CALL_G722},
		{"239.1.0.1", "6002", -6, OPUS, {0}, ZONE_PAGE_OPUS},
		{"239.1.0.2", "6012", -3, OPUS, {0}, ZONE_PAGE_OPUS},
		{"239.2.0.1", "7000", -20, OPUS, {0}, AUDIO_DIST_PRIMARY},
		{"239.2.0.1", "7002", -20, OPUS, {0}, AUDIO_DIST_SECONDARY},
	};
	EXPECT_EQ(t, want);
	EXPECT_TRUE(g_krv_sip_cfg.audio_dist_port_list.empty());
	EXPECT_NE(out_.find("Appending OPUS port: 6002"), std::string::npos);

	// No session is started here, so the index of the last started row is set by hand: 8 rows give
	// 7.
	g_max_index = int(g_krv_mc_cfg.size()) - 1;
	EXPECT_EQ(GetAllCallIndex(), 3);
	EXPECT_EQ(GetFirstG722ZoneIndex(), 1);
	EXPECT_EQ(GetFirstOpusZoneIndex(), 4);
	EXPECT_EQ(GetPrimaryAudioDistributionIndex(), 6);
	EXPECT_EQ(GetSecondaryAudioDistributionIndex(), 7);
	// The started-row queries see nothing past g_max_index.
	g_max_index = 5;
	EXPECT_EQ(GetPrimaryAudioDistributionIndex(), -1);
	EXPECT_EQ(GetFirstOpusZoneIndex(), 4);
	// These two still answer although both audio distribution rows (6 and 7) now lie past
	// g_max_index, and the port is the secondary's 7002, not the primary's 7000.
	EXPECT_EQ(GetAudioDistAddr(), "239.2.0.1");
	EXPECT_EQ(GetAudioDistPort(), "7002");
}

// Here zones come from numbered keys and keep their port maps, which their Opus twins share.
// MULTICAST_LIST_4 gives no row, since there is no MULTICAST_LIST_3 before it. The single
// OPUS_VOLUME of -7 serves both twins.
TEST_F(MulticastTable, ServerTableOfAMultiOutputDevice)
{
	auto t = server("kr-hbx",
			"MULTICAST_E_ALL_CALL = 239.0.0.1:5000[0]{1,2}\n"
			"MULTICAST_ALL_CALL = 239.0.0.2:5002[-2]\n"
			"MULTICAST_LIST_1 = 239.1.0.1:6000[-10]{1}\n"
			"MULTICAST_LIST_2 = 239.1.0.2:6010[-11]{2,3}\n"
			"MULTICAST_LIST_4 = 239.1.0.4:6040[-14]{4}\n"
			"MULTICAST_AUDIO_DIST = 239.2.0.1:7000[-20]{3,4}\n"
			"OPUS_VOLUME = -7\n");
	const std::vector<Row> want = {
		{"239.0.0.1", "5000", 0, G722, {1, 2}, E_ALL_CALL_G722},
		{"239.1.0.1", "6000", -10, G722, {1}, ZONE_PAGE_G722},
		{"239.1.0.2", "6010", -11, G722, {2, 3}, ZONE_PAGE_G722},
		{"239.0.0.2", "5002", -2, G722, {0}, ALL_CALL_G722},
		{"239.1.0.1", "6002", -7, OPUS, {1}, ZONE_PAGE_OPUS},
		{"239.1.0.2", "6012", -7, OPUS, {2, 3}, ZONE_PAGE_OPUS},
		{"239.2.0.1", "7000", -20, OPUS, {0}, AUDIO_DIST_PRIMARY},
		{"239.2.0.1", "7002", -20, OPUS, {0}, AUDIO_DIST_SECONDARY},
	};
	EXPECT_EQ(t, want);
	// The audio distribution map goes into this list, while the rows themselves carry port 0.
	EXPECT_EQ(g_krv_sip_cfg.audio_dist_port_list, (std::vector<unsigned>{3, 4}));
}

TEST_F(MulticastTable, MissingKeysLeaveTheirRowsOutAndSayWhy)
{
	std::string err;
	// Without the emergency all-call the first G.722 zone takes index 0
	// and so priority 2.
	auto t = server("kr-hbx",
			"MULTICAST_LIST_1 = 239.1.0.1:6000[-10]{1}\n"
			"MULTICAST_AUDIO_DIST = 239.2.0.1:7000[-20]\n",
			&err);
	// With no OPUS_VOLUME key the twin takes its zone's own -10. The audio distribution entry,
	// which has no port map here, leaves just its secondary row, at 7000 + 2.
	const std::vector<Row> want = {
		{"239.1.0.1", "6000", -10, G722, {1}, ZONE_PAGE_G722},
		{"239.1.0.1", "6002", -10, OPUS, {1}, ZONE_PAGE_OPUS},
		{"239.2.0.1", "7002", -20, OPUS, {0}, AUDIO_DIST_SECONDARY},
	};
	EXPECT_EQ(t, want);
	EXPECT_EQ(GetPriorityFromIndex(0), 2u);
	for (const char* line :
	     {"HD_ASSERT: MULTICAST_E_ALL_CALL key not found...Emergency All-Call pages will not be heard\n",
	      "HD_ASSERT: MULTICAST_ALL_CALL key not found...All-Call pages will not be heard\n",
	      "HD_ASSERT: OPUS_VOLUME key not found...G722 and OPUS volumes will be the same\n"})
		EXPECT_NE(err.find(line), std::string::npos) << line;

	// Only the messages are checked this time, as the table still held the first build's rows when
	// this one began. `err` is replaced, not added to.
	server("kr-voip", "MULTICAST_E_ALL_CALL = 239.0.0.1:5000[0]\n", &err);
	EXPECT_NE(err.find("HD_ASSERT: MULTICAST_LIST key not found...Zone pages will not be heard\n"), std::string::npos);
	EXPECT_NE(err.find("HD_ASSERT: MULTICAST_AUDIO_DIST key not found...Audio distribution will not be heard\n"),
		  std::string::npos);
}

// Volumes are matched to zones by position, split at "," or ";". When they run out the last one
// repeats, so -6,-3 over three zones gives -6, -3, -3; surplus ones, like the fourth here, are
// ignored.
TEST_F(MulticastTable, OpusVolumesFollowTheList)
{
	struct Case {
		const char* opusVolume;
		std::vector<int> want;
	} cases[] = {
		{"-6,-3", {-6, -3, -3}},
		{"-1;-2;-3;-4", {-1, -2, -3}},
		{"", {0, 0, 0}},
	};
	for (const Case& c : cases) {
		// server() leaves old rows in place, so each case clears them to collect just its own
		// volumes.
		g_krv_mc_cfg.clear();
		server("kr-voip", std::string("MULTICAST_LIST = 239.1.0.1:6000[-10],239.1.0.2:6010[-11],"
					      "239.1.0.3:6020[-12]\nOPUS_VOLUME = ") +
					  c.opusVolume + "\n");
		std::vector<int> got;
		for (const auto& r : g_krv_mc_cfg)
			if (r.st == ZONE_PAGE_OPUS)
				got.push_back(r.volume);
		EXPECT_EQ(got, c.want) << c.opusVolume;
	}
}

// Dropped here are a port that is no number (abc), one above 65535 (70000) and an entry with no
// address before its ":". The twin of 65534 would need 65536, which no longer fits a port.
TEST_F(MulticastTable, RowsWithoutAUsablePortAreSkipped)
{
	auto t = server("kr-voip",
			"MULTICAST_E_ALL_CALL = 239.0.0.1:abc[0]\n"
			"MULTICAST_LIST = 239.1.0.1:65534[-1],239.1.0.2:70000[-2],:6000[-3],239.1.0.4:6040\n"
			"OPUS_VOLUME = -5\n");
	// 65534 keeps its G.722 row but has no Opus twin; an entry without "["
	// reads its port text as the volume too.
	const std::vector<Row> want = {
		{"239.1.0.1", "65534", -1, G722, {0}, ZONE_PAGE_G722},
		{"239.1.0.4", "6040", 6040, G722, {0}, ZONE_PAGE_G722},
		{"239.1.0.4", "6042", -5, OPUS, {0}, ZONE_PAGE_OPUS},
	};
	EXPECT_EQ(t, want);
}

// Unlike the server build, nothing is regrouped and no Opus twins are added, so the all-call stays
// at index 1, ahead of the zones. The codec word picks the type, with the unknown XYZ becoming
// Opus. Port maps are kept even on kr-voip, an empty one meaning output 0. MULTICAST_LIST_7 gives
// no row, as there is no MULTICAST_LIST_6.
TEST_F(MulticastTable, StandaloneTableKeepsTheOrderOfTheFile)
{
	g_device_type = "kr-voip";
	root_.write("/etc/korvane/standalone.config",
		    "MULTICAST_E_ALL_CALL = 239.0.0.1:5000[-1]\n"
		    "MULTICAST_ALL_CALL = 239.0.0.2:5002[-2]\n"
		    "MULTICAST_LIST_1 = 239.1.0.1:6000[OPUS]{1,2}<-5>\n"
		    "MULTICAST_LIST_2 = 239.1.0.2:6010[XYZ]{3}<-6>\n"
		    "MULTICAST_LIST_3 = 239.1.0.3:6020[G711]{}<-7>\n"
		    "MULTICAST_LIST_4 = 239.1.0.4:6030[G711a]{1}<8>\n"
		    "MULTICAST_LIST_5 = 239.1.0.5:6040[G722]{2}<-9>\n"
		    "MULTICAST_LIST_7 = 239.1.0.7:6060[G722]{2}<-9>\n");
	testing::internal::CaptureStdout();
	GetStandaloneMulticastConfiguration(g_krv_mc_cfg);
	SortMulticastPriorities(true);
	std::string out = testing::internal::GetCapturedStdout();
	const std::vector<Row> want = {
		{"239.0.0.1", "5000", -1, G722, {0}, E_ALL_CALL_G722},
		{"239.0.0.2", "5002", -2, G722, {0}, ALL_CALL_G722},
		{"239.1.0.1", "6000", -5, OPUS, {1, 2}, ZONE_PAGE_OPUS},
		{"239.1.0.2", "6010", -6, OPUS, {3}, ZONE_PAGE_OPUS},
		{"239.1.0.3", "6020", -7, "pcmu/8000", {0}, ZONE_PAGE_G711U},
		{"239.1.0.4", "6030", 8, "pcma/8000", {1}, ZONE_PAGE_G711A},
		{"239.1.0.5", "6040", -9, G722, {2}, ZONE_PAGE_G722},
	};
	EXPECT_EQ(rows(), want);
	EXPECT_NE(out.find("CODEC: OPUS\nPORT MAP: 1,2\nVOLUME: -5\n"), std::string::npos);
	EXPECT_TRUE(IsG711Channel(g_krv_mc_cfg[4]) && IsG711uChannel(g_krv_mc_cfg[4]));
	EXPECT_TRUE(IsG711aChannel(g_krv_mc_cfg[5]));
	EXPECT_TRUE(IsOpusChannel(g_krv_mc_cfg[2]));
}

// The parsers only cut text and check nothing: "5000;" keeps its ";" here, and the table build
// cleans it later. With the map flag false the {1,2} part is left out of the result.
TEST_F(MulticastTable, EntryParsers)
{
	struct Case {
		const char* entry;
		bool map;
		MulticastEntry want;
	} cases[] = {
		{"239.1.1.1:5000[-3]{1,2}", true, {"239.1.1.1", "5000", "-3", "", "1,2"}},
		{"239.1.1.1:5000[-3]{1,2}", false, {"239.1.1.1", "5000", "-3", "", ""}},
		{"239.1.1.1:5000;[4]", true, {"239.1.1.1", "5000;", "4", "", ""}},
		{"239.1.1.1:5000", true, {"239.1.1.1", "5000", "5000", "", ""}},
		{"239.1.1.1", true, {"239.1.1.1", "", "", "", ""}},
		{"", true, {"", "", "", "", ""}},
	};
	for (const Case& c : cases) {
		MulticastEntry e = ParseServerMulticastEntry(c.entry, c.map);
		EXPECT_EQ(e.address, c.want.address) << c.entry;
		EXPECT_EQ(e.port, c.want.port) << c.entry;
		EXPECT_EQ(e.volume, c.want.volume) << c.entry;
		EXPECT_EQ(e.portMap, c.want.portMap) << c.entry;
	}
	testing::internal::CaptureStdout();
	MulticastEntry s = ParseStandaloneMulticastEntry("239.1.1.1:5000[G722]{1,3}<-12>");
	MulticastEntry bare = ParseStandaloneMulticastEntry("239.1.1.1:5000[OPUS]");
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(s.codecWord, "G722");
	EXPECT_EQ(s.portMap, "1,3");
	EXPECT_EQ(s.volume, "-12");
	EXPECT_EQ(bare.codecWord, "OPUS");
	EXPECT_EQ(bare.portMap, "");
	EXPECT_EQ(bare.volume, "");
}

// Index 0 is priority 2, and from index 1 on the priority is index + 3, so 7 gives 10. Going back
// is not exact: 3, an intercom call, has no row of its own and maps to index 1, whose priority is
// 4. The idle value 99 maps to 0, so pausing from 99 down covers every row.
TEST_F(MulticastTable, PrioritiesAndTypes)
{
	const std::pair<int, int> toIndex[] = {{1, 0}, {2, 0}, {99, 0}, {3, 1}, {4, 1}, {10, 7}};
	for (auto [priority, index] : toIndex)
		EXPECT_EQ(GetIndexFromPriority(priority), index) << priority;
	const std::pair<unsigned, unsigned> toPriority[] = {{0, 2}, {1, 4}, {2, 5}, {7, 10}};
	for (auto [index, priority] : toPriority)
		EXPECT_EQ(GetPriorityFromIndex(index), priority) << index;
	for (e_stream_type st : {E_ALL_CALL_G722, ZONE_PAGE_G722, ALL_CALL_G722})
		EXPECT_TRUE(IsG722Stream(st) && !IsOpusStream(st));
	for (e_stream_type st : {ZONE_PAGE_OPUS, AUDIO_DIST_PRIMARY, AUDIO_DIST_SECONDARY})
		EXPECT_TRUE(IsOpusStream(st) && !IsG722Stream(st));
	EXPECT_EQ(StreamTypeToString(AUDIO_DIST_SECONDARY), "Audio Dist. (Secondary)");
	EXPECT_EQ(StreamTypeToString(e_stream_type(9)), "Unknown StreamType");
}

TEST_F(MulticastTable, PrintedTable)
{
	server("kr-voip", "MULTICAST_E_ALL_CALL = 239.0.0.1:5000[-1]\n");
	// The STREAM column prints the name held in stream_info, so a made-up name is enough and no
	// real stream is needed.
	g_krv_mc_cfg[0].stream_config.stream_info = KorvaneStreamInfo("strm0", 2);
	testing::internal::CaptureStdout();
	PrintMulticastInfo();
	std::string out = testing::internal::GetCapturedStdout();
	// The last column is padded as well, so the trailing spaces are part of the expected text.
	EXPECT_EQ(out, "Sorted Multicast List:\n"
		       "INDEX   STREAM TYPE                 IP[PORT]                 STREAM              \n"
		       "0       Emergency All Call (G722)   239.0.0.1[5000]          strm0               \n");
}

// No SIP.config is written into this test's root, so the build returns true and adds no rows. A
// file that can be read but lacks keys only logs them and returns false.
TEST_F(MulticastTable, UnreadableSipConfigFailsTheServerBuild)
{
	g_device_type = "kr-voip";
	testing::internal::CaptureStderr();
	EXPECT_TRUE(GetMulticastConfiguration(g_krv_mc_cfg));
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(g_krv_mc_cfg.empty());
}

}  // namespace
