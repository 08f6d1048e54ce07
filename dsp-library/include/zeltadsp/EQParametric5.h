#pragma once
// Five parametric stages at 60, 250, 1000, 4000 and 16000 Hz: stage k at
// address + 5k, boost 0, Q 1.41.
#include <array>
#include <memory>

#include "zeltadsp/EQChannel.h"
#include "zeltadsp/RecordArchives.h"

class EQParametric5 {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// Builds and writes the five stages.
	EQParametric5(uint16_t address, bool is1701);
	~EQParametric5();
	EQParametric5(const EQParametric5&) = delete;
	EQParametric5& operator=(const EQParametric5&) = delete;

	// Each stage back to boost 0, Q 1.41 and its own frequency.
	uint8_t mResetEQ();
	std::vector<std::pair<float, float>> mGetPlot(uint32_t points);

	EQParametric* mStage1();
	EQParametric* mStage2();
	EQParametric* mStage3();
	EQParametric* mStage4();
	EQParametric* mStage5();

private:
	std::unique_ptr<EQParametric> _Stage1;
	std::unique_ptr<EQParametric> _Stage2;
	std::unique_ptr<EQParametric> _Stage3;
	std::unique_ptr<EQParametric> _Stage4;
	std::unique_ptr<EQParametric> _Stage5;

	std::array<EQParametric*, 5> mStages();
};
