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

// Logs each point as "%f,%f\n" at `level`: the lines of the whole plot are
// formatted together and go out as one message, so a 4096-point plot is
// one write of the log, not 4096.
void tracePlot(int level, const Plot& plot);

template <typename Range>
Plot sumPlots(const Range& stages, uint32_t points, int traceLevel)
{
	Plot sum;
	for (auto& stage : stages)
		addPlot(sum, stage->mGetPlot(points));
	tracePlot(traceLevel, sum);
	return sum;
}

}  // namespace zeltadsp
