#pragma once
// Combined response of a group of stages: at each point the stages'
// levels in dB add up.
#include <cstdint>
#include <utility>
#include <vector>

#include "zeltadsp/EQChannel.h"

namespace zeltadsp {

using Plot = std::vector<std::pair<float, float>>;

// Adds stage's plot to sum (sum empty: takes it as it is).
inline void addPlot(Plot& sum, const Plot& stage)
{
	if (sum.empty()) {
		sum = stage;
		return;
	}
	for (size_t i = 0; i < sum.size() && i < stage.size(); i++)
		sum[i].second += stage[i].second;
}

template <typename Range>
Plot sumPlots(const Range& stages, uint32_t points, int traceLevel)
{
	Plot sum;
	for (auto& stage : stages)
		addPlot(sum, stage->mGetPlot(points));
	for (const auto& point : sum)
		CLog::Write(traceLevel, "%f,%f\n", point.first, point.second);
	return sum;
}

}  // namespace zeltadsp
