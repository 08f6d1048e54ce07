#pragma once
// DSP addresses of the amplifier channel strips, one array per strip in
// the order of the strip constructor's address parameters. Generated from
// the programs' address tables; edit by regenerating, not by hand.
//
// G1 (AMPG1 program), 38 per strip: the 29 input-strip addresses, phase
// invert, delay, RMS limiter (two), peak limiter (two), pink-noise enable
// switch, channel mode switch, the two further parametric stages.
// G2 (AMPG2 program), 39 per strip: as G1 with the input gain's IIO device
// number (not an address) inserted as the 30th value.
// Early amplifiers (AMP4 program), 29 per strip: In1-In4 network, In5-In6
// analog.
#include <array>
#include <cstddef>
#include <cstdint>

namespace zeltadsp::ampaddr {

inline constexpr std::array<uint16_t, 38> kG1In1 = {1582, 379, 380, 381, 162, 2046, 1112, 1432, 197, 2181, 205, 201, 2063, 607, 2235, 382, 2204, 748, 682, 753, 685, 758, 763, 852, 786, 857, 789, 862, 867, 2310, 2051, 1983, 2299, 1755, 2267, 2116, 2132, 1542};
inline constexpr std::array<uint16_t, 38> kG1In2 = {1579, 323, 322, 378, 160, 2044, 1032, 1352, 190, 2179, 194, 187, 2060, 550, 2227, 324, 2197, 728, 676, 733, 679, 738, 743, 832, 780, 837, 783, 842, 847, 2309, 2050, 1926, 2291, 1698, 2259, 2128, 2140, 1532};
inline constexpr std::array<uint16_t, 38> kG1In3 = {1576, 266, 265, 321, 158, 2042, 952, 1272, 179, 2177, 183, 176, 2057, 493, 2219, 267, 2190, 708, 670, 713, 673, 718, 723, 812, 774, 817, 777, 822, 827, 2308, 2049, 1869, 2283, 1641, 2251, 2124, 2148, 1522};
inline constexpr std::array<uint16_t, 38> kG1In4 = {1573, 208, 264, 209, 156, 2040, 872, 1192, 168, 2175, 172, 165, 2054, 436, 2211, 210, 2183, 688, 664, 693, 667, 698, 703, 792, 768, 797, 771, 802, 807, 2307, 2048, 1812, 2275, 1584, 2243, 2120, 2156, 1512};
inline constexpr std::array<uint16_t, 39> kG2In1 = {1606, 403, 404, 405, 186, 2070, 1136, 1456, 229, 2243, 226, 222, 2087, 631, 2297, 406, 2266, 772, 706, 777, 709, 782, 787, 876, 810, 881, 813, 886, 891, 0, 2372, 2075, 2007, 2361, 1779, 2329, 2130, 2198, 1566};
inline constexpr std::array<uint16_t, 39> kG2In2 = {1603, 347, 346, 402, 184, 2068, 1056, 1376, 218, 2241, 215, 211, 2084, 574, 2289, 348, 2259, 752, 700, 757, 703, 762, 767, 856, 804, 861, 807, 866, 871, 1, 2371, 2074, 1950, 2353, 1722, 2321, 2162, 2174, 1556};
inline constexpr std::array<uint16_t, 39> kG2In3 = {1600, 290, 289, 345, 182, 2066, 976, 1296, 207, 2239, 204, 200, 2081, 517, 2281, 291, 2252, 732, 694, 737, 697, 742, 747, 836, 798, 841, 801, 846, 851, 2, 2370, 2073, 1893, 2345, 1665, 2313, 2166, 2182, 1546};
inline constexpr std::array<uint16_t, 39> kG2In4 = {1597, 232, 233, 288, 180, 2064, 896, 1216, 196, 2237, 193, 189, 2078, 460, 2273, 234, 2245, 712, 688, 717, 691, 722, 727, 816, 792, 821, 795, 826, 831, 3, 2369, 2072, 1836, 2337, 1608, 2305, 2170, 2190, 1536};
inline constexpr std::array<uint16_t, 29> kAmpIn1 = {1841, 316, 317, 318, 73, 1882, 1381, 1726, 112, 1977, 120, 116, 1890, 658, 2049, 319, 2004, 925, 847, 930, 850, 935, 940, 1081, 1003, 1086, 1006, 1091, 1096};
inline constexpr std::array<uint16_t, 29> kAmpIn2 = {1838, 260, 259, 315, 71, 1871, 1301, 1691, 105, 1975, 109, 102, 1881, 601, 2041, 261, 1997, 905, 841, 910, 844, 915, 920, 1061, 997, 1066, 1000, 1071, 1076};
inline constexpr std::array<uint16_t, 29> kAmpIn3 = {1835, 203, 202, 258, 69, 1869, 1221, 1656, 94, 1973, 98, 91, 1878, 544, 2033, 204, 1990, 885, 835, 890, 838, 895, 900, 1041, 991, 1046, 994, 1051, 1056};
inline constexpr std::array<uint16_t, 29> kAmpIn4 = {1832, 145, 201, 146, 67, 1867, 1141, 1621, 83, 1971, 87, 80, 1875, 487, 2025, 147, 1983, 865, 829, 870, 832, 875, 880, 1021, 985, 1026, 988, 1031, 1036};
inline constexpr std::array<uint16_t, 29> kAmpIn5 = {1847, 485, 484, 486, 77, 1886, 1541, 1796, 142, 1981, 139, 135, 1896, 772, 2065, 430, 2018, 965, 859, 970, 862, 975, 980, 1121, 1015, 1126, 1018, 1131, 1136};
inline constexpr std::array<uint16_t, 29> kAmpIn6 = {1844, 374, 373, 429, 75, 1884, 1461, 1761, 131, 1979, 128, 124, 1893, 715, 2057, 375, 2011, 945, 853, 950, 856, 955, 960, 1101, 1009, 1106, 1012, 1111, 1116};

inline constexpr std::array<const std::array<uint16_t, 38>*, 4> kG1 = {&kG1In1, &kG1In2, &kG1In3, &kG1In4};
inline constexpr std::array<const std::array<uint16_t, 39>*, 4> kG2 = {&kG2In1, &kG2In2, &kG2In3, &kG2In4};
inline constexpr std::array<const std::array<uint16_t, 29>*, 6> kAmp = {&kAmpIn1, &kAmpIn2, &kAmpIn3,
									&kAmpIn4, &kAmpIn5, &kAmpIn6};

// Rows (0-based) the models and routers name.
inline constexpr size_t kG1PinkNoiseRow = 35;
inline constexpr size_t kG1ModeSwitchRow = 36;
inline constexpr size_t kG2GainDeviceRow = 29;
inline constexpr size_t kG2PinkNoiseRow = 36;
inline constexpr size_t kG2ModeSwitchRow = 37;

// Network matrices, shared by the models and the input routers.
inline constexpr uint16_t kG1NetworkMatrix = 53;
inline constexpr uint16_t kG2NetworkMatrix = 67;

}  // namespace zeltadsp::ampaddr
