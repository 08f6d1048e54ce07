#pragma once
// Phase of the masking signal on an amplifier channel.
enum eAmpChannelPhase : int {
	eAmpChannelPhase_0 = 0,
	eAmpChannelPhase_90 = 1,
	eAmpChannelPhase_MAX = 2,
};
