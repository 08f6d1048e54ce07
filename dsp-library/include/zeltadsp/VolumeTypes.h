/*
 * Pairs the step numbers a caller picks with the per-model figures for them. The eWatts and eLine
 * steps count up from 0 to a MAX one past the last step; the base, volume and line tables hold
 * figures that may be negative or repeat, so they cannot serve as indexes. The enums are unscoped:
 * values convert to int without a cast, and each name must be unique in the global scope.
 */
#pragma once
// Steps and model tables of the channel volumes. The values are stored and
// compared, so they are fixed; the model tables hold dB (or raw) figures.

// Speaker output power, each step double the power of the one before.
enum eWatts {
	// Power is 0.125 W times 2 to the step: step 7 gives 0.125 * 128 = 16 W. Step 0 is the lowest
	// power, not off.
	eWatts_0_125 = 0,
	eWatts_0_25 = 1,
	eWatts_0_5 = 2,
	eWatts_1 = 3,
	eWatts_2 = 4,
	eWatts_4 = 5,
	eWatts_8 = 6,
	eWatts_16 = 7,
	eWatts_32 = 8,
	eWatts_MAX = 9,
};

enum eLine {
	eLine2V = 0,
	eLine3V = 1,
	eLine_MAX = 2,
};

// Output level step: value - 6 dB.
enum eDB {
	// The underscore stands for a minus sign: eDB_6 is -6 dB, eDB6 is +6 dB. A zeroed value
	// therefore means -6 dB, not 0 dB.
	eDB_6 = 0,
	eDB_5 = 1,
	eDB_4 = 2,
	eDB_3 = 3,
	eDB_2 = 4,
	eDB_1 = 5,
	eDB0 = 6,
	eDB1 = 7,
	eDB2 = 8,
	eDB3 = 9,
	eDB4 = 10,
	eDB5 = 11,
	eDB6 = 12,
};

// Speaker load: a high-impedance line or low-impedance speakers.
enum eImpedance {
	eImpedanceHIZ = 0,
	eImpedanceLOWZ = 1,
	eImpedance_MAX = 2,
};

// Which step setter a channel accepts.
enum eCHType {
	eCHTypeWatt = 0,
	eCHTypeDB = 1,
	eCHTypeVolt = 2,
	eCHTypeMAX = 3,
};

// Power-over-Ethernet powered-device class.
enum ePOEPDClass {
	ePOEPDClass0 = 0,
	ePOEPDClass1 = 1,
	ePOEPDClass2 = 2,
	ePOEPDClass3 = 3,
	ePOEPDClass4 = 4,
	ePOEPDClass5 = 5,
	ePOEPDClass6 = 6,
	ePOEPDClass7 = 7,
	ePOEPDClass8 = 8,
	ePOEPDClassMAX = 9,
};

enum eAMPType {
	eAMPType050 = 0,
	eAMPType100 = 1,
	eAMPType250 = 2,
	eAMPType500 = 3,
	eAMPTypeMAX = 4,
};

enum eAMPBase {
	eAMPBaseBTL50HighZ = 8,
	eAMPBaseBTL50LowZ = -12,
	eAMPBaseSE50HighZ = 6,
	eAMPBaseSE50LowZ = -9,
	eAMPBaseBTL100HighZ = 8,
	eAMPBaseBTL100LowZ = -9,
	eAMPBaseSE100HighZ = 6,
	eAMPBaseSE100LowZ = -6,
	eAMPBaseBTL250HighZ = 8,
	eAMPBaseBTL250LowZ = -2,
	eAMPBaseSE250HighZ = 6,
	eAMPBaseSE250LowZ = -2,
	eAMPBaseBTL500HighZ = 7,
	eAMPBaseBTL500LowZ = -3,
	eAMPBaseSE500HighZ = 4,
	eAMPBaseSE500LowZ = -2,
};

enum eAmpMode {
	eAmpModeSE = 0,
	eAmpModeBTL = 1,
	eAmpModeMAX = 2,
};

enum eAmpCh {
	eAmpCh1 = 0,
	eAmpCh2 = 1,
	eAmpCh3 = 2,
	eAmpCh4 = 3,
	eAmpChMAX = 4,
};

enum ePWXXXType {
	ePWXXXType100 = 0,
	ePWXXXType200 = 1,
	ePWXXXType500 = 2,
	ePWXXXType800 = 3,
	ePWXXXTypeMAX = 4,
};

enum ePWXXXBase {
	ePWXXXBaseHighZ = 7,
	ePWXXXBaseLowZ100 = -13,
	ePWXXXBaseLowZ200 = -10,
	ePWXXXBaseLowZ500 = -5,
	ePWXXXBaseLowZ800 = -4,
};

enum ePWXXXLine {
	ePWXXXLine_2V = -9,
	ePWXXXLine_3V = -5,
	// Repeats the 3 V figure, the larger of the two; it is no count of steps as eLine_MAX is.
	ePWXXXLine_MAX = -5,
};

enum ePWXXXCh {
	ePWXXXChLine = 0,
	ePWXXXChAmp = 1,
};

enum eZR25Vol {
	// Doubling the power adds about 3 dB, so each figure is 3 times the eWatts step: 4 W is step
	// 5, hence 15.
	eZR25Vol_0_125W = 0,
	eZR25Vol_0_25W = 3,
	eZR25Vol_0_5W = 6,
	eZR25Vol_1W = 9,
	eZR25Vol_2W = 12,
	eZR25Vol_4W = 15,
	eZR25Vol_8W = 18,
	eZR25Vol_16W = 21,
	eZR25Vol_MAX = 9,
};

enum eLNK25Vol {
	eLNK25Vol_0_125W = 0,
	eLNK25Vol_0_25W = 3,
	eLNK25Vol_0_5W = 6,
	eLNK25Vol_1W = 9,
	eLNK25Vol_2W = 12,
	eLNK25Vol_4W = 15,
	eLNK25Vol_8W = 18,
	eLNK25Vol_16W = 21,
	eLNK25Vol_MAX = 9,
};

enum eRKT07Vol {
	eRKT07Vol_0_125W = 0,
	eRKT07Vol_0_25W = 3,
	eRKT07Vol_0_5W = 6,
	eRKT07Vol_1W = 9,
	eRKT07Vol_2W = 12,
	eRKT07Vol_4W = 15,
	eRKT07Vol_8W = 18,
	eRKT07Vol_16W = 21,
	eRKT07Vol_MAX = 9,
};

enum eZR45Vol {
	// Same 3 dB spacing, but ending at 0 for 32 W: -24 + 3 * step, so 1 W (step 3) gives -15.
	eZR45Vol_0_125W = -24,
	eZR45Vol_0_25W = -21,
	eZR45Vol_0_5W = -18,
	eZR45Vol_1W = -15,
	eZR45Vol_2W = -12,
	eZR45Vol_4W = -9,
	eZR45Vol_8W = -6,
	eZR45Vol_16W = -3,
	eZR45Vol_32W = 0,
	eZR45Vol_MAX = 9,
};

enum eZR25Line {
	eZR25Line_2V = -3,
	eZR25Line_3V = 0,
	eZR25Line_MAX = 0,
};

enum eZR45Line {
	eZR45Line_2V = -3,
	eZR45Line_3V = 0,
	eZR45Line_MAX = 0,
};

enum eZR450Line {
	eZR450Line_2V = -3,
	eZR450Line_3V = 0,
	eZR450Line_MAX = 0,
};

enum eLNK25Line {
	eLNK25Line_2V = -3,
	eLNK25Line_3V = 0,
	eLNK25Line_MAX = 0,
};

enum eRKT07Line {
	eRKT07Line_2V = -3,
	eRKT07Line_3V = 0,
	eRKT07Line_MAX = 0,
};

enum eMixerLine {
	eMixerLine_2V = 0,
	eMixerLine_3V = 0,
	eMixerLine_MAX = 0,
};

enum eZR45Ch {
	eZR45ChSpeaker = 0,
	eZR45ChLine = 1,
};

enum eLNK25Ch {
	eLNK25ChSpeaker = 0,
	eLNK25ChLine = 1,
};

enum eRKT07Ch {
	eRKT07ChSpeaker = 0,
	eRKT07ChLine = 1,
};

enum eMixerCh {
	eMixerChLine = 0,
	eMixerChMax = 1,
};
