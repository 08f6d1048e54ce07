// Cost of building the four-channel G1 amplifier model (program download
// pauses left out: they are fixed sleeps) and of one settings-file write,
// which the configuration server makes after every changing request.
#include <string>

#include <benchmark/benchmark.h>

#include "platform/Clock.h"
#include "benchlog/DspLinesToFile.h"
#include "support/TempRoot.h"
#include "zeltadsp/AMPG1.h"
#include "zeltadsp/SimulatedDspImage.h"

namespace {

class AmpRoot {
public:
	AmpRoot() : scoped_(clock_)
	{
		root_.mkdir("/dev");
		root_.mkdir("/etc/korvane");
		zeltadsp::SimulatedDspImage::createAtDevicePath();
		zeltadsp::SimulatedDspImage::resetLibraryHandle();
		for (int d = 0; d <= 2; ++d)
			root_.write("/sys/bus/iio/devices/iio:device" + std::to_string(d) + "/out_resistance0_raw", "");
		for (int n : {506, 505, 498, 497, 45, 23, 504, 496}) {
			const std::string base = "/sys/class/gpio/gpio" + std::to_string(n);
			root_.write(base + "/direction", "in\n");
			root_.write(base + "/value", "1\n");
			root_.write(base + "/edge", "none\n");
		}
	}
	~AmpRoot() { zeltadsp::SimulatedDspImage::resetLibraryHandle(); }

private:
	benchsupport::DspLinesToFile quiet_{BENCH_LOG};
	testsupport::TempRoot root_;
	platform::FakeClock clock_;
	platform::ScopedClock scoped_;
};

void BM_AmpG1FourChannelConstruct(benchmark::State& state)
{
	AmpRoot root;
	for (auto _ : state) {
		ampg1_4C model("/etc/korvane/amp4c.json", "/etc/korvane/preset/");
		benchmark::DoNotOptimize(&model);
	}
}
BENCHMARK(BM_AmpG1FourChannelConstruct)->Unit(benchmark::kMillisecond);

// Target: below 5 ms on the simulated chip.
void BM_AmpG1FourChannelSerialize(benchmark::State& state)
{
	AmpRoot root;
	{
		ampg1_4C model("/etc/korvane/amp4c.json", "/etc/korvane/preset/");
		for (auto _ : state)
			benchmark::DoNotOptimize(model.mSerialize());
	}
}
BENCHMARK(BM_AmpG1FourChannelSerialize)->Unit(benchmark::kMillisecond);

}  // namespace
