/*
 * Checks CAN socket behaviour at two levels: the filter decision as a plain function call, and
 * whole sockets that exchange frames inside one process. The filter part is a table of filter
 * lists, ids and expected answers. The socket part runs in a fixture that gives each test a
 * temporary root and sets KORVANE_CAN to host before any socket is opened. Its receives use
 * timeout 0, so a frame has to be waiting at the receiver by the time send() returns. The last
 * test clears the variable and looks only at how a failed open is reported.
 */
#include "platform/CanSocket.h"
#include "platform/Paths.h"
#include "support/TempRoot.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <linux/can/raw.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr canid_t kEff = CAN_EFF_FLAG;

// Sets KORVANE_CAN for one test and puts the old value back.
class CanForm {
public:
	explicit CanForm(const char* form)
	{
		// The value is copied into a string because the pointer from getenv may not survive the
		// setenv or unsetenv that follows.
		if (const char* p = std::getenv("KORVANE_CAN"))
			old_ = p, had_ = true;
		if (form)
			setenv("KORVANE_CAN", form, 1);
		else
			unsetenv("KORVANE_CAN");
	}
	~CanForm()
	{
		if (had_)
			setenv("KORVANE_CAN", old_.c_str(), 1);
		else
			unsetenv("KORVANE_CAN");
	}

private:
	std::string old_;
	// Tells a variable that was unset from one that was set but empty, so the destructor restores
	// the right state.
	bool had_ = false;
};

// Builds a frame whose length follows from its payload: len starts at 0 and steps with each byte,
// so {1, 2, 3} gives len 3. Pass at most 8 bytes, the size of the data array; the loop does not
// check.
can_frame frame(canid_t id, std::initializer_list<uint8_t> bytes = {})
{
	can_frame f{};
	f.can_id = id;
	for (uint8_t b : bytes)
		f.data[f.len++] = b;
	return f;
}

struct FilterCase {
	// Printed on failure, since the generated test names carry only the index of the case.
	const char* what;
	std::vector<can_filter> filters;
	canid_t id;
	bool accepted;
};

class CanFilterTest : public testing::TestWithParam<FilterCase> {};

TEST_P(CanFilterTest, DecidesAsSocketCan)
{
	const FilterCase& c = GetParam();
	// A data frame matches when id and filter agree in the masked bits: with mask 0x7FF both
	// 0x1F20234 and the filter's 0x1234 reduce to 0x234, while 0x1F20235 gives 0x235.
	// CAN_INV_FILTER turns the answer round. Error frames need CAN_ERR_FLAG in the mask and a
	// shared class bit, so class mask 0x40 takes 0x44 but not 0x4.
	EXPECT_EQ(platform::canFiltersAccept(c.filters, c.id), c.accepted) << c.what;
}

// The port filters of the bus manager, the exclusive-message filters, the
// bootloader's 11-bit filter, inversion and the error-frame rules.
INSTANTIATE_TEST_SUITE_P(
	Table, CanFilterTest,
	testing::Values(
		FilterCase{"default receives all", {{0, 0}}, kEff | 0x1010005, true},
		FilterCase{"default never takes error frames", {{0, 0}}, CAN_ERR_FLAG | 0x40, false},
		FilterCase{"empty list receives nothing", {}, kEff | 0x1010005, false},
		FilterCase{"port 5 from its call switch", {{0x2000005, 0x20000FF}}, kEff | 0x3010005, true},
		FilterCase{"port 7 is not port 5", {{0x2000005, 0x20000FF}}, kEff | 0x3010007, false},
		FilterCase{"exclusive frame on a port filter", {{0x2000005, 0x20000FF}}, kEff | 0x1010005, false},
		FilterCase{"second filter of a list matches", {{0x2000003, 0x20000FF}, {0x2000007, 0x20000FF}}, kEff | 0x3020007, true},
		FilterCase{"discovery V2 filter", {{0x30000, 0x2FF0000}}, kEff | 0x1031234, true},
		FilterCase{"boot done filter ignores the boot bit", {{0xF40000, 0x2FF0000}}, kEff | 0x5F41234, true},
		FilterCase{"boot done filter refuses non-exclusive", {{0xF40000, 0x2FF0000}}, kEff | 0x3F41234, false},
		FilterCase{"node filter compares the low 11 bits", {{0x1234, 0x7FF}}, kEff | 0x1F20234, true},
		FilterCase{"node filter refuses other low bits", {{0x1234, 0x7FF}}, kEff | 0x1F20235, false},
		FilterCase{"inverted filter takes the others", {{CAN_INV_FILTER | 0x2000005, 0x20000FF}}, kEff | 0x3010007, true},
		FilterCase{"inverted filter refuses its own id", {{CAN_INV_FILTER | 0x2000005, 0x20000FF}}, kEff | 0x3010005, false},
		FilterCase{"extended-only mask refuses standard frames", {{kEff | 0x123, kEff | CAN_EFF_MASK}}, 0x123, false},
		FilterCase{"standard filter with the EFF bit in its mask", {{0x123, kEff | CAN_SFF_MASK}}, 0x123, true},
		FilterCase{"standard filter refuses an extended frame", {{0x123, kEff | CAN_SFF_MASK}}, kEff | 0x123, false},
		FilterCase{"error mask takes its class", {{0, CAN_ERR_FLAG | 0x40}}, CAN_ERR_FLAG | 0x44, true},
		FilterCase{"error mask refuses other classes", {{0, CAN_ERR_FLAG | 0x40}}, CAN_ERR_FLAG | 0x4, false},
		FilterCase{"error mask refuses data frames", {{0, CAN_ERR_FLAG | 0x40}}, kEff | 0x40, false}),
	[](const testing::TestParamInfo<FilterCase>& info) { return "case" + std::to_string(info.index); });

class HostCanBus : public testing::Test {
protected:
	// Returns null after reporting the failed step, so callers assert on the result before using
	// it.
	std::unique_ptr<platform::CanSocket> open(const char* iface = "can0")
	{
		platform::CanOpenError err;
		auto s = platform::openCanSocket(iface, &err);
		EXPECT_TRUE(s) << "step " << err.step << ": " << std::strerror(err.error);
		return s;
	}

	// Declared before form, so it is destroyed after the variable is restored. Sockets are locals
	// of the test bodies and close before either goes.
	testsupport::TempRoot root;
	CanForm form{"host"};
};

TEST_F(HostCanBus, EveryOtherSocketGetsTheFrameButNotTheSender)
{
	auto a = open(), b = open(), c = open();
	ASSERT_TRUE(a && b && c);
	EXPECT_TRUE(std::filesystem::is_directory(root.path("/run/canbus/can0")));
	// The index belongs to the interface name, not to the socket, and 0 would mean no interface.
	EXPECT_EQ(a->interfaceIndex(), b->interfaceIndex());
	EXPECT_NE(a->interfaceIndex(), 0);

	ASSERT_EQ(a->send(frame(kEff | 0x1010005, {1, 2, 3})), 0);
	for (auto* s : {b.get(), c.get()}) {
		can_frame got{};
		ASSERT_EQ(s->receive(got, 0), 1);
		EXPECT_EQ(got.can_id, kEff | 0x1010005);
		ASSERT_EQ(got.len, 3);
		EXPECT_EQ(got.data[2], 3);
		EXPECT_EQ(s->receive(got, 0), 0) << "one copy per socket";
	}
	can_frame own{};
	// The sender's own queue stays empty, although its default filter would take this id.
	EXPECT_EQ(a->receive(own, 0), 0);
}

TEST_F(HostCanBus, FiltersChooseWhatASocketReceivesInOrder)
{
	auto sender = open(), port5 = open(), none = open();
	ASSERT_TRUE(sender && port5 && none);
	ASSERT_EQ(port5->setFilters({{0x2000005, 0x20000FF}}), 0);
	// An empty list blocks everything, unlike a socket whose filters were never set.
	ASSERT_EQ(none->setFilters({}), 0);

	const canid_t ids[] = {kEff | 0x3010005, kEff | 0x3010007, kEff | 0x3020005, CAN_ERR_FLAG | 0x40};
	// Masked with 0x20000FF, the first and third ids give 0x2000005 and pass. The second gives
	// 0x2000007, and the error frame is refused because the mask lacks CAN_ERR_FLAG.
	for (canid_t id : ids)
		ASSERT_EQ(sender->send(frame(id, {0})), 0);

	can_frame got{};
	ASSERT_EQ(port5->receive(got, 0), 1);
	EXPECT_EQ(got.can_id, kEff | 0x3010005);
	ASSERT_EQ(port5->receive(got, 0), 1);
	EXPECT_EQ(got.can_id, kEff | 0x3020005);
	EXPECT_EQ(port5->receive(got, 0), 0);
	EXPECT_EQ(none->receive(got, 0), 0);
}

TEST_F(HostCanBus, BusesOfTwoInterfacesAreApart)
{
	auto can0 = open("can0"), can1 = open("can1");
	ASSERT_TRUE(can0 && can1);
	EXPECT_NE(can0->interfaceIndex(), can1->interfaceIndex());
	ASSERT_EQ(can0->send(frame(kEff | 1)), 0);
	can_frame got{};
	EXPECT_EQ(can1->receive(got, 0), 0);
}

TEST_F(HostCanBus, SocketLeftByADeadProcessIsCleared)
{
	auto a = open(), b = open();
	ASSERT_TRUE(a && b);
	// A bound socket file whose owner is gone.
	const std::string stale = root.path("/run/canbus/can0/99999.0.1");
	int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::strcpy(addr.sun_path, stale.c_str());
	ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
	// Closing a bound Unix socket does not unlink its file, so the directory keeps an entry that
	// no process answers on.
	close(fd);

	// The dead entry must not turn into a send error: the sender removes the file and b still gets
	// the frame.
	EXPECT_EQ(a->send(frame(kEff | 2)), 0);
	EXPECT_FALSE(std::filesystem::exists(stale));
	can_frame got{};
	EXPECT_EQ(b->receive(got, 0), 1);
}

TEST_F(HostCanBus, ASocketNobodyReadsDoesNotStopTheBus)
{
	auto sender = open(), reader = open(), deaf = open();
	ASSERT_TRUE(sender && reader && deaf);
	for (int i = 0; i < 200; ++i) {
		// The reader is drained in every round while deaf never is, so send() has to return 0
		// whether or not deaf has room left. The counter stays below 256, so each payload byte is
		// unique and shows a lost or reordered frame.
		ASSERT_EQ(sender->send(frame(kEff | 0x100, {uint8_t(i)})), 0);
		can_frame got{};
		ASSERT_EQ(reader->receive(got, 0), 1) << "frame " << i;
		ASSERT_EQ(got.data[0], uint8_t(i));
	}
	can_frame got{};
	EXPECT_EQ(deaf->receive(got, 0), 1) << "the deaf socket kept what fitted";
}

TEST_F(HostCanBus, ClosingASocketRemovesItFromTheBus)
{
	auto a = open();
	ASSERT_TRUE(a);
	{
		auto b = open();
		ASSERT_TRUE(b);
		// Each open socket has one entry in the interface directory, and the empty braces are the
		// end iterator, so the distance is the number of sockets. When b leaves its scope its
		// entry goes too, and 1 remains.
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path("/run/canbus/can0")), {}), 2);
	}
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path("/run/canbus/can0")), {}), 1);
}

TEST_F(HostCanBus, RefusesWhatSocketCanRefuses)
{
	auto a = open();
	ASSERT_TRUE(a);
	can_frame tooLong = frame(kEff | 1);
	// One more than the 8 data bytes of a classic CAN frame.
	tooLong.len = 9;
	EXPECT_EQ(a->send(tooLong), EINVAL);
	EXPECT_EQ(a->setFilters(std::vector<can_filter>(CAN_RAW_FILTER_MAX + 1, can_filter{0, 0})), EINVAL);

	// The name becomes a directory below /run/canbus, so an empty name or one that climbs out must
	// be refused. The last one has 16 characters, one more than a Linux interface name can hold
	// beside its terminating null.
	for (const char* bad : {"", "..", "can0/../../etc", "a-name-of-16-chr"}) {
		platform::CanOpenError err;
		EXPECT_FALSE(platform::openCanSocket(bad, &err)) << bad;
		EXPECT_EQ(err.step, platform::CanOpenError::InterfaceIndex) << bad;
	}
}

TEST(SocketCanForm, MissingInterfaceIsReportedWithItsStep)
{
	// A null form removes the variable, so the open does not take the host form.
	CanForm form(nullptr);
	platform::CanOpenError err;
	EXPECT_FALSE(platform::openCanSocket("nosuchcan9", &err));
	// Without CAN support in the kernel the socket itself fails.
	EXPECT_TRUE(err.step == platform::CanOpenError::Socket || err.step == platform::CanOpenError::InterfaceIndex);
	EXPECT_NE(err.error, 0);
}

}  // namespace
