#pragma once
// One equaliser or filter stage: a biquad (or first-order) section designed
// here for 48 kHz and written as one group of words. A second-order stage
// takes five consecutive words, a first-order one three.
//
// Filter types: 0, 1 peaking; 2 low shelf; 3 high shelf; 4 low pass; 5 high
// pass; 6 band pass; 7 notch; 8, 9 low/high pass with Q 1/sqrt(2); 10, 11
// first-order low/high pass; 12, 13 low/high pass section k of an order-N
// Butterworth cascade; 14, 15 low/high pass with Q 1/sqrt(3); 16, 17 none;
// 18 narrow notch.
//
// Only sections the chip can run are written. A section that is not
// strictly stable is refused: the setter that asked for it keeps the
// previous value and returns 2, and the stage keeps its last words. Two
// designs are held inside their stable range instead: the band pass and
// notch are never narrower than the Q maximum (a bandwidth of 0 has no
// damping), and the narrow notch is never wider than 98 % of the band up
// to half the sample rate (beyond it the formula puts its poles outside the
// unit circle). A feed-forward word beyond the type's range (it would wrap
// or saturate into another filter) lowers the section's level until it
// fits, with a message; the plot shows the lowered section.
#include <cstdint>
#include <utility>
#include <vector>

#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

// What became of a design.
enum class EQDesign : uint8_t {
	Written,
	WrongType,  // the other order's design, or no filter at all
	Refused,    // not representable or not stable: nothing written
};

class EQChannel : public TLVDSPControl {
public:
	// Stores type and frequency; Q, slope, bandwidth, gain and boost 0.
	// Writes nothing.
	EQChannel(uint16_t address, uint8_t type, uint16_t frequency, bool is1701);

	// Boost, Q, bandwidth and slope redesign and write also when unchanged
	// (then 1). Frequency and gain write nothing when unchanged (1) and
	// otherwise return the design's result. Out of range: 2, no change.
	virtual uint8_t mSetBoost(float dB);
	virtual float mGetBoost();
	virtual int8_t mGetMinBoost();
	virtual int8_t mGetMaxBoost();
	virtual uint8_t mSetQ(float q);
	virtual float mGetQ();
	virtual float mGetMaxQ();
	virtual float mGetMinQ();
	virtual uint8_t mSetSlope(float slope);
	virtual float mGetSlope();
	virtual uint8_t mSetBandwidth(float octaves);
	virtual float mGetBandwidth();
	virtual float mGetMinBandwidth();
	virtual float mGetMaxBandwidth();
	virtual uint8_t mSetFrequency(float hz);
	virtual float mGetFrequency();
	virtual float mGetMinFrequency();
	virtual float mGetMaxFrequency();
	virtual uint8_t mSetGain(float dB);
	virtual float mGetGain();
	virtual float mGetMinGain();
	virtual float mGetMaxGain();
	virtual uint8_t mEnable(bool enable);
	// n points, 20 Hz to 20 kHz on a logarithmic scale: (Hz, dB).
	virtual std::vector<std::pair<float, float>> mGetPlot(uint32_t points);

	// Stores the type without redesigning.
	uint8_t mSetType(uint8_t type);
	uint8_t mGetType();
	uint8_t mInvert(bool invert);
	bool mInverted();
	bool mEnabled();
	// Second-order design and write; 2 for the first-order and unused types
	// and for a refused design.
	uint8_t mUpdateEQ();
	// First-order design (types 10, 11) and write; 2 for other types and
	// for a refused design.
	uint8_t mUpdateFirst();
	float mBandwithtoQ(float octaves);

protected:
	// The crossovers place each section in its Butterworth cascade.
	friend struct CrossoverCascade;

	// Frequency i of an n-point plot.
	static float mPlotFrequency(uint32_t i, uint32_t points);
	// Level in dB at f of the normalised section b0, b1, b2 / 1, a1, a2.
	static float mPlotLevel(float f, const double coef[5]);
	// Plot of the given normalised coefficients.
	std::vector<std::pair<float, float>> mPlotCoefficients(const double coef[5], uint32_t points);
	void mTraceDesign();
	EQDesign mDesignSecond();
	EQDesign mDesignFirst();
	// Whether the feedback words D1, D2 (first order: D1 and 0) leave
	// every pole strictly inside the unit circle; says so when not.
	bool mStable(float d1, float d2);
	// Scales the feed-forward words down until each fits the type's word,
	// with a message; the factor applied, 1 when they fit.
	float mFitNumerator(float* b, int count);

	float fQ;
	float fSlope;
	float fBandwidth;
	float fGain;
	float fFrequency;
	float fBoost;
	float fUnused;
	float fSampleRate;
	float fOrder;
	float fSection;
	uint8_t uType;
	bool bInverted;
	bool bEnabled;
	float fMaxBoost;
	float fMinBoost;
	float fMaxFrequency;
	float fMinFrequency;
	float fMaxGain;
	float fMinGain;
	float fMaxBandwidth;
	float fMinBandwidth;
	float a0, a1, a2, b0, b1, b2;
	// The stored coefficients are those of the first-order design, which
	// keeps them normalised.
	bool bFirstOrder = false;
};

// A stage of the given type with boost and Q, designed and written at once.
class EQBaseQB : public EQChannel {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	EQBaseQB(uint16_t address, uint8_t type, uint16_t frequency, float boost, float q, bool is1701);
};

// Peaking stage.
class EQParametric : public EQBaseQB {
public:
	EQParametric(uint16_t address, uint16_t frequency, float boost, float q, bool is1701);
};

// Narrow notch: on while the boost is not 0.
class EQNotch : public EQBaseQB {
public:
	EQNotch(uint16_t address, uint16_t frequency, float boost, float q, bool is1701);
};

// Band of a graphic equaliser: a peaking stage.
class EQGraphic : public EQChannel {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	EQGraphic(uint16_t address, uint16_t frequency, float boost, float q, bool is1701);
};

// Shelf stage with boost and slope, designed and written at once.
class EQBaseSlope : public EQChannel {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	EQBaseSlope(uint16_t address, uint8_t type, uint16_t frequency, float boost, float slope,
		    bool is1701);
};

class EQHighShelf : public EQBaseSlope {
public:
	EQHighShelf(uint16_t address, uint16_t frequency, float boost, float slope, bool is1701);
};

// First-order stage (type 10 low pass, 11 high pass), designed and written
// at once.
class EQBaseFirst : public EQChannel {
public:
	EQBaseFirst(uint16_t address, uint8_t type, uint16_t frequency, float q, bool is1701);

	// Redesign and write on every accepted value; 1 when unchanged.
	uint8_t mSetFrequency(float hz) override;
	uint8_t mSetGain(float dB) override;
	uint8_t mEnable(bool enable) override;
	std::vector<std::pair<float, float>> mGetPlot(uint32_t points) override;
};
