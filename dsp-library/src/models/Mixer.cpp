/*
 * Builds a mixer with five input strips, five output strips, a router, a switch and a ducker from
 * fixed address tables, then leaves the settings file to MixModel. The constructor sets the order:
 * program download, strips, router defaults, switch, ducker, line output and settings last. The
 * shared record code gets the input strips through mRecordInputs().
 */
#include "zeltadsp/Mixer.h"

#include <iterator>

#include "MixModelShared.h"
#include "ModelStrips.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp;

namespace {

// Input strips: the 29 input-strip words; the analog inputs add the
// select and phantom lines, the gain channel and the pre-gain; the first
// adds the AES select and lock lines and the AES switch.
constexpr uint16_t kIn1[] = {1670, 381,  385,  406,  340,  1681, 1209, 1529, 382,  1893, 343,  337,
			     1691, 634,  1929, 407,  1901, 865,  890,  907,  1007, 1054, 1077, 1100,
			     1122, 1137, 1157, 1169, 1189, 64,	 22,   0,    1889, 66,	 79,   1846};
constexpr uint16_t kIn2[] = {1679, 401, 405, 574,  375,  1687, 1449, 1634, 402,  1899, 378,
			     372,  1700, 808, 1953, 575, 1922, 885, 904,  1002, 1051, 1072,
			     1095, 1117, 1134, 1152, 1166, 1184, 1204, 67,   26,   1,    1892};
constexpr uint16_t kIn3[] = {1676, 396, 400, 519,  365,  1685, 1369, 1599, 397,  1897, 368,
			     362,  1697, 751, 1945, 520, 1915, 880, 901,  997,  1048, 1067,
			     1090, 1112, 1131, 1147, 1163, 1179, 1199, 68,   65,   2,    1891};
constexpr uint16_t kIn4[] = {1673, 391, 395, 464,  355,  1683, 1289, 1564, 392,  1895, 358,
			     352,  1694, 694, 1937, 465, 1908, 875, 898,  992,  1045, 1062,
			     1085, 1107, 1128, 1142, 1160, 1174, 1194, 69,   87,   3,    1890};
constexpr uint16_t kIn5[] = {1060, 78,	82,  137, 70,  1105, 912, 1010, 79,  1865,
			     73,   67,	1127, 226, 1881, 138, 1874, 283, 288, 310,
			     328,  331, 346, 386, 461, 629, 691, 870, 893};
// Catches a lost or extra word but not two swapped ones, since the words are all uint16_t and
// reach the constructor by position. Here 29 common words, four analog ones and three for AES make
// 36.
static_assert(std::size(kIn1) == 36);
static_assert(std::size(kIn2) == 33 && std::size(kIn3) == 33 && std::size(kIn4) == 33);
static_assert(std::size(kIn5) == 29);

// Output strips: volume, signal present, clip, limiting, level, limiter
// (two words), signal detector, clip detector.
constexpr uint16_t kOut[5][9] = {
	{1785, 1787, 1841, 1783, 1799, 1754, 1967, 1758, 1828},
	{1781, 1778, 1840, 1779, 1797, 1751, 1965, 1748, 1821},
	{1774, 1777, 1839, 1776, 1795, 1740, 1963, 1744, 1814},
	{1770, 1772, 1838, 1768, 1793, 1737, 1961, 1734, 1807},
	{1791, 1789, 1842, 1788, 1801, 1765, 1969, 1762, 1835},
};
static_assert(std::size(kOut[0]) == 9);

const char* const kInNames[] = {"Analog 1", "Analog 2", "Analog 3", "Analog 4", "Network 1"};
const char* const kOutNames[] = {"Network 1", "Network 2", "Network 3", "Network 4", "Analog 1"};
constexpr char kColor[] = "grey";

constexpr uint16_t kRouter = 1701;
constexpr uint8_t kRouterInputs = 4;
constexpr uint8_t kRouterOutputs = 5;
// Router channels count from 1, so output 5 is the strip built from kOut[4] and named
// kOutNames[4].
constexpr uint8_t kAnalogOut = 5;
constexpr uint16_t kSwitch = 1858;
constexpr uint32_t kLineOutGpio = 44;

}  // namespace

Mixer::Mixer(std::string settingsPath) : MixModel("Mixer", kLineOutGpio, "JSON Error Mixer")
{
	MIXER::default_download_IC_1();
	_IN1 = modelstrips::build<MixerAESInputChannel>(kIn1);
	_IN2 = modelstrips::build<MixerInputChannel>(kIn2);
	_IN3 = modelstrips::build<MixerInputChannel>(kIn3);
	_IN4 = modelstrips::build<MixerInputChannel>(kIn4);
	_IN5 = modelstrips::build<InputChannel>(kIn5);
	mix::labelInputs({_IN1.get(), _IN2.get(), _IN3.get(), _IN4.get(), _IN5.get()}, kInNames, kColor);
	mix::buildOutputs(_OUT, kOut, kOutNames, kColor);
	_Router = std::make_unique<Router>(kRouter, kRouterInputs, kRouterOutputs, this);
	mInitRouter();
	_Switch = std::make_unique<Switch>(kSwitch, 2, false);
	_Switch->mSetActive(0);
	_Ducker = std::make_unique<Ducker>(29, 192, 83, 1867, 1850);
	mEnableLineOut(true);

	// Comes last because a load writes into the strips, router and ducker built above, and
	// records() dereferences them without a check.
	mStartSettings(std::move(settingsPath));
}

Mixer::~Mixer() = default;

void Mixer::mInitRouter()
{
	// Input 2 gets 0 dB to output 2 and -144 to the other outputs. With four router inputs, output
	// 5 has no input of its own number, so its cross points are all closed, and its gain is muted
	// as well.
	mix::initRouter(*_Router, kRouterOutputs, {kAnalogOut});
}

std::vector<InputChannel*> Mixer::mRecordInputs()
{
	// Position decides the key: the first strip is recorded as In1, the last as In5. Another order
	// would load existing files into the wrong strips.
	return {_IN1.get(), _IN2.get(), _IN3.get(), _IN4.get(), _IN5.get()};
}
