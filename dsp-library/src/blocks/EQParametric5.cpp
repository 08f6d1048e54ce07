/*
 * Five parametric stages, owned by one equaliser and laid out five DSP addresses apart.
 * Construction and reset draw on the same default table, and reset, plot and the settings records
 * walk the stages in one order.
 */
#include "zeltadsp/EQParametric5.h"

#include "EQPlotSum.h"

namespace {

constexpr float kStageQ = 1.41f;
// Indexed by stage, at build time and again in the reset, so entry 2 (1000 Hz) belongs to _Stage3.
constexpr uint16_t kFrequencies[5] = {60, 250, 1000, 4000, 16000};

std::unique_ptr<EQParametric> stage(uint16_t address, int index, bool is1701)
{
	return std::make_unique<EQParametric>(static_cast<uint16_t>(address + 5 * index),
					      kFrequencies[index], 0.0f, kStageQ, is1701);
}

}  // namespace

EQParametric5::EQParametric5(uint16_t address, bool is1701)
	: _Stage1(stage(address, 0, is1701)),
	  _Stage2(stage(address, 1, is1701)),
	  _Stage3(stage(address, 2, is1701)),
	  _Stage4(stage(address, 3, is1701)),
	  _Stage5(stage(address, 4, is1701))
{
}

EQParametric5::~EQParametric5() = default;

std::array<EQParametric*, 5> EQParametric5::mStages()
{
	return {_Stage1.get(), _Stage2.get(), _Stage3.get(), _Stage4.get(), _Stage5.get()};
}

// Restores Q and frequency as well as boost, because a settings file can change all three on a
// parametric stage.
uint8_t EQParametric5::mResetEQ()
{
	const auto stages = mStages();
	for (size_t i = 0; i < stages.size(); i++) {
		stages[i]->mSetBoost(0.0f);
		stages[i]->mSetQ(kStageQ);
		stages[i]->mSetFrequency(kFrequencies[i]);
	}
	return eDSPReturnSuccess;
}

std::vector<std::pair<float, float>> EQParametric5::mGetPlot(uint32_t points)
{
	return zeltadsp::sumPlots(mStages(), points, 1);
}

EQParametric* EQParametric5::mStage1() { return _Stage1.get(); }
EQParametric* EQParametric5::mStage2() { return _Stage2.get(); }
EQParametric* EQParametric5::mStage3() { return _Stage3.get(); }
EQParametric* EQParametric5::mStage4() { return _Stage4.get(); }
EQParametric* EQParametric5::mStage5() { return _Stage5.get(); }
