/*
 * Checks the codec layer without a network or sound device: looking codecs up, running tones
 * through encoder and decoder pairs, concealing lost frames, refusing a corrupt payload and
 * changing default parameters. The tests start from a codec record found by id or payload type,
 * which then creates encoders and decoders or selects the defaults to change. Those defaults are
 * shared state, so the test that changes them puts them back.
 */
#include "MediaTestSupport.h"
#include "media/AudioCodec.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace mediatest;

TEST(MediaCodec, FindsCodecsByIdAsTheProgramNamesThem)
{
	struct Case {
		const char* id;
		// Null means that the lookup must find nothing.
		const char* found;
	};
	// Case is ignored, and the rate or a channel suffix may be left out or added, but a partial
	// name or a wrong rate finds nothing. G.722 goes by its 16000 Hz sampling rate here, not the
	// 8000 that SDP gives it.
	const Case cases[] = {
		{"g722/16000", "g722/16000"}, {"G722", "g722/16000"},     {"opus/48000", "opus/48000"},
		{"OPUS", "opus/48000"},       {"pcmu/8000", "pcmu/8000"}, {"PCMA/8000", "pcma/8000"},
		{"g722/16000/1", "g722/16000"}, {"opus/48000/2", "opus/48000"},
		{"g72", nullptr},             {"speex", nullptr},         {"", nullptr}, {"g722/8000", nullptr},
	};
	for (const Case& c : cases) {
		const CodecInfo* ci = media_find_codec(c.id);
		if (!c.found) {
			EXPECT_EQ(ci, nullptr) << c.id;
			continue;
		}
		ASSERT_NE(ci, nullptr) << c.id;
		EXPECT_STREQ(ci->id, c.found);
	}
	EXPECT_STREQ(media_find_codec_by_pt(0)->id, "pcmu/8000");
	EXPECT_STREQ(media_find_codec_by_pt(9)->id, "g722/16000");
	// 96 is in the dynamic range, where each call assigns the meaning, so no fixed codec can
	// answer to it.
	EXPECT_EQ(media_find_codec_by_pt(96), nullptr);
}

// Every codec carries a tone through encode and decode at its level.
TEST(MediaCodec, ToneSurvivesEncodeAndDecode)
{
	for (const char* id : {"g722/16000", "opus/48000", "pcmu/8000", "pcma/8000"}) {
		const CodecInfo* ci = media_find_codec(id);
		ASSERT_NE(ci, nullptr);
		auto enc = media_create_encoder(*ci, 64000);
		auto dec = media_create_decoder(*ci, true);
		ASSERT_TRUE(enc && dec) << id;
		const size_t frame = ci->frameSamples();
		auto in = tone(700, ci->clockRate, frame * 50);
		std::vector<int16_t> out;
		std::vector<int16_t> pcm(frame * 6);
		uint8_t payload[1500];
		for (size_t f = 0; f < 50; ++f) {
			int n = enc->encode(in.data() + f * frame, frame, payload, sizeof(payload));
			ASSERT_GT(n, 0) << id;
			int got = dec->decode(payload, size_t(n), pcm.data(), pcm.size());
			// Each packet must give back exactly one frame; otherwise the ten frames skipped below
			// would not line up with the input.
			ASSERT_EQ(got, int(frame)) << id;
			out.insert(out.end(), pcm.begin(), pcm.begin() + got);
		}
		// Skip the codecs' start-up.
		const int16_t* tail = out.data() + frame * 10;
		size_t n = out.size() - frame * 10;
		// The tone helper's default level is 8000, so 6800 to 9200 passes.
		EXPECT_NEAR(toneAmplitude(tail, n, 700, ci->clockRate), 8000, 1200) << id;
		// 1900 Hz was never sent, so anything strong there would be distortion or noise from the
		// codec.
		EXPECT_LT(toneAmplitude(tail, n, 1900, ci->clockRate), 300) << id;
	}
}

TEST(MediaCodec, ConcealsWhereTheCodecCan)
{
	struct Case {
		const char* id;
		bool plc;
		bool conceals;
	};
	const Case cases[] = {
		{"opus/48000", true, true}, {"pcmu/8000", true, false}, {"g722/16000", true, false},
		{"opus/48000", false, false}, {"pcma/8000", false, false},
	};
	for (const Case& c : cases) {
		const CodecInfo* ci = media_find_codec(c.id);
		auto enc = media_create_encoder(*ci, 64000);
		auto dec = media_create_decoder(*ci, c.plc);
		const size_t frame = ci->frameSamples();
		auto in = tone(500, ci->clockRate, frame);
		uint8_t payload[1500];
		std::vector<int16_t> pcm(frame);
		// Concealment extends earlier sound, so the decoder first gets five good frames to work
		// from.
		for (int i = 0; i < 5; ++i) {
			int n = enc->encode(in.data(), frame, payload, sizeof(payload));
			dec->decode(payload, size_t(n), pcm.data(), pcm.size());
		}
		int made = dec->conceal(pcm.data(), frame);
		// Zero and negative results both count as not concealing. Only Opus with plc on is
		// expected to make samples.
		EXPECT_EQ(made > 0, c.conceals) << c.id << " plc=" << c.plc;
	}
}

TEST(MediaCodec, CorruptOpusPayloadIsRefusedNotDecoded)
{
	auto dec = media_create_decoder(*media_find_codec("opus/48000"), true);
	// A code-3 packet claiming 48 frames of 120 ms.
	uint8_t bad[3] = {0xfb, 0xff, 0xff};
	std::vector<int16_t> pcm(960);
	// Decoding otherwise returns a sample count, so -1 cannot be mistaken for audio.
	EXPECT_EQ(dec->decode(bad, sizeof(bad), pcm.data(), pcm.size()), -1);
}

TEST(MediaCodec, DefaultParametersCanBeChangedAndRead)
{
	const CodecInfo* opus = media_find_codec("opus/48000");
	CodecParam p{};
	ASSERT_EQ(media_codec_get_default_param(opus, &p), SM_SUCCESS);
	EXPECT_EQ(p.info.clockRate, 48000u);
	EXPECT_EQ(p.info.channelCount, 1u);
	// The untouched p is kept to restore the defaults at the end, so later users of Opus don't
	// inherit 32000 bps.
	CodecParam changed = p;
	changed.info.avgBps = 32000;
	changed.setting.vad = false;
	ASSERT_EQ(media_codec_set_default_param(opus, &changed), SM_SUCCESS);
	CodecParam back{};
	// What it did is checked, not its status.
	(void)media_codec_get_default_param(opus, &back);
	EXPECT_EQ(back.info.avgBps, 32000u);
	changed.info.channelCount = 7;
	// An unsupported channel count is refused with an error.
	EXPECT_EQ(media_codec_set_default_param(opus, &changed), SM_EINVAL);
	// What it did is checked, not its status.
	(void)media_codec_set_default_param(opus, &p);
	EXPECT_EQ(media_codec_get_default_param(nullptr, &p), SM_EINVAL);
}

}  // namespace
