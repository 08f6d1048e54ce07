/*
 * A seven-stage parametric equaliser on top of the general stage list, which creates and holds the
 * stages. Both constructors end in the reset, which spreads the stages from 40 Hz to 16 kHz.
 */
#include "zeltadsp/EQParametric7.h"

namespace {

constexpr float kStageQ = 1.41f;
constexpr float kFrequencies[7] = {40, 100, 400, 1000, 4000, 10000, 16000};

}  // namespace

EQParametric7::EQParametric7(uint16_t address, bool is1701) : EQVector(address, 7, is1701)
{
	mResetEQ();
}

// Copying the list copies shared pointers, not stages, so this reset also changes the stages that
// v holds.
EQParametric7::EQParametric7(EQVector& v) : EQVector(v)
{
	mResetEQ();
}

uint8_t EQParametric7::mResetEQ()
{
	// The base reset puts every stage at 1000 Hz, so it must come first or it would overwrite the
	// frequencies set below.
	EQVector::mResetEQ();
	for (size_t i = 0; i < 7 && i < vStages.size(); i++) {
		vStages[i]->mSetBoost(0.0f);
		vStages[i]->mSetQ(kStageQ);
		vStages[i]->mSetFrequency(kFrequencies[i]);
	}
	return eDSPReturnSuccess;
}

std::vector<EQParametric*> EQParametric7::mGetVector()
{
	std::vector<EQParametric*> stages;
	for (size_t i = 0; i < 7 && i < vStages.size(); i++)
		stages.push_back(vStages[i].get());
	return stages;
}

// Gives null past the end of the list, as mStage7 does when only six stages exist.
EQParametric* EQParametric7::mStage(size_t index)
{
	return index < vStages.size() ? vStages[index].get() : nullptr;
}

EQParametric* EQParametric7::mStage1() { return mStage(0); }
EQParametric* EQParametric7::mStage2() { return mStage(1); }
EQParametric* EQParametric7::mStage3() { return mStage(2); }
EQParametric* EQParametric7::mStage4() { return mStage(3); }
EQParametric* EQParametric7::mStage5() { return mStage(4); }
EQParametric* EQParametric7::mStage6() { return mStage(5); }
EQParametric* EQParametric7::mStage7() { return mStage(6); }
