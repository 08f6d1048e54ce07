#pragma once
// What the program knows about each device type, one row per type: the
// family that runs it, its volume set and power table, the sound devices,
// how its configuration reads, who answers its NOTIFYs and the few
// behaviours that single a type out. Code asks the row of the type in
// force instead of comparing type texts.
//
// The table is constant; rows are looked up on any thread.
#include <span>
#include <string>

// The personality that runs the type.
enum class DeviceFamily {
	None,
	VoIPSpeaker,
	HBX,
	OBX,
	LNK25P2,
	IOController,
	ZR12PX,
	ZR25,
	ZR45,
	ZR450P,
	TW,
	QD,
	PW,
	Mixer,
};

// Amplifier generation of the TW and QD families.
enum class DeviceGeneration { None, First, Second };

// The volume set that drives the outputs.
enum class VolumeSetKind {
	None,
	M730V1,
	M730V2,
	M730V3,
	OBX7,
	HBX,
	ZR12P,
	Mixer,
	AMPG12C,
	AMPG22C,
	AMPG14C,
	AMPG24C,
	ZR25P2,
	PWXXX,
	ZR450P,
	ZR45P3,
	LNK25P2,
	RKT07,
};

// How the configured output power is read: line-out volts, decibels, or
// watts up to `maxWatts`.
enum class PowerUnit { Watts, Decibels, Volts };

// The option record the configuration fills (DeviceCfg).
enum class OptionRecord { None, IO, Mixer };

// Keys of the configuration that exist once per unit or once per output
// channel or station ("_N").
enum class KeysPer { Unit, Output };

struct DeviceFacts {
	const char* type;
	DeviceFamily family;
	DeviceGeneration generation;

	// Output channels under volume control (the line channel of a
	// speaker-and-line set is not managed).
	unsigned channels;
	VolumeSetKind volumeSet;
	PowerUnit powerUnit;
	// The highest watt step taken (8, 16 or 32).
	unsigned maxWatts;
	bool settableImpedance;

	// ALSA device indexes of the sound ports (-1: the default device).
	int captureDevice;
	int playbackDevice;
	// Streams play through the conference bridge, and the output element
	// is opened fully when ALSA is set up.
	bool mixesThroughBridge;

	OptionRecord optionRecord;
	// Zone keys: one MULTICAST_LIST, or MULTICAST_LIST_<n> per output.
	KeysPer zoneKeys;
	// Server multicast entries carry a {port map}.
	bool readsPortMaps;
	// DAY_CALLIN_LEVEL/NIGHT_CALLIN_LEVEL for the unit or per station.
	KeysPer callInKeys;

	// The personality answers the NOTIFYs, handed to it by the message
	// module while it is routed; until then the module refuses them (400).
	// False: the module answers with its built-in commands.
	bool notifyByPersonality;
	// Built-in commands beyond the common set: the mixer's stream commands
	// (its streams also end before a reboot) and the I/O controller's
	// output command.
	bool streamCommands;
	bool outputCommand;

	// Multicast paging is set up at all.
	bool multicast;
	// An intercom call shuts a playing page down.
	bool callEndsPage;
	// The M730 board: external relay, wall display, no talkback level.
	bool m730Board;
	// Shows the server's event text.
	bool textDisplay;

	// The row of `type`; a text of no row gets the facts of no device
	// (no volume set, default sound devices, built-in NOTIFY answers).
	static const DeviceFacts& Of(const std::string& type);
	// The row of a known type; null otherwise.
	static const DeviceFacts* Find(const std::string& type);
	static std::span<const DeviceFacts> All();
};

struct SoundDeviceIndexes;
// The sound devices of a device type (the media layer's record).
SoundDeviceIndexes SoundDevicesFor(const std::string& type);
