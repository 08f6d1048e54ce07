#pragma once
// Four-stage crossover: S1 (second order), S2 (first), S3 (second), S4
// (first), with the nine filter types that fit in them (Linkwitz-Riley 12,
// 24, 36 dB; Butterworth 12, 18, 24 dB; Bessel 12, 18, 24 dB).
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zeltadsp/EQChannel.h"
#include "zeltadsp/RecordArchives.h"

class SimpleCrossover {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// Arguments as for Crossover, with four stage addresses.
	SimpleCrossover(uint16_t a1, uint16_t a2, uint16_t a3, uint16_t a4, uint8_t type, uint8_t pass,
			float frequency, bool is1701);
	~SimpleCrossover();
	SimpleCrossover(const SimpleCrossover&) = delete;
	SimpleCrossover& operator=(const SimpleCrossover&) = delete;

	// 0..14; a type without a four-stage form keeps the previous stage
	// set-up and has an empty name.
	uint8_t mSetFilterType(uint8_t type);
	uint8_t mSetFilterType(std::string name);
	std::string mGetFilterTypeString();
	uint8_t mSetFrequency(float hz);
	float mGetFrequency();
	uint8_t mSetEnable(bool enable);
	bool mGetEnable();
	std::vector<std::pair<float, float>> mGetPlot(uint32_t points);

private:
	void mUpdateCrossover();
	std::array<EQChannel*, 4> mStages();

	uint8_t _Ctype;
	std::string _SCtype;
	uint8_t _Pass;
	bool _En;
	float _F0;
	uint8_t _types[4];
	uint8_t _Enabled[4];
	std::unique_ptr<EQBaseFirst> _S2;
	std::unique_ptr<EQBaseFirst> _S4;
	std::unique_ptr<EQChannel> _S1;
	std::unique_ptr<EQChannel> _S3;
	// The type whose stage set-up is in force; kNoType before the first.
	uint8_t uSetupType;
};
