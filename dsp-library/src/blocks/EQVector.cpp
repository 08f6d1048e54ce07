/*
 * A growable list of parametric stages behind shared pointers, which can be extended, reset and
 * plotted as a group. Stages start flat at 100 Hz, while a reset moves them to 1000 Hz.
 */
#include "zeltadsp/EQVector.h"

#include "EQPlotSum.h"

namespace {

constexpr float kStageQ = 1.41f;

}  // namespace

EQVector::EQVector(uint16_t address, uint8_t count, bool is1701) : uCount(0), _bIs1701(is1701)
{
	for (uint8_t i = 0; i < count; i++)
		vStages.push_back(std::make_shared<EQParametric>(static_cast<uint16_t>(address + 5 * i),
								 100, 0.0f, kStageQ, is1701));
	uCount = count;
}

// Both lists then point at the same stages: a boost set through one shows in the other.
EQVector::EQVector(const EQVector& other) = default;

EQVector::~EQVector() = default;

// The address is that of the first new stage: adding 3 at 200 gives 200, 205 and 210. A refused
// call adds nothing.
uint8_t EQVector::mAddStages(uint16_t address, uint8_t n)
{
	// The count is kept in 8 bits, so the list stops at 255 stages.
	if (n > 16 || vStages.size() + n > 255)
		return eDSPReturnFailure;
	for (uint8_t i = 0; i < n; i++)
		vStages.push_back(std::make_shared<EQParametric>(static_cast<uint16_t>(address + 5 * i),
								 100, 0.0f, kStageQ, _bIs1701));
	uCount = static_cast<uint8_t>(vStages.size());
	return eDSPReturnSuccess;
}

uint8_t EQVector::mResetEQ()
{
	for (auto& stage : vStages) {
		stage->mSetBoost(0.0f);
		stage->mSetQ(kStageQ);
		stage->mSetFrequency(1000.0f);
	}
	return eDSPReturnSuccess;
}

std::vector<std::pair<float, float>> EQVector::mGetPlot(uint32_t points)
{
	return zeltadsp::sumPlots(vStages, points, 4);
}
