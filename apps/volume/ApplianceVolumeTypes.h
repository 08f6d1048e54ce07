#pragma once
// Step tables and channel indexes of the volume sets the appliance builds
// for its own speaker models. Values are hardware levels: raw mixer values
// on the ALSA models, gain-block dB on the DSP ones.

enum eM730V1Vol {
	eM730V1Vol_0_125W = 113,
	eM730V1Vol_0_25W = 119,
	eM730V1Vol_0_5W = 125,
	eM730V1Vol_1W = 131,
	eM730V1Vol_2W = 137,
	eM730V1Vol_4W = 143,
	eM730V1Vol_8W = 149,
};

enum eM730V2Vol {
	eM730V2Vol_0_125W = -15,
	eM730V2Vol_0_25W = -12,
	eM730V2Vol_0_5W = -9,
	eM730V2Vol_1W = -6,
	eM730V2Vol_2W = -3,
	eM730V2Vol_4W = 0,
	eM730V2Vol_8W = 3,
};

enum eM730V3Vol {
	eM730V3Vol_0_125W = -15,
	eM730V3Vol_0_25W = -12,
	eM730V3Vol_0_5W = -9,
	eM730V3Vol_1W = -6,
	eM730V3Vol_2W = -3,
	eM730V3Vol_4W = 0,
	eM730V3Vol_8W = 3,
};

// Raw 114 + 6 per dB step, -6 dB to +6 dB.
enum eHBXVol {
	eHBXVol_6DB = 114,
	eHBXVol_5DB = 120,
	eHBXVol_4DB = 126,
	eHBXVol_3DB = 132,
	eHBXVol_2DB = 138,
	eHBXVol_1DB = 144,
	eHBXVol0DB = 150,
	eHBXVol1DB = 156,
	eHBXVol2DB = 162,
	eHBXVol3DB = 168,
	eHBXVol4DB = 174,
	eHBXVol5DB = 180,
	eHBXVol6DB = 186,
};

enum eZR12PV1Vol {
	eZR12PV1Vol_0_125W = 113,
	eZR12PV1Vol_0_25W = 119,
	eZR12PV1Vol_0_5W = 125,
	eZR12PV1Vol_1W = 131,
	eZR12PV1Vol_2W = 137,
	eZR12PV1Vol_4W = 143,
	eZR12PV1Vol_8W = 149,
};

enum eOBX7Vol {
	eOBX7Vol_1W = 0,
	eOBX7Vol_2W = 3,
};

enum eM730V1Ch { eM730V1Ch1 = 0, eM730V1ChMAX = 1 };
enum eM730V2Ch { eM730V2Ch1 = 0, eM730V2ChMAX = 1 };
enum eM730V3Ch { eM730V3Ch1 = 0, eM730V3ChMAX = 1 };
enum eZR12PCh { eZR12PCh1 = 0, eZR12PChMAX = 1 };
enum eOBX7Ch { eOBX7Ch1 = 0, eOBX7ChMAX = 1 };
