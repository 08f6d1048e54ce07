#pragma once
// High- or low-pass crossover over a fixed chain of six stages in the DSP
// program: S1 (second order), S2 (first), S3 (second), S4 (first), S5 and
// S6 (second). Each named filter type picks the active stages, their
// designs and, for the higher Butterworth orders, each section's place in
// the cascade; inactive stages pass the signal through. Every change
// rewrites the whole chain.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zeltadsp/EQChannel.h"
#include "zeltadsp/RecordArchives.h"

class Crossover {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// type 0..14 (else 0), pass 1 low / 0 high (else 0), frequency 0..20000
	// Hz (else 20000 for a low pass, 0 for a high pass).
	Crossover(uint16_t a1, uint16_t a2, uint16_t a3, uint16_t a4, uint16_t a5, uint16_t a6,
		  uint8_t type, uint8_t pass, float frequency, bool is1701);
	virtual ~Crossover();
	Crossover(const Crossover&) = delete;
	Crossover& operator=(const Crossover&) = delete;

	uint8_t mSetFilterType(uint8_t type);
	// One of the names of mGetFilterTypes(); any other text: 2.
	uint8_t mSetFilterType(std::string name);
	// Below the stages' 20 Hz minimum the value is kept here while the
	// stages stay where they were.
	uint8_t mSetFrequency(float hz);
	uint8_t mSetEnable(bool enable);
	uint8_t mGetFilterType();
	std::string mGetFilterTypeString();
	float mGetFrequency();
	bool mGetEnable();
	std::vector<std::string> mGetFilterTypes();
	uint8_t mSetCallback(std::function<void()> callback);
	// Sum of the active stages' levels.
	std::vector<std::pair<float, float>> mGetPlot(uint32_t points);

protected:
	void mInitFilterTypes();
	void mUpdateCrossover();
	std::array<EQChannel*, 6> mStages();

	uint8_t _Ctype;
	std::string _SCtype;
	uint8_t _Pass;
	bool _En;
	float _F0;
	uint8_t _types[6];
	uint8_t _Enabled[6];
	std::unique_ptr<EQBaseFirst> _S2;
	std::unique_ptr<EQBaseFirst> _S4;
	std::unique_ptr<EQChannel> _S1;
	std::unique_ptr<EQChannel> _S3;
	std::unique_ptr<EQChannel> _S5;
	std::unique_ptr<EQChannel> _S6;
	std::vector<std::string> _FilterTypes;
	std::function<void()> UpdateCallback;
};

class CrossoverHP : public Crossover {
public:
	CrossoverHP(uint16_t a1, uint16_t a2, uint16_t a3, uint16_t a4, uint16_t a5, uint16_t a6,
		    uint8_t type, float frequency, bool is1701);
};

class CrossoverLP : public Crossover {
public:
	CrossoverLP(uint16_t a1, uint16_t a2, uint16_t a3, uint16_t a4, uint16_t a5, uint16_t a6,
		    uint8_t type, float frequency, bool is1701);
};
