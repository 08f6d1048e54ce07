#pragma once
// Mode of an amplifier channel: plain amplifier or sound masking.
enum eAmpChannelMode : int {
	eAmpChannelMode_Normal = 0,
	eAmpChannelMode_Masking = 1,
	eAmpChannelMode_MaskingPhase90 = 2,
	eAmpChannelMode_MAX = 3,
};
