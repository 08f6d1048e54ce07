#pragma once
// A list of parametric stages, each five words after the one before.
//
// Stages may be shared with an EQParametric7 built over the list (one
// stage list, two views); a stage lives until the last of them is gone.
#include <memory>
#include <vector>

#include "zeltadsp/EQChannel.h"
#include "zeltadsp/RecordArchives.h"

class EQVector {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// count stages at address + 5i: 100 Hz, boost 0, Q 1.41, written at once.
	EQVector(uint16_t address, uint8_t count, bool is1701);
	virtual ~EQVector();
	EQVector& operator=(const EQVector&) = delete;

	// Every stage to boost 0, Q 1.41 and 1000 Hz.
	virtual uint8_t mResetEQ();
	// Sum of the stages' levels at each point.
	virtual std::vector<std::pair<float, float>> mGetPlot(uint32_t points);

	// Stage i counting from 0; null past the last.
	EQParametric* mStageAt(size_t i) { return i < vStages.size() ? vStages[i].get() : nullptr; }
	size_t mStageCount() const { return vStages.size(); }

	// Appends n (at most 16) stages at address, address + 5, ...
	uint8_t mAddStages(uint16_t address, uint8_t n);

	// Stage i from 1 (null out of range).
	EQParametric* mStage(size_t i) { return i >= 1 && i <= vStages.size() ? vStages[i - 1].get() : nullptr; }

protected:
	// Shares the stage list of other.
	EQVector(const EQVector& other);

	std::vector<std::shared_ptr<EQParametric>> vStages;
	uint8_t uCount;
	bool _bIs1701;
};
