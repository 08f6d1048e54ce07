/*
 * Builds a model with four analog and two network inputs, six outputs, a router, two switches, a
 * ducker and several GPIO inputs, and hands it out through a shared instance holder. Construction
 * runs from program download through strips and router defaults to the settings file, which
 * MixModel applies over the finished object. The status getters all pass through mGuarded(), which
 * lets the mute line override the line asked for.
 */
#include "zeltadsp/krpwxxx.h"

#include <iterator>

#include "MixModelShared.h"
#include "ModelStrips.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/FirstInstance.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp;

namespace {

// Analog inputs: the 29 input-strip words, the select and phantom lines,
// the gain channel and the pre-gain.
constexpr uint16_t kIn[4][33] = {
	{1998, 1013, 1014, 1015, 526,  2018, 1768, 1953, 761,  2260, 769,  765,  2031, 1253, 2314, 1016, 2283,
	 1398, 1328, 1403, 1331, 1408, 1413, 1508, 1442, 1513, 1445, 1518, 1523, 64,	 114,  0,    506},
	{1995, 1012, 1011, 956,	 524,  2016, 1688, 1918, 754,  2258, 751,  758,	 2028, 1196, 2306, 957,	 2276,
	 1378, 1322, 1383, 1325, 1388, 1393, 1488, 1436, 1493, 1439, 1498, 1503, 67,	 26,   1,    503},
	{1992, 899,  900,  955,	 522,  2014, 1608, 1883, 743,  2256, 740,  747,	 2025, 1139, 2298, 901,	 2269,
	 1358, 1316, 1363, 1319, 1368, 1373, 1468, 1430, 1473, 1433, 1478, 1483, 68,	 65,   2,    500},
	{1989, 842,  898,  843,	 520,  2012, 1528, 1848, 732,  2254, 736,  729,	 2022, 1082, 2290, 844,	 2262,
	 1338, 1310, 1343, 1313, 1348, 1353, 1448, 1424, 1453, 1427, 1458, 1463, 69,	 87,   3,    497},
};
// Each row is the 29 common words plus four for the analog input. All are uint16_t passed by
// position, so the check finds a wrong count but not two words in the wrong order.
static_assert(std::size(kIn[0]) == 33);
constexpr uint16_t kIn5[] = {1074, 293, 294, 295, 46,  1336, 648, 807, 125, 2215, 122, 118, 1423, 387, 2246,
			     239,  2231, 476, 450, 481, 453, 486, 491, 548, 514, 553, 517, 558, 563};
constexpr uint16_t kIn6[] = {1071, 237, 182, 238, 44,  1334, 568, 772, 110, 2213, 114, 107, 1420, 330, 2238,
			     183,  2224, 456, 444, 461, 447, 466, 471, 528, 508, 533, 511, 538, 543};
static_assert(std::size(kIn5) == 29 && std::size(kIn6) == 29);

// Output strips, in the output strip's constructor order.
constexpr uint16_t kOut[6][9] = {
	{2080, 2143, 2182, 2142, 2144, 2109, 2328, 2113, 2168},
	{2077, 2138, 2181, 2139, 2140, 2102, 2326, 2106, 2164},
	{2074, 2134, 2180, 2135, 2136, 2099, 2324, 2096, 2160},
	{2071, 2130, 2179, 2131, 2132, 2088, 2322, 2092, 2156},
	{2086, 2150, 2184, 2151, 2152, 2127, 2332, 2124, 2176},
	{2083, 2149, 2183, 2146, 2147, 2120, 2330, 2117, 2172},
};
static_assert(std::size(kOut[0]) == 9);

const char* const kInNames[] = {"Analog 1", "Analog 2", "Analog 3", "Analog 4", "Network 1", "Network 2"};
const char* const kOutNames[] = {"Network 1", "Network 2", "Network 3", "Network 4", "Line Out", "Speaker Out"};
constexpr char kColor[] = "grey";

constexpr uint16_t kRouter = 2032;
// Fewer than the six input strips: the router has cross points for four inputs only.
constexpr uint8_t kRouterInputs = 4;
constexpr uint8_t kRouterOutputs = 6;
constexpr uint8_t kLineOutput = 5;
constexpr uint8_t kSpeakerOutput = 6;

zeltadsp::FirstInstance<krpwxxx> g_instance;

}  // namespace

krpwxxx* krpwxxx::mGetInstance()
{
	return mGetInstance("krpwxxx.json");
}

krpwxxx* krpwxxx::mGetInstance(std::string settingsPath)
{
	// The path is used only when the holder runs this lambda to create the object; otherwise the
	// argument has no effect.
	return g_instance.get([&] { return new krpwxxx(std::move(settingsPath)); });
}

krpwxxx::krpwxxx(std::string settingsPath) : MixModel("krpwxxx", 44, "JSON Error pwxxx")
{
	// Must stay ahead of the blocks, so that the gains and switch positions set below land in the
	// program just downloaded.
	PWXXX::default_download_IC_1();
	for (size_t i = 0; i < std::size(_IN); i++)
		_IN[i] = modelstrips::build<PWInputChannel>(kIn[i]);
	_IN5 = modelstrips::build<InputChannel>(kIn5);
	_IN6 = modelstrips::build<InputChannel>(kIn6);
	// Names go by position, so this list must keep the order of kInNames; mRecordInputs() uses the
	// same order for the record keys.
	mix::labelInputs({_IN[0].get(), _IN[1].get(), _IN[2].get(), _IN[3].get(), _IN5.get(), _IN6.get()}, kInNames,
			 kColor);
	mix::buildOutputs(_OUT, kOut, kOutNames, kColor);
	_Router = std::make_unique<Router>(kRouter, kRouterInputs, kRouterOutputs, this);
	mInitRouter();
	_Switch1 = std::make_unique<Switch>(2206, 2, false);
	_Switch1->mSetActive(0);
	_Switch2 = std::make_unique<Switch>(2199, 2, false);
	_Switch2->mSetActive(0);
	_Ducker = std::make_unique<Ducker>(68, 296, 128, 2217, 2191);
	mEnableLineOut(true);
	_Temp = std::make_unique<Temp>(4, 2);
	_ClipCH1 = std::make_unique<GPIOIN>(75);
	_ClipCH2 = std::make_unique<GPIOIN>(78);
	_DisRP = std::make_unique<GPIOIN>(77);
	_Mute = std::make_unique<GPIOIN>(79);

	// Everything that records() dereferences, the strips, router and ducker, has to exist by now,
	// because a load writes straight into them.
	mStartSettings(std::move(settingsPath));
}

krpwxxx::~krpwxxx() = default;

void krpwxxx::mInitRouter()
{
	// Inputs 1 to 4 go straight to outputs 1 to 4: input 3 has 0 dB to output 3 and -144 to the
	// rest. Outputs 5 and 6 lie outside the direct range, so it is the closed list that sets their
	// cross points and mutes their gain.
	mix::initRouter(*_Router, 4, {kLineOutput, kSpeakerOutput});
}

uint8_t krpwxxx::mGuarded(GPIOIN& line)
{
	// Any mute reading other than 1 gives 1 without reading the requested line, so a caller cannot
	// tell this 1 from one read on the line itself.
	if (_Mute->mGetValue() != 1)
		return 1;
	return static_cast<uint8_t>(line.mGetValue());
}

uint8_t krpwxxx::mGetDSIRP()
{
	return mGuarded(*_DisRP);
}

uint8_t krpwxxx::mGetClip1()
{
	return mGuarded(*_ClipCH1);
}

uint8_t krpwxxx::mGetClip2()
{
	return mGuarded(*_ClipCH2);
}

std::vector<InputChannel*> krpwxxx::mRecordInputs()
{
	// The keys run from In1 to In6 in this order, so moving an entry would load existing files
	// into other strips.
	return {_IN[0].get(), _IN[1].get(), _IN[2].get(), _IN[3].get(), _IN5.get(), _IN6.get()};
}
