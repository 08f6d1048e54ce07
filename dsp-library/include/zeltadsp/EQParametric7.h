#pragma once
// Seven-stage parametric equaliser at 40, 100, 400, 1000, 4000, 10000 and
// 16000 Hz. Built over an existing stage list it shares that list's stages
// (and covers all of them in its reset and plot).
#include <vector>

#include "zeltadsp/EQVector.h"
#include "zeltadsp/RecordArchives.h"

class EQParametric7 : public EQVector {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	EQParametric7(uint16_t address, bool is1701);
	// Takes over v's stages (shared, not copied), count and chip type.
	explicit EQParametric7(EQVector& v);

	// The list reset, then stages 1 to 7 to their own frequencies.
	uint8_t mResetEQ() override;

	// The first seven stages in order (fewer when the list is shorter).
	std::vector<EQParametric*> mGetVector();
	// null when the list has no such stage.
	EQParametric* mStage1();
	EQParametric* mStage2();
	EQParametric* mStage3();
	EQParametric* mStage4();
	EQParametric* mStage5();
	EQParametric* mStage6();
	EQParametric* mStage7();

private:
	EQParametric* mStage(size_t index);
};
