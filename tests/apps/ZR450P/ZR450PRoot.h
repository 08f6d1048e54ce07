#pragma once
// The two-port amplifier's board on an amplifier test root: its two relay
// lines (off) and the load sensors' potentiometer files.
#include <string>

#include "AmplifierRoot.h"

inline void layOutZR450PRoot(FakeSystemRoot& root, int statusPort, const std::string& mac)
{
	layOutAmplifierRoot(root, statusPort, mac);
	for (int line : {69, 45})
		root.write("/sys/class/gpio/gpio" + std::to_string(line) + "/value", "0\n");
	for (int d : {0, 1})
		root.write("/sys/bus/iio/devices/iio:device" + std::to_string(d) + "/out_resistance0_raw", "");
}
