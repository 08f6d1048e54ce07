#pragma once
// Logic the mixing models (Mixer, krpwxxx) share: the router's start, the
// strip labels and the settings record. Their differences (strips, which
// outputs start closed, the error text) come in as arguments.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "ModelStrips.h"
#include "RecordMembers.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/Ducker.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/OutputChannel.h"
#include "zeltadsp/Router.h"

namespace zeltadsp::mix {

constexpr int16_t kSilent = -144;

// Every gain 0 dB; input i to output i on outputs 1..direct; each output
// in `closed` muted with all its cross points closed.
inline void initRouter(Router& router, uint8_t direct, std::initializer_list<uint8_t> closed)
{
	const uint8_t inputs = router.mGetInputChannels();
	const uint8_t outputs = router.mGetOutputChannels();
	for (uint8_t i = 1; i <= inputs; i++)
		router.mSetInputGain(i, 0);
	for (uint8_t o = 1; o <= outputs; o++)
		router.mSetOutputGain(o, 0);
	for (uint8_t o = 1; o <= direct; o++)
		for (uint8_t i = 1; i <= inputs; i++)
			router.mSetCrossGain(i, o, i == o ? 0 : kSilent);
	for (uint8_t o : closed) {
		router.mSetOutputGain(o, kSilent);
		for (uint8_t i = 1; i <= inputs; i++)
			router.mSetCrossGain(i, o, kSilent);
	}
}

// Builds output strip k from row k of `table`, named names[k].
template <size_t N, class Table>
void buildOutputs(std::unique_ptr<OutputChannel> (&outs)[N], const Table& table, const char* const* names,
		  const char* color)
{
	for (size_t o = 0; o < N; o++) {
		outs[o] = modelstrips::build<OutputChannel>(table[o]);
		outs[o]->mSetName(names[o]);
		outs[o]->mSetColor(color);
	}
}

inline void labelInputs(std::initializer_list<InputChannel*> inputs, const char* const* names, const char* color)
{
	size_t k = 0;
	for (InputChannel* in : inputs) {
		in->mSetName(names[k++]);
		in->mSetColor(color);
	}
}

// "LineOutEn", "Ducker", "In1".., "Out1".., "Router"; a load applies the
// line output after the members.
template <class Ar, class Model>
void records(Ar& ar, Model& model, Ducker& ducker, const std::vector<InputChannel*>& inputs,
	     std::span<std::unique_ptr<OutputChannel>> outs, Router& router, const char* error)
{
	bool lineOut = model.mGetLineOutEnabled();
	bool failed = !record::value(ar, "LineOutEn", lineOut);
	failed |= !record::member(ar, "Ducker", ducker);
	size_t k = 0;
	for (InputChannel* in : inputs) {
		const std::string key = "In" + std::to_string(++k);
		failed |= !record::member(ar, key.c_str(), *in);
	}
	failed |= !record::members(ar, "Out", outs, outs.size());
	failed |= !record::member(ar, "Router", router);
	if constexpr (!record::kSaving<Ar>)
		model.mEnableLineOut(lineOut);
	if (failed)
		CLog::Write(4, "%s", error);
}

}  // namespace zeltadsp::mix
