#pragma once
// Kinds of CAN peripheral, as discovery V2 and boot-done V2 report them.
// A fixed underlying type: the value comes from a received byte and may be
// any number.
enum eDevTypes : int {
	eDevTypeButton = 0,
	eDevTypeButtonGen2 = 1,
	eDevTypeButtonSTM32 = 2,
	eDevTypeDisplay = 3,
	eDevTypeSPL = 4,
	eDevTypeNFCReader = 5,
	eDevTypeVol = 6,
	eDevTypeDisplayXL = 7,
	eDevTypeStrobe = 8,
	eDevTypeMAX = 9,
};
