#pragma once
// A sound sink's file read a tenth of a second at a time, by the tone of
// each tenth: what a page that lost frames, or its start, sounds like.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SoundSink.h"
#include "support/Tone.h"

namespace sinktenths {

// The tone of each tenth the sink holds from its last open (0: silence).
inline std::vector<int> tones(const SoundSink& sink, int rate = 16000)
{
	const std::vector<int16_t> s = testsupport::readRawSamples(sink.file());
	const size_t tenth = size_t(rate / 10);
	std::vector<int> out;
	for (size_t at = 0; at + tenth <= s.size(); at += tenth)
		out.push_back(testsupport::toneOf(s.data() + at, tenth, rate));
	return out;
}

}  // namespace sinktenths

// Of the tenths of a second the sink holds from its last open, those that
// are a `hz` tone: a busy machine drops a frame here and there, a page
// without its device is not heard at all.
inline unsigned toneTenths(const SoundSink& sink, int hz)
{
	unsigned tenths = 0;
	for (const int t : sinktenths::tones(sink))
		tenths += testsupport::isTone(t, hz);
	return tenths;
}

// The first tenth of the sink that is a `hz` tone; -1: none.
inline int firstTenth(const SoundSink& sink, int hz)
{
	const std::vector<int> t = sinktenths::tones(sink);
	for (size_t i = 0; i < t.size(); ++i)
		if (testsupport::isTone(t[i], hz))
			return int(i);
	return -1;
}

// What the sink holds, a tenth of a second at a time: the tone of each
// (0: silence), for a failure's message.
inline std::string tenthsHeard(const SoundSink& sink)
{
	std::string out = "\nthe sink's tenths:";
	for (const int t : sinktenths::tones(sink))
		out += " " + std::to_string(t);
	return out + "\n";
}
