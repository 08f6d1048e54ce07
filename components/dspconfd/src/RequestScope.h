#pragma once
// What one request may cost, and when its changes reach the settings file.
//
// The walk of a request runs inside a scope. A binding whose write changed
// a setting reports it here: the configuration is marked updated at once,
// and the model's settings file is rewritten once, when the scope ends
// (before the reply goes out), however many writes the request made. A
// "PlotSamples" write takes its points from the request's plot budget;
// once that is spent, further plots are refused. Without a scope (the
// event monitor's reads, tests of a single binding) a change is saved at
// once and plots are bounded only one by one.
//
// One thread: the server's loop. A scope opened inside another counts on
// its own.
#include <cstdint>
#include <utility>
#include <vector>

class BaseConfig;
namespace zeltadsp {
class SettingsModel;
}

class RequestScope {
public:
	// Plot points of all "PlotSamples" of one request: eight curves at
	// the finest resolution, while a front end draws one per strip.
	static constexpr uint32_t kPlotPointBudget = 8 * 4096;

	RequestScope();
	// Rewrites each changed settings file once.
	~RequestScope();
	RequestScope(const RequestScope&) = delete;
	RequestScope& operator=(const RequestScope&) = delete;

	// A write that changed `model`, the model of `config`.
	static void SettingsChanged(BaseConfig& config, zeltadsp::SettingsModel* model);
	// Takes `points` from the budget of the request; false, nothing
	// taken, when that many are not left.
	static bool TakePlotPoints(uint32_t points);

private:
	static void Save(zeltadsp::SettingsModel* model);

	std::vector<zeltadsp::SettingsModel*> changed_;
	uint32_t plotPointsLeft_ = kPlotPointBudget;
	RequestScope* outer_;
	static RequestScope* current_;
};
