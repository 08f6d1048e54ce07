#pragma once
// Gain matrix addressed from 1: one Volume per input, per output and per
// cross point. Every set operation, valid or not, ends by handing the router
// to its owner's visit().
//
// Words (A = address): input i at A + i - 1; output o at A + inputs + o - 1;
// cross (i, o) at A + inputs + outputs + inputs * (o - 1) + i - 1.
#include <memory>
#include <vector>

#include "zeltadsp/Volume.h"
#include "zeltadsp/RecordArchives.h"

class Router : public TLVDSPControl {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// Default chip type; every gain is written at 0 dB at once.
	Router(uint16_t address, uint8_t inputs, uint8_t outputs, Visitor* owner);
	~Router() override;
	Router(const Router&) = delete;
	Router& operator=(const Router&) = delete;

	void accept(Visitor& v) override;
	// A bad index returns 1 and writes nothing.
	virtual uint8_t mSetCrossGain(uint8_t input, uint8_t output, int16_t dB);

	uint8_t mSetInputGain(uint8_t input, int16_t dB);
	uint8_t mSetOutputGain(uint8_t output, int16_t dB);
	// -200 for a bad index.
	int16_t mGetInputGain(uint8_t input);
	int16_t mGetOutputGain(uint8_t output);
	int16_t mGetCrossGain(uint8_t input, uint8_t output);
	uint8_t mGetInputChannels();
	uint8_t mGetOutputChannels();
	// How many inputs (outputs) the model's settings file holds: 1 to the
	// count, else 2. Both start at the counts.
	uint8_t mSetJSONInput(uint8_t n);
	uint8_t mSetJSONOutput(uint8_t n);
	uint8_t mGetJSONInput();
	uint8_t mGetJSONOutput();

protected:
	void mNotify();

	Visitor* pOwner;
	uint8_t uInputs;
	uint8_t uOutputs;
	uint8_t uJSONInputs;
	uint8_t uJSONOutputs;
	std::vector<std::unique_ptr<Volume>> vInputGain;
	std::vector<std::unique_ptr<Volume>> vOutputGain;
	// vCrossGain[o - 1][i - 1]
	std::vector<std::vector<std::unique_ptr<Volume>>> vCrossGain;
};
