/*
 * Answers questions about a device type from one constant table, looked up by the type's text.
 * Find() scans the rows, Of() wraps it and falls back to kNoDevice, and SoundDevicesFor() picks
 * the two sound indexes out of what Of() gives. The rows are filled by position, so a new field in
 * DeviceFacts needs a column at the same place in every row and in kNoDevice; two neighbouring
 * bools that change places would still compile. The data is static and constant, so pointers and
 * references handed out stay valid for the whole run.
 */
#include "DeviceFacts.h"

#include "media/SoundPorts.h"

#include <algorithm>
#include <iterator>

namespace {

using F = DeviceFamily;
using G = DeviceGeneration;
using V = VolumeSetKind;
using P = PowerUnit;
using O = OptionRecord;
using K = KeysPer;

// The zeltadsp sets of kr-zr45p3, kr-lnk25p2 and kr-rkt07 have a line
// channel besides the speaker; only the speaker is managed.
constexpr DeviceFacts kRows[] = {
	// clang-format off
	// type           family           gen       ch volume set  power   W  imped  cap pla bridge option    zones     maps   call-in   pers.NTFY  strm   out    mcast  callEnd m730   text
	{"kr-voip",       F::VoIPSpeaker,  G::None,   1, V::M730V1,  P::Watts,  8, false, -1, -1, false, O::None,  K::Unit,   false, K::Unit,   true,      false, false, true,  true,  false, false},
	{"kr-m730v2",     F::VoIPSpeaker,  G::None,   1, V::M730V2,  P::Watts,  8, false, -1,  0, false, O::None,  K::Unit,   false, K::Unit,   true,      false, false, true,  true,  true,  false},
	{"kr-m730v3",     F::VoIPSpeaker,  G::None,   1, V::M730V3,  P::Watts,  8, false, -1,  0, false, O::None,  K::Unit,   false, K::Unit,   true,      false, false, true,  true,  true,  false},
	{"kr-hbx",        F::HBX,          G::None,   2, V::HBX,     P::Decibels, 0, false, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"kr-obx07",      F::OBX,          G::None,   1, V::OBX7,    P::Watts,  8, false, -1,  0, false, O::None,  K::Unit,   false, K::Output, false,     false, false, true,  true,  false, false},
	{"kr-lnk25p2",    F::LNK25P2,      G::None,   1, V::LNK25P2, P::Watts, 32, false, -1, -1, false, O::None,  K::Unit,   false, K::Output, true,      false, false, true,  true,  false, false},
	{"kr-rkt07",      F::LNK25P2,      G::None,   1, V::RKT07,   P::Watts, 32, false, -1, -1, false, O::None,  K::Unit,   false, K::Output, true,      false, false, true,  true,  false, false},
	{"kr-io",         F::IOController, G::None,   0, V::None,    P::Watts,  8, false, -1, -1, false, O::IO,    K::Unit,   false, K::Output, false,     false, true,  false, true,  false, false},
	{"kr-zr12p",      F::ZR12PX,       G::None,   1, V::ZR12P,   P::Watts,  8, false,  2,  7, false, O::None,  K::Unit,   false, K::Unit,   true,      false, false, true,  true,  false, false},
	{"kr-zr12pv",     F::ZR12PX,       G::None,   1, V::ZR12P,   P::Watts,  8, false,  2,  7, false, O::None,  K::Unit,   false, K::Unit,   true,      false, false, true,  true,  false, true},
	{"kr-zr450p",     F::ZR450P,       G::None,   2, V::ZR450P,  P::Watts, 16, false, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"kr-zr25p2",     F::ZR25,         G::None,   1, V::ZR25P2,  P::Watts, 16, false, -1,  0, false, O::None,  K::Unit,   false, K::Output, true,      false, false, true,  true,  false, false},
	{"kr-zr45p3",     F::ZR45,         G::None,   1, V::ZR45P3,  P::Watts, 32, false, -1, -1, false, O::None,  K::Unit,   true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-TW050",      F::TW,           G::First,  2, V::AMPG12C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-TW100",      F::TW,           G::First,  2, V::AMPG12C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-TW250",      F::TW,           G::First,  2, V::AMPG12C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-TW050-G2",   F::TW,           G::Second, 2, V::AMPG22C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-TW100-G2",   F::TW,           G::Second, 2, V::AMPG22C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-TW250-G2",   F::TW,           G::Second, 2, V::AMPG22C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-QD050",      F::QD,           G::First,  4, V::AMPG14C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-QD100",      F::QD,           G::First,  4, V::AMPG14C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-QD250",      F::QD,           G::First,  4, V::AMPG14C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-QD050-G2",   F::QD,           G::Second, 4, V::AMPG24C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-QD100-G2",   F::QD,           G::Second, 4, V::AMPG24C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-QD250-G2",   F::QD,           G::Second, 4, V::AMPG24C, P::Decibels, 0, true, -1, -1, false, O::None,  K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-PW100",      F::PW,           G::None,   2, V::PWXXX,   P::Decibels, 0, true, -1, -1, false, O::Mixer, K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-PW200",      F::PW,           G::None,   2, V::PWXXX,   P::Decibels, 0, true, -1, -1, false, O::Mixer, K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"KR-PW500",      F::PW,           G::None,   2, V::PWXXX,   P::Decibels, 0, true, -1, -1, false, O::Mixer, K::Output, true,  K::Output, true,      false, false, true,  true,  false, false},
	{"kr-mix",        F::Mixer,        G::None,   1, V::Mixer,   P::Volts,  0, false, -1,  0, true,  O::Mixer, K::Unit,   false, K::Output, false,     true,  false, true,  false, false, false},
	// clang-format on
};

// What code did for a text of no device type: the paths of the common
// case, nothing of any family.
constexpr DeviceFacts kNoDevice = {
	"", F::None, G::None, 0, V::None, P::Watts, 8, false, -1, -1, false, O::None, K::Unit, false, K::Output,
	false, false, false, true, true, false, false,
};

}  // namespace

// The match is on the whole text and its case: "KR-TW050" does not find the "KR-TW050-G2" row, and
// "kr-tw050" finds none. Null is the answer for an unknown type, so this is the call for a caller
// who must tell one from a known type.
const DeviceFacts* DeviceFacts::Find(const std::string& type)
{
	// std::string compares with the row's char pointer by content, so each row needs a terminated
	// text, never null. The scan stops at the first match; a second row with the same type would
	// not be reached.
	const auto* row = std::find_if(std::begin(kRows), std::end(kRows), [&](const DeviceFacts& r) { return type == r.type; });
	// The end pointer is one past the last row and must not be read, so it is turned into null.
	return row == std::end(kRows) ? nullptr : row;
}

// The result can be read without a test, as a reference to kNoDevice stands in for a missing row.
// Its family is None, its volume set None and its channel count 0, so code that loops over the
// channels does nothing for an unknown type.
const DeviceFacts& DeviceFacts::Of(const std::string& type)
{
	const DeviceFacts* row = Find(type);
	return row ? *row : kNoDevice;
}

// A view of kRows in table order, nothing copied. kNoDevice lies outside the array, so a loop over
// the span meets just real types.
std::span<const DeviceFacts> DeviceFacts::All()
{
	return kRows;
}

// "kr-zr12p" gives capture 2 and playback 7, "kr-m730v2" gives -1 and 0, and a type without a row
// gives -1 for both, from kNoDevice.
SoundDeviceIndexes SoundDevicesFor(const std::string& type)
{
	const DeviceFacts& f = DeviceFacts::Of(type);
	// Filled by position, capture first: both are plain ints, so exchanging them would compile and
	// open the wrong devices. DeviceFacts.h only forward-declares the record; returning it by
	// value needs the full type here.
	return {f.captureDevice, f.playbackDevice};
}
