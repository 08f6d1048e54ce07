// Cost of one parameter write through the library to the simulated chip,
// and of a full dB-to-8.24 conversion.
#include <benchmark/benchmark.h>

#include "benchlog/DspLinesToFile.h"
#include "support/TempRoot.h"
#include "zeltadsp/FixedPoint.h"
#include "zeltadsp/SimulatedDspImage.h"
#include "zeltadsp/Volume.h"
#include "zeltadsp/ZeltaDSPIOCTRL.h"

namespace {

// A root with a fresh simulated chip for the length of one benchmark.
class Chip {
public:
	Chip()
	{
		root_.mkdir("/dev");
		zeltadsp::SimulatedDspImage::createAtDevicePath();
		zeltadsp::SimulatedDspImage::resetLibraryHandle();
	}
	~Chip() { zeltadsp::SimulatedDspImage::resetLibraryHandle(); }

private:
	benchsupport::DspLinesToFile quiet_{BENCH_LOG};
	testsupport::TempRoot root_;
};

void BM_WriteParam(benchmark::State& state)
{
	Chip chip;
	ZeltaDSPIOCTRL* dsp = ZeltaDSPIOCTRL::getInstance();
	uint32_t word = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(dsp->dsp_writeparam(0, 0x0100, word++));
}
BENCHMARK(BM_WriteParam);

void BM_VolumeSet(benchmark::State& state)
{
	Chip chip;
	{
		Volume v(0x0100, 0, false, false);
		int16_t dB = -144;
		for (auto _ : state) {
			benchmark::DoNotOptimize(v.mSetVoume(dB));
			dB = dB == 24 ? -144 : static_cast<int16_t>(dB + 1);
		}
	}
}
BENCHMARK(BM_VolumeSet);

void BM_DbTo824(benchmark::State& state)
{
	float dB = -144.0f;
	for (auto _ : state) {
		benchmark::DoNotOptimize(zeltadsp::toFixed824(zeltadsp::dBToLinear(dB)));
		dB = dB >= 24.0f ? -144.0f : dB + 0.5f;
	}
}
BENCHMARK(BM_DbTo824);

}  // namespace

BENCHMARK_MAIN();
